#include "HostRunner.h"
#include "Parameters.h"
#include "ProcessorFixtures.h"

#include <gmock/gmock.h>

#include <unistd.h>

using namespace tanu::hosttest;
using tanu::test::makeNoise;
using ::testing::HasSubstr;

namespace
{
std::string path (const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

std::string bundleArgument()
{
    return path (builtBundle());
}

// The engine's own output: TANUAudioProcessor itself (not the bundle), prepared for the file's rate
// and channel count, the gain set through its normalised value as a host sets it, and the file run
// through processBlock in blocks of the given size.
juce::AudioBuffer<float> engineOutput (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                       const std::vector<std::pair<const char*, float>>& gainsDb)
{
    auto processor = tanu::test::makePrepared (sampleRate, blockSize, input.getNumChannels());

    for (const auto& [id, dB] : gainsDb)
        tanu::test::setGain (*processor, id, dB);

    auto output = tanu::test::copyOf (input);
    tanu::test::processInBlocks (*processor, output, blockSize);
    return output;
}

// The largest difference between two buffers of the same shape (infinite if the shapes differ).
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float result = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        result = std::max (result, tanu::test::maxAbsDifference (a, b, ch));

    return result;
}
} // namespace

class Render : public HostTest
{};

// One band at +9 dB, named every way a user may name it, on stereo and mono files at several rates
// and block sizes: the file that comes out is exactly what the engine computes.
TEST_F (Render, OutputMatchesTheEngineSampleForSample)
{
    struct Case
    {
        const char* label;
        int channels;
        double sampleRate;
        int blockSize;
        std::vector<std::string> settings;
        std::vector<std::pair<const char*, float>> engineGains;
    };

    const Case cases[] = {
        { "stereo, band by title", 2, 48000.0, 512, { "Bell 500 Gain=9" }, { { "bell500Gain", 9.0f } } },
        { "stereo, band by string ID with unit", 2, 44100.0, 256, { "bell3500Gain=+9 dB" }, { { "bell3500Gain", 9.0f } } },
        { "stereo, band by host ID, odd block", 2, 96000.0, 1000, { std::to_string (tanu::support::gainParameters[0].vst3ID) + "=9" }, { { "lowShelfGain", 9.0f } } },
        { "mono, cut", 1, 48000.0, 64, { "highShelfGain=-9" }, { { "highShelfGain", -9.0f } } },
        { "stereo, two bands, between steps", 2, 48000.0, 512, { "lowShelfGain=4.5", "High Shelf Gain=-2.25" }, { { "lowShelfGain", 4.5f }, { "highShelfGain", -2.25f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto input = makeNoise (c.channels, static_cast<int> (c.sampleRate / 4) + 17);
        writeAudio (file ("in.wav"), input, c.sampleRate);

        std::vector<std::string> args { "render", "in.wav", "out.wav", "--plugin", bundleArgument(),
                                        "--block", std::to_string (c.blockSize) };

        for (const auto& s : c.settings)
        {
            args.push_back ("--set");
            args.push_back (s);
        }

        const auto run = runHost (args, directory);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.empty()) << run.err;

        const auto output = readAudio (file ("out.wav"));
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->formatName, "WAV file");
        EXPECT_TRUE (output->isFloatingPoint);
        EXPECT_EQ (output->bitsPerSample, 32);
        EXPECT_EQ (output->sampleRate, c.sampleRate);

        const auto expected = engineOutput (input, c.sampleRate, c.blockSize, c.engineGains);
        EXPECT_EQ (largestDifference (output->samples, expected), 0.0f);

        // And the band did something: the comparison is not between two unfiltered copies.
        EXPECT_GT (largestDifference (expected, input), 0.01f);
    }
}

TEST_F (Render, BypassPassesTheFileThroughUnchanged)
{
    const auto input = makeNoise (2, 20000);
    writeAudio (file ("in.wav"), input, 48000.0);

    const auto run = runHost ({ "render", "in.wav", "out.wav", "--plugin", bundleArgument(),
                                "--set", "bell500Gain=9", "--bypass" },
                              directory);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readAudio (file ("out.wav"));
    ASSERT_TRUE (output.has_value());
    EXPECT_EQ (largestDifference (output->samples, input), 0.0f);
}

// Formats in and out: the output keeps the input's rate and channel count, takes the asked format
// and sample size, and holds the engine's output to within that size's rounding.
TEST_F (Render, WritesTheAskedFormatAtTheInputsRateAndChannels)
{
    struct Case
    {
        const char* input;
        int inputBits;
        int channels;
        double sampleRate;
        const char* output;
        std::vector<std::string> extra;
        const char* formatName;
        int bits;
        bool isFloat;
    };

    const Case cases[] = {
        { "in.aiff", 24, 2, 44100.0, "out.wav", {}, "WAV file", 32, true },
        { "in.wav", 32, 1, 96000.0, "out.aiff", {}, "AIFF file", 24, false },
        { "in.wav", 32, 2, 48000.0, "out.aif", { "--bits", "16" }, "AIFF file", 16, false },
        { "in.aif", 16, 1, 22050.0, "out.wav", { "--bits", "24" }, "WAV file", 24, false },
        { "in.wav", 16, 2, 32000.0, "out.data", { "--format", "wav", "--bits", "16" }, "WAV file", 16, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " -> " + c.output);
        file (c.input).deleteFile();
        file (c.output).deleteFile();

        // Quiet enough that the boost never reaches full scale, where integer formats clip.
        auto noise = makeNoise (c.channels, 9000);
        noise.applyGain (0.25f);
        writeAudio (file (c.input), noise, c.sampleRate, c.inputBits);
        const auto input = readAudio (file (c.input)); // as quantised in the file
        ASSERT_TRUE (input.has_value());

        std::vector<std::string> args { "render", c.input, c.output, "--plugin", bundleArgument(), "--set", "bell3500Gain=6" };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto run = runHost (args, directory);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto output = readAudio (file (c.output));
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->formatName, c.formatName);
        EXPECT_EQ (output->bitsPerSample, c.bits);
        EXPECT_EQ (output->isFloatingPoint, c.isFloat);
        EXPECT_EQ (output->sampleRate, c.sampleRate);
        EXPECT_EQ (output->samples.getNumChannels(), c.channels);

        const auto expected = engineOutput (input->samples, c.sampleRate, 512, { { "bell3500Gain", 6.0f } });
        const auto oneStep = c.isFloat ? 0.0f : 1.0f / static_cast<float> (1 << (c.bits - 1));
        EXPECT_LE (largestDifference (output->samples, expected), oneStep);
    }
}

