// TANU's LV2 window as a host shows it: the host makes an X11 window, instantiates the window through
// the module's lv2ui_descriptor with instance access, ui:parent, the idle interface, ui:resize,
// ui:touch and ui:scaleFactor, and calls idle() about 30 times a second from its own thread, as
// hosts do. Mouse actions and keys come from the XTest extension, as from a user.
//
// At 100 % and 200 %: the window asks for the editor's size, draws the editor's own picture, hands a
// knob drag to the host as port writes inside a touch gesture, and turns a knob when the host changes
// its port; the keys stay with the host. The window opens and closes twenty times in a row. A host
// that cannot give the window its plug-in or a parent gets no window, and the plug-in plays on.

#include "Lv2Host.h"
#include "ProcessInspection.h"

#include <gtest/gtest.h>
#include <png.h>

// After the other headers: Xlib defines macros (None, Bool, Status) that clash with their names.
#include "HostWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tanu::lv2host;
using namespace tanu::x11;
using namespace std::chrono_literals;

namespace
{
// The editor at 100 %: 800 by 400, four 120-pixel knobs on the wells of the background.
constexpr int editorWidth = 800, editorHeight = 400;
constexpr int knobCentresX[] { 124, 308, 492, 676 };
constexpr int knobCentreY = 200, knobSize = 120;

constexpr uint32_t lowShelfPort = firstGainPort;

// A host's idle callback runs about 30 times a second.
constexpr auto idlePeriod = 33ms;

//==============================================================================
// A picture as 8-bit red, green and blue, from a PNG file or from the screen.
struct Picture
{
    int width = 0, height = 0;
    std::vector<float> rgb; // three values a pixel, row by row

    const float* at (int x, int y) const { return &rgb[3 * static_cast<size_t> (y * width + x)]; }
    float* at (int x, int y) { return &rgb[3 * static_cast<size_t> (y * width + x)]; }
};

// The editor's artwork, with its alpha, as the build embeds it.
struct Artwork
{
    int width = 0, height = 0;
    std::vector<png_byte> rgba;

    explicit Artwork (const std::string& file)
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;

        if (png_image_begin_read_from_file (&image, file.c_str()) == 0)
            return;

        image.format = PNG_FORMAT_RGBA;
        rgba.resize (PNG_IMAGE_SIZE (image));

        if (png_image_finish_read (&image, nullptr, rgba.data(), 0, nullptr) == 0)
        {
            rgba.clear();
            return;
        }

        width = static_cast<int> (image.width);
        height = static_cast<int> (image.height);
    }

    // Draws the artwork with its top left at x, y, over what is there.
    void drawOver (Picture& picture, int left, int top) const
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto* source = &rgba[4 * static_cast<size_t> (y * width + x)];
                auto* target = picture.at (left + x, top + y);
                const auto alpha = source[3] / 255.0f;

                for (int c = 0; c < 3; ++c)
                    target[c] = source[c] * alpha + target[c] * (1.0f - alpha);
            }
    }
};

// The editor's own picture at 100 % with every gain at 0 dB, where a knob is a whole turn round and
// its picture lands unturned: the background, each knob on its well, over the black the window is
// filled with first.
Picture editorPicture()
{
    Picture picture { editorWidth, editorHeight, std::vector<float> (3 * editorWidth * editorHeight, 0.0f) };
    const Artwork background (TANU_RESOURCES_DIR "/background.png");
    const Artwork knob (TANU_RESOURCES_DIR "/knob1.png");

    if (background.width != editorWidth || background.height != editorHeight || knob.width != knobSize)
        return {};

    background.drawOver (picture, 0, 0);

    for (int centre : knobCentresX)
        knob.drawOver (picture, centre - knobSize / 2, knobCentreY - knobSize / 2);

    return picture;
}

