/*
 * Runs the host's `scan` command and checks its text report: the key and value lines about the
 * plug-in, the parameter table, and the error for a bundle that does not exist. Two small parsers
 * turn the report into single values or table rows, so the tests do not depend on indentation or
 * column widths.
 */
#include "HostRunner.h"
#include "Parameters.h"

#include <gmock/gmock.h>

using namespace tanu::hosttest;
using ::testing::HasSubstr;

namespace
{
// The rows of scan's parameter table, split on runs of blanks.
std::vector<juce::StringArray> parameterRows (const std::string& output)
{
    // A line starting with "#" is taken as the table's heading; what comes before it is skipped,
    // and each non-blank line after it counts as a row, to the end of the output.
    juce::StringArray lines;
    lines.addLines (juce::String (output));
    std::vector<juce::StringArray> rows;
    auto inTable = false;

    for (const auto& line : lines)
    {
        if (line.trim().startsWith ("#"))
        {
            inTable = true;
            continue;
        }

        if (inTable && line.trim().isNotEmpty())
        {
            juce::StringArray cells;
            // Only two or more blanks separate cells, so "-9.00 .. 9.00" stays whole. Three blanks
            // become a tab and a blank, which the trim removes; four become two tabs, and the
            // empty cell between them is dropped. A column left blank would vanish too and shift
            // the later cells left.
            cells.addTokens (line.trim().replace ("  ", "\t"), "\t", "");
            cells.trim();
            cells.removeEmptyStrings();
            rows.push_back (cells);
        }
    }

    return rows;
}

// Returns the value on the first line that begins with the key, or an empty string if there is
// none. The blank added to the key stops it from matching a longer word that starts the same way.
juce::String field (const std::string& output, const juce::String& key)
{
    juce::StringArray lines;
    lines.addLines (juce::String (output));

    for (const auto& line : lines)
        if (line.trim().startsWith (key + " "))
            return line.trim().substring (key.length()).trim();

    return {};
}
} // namespace

class Scan : public HostTest
{};

TEST_F (Scan, ShowsTheIdentityAndLayoutsADawSees)
{
    const auto run = runHost ({ "scan" }, directory);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    EXPECT_EQ (juce::String (run.out).upToFirstOccurrenceOf ("\n", false, false), "TANU");

    const std::pair<const char*, const char*> expected[] = {
        { "file", builtBundle().getFullPathName().toRawUTF8() }, // the default bundle is the one just built
        { "format", "VST3" },
        { "vendor", "Pellruna" },
        { "category", "Fx|EQ" },
        { "version", "1.0" },
        { "kind", "effect" },
        { "layout", "stereo -> stereo (default)" },
        { "accepts", "mono -> mono, stereo -> stereo" },
        { "latency", "0 samples" },
        { "tail", "0 s" },
        { "parameters", "5" },
    };

    for (const auto& [key, value] : expected)
        EXPECT_EQ (field (run.out, key), juce::String (value)) << "field " << key << " in\n"
                                                               << run.out;

    EXPECT_THAT (field (run.out, "buses").toStdString(), HasSubstr ("1 in (Input), 1 out (Output)"));
}

TEST_F (Scan, ListsTheFourGainsUnderTheirHashedIDsAndTheClientsBypass)
{
    const auto run = runHost ({ "scan", "--plugin", builtBundle().getFullPathName().toStdString() }, directory);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    struct Row
    {
        std::string index;
        std::string hostID;
        std::string name;
        std::string range;
        std::string defaultText;
        std::string flags;
    };

    std::vector<Row> expected;

    // The size is read before the push, so it numbers the gains from 0 in table order. The bypass
    // row's fixed "4" relies on there being four of them.
    for (const auto& gain : tanu::support::gainParameters)
        expected.push_back ({ std::to_string (expected.size()), std::to_string (gain.vst3ID), gain.title, "-9.00 .. 9.00", "0.00", "automatable" });

    expected.push_back ({ "4", std::to_string (tanu::support::bypassVst3ID), tanu::support::bypassTitle, "Off .. On", "Off", "automatable, bypass, switch" });

    const auto rows = parameterRows (run.out);
    ASSERT_EQ (rows.size(), expected.size()) << run.out;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = expected[i];
        // The default text is wanted twice, in neighbouring cells, so a row has seven cells
        // although Row has six fields.
        const juce::StringArray want { r.index.c_str(), r.hostID.c_str(), r.name.c_str(), r.range.c_str(), r.defaultText.c_str(), r.defaultText.c_str(), r.flags.c_str() };
        EXPECT_EQ (rows[i].joinIntoString (" | "), want.joinIntoString (" | ")) << "row " << i;
    }
}

TEST_F (Scan, AMissingBundleIsOneLineOnStderr)
{
    const auto run = runHost ({ "scan", "--plugin", "nowhere/TANU.vst3" }, directory);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.out.empty());
    EXPECT_THAT (run.err, HasSubstr ("nowhere/TANU.vst3"));
    // Counting newlines means the message must also end with one.
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}
