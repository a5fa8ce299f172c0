#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tanu::host
{
struct ResponseCurve
{
    juce::String label;
    std::vector<double> gainsDb; // one per frequency of the plot
};

// A magnitude-response chart: log-frequency axis, dB grid, labelled axes, a legend and a title.
juce::Image drawResponsePlot (const std::vector<double>& frequencies, const std::vector<ResponseCurve>& curves,
                              const juce::String& title, int width = 1000, int height = 560);
} // namespace tanu::host
