#include "PluginEditor.h"

#include "BinaryData.h"

namespace
{
constexpr int editorWidth = 800;
constexpr int editorHeight = 400;
constexpr int knobSize = 120;
} // namespace

//==============================================================================
DBSlider::~DBSlider() = default;

//==============================================================================
PluginEditor::ImageRotaryLookAndFeel::ImageRotaryLookAndFeel (juce::Image image)
    : knobImage (std::move (image))
{
}

PluginEditor::ImageRotaryLookAndFeel::~ImageRotaryLookAndFeel() = default;

void PluginEditor::ImageRotaryLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                             float sliderPos, float rotaryStartAngle,
                                                             float rotaryEndAngle, juce::Slider&)
{
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto centreX = static_cast<float> (x) + static_cast<float> (width) * 0.5f;
    const auto centreY = static_cast<float> (y) + static_cast<float> (height) * 0.5f;

    // A null picture reports a size of 0 x 0, and the framework then draws nothing.
    const auto imageWidth = static_cast<float> (knobImage.getWidth());
    const auto imageHeight = static_cast<float> (knobImage.getHeight());

    // The picture turns about its own centre and keeps its size, so the same artwork works for a
    // knob of any bounds; whatever falls outside the slider is clipped by the slider.
    const auto transform = juce::AffineTransform::translation (-imageWidth * 0.5f, -imageHeight * 0.5f)
                               .rotated (angle)
                               .translated (centreX, centreY);

    g.drawImageTransformed (knobImage, transform, false);
}

//==============================================================================
PluginEditor::PluginEditor (TANUAudioProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      processorRef (processorToEdit)
{
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    // Lays the knobs out through resized() before they are configured.
    setSize (editorWidth, editorHeight);

    lowShelfLookAndFeel = std::make_unique<ImageRotaryLookAndFeel> (
        juce::ImageCache::getFromMemory (BinaryData::knob4_png, BinaryData::knob4_pngSize));
    bell500LookAndFeel = std::make_unique<ImageRotaryLookAndFeel> (
        juce::ImageCache::getFromMemory (BinaryData::knob3_png, BinaryData::knob3_pngSize));
    bell3500LookAndFeel = std::make_unique<ImageRotaryLookAndFeel> (
        juce::ImageCache::getFromMemory (BinaryData::knob2_png, BinaryData::knob2_pngSize));
    highShelfLookAndFeel = std::make_unique<ImageRotaryLookAndFeel> (
        juce::ImageCache::getFromMemory (BinaryData::knob1_png, BinaryData::knob1_pngSize));

    const std::pair<DBSlider*, ImageRotaryLookAndFeel*> knobs[] {
        { &lowShelfSlider, lowShelfLookAndFeel.get() },
        { &bell500Slider, bell500LookAndFeel.get() },
        { &bell3500Slider, bell3500LookAndFeel.get() },
        { &highShelfSlider, highShelfLookAndFeel.get() },
    };

    // The range and value set here only hold until the attachment below takes the knob over with
    // the parameter's own range, value and text.
    for (const auto& [knob, knobLookAndFeel] : knobs)
    {
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setRange (TANUAudioProcessor::minGainDb, TANUAudioProcessor::maxGainDb, 0.1);
        knob->setValue (0.0, juce::sendNotificationAsync);
        knob->setPopupDisplayEnabled (true, false, nullptr, 2000);
        knob->setLookAndFeel (knobLookAndFeel);
    }

    for (const auto& knob : knobs)
        addAndMakeVisible (knob.first);

    auto& state = processorRef.parameterState;
    lowShelfAttachment = std::make_unique<SliderAttachment> (state, "lowShelfGain", lowShelfSlider);
    bell500Attachment = std::make_unique<SliderAttachment> (state, "bell500Gain", bell500Slider);
    bell3500Attachment = std::make_unique<SliderAttachment> (state, "bell3500Gain", bell3500Slider);
    highShelfAttachment = std::make_unique<SliderAttachment> (state, "highShelfGain", highShelfSlider);
}

PluginEditor::~PluginEditor()
{
    // The look-and-feels are members and die before the knobs; no knob may still point at one.
    lowShelfSlider.setLookAndFeel (nullptr);
    bell500Slider.setLookAndFeel (nullptr);
    bell3500Slider.setLookAndFeel (nullptr);
    highShelfSlider.setLookAndFeel (nullptr);
}

void PluginEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);
}

void PluginEditor::resized()
{
    // Equal gaps left of, between and right of the four knobs, all vertically centred.
    const auto gap = (getWidth() - 4 * knobSize) / 5;
    const auto y = (getHeight() - knobSize) / 2;

    DBSlider* const knobs[] { &lowShelfSlider, &bell500Slider, &bell3500Slider, &highShelfSlider };

    for (int i = 0; i < 4; ++i)
        knobs[i]->setBounds (gap * (i + 1) + knobSize * i, y, knobSize, knobSize);
}
