/*
 * Checks the processor's saved state byte for byte and how loading copes with incomplete, odd or
 * damaged input. The helpers build an XML text, processorBlob wraps it, and a load is then judged
 * by the gains it leaves and often by what the next save writes. Gains travel as arrays of four in
 * the order of TANUAudioProcessor::bands, and each test makes its own processors. The first test
 * ties processorBlob's layout to real output, which the tests that load hand-made blobs rely on.
 */
#include "ProcessorFixtures.h"
#include "StateStreams.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tanu::test;
using tanu::streams::Bytes;
using tanu::streams::processorBlob;

namespace
{
const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

// Puts one space between declaration and root and nothing between elements, as the processor
// writes it. Some tests compare a save with this text exactly, so a change in spacing here would
// fail them.
std::string documentWith (const std::string& children, const std::string& rootTag = "PARAMETERS")
{
    return std::string (declaration) + " <" + rootTag + ">" + children + "</" + rootTag + ">";
}

Bytes save (TANUAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return bytesOf (blob);
}

void load (TANUAudioProcessor& processor, const Bytes& blob)
{
    processor.setStateInformation (blob.data(), (int) blob.size());
}

std::string xmlTextOf (const Bytes& blob)
{
    return tanu::streams::blobText (blob);
}

// Index 0 is the low shelf, 1 the 500 bell, 2 the 3500 bell and 3 the high shelf. The tests write
// their arrays in that order, so reordering the bands table would change what they mean.
std::array<float, 4> allGains (TANUAudioProcessor& processor)
{
    std::array<float, 4> result {};
    for (size_t i = 0; i < 4; ++i)
        result[i] = getGain (processor, TANUAudioProcessor::bands[i].parameterID);
    return result;
}

void setGains (TANUAudioProcessor& processor, const std::array<float, 4>& gains)
{
    for (size_t i = 0; i < 4; ++i)
        setGain (processor, TANUAudioProcessor::bands[i].parameterID, gains[i]);
}
} // namespace

TEST (SavedState, FreshInstanceWritesTheExactBlob)
{
    TANUAudioProcessor processor;
    const auto blob = save (processor);

    // The children stand in ascending ID order, not band order: bell3500Gain comes before
    // bell500Gain because the IDs compare as text and '3' sorts before '5'.
    const std::string expectedText = std::string (declaration)
                                     + " <PARAMETERS>"
                                       "<PARAM id=\"bell3500Gain\" value=\"0.0\"/>"
                                       "<PARAM id=\"bell500Gain\" value=\"0.0\"/>"
                                       "<PARAM id=\"highShelfGain\" value=\"0.0\"/>"
                                       "<PARAM id=\"lowShelfGain\" value=\"0.0\"/>"
                                       "</PARAMETERS>";

    // Nine bytes surround the text: four of magic, four of length and one closing zero. A text of
    // 300 bytes makes a blob of 309. This must be an ASSERT, since the reads below index into the
    // blob.
    ASSERT_EQ (blob.size(), expectedText.size() + 9);
    const auto* bytes = blob.data();
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = tanu::streams::readLittleEndian (bytes + 4, 4);
    // The length counts the text alone, without the header or the closing zero.
    EXPECT_EQ (length, blob.size() - 9);
    EXPECT_EQ (xmlTextOf (blob), expectedText);
    EXPECT_EQ (bytes[blob.size() - 1], 0);

    // The tests' blob builder follows the same layout, so the blobs they load are the processor's own.
    EXPECT_EQ (blob, processorBlob (expectedText));
}

TEST (SavedState, SaveWritesCurrentValuesAndDiscardsWhatTheBlockHeld)
{
    TANUAudioProcessor processor;
    setGains (processor, { -1.5f, 2.25f, 9.0f, -9.0f });

    // Starts with 10000 zero bytes so that a save which appended to the block, or left its old
    // size, would fail the size check at the end.
    juce::MemoryBlock blob (10000, true);
    processor.getStateInformation (blob);

    const auto text = xmlTextOf (bytesOf (blob));
    EXPECT_NE (text.find ("<PARAM id=\"lowShelfGain\" value=\"-1.5\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"bell500Gain\" value=\"2.25\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"bell3500Gain\" value=\"9.0\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"highShelfGain\" value=\"-9.0\"/>"), std::string::npos) << text;
    EXPECT_EQ (blob.getSize(), text.size() + 9);
}

TEST (SavedState, SaveChangeLoadBringsTheSavedValuesBack)
{
    TANUAudioProcessor processor;
    setGains (processor, { 3.21f, -4.5f, 9.0f, -0.01f });
    // Read back rather than taken from the literals, so that any rounding the parameters do on
    // setting does not count as a difference after the load.
    const auto saved = allGains (processor);
    const auto blob = save (processor);

    // Every band gets a value other than its saved one, so a band the load skipped would show.
    setGains (processor, { 0.0f, 1.0f, -9.0f, 5.0f });
    load (processor, blob);
    EXPECT_EQ (allGains (processor), saved);

    TANUAudioProcessor other;
    load (other, blob);
    EXPECT_EQ (allGains (other), saved);
    // Saving straight after a load gives the same bytes, so repeated saving and loading does not
    // make the state drift.
    EXPECT_EQ (save (other), blob);
}

