/*
 * Measures the plug-in's magnitude response and reports it as CSV, as a chart, or both. Each curve
 * request gets its own plug-in instance, which receives the shared settings and then the curve's
 * own before its impulse response is taken. That response is evaluated directly at each requested
 * frequency, so the frequencies need not fall on a transform's bins. The gains are kept in the
 * order of the frequency list, and the CSV rows and the plot both rely on that shared index.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "HostedPlugin.h"
#include "ResponsePlot.h"

#include <algorithm>
#include <complex>
#include <iostream>

namespace tanu::host
{
namespace
{
struct CurveRequest
{
    juce::String label;
    juce::StringArray settings;
};

// "LABEL:NAME=VALUE,NAME=VALUE" or just "NAME=VALUE,...", which then labels itself.
CurveRequest parseCurve (const juce::String& text)
{
    CurveRequest request;
    auto settingsText = text;

    // Only the first colon splits: "Boost:lowShelfGain=6,bell3500Gain=-3" gives the label "Boost"
    // and two settings. "Flat:" is valid too, a labelled curve with no settings of its own.
    if (text.containsChar (':'))
    {
        request.label = text.upToFirstOccurrenceOf (":", false, false).trim();
        settingsText = text.fromFirstOccurrenceOf (":", false, false);
    }

    request.settings.addTokens (settingsText, ",", "");
    request.settings.trim();
    request.settings.removeEmptyStrings();

    if (request.label.isEmpty())
        request.label = request.settings.isEmpty() ? juce::String ("as set") : request.settings.joinIntoString (", ");

    return request;
}

// Equal ratios between neighbours: 20 to 20000 with a count of 4 gives 20, 200, 2000 and 20000. A
// count of 1 yields just the start, avoiding 0/0, and a negative count yields an empty list.
std::vector<double> logSpaced (double from, double to, int count)
{
    std::vector<double> result;
    result.reserve (static_cast<size_t> (std::max (count, 0)));

    for (int i = 0; i < count; ++i)
        result.push_back (from * std::pow (to / from, count == 1 ? 0.0 : static_cast<double> (i) / (count - 1)));

    return result;
}

// The magnitude of the impulse response's transform at one frequency, in dB.
double gainDbAt (const std::vector<double>& impulse, double frequency, double sampleRate)
{
    // One sample's turn of the phasor: at 12000 Hz and a rate of 48000 it is -90 degrees.
    // Multiplying by it for each sample replaces a sine and cosine per sample, at the price of a
    // slowly growing rounding error.
    const auto step = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    std::complex<double> rotation (1.0, 0.0), sum;

    for (size_t n = 0; n < impulse.size(); ++n)
    {
        sum += impulse[n] * rotation;
        rotation *= step;

        // Keeps the phasor on the unit circle over long responses.
        if ((n & 1023) == 1023)
            rotation /= std::abs (rotation);
    }

    // The floor turns a zero sum into -240 dB instead of minus infinity. An impulse that passes
    // unchanged sums to 1 and gives 0 dB.
    return 20.0 * std::log10 (std::max (std::abs (sum), 1.0e-12));
}

// Labels made from several settings contain ", " and would otherwise split into extra columns.
// Quotes inside a quoted field are doubled.
juce::String csvField (const juce::String& s)
{
    return s.containsAnyOf (",\"\n") ? "\"" + s.replace ("\"", "\"\"") + "\"" : s;
}

// 48000 becomes "48 kHz" and 44100 becomes "44.1 kHz".
juce::String rateText (double rate)
{
    return juce::exactlyEqual (std::fmod (rate, 1000.0), 0.0) ? juce::String (static_cast<int> (rate / 1000.0)) + " kHz"
                                                              : juce::String (rate / 1000.0, 1) + " kHz";
}
} // namespace

int runResponse (const juce::StringArray& tokens)
{
    const Arguments args (tokens, { { "plugin", true }, { "rate", true }, { "set", true }, { "curve", true }, { "freqs", true }, { "points", true }, { "length", true }, { "csv", true }, { "png", true }, { "title", true } });
    args.expectPositionals (0, 0, "");

    const auto sampleRate = args.number ("rate", 8000.0, 768000.0).value_or (48000.0);
    // The option limits keep this between 400 samples (8000 Hz for 0.05 s) and 46080000 (768000 Hz
    // for 60 s), which fits an int.
    const auto length = static_cast<int> (sampleRate * args.number ("length", 0.05, 60.0).value_or (1.0));
    const auto nyquist = 0.5 * sampleRate;

    std::vector<double> frequencies;

    if (const auto list = args.value ("freqs"))
    {
        juce::StringArray items;
        items.addTokens (*list, ",", "");

        for (const auto& item : items)
        {
            const auto f = parseNumber (item);

            if (! f || *f <= 0.0 || *f >= nyquist)
                throw UsageError ("--freqs takes frequencies between 0 and " + juce::String (nyquist) + " Hz, not '" + item.trim() + "'");

            frequencies.push_back (*f);
        }
    }
    else
    {
        // The top stays a little below half the sample rate: 48000 Hz allows the full 20000, while
        // 8000 Hz stops at 3920.
        frequencies = logSpaced (20.0, std::min (20000.0, 0.98 * nyquist), args.integer ("points", 2, 100000).value_or (240));
    }

    std::vector<CurveRequest> requests;

    for (const auto& c : args.values ("curve"))
        requests.push_back (parseCurve (c));

    // The values of --set serve only as the label here, since the loop below applies them to every
    // curve. Without any, the label is empty and the plot leaves out its legend.
    if (requests.empty())
        requests.push_back ({ args.values ("set").joinIntoString (", "), {} });

    // The output locations are checked before any measurement starts.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto csvPath = args.value ("csv");
    const auto pngPath = args.value ("png");
    const auto bundle = HostedPlugin::resolveBundle (args.value ("plugin"));

    std::vector<ResponseCurve> curves;
    juce::String pluginName;

    for (const auto& request : requests)
    {
        // A fresh instance per curve, so every curve starts from the plug-in's defaults.
        HostedPlugin plugin (bundle);
        pluginName = plugin.getDescription().name;
        plugin.applySettings (args.values ("set"));
        // Applied after the shared settings, so a curve can override a --set value for the same
        // parameter.
        plugin.applySettings (request.settings);

        const auto impulse = plugin.impulseResponse (sampleRate, length);
        ResponseCurve curve { request.label, {} };

        for (auto f : frequencies)
            curve.gainsDb.push_back (gainDbAt (impulse, f, sampleRate));

        curves.push_back (std::move (curve));
    }

    juce::String csv = "frequency_hz";

    for (const auto& c : curves)
        csv << "," << csvField (c.label);

    csv << "\n";

    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        csv << juce::String (frequencies[i], 3);

        for (const auto& c : curves)
            csv << "," << juce::String (c.gainsDb[i], 4);

        csv << "\n";
    }

    // A file name writes a file; "-" asks for standard output, which is also the default when no
    // PNG is requested.
    if (csvPath && *csvPath != "-")
    {
        const auto file = cwd.getChildFile (*csvPath);
        // The text goes to a temporary file first and then replaces the target, so a failed write
        // does not leave a half-written CSV under the requested name.
        juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

        if (! temporary.getFile().replaceWithText (csv, false, false, "\n") || ! temporary.overwriteTargetFileWithTemporary())
            throw CommandError ("cannot write " + file.getFullPathName());
    }
    else if (csvPath || ! pngPath)
    {
        std::cout << csv;
    }

    if (pngPath)
    {
        const auto title = args.value ("title").value_or (pluginName + ": measured response at " + rateText (sampleRate));
        writePngAtomically (cwd.getChildFile (*pngPath), drawResponsePlot (frequencies, curves, title));
    }

    return 0;
}
} // namespace tanu::host
