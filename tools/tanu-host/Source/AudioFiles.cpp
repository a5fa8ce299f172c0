/*
 * Chooses and checks an output format, then writes audio or a PNG to a temporary file that
 * replaces the target only when it is complete. 32-bit WAV goes through FloatWavWriter and the
 * other formats through the framework's writers; AtomicAudioWriter drives both through the same
 * base class. FloatWavWriter writes its header twice, first as a placeholder and again in its
 * destructor, so commit() destroys the writer before it moves the file.
 */
#include "AudioFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tanu::host
{
namespace
{
juce::String quoted (const juce::File& f)
{
    return f.getFullPathName();
}

// 32-bit float WAV as the format asks for it with IEEE float data: an 18-byte fmt chunk (with its
// empty extension size) and a fact chunk with the length in frames. The framework's writer leaves
// both out, which readers warn about. A JUNK chunk the size of a ds64 chunk stands after the RIFF
// header, so a file past 4 GiB can become RF64 when it is finished, without moving the audio.
class FloatWavWriter final : public juce::AudioFormatWriter
{
public:
    // The base class takes the stream and deletes it in its own destructor, which runs after the
    // one below has finished the file.
    FloatWavWriter (juce::OutputStream* stream, double rate, unsigned int channels)
        : juce::AudioFormatWriter (stream, "WAV file", rate, channels, 32)
    {
        // With this set, writeFromAudioSampleBuffer() passes its float channels on unconverted,
        // behind int pointers; write() depends on that when it casts them back.
        usesFloatingPointData = true;
        headerPosition = output->getPosition();
        // With both counters at zero this describes an empty file; its job is to reserve the 94
        // bytes that the destructor fills in again.
        writeHeader();
    }

    ~FloatWavWriter() override
    {
        if ((dataBytes & 1) != 0)
            output->writeByte (0);

        const auto end = output->getPosition();

        if (output->setPosition (headerPosition))
            writeHeader();

        output->setPosition (end);
        output->flush();
    }

    // Interleaves one block and appends it. The counters grow only after the whole block is
    // written, so a failed block is not counted in the final header.
    bool write (const int** samples, int numSamples) override
    {
        const auto channels = static_cast<size_t> (numChannels);
        interleaved.resize (channels * static_cast<size_t> (numSamples));

        for (size_t channel = 0; channel < channels; ++channel)
        {
            // A missing channel is written as silence, as the framework's writers do.
            const auto* source = reinterpret_cast<const float*> (samples[channel]);

            for (size_t i = 0; i < static_cast<size_t> (numSamples); ++i)
            {
                // Little-endian on every machine, as WAV stores it.
                juce::uint32 bits = 0;
                const auto sample = source != nullptr ? source[i] : 0.0f;
                std::memcpy (&bits, &sample, sizeof (bits));
                // Samples are stored frame by frame: with two channels, frame 3 of channel 1 lands
                // at 3 * 2 + 1 = 7.
                interleaved[i * channels + channel] = juce::ByteOrder::swapIfBigEndian (bits);
            }
        }

        const auto bytes = interleaved.size() * sizeof (juce::uint32);

        if (! output->write (interleaved.data(), bytes))
            return false;

        dataBytes += static_cast<juce::uint64> (bytes);
        numFrames += static_cast<juce::uint64> (numSamples);
        return true;
    }

private:
    void chunkHeader (const char* id, juce::uint32 size)
    {
        output->write (id, 4);
        output->writeInt (static_cast<int> (size));
    }

    void writeHeader()
    {
        // Everything after the RIFF size field except the audio: form type, ds64 or JUNK, fmt,
        // fact and the data header, 86 bytes. Both branches below must emit the same length, or
        // the second pass would run into the audio or leave a gap. 512 stereo frames are 4096 data
        // bytes and give a riffSize of 4182.
        constexpr juce::uint64 headerBytes = 4 + (8 + 28) + (8 + 18) + (8 + 4) + 8;
        const auto riffSize = headerBytes + dataBytes + (dataBytes & 1);
        // The plain sizes are 32-bit fields, so the switch comes when the data exceeds 4294967295
        // - 86 = 4294967209 bytes.
        const auto isRF64 = riffSize > 0xffffffffULL;
        const auto frameBytes = static_cast<juce::uint32> (numChannels) * 4;
        const auto rate = static_cast<juce::uint32> (std::lround (sampleRate));

        if (isRF64)
        {
            // All ones sends a reader to the ds64 chunk for the real size, here and in the data
            // chunk.
            chunkHeader ("RF64", 0xffffffff);
            output->write ("WAVE", 4);
            chunkHeader ("ds64", 28);
            output->writeInt64 (static_cast<juce::int64> (riffSize));
            output->writeInt64 (static_cast<juce::int64> (dataBytes));
            output->writeInt64 (static_cast<juce::int64> (numFrames));
            output->writeInt (0); // no table of other chunks' sizes
        }
        else
        {
            chunkHeader ("RIFF", static_cast<juce::uint32> (riffSize));
            output->write ("WAVE", 4);
            chunkHeader ("JUNK", 28);
            output->writeRepeatedByte (0, 28);
        }

        chunkHeader ("fmt ", 18);
        output->writeShort (3); // WAVE_FORMAT_IEEE_FLOAT
        output->writeShort (static_cast<short> (numChannels));
        output->writeInt (static_cast<int> (rate));
        output->writeInt (static_cast<int> (rate * frameBytes));
        output->writeShort (static_cast<short> (frameBytes));
        output->writeShort (32);
        output->writeShort (0); // no extension

        chunkHeader ("fact", 4);
        output->writeInt (static_cast<int> (isRF64 ? 0xffffffffULL : numFrames));
        chunkHeader ("data", isRF64 ? 0xffffffff : static_cast<juce::uint32> (dataBytes));
    }

    juce::int64 headerPosition = 0;
    juce::uint64 dataBytes = 0, numFrames = 0;
    std::vector<juce::uint32> interleaved;
};
} // namespace

// An existing regular file passes, since the finished output is meant to replace it. Write
// permission is not tested here; it shows when the temporary file is opened.
void checkOutputLocation (const juce::File& output)
{
    if (output.isDirectory())
        throw CommandError ("cannot write " + quoted (output) + ": it is a directory");

    if (! output.getParentDirectory().isDirectory())
        throw CommandError ("cannot write " + quoted (output) + ": the folder " + output.getParentDirectory().getFullPathName() + " does not exist");
}

OutputFormat chooseOutputFormat (const juce::File& output, const std::optional<juce::String>& formatName,
                                 std::optional<int> bitsPerSample)
{
    OutputFormat result;
    // The extension counts only when no format is named, which also decides the error: an unknown
    // named format is a UsageError, an unknown extension a CommandError.
    const auto name = formatName ? formatName->toLowerCase() : output.getFileExtension().toLowerCase().trimCharactersAtStart (".");

    if (name == "wav" || name == "wave")
        result.formatName = "WAV";
    else if (name == "aif" || name == "aiff" || name == "aifc")
        result.formatName = "AIFF";
    else if (formatName)
        throw UsageError ("unknown output format '" + *formatName + "' (use wav or aiff)");
    else
        throw CommandError ("cannot tell the output format from " + quoted (output) + " (name it .wav or .aiff, or pass --format)");

    const auto isWav = result.formatName == "WAV";
    result.bitsPerSample = bitsPerSample.value_or (isWav ? 32 : 24);

    const juce::Array<int> possible = isWav ? juce::Array<int> { 16, 24, 32 } : juce::Array<int> { 16, 24 };

    if (! possible.contains (result.bitsPerSample))
        throw UsageError (result.formatName + " output takes " + juce::String (isWav ? "16, 24 or 32 (float)" : "16 or 24")
                          + " bits per sample, not " + juce::String (result.bitsPerSample));

    return result;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};

    // Device and inode identify a file however its path is spelled, but only if both exist; an
    // output not created yet falls through to the path comparison.
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    return a == b;
}