// Every kind of bad input: one line on stderr, a non-zero exit, and nothing written. Where a file
// of the output's name was there before, it is still there, unchanged.
TEST_F (Render, BadInputIsOneLineOnStderrAndLeavesNoOutput)
{
    const auto stereo = makeNoise (2, 4800);
    const auto surround = makeNoise (3, 4800);

    struct Case
    {
        const char* label;
        std::vector<std::string> args;
        const char* output;   // the file that must not appear (or must stay as it was)
        const char* mentions; // a piece of the message
        bool outputExists = false;
    };

    const auto bundle = bundleArgument();
    const Case cases[] = {
        { "missing input", { "render", "gone.wav", "out.wav" }, "out.wav", "no such file" },
        { "input is a folder", { "render", "folder", "out.wav" }, "out.wav", "directory" },
        { "input is not audio", { "render", "text.wav", "out.wav" }, "out.wav", "not a WAV or AIFF" },
        { "input has an unknown format", { "render", "noise.ogg", "out.wav" }, "out.wav", "not a WAV or AIFF" },
        { "three channels", { "render", "surround.wav", "out.wav" }, "out.wav", "3 channels" },
        { "unknown parameter", { "render", "in.wav", "out.wav", "--set", "presence=3" }, "out.wav", "unknown parameter" },
        { "value above range", { "render", "in.wav", "out.wav", "--set", "lowShelfGain=12" }, "out.wav", "out of range" },
        { "value below range", { "render", "in.wav", "out.wav", "--set", "Bell 500 Gain=-9.5" }, "out.wav", "out of range" },
        { "value not a number", { "render", "in.wav", "out.wav", "--set", "bell3500Gain=loud" }, "out.wav", "not a number" },
        { "setting without a value", { "render", "in.wav", "out.wav", "--set", "bell3500Gain" }, "out.wav", "NAME=VALUE" },
        { "bypass given a bad value", { "render", "in.wav", "out.wav", "--set", "Bypass=maybe" }, "out.wav", "on or off" },
        { "output is the input", { "render", "in.wav", "in.wav" }, "in.wav", "is the input", true },
        { "output is the input by another path", { "render", "in.wav", "folder/../in.wav" }, "in.wav", "is the input", true },
        { "output is the input through a link", { "render", "in.wav", "link.wav" }, "in.wav", "is the input", true },
        { "unknown output format", { "render", "in.wav", "out.mp3" }, "out.mp3", "output format" },
        { "AIFF cannot hold float", { "render", "in.wav", "out.aiff", "--bits", "32" }, "out.aiff", "16 or 24" },
        { "output folder missing", { "render", "in.wav", "nowhere/out.wav" }, "nowhere", "does not exist" },
        { "output is a folder", { "render", "in.wav", "folder" }, "folder", "directory" },
        { "block size zero", { "render", "in.wav", "out.wav", "--block", "0" }, "out.wav", "--block" },
        { "block size not a number", { "render", "in.wav", "out.wav", "--block", "big" }, "out.wav", "--block" },
        { "unknown option", { "render", "in.wav", "out.wav", "--gain", "3" }, "out.wav", "unknown option" },
        { "missing output argument", { "render", "in.wav" }, "out.wav", "missing" },
        { "missing bundle", { "render", "in.wav", "out.wav", "--plugin", "none.vst3" }, "out.wav", "none.vst3" },
        { "bad value over an existing output", { "render", "in.wav", "old.wav", "--set", "lowShelfGain=10" }, "old.wav", "out of range", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // A fresh scene for every case.
        for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories))
            entry.getFile().deleteRecursively();

        writeAudio (file ("in.wav"), stereo, 48000.0);
        writeAudio (file ("surround.wav"), surround, 48000.0);
        writeAudio (file ("old.wav"), stereo, 44100.0, 16);
        file ("text.wav").replaceWithText ("not audio at all\n");
        file ("noise.ogg").replaceWithData ("OggS\0\0\0\0", 8);
        file ("folder").createDirectory();
        ASSERT_EQ (::symlink ("in.wav", file ("link.wav").getFullPathName().toRawUTF8()), 0);

        const auto watched = file (c.output);
        juce::MemoryBlock before;

        if (c.outputExists)
        {
            ASSERT_TRUE (watched.loadFileAsData (before));
        }

        const auto listingBefore = listing();

        auto args = c.args;

        if (std::find (args.begin(), args.end(), "--plugin") == args.end())
        {
            args.push_back ("--plugin");
            args.push_back (bundle);
        }

        const auto run = runHost (args, directory);

        // No output, no temporary file left behind, nothing else touched.
        expectRefusedCleanly (run, listingBefore, c.mentions);
        EXPECT_TRUE (run.out.empty()) << run.out;

        if (c.outputExists)
        {
            juce::MemoryBlock after;
            ASSERT_TRUE (watched.loadFileAsData (after));
            EXPECT_TRUE (after == before) << c.output << " was changed";
        }
        else if (watched.isDirectory())
        {
            EXPECT_EQ (watched.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "something was written into " << c.output;
        }
        else
        {
            EXPECT_FALSE (watched.exists()) << c.output << " was written";
        }
    }
}

