#include "AudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tanu::host
{
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file)
{
    const auto& name = file.getFullPathName();

    if (! file.exists())
        throw CommandError ("cannot read " + name + ": no such file");

    if (file.isDirectory())
        throw CommandError ("cannot read " + name + ": it is a directory");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        throw CommandError ("cannot read " + name + ": " + stream->getStatus().getErrorMessage());

    return openAudioStream (std::move (stream), name);
}

namespace
{
// A chunk's four-byte name as it can stand in a one-line message: a damaged file's name may hold
// line breaks, quotes or bytes that are not text, and those are written as \xNN.
juce::String printableChunkName (const char* id)
{
    juce::String name;

    for (int i = 0; i < 4; ++i)
    {
        const auto byte = static_cast<unsigned char> (id[i]);

        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\')
            name += static_cast<char> (byte);
        else
            name += "\\x" + juce::String::toHexString (static_cast<int> (byte)).paddedLeft ('0', 2);
    }

    return name;
}

// Walks a WAV or AIFF header's chunks: the largest channel count a "fmt " or "COMM" chunk states
// (-1 where none is found), and what makes the file unsafe to hand to the framework's readers, if
// anything (a metadata chunk whose sizes cannot be true, or more chunks than the walk checks). Render
// takes mono and stereo only, and the framework's readers give a file with hundreds of channels a
// channel layout its channel-type numbering cannot hold, so such a file is refused before a reader
// sees it. Every such chunk counts: a damaged file may hold several, and the reader takes the last
// one it meets.
struct HeaderScan
{
    int largestChannelCount = -1;
    juce::String damage; // why the file is refused before a reader sees it; empty if it is not
};

HeaderScan scanHeader (juce::InputStream& stream)
{
    HeaderScan scan;

    char form[4], kind[4];

    if (stream.read (form, 4) != 4)
        return scan;

    stream.readInt(); // the whole form's size, which the walk below does not need

    if (stream.read (kind, 4) != 4)
        return scan;

    const auto is = [] (const char* id, const char* text)
    { return std::memcmp (id, text, 4) == 0; };
    const bool wav = (is (form, "RIFF") || is (form, "RF64")) && is (kind, "WAVE");
    const bool aiff = is (form, "FORM") && (is (kind, "AIFF") || is (kind, "AIFC"));

    if (! wav && ! aiff)
        return scan;

    const auto total = stream.getTotalLength();

    // A bounded walk over the chunks: enough for any real file, and no loop on a damaged one. The
    // framework's readers walk every chunk, so a file with more than the walk checks is refused.
    constexpr int mostChunks = 4096;
    int chunk = 0;

    for (; chunk < mostChunks && ! stream.isExhausted(); ++chunk)
    {
        char id[4];

        if (stream.read (id, 4) != 4)
            break;

        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (wav ? stream.readInt() : stream.readIntBigEndian()));
        const auto body = stream.getPosition();

        // The framework's readers trust the sizes of the metadata chunks they parse (a
        // broadcast-extension chunk claiming 2 GiB overflows its arithmetic). The format and audio
        // chunks are read within the file's length, and the audio is checked against it later.
        if (total >= 0 && body + size > total && ! is (id, "fmt ") && ! is (id, "data") && ! is (id, "COMM") && ! is (id, "SSND"))
        {
            scan.damage = "its \"" + printableChunkName (id).trimEnd() + "\" chunk claims more bytes than the file holds";
            return scan;
        }

        // The AIFF reader reads as many markers or comments as a MARK or COMT chunk's count says,
        // up to 65535 each, however few bytes the chunk has: a file of such chunks, a few bytes
        // each, keeps it busy for hours. Every entry takes at least 8 bytes.
        if (aiff && (is (id, "MARK") || is (id, "COMT")))
        {
            const auto entries = static_cast<juce::int64> (static_cast<juce::uint16> (stream.readShortBigEndian()));

            if (2 + 8 * entries > size)
            {
                scan.damage = "its \"" + juce::String (id, 4) + "\" chunk claims more entries than it holds";
                return scan;
            }
        }

        if (wav && is (id, "fmt "))
        {
            stream.readShort(); // the coding
            scan.largestChannelCount = std::max (scan.largestChannelCount, static_cast<int> (static_cast<juce::uint16> (stream.readShort())));
        }
        else if (aiff && is (id, "COMM"))
        {
            scan.largestChannelCount = std::max (scan.largestChannelCount, static_cast<int> (static_cast<juce::uint16> (stream.readShortBigEndian())));
        }

        if (! stream.setPosition (body + size + (size & 1)))
            break;
    }

