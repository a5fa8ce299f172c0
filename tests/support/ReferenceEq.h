#pragma once

#include "DesignTable.h"

#include <array>
#include <cmath>

// An independent double-precision model of the equaliser, written from the textbook formulas
// (the Audio EQ Cookbook's shelves and peaking EQ in transposed direct form II), so the plug-in's
// output can be checked against something that shares none of its code.
namespace tanu::test
{
struct ReferenceBiquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;

    using Kind = tanu::support::BandKind;

    void design (Kind kind, double sampleRate, double frequency, double q, double gainDb)
    {
        const double pi = 3.14159265358979323846;
        const double A = std::pow (10.0, gainDb / 40.0);
        const double w0 = 2.0 * pi * frequency / sampleRate;
        const double cosw = std::cos (w0);
        const double alpha = std::sin (w0) / (2.0 * q);
        const double slope = 2.0 * std::sqrt (A) * alpha;
        double n0 = 0, n1 = 0, n2 = 0, d0 = 0, d1 = 0, d2 = 0;

        switch (kind)
        {
            case Kind::lowShelf:
                n0 = A * ((A + 1) - (A - 1) * cosw + slope);
                n1 = 2 * A * ((A - 1) - (A + 1) * cosw);
                n2 = A * ((A + 1) - (A - 1) * cosw - slope);
                d0 = (A + 1) + (A - 1) * cosw + slope;
                d1 = -2 * ((A - 1) + (A + 1) * cosw);
                d2 = (A + 1) + (A - 1) * cosw - slope;
                break;
            case Kind::bell:
                n0 = 1 + alpha * A;
                n1 = -2 * cosw;
                n2 = 1 - alpha * A;
                d0 = 1 + alpha / A;
                d1 = -2 * cosw;
                d2 = 1 - alpha / A;
                break;
            case Kind::highShelf:
                n0 = A * ((A + 1) + (A - 1) * cosw + slope);
                n1 = -2 * A * ((A - 1) + (A + 1) * cosw);
                n2 = A * ((A + 1) + (A - 1) * cosw - slope);
                d0 = (A + 1) - (A - 1) * cosw + slope;
                d1 = 2 * ((A - 1) - (A + 1) * cosw);
                d2 = (A + 1) - (A - 1) * cosw - slope;
                break;
        }

        b0 = n0 / d0;
        b1 = n1 / d0;
        b2 = n2 / d0;
        a1 = d1 / d0;
        a2 = d2 / d0;
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

struct ReferenceEq
{
    std::array<ReferenceBiquad, 4> stages;

    // Gains in band order, each band as the design table gives it.
    void design (double sampleRate, const std::array<double, 4>& gainsDb)
    {
        for (size_t i = 0; i < stages.size(); ++i)
        {
            const auto& band = tanu::support::designBands[i];
            stages[i].design (band.kind, sampleRate, band.frequency, band.q, gainsDb[i]);
        }
    }

    double process (double x)
    {
        for (auto& stage : stages)
            x = stage.process (x);
        return x;
    }
};
} // namespace tanu::test
