// TANU's editor as a Linux DAW shows it: a real X11 top-level window of the host's, the editor view
// attached into it through IPlugView::attached, and the host's run loop (IRunLoop, offered by the
// IPlugFrame) driving the plug-in's file descriptors from the host's own thread. Mouse actions and
// keys come from the XTest extension, as from a user.
//
// The editor does not want keys: whatever the mouse did on it, the host keeps the input focus and
// the keys typed while the pointer is over the editor reach the host's window. Opening and closing
// the editor many times in one process must leave no X window, heap block or thread behind.

#include "HeapInUse.h"
#include "Parameters.h"
#include "ProcessInspection.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

// After the other headers: Xlib defines macros (None, Bool, Status) that clash with their names.
#include "HostWindow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tanu::host;
using namespace tanu::x11;
using namespace std::chrono_literals;

namespace
{
// The low shelf's gain, as the host knows it.
constexpr Vst::ParamID lowShelfGainID = tanu::support::gainParameters[0].vst3ID;

//==============================================================================
// The host's side of the edits: what the plug-in reported through IComponentHandler, in order.
class RecordingHandler final : public U::ImplementsNonDestroyable<U::Directly<Vst::IComponentHandler>>
{
public:
    struct Call
    {
        char kind; // 'b'egin, 'p'erform, 'e'nd
        Vst::ParamID id;
        Vst::ParamValue value;
    };

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record ({ 'b', id, 0.0 }); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override { return record ({ 'p', id, value }); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record ({ 'e', id, 0.0 }); }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    std::vector<Call> callsFor (Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<Call> result;
        for (const auto& c : calls)
            if (c.id == id)
                result.push_back (c);
        return result;
    }

private:
    tresult record (Call call)
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back (call);
        return kResultOk;
    }

    std::mutex lock;
    std::vector<Call> calls;
};

//==============================================================================
// The controller's editor view in the host window, with the host's frame and, unless the host is
// one that offers none, its run loop.
class EmbeddedEditor
{
public:
    EmbeddedEditor (PluginInstance& instance, HostWindow& hostIn, bool offersRunLoop = true)
        : frame (offersRunLoop), host (hostIn)
    {
        view = createEditorView (instance);

        if (view == nullptr)
            return;

        setFrameResult = view->setFrame (&frame);
        attachResult = view->attached (host.handle(), kPlatformTypeX11EmbedWindowID);
        // The framework has put its own X error handler in; errors are to be seen here.
        XSetErrorHandler (recordXError);
    }

    ~EmbeddedEditor() { close(); }

    void close()
    {
        if (view == nullptr)
            return;

        view->removed();
        view->setFrame (nullptr);
        view = nullptr;
        // What the plug-in left queued for the host's loop after closing.
        pumpFor (20ms);
    }

    bool isAttached() const { return view != nullptr && setFrameResult == kResultOk && attachResult == kResultOk; }

    // Runs the host's loop for a while: the plug-in's X events, messages and timers.
    void pumpFor (std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;

        do
        {
            frame.pump();
            std::this_thread::sleep_for (1ms);
        } while (Clock::now() < end);
    }

    // Runs the loop until the editor's window is on screen and its knobs are painted and still.
    Window waitUntilShown()
    {
        return host.waitUntilEditorShown ([this]
                                          { pumpFor (20ms); });
    }

    PlugFrame frame;

private:
    HostWindow& host;
    IPtr<IPlugView> view;
    tresult setFrameResult = kResultFalse, attachResult = kResultFalse;
};

// A gesture on the editor, with the host's loop run for 40 ms between its steps.
Window perform (Gesture gesture, const Spot& spot, HostWindow& host, EmbeddedEditor& editor, Window editorWindow)
{
    const auto runHostLoop = [&]
    { editor.pumpFor (40ms); };
    return tanu::x11::perform (gesture, spot, host, runHostLoop, editorWindow);
}

//==============================================================================
struct MouseCase
{
    Gesture gesture;
    Spot spot;
};

void PrintTo (const MouseCase& c, std::ostream* os)
{
    *os << nameOf (c.gesture) << " on " << c.spot.name;
}

class EditorInHost : public ::testing::Test
{
protected:
    // A DAW like Ardour hands the plug-in its run loop; a host that offers none leaves the plug-in
    // to drive its window from a thread of its own.
    virtual bool hostOffersRunLoop() const { return true; }

