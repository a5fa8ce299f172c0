/*
 * Exercises the plug-in window from the outside: its layout, its knobs' link to the parameters,
 * mouse gestures, the drawing of a knob and the embedded artwork. Most tests build a processor,
 * open an editor on it, collect the knobs with knobsOf() and compare them by index with bandIDs,
 * so the order of the knobs is part of what is tested. Changes made through the processor reach an
 * open editor's knobs when the message queue is dispatched, which the tests do by hand. Drawing is
 * checked by rendering into images in memory and comparing pixels with independently computed
 * ones.
 */
#include "EditorFixtures.h"
#include "ProcessorFixtures.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

using namespace tanu::test;

namespace
{
constexpr const char* bandIDs[] { "lowShelfGain", "bell500Gain", "bell3500Gain", "highShelfGain" };
// At 800 pixels wide the four 120-pixel knobs leave 320 pixels for five gaps of 64. The first
// centre is 64 + 60 = 124 and the others follow at steps of 184.
constexpr int knobCentresX[] { 124, 308, 492, 676 };
constexpr int knobCentreY = 200;

// Returns the knobs in child order, which the tests take to be the order of bandIDs. The pointers
// belong to the editor and dangle once it is destroyed or reset.
std::vector<juce::Slider*> knobsOf (juce::Component& editor)
{
    std::vector<juce::Slider*> knobs;

    for (auto* child : editor.getChildren())
        if (auto* knob = dynamic_cast<DBSlider*> (child))
            knobs.push_back (knob);

    return knobs;
}

juce::Image paint (juce::Component& component)
{
    // Starts fully transparent, so what the component leaves unpainted keeps an alpha of zero.
    // Rendering into an image needs no window on a screen.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}

// A picture that shows any misplacement: opaque, with stripes across both axes and a diagonal
// ramp, smooth enough that bilinear resampling stays within a few levels of the exact values.
juce::Image makeTestPicture (int width, int height)
{
    juce::Image picture (juce::Image::ARGB, width, height, true);
    juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Colours are computed at pixel centres. Red and green swing between 28 and 228 and
            // blue runs from about 20 to 220, so the casts to eight bits cannot overflow. The ramp
            // in blue tells apart places where the stripes repeat.
            const auto px = x + 0.5, py = y + 0.5;
            const auto red = 128.0 + 100.0 * std::sin (juce::MathConstants<double>::twoPi * px / 16.0);
            const auto green = 128.0 + 100.0 * std::sin (juce::MathConstants<double>::twoPi * py / 20.0);
            const auto blue = 20.0 + 200.0 * (px + py) / (width + height);
            data.setPixelColour (x, y, juce::Colour (static_cast<juce::uint8> (std::lround (red)), static_cast<juce::uint8> (std::lround (green)), static_cast<juce::uint8> (std::lround (blue))));
        }

    return picture;
}
} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAt800By400WithFourImageKnobsInARow)
{
    TANUAudioProcessor processor;
    ASSERT_TRUE (processor.hasEditor());

    auto editor = openEditor (processor);
    ASSERT_NE (dynamic_cast<PluginEditor*> (editor.get()), nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());

    const auto knobs = knobsOf (*editor);
    ASSERT_EQ (knobs.size(), 4u);
    // Together with the four knobs found above, this shows that the editor has no other child
    // components.
    EXPECT_EQ (editor->getNumChildComponents(), 4);

    const juce::Rectangle<int> expectedBounds[] { { 64, 140, 120, 120 }, { 248, 140, 120, 120 }, { 432, 140, 120, 120 }, { 616, 140, 120, 120 } };
    std::vector<const juce::LookAndFeel*> lookAndFeels;

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        SCOPED_TRACE (bandIDs[i]);
        auto* knob = knobs[i];
        EXPECT_EQ (knob->getBounds(), expectedBounds[i]);
        EXPECT_EQ (knob->getBounds().getCentre(), juce::Point<int> (knobCentresX[i], knobCentreY));
        EXPECT_TRUE (knob->isVisible());
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);

        auto* lookAndFeel = dynamic_cast<PluginEditor::ImageRotaryLookAndFeel*> (&knob->getLookAndFeel());
        ASSERT_NE (lookAndFeel, nullptr);
        // Each look-and-feel is constructed around one picture, so a knob must not borrow
        // another's. Counting the pointer among those already seen gives 0 only for a new one.
        EXPECT_EQ (std::count (lookAndFeels.begin(), lookAndFeels.end(), lookAndFeel), 0) << "shared look-and-feel";
        lookAndFeels.push_back (lookAndFeel);
    }
}