// The window's pixels as the X server shows them, each `scale` by `scale` square averaged into one
// pixel: the window at 200 % compared with the picture at 100 %.
Picture capture (Display* display, Window window, int width, int height, int scale)
{
    Picture picture { width / scale, height / scale, {} };
    picture.rgb.assign (3 * static_cast<size_t> (picture.width * picture.height), 0.0f);
    auto* image = XGetImage (display, window, 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height),
                             AllPlanes, ZPixmap);

    if (image == nullptr)
        return {};

    const auto share = 1.0f / static_cast<float> (scale * scale);

    for (int y = 0; y < picture.height * scale; ++y)
        for (int x = 0; x < picture.width * scale; ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            auto* target = picture.at (x / scale, y / scale);
            target[0] += static_cast<float> ((pixel >> 16) & 0xff) * share;
            target[1] += static_cast<float> ((pixel >> 8) & 0xff) * share;
            target[2] += static_cast<float> (pixel & 0xff) * share;
        }

    XDestroyImage (image);
    return picture;
}

// How far a captured picture is from the expected one: the mean of every channel's difference, and
// the share of the pixels where some channel is more than `tolerance` off.
struct Difference
{
    double mean = 0.0, shareOff = 1.0;
    int worstX = 0, worstY = 0;
};

Difference compare (const Picture& captured, const Picture& expected, float tolerance)
{
    if (captured.width != expected.width || captured.height != expected.height || expected.rgb.empty())
        return {};

    Difference d;
    double total = 0.0, worst = -1.0;
    long off = 0;

    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
        {
            float pixelWorst = 0.0f;

            for (int c = 0; c < 3; ++c)
            {
                const auto difference = std::abs (captured.at (x, y)[c] - expected.at (x, y)[c]);
                total += difference;
                pixelWorst = std::max (pixelWorst, difference);
            }

            off += pixelWorst > tolerance ? 1 : 0;

            if (pixelWorst > worst)
            {
                worst = pixelWorst;
                d.worstX = x;
                d.worstY = y;
            }
        }

    const auto pixels = static_cast<double> (expected.width * expected.height);
    d.mean = total / (3.0 * pixels);
    d.shareOff = static_cast<double> (off) / pixels;
    return d;
}

//==============================================================================
// The host's side: the plug-in and its window in the host's X window, the host's idle calls (with a
// block played at each, as the host's audio runs on), and what the host does with the window's
// resize requests.
class HostSession
{
public:
    HostSession (World& worldIn, HostWindow& hostIn, Instance& instanceIn) : world (worldIn), host (hostIn), instance (instanceIn) {}

    ~HostSession() { close(); }

    bool open (UiFeatures features = {})
    {
        ui = std::make_unique<Ui> (world, instance, static_cast<uintptr_t> (host.window), features);
        applied = 0;
        resizesDone = 0;
        // The framework has put its own X error handler in; errors are to be seen here.
        XSetErrorHandler (recordXError);
        return ui->isOpen();
    }

    void close()
    {
        if (ui == nullptr)
            return;

        ui.reset();
        XSync (host.display, False);
    }

    // The host's loop for a while: an idle call and a block every 33 ms.
    void runFor (std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;

        for (auto next = Clock::now(); next < end; next += idlePeriod)
        {
            std::this_thread::sleep_until (next);

            // A host that takes the window's writes at once: each into its port before the block,
            // and the window told of the port's new value.
            for (; ui != nullptr && appliesWrites && applied < ui->writes.size(); ++applied)
                setPort (ui->writes[applied].port, ui->writes[applied].value);

            instance.run (512);

            if (ui != nullptr)
            {
                ui->idle();

                if (ui->resizeRequests != resizesDone)
                {
                    resizesDone = ui->resizeRequests;
                    XResizeWindow (host.display, host.window, static_cast<unsigned> (ui->requestedWidth),
                                   static_cast<unsigned> (ui->requestedHeight));
                    XSync (host.display, False);
                }
            }
        }
    }

    // Runs the loop until the window is on screen and its knobs are painted and still.
    Window waitUntilShown (int scale)
    {
        return host.waitUntilEditorShown ([this]
                                          { runFor (70ms); },
                                          scale);
    }