// A good render over an existing file replaces it whole.
TEST_F (Render, ReplacesAnExistingOutputOnlyWhenItSucceeds)
{
    const auto input = makeNoise (2, 6000);
    writeAudio (file ("in.wav"), input, 48000.0);
    writeAudio (file ("out.wav"), makeNoise (1, 100, 99), 8000.0, 16);

    const auto run = runHost ({ "render", "in.wav", "out.wav", "--plugin", bundleArgument(), "--bypass" }, directory);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readAudio (file ("out.wav"));
    ASSERT_TRUE (output.has_value());
    EXPECT_EQ (largestDifference (output->samples, input), 0.0f);
    EXPECT_EQ (listing().joinIntoString (" "), "in.wav out.wav");
}

namespace
{
// Runs a program to its end and gives what it printed on stdout and stderr together.
std::string runTool (const juce::StringArray& command, int& exitCode)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        exitCode = -1;
        return command[0].toStdString() + " could not be started (scripts/test.sh installs it)";
    }

    const auto output = process.readAllProcessOutput().toStdString();
    process.waitForProcessToFinish (60000);
    exitCode = static_cast<int> (process.getExitCode());
    return output;
}

struct Chunk
{
    std::string id;
    juce::uint32 size = 0;
    size_t offset = 0; // of the chunk's data
};

