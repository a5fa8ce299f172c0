#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// One band's gain knob. Everything it does, including the text it shows for a value, is the
// framework slider's as the editor configures it.
class DBSlider : public juce::Slider
{
public:
    DBSlider() = default;
    ~DBSlider() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DBSlider)
};

// The plug-in window: a fixed 800 x 400 panel with a painted background and one knob per band.
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    // Draws a rotary slider by turning a picture of a knob about the centre of the slider's area.
    // The picture keeps its own size; everything other than rotary sliders keeps the standard look.
    class ImageRotaryLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        explicit ImageRotaryLookAndFeel (juce::Image knobImage);
        ~ImageRotaryLookAndFeel() override;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    private:
        juce::Image knobImage;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageRotaryLookAndFeel)
    };

    explicit PluginEditor (TANUAudioProcessor&);
    ~PluginEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    TANUAudioProcessor& processorRef;

    DBSlider lowShelfSlider;
    DBSlider bell500Slider;
    DBSlider bell3500Slider;
    DBSlider highShelfSlider;

    // Declared after the knobs, so each attachment is destroyed, and lets go of its knob, first.
    std::unique_ptr<SliderAttachment> lowShelfAttachment;
    std::unique_ptr<SliderAttachment> bell500Attachment;
    std::unique_ptr<SliderAttachment> bell3500Attachment;
    std::unique_ptr<SliderAttachment> highShelfAttachment;

    std::unique_ptr<ImageRotaryLookAndFeel> lowShelfLookAndFeel;
    std::unique_ptr<ImageRotaryLookAndFeel> bell500LookAndFeel;
    std::unique_ptr<ImageRotaryLookAndFeel> bell3500LookAndFeel;
    std::unique_ptr<ImageRotaryLookAndFeel> highShelfLookAndFeel;

    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
