// The WAV reader that tanu-host opens files with reads a file's sample-loop ("smpl") and cue-point
// ("cue ") chunks in full when they fit in the file, and only as far as the file holds them when
// their header claims more: a damaged header must not make it produce entries the file never had.
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct MetadataChunk
{
    const char* id;
    int headerWords;       // the 32-bit fields before the entries
    int countWord;         // which of them states the number of entries
    const char* keyPrefix; // the metadata key of entry i is <prefix><i>Identifier
};

constexpr MetadataChunk sampleLoops { "smpl", 9, 7, "Loop" };
constexpr MetadataChunk cuePoints { "cue ", 1, 0, "Cue" };
constexpr int wordsPerEntry = 6; // both chunks' entries are six 32-bit fields, the identifier first

struct MadeFile
{
    juce::MemoryBlock bytes;
    juce::int64 chunkBodyStart = 0;
};

// A 16-bit stereo WAV file at 48 kHz: the format chunk, the metadata chunk with `written` entries
// (entry i has the identifier 100 + i) whose header states `stated` entries and whose size claims
// `claimedBeyond` bytes more than it has, then 16 frames of silence.
MadeFile wavWith (const MetadataChunk& chunk, juce::uint32 stated, int written, juce::uint32 claimedBeyond)
{
    juce::MemoryOutputStream out;
    const auto word = [&] (juce::uint32 value)
    { out.writeInt (static_cast<int> (value)); };

    out.write ("RIFF", 4);
    word (0); // the form's size, set below
    out.write ("WAVE", 4);

    out.write ("fmt ", 4);
    word (16);
    out.writeShort (1);  // PCM
    out.writeShort (2);  // channels
    word (48000);        // frames a second
    word (48000 * 4);    // bytes a second
    out.writeShort (4);  // bytes a frame
    out.writeShort (16); // bits a sample

    const auto bodyBytes = static_cast<juce::uint32> (4 * (chunk.headerWords + wordsPerEntry * written));
    out.write (chunk.id, 4);
    word (bodyBytes + claimedBeyond);
    MadeFile made;
    made.chunkBodyStart = out.getPosition();

    for (int i = 0; i < chunk.headerWords; ++i)
        word (i == chunk.countWord ? stated : 0);

    for (int entry = 0; entry < written; ++entry)
        for (int field = 0; field < wordsPerEntry; ++field)
            word (field == 0 ? static_cast<juce::uint32> (100 + entry) : 0);

    out.write ("data", 4);
    word (16 * 4);
    out.writeRepeatedByte (0, 16 * 4);

    made.bytes = out.getMemoryBlock();
    const auto formSize = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (made.bytes.getSize() - 8));
    made.bytes.copyFrom (&formSize, 4, 4);
    return made;
}

int entriesRead (const juce::StringPairArray& values, const char* prefix)
{
    int entries = 0;

    while (values.containsKey (prefix + juce::String (entries) + "Identifier"))
        ++entries;

    return entries;
}

struct Case
{
    const char* what;
    const MetadataChunk* chunk;
    juce::uint32 stated;
    juce::uint32 claimedBeyond;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.what;
}

class WavMetadata : public ::testing::TestWithParam<Case>
{
};

TEST_P (WavMetadata, EntriesAreReadAsFarAsTheFileHoldsThem)
{
    const auto& c = GetParam();
    constexpr int written = 2;
    const auto made = wavWith (*c.chunk, c.stated, written, c.claimedBeyond);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (made.bytes, false), true));
    ASSERT_NE (reader, nullptr);

    const auto& values = reader->metadataValues;

    if (c.claimedBeyond == 0)
    {
        // A chunk that fits: every entry, with its own values.
        ASSERT_EQ (entriesRead (values, c.chunk->keyPrefix), written);

        for (int entry = 0; entry < written; ++entry)
            EXPECT_EQ (values[c.chunk->keyPrefix + juce::String (entry) + "Identifier"], juce::String (100 + entry));
    }
    else
    {
        // A chunk claiming more than the file: no more entries than the bytes from the chunk's
        // entries to the end of the file could hold (the written ones, then the data chunk's bytes
        // taken for entries), however many its header states.
        const auto heldEntryBytes = static_cast<juce::int64> (made.bytes.getSize()) - made.chunkBodyStart - 4 * c.chunk->headerWords;
        const auto entriesHeld = static_cast<int> (heldEntryBytes / (4 * wordsPerEntry));
        ASSERT_GE (entriesHeld, written);
        EXPECT_EQ (entriesRead (values, c.chunk->keyPrefix), std::min<juce::int64> (entriesHeld, c.stated));
        EXPECT_EQ (values[c.chunk->keyPrefix + juce::String (1) + "Identifier"], "101");
    }
}

INSTANTIATE_TEST_SUITE_P (
    Chunks,
    WavMetadata,
    ::testing::Values (Case { "LoopsThatFit", &sampleLoops, 2, 0 },
                       Case { "LoopsClaimingAMegabyteMore", &sampleLoops, 1000, 1 << 20 },
                       Case { "CuePointsThatFit", &cuePoints, 2, 0 },
                       Case { "CuePointsClaimingAMegabyteMore", &cuePoints, 1000, 1 << 20 }),
    [] (const auto& p)
    { return std::string (p.param.what); });
} // namespace
