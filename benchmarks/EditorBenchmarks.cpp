#include "EditorWindow.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// The editor's cost on the message thread, which every open window of every instance shares.
namespace
{
using tanu::test::EditorWindow;
using tanu::test::openEditor;

struct OpenEditor
{
    OpenEditor() : editor (openEditor (processor))
    {
        for (auto* child : editor->getChildren())
            if (auto* knob = dynamic_cast<DBSlider*> (child))
                knobs.push_back (knob);
    }

    TANUAudioProcessor processor;
    EditorWindow editor;
    std::vector<DBSlider*> knobs;
};

// Opening and closing the window.
void CreateEditor (benchmark::State& state)
{
    TANUAudioProcessor processor;

    for (auto _ : state)
    {
        const auto editor = openEditor (processor);
        benchmark::DoNotOptimize (editor.get());
    }
}

// The whole window, as when it opens or is uncovered.
void PaintWholeEditor (benchmark::State& state)
{
    OpenEditor open;
    juce::Image canvas (juce::Image::ARGB, open.editor->getWidth(), open.editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        open.editor->paintEntireComponent (g, true);
    }
}

// What a moving knob costs: its value changes, and the window repaints the knob's area only, which
// takes in the background behind it.
void RepaintOneKnob (benchmark::State& state)
{
    OpenEditor open;

    if (open.knobs.empty())
    {
        state.SkipWithError ("the editor shows no knob");
        return;
    }

    auto* knob = open.knobs.front();
    juce::Image canvas (juce::Image::ARGB, open.editor->getWidth(), open.editor->getHeight(), true);
    int step = 0;

    for (auto _ : state)
    {
        knob->setValue (knob->getMinimum() + (knob->getMaximum() - knob->getMinimum()) * (step++ % 100) / 99.0,
                        juce::dontSendNotification);

        juce::Graphics g (canvas);
        g.reduceClipRegion (knob->getBoundsInParent());
        open.editor->paintEntireComponent (g, true);
    }
}
} // namespace

BENCHMARK (CreateEditor)->Unit (benchmark::kMicrosecond);
BENCHMARK (PaintWholeEditor)->Unit (benchmark::kMicrosecond);
BENCHMARK (RepaintOneKnob)->Unit (benchmark::kMicrosecond);