TEST (SavedState, MalformedBlobsChangeNothing)
{
    // Its gain of 5 differs from the 1 each processor starts with below, so a damaged copy that
    // was accepted anyway would show.
    const auto valid = processorBlob (documentWith ("<PARAM id=\"lowShelfGain\" value=\"5\"/>"));

    struct Case
    {
        std::string name;
        Bytes blob;
    };

    std::vector<Case> cases;

    // Every cut up to the end of the header: 4 bytes leave the magic alone, 8 leave a whole header
    // with no text after it.
    for (size_t size = 0; size <= 8; ++size)
        cases.push_back ({ "first " + std::to_string (size) + " bytes", Bytes (valid.begin(), valid.begin() + (std::ptrdiff_t) size) });

    auto wrongMagic = valid;
    wrongMagic[3] = 0x22;
    cases.push_back ({ "wrong magic", wrongMagic });
    cases.push_back ({ "zero length", processorBlob (documentWith ("<PARAM id=\"lowShelfGain\" value=\"5\"/>"), 0u) });
    // Read as a signed 32-bit number this length is negative, -2147483632, so a check for "too
    // long" alone would let it through.
    cases.push_back ({ "length with its top bit set", processorBlob (documentWith ("<PARAM id=\"lowShelfGain\" value=\"5\"/>"), 0x80000010u) });
    cases.push_back ({ "text that is not XML", processorBlob ("lowShelfGain=5") });
    cases.push_back ({ "unterminated element", processorBlob (std::string (declaration) + " <PARAMETERS><PARAM id=\"lowShelfGain\" value=\"5\"") });
    // The explicit 14 keeps the leading zero and the 13 characters after it; without it the string
    // would end at that zero and be empty.
    cases.push_back ({ "zero first text byte", processorBlob (std::string ("\0<PARAMETERS/>", 14)) });
    cases.push_back ({ "null pointer", {} });

    for (const auto& c : cases)
    {
        TANUAudioProcessor processor;
        // None of these is the default of 0, so a failed load that reset the parameters would be
        // noticed as well.
        const std::array<float, 4> before { 1.0f, -2.0f, 3.0f, -4.0f };
        setGains (processor, before);
        const auto stateBefore = save (processor);

        // An empty container's data() need not be null, so the null pointer is passed explicitly.
        // The prefix of 0 bytes comes this way too.
        if (c.blob.empty())
            processor.setStateInformation (nullptr, 0);
        else
            load (processor, c.blob);

        EXPECT_EQ (allGains (processor), before) << c.name;
        // The whole state is compared because a changed root tag or an added child would not show
        // in the gains.
        EXPECT_EQ (save (processor), stateBefore) << c.name;
    }
}

TEST (SavedState, DeclaredLengthIsCutToTheDataAndTrailingBytesAreIgnored)
{
    const auto text = documentWith ("<PARAM id=\"bell500Gain\" value=\"-3.5\"/>");

    TANUAudioProcessor longLength;
    // Declares 1000 bytes more than the text has; the load must stop at the size it was handed.
    load (longLength, processorBlob (text, (uint32_t) text.size() + 1000));
    EXPECT_EQ (getGain (longLength, "bell500Gain"), -3.5f);

    auto withTrailer = processorBlob (text);
    const std::string trailer = "more bytes that a host or wrapper appended";
    withTrailer.insert (withTrailer.end(), trailer.begin(), trailer.end());
    TANUAudioProcessor trailing;
    load (trailing, withTrailer);
    EXPECT_EQ (getGain (trailing, "bell500Gain"), -3.5f);
}

TEST (SavedState, AnyRootTagIsTakenAndWrittenBackBySaves)
{
    TANUAudioProcessor processor;
    load (processor, processorBlob (documentWith ("<PARAM id=\"highShelfGain\" value=\"6.5\"/>", "SOMETHING_ELSE")));

    EXPECT_EQ (getGain (processor, "highShelfGain"), 6.5f);
    const auto text = xmlTextOf (save (processor));
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with the new root tag.
    EXPECT_EQ (text.rfind (std::string (declaration) + " <SOMETHING_ELSE>", 0), 0u) << text;
}

TEST (SavedState, ChildValuesAreClampedDefaultedAndTheLastDuplicateWins)
{
    TANUAudioProcessor processor;
    // Starting from 1 tells a child without a value, which sets its parameter to 0, from a child
    // that is absent, which leaves it alone.
    setGains (processor, { 1.0f, 1.0f, 1.0f, 1.0f });

    load (processor, processorBlob (documentWith ("<PARAM id=\"lowShelfGain\" value=\"12\"/>"
                                                  "<PARAM id=\"bell500Gain\"/>"
                                                  "<PARAM id=\"bell3500Gain\" value=\"2\"/>"
                                                  "<PARAM id=\"bell3500Gain\" value=\"-7.25\"/>"
                                                  "<PARAM id=\"highShelfGain\" value=\"-3.456\"/>"
                                                  "<PARAM id=\"notAParameter\" value=\"4\"/>")));

    EXPECT_EQ (getGain (processor, "lowShelfGain"), 9.0f);
    EXPECT_EQ (getGain (processor, "bell500Gain"), 0.0f);
    EXPECT_EQ (getGain (processor, "bell3500Gain"), -7.25f);
    // Values land on steps of 0.01, so -3.456 becomes -3.46; the tolerance allows for float
    // rounding.
    EXPECT_NEAR (getGain (processor, "highShelfGain"), -3.46f, 1.0e-5f);

    // Unknown children survive into later saves.
    EXPECT_NE (xmlTextOf (save (processor)).find ("<PARAM id=\"notAParameter\" value=\"4\"/>"), std::string::npos);
}