// If this throws, the destructor does not run, yet the members already built are destroyed, so the
// temporary file is removed all the same.
AtomicAudioWriter::AtomicAudioWriter (const juce::File& output, const OutputFormat& format, double sampleRate, int numChannels)
    : target (output)
{
    checkOutputLocation (output);

    std::unique_ptr<juce::AudioFormat> audioFormat;

    if (format.formatName == "WAV")
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    else
        audioFormat = std::make_unique<juce::AiffAudioFormat>();

    temporary = std::make_unique<juce::TemporaryFile> (output, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());

    if (stream->failedToOpen())
        throw CommandError ("cannot write " + quoted (output) + ": " + stream->getStatus().getErrorMessage());

    if (format.formatName == "WAV" && format.bitsPerSample == 32)
        writer = std::make_unique<FloatWavWriter> (stream.get(), sampleRate, static_cast<unsigned int> (numChannels));
    else
        writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels),
                                                    format.bitsPerSample, {}, 0));

    // Here either the writer has the stream or, with a null writer, the unique_ptr still does;
    // releasing before this check would leak the stream on failure.
    if (writer == nullptr)
        throw CommandError ("cannot write " + format.formatName + " at " + juce::String (sampleRate) + " Hz with "
                            + juce::String (format.bitsPerSample) + " bits");

    static_cast<void> (stream.release()); // the writer owns it now
}

AtomicAudioWriter::~AtomicAudioWriter()
{
    // Without a commit, the temporary file goes with the TemporaryFile.
    writer.reset();
}

// Needs a live writer, so it must not follow commit(). It takes the buffer's first numSamples
// samples, so a short last block can come in a full-size buffer.
void AtomicAudioWriter::write (const juce::AudioBuffer<float>& audio, int numSamples)
{
    if (! writer->writeFromAudioSampleBuffer (audio, 0, numSamples))
        throw CommandError ("writing " + quoted (target) + " failed (is the disk full?)");
}

// The reset has to come before the move: a float WAV's header states no audio until
// FloatWavWriter's destructor rewrites it.
void AtomicAudioWriter::commit()
{
    writer.reset(); // finishes the header and closes the stream

    if (temporary->getFile().getSize() == 0 || ! temporary->overwriteTargetFileWithTemporary())
        throw CommandError ("cannot move the finished file into place at " + quoted (target));
}

void writePngAtomically (const juce::File& output, const juce::Image& image)
{
    checkOutputLocation (output);
    juce::TemporaryFile temporary (output, juce::TemporaryFile::useHiddenFile);

    {
        // Closed at the end of its block, so that the whole picture is in the file when it is
        // moved.
        juce::FileOutputStream stream (temporary.getFile());

        if (stream.failedToOpen())
            throw CommandError ("cannot write " + quoted (output) + ": " + stream.getStatus().getErrorMessage());

        juce::PNGImageFormat png;

        if (! png.writeImageToStream (image, stream))
            throw CommandError ("cannot encode the picture for " + quoted (output));

        stream.flush();

        if (stream.getStatus().failed())
            throw CommandError ("writing " + quoted (output) + " failed: " + stream.getStatus().getErrorMessage());
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw CommandError ("cannot move the finished file into place at " + quoted (output));
}
} // namespace tanu::host