    void SetUp() override
    {
        ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
        takeXErrors();

        instance = Vst3Module::get().createInstance();
        ASSERT_NE (instance, nullptr);
        instance->controller->setComponentHandler (&handler);

        editor = std::make_unique<EmbeddedEditor> (*instance, host, hostOffersRunLoop());
        ASSERT_TRUE (editor->isAttached()) << "the view was not attached to the host's window";

        if (hostOffersRunLoop())
        {
            ASSERT_GT (editor->frame.getNumEventHandlers(), 0u) << "the plug-in registered nothing with the host's run loop";
        }

        editorWindow = editor->waitUntilShown();
        ASSERT_NE (editorWindow, 0u) << "the editor did not show and paint within 10 s";
        ASSERT_EQ (host.focus(), host.window) << "the host did not hold the focus to begin with";
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->close();

        if (instance != nullptr)
            instance->controller->setComponentHandler (&instance->handler);

        editor.reset();
        instance.reset();
    }

    HostWindow host;
    RecordingHandler handler;
    std::unique_ptr<PluginInstance> instance;
    std::unique_ptr<EmbeddedEditor> editor;
    Window editorWindow = 0;
};

class EditorInHostWindow : public EditorInHost, public ::testing::WithParamInterface<MouseCase>
{
};

TEST_P (EditorInHostWindow, HostKeepsFocusAndKeysAfterTheMouseAction)
{
    const auto& [gesture, spot] = GetParam();

    const auto stolen = perform (gesture, spot, host, *editor, editorWindow);
    EXPECT_EQ (stolen, 0u) << "during the " << nameOf (gesture) << " on " << spot.name << " the input focus went to "
                           << host.describe (stolen);

    // Keys typed with the pointer still over the editor.
    host.takeKeyPresses();
    const std::vector<unsigned> typed { host.keyCode (XK_space), host.keyCode (XK_a), host.keyCode (XK_Return) };
    for (KeySym symbol : { KeySym { XK_space }, KeySym { XK_a }, KeySym { XK_Return } })
        host.key (symbol);

    std::vector<unsigned> received;
    for (const auto deadline = Clock::now() + 1s; received.size() < typed.size() && Clock::now() < deadline;)
    {
        editor->pumpFor (10ms);
        for (auto k : host.takeKeyPresses())
            received.push_back (k);
    }

    EXPECT_EQ (received, typed) << "the host's window did not receive the keys typed over the editor";

    const auto focused = host.focus();
    EXPECT_EQ (focused, host.window) << "after the keys the input focus is on " << host.describe (focused);

    const auto errors = takeXErrors();
    EXPECT_TRUE (errors.empty()) << errors.size() << " X errors, the first: " << errors.front();
}

INSTANTIATE_TEST_SUITE_P (Gestures, EditorInHostWindow,
                          ::testing::Values (MouseCase { Gesture::click, lowKnob },
                                             MouseCase { Gesture::drag, lowKnob },
                                             MouseCase { Gesture::doubleClick, highKnob },
                                             MouseCase { Gesture::wheel, highKnob },
                                             MouseCase { Gesture::click, background },
                                             MouseCase { Gesture::doubleClick, background },
                                             MouseCase { Gesture::wheel, background }),
                          [] (const auto& p)
                          {
                              std::string spot = p.param.spot.name;
                              spot = spot.substr (spot.find (' ') + 1);
                              for (auto& c : spot)
                                  if (c == ' ')
                                      c = '_';
                              return std::string (nameOf (p.param.gesture)) + "_on_" + spot;
                          });

class EditorInEitherHost : public EditorInHost, public ::testing::WithParamInterface<bool>
{
protected:
    bool hostOffersRunLoop() const override { return GetParam(); }
};

