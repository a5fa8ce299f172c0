#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tanu::hosttest
{
// What one run of tanu-host left behind.
struct RunResult
{
    int exitCode = -1;
    std::string out, err;
};

// Runs tanu-host with the given arguments in the given working directory, with stdout and stderr
// captured separately. Environment variables named in unset are removed for the child.
RunResult runHost (const std::vector<std::string>& arguments, const juce::File& workingDirectory,
                   const std::vector<std::string>& unset = {});

juce::File hostExecutable();
juce::File builtBundle();
juce::File sourceTree();

// A command line tanu-host must refuse, and a piece of the one line it must give.
struct Refusal
{
    const char* label;
    std::vector<std::string> args;
    const char* mentions;
};

// A fresh directory per test, removed afterwards.
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }

    // Every file name in the test's directory, hidden ones included, sorted.
    juce::StringArray listing() const;

    // That tanu-host refused cleanly: a non-zero exit, one line on stderr, which mentions `mentions`
    // when one is given, and nothing written: the test's directory lists just `expectedListing`.
    void expectRefusedCleanly (const RunResult& run, const juce::StringArray& expectedListing,
                               const char* mentions = nullptr) const;

    juce::File directory;
};

// Writes audio with JUCE's writers; 32 bits means float for WAV.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 32);

struct ReadAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloatingPoint = false;
    juce::String formatName;
};

std::optional<ReadAudio> readAudio (const juce::File& file);
} // namespace tanu::hosttest