// The top-level chunks of a RIFF file, in order.
std::vector<Chunk> riffChunks (const juce::MemoryBlock& file)
{
    std::vector<Chunk> chunks;
    const auto* bytes = static_cast<const char*> (file.getData());

    for (size_t position = 12; position + 8 <= file.getSize();)
    {
        Chunk chunk { std::string (bytes + position, 4), juce::ByteOrder::littleEndianInt (bytes + position + 4), position + 8 };
        chunks.push_back (chunk);
        position = chunk.offset + chunk.size + (chunk.size & 1);
    }

    return chunks;
}
} // namespace

// The float WAV render writes by default is complete: an 18-byte fmt chunk and a fact chunk, as the
// format asks for with IEEE float data. sox, which shares no code with us, reads it without a
// warning and finds the same samples.
TEST_F (Render, FloatWavIsCompleteAndReadsCleanlyElsewhere)
{
    struct Case
    {
        int channels;
        double sampleRate;
        int length;
    };
    const Case cases[] { { 2, 48000.0, 4801 }, { 1, 44100.0, 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channel(s)");
        file ("out.wav").deleteFile();
        writeAudio (file ("in.wav"), makeNoise (c.channels, c.length), c.sampleRate, 16);

        const auto run = runHost ({ "render", "in.wav", "out.wav", "--plugin", bundleArgument(), "--set", "bell500Gain=3" }, directory);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file ("out.wav").loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 12u);
        EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), 4), "RIFF");
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4), bytes.getSize() - 8);

        std::map<std::string, Chunk> byId;
        std::vector<std::string> order;

        for (const auto& chunk : riffChunks (bytes))
        {
            byId[chunk.id] = chunk;
            order.push_back (chunk.id);
        }

        ASSERT_EQ (byId.count ("fmt "), 1u);
        ASSERT_EQ (byId.count ("fact"), 1u);
        ASSERT_EQ (byId.count ("data"), 1u);
        EXPECT_LT (std::find (order.begin(), order.end(), "fact"), std::find (order.begin(), order.end(), "data"));

        const auto* base = static_cast<const char*> (bytes.getData());
        const auto& fmt = byId["fmt "];
        ASSERT_EQ (fmt.size, 18u);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (base + fmt.offset), 3); // IEEE float
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (base + fmt.offset + 2), c.channels);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (base + fmt.offset + 4), static_cast<juce::uint32> (c.sampleRate));
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (base + fmt.offset + 8), static_cast<juce::uint32> (c.sampleRate) * 4u * static_cast<juce::uint32> (c.channels));
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (base + fmt.offset + 12), 4 * c.channels);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (base + fmt.offset + 14), 32);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (base + fmt.offset + 16), 0); // no extension
        ASSERT_EQ (byId["fact"].size, 4u);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (base + byId["fact"].offset), static_cast<juce::uint32> (c.length));
        EXPECT_EQ (byId["data"].size, static_cast<juce::uint32> (c.length * c.channels * 4));

        int exitCode = 0;
        const auto info = runTool ({ "soxi", file ("out.wav").getFullPathName() }, exitCode);
        EXPECT_EQ (exitCode, 0) << info;
        EXPECT_THAT (info, ::testing::Not (HasSubstr ("WARN"))) << info;
        EXPECT_THAT (info, HasSubstr ("32-bit Floating Point PCM")) << info;
        EXPECT_THAT (info, HasSubstr (std::to_string (c.length) + " samples")) << info;

        // sox's own decoding, as raw native floats, against the framework's reading of the file.
        const auto raw = file ("out.raw");
        const auto converted = runTool ({ "sox", "-V2", file ("out.wav").getFullPathName(), "-t", "raw", "-e", "floating-point", "-b", "32",
                                          raw.getFullPathName() },
                                        exitCode);
        ASSERT_EQ (exitCode, 0) << converted;
        EXPECT_THAT (converted, ::testing::Not (HasSubstr ("WARN"))) << converted;

        const auto ours = readAudio (file ("out.wav"));
        ASSERT_TRUE (ours.has_value());
        juce::MemoryBlock soxSamples;
        ASSERT_TRUE (raw.loadFileAsData (soxSamples));
        ASSERT_EQ (soxSamples.getSize(), static_cast<size_t> (c.length * c.channels) * sizeof (float));
        const auto* interleaved = static_cast<const float*> (soxSamples.getData());
        float largest = 0.0f;

        for (int i = 0; i < c.length; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                largest = std::max (largest, std::abs (interleaved[i * c.channels + ch] - ours->samples.getSample (ch, i)));

        // sox holds samples as 32-bit integers, so a float near full scale may come back one step of
        // 2^-24 away; anything misread (byte order, offset, coding) would be far larger.
        EXPECT_LE (largest, 1.0f / 16777216.0f);
        raw.deleteFile();
    }
}