// The drag reached the knob: it turned on screen, and the parameter moved through the host's
// component handler as one gesture: beginEdit, performEdit, endEdit, in that order. Then the host's
// automation moves the parameter, and the knob follows on screen.
TEST_P (EditorInEitherHost, DragOnAKnobTurnsItAndEditsItsParameterThroughTheHostThenItFollowsAutomation)
{
    const auto knobBefore = host.capture (editorWindow, lowKnob.x - 60, lowKnob.y - 60, 120, 120);
    const auto valueBefore = instance->controller->getParamNormalized (lowShelfGainID);

    perform (Gesture::drag, lowKnob, host, *editor, editorWindow);
    editor->pumpFor (100ms);

    const auto valueAfter = instance->controller->getParamNormalized (lowShelfGainID);
    EXPECT_GT (valueAfter, valueBefore + 0.05) << "dragging the low knob up did not raise its gain";
    EXPECT_NE (host.capture (editorWindow, lowKnob.x - 60, lowKnob.y - 60, 120, 120), knobBefore)
        << "the low knob looks the same after the drag";

    const auto calls = handler.callsFor (lowShelfGainID);
    ASSERT_GE (calls.size(), 3u) << "the host heard too little of the edit";
    EXPECT_EQ (calls.front().kind, 'b') << "the edit did not start with beginEdit";
    EXPECT_EQ (calls.back().kind, 'e') << "the edit did not end with endEdit";

    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ (calls[i].kind, 'p') << "call " << i << " between beginEdit and endEdit is not a performEdit";

    EXPECT_NEAR (calls[calls.size() - 2].value, valueAfter, 1.0e-6) << "the last value the host was told is not the parameter's";

    // Automation, as the host sends it to the controller: the knob turns to the bottom of its range.
    const auto knobAfterDrag = host.capture (editorWindow, lowKnob.x - 60, lowKnob.y - 60, 120, 120);
    ASSERT_EQ (instance->controller->setParamNormalized (lowShelfGainID, 0.0), kResultOk);
    auto knobNow = knobAfterDrag;

    for (const auto deadline = Clock::now() + 2s; knobNow == knobAfterDrag && Clock::now() < deadline;)
    {
        editor->pumpFor (20ms);
        knobNow = host.capture (editorWindow, lowKnob.x - 60, lowKnob.y - 60, 120, 120);
    }

    EXPECT_NE (knobNow, knobAfterDrag) << "the low knob did not follow the host's automation";
    EXPECT_NE (knobNow, knobBefore) << "the low knob shows the same value at the bottom of its range as at 0 dB";
}

INSTANTIATE_TEST_SUITE_P (Hosts, EditorInEitherHost, ::testing::Values (true, false),
                          [] (const auto& p)
                          { return p.param ? "WithRunLoop" : "WithoutRunLoop"; });

//==============================================================================
// The editor opened and closed many times in one process, then the module unloaded.

std::string threadsAddedSince (const std::set<std::string>& before)
{
    std::string text;

    for (const auto& t : threads())
        if (before.count (t) == 0)
            text += " " + t;

    return text;
}

// One turn of a user's session: the editor opened in the host's window, a click on a knob and one
// on the background, the editor closed.
void openClickAndClose (PluginInstance& instance, HostWindow& host, int turn)
{
    EmbeddedEditor editor (instance, host);
    ASSERT_TRUE (editor.isAttached()) << "the view was not attached to the host's window";

    const auto window = editor.waitUntilShown();
    ASSERT_NE (window, 0u) << "the editor did not show and paint within 10 s";

    EXPECT_EQ (perform (Gesture::click, turn % 2 == 0 ? lowKnob : highKnob, host, editor, window), 0u);
    EXPECT_EQ (perform (Gesture::click, background, host, editor, window), 0u);
    editor.close();
}

// The number of X windows on the server once it has taken the closing of the editor. The plug-in's
// own connection sends its requests when its thread gets to them, so this asks the server until it
// reports no more windows than after the cycle before (`previous`); a window really left behind keeps
// the count up, and after two seconds the count is taken as it stands.
int windowsAfterClosing (HostWindow& host, int previous)
{
    const auto deadline = Clock::now() + 2s;

    for (;;)
    {
        XSync (host.display, False);
        const auto count = host.countWindows();

        if (previous < 0 || count <= previous || Clock::now() >= deadline)
            return count;

        std::this_thread::sleep_for (5ms);
    }
}

constexpr int numEditorCycles = 50;
// The cycles after which caches, fonts and the framework's one-off objects are in place.
constexpr int settledAfter = 5;