struct LayoutCase
{
    // The expected results for one window size: gap is (width - 480) / 5 and y is (height - 120) /
    // 2 in integer arithmetic. For 1000 x 500 that is 520 / 5 = 104 and 380 / 2 = 190.
    int width, height;
    int gap, y;
    std::array<int, 4> x;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of a
// dump of the struct's bytes.
static void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class EditorLayout : public EditorTest, public ::testing::WithParamInterface<LayoutCase>
{};

TEST_P (EditorLayout, KnobsSitInEqualGapsWithIntegerDivisionTowardZero)
{
    const auto& c = GetParam();
    TANUAudioProcessor processor;
    auto editor = openEditor (processor);

    // Resizing after opening makes the editor lay itself out again. The 800 x 400 case asks for
    // the size it already has and so checks the layout made on opening.
    editor->setSize (c.width, c.height);
    const auto knobs = knobsOf (*editor);
    ASSERT_EQ (knobs.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (knobs[i]->getBounds(), juce::Rectangle<int> (c.x[i], c.y, 120, 120));
        // For the third knob at 800 wide, 64 * 3 + 120 * 2 = 432.
        EXPECT_EQ (c.x[i], c.gap * static_cast<int> (i + 1) + 120 * static_cast<int> (i)); // the table is consistent
    }
}

// The lambda at the end builds names such as w800h400. GoogleTest requires them to be unique and
// made of letters, digits and underscores, so a new case needs a new size.
INSTANTIATE_TEST_SUITE_P (
    Sizes, EditorLayout,
    ::testing::Values (LayoutCase { 800, 400, 64, 140, { 64, 248, 432, 616 } },
                       LayoutCase { 1000, 500, 104, 190, { 104, 328, 552, 776 } },
                       // 321 / 5 and 281 / 2 drop their fractions.
                       LayoutCase { 801, 401, 64, 140, { 64, 248, 432, 616 } },
                       // Negative quotients round toward zero, not down: -2 / 5 is 0 and -3 / 2 is -1.
                       LayoutCase { 478, 117, 0, -1, { 0, 120, 240, 360 } },
                       LayoutCase { 300, 100, -36, -10, { -36, 48, 132, 216 } }),
    [] (const auto& testInfo)
    { return "w" + std::to_string (testInfo.param.width) + "h" + std::to_string (testInfo.param.height); });

//==============================================================================
TEST_F (EditorTest, KnobsOpenAtTheParametersValuesWithTheParametersRangeAndText)
{
    TANUAudioProcessor processor;
    // Four different values, none of them the default, so a knob attached to the wrong band or
    // left at its initial position is noticed. All lie on the 0.01 grid, so snapping does not move
    // them.
    const float gains[] { -7.5f, -2.25f, 3.1f, 8.99f };

    // The gains are set before the editor exists, so the knobs must pick them up while being
    // attached, with no later change to prompt them.
    for (size_t i = 0; i < 4; ++i)
        setGain (processor, bandIDs[i], gains[i]);

    auto editor = openEditor (processor);
    const auto knobs = knobsOf (*editor);
    ASSERT_EQ (knobs.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (bandIDs[i]);
        auto* knob = knobs[i];
        EXPECT_NEAR (knob->getValue(), gains[i], 1.0e-5);
        // The parameter's grid of 0.01, not the 0.1 the knob is given before it is attached.
        EXPECT_EQ (knob->getMinimum(), -9.0);
        EXPECT_EQ (knob->getMaximum(), 9.0);
        EXPECT_NEAR (knob->getInterval(), 0.01, 1.0e-9);
        // Two decimals are expected even where the value needs fewer, to match the parameter's
        // step.
        EXPECT_EQ (knob->getTextFromValue (3.1), "3.10");
        EXPECT_EQ (knob->getTextFromValue (-9.0), "-9.00");
        EXPECT_EQ (knob->getDoubleClickReturnValue(), 0.0);
        // Nothing on the knob changed the parameters while the window opened.
        EXPECT_FLOAT_EQ (getGain (processor, bandIDs[i]), gains[i]);
    }
}

TEST_F (EditorTest, ChangesMadeByTheHostReachTheKnobsOnceTheMessageLoopRuns)
{
    TANUAudioProcessor processor;
    auto editor = openEditor (processor);
    const auto knobs = knobsOf (*editor);
    ASSERT_EQ (knobs.size(), 4u);

    const float gains[] { 4.5f, -8.0f, 0.75f, -1.33f };

    // Host automation arrives on a thread of the host's own.
    std::thread host ([&processor, &gains]
                      {
                          for (size_t i = 0; i < 4; ++i)
                              setGain (processor, bandIDs[i], gains[i]); });
    // Joining first ensures that all four changes have been made before the knobs are read. The
    // test itself occupies the message thread, so nothing queued there can have run yet and the
    // knobs must still show 0.
    host.join();

    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (knobs[i]->getValue(), 0.0) << "knob " << i << " moved off the message thread";

    // Runs the updates queued by the other thread. It is asserted because the comparisons below
    // mean nothing if the queue was not emptied.
    ASSERT_TRUE (dispatchPendingMessages());

    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (bandIDs[i]);
        EXPECT_NEAR (knobs[i]->getValue(), gains[i], 1.0e-5);
        EXPECT_FLOAT_EQ (getGain (processor, bandIDs[i]), gains[i]);
    }
}