    // A gesture with two of the host's idle calls between its steps.
    Window perform (Gesture gesture, const Spot& spot, Window window)
    {
        const auto twoIdleCalls = [this]
        { runFor (70ms); };
        return tanu::x11::perform (gesture, spot, host, twoIdleCalls, window);
    }

    // The host changes a gain's port, as its automation or its own control does: the new value in
    // the port, the window told of it.
    void setPort (uint32_t port, float value)
    {
        instance.control (port) = value;

        if (ui != nullptr)
            ui->portEvent (port, value);
    }

    World& world;
    HostWindow& host;
    Instance& instance;
    std::unique_ptr<Ui> ui;
    bool appliesWrites = false;

private:
    size_t applied = 0;
    int resizesDone = 0;
};

// One block of what the instance plays from a fresh start (its filters cleared): two instances
// whose blocks are equal play with the same gains.
std::vector<float> freshBlock (Instance& instance)
{
    instance.deactivate();
    instance.activate();
    instance.run (512);
    return { instance.outputs[0].begin(), instance.outputs[0].begin() + 512 };
}

// What an instance of its own plays with this low shelf gain on its port.
std::vector<float> playedWithLowShelfAt (World& world, float gain)
{
    Instance reference (world);
    reference.gain (0) = gain;
    return freshBlock (reference);
}

Spot scaled (const Spot& spot, int scale) { return { spot.name, spot.x * scale, spot.y * scale }; }

std::vector<unsigned long> knobPixels (HostWindow& host, Window window, int band, int scale)
{
    return host.capture (window, (knobCentresX[band] - knobSize / 2) * scale, (knobCentreY - knobSize / 2) * scale,
                         knobSize * scale, knobSize * scale);
}

//==============================================================================
class Lv2Window : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
        ASSERT_TRUE (world.isLoaded()) << world.getError();
        ASSERT_TRUE (instance.isValid());
        takeXErrors();

        instance.activate();
        instance.run (512);

        UiFeatures features;
        features.scaleFactor = static_cast<float> (scale);
        ASSERT_TRUE (session.open (features)) << "the window's instantiate returned no window";
        window = session.waitUntilShown (scale);
        ASSERT_NE (window, 0u) << "the window did not show and paint within 10 s";
        ASSERT_EQ (host.focus(), host.window) << "the host did not hold the focus to begin with";
    }

    void TearDown() override
    {
        session.close();
        const auto errors = takeXErrors();
        EXPECT_TRUE (errors.empty()) << errors.size() << " X errors, the first: " << errors.front();
    }

    const int scale = GetParam();
    HostWindow host { 1000, 600 };
    World world;
    Instance instance { world };
    HostSession session { world, host, instance };
    Window window = 0;
};

TEST_P (Lv2Window, AsksForTheEditorsSizeAndDrawsTheEditorsPicture)
{
    EXPECT_EQ (session.ui->getWidget(), window) << "the window instantiate handed back is not the one in the host's window";
    EXPECT_EQ (session.ui->resizeRequests, 1);
    EXPECT_EQ (session.ui->requestedWidth, editorWidth * scale);
    EXPECT_EQ (session.ui->requestedHeight, editorHeight * scale);

    XWindowAttributes attributes {};
    ASSERT_NE (XGetWindowAttributes (host.display, window, &attributes), 0);
    EXPECT_EQ (attributes.width, editorWidth * scale);
    EXPECT_EQ (attributes.height, editorHeight * scale);

    const auto expected = editorPicture();
    ASSERT_FALSE (expected.rgb.empty()) << "the artwork in " TANU_RESOURCES_DIR " did not read";
    const auto captured = capture (host.display, window, editorWidth * scale, editorHeight * scale, scale);
    ASSERT_FALSE (captured.rgb.empty()) << "the window could not be captured";

    // At 100 % the picture is the artwork pixel for pixel, but for the knobs' edges, which the
    // framework composites with its own rounding (at most 3 off). At 200 % the artwork is resampled,
    // which smooths its grain: each 2 by 2 square comes close to the pixel it was made from (2.2 off
    // on average here), and only on the sharpest edges more than 24 off (0.2 % of the pixels). A knob
    // missing or 4 pixels off its well, or the window drawn at 100 % in a corner, is far more.
    const auto tolerance = scale == 1 ? 3.0f : 24.0f;
    const auto difference = compare (captured, expected, tolerance);
    std::printf ("at %d %%: mean difference %.3f, %.4f %% of the pixels more than %.0f off (the worst at %d, %d)\n",
                 100 * scale, difference.mean, 100.0 * difference.shareOff, tolerance, difference.worstX, difference.worstY);
    EXPECT_LE (difference.mean, scale == 1 ? 0.05 : 3.5);
    EXPECT_LE (difference.shareOff, scale == 1 ? 0.0 : 0.005);
}