TEST (EditorCycles, FiftyOpenAndCloseCyclesWithClicksLeaveNothingBehindThenTheModuleExits)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    ASSERT_FALSE (Vst3Module::wasOpened()) << "the cycles need a process that has not opened the module for other tests";
    takeXErrors();

    const auto threadsBefore = threads();
    Vst3Module module (Vst3Module::builtBundlePath());
    ASSERT_TRUE (module.isLoaded()) << module.getError();

    std::vector<int> windows;
    std::vector<long long> heap;

    {
        auto instance = module.createInstance();
        ASSERT_NE (instance, nullptr);

        for (int cycle = 1; cycle <= numEditorCycles; ++cycle)
        {
            SCOPED_TRACE ("cycle " + std::to_string (cycle));
            openClickAndClose (*instance, host, cycle);

            if (HasFailure())
                return;

            windows.push_back (windowsAfterClosing (host, windows.empty() ? -1 : windows.back()));
            heap.push_back (tanu::support::heapInUse());

            const auto errors = takeXErrors();
            ASSERT_TRUE (errors.empty()) << errors.size() << " X errors, the first: " << errors.front();
        }
    }

    std::string table;
    for (int cycle : { 1, 2, 3, settledAfter, 10, 20, 30, 40, numEditorCycles })
        table += "  after cycle " + std::to_string (cycle) + ": " + std::to_string (windows[static_cast<size_t> (cycle - 1)])
                 + " X windows, " + std::to_string (heap[static_cast<size_t> (cycle - 1)]) + " bytes of heap\n";
    std::printf ("%s", table.c_str());

    const auto settledWindows = windows[settledAfter - 1];
    const auto settledHeap = heap[settledAfter - 1];

    EXPECT_EQ (*std::max_element (windows.begin() + settledAfter, windows.end()), settledWindows)
        << "X windows pile up as the editor opens and closes:\n"
        << table;
    // One editor's worth of the smallest thing it owns (its background picture alone is 1.2 MB)
    // would show; a few pages of allocator and Xlib bookkeeping would not.
    EXPECT_LT (heap.back() - settledHeap, 64 * 1024) << "the heap grows as the editor opens and closes:\n"
                                                     << table;

    // The module's exit must stop what it started, though the framework keeps the binary mapped
    // here (see ModuleWithItsEditorInTheHostsRunLoopUnloadsAndLoadsAgain below).
    module.unload();
    EXPECT_EQ (threadsAddedSince (threadsBefore), "") << "threads left behind after the module's unload";
}

// The module's whole life with its editor open in the host's window, repeated: load, instance,
// editor shown and clicked, everything released, unload. With the host's run loop the framework
// has no message thread of its own while the editor is open.
//
// It fails today at the first unload, and is left out of ctest for that reason: the framework's
// text analysis (juce::Unicode::performAnalysis, reached when the value bubble measures its text)
// keeps a thread_local cache with a destructor. Drawn on the host's thread, as the run loop makes
// it, that registers the destructor with the C library for the host's thread, and the C library
// keeps the module mapped until that thread ends; dlclose then leaves it in place.
TEST (EditorCycles, ModuleWithItsEditorInTheHostsRunLoopUnloadsAndLoadsAgain)
{
    HostWindow host;
    ASSERT_TRUE (host.isOpen()) << "these tests need an X display (run them under scripts/lib/with-xvfb.sh)";
    takeXErrors();

    const auto threadsBefore = threads();
    Vst3Module module (Vst3Module::builtBundlePath());
    const auto binary = std::filesystem::canonical (module.getBinaryPath()).string();

    for (int cycle = 1; cycle <= 10; ++cycle)
    {
        SCOPED_TRACE ("module cycle " + std::to_string (cycle));

        if (cycle > 1)
        {
            ASSERT_TRUE (module.load()) << module.getError();
        }

        ASSERT_TRUE (isMapped (binary));

        {
            auto instance = module.createInstance();
            ASSERT_NE (instance, nullptr);

            {
                Processing processing (*instance, 48000.0, 256, 2);
                EXPECT_FALSE (processing.run (makeNoiseSignal (2, 512), 256, nullptr).empty());
            }

            openClickAndClose (*instance, host, cycle);
        }

        module.unload();

        if (HasFailure())
            return;

        ASSERT_FALSE (isMapped (binary)) << "the module is still mapped after ModuleExit and dlclose";
        ASSERT_EQ (threadsAddedSince (threadsBefore), "") << "threads left behind";

        const auto errors = takeXErrors();
        ASSERT_TRUE (errors.empty()) << errors.size() << " X errors, the first: " << errors.front();
    }
}
} // namespace
