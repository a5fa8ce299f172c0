/*
 * Runs the host's `response` command on the built bundle and checks the CSV and PNG it produces.
 * Command lines are built from the shared design table, the host runs once per test or refusal
 * case, and the CSV is parsed into a header and rows of numbers for comparison. Columns are found
 * by position, so the order in which curves are passed must match the order in which they are read
 * back.
 */
#include "DesignTable.h"
#include "HostRunner.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

using namespace tanu::hosttest;

namespace
{
using tanu::support::designFrequencies;
using tanu::support::designTable;

// The frequencies of the design table, as --freqs takes them.
std::string tableFrequencies()
{
    juce::StringArray list;

    for (auto f : designFrequencies)
        list.add (juce::String (f));

    return list.joinIntoString (",").toStdString();
}

// A row's gains as a --curve's settings ("lowShelfGain=9,bell500Gain=9"), each scaled by `sign`;
// the bands at 0 dB left out.
std::string settingsOf (const tanu::support::DesignRow& row, int sign)
{
    // The exact compare with zero is enough because the gains come straight from the table and are
    // not computed. With `sign` -1 a gain of 9 is written as -9.
    juce::StringArray settings;

    for (size_t band = 0; band < row.gainsDb.size(); ++band)
        if (std::abs (row.gainsDb[band]) > 0.0f)
            settings.add (juce::String (tanu::support::gainParameters[band].id) + "=" + juce::String (sign * row.gainsDb[band]));

    return settings.joinIntoString (",").toStdString();
}

struct Csv
{
    juce::StringArray header;
    std::vector<std::vector<double>> rows;
};

// Empty text gives an empty header and no rows, which the callers' size assertions then report.
// Cells go through getDoubleValue, so text that is not a number reads as 0 and does not raise an
// error.
Csv parseCsv (const juce::String& text)
{
    Csv csv;
    juce::StringArray lines;
    lines.addLines (text);
    lines.removeEmptyStrings();

    if (lines.isEmpty())
        return csv;

    // The quote character keeps a comma inside a quoted label from splitting the header cell. The
    // rows below hold plain numbers and need none.
    csv.header.addTokens (lines[0], ",", "\"");

    for (int i = 1; i < lines.size(); ++i)
    {
        juce::StringArray cells;
        cells.addTokens (lines[i], ",", "");
        std::vector<double> row;

        for (const auto& cell : cells)
            row.push_back (cell.getDoubleValue());

        csv.rows.push_back (row);
    }

    return csv;
}

} // namespace

class Response : public HostTest
{};

// The response measured through the bundle from its impulse response agrees with the design table,
// for every band boosted and cut.
TEST_F (Response, At48kHzAgreesWithTheEngineTableToATenthOfADecibel)
{
    std::vector<std::string> args { "response", "--plugin", builtBundle().getFullPathName().toStdString(),
                                    "--rate", "48000", "--freqs", tableFrequencies(), "--csv", "response.csv" };

    // Each design row adds its boost first and its cut second. The column arithmetic further down
    // relies on this order.
    for (const auto& row : designTable)
    {
        args.push_back ("--curve");
        args.push_back (std::string (row.label) + " +9:" + settingsOf (row, +1));
        args.push_back ("--curve");
        args.push_back (std::string (row.label) + " -9:" + settingsOf (row, -1));
    }

    const auto run = runHost (args, directory);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.empty()) << "the CSV went to the file, not to stdout";

    const auto csv = parseCsv (file ("response.csv").loadFileAsString());
    // One frequency column plus two curves per design row. This and the row count are assertions,
    // not expectations, because the loops below index by the table's sizes.
    ASSERT_EQ (csv.header.size(), 1 + 2 * static_cast<int> (std::size (designTable))) << csv.header.joinIntoString (",");
    ASSERT_EQ (csv.rows.size(), designFrequencies.size());
    EXPECT_EQ (csv.header[0], "frequency_hz");

    std::cout << "measured through the bundle, dB at 20, 100, 500, 1k, 3.5k, 9k, 20k Hz\n";

    for (size_t r = 0; r < std::size (designTable); ++r)
    {
        for (int sign : { +1, -1 })
        {
            // Column 0 is the frequency, so design row r has its boost at 1 + 2r and its cut one
            // further on: row 0 uses columns 1 and 2, row 1 uses 3 and 4.
            const auto column = 1 + 2 * r + (sign < 0 ? 1u : 0u);
            const auto label = csv.header[static_cast<int> (column)];
            EXPECT_EQ (label, juce::String (designTable[r].label) + (sign > 0 ? " +9" : " -9"));

            std::ostringstream line;
            line << std::setw (16) << std::left << label;

            for (size_t f = 0; f < designFrequencies.size(); ++f)
            {
                const auto measured = csv.rows[f][column];
                line << std::setw (8) << std::right << std::fixed << std::setprecision (2) << measured;
                // The table stores the boosted response only; the cut is expected to be its mirror
                // image, hence the factor `sign`.
                EXPECT_NEAR (measured, sign * designTable[r].expectedDb[f], 0.1)
                    << label << " at " << csv.rows[f][0] << " Hz";
            }

            std::cout << line.str() << '\n';
        }
    }
}

// With no settings the plug-in is flat, and the chart is a picture of the asked size.
TEST_F (Response, FlatByDefaultAndDrawsTheChart)
{
    // `--csv -` sends the CSV to stdout, so it is parsed from run.out here and not from a file.
    const auto run = runHost ({ "response", "--plugin", builtBundle().getFullPathName().toStdString(), "--rate", "44100",
                                "--points", "50", "--csv", "-", "--png", "chart.png" },
                              directory);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto csv = parseCsv (run.out);
    ASSERT_EQ (csv.rows.size(), 50u);
    EXPECT_NEAR (csv.rows.front()[0], 20.0, 1.0e-3);
    // 22050 Hz is half the 44100 Hz rate, and the last point must stay below it.
    EXPECT_LT (csv.rows.back()[0], 22050.0);

    for (const auto& row : csv.rows)
        EXPECT_NEAR (row[1], 0.0, 1.0e-3) << "at " << row[0] << " Hz";

    const auto chart = juce::ImageFileFormat::loadFrom (file ("chart.png"));
    ASSERT_TRUE (chart.isValid());
    EXPECT_EQ (chart.getWidth(), 1000);
    EXPECT_EQ (chart.getHeight(), 560);
}

TEST_F (Response, RefusesBadSettingsWithoutWritingAnything)
{
    // The frequency case sits on the boundary: 16000 Hz is exactly half of 32000, so the limit
    // itself must be refused, while 100 Hz in the same list is acceptable.
    const Refusal cases[] = {
        { "value out of range", { "--curve", "bell500Gain=10" }, "out of range" },
        { "unknown parameter", { "--set", "air=3" }, "unknown parameter" },
        { "frequency above Nyquist", { "--rate", "32000", "--freqs", "100,16000" }, "--freqs" },
        { "rate too low", { "--rate", "100" }, "--rate" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::vector<std::string> args { "response", "--plugin", builtBundle().getFullPathName().toStdString(),
                                        "--csv", "r.csv", "--png", "r.png" };
        // The case's own arguments follow the shared ones, which already name both output files,
        // so each refusal happens with output requested.
        args.insert (args.end(), c.args.begin(), c.args.end());

        const auto run = runHost (args, directory);
        expectRefusedCleanly (run, {}, c.mentions);
    }
}