    if (chunk == mostChunks && ! stream.isExhausted())
        scan.damage = "it has more than " + juce::String (mostChunks) + " chunks";

    return scan;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudioStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    const auto streamSize = stream->getTotalLength();
    const auto scan = scanHeader (*stream);

    if (scan.damage.isNotEmpty())
        throw CommandError ("cannot read " + name + ": " + scan.damage);

    const auto declaredChannels = scan.largestChannelCount;

    if (declaredChannels > 2)
        throw CommandError (name + " has " + juce::String (declaredChannels) + " channels; only mono and stereo files can be rendered");

    if (! stream->setPosition (0))
        throw CommandError ("cannot read " + name + ": the file cannot be read from its start again");

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    // By content, not by name: a WAV file called take.data is still a WAV file. The manager owns
    // the stream from here on, and deletes it when no format takes it.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    if (reader == nullptr)
        throw CommandError ("cannot read " + name + ": not a WAV or AIFF file, or damaged");

    const auto numChannels = static_cast<int> (reader->numChannels);

    if (numChannels != 1 && numChannels != 2)
        throw CommandError (name + " has " + juce::String (static_cast<juce::int64> (reader->numChannels))
                            + " channels; only mono and stereo files can be rendered");

    const auto sampleRate = reader->sampleRate;

    if (juce::exactlyEqual (sampleRate, 0.0))
        throw CommandError (name + " states no sample rate");

    // The negated test also refuses a NaN, which an AIFF file's 80-bit rate field can hold.
    if (! (sampleRate >= lowestInputRate && sampleRate <= highestInputRate))
        throw CommandError (name + " states a sample rate of " + juce::String (sampleRate) + " Hz; render takes "
                            + juce::String (lowestInputRate) + " to " + juce::String (highestInputRate) + " Hz");

    const auto bitsPerSample = static_cast<juce::int64> (reader->bitsPerSample);

    if (bitsPerSample < 8 || bitsPerSample > 64)
        throw CommandError (name + " states " + juce::String (bitsPerSample) + " bits per sample");

    // A header may claim far more audio than the file holds; reading on past the end would render
    // silence for hours. Every sample takes at least a byte per channel, whatever the coding.
    const auto bytesPerFrame = (bitsPerSample / 8) * numChannels;

    if (reader->lengthInSamples < 0 || (streamSize >= 0 && reader->lengthInSamples > streamSize / bytesPerFrame))
        throw CommandError (name + " is truncated: it states " + juce::String (reader->lengthInSamples)
                            + " samples, more than its " + juce::String (streamSize) + " bytes can hold");

    return reader;
}

void readInputBlock (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, juce::int64 position, const juce::String& name)
{
    const auto length = block.getNumSamples();

    if (! reader.read (&block, 0, length, position, true, true))
        throw CommandError ("reading " + name + " failed at sample " + juce::String (position));

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);

        for (int i = 0; i < length; ++i)
            if (! std::isfinite (samples[i]))
                throw CommandError (name + " holds a sample that is not a finite number, at sample "
                                    + juce::String (position + i) + " of channel " + juce::String (channel + 1));
    }
}
} // namespace tanu::host