// A drag up the low knob: the window writes the low shelf's port, in dB, inside a touch gesture of
// that port, and the instance plays what was written. The host then sets the port to what the
// window wrote, and later to a value of its own: the plug-in takes each, and the knob turns.
TEST_P (Lv2Window, KnobDragWritesThePortInATouchAndAHostChangeTurnsTheKnob)
{
    const auto knobBefore = knobPixels (host, window, 0, scale);
    session.ui->writes.clear();
    session.ui->touches.clear();

    EXPECT_EQ (session.perform (Gesture::drag, scaled (lowKnob, scale), window), 0u) << "the drag took the input focus";
    session.runFor (200ms);

    std::vector<float> written;
    for (const auto& w : session.ui->writes)
    {
        EXPECT_EQ (w.port, lowShelfPort) << "the drag wrote another port";
        written.push_back (w.value);
    }

    ASSERT_FALSE (written.empty()) << "the drag wrote nothing to the host";
    const auto dragged = written.back();
    EXPECT_GT (dragged, 0.5f) << "dragging the low knob up did not raise its gain";
    EXPECT_LE (dragged, 9.0f);
    EXPECT_NE (knobPixels (host, window, 0, scale), knobBefore) << "the low knob looks the same after the drag";

    ASSERT_EQ (session.ui->touches.size(), 2u) << "the drag is not one touch gesture";
    EXPECT_EQ (session.ui->touches[0].port, lowShelfPort);
    EXPECT_TRUE (session.ui->touches[0].grabbed);
    EXPECT_EQ (session.ui->touches[1].port, lowShelfPort);
    EXPECT_FALSE (session.ui->touches[1].grabbed);

    // What the instance plays is what the window wrote, before the host has set the port and after.
    EXPECT_EQ (freshBlock (instance), playedWithLowShelfAt (world, dragged));
    session.setPort (lowShelfPort, dragged);
    session.runFor (100ms);
    EXPECT_EQ (freshBlock (instance), playedWithLowShelfAt (world, dragged));
    EXPECT_NE (freshBlock (instance), playedWithLowShelfAt (world, 0.0f)) << "the instance plays flat after the drag";

    // The host's own change: the knob turns to it, and the instance plays it.
    const auto knobAfterDrag = knobPixels (host, window, 0, scale);
    session.ui->writes.clear();
    session.setPort (lowShelfPort, -9.0f);
    auto knobNow = knobAfterDrag;

    for (const auto deadline = Clock::now() + 2s; knobNow == knobAfterDrag && Clock::now() < deadline;)
    {
        session.runFor (70ms);
        knobNow = knobPixels (host, window, 0, scale);
    }

    EXPECT_NE (knobNow, knobAfterDrag) << "the low knob did not follow the host's change of its port";
    EXPECT_NE (knobNow, knobBefore) << "the low knob shows the same at the bottom of its range as at 0 dB";
    EXPECT_EQ (freshBlock (instance), playedWithLowShelfAt (world, -9.0f));

    for (const auto& w : session.ui->writes)
        EXPECT_EQ (w.value, -9.0f) << "the window wrote port " << w.port << " back with another value than the host set";
}

