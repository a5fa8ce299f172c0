#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace tanu::hosttest;

namespace
{
// The knob centres of the 800 by 400 editor, left to right, and the knobs' size.
constexpr int knobCentresX[] = { 124, 308, 492, 676 };
constexpr int knobCentreY = 200;
constexpr int knobSize = 120;

juce::Image loadResource (const char* name)
{
    return juce::ImageFileFormat::loadFrom (sourceTree().getChildFile ("Resources").getChildFile (name));
}

// What a knob's square should show: the background's well with the knob picture turned by angle
// (radians, clockwise) about its centre on top.
juce::Image expectedKnob (const juce::Image& background, const juce::Image& knob, int centreX, float angle)
{
    juce::Image result (juce::Image::RGB, knobSize, knobSize, true);
    juce::Graphics g (result);
    g.drawImageAt (background, -(centreX - knobSize / 2), -(knobCentreY - knobSize / 2));
    g.drawImageTransformed (knob, juce::AffineTransform::translation (-knob.getWidth() * 0.5f, -knob.getHeight() * 0.5f)
                                      .rotated (angle)
                                      .translated (knobSize * 0.5f, knobSize * 0.5f));
    return result;
}

// Mean absolute difference per colour channel (0 to 255) between a square of the snapshot centred
// on (centreX, knobCentreY) and the reference, over the central `size` pixels of both.
double meanDifference (const juce::Image& snapshot, int centreX, const juce::Image& reference, int size = knobSize)
{
    const auto offset = (knobSize - size) / 2;
    double total = 0.0;

    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            const auto a = snapshot.getPixelAt (centreX - knobSize / 2 + offset + x, knobCentreY - knobSize / 2 + offset + y);
            const auto b = reference.getPixelAt (offset + x, offset + y);
            total += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                     + std::abs (a.getBlue() - b.getBlue());
        }
    }

    return total / (3.0 * size * size);
}

constexpr float pi = juce::MathConstants<float>::pi;

// The knob's angle for a gain in dB: the slider's default arc from 1.2 pi to 2.8 pi over -9 to +9.
float knobAngle (float dB)
{
    return 1.2f * pi + (dB + 9.0f) / 18.0f * 1.6f * pi;
}

class Snapshot : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        const auto* display = std::getenv ("DISPLAY");
        ASSERT_TRUE (display != nullptr && *display != '\0') << "run these tests through with-xvfb.sh";

        background = loadResource ("background.png");
        knob = loadResource ("knob1.png");
        ASSERT_TRUE (background.isValid() && knob.isValid());
    }

    juce::Image take (const std::vector<std::string>& settings)
    {
        std::vector<std::string> args { "snapshot", "editor.png", "--plugin", builtBundle().getFullPathName().toStdString() };

        for (const auto& s : settings)
        {
            args.push_back ("--set");
            args.push_back (s);
        }

        const auto run = runHost (args, directory);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.empty()) << run.err;
        return juce::ImageFileFormat::loadFrom (file ("editor.png"));
    }

    juce::Image background, knob;
};
} // namespace

// The picture is the editor as the window shows it: 800 by 400, each knob square showing the knob
// picture upright over its well, and not the bare well the background has there.
TEST_F (Snapshot, ShowsTheKnobPictureAtEveryKnobCentre)
{
    const auto snapshot = take ({});
    ASSERT_TRUE (snapshot.isValid());
    ASSERT_EQ (snapshot.getWidth(), 800);
    ASSERT_EQ (snapshot.getHeight(), 400);

    for (const auto centreX : knobCentresX)
    {
        SCOPED_TRACE ("knob at x = " + std::to_string (centreX));
        const auto upright = expectedKnob (background, knob, centreX, knobAngle (0.0f));
        const auto bareWell = expectedKnob (background, juce::Image(), centreX, 0.0f);

        const auto toKnob = meanDifference (snapshot, centreX, upright);
        const auto centreToKnob = meanDifference (snapshot, centreX, upright, 24);
        const auto toWell = meanDifference (snapshot, centreX, bareWell);

        std::cout << "knob at x = " << centreX << ": mean difference to the upright knob " << toKnob
                  << " (centre " << centreToKnob << "), to the bare well " << toWell << '\n';
        EXPECT_LT (toKnob, 0.5);
        EXPECT_LT (centreToKnob, 0.5);
        EXPECT_GT (toWell, 10.0);
    }

    // Away from the knobs the background shows one to one.
    const juce::Rectangle<int> title (250, 30, 300, 80);
    double total = 0.0;

    for (int y = title.getY(); y < title.getBottom(); ++y)
        for (int x = title.getX(); x < title.getRight(); ++x)
            total += std::abs (snapshot.getPixelAt (x, y).getBrightness() - background.getPixelAt (x, y).getBrightness());

    EXPECT_LT (total / title.getWidth() / title.getHeight(), 0.01);
}

// Settings made through the host before the window opens show as turned knobs.
TEST_F (Snapshot, ShowsEachKnobTurnedToItsParameter)
{
    const float gains[] = { -9.0f, 4.5f, -3.0f, 9.0f };
    const auto snapshot = take ({ "lowShelfGain=-9", "bell500Gain=4.5", "bell3500Gain=-3", "highShelfGain=9" });
    ASSERT_TRUE (snapshot.isValid());

    for (size_t i = 0; i < std::size (knobCentresX); ++i)
    {
        SCOPED_TRACE ("knob " + std::to_string (i));
        const auto turned = meanDifference (snapshot, knobCentresX[i], expectedKnob (background, knob, knobCentresX[i], knobAngle (gains[i])));
        const auto upright = meanDifference (snapshot, knobCentresX[i], expectedKnob (background, knob, knobCentresX[i], knobAngle (0.0f)));

        std::cout << "knob " << i << " at " << gains[i] << " dB: mean difference to the knob turned there " << turned
                  << ", to the upright knob " << upright << '\n';
        EXPECT_LT (turned, 0.5);
        EXPECT_GT (upright, 1.0); // the pointer alone makes this difference
    }
}

// Runs without a screen: the errors come before any window would open.
class SnapshotWithoutDisplay : public HostTest
{};

TEST_F (SnapshotWithoutDisplay, RefusesWithOneLineAndWritesNothing)
{
    const Refusal cases[] = {
        { "no X display", { "snapshot", "editor.png" }, "X display" },
        { "not a PNG name", { "snapshot", "editor.jpg" }, "PNG" },
        { "no output named", { "snapshot" }, "missing" },
        { "timeout not a number", { "snapshot", "editor.png", "--timeout", "soon" }, "--timeout" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto args = c.args;
        args.push_back ("--plugin");
        args.push_back (builtBundle().getFullPathName().toStdString());

        const auto run = runHost (args, directory, { "DISPLAY" });
        expectRefusedCleanly (run, {}, c.mentions);
    }
}