// Dragging a knob shows the framework's value bubble, a desktop window of its own, which cannot
// exist without a display (the framework dereferences a null display). These tests run on a
// private virtual display (see tests/CMakeLists.txt) and skip themselves elsewhere.
class EditorOnDisplay : public EditorTest
{
protected:
    // A skip issued in SetUp() also keeps the test body from running, so the bodies can rely on a
    // display being there.
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "needs a display";

        // Outside a stand-alone application the framework leaves X error handling to the host,
        // and Xlib's own handler ends the process on any error (a bare virtual display without a
        // window manager answers some window-manager hints with one). Do what hosts do.
        static juce::DynamicLibrary xlib ("libX11.so.6");
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        // The handler applies to the whole process. Xlib ignores its return value, so returning 0
        // simply carries on after an error. If the library or the symbol is not found, the pointer
        // is null and the current handler stays. The library object is static so that it stays
        // loaded after SetUp() returns.
        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (xlib.getFunction ("XSetErrorHandler")))
            setErrorHandler ([] (void*, void*)
                             { return 0; });
    }
};

TEST_F (EditorOnDisplay, DraggingAKnobMovesOnlyItsParameterInsideOneGesturePerDrag)
{
    TANUAudioProcessor processor;
    auto editor = openEditor (processor);
    const auto knobs = knobsOf (*editor);
    ASSERT_EQ (knobs.size(), 4u);

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (bandIDs[i]);
        auto* knob = knobs[static_cast<size_t> (i)];

        struct Drag
        {
            // Vertical distances from the point where the button went down, not steps from the
            // previous position. The last one therefore decides the result.
            std::vector<float> offsets;
            float expectedDb;
        };

        // 250 pixels of travel cover the 18 dB range; up raises the gain. Each drag counts from
        // where the knob was when the button went down.
        const Drag drags[] { { { -10.0f, -25.0f, -50.0f }, 3.6f },
                             { { 30.0f, 100.0f }, -3.6f },
                             { { -100.0f, -400.0f }, 9.0f } };

        // The drags build on each other: 50 pixels up from 0 dB is 50 / 250 * 18 = 3.6. From there
        // 100 pixels down is 7.2 less, giving -3.6. The last asks for 28.8 dB more and must stop
        // at the upper limit of 9. Changing one drag changes what the next should give.
        for (const auto& drag : drags)
        {
            // A new recorder for each drag, created before the button goes down, so that its log
            // holds that drag's events and nothing earlier.
            ParameterRecorder recorder (processor);
            dragVertically (*knob, drag.offsets);

            // Half a step of the 0.01 grid plus a little for rounding.
            EXPECT_NEAR (getGain (processor, bandIDs[i]), drag.expectedDb, 0.006f);
            EXPECT_NEAR (knob->getValue(), drag.expectedDb, 0.006);
            EXPECT_EQ (knob->getCurrentPopupDisplay(), nullptr) << "value bubble left after release";

            const auto& events = recorder.events;
            // A beginning, at least one value and an end. It must be an assertion, since front()
            // and back() need a non-empty list.
            ASSERT_GE (events.size(), 3u);
            EXPECT_EQ (events.front().kind, ParameterEvent::gestureBegin);
            EXPECT_EQ (events.back().kind, ParameterEvent::gestureEnd);

            for (size_t e = 0; e < events.size(); ++e)
            {
                EXPECT_EQ (events[e].index, i) << "event " << e << " touched another band";

                // The first and last events were checked above; what lies between them must be
                // value changes, so a second begin or end within the drag fails.
                if (e > 0 && e + 1 < events.size())
                {
                    EXPECT_EQ (events[e].kind, ParameterEvent::value) << "event " << e << " is a nested gesture";
                }
            }
        }

        // Bands already dragged were left at 9 by their last drag and later ones are still at 0.
        // While i is 2, bands 0 and 1 should read 9 and band 3 should read 0.
        for (int other = 0; other < 4; ++other)
        {
            if (other != i)
            {
                EXPECT_EQ (getGain (processor, bandIDs[other]), other < i ? 9.0f : 0.0f);
            }
        }
    }
}