// In a host that puts every write of the window into its port at once and tells the window of it,
// a drag ends where the user left the knob: the port holds the last value written, the plug-in plays
// it, and the window writes nothing more once the hand is off.
TEST_P (Lv2Window, KnobDragInAHostThatTakesEveryWriteAtOnceEndsWhereTheHandLeftIt)
{
    session.appliesWrites = true;
    const auto knobBefore = knobPixels (host, window, 3, scale);
    EXPECT_EQ (session.perform (Gesture::drag, scaled (highKnob, scale), window), 0u);
    session.runFor (200ms);

    ASSERT_FALSE (session.ui->writes.empty()) << "the drag wrote nothing to the host";
    const auto last = session.ui->writes.back();
    EXPECT_EQ (last.port, firstGainPort + 3);
    EXPECT_GT (last.value, 0.5f);
    EXPECT_EQ (instance.gain (3), last.value);
    const auto knobAfterDrag = knobPixels (host, window, 3, scale);
    EXPECT_NE (knobAfterDrag, knobBefore);

    const auto writesAfterDrag = session.ui->writes.size();
    session.runFor (1s);
    EXPECT_EQ (session.ui->writes.size(), writesAfterDrag) << "the window keeps writing after the drag";
    EXPECT_EQ (knobPixels (host, window, 3, scale), knobAfterDrag) << "the knob moved after the drag";

    Instance reference (world);
    reference.gain (3) = last.value;
    EXPECT_EQ (freshBlock (instance), freshBlock (reference));
}

// A state the host restores while the window is open (a session reopened, a preset, an undo) sets the
// gains inside the plug-in: the window writes each to its port, so the host's controls show them.
TEST_P (Lv2Window, ARestoredStateReachesTheHostsPortsThroughTheWindow)
{
    const float gains[numBands] { 4.5f, -2.0f, 7.25f, -8.25f };
    std::string saved;
    {
        Instance other (world);
        for (int band = 0; band < numBands; ++band)
            other.gain (band) = gains[band];
        other.activate();
        other.run (512);
        saved = other.save();
    }
    ASSERT_FALSE (saved.empty());

    const auto knobBefore = knobPixels (host, window, 3, scale);
    session.ui->writes.clear();
    // The host keeps its ports as they were: lilv hands the saved port values to the host, which
    // this one ignores, so only the window can bring them into line.
    const auto ports = std::vector<float> { instance.gain (0), instance.gain (1), instance.gain (2), instance.gain (3) };
    ASSERT_TRUE (instance.restore (saved));
    for (int band = 0; band < numBands; ++band)
        instance.gain (band) = ports[static_cast<size_t> (band)];
    session.runFor (300ms);

    auto written = session.ui->lastWrittenValues();

    for (int band = 0; band < numBands; ++band)
    {
        const auto port = firstGainPort + static_cast<uint32_t> (band);
        ASSERT_EQ (written.count (port), 1u) << "the window did not write port " << port << " after the restore";
        EXPECT_EQ (written[port], gains[band]) << "port " << port;
    }

    EXPECT_NE (knobPixels (host, window, 3, scale), knobBefore) << "the high knob did not turn to the restored gain";
}

