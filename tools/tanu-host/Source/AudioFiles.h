#pragma once

#include "AudioInput.h"
#include "CommandLine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace tanu::host
{
// What an output file will be; chosen and checked before any audio is processed.
struct OutputFormat
{
    juce::String formatName; // "WAV" or "AIFF"
    int bitsPerSample = 32;  // 32-bit WAV is IEEE float; AIFF holds integers only
};

// From the output file's extension unless a format is named; 32-bit float WAV unless asked otherwise.
OutputFormat chooseOutputFormat (const juce::File& output, const std::optional<juce::String>& formatName,
                                 std::optional<int> bitsPerSample);

// Throws unless a file can be created at this path (its folder exists and it is not a folder).
void checkOutputLocation (const juce::File& output);

// True when the two paths name the same file (through links, "..", hard links and all).
bool isSameFile (const juce::File& a, const juce::File& b);

// Writes to a hidden temporary file beside the output and moves it into place only on commit(), so a
// failure (or an interruption) never leaves a partial file nor clobbers what was there.
class AtomicAudioWriter
{
public:
    AtomicAudioWriter (const juce::File& output, const OutputFormat&, double sampleRate, int numChannels);
    ~AtomicAudioWriter();

    void write (const juce::AudioBuffer<float>& audio, int numSamples);
    void commit();

private:
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

// Writes a PNG the same way: a temporary file beside it, moved into place when complete.
void writePngAtomically (const juce::File& output, const juce::Image& image);
} // namespace tanu::host