TEST_F (EditorOnDisplay, TheValueBubbleShowsTheParametersTextWhileDraggingOnly)
{
    TANUAudioProcessor processor;
    auto editor = openEditor (processor);
    auto* knob = knobsOf (*editor).at (2);

    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    // Enter and move carry no buttons and a click count of 0, which is plain hovering.
    knob->mouseEnter (mouseEventFor (*knob, centre, centre, {}, 0, false));
    knob->mouseMove (mouseEventFor (*knob, centre, centre, {}, 0, false));
    EXPECT_EQ (knob->getCurrentPopupDisplay(), nullptr) << "hovering shows a bubble";

    const juce::ModifierKeys pressed (juce::ModifierKeys::leftButtonModifier);
    knob->mouseDown (mouseEventFor (*knob, centre, centre, pressed, 1, false));
    knob->mouseDrag (mouseEventFor (*knob, centre.translated (0.0f, -30.0f), centre, pressed, 1, true));

    // Has to be fetched between the drag and the release, since the bubble is expected to be gone
    // after mouseUp().
    auto* bubble = knob->getCurrentPopupDisplay();
    ASSERT_NE (bubble, nullptr);
    EXPECT_TRUE (bubble->isOnDesktop());
    EXPECT_EQ (bubble->getParentComponent(), nullptr);
    // 30 pixels of 250 across 18 dB.
    EXPECT_EQ (knob->getTextFromValue (knob->getValue()), "2.16");

    // The release names no buttons, because the modifiers describe the state after the button has
    // gone up.
    knob->mouseUp (mouseEventFor (*knob, centre.translated (0.0f, -30.0f), centre, {}, 1, true));
    EXPECT_EQ (knob->getCurrentPopupDisplay(), nullptr);
}

// The two mouse actions that must both bring a band back to its default.
enum class ResetAction { doubleClick,
                         altClick };

// Gives names such as altClick_bell500Gain, so a failure tells which action and which band it
// concerns.
static std::string resetCaseName (const ::testing::TestParamInfo<std::tuple<ResetAction, int>>& testInfo)
{
    const auto action = std::get<0> (testInfo.param);
    return std::string (action == ResetAction::doubleClick ? "doubleClick_" : "altClick_")
           + bandIDs[std::get<1> (testInfo.param)];
}

class EditorReset : public EditorTest, public ::testing::WithParamInterface<std::tuple<ResetAction, int>>
{};