// Clicks and a drag on the window, then keys typed with the pointer over it: the host keeps the input
// focus and gets the keys.
TEST_P (Lv2Window, KeysStayWithTheHost)
{
    for (const auto& [gesture, spot] : { std::pair { Gesture::click, lowKnob }, std::pair { Gesture::drag, highKnob },
                                         std::pair { Gesture::doubleClick, background }, std::pair { Gesture::wheel, lowKnob } })
    {
        SCOPED_TRACE (std::string (nameOf (gesture)) + " on " + spot.name);
        const auto stolen = session.perform (gesture, scaled (spot, scale), window);
        EXPECT_EQ (stolen, 0u) << "the input focus went to " << host.describe (stolen);

        host.takeKeyPresses();
        const std::vector<unsigned> typed { host.keyCode (XK_space), host.keyCode (XK_a), host.keyCode (XK_Return) };

        for (KeySym symbol : { KeySym { XK_space }, KeySym { XK_a }, KeySym { XK_Return } })
            host.key (symbol);

        std::vector<unsigned> received;
        for (const auto deadline = Clock::now() + 1s; received.size() < typed.size() && Clock::now() < deadline;)
        {
            session.runFor (40ms);
            for (auto k : host.takeKeyPresses())
                received.push_back (k);
        }

        EXPECT_EQ (received, typed) << "the host's window did not receive the keys typed over the plug-in's";
        EXPECT_EQ (host.focus(), host.window) << "after the keys the input focus is on " << host.describe (host.focus());
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, Lv2Window, ::testing::Values (1, 2), [] (const auto& p)
                          { return "At" + std::to_string (100 * p.param) + "Percent"; });

//==============================================================================
// The window opened, clicked and closed twenty times in a row on one instance; then the instance
// still plays, saves and restores, no X window is left behind, the process has the threads it had
// with the first window closed, and it sleeps.
TEST (Lv2WindowCycles, OpensAndClosesTwentyTimesInARow)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    Instance instance (world);
    ASSERT_TRUE (instance.isValid());
    instance.activate();
    takeXErrors();

    HostSession session (world, host, instance);
    std::vector<int> windows;
    std::set<std::string> threadsAfterFirst;

    for (int cycle = 1; cycle <= 20; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        ASSERT_TRUE (session.open()) << "the window's instantiate returned no window";
        const auto window = session.waitUntilShown (1);
        ASSERT_NE (window, 0u) << "the window did not show and paint within 10 s";
        EXPECT_EQ (session.perform (Gesture::click, cycle % 2 == 0 ? lowKnob : highKnob, window), 0u);
        session.close();
        session.runFor (70ms);

        XSync (host.display, False);
        windows.push_back (host.countWindows());

        if (cycle == 1)
            threadsAfterFirst = tanu::host::threads();

        const auto errors = takeXErrors();
        ASSERT_TRUE (errors.empty()) << errors.size() << " X errors, the first: " << errors.front();
    }

    EXPECT_LE (*std::max_element (windows.begin() + 2, windows.end()), windows[1]) << "X windows pile up";
    EXPECT_EQ (tanu::host::threads().size(), threadsAfterFirst.size()) << "threads pile up";

    // With the window closed the plug-in's own message thread runs its messages again, and sleeps as
    // it did before any window: nothing a window started (a repaint or animation timer) runs on.
    std::this_thread::sleep_for (2s);
    const auto cost = tanu::host::measureAtRest (3s);
    std::printf ("after the windows closed: %.1f wake-ups a second, %.3f %% of a core\n", cost.wakeUpsPerSecond,
                 cost.cpuPercent);
    EXPECT_LE (cost.wakeUpsPerSecond, 5.0) << "the process keeps waking after the window closed";
    EXPECT_LE (cost.cpuPercent, 1.0);

    instance.gain (2) = 4.5f;
    instance.run (512);
    const auto saved = instance.save();
    ASSERT_FALSE (saved.empty());
    instance.gain (2) = 0.0f;
    ASSERT_TRUE (instance.restore (saved));
    EXPECT_EQ (instance.gain (2), 4.5f);
}