// The fuzzer's seed files, made by tests/reliability/fuzz/make-render-seeds.py, through the real
// program: the damaged ones are refused with one line and leave nothing behind, the others render
// to a file of their length and channels.
TEST_F (Render, SeedFilesAreRenderedOrRefusedCleanly)
{
    const auto seeds = sourceTree().getChildFile ("tests/reliability/fuzz/corpus/render-input");
    const auto files = seeds.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << seeds.getFullPathName();

    for (const auto& seed : files)
    {
        const auto name = seed.getFileName();
        SCOPED_TRACE (name);

        for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories))
            entry.getFile().deleteRecursively();

        ASSERT_TRUE (seed.copyFileTo (file ("in")));
        const auto run = runHost ({ "render", "in", "out.wav", "--plugin", bundleArgument() }, directory);

        if (name.startsWith ("broken-"))
        {
            expectRefusedCleanly (run, { "in" });
        }
        else
        {
            ASSERT_TRUE (name.startsWith ("valid-"));
            ASSERT_EQ (run.exitCode, 0) << run.err;

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            // By content: the seeds carry no file name extension.
            std::unique_ptr<juce::AudioFormatReader> input (formats.createReaderFor (std::make_unique<juce::FileInputStream> (seed)));
            const auto output = readAudio (file ("out.wav"));
            ASSERT_NE (input, nullptr);
            ASSERT_TRUE (output.has_value());
            EXPECT_EQ (output->samples.getNumChannels(), static_cast<int> (input->numChannels));
            EXPECT_EQ (output->samples.getNumSamples(), input->lengthInSamples);
        }
    }
}
