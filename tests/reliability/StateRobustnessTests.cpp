#include "ProcessorFixtures.h"
#include "StateStreams.h"

#include <gtest/gtest.h>

#include <string>

using namespace tanu::test;

namespace
{
// A blob whose text ends where the data ends, with no terminating zero, and the given length field.
tanu::streams::Bytes blobWithText (const std::string& text, uint32_t declaredLength)
{
    return tanu::streams::processorBlob (text, declaredLength, false);
}

const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                             "<PARAM id=\"lowShelfGain\" value=\"5\"/></PARAMETERS>";
} // namespace

// Text that is not well-formed UTF-8 can only come from damaged data. The framework's parser
// would step past the end of such text (AddressSanitizer reports it), so it is ignored whole, like
// any other malformed state; a zero byte still ends the text before anything that follows it.
TEST (SavedStateEncoding, TextThatIsNotWellFormedUtf8ChangesNothing)
{
    struct Case
    {
        const char* name;
        tanu::streams::Bytes blob;
        float expectedLowShelfGain;
    };

    const Case cases[] = {
        { "0xff after the document", blobWithText (document + "\xff", 1000), 0.0f },
        { "a four-byte lead byte last", blobWithText (document + "\xf0", 1000), 0.0f },
        { "a three-byte sequence cut short", blobWithText (document + "\xe2\x82", 1000), 0.0f },
        { "a stray continuation byte in a value", blobWithText ("<?xml version=\"1.0\"?> <PARAMETERS><PARAM id=\"lowShelfGain\" value=\"5\x80\"/></PARAMETERS>", 1000), 0.0f },
        { "lead bytes where continuation bytes belong", blobWithText (document + "\xf2\xf2\xf2\xf2", 1000), 0.0f },
        { "a two-byte lead followed by another lead", blobWithText (document + "\xc9\xc9", 1000), 0.0f },
        { "an overlong slash", blobWithText (document + "\xc0\xaf", 1000), 0.0f },
        { "a surrogate", blobWithText (document + "\xed\xa0\x80", 1000), 0.0f },
        { "beyond U+10FFFF", blobWithText (document + "\xf4\x90\x80\x80", 1000), 0.0f },
        { "a lead byte last within the declared length", blobWithText (document + "\xf7" + "more", static_cast<uint32_t> (document.size() + 1)), 0.0f },
        // Controls: well-formed multi-byte text loads, and bytes after the text's end or after a zero
        // byte are not looked at.
        { "well-formed multi-byte text", blobWithText ("<?xml version=\"1.0\"?> <PARAMETERS note=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x9b\"><PARAM id=\"lowShelfGain\" value=\"5\"/></PARAMETERS>", 1000), 5.0f },
        { "a bad byte beyond the declared length", blobWithText (document + "\xff", static_cast<uint32_t> (document.size())), 5.0f },
        { "a bad byte after a zero byte", blobWithText (document + std::string (1, '\0') + "\xff", 1000), 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TANUAudioProcessor processor;
        setGain (processor, "bell500Gain", 2.5f);
        processor.setStateInformation (c.blob.data(), static_cast<int> (c.blob.size()));

        EXPECT_EQ (getGain (processor, "lowShelfGain"), c.expectedLowShelfGain);
        EXPECT_EQ (getGain (processor, "bell500Gain"), 2.5f);
    }
}

// XML allows an attribute name only once per element. The framework's parser takes a repeated one
// anyway; the state tree then answers with the first value while a later save writes the last, so
// what was loaded would not survive a save. Such a document is not well-formed and changes nothing.
TEST (SavedStateEncoding, AnAttributeRepeatedInOneElementChangesNothing)
{
    struct Case
    {
        const char* name;
        std::string text;
        float expectedLowShelfGain;
    };

    const Case cases[] = {
        { "a repeated id", "<PARAMETERS><PARAM id=\"bell500Gain\" value=\"2\" id=\"lowShelfGain\" value=\"3\"/></PARAMETERS>", 0.0f },
        { "a repeated value", "<PARAMETERS><PARAM id=\"lowShelfGain\" value=\"2\" value=\"3\"/></PARAMETERS>", 0.0f },
        { "a repeated attribute on the root", "<PARAMETERS a=\"1\" a=\"2\"><PARAM id=\"lowShelfGain\" value=\"3\"/></PARAMETERS>", 0.0f },
        { "a repeated attribute deeper down", "<PARAMETERS><PARAM id=\"lowShelfGain\" value=\"3\"><X b=\"1\" b=\"1\"/></PARAM></PARAMETERS>", 0.0f },
        // Control: the same names on different elements are fine.
        { "names repeated across elements", "<PARAMETERS id=\"x\"><PARAM id=\"lowShelfGain\" value=\"3\"/></PARAMETERS>", 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto blob = blobWithText ("<?xml version=\"1.0\"?> " + c.text, 1000);
        TANUAudioProcessor processor;
        setGain (processor, "bell500Gain", 2.5f);
        processor.setStateInformation (blob.data(), static_cast<int> (blob.size()));

        EXPECT_EQ (getGain (processor, "lowShelfGain"), c.expectedLowShelfGain);
        EXPECT_EQ (getGain (processor, "bell500Gain"), 2.5f);
    }
}

// A processing instruction followed by text inside an element once sent the framework's XML parser
// round in a loop for ever, hanging the thread that loads the state. Such documents must load like
// any other: the instruction is skipped, the text ignored, the parameters taken.
TEST (SavedStateEncoding, AProcessingInstructionBeforeTextInsideAnElementLoads)
{
    const std::string texts[] = {
        "<PARAMETERS><?pi?>text<PARAM id=\"lowShelfGain\" value=\"3\"/></PARAMETERS>",
        "<PARAMETERS> <?pi data?> (text) <PARAM id=\"lowShelfGain\" value=\"3\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"lowShelfGain\" value=\"3\"/><?a?><?b?>x</PARAMETERS>",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const auto blob = blobWithText ("<?xml version=\"1.0\"?> " + text, 1000);
        TANUAudioProcessor processor;
        processor.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        EXPECT_EQ (getGain (processor, "lowShelfGain"), 3.0f);
    }

    // An instruction that never closes leaves the document unfinished: nothing changes.
    const auto unterminated = blobWithText ("<?xml version=\"1.0\"?> <PARAMETERS><PARAM id=\"lowShelfGain\" value=\"3\"/>x<?pi", 1000);
    TANUAudioProcessor processor;
    processor.setStateInformation (unterminated.data(), static_cast<int> (unterminated.size()));
    EXPECT_EQ (getGain (processor, "lowShelfGain"), 0.0f);
}