//==============================================================================
// Two instances with their windows open at once, each in a host window of its own, as a session with
// two tracks of TANU: both show, one closes, and the other still takes a drag and follows its port.
TEST (Lv2Windows, TwoOpenAtOnceEachGoesOnWhenTheOtherCloses)
{
    HostWindow firstHost, secondHost;
    ASSERT_TRUE (firstHost.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    // Side by side, as a window manager places them: an X server shows no picture of a covered window.
    XMoveWindow (secondHost.display, secondHost.window, 0, 610);
    XSync (secondHost.display, False);
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    Instance first (world), second (world);
    first.activate();
    second.activate();

    HostSession one (world, firstHost, first), other (world, secondHost, second);
    ASSERT_TRUE (one.open());
    ASSERT_TRUE (other.open());
    ASSERT_NE (one.waitUntilShown (1), 0u) << "the first window did not show";
    const auto window = other.waitUntilShown (1);
    ASSERT_NE (window, 0u) << "the second window did not show";

    one.close();
    other.ui->writes.clear();
    EXPECT_EQ (other.perform (Gesture::drag, lowKnob, window), 0u);
    other.runFor (200ms);
    ASSERT_FALSE (other.ui->writes.empty()) << "the second window took no drag after the first closed";
    EXPECT_GT (other.ui->writes.back().value, 0.5f);

    const auto knobAfterDrag = knobPixels (secondHost, window, 0, 1);
    other.setPort (lowShelfPort, -9.0f);
    other.runFor (300ms);
    EXPECT_NE (knobPixels (secondHost, window, 0, 1), knobAfterDrag) << "the second window did not follow its port";

    other.close();
    ASSERT_TRUE (one.open());
    EXPECT_NE (one.waitUntilShown (1), 0u) << "the first window did not show again";
}

//==============================================================================
// The host closes the window in the middle of a drag (its session closing, the user's shortcut): the
// gesture the window began on the port ends with the window, so a host recording automation in touch
// mode does not stay latched to a control nobody holds.
TEST (Lv2WindowClosed, InTheMiddleOfADragEndsTheTouch)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    Instance instance (world);
    instance.activate();

    HostSession session (world, host, instance);
    ASSERT_TRUE (session.open());
    const auto window = session.waitUntilShown (1);
    ASSERT_NE (window, 0u) << "the window did not show and paint within 10 s";

    host.moveTo (window, lowKnob.x, lowKnob.y);
    session.runFor (70ms);
    host.button (1, true);
    session.runFor (70ms);
    for (int dy = 5; dy <= 30; dy += 5)
    {
        host.moveTo (window, lowKnob.x, lowKnob.y - dy);
        session.runFor (70ms);
    }

    ASSERT_FALSE (session.ui->touches.empty()) << "the drag began no gesture";
    ASSERT_TRUE (session.ui->touches.back().grabbed) << "the gesture ended before the button was released";
    const auto touches = session.ui->touches;

    // The window's cleanup, with the host's record of what it said kept.
    session.ui->touches.clear();
    session.ui->close();
    host.button (1, false);
    const auto atCleanup = session.ui->touches;
    session.close();

    ASSERT_FALSE (atCleanup.empty()) << "closing the window did not end its gesture on port " << touches.back().port;
    EXPECT_EQ (atCleanup.back().port, touches.back().port);
    EXPECT_FALSE (atCleanup.back().grabbed);
}

//==============================================================================
// A host that frees the plug-in before its window (at its exit, or closing a track whose window is
// still open): the window's idle calls and its cleanup must not reach the freed plug-in, and the
// window tells the host it has closed.
TEST (Lv2WindowOrder, ThePluginFreedBeforeItsWindowLeavesTheWindowHarmless)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    auto instance = std::make_unique<Instance> (world);
    instance->activate();

    auto ui = std::make_unique<Ui> (world, *instance, static_cast<uintptr_t> (host.window));
    ASSERT_TRUE (ui->isOpen());

    for (int i = 0; i < 20; ++i)
    {
        instance->run (512);
        ui->idle();
        std::this_thread::sleep_for (idlePeriod);
    }

    instance.reset();

    for (int i = 0; i < 10; ++i)
    {
        EXPECT_NE (ui->idle(), 0) << "the window did not tell the host it closed with its plug-in";
        std::this_thread::sleep_for (idlePeriod);
    }

    ui.reset();
    XSync (host.display, False);
}

