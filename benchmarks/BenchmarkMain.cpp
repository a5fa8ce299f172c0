#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

// The parameter-state object starts a timer and the editor needs the message thread, so every
// benchmark runs inside the framework's GUI initialiser.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
