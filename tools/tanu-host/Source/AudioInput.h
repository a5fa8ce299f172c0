#pragma once

#include "CommandLine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tanu::host
{
// The sample rates render takes: wide enough for any real file, narrow enough that the plug-in's
// filters and the output's 32-bit rate field make sense of them.
constexpr double lowestInputRate = 1.0;
constexpr double highestInputRate = 1.0e6;

// Opens an audio file for reading, with one clear error for each way that can fail.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file);

// Detects the format of the stream's content (WAV or AIFF, whatever the name) and checks that it can
// be rendered: mono or stereo, a sample rate render takes, and no more samples than the stream can
// hold. Throws a CommandError naming the input as `name` otherwise.
std::unique_ptr<juce::AudioFormatReader> openAudioStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name);

// Reads the next block of a checked input into `block` (its channel count, its length); refuses
// samples that are not finite, which would poison the filters for the rest of the file.
void readInputBlock (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, juce::int64 position, const juce::String& name);
} // namespace tanu::host
