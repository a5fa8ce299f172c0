#pragma once

#include "EditorWindow.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace juce::detail
{
// The framework's Linux event loop step, which its own dispatch loops and its plug-in client's
// message thread are built on. Declared here because the public loop that wraps it exists only in
// builds that allow modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace tanu::test
{
// Delivers every message posted to the message thread before the call, and whatever those post
// in turn before the marker below gets through, giving up after the time limit. Returns whether
// the queue was drained up to the marker. Must run on the message thread.
inline bool dispatchPendingMessages (int timeoutMilliseconds = 2000)
{
    auto reached = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([reached]
                                     { reached->store (true); });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! reached->load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return reached->load();
}

// Debug builds report a failed framework assertion on standard error and carry on; this catches
// that text so a test can fail on it. In Release builds assertions are compiled out.
class FrameworkAssertionCatcher
{
public:
    FrameworkAssertionCatcher() : previous (std::cerr.rdbuf (captured.rdbuf())) {}
    ~FrameworkAssertionCatcher()
    {
        std::cerr.rdbuf (previous);
        std::cerr << captured.str();
    }

    std::string text() const { return captured.str(); }
    bool anyAssertionFailed() const { return text().find ("JUCE Assertion failure") != std::string::npos; }

private:
    std::stringstream captured;
    std::streambuf* previous;
};

// Every editor test fails if the framework asserted while it ran.
class EditorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        dispatchPendingMessages();
        EXPECT_FALSE (assertions.anyAssertionFailed()) << assertions.text();
    }

    FrameworkAssertionCatcher assertions;
};

// Records a parameter's value changes and gestures in the order they arrive.
struct ParameterEvent
{
    enum Kind { value,
                gestureBegin,
                gestureEnd };

    int index;
    Kind kind;
    float normalisedValue;
};

class ParameterRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterRecorder (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~ParameterRecorder() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    std::vector<ParameterEvent> events;

private:
    void parameterValueChanged (int index, float newValue) override
    {
        events.push_back ({ index, ParameterEvent::value, newValue });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ index, starting ? ParameterEvent::gestureBegin : ParameterEvent::gestureEnd, 0.0f });
    }

    juce::AudioProcessor& processor;
};

// A mouse event as a window would deliver it to `target`, positions in the target's coordinates.
inline juce::MouseEvent mouseEventFor (juce::Component& target, juce::Point<float> position,
                                       juce::Point<float> mouseDownPosition, juce::ModifierKeys modifiers,
                                       int numberOfClicks, bool wasDragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, mouseDownPosition, now,
                             numberOfClicks, wasDragged);
}

// Presses the left button at the knob's centre, drags vertically through the given offsets (in
// pixels, negative is up) and releases.
inline void dragVertically (juce::Slider& knob, const std::vector<float>& offsets)
{
    const auto start = knob.getLocalBounds().getCentre().toFloat();
    const juce::ModifierKeys pressed (juce::ModifierKeys::leftButtonModifier);
    auto last = start;

    knob.mouseDown (mouseEventFor (knob, start, start, pressed, 1, false));

    for (auto offset : offsets)
    {
        last = start.translated (0.0f, offset);
        knob.mouseDrag (mouseEventFor (knob, last, start, pressed, 1, true));
    }

    knob.mouseUp (mouseEventFor (knob, last, start, juce::ModifierKeys(), 1, true));
}

// Premultiplied ARGB of one pixel, each channel 0 to 255.
struct Pixel
{
    double a, r, g, b;
};

inline Pixel pixelAt (const juce::Image::BitmapData& data, int x, int y)
{
    const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
    return { static_cast<double> (p->getAlpha()), static_cast<double> (p->getRed()),
             static_cast<double> (p->getGreen()), static_cast<double> (p->getBlue()) };
}

inline double maxChannelDifference (Pixel p, Pixel q)
{
    return std::max ({ std::abs (p.a - q.a), std::abs (p.r - q.r), std::abs (p.g - q.g), std::abs (p.b - q.b) });
}

// Bilinear sample of a picture at a point in its own pixel coordinates (pixel centres at +0.5);
// outside the picture everything is transparent.
inline Pixel sampleBilinear (const juce::Image::BitmapData& picture, double x, double y)
{
    const auto u = x - 0.5, v = y - 0.5;
    const auto x0 = static_cast<int> (std::floor (u)), y0 = static_cast<int> (std::floor (v));
    const auto fx = u - x0, fy = v - y0;

    auto at = [&picture] (int px, int py) -> Pixel
    {
        if (px < 0 || py < 0 || px >= picture.width || py >= picture.height)
            return { 0, 0, 0, 0 };
        return pixelAt (picture, px, py);
    };

    Pixel result { 0, 0, 0, 0 };
    const std::pair<juce::Point<int>, double> taps[] { { { x0, y0 }, (1 - fx) * (1 - fy) },
                                                       { { x0 + 1, y0 }, fx * (1 - fy) },
                                                       { { x0, y0 + 1 }, (1 - fx) * fy },
                                                       { { x0 + 1, y0 + 1 }, fx * fy } };
    for (const auto& [position, weight] : taps)
    {
        const auto p = at (position.x, position.y);
        result.a += weight * p.a;
        result.r += weight * p.r;
        result.g += weight * p.g;
        result.b += weight * p.b;
    }

    return result;
}

// Where a canvas pixel's centre comes from in a picture turned clockwise by `angle` about its own
// centre, that centre placed at (centreX, centreY) on the canvas.
inline juce::Point<double> sourceOf (int canvasX, int canvasY, double centreX, double centreY, double angle,
                                     int pictureWidth, int pictureHeight)
{
    const auto dx = canvasX + 0.5 - centreX, dy = canvasY + 0.5 - centreY;
    const auto c = std::cos (angle), s = std::sin (angle);
    return { c * dx + s * dy + pictureWidth * 0.5, -s * dx + c * dy + pictureHeight * 0.5 };
}
} // namespace tanu::test