//==============================================================================
// A state restored while no window is open sets the gains inside the plug-in, and a host whose ports
// still hold the values from before (one that ignores the port values in the saved state) shows them
// in its controls. When the window opens, the host tells it those stale values, as hosts do; the
// window writes what the plug-in plays instead, so the host's controls agree with the sound.
TEST (Lv2WindowOpened, AfterAStateRestoreWithoutItWritesTheRestoredGainsToTheHostsPorts)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();

    const float gains[numBands] { -6.5f, 3.25f, 0.5f, 8.0f };
    std::string saved;
    {
        Instance other (world);
        for (int band = 0; band < numBands; ++band)
            other.gain (band) = gains[band];
        other.activate();
        other.run (512);
        saved = other.save();
    }

    Instance instance (world);
    instance.activate();
    instance.run (512);
    ASSERT_TRUE (instance.restore (saved));
    for (int band = 0; band < numBands; ++band)
        instance.gain (band) = 0.0f;
    instance.run (512);

    HostSession session (world, host, instance);
    ASSERT_TRUE (session.open());
    for (uint32_t port = firstGainPort; port < enabledPort; ++port)
        session.setPort (port, 0.0f);
    ASSERT_NE (session.waitUntilShown (1), 0u) << "the window did not show and paint within 10 s";

    auto written = session.ui->lastWrittenValues();

    for (int band = 0; band < numBands; ++band)
    {
        const auto port = firstGainPort + static_cast<uint32_t> (band);
        ASSERT_EQ (written.count (port), 1u) << "the window did not write port " << port << ", whose 0 the plug-in does not play";
        EXPECT_EQ (written[port], gains[band]) << "port " << port;
    }

    Instance reference (world);
    for (int band = 0; band < numBands; ++band)
        reference.gain (band) = gains[band];
    EXPECT_EQ (freshBlock (instance), freshBlock (reference)) << "the instance does not play the restored gains";
}

//==============================================================================
// A host that cannot give the window its plug-in (instance access) or a parent window gets none; the
// plug-in plays and saves on, and a window the host then opens with everything works. A host that
// calls the idle interface without listing it among the features (Qtractor 0.9.31 does) gets its
// window: the feature's absence from the list does not mean the host makes no idle calls.
struct MissingFeature
{
    const char* name;
    bool instanceAccess, parent, idleInterface;
};

void PrintTo (const MissingFeature& c, std::ostream* os)
{
    *os << "without " << c.name;
}

class Lv2WindowWithout : public ::testing::TestWithParam<MissingFeature>
{
};

TEST_P (Lv2WindowWithout, InstantiateGivesNoWindowAndThePluginPlaysOn)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    Instance instance (world);
    ASSERT_TRUE (instance.isValid());
    instance.activate();
    instance.run (512);

    UiFeatures features;
    features.instanceAccess = GetParam().instanceAccess;
    features.parent = GetParam().parent;
    features.idleInterface = GetParam().idleInterface;

    {
        Ui ui (world, instance, static_cast<uintptr_t> (host.window), features);
        EXPECT_FALSE (ui.isOpen()) << "instantiate made a window without " << GetParam().name;
        EXPECT_EQ (ui.getWidget(), 0u);
    }

    instance.gain (1) = -3.0f;
    Instance reference (world);
    reference.gain (1) = -3.0f;
    EXPECT_EQ (freshBlock (instance), freshBlock (reference));
    EXPECT_FALSE (instance.save().empty());

    HostSession session (world, host, instance);
    ASSERT_TRUE (session.open());
    EXPECT_NE (session.waitUntilShown (1), 0u) << "a window opened after the refused one did not show";
}

TEST (Lv2WindowOpened, ForAHostThatCallsIdleWithoutListingTheFeature)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    Instance instance (world);
    ASSERT_TRUE (instance.isValid());
    instance.activate();
    instance.run (512);

    UiFeatures features;
    features.idleInterface = false;
    HostSession session (world, host, instance);
    ASSERT_TRUE (session.open (features)) << "no window for a host that lists no ui:idleInterface";
    EXPECT_NE (session.waitUntilShown (1), 0u) << "the window did not show and paint within 10 s";
}

INSTANTIATE_TEST_SUITE_P (Features, Lv2WindowWithout,
                          ::testing::Values (MissingFeature { "instance access", false, true, true },
                                             MissingFeature { "a parent", true, false, true },
                                             MissingFeature { "any", false, false, false }),
                          [] (const auto& p)
                          {
                              std::string name = p.param.name;
                              std::replace (name.begin(), name.end(), ' ', '_');
                              return name;
                          });
} // namespace
