/*
 * Runs the host's bench command as a child process and checks its exit codes and printed report.
 * One test measures the built bundle against itself under two different settings and looks for the
 * rounds, the ratio and the frame count; the other passes settings that must be refused. Both work
 * in the fresh directory of HostTest and read the streams that runHost captured.
 */
#include "HostRunner.h"

#include <gmock/gmock.h>

using namespace tanu::hosttest;
using ::testing::HasSubstr;

namespace
{
// The text is split into lines first, so the prefix counts only at the start of a line and at most
// once per line.
int countLinesStartingWith (const std::string& text, const juce::String& prefix)
{
    juce::StringArray lines;
    lines.addLines (juce::String (text));
    int count = 0;

    for (const auto& line : lines)
        count += line.startsWith (prefix) ? 1 : 0;

    return count;
}
} // namespace

class Bench : public HostTest
{};

TEST_F (Bench, RunsBothBundlesInTurnForEveryRoundOverTheWholeSignal)
{
    // The same bundle serves as A and B, so the two sides differ only in their settings.
    const auto bundle = builtBundle().getFullPathName().toStdString();
    const auto result = runHost ({ "bench", "--plugin", bundle, "--set", "lowShelfGain=9", "--against", bundle,
                                   "--against-set", "highShelfGain=-9", "--seconds", "0.05", "--rate", "44100",
                                   "--block", "100", "--rounds", "3" },
                                 directory);

    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_THAT (result.out, HasSubstr ("A: TANU (one stereo instance)"));
    EXPECT_THAT (result.out, HasSubstr ("B: TANU (one stereo instance)"));
    EXPECT_THAT (result.out, HasSubstr ("in 100-sample blocks, 3 round(s)"));
    EXPECT_EQ (countLinesStartingWith (result.out, "round "), 3);
    EXPECT_EQ (countLinesStartingWith (result.out, "median ratio A/B "), 1);
    EXPECT_THAT (result.out, HasSubstr ("of 3 rounds"));
    // 0.05 s at 44.1 kHz is 2205 samples, the last block 5 samples short; three rounds of it.
    EXPECT_THAT (result.out, HasSubstr ("frames processed per track: 6615\n"));
}

TEST_F (Bench, RefusesSettingsItCannotApply)
{
    const auto bundle = builtBundle().getFullPathName().toStdString();

    const auto orphan = runHost ({ "bench", "--against-set", "lowShelfGain=3", "--seconds", "0.01" }, directory);
    // Exit code 2 is expected where the options do not fit together, and 1 below, where the
    // options are well formed but a setting cannot be applied.
    EXPECT_EQ (orphan.exitCode, 2);
    EXPECT_THAT (orphan.err, HasSubstr ("--against-set needs --against"));

    const auto unknown = runHost ({ "bench", "--against", bundle, "--against-set", "noSuchGain=3", "--seconds", "0.01" }, directory);
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_THAT (unknown.err, HasSubstr ("unknown parameter 'noSuchGain'"));

    const auto outOfRange = runHost ({ "bench", "--set", "bell500Gain=12", "--seconds", "0.01" }, directory);
    EXPECT_EQ (outOfRange.exitCode, 1);
    EXPECT_THAT (outOfRange.err, HasSubstr ("out of range"));
}