TEST_P (EditorReset, ReturnsTheBandToItsDefaultInOneGesture)
{
    const auto [action, band] = GetParam();
    TANUAudioProcessor processor;
    // All bands start away from 0 dB, so a reset that spills over to a neighbour shows in the
    // check on the other bands.
    for (auto* id : bandIDs)
        setGain (processor, id, -6.5f);

    auto editor = openEditor (processor);
    auto* knob = knobsOf (*editor).at (static_cast<size_t> (band));
    // Confirms that the knob really starts away from its default; otherwise a reset that did
    // nothing could pass.
    ASSERT_NEAR (knob->getValue(), -6.5, 1.0e-5);

    // Created after the gains are set and the window is open, so the three events expected below
    // come from the click alone.
    ParameterRecorder recorder (processor);
    const auto centre = knob->getLocalBounds().getCentre().toFloat();

    if (action == ResetAction::doubleClick)
    {
        const juce::ModifierKeys pressed (juce::ModifierKeys::leftButtonModifier);
        // The double-click handler is called directly, with no press and release before it, so the
        // log cannot contain a gesture from an ordinary click.
        knob->mouseDoubleClick (mouseEventFor (*knob, centre, centre, pressed, 2, false));
    }
    else
    {
        const juce::ModifierKeys altPressed (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
        knob->mouseDown (mouseEventFor (*knob, centre, centre, altPressed, 1, false));
        // The button is up but Alt is still held, as when a user lets go of the mouse first. The
        // release must not add a second gesture or another value.
        knob->mouseUp (mouseEventFor (*knob, centre, centre, juce::ModifierKeys::altModifier, 1, false));
    }

    EXPECT_EQ (getGain (processor, bandIDs[band]), 0.0f);
    EXPECT_EQ (knob->getValue(), 0.0);

    for (int other = 0; other < 4; ++other)
    {
        if (other != band)
        {
            EXPECT_EQ (getGain (processor, bandIDs[other]), -6.5f);
        }
    }

    const auto& events = recorder.events;
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].kind, ParameterEvent::gestureBegin);
    EXPECT_EQ (events[1].kind, ParameterEvent::value);
    // The range runs from -9 to 9 dB, so 0 dB is (0 + 9) / 18 = 0.5 of the way.
    EXPECT_EQ (events[1].normalisedValue, 0.5f);
    EXPECT_EQ (events[2].kind, ParameterEvent::gestureEnd);

    for (const auto& event : events)
        EXPECT_EQ (event.index, band);
}

// Two actions times four bands make eight cases; Range leaves out its upper end.
INSTANTIATE_TEST_SUITE_P (ClicksOnEveryKnob, EditorReset,
                          ::testing::Combine (::testing::Values (ResetAction::doubleClick, ResetAction::altClick),
                                              ::testing::Range (0, 4)),
                          resetCaseName);

//==============================================================================
struct RotationCase
{
    // One knob position with the angle expected for it. The angle runs from 1.2 pi at position 0
    // to 2.8 pi at 1, so position 0.25 gives 1.2 + 0.25 * 1.6 = 1.6. At 0.5 it is 2.0, a whole
    // turn, and the picture stands upright.
    const char* name;
    juce::Rectangle<int> area;
    float sliderPos;
    double expectedTurns; // in units of pi
};

static void PrintTo (const RotationCase& c, std::ostream* os) { *os << c.name; }

class KnobDrawing : public EditorTest, public ::testing::WithParamInterface<RotationCase>
{};

