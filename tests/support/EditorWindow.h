#pragma once

// The plug-in's window opened and closed the way the plug-in client does it: the processor is told
// before the editor is deleted. No test framework here, so the benchmarks use it too.

#include "PluginEditor.h"

#include <memory>

namespace tanu::test
{
struct CloseEditor
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        editor->processor.editorBeingDeleted (editor);
        delete editor;
    }
};

using EditorWindow = std::unique_ptr<juce::AudioProcessorEditor, CloseEditor>;

inline EditorWindow openEditor (juce::AudioProcessor& processor)
{
    return EditorWindow (processor.createEditorIfNeeded());
}
} // namespace tanu::test