TEST (SavedState, AParameterTheStateDoesNotMentionKeepsItsValueAndGainsAChild)
{
    TANUAudioProcessor processor;
    setGains (processor, { 2.5f, -3.5f, 4.5f, -5.5f });

    load (processor, processorBlob (documentWith ("<PARAM id=\"lowShelfGain\" value=\"1\"/>"
                                                  "<PARAM id=\"bell3500Gain\" value=\"-1\"/>")));

    // The extra parentheses keep the commas of the array type and its braces from splitting the
    // macro's arguments.
    EXPECT_EQ (allGains (processor), (std::array<float, 4> { 1.0f, -3.5f, -1.0f, -5.5f }));

    // The loaded children keep their order; the missing ones follow in ascending ID order.
    EXPECT_EQ (xmlTextOf (save (processor)),
               documentWith ("<PARAM id=\"lowShelfGain\" value=\"1\"/>"
                             "<PARAM id=\"bell3500Gain\" value=\"-1\"/>"
                             "<PARAM id=\"bell500Gain\" value=\"-3.5\"/>"
                             "<PARAM id=\"highShelfGain\" value=\"-5.5\"/>"));
}

// Loaded both over another value and over the very value it reads as: in the second case the
// parameter does not change, and the loaded text must still not be what the next save writes.
TEST (SavedState, ValuesThatAreNotFiniteNumbersNeverLeaveTheRange)
{
    struct Case
    {
        const char* text;
        float expected; // 2.0 is the value the parameter held before the load
    };

    // Not-a-number text leaves the parameter as it was, infinities and overflowing exponents go to
    // the nearer end of the range, and text with no leading number reads as 0. A number followed
    // by other characters counts up to where it stops, so "4.5dB" gives 4.5.
    const Case cases[] = {
        { "nan", 2.0f },
        { "NaN", 2.0f },
        { "-nan", 2.0f },
        { "inf", 9.0f },
        { "-inf", -9.0f },
        { "1e400", 9.0f },
        { "-1e400", -9.0f },
        // exponents past what an int holds: 2^32 wraps to "1e0" where the digits are added unbounded
        { "1e4294967296", 9.0f },
        { "-1e99999999999", -9.0f },
        { "1e-99999999999", 0.0f },
        { "12", 9.0f },
        { "", 0.0f },
        { "abc", 0.0f },
        { "-&#15;.0", 0.0f },
        { "4.5dB", 4.5f },
        { "4.444", 4.44f },
    };

    for (const auto& c : cases)
    {
        for (const auto before : { 2.0f, c.expected })
        {
            SCOPED_TRACE (std::string (c.text) + " over " + std::to_string (before));
            TANUAudioProcessor processor;
            setGain (processor, "bell3500Gain", before);
            load (processor, processorBlob (documentWith (std::string ("<PARAM id=\"bell3500Gain\" value=\"") + c.text + "\"/>")));

            const auto value = getGain (processor, "bell3500Gain");
            EXPECT_TRUE (std::isfinite (value));
            EXPECT_NEAR (value, c.expected, 1.0e-5f);
            // The normalised value must agree with the gain: -9 dB maps to 0, 4.5 dB to 13.5 / 18
            // = 0.75 and 9 dB to 1. Index 2 is the 3500 bell.
            EXPECT_NEAR (processor.getParameters()[2]->getValue(), (c.expected + 9.0f) / 18.0f, 1.0e-5f);

            // What the project gets saved with is a plain number, the one the parameter holds.
            const auto saved = juce::parseXML (juce::String (xmlTextOf (save (processor))));
            ASSERT_NE (saved, nullptr);
            const auto* child = saved->getChildByAttribute ("id", "bell3500Gain");
            ASSERT_NE (child, nullptr);
            const auto savedText = child->getStringAttribute ("value").toStdString();
            char* end = nullptr;
            const auto savedValue = std::strtod (savedText.c_str(), &end);
            // The end pointer shows whether the whole text was a number: "4.5dB" would stop at the
            // 'd'. Empty text needs its own check, as its end is a zero at once. strtod also takes
            // "nan" and "inf" whole; the comparison below rejects those.
            EXPECT_TRUE (! savedText.empty() && *end == '\0') << savedText;
            EXPECT_NEAR (savedValue, c.expected, 1.0e-5) << savedText;
        }
    }
}