TEST_P (KnobDrawing, TurnsThePictureAtItsOwnSizeAboutTheAreaCentre)
{
    const auto& c = GetParam();
    const auto picture = makeTestPicture (120, 120);
    PluginEditor::ImageRotaryLookAndFeel lookAndFeel (picture);
    juce::Slider unusedSlider;

    juce::Image canvas (juce::Image::ARGB, 200, 200, true);
    {
        // The inner scope ends the drawing context before the pixels are read back.
        juce::Graphics g (canvas);
        lookAndFeel.drawRotarySlider (g, c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight(),
                                      c.sliderPos, 1.2f * juce::MathConstants<float>::pi,
                                      2.8f * juce::MathConstants<float>::pi, unusedSlider);
    }

    // The expected picture, turned independently in double precision.
    const auto angle = c.expectedTurns * juce::MathConstants<double>::pi;
    // Dividing by 2.0 keeps the half pixel of odd sizes: an area 121 wide starting at 7 has its
    // centre at 67.5. Integer division would move the expected picture by half a pixel.
    const auto centreX = c.area.getX() + c.area.getWidth() / 2.0;
    const auto centreY = c.area.getY() + c.area.getHeight() / 2.0;

    const juce::Image::BitmapData painted (canvas, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    double worstInside = 0.0, worstOutside = 0.0;
    juce::Point<int> worstInsideAt;

    for (int y = 0; y < canvas.getHeight(); ++y)
        for (int x = 0; x < canvas.getWidth(); ++x)
        {
            // Works backwards from each canvas pixel to the point of the picture that should
            // appear there, so every canvas pixel is visited and the rotated picture has no holes.
            const auto from = sourceOf (x, y, centreX, centreY, angle, picture.getWidth(), picture.getHeight());
            const auto actual = pixelAt (painted, x, y);

            // Well inside the picture the resampling must agree; well outside nothing is drawn;
            // the anti-aliased border between them is left out.
            if (from.x > 1.5 && from.y > 1.5 && from.x < picture.getWidth() - 1.5 && from.y < picture.getHeight() - 1.5)
            {
                const auto difference = maxChannelDifference (actual, sampleBilinear (source, from.x, from.y));

                // Keeps just the largest error and its position, so a misplaced picture gives one
                // failure message instead of thousands.
                if (difference > worstInside)
                {
                    worstInside = difference;
                    worstInsideAt = { x, y };
                }
            }
            else if (from.x < -1.0 || from.y < -1.0 || from.x > picture.getWidth() + 1.0 || from.y > picture.getHeight() + 1.0)
            {
                // The canvas starts transparent, so any alpha here means that something was drawn
                // outside the picture.
                worstOutside = std::max (worstOutside, actual.a);
            }
        }

    EXPECT_LE (worstInside, 2.0) << "at " << worstInsideAt.toString();
    EXPECT_EQ (worstOutside, 0.0);
}

// The area sets the centre but not the scale. In largerArea the picture must stay 120 pixels wide
// within 200, and in smallerArea it must reach 30 pixels beyond the 60-pixel area on each side
// instead of being shrunk or clipped.
INSTANTIATE_TEST_SUITE_P (
    Positions, KnobDrawing,
    ::testing::Values (RotationCase { "minimum", { 40, 40, 120, 120 }, 0.0f, 1.2 },
                       RotationCase { "middle", { 40, 40, 120, 120 }, 0.5f, 2.0 },
                       RotationCase { "maximum", { 40, 40, 120, 120 }, 1.0f, 2.8 },
                       RotationCase { "largerArea", { 0, 0, 200, 200 }, 0.25f, 1.6 },
                       RotationCase { "smallerArea", { 70, 70, 60, 60 }, 0.75f, 2.4 },
                       RotationCase { "oddAreaCentreOnHalfPixel", { 7, 9, 121, 121 }, 0.5f, 2.0 },
                       RotationCase { "oddWidthOffCentre", { 20, 30, 161, 140 }, 0.1f, 1.36 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST_F (EditorTest, AKnobWithoutAPictureDrawsNothing)
{
    PluginEditor::ImageRotaryLookAndFeel lookAndFeel { juce::Image() };
    juce::Slider unusedSlider;
    // An opaque colour, so that any drawing, even a faint one, would change a pixel from the exact
    // fill.
    const auto fill = juce::Colour (0xff336699);

    for (auto sliderPos : { 0.0f, 0.5f, 1.0f })
    {
        juce::Image canvas (juce::Image::ARGB, 160, 160, true);
        juce::Graphics g (canvas);
        g.fillAll (fill);
        lookAndFeel.drawRotarySlider (g, 20, 20, 120, 120, sliderPos, 1.2f * juce::MathConstants<float>::pi,
                                      2.8f * juce::MathConstants<float>::pi, unusedSlider);

        for (int y = 0; y < canvas.getHeight(); ++y)
            for (int x = 0; x < canvas.getWidth(); ++x)
                ASSERT_EQ (canvas.getPixelAt (x, y), fill) << "at " << x << ", " << y;
    }
}

//==============================================================================
TEST_F (EditorTest, PaintedWindowIsTheBackgroundOneToOneWithAKnobCentredOnEachWell)
{
    TANUAudioProcessor processor;
    auto editor = openEditor (processor);
    const auto window = paint (*editor);

    const auto background = decode (BinaryData::background_png, BinaryData::background_pngSize);
    const auto knob = decode (BinaryData::knob1_png, BinaryData::knob1_pngSize);
    // The loops below use one pair of coordinates for both the window and the background, so their
    // sizes must match before any pixel is read.
    ASSERT_EQ (background.getBounds(), editor->getLocalBounds());
    ASSERT_EQ (knob.getWidth(), 120);

    const juce::Image::BitmapData painted (window, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData back (background, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData front (knob, juce::Image::BitmapData::readOnly);

    double worstBackground = 0.0, worstKnob = 0.0;
    juce::Point<int> worstKnobAt;

    for (int y = 0; y < window.getHeight(); ++y)
        for (int x = 0; x < window.getWidth(); ++x)
        {
            auto expected = pixelAt (back, x, y);
            // Stays -1 for pixels outside the knobs' squares. The centres are 184 apart and the
            // squares 120 wide, so no pixel can belong to two of them.
            int well = -1;

            for (int i = 0; i < 4; ++i)
                if (juce::Rectangle<int> (knobCentresX[i] - 60, knobCentreY - 60, 120, 120).contains (x, y))
                    well = i;

            if (well < 0)
            {
                // Outside the knobs the background must arrive unchanged, with no tolerance. Any
                // scaling or offset would show here.
                worstBackground = std::max (worstBackground, maxChannelDifference (pixelAt (painted, x, y), expected));
                continue;
            }

            // At 0 dB the knob is a whole turn round, so the picture lands unturned, its centre on
            // the well's: the picture composited over the background.
            const auto k = pixelAt (front, x - (knobCentresX[well] - 60), y - (knobCentreY - 60));
            // The share of the background that shows through. Where the knob is opaque keep is 0
            // and the knob's colour replaces the background; where its alpha is 0 keep is 1 and
            // the background stays. The knob's channels are added unscaled, which is right for
            // colours already multiplied by their alpha.
            const auto keep = 1.0 - k.a / 255.0;
            expected = { k.a + expected.a * keep, k.r + expected.r * keep, k.g + expected.g * keep, k.b + expected.b * keep };
            const auto difference = maxChannelDifference (pixelAt (painted, x, y), expected);

            if (difference > worstKnob)
            {
                worstKnob = difference;
                worstKnobAt = { x, y };
            }
        }

    EXPECT_EQ (worstBackground, 0.0);
    // Blending rounds to whole levels, so a small difference is accepted here, unlike for the bare
    // background.
    EXPECT_LE (worstKnob, 3.0) << "at " << worstKnobAt.toString();

    // Kept for the README: TANU_EDITOR_PNG=<file> writes the painted window there.
    if (auto path = juce::SystemStats::getEnvironmentVariable ("TANU_EDITOR_PNG", {}); path.isNotEmpty())
    {
        // A relative path is resolved against the working directory; an absolute one is used as it
        // is.
        juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        // FileOutputStream appends to an existing file, so an old picture has to be removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (window, out));
    }
}

TEST_F (EditorTest, ArtworkHasItsSizesAndWellsUnderTheKnobCentres)
{
    const auto background = decode (BinaryData::background_png, BinaryData::background_pngSize);
    ASSERT_EQ (background.getWidth(), 800);
    ASSERT_EQ (background.getHeight(), 400);

    {
        const juce::Image::BitmapData data (background, juce::Image::BitmapData::readOnly);
        // Counted and checked once after the loop, so a wrong image gives one failure with a
        // number and not one per pixel.
        int translucent = 0;

        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 800; ++x)
                translucent += pixelAt (data, x, y).a < 255.0 ? 1 : 0;

        EXPECT_EQ (translucent, 0);

        // The wells are the darkest part of the panel: the centroid of the dark pixels around each
        // knob position is the knob's centre.
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE (knobCentresX[i]);
            // Sums for the centroid, taken at pixel centres: two dark pixels in columns 123 and
            // 124 average to (123.5 + 124.5) / 2 = 124. Without the half pixel the result would be
            // 0.5 too small, right at the tolerance.
            double sumX = 0, sumY = 0, count = 0;

            for (int y = knobCentreY - 80; y < knobCentreY + 80; ++y)
                for (int x = knobCentresX[i] - 80; x < knobCentresX[i] + 80; ++x)
                    if (const auto p = pixelAt (data, x, y); p.r + p.g + p.b < 90.0)
                    {
                        sumX += x + 0.5;
                        sumY += y + 0.5;
                        ++count;
                    }

            // The area of a disc of radius 55, about 9500 pixels. It makes sure that a well of a
            // sensible size was found and that the divisions below are not by zero.
            ASSERT_GT (count, 3.14 * 55 * 55);
            EXPECT_NEAR (sumX / count, knobCentresX[i], 0.5);
            EXPECT_NEAR (sumY / count, knobCentreY, 0.5);
        }
    }

    // Embedded in this order.
    ASSERT_EQ (BinaryData::namedResourceListSize, 5);
    const char* expectedNames[] { "background.png", "knob1.png", "knob2.png", "knob3.png", "knob4.png" };

    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ (BinaryData::originalFilenames[i], expectedNames[i]);

    const std::pair<const char*, int> knobs[] { { BinaryData::knob1_png, BinaryData::knob1_pngSize },
                                                { BinaryData::knob2_png, BinaryData::knob2_pngSize },
                                                { BinaryData::knob3_png, BinaryData::knob3_pngSize },
                                                { BinaryData::knob4_png, BinaryData::knob4_pngSize } };

    for (const auto& [data, size] : knobs)
    {
        // Sizes must agree before the bytes are compared, or memcmp could read beyond the shorter
        // picture.
        ASSERT_EQ (size, knobs[0].second);
        EXPECT_EQ (std::memcmp (data, knobs[0].first, static_cast<size_t> (size)), 0);
    }

    // The four files have just been shown to be identical, so decoding the first covers them all.
    const auto knob = decode (knobs[0].first, knobs[0].second);
    ASSERT_EQ (knob.getWidth(), 120);
    ASSERT_EQ (knob.getHeight(), 120);
    const juce::Image::BitmapData data (knob, juce::Image::BitmapData::readOnly);

    // An opaque disc of radius 60 on a transparent square.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
        {
            // Distance of the pixel's centre from the middle of the square. Pixel (60, 1) is about
            // 58.5 away and must be opaque, while the corner (0, 0) is about 84 away and must be
            // clear. Those between 59.3 and 60.7 lie on the smoothed edge and are not checked.
            const auto r = std::hypot (x + 0.5 - 60.0, y + 0.5 - 60.0);
            const auto alpha = pixelAt (data, x, y).a;

            if (r < 59.3)
            {
                ASSERT_EQ (alpha, 255.0) << x << ", " << y;
            }
            else if (r > 60.7)
            {
                ASSERT_EQ (alpha, 0.0) << x << ", " << y;
            }
        }

    // The pointer groove runs down the middle from the top: darker than the knob either side.
    for (int y = 2; y < 44; ++y)
    {
        // Columns 59 and 60 straddle the centre line, and columns 54 and 55 to their left serve as
        // the reference. Only red is compared. Starting at row 2 keeps all four columns inside the
        // opaque part of the disc.
        const auto groove = pixelAt (data, 59, y).r + pixelAt (data, 60, y).r;
        const auto left = pixelAt (data, 54, y).r + pixelAt (data, 55, y).r;
        EXPECT_LT (groove, left) << "row " << y;
    }
}

//==============================================================================
TEST_F (EditorTest, OpeningAndClosingWhileTheHostAutomatesFromAnotherThreadIsSafe)
{
    TANUAudioProcessor processor;
    std::atomic<bool> stop { false };

    // The host keeps moving every band while the window is opened and closed again and again.
    std::thread automation ([&processor, &stop]
                            {
                                auto& parameters = processor.getParameters();

                                for (unsigned step = 0; ! stop.load(); ++step)
                                {
                                    // Multiplying by 37 modulo 101 scatters the values over 0 to
                                    // 1: steps 0 to 3 give 0, 0.37, 0.74 and 0.1. Successive steps
                                    // also go to successive bands. The counter is unsigned, so
                                    // wrapping round is well defined.
                                    parameters[static_cast<int> (step % 4)]->setValueNotifyingHost (static_cast<float> ((step * 37) % 101) / 100.0f);

                                    if (step % 16 == 0)
                                        std::this_thread::yield();
                                } });

    // Painting depends on round % 2 and dispatching on round % 3, so every six rounds cover all
    // four combinations. Round 3, for example, does neither and closes the window straight away.
    for (int round = 0; round < 24; ++round)
    {
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);

        if (round % 2 == 0)
            paint (*editor);

        // Half the time the window closes with the knobs' updates still queued.
        if (round % 3 != 0)
            dispatchPendingMessages();

        // In rounds 0, 3, 6 and so on no dispatch has come before this, so updates may still be
        // waiting for knobs that are now destroyed. They get their chance to run in a later
        // dispatch.
        editor.reset();
    }

    // Must come before join(), since the automation loop ends only when it sees this flag.
    stop.store (true);
    automation.join();
    ASSERT_TRUE (dispatchPendingMessages());

    // A window opened afterwards still follows the parameters.
    auto editor = openEditor (processor);
    const auto knobs = knobsOf (*editor);
    ASSERT_EQ (knobs.size(), 4u);

    // Where the automation stopped depends on timing, so the knobs are compared with the
    // parameters' current values and not with fixed numbers.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (knobs[i]->getValue(), getGain (processor, bandIDs[i]), 1.0e-5);
}
