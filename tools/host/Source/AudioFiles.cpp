/*
 * Opens audio files by their content and writes results so that the target path changes only once
 * a complete file exists. chooseOutputFormat settles container and bit depth; AtomicAudioWriter
 * takes that OutputFormat, sends blocks to a temporary file and moves it onto the target in
 * commit(). The order is construct, write() as often as needed, commit() once; after that no
 * writer is left to write with. Problems leave as exceptions: UsageError for an unusable option
 * value, CommandError for the rest.
 */
#include "AudioFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <sys/stat.h>

namespace tanu::host
{
namespace
{
juce::String quoted (const juce::File& f)
{
    return f.getFullPathName();
}
} // namespace

void checkOutputLocation (const juce::File& output)
{
    if (output.isDirectory())
        throw CommandError ("cannot write " + quoted (output) + ": it is a directory");

    if (! output.getParentDirectory().isDirectory())
        throw CommandError ("cannot write " + quoted (output) + ": the folder " + output.getParentDirectory().getFullPathName() + " does not exist");
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file)
{
    if (! file.exists())
        throw CommandError ("cannot read " + quoted (file) + ": no such file");

    if (file.isDirectory())
        throw CommandError ("cannot read " + quoted (file) + ": it is a directory");

    // Opened just for its error text: createInputStream() gives a null pointer on failure and no
    // reason with it.
    juce::FileInputStream probe (file);

    if (probe.failedToOpen())
        throw CommandError ("cannot read " + quoted (file) + ": " + probe.getStatus().getErrorMessage());

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    // By content, not by name: a WAV file called take.data is still a WAV file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));

    if (reader == nullptr)
        throw CommandError ("cannot read " + quoted (file) + ": not a WAV or AIFF file, or damaged");

    return reader;
}

OutputFormat chooseOutputFormat (const juce::File& output, const std::optional<juce::String>& formatName,
                                 std::optional<int> bitsPerSample)
{
    OutputFormat result;
    // A named format beats the extension: out.wav with "aiff" gives AIFF. Without one, the
    // extension ".WAV" is reduced to "wav", so both sources meet the same comparisons.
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

    // The depth is checked against the chosen container, so 32 passes for WAV but is refused for
    // AIFF, even when the container came from the extension.
    const juce::Array<int> possible = isWav ? juce::Array<int> { 16, 24, 32 } : juce::Array<int> { 16, 24 };

    if (! possible.contains (result.bitsPerSample))
        throw UsageError (result.formatName + " output takes " + juce::String (isWav ? "16, 24 or 32 (float)" : "16 or 24")
                          + " bits per sample, not " + juce::String (result.bitsPerSample));

    return result;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};

    // stat() follows symbolic links, so a link and its target share device and inode, as do two
    // hard links. Both files must exist for this answer.
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    // Reached when either path cannot be examined, such as an output not created yet; then just
    // the paths are compared.
    return a == b;
}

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

    // createWriterFor() takes over the stream only when it succeeds. Until then the unique_ptr
    // keeps it, so the throw below still closes the file before the temporary is deleted.
    writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels),
                                                format.bitsPerSample, {}, 0));

    if (writer == nullptr)
        throw CommandError ("cannot write " + format.formatName + " at " + juce::String (sampleRate) + " Hz with "
                            + juce::String (format.bitsPerSample) + " bits");

    stream.release(); // the writer owns it now
}

// The stream has to close before its file is deleted. After commit() the writer is already null
// and the reset does nothing.
AtomicAudioWriter::~AtomicAudioWriter()
{
    // Without a commit, the temporary file goes with the TemporaryFile.
    writer.reset();
}

void AtomicAudioWriter::write (const juce::AudioBuffer<float>& audio, int numSamples)
{
    if (! writer->writeFromAudioSampleBuffer (audio, 0, numSamples))
        throw CommandError ("writing " + quoted (target) + " failed (is the disk full?)");
}

void AtomicAudioWriter::commit()
{
    writer.reset(); // finishes the header and closes the stream

    // A zero size means not even a header reached the file, and such a file must not replace the
    // target.
    if (temporary->getFile().getSize() == 0 || ! temporary->overwriteTargetFileWithTemporary())
        throw CommandError ("cannot move the finished file into place at " + quoted (target));
}

void writePngAtomically (const juce::File& output, const juce::Image& image)
{
    checkOutputLocation (output);
    juce::TemporaryFile temporary (output, juce::TemporaryFile::useHiddenFile);

    {
        // The enclosing block closes this stream before the move below, and on a throw before the
        // temporary file is deleted.
        juce::FileOutputStream stream (temporary.getFile());

        if (stream.failedToOpen())
            throw CommandError ("cannot write " + quoted (output) + ": " + stream.getStatus().getErrorMessage());

        juce::PNGImageFormat png;

        if (! png.writeImageToStream (image, stream))
            throw CommandError ("cannot encode the picture for " + quoted (output));

        // Buffered bytes can still fail to reach the disk after the encoder reports success, so
        // they are forced out before the status is read.
        stream.flush();

        if (stream.getStatus().failed())
            throw CommandError ("writing " + quoted (output) + " failed: " + stream.getStatus().getErrorMessage());
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw CommandError ("cannot move the finished file into place at " + quoted (output));
}
} // namespace tanu::host
