/*
 * Draws gain curves over a logarithmic frequency axis into an image. The frequency list fixes the
 * horizontal scale and the largest gain the vertical one; two small mappings turn both into
 * pixels, and the grid, the curves and the legend placement all go through them. Painting order
 * matters, as later items cover earlier ones: grid, frame and titles, then curves, then the legend
 * box. Curves and legend entries share an index, which also picks their colour.
 */
#include "ResponsePlot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tanu::host
{
namespace
{
// The labels come from the DejaVu fonts that the build scripts install, loaded from their files so
// that the chart looks the same whatever fonts the machine happens to have configured.
juce::Font plotFont (float height, bool bold = false)
{
    // Both faces are loaded once, on the first call, and reused afterwards. An unreadable file
    // gives a null pointer, and the function then falls back to the framework's default font at
    // the same height and weight.
    static const auto load = [] (const char* fileName) -> juce::Typeface::Ptr
    {
        const juce::File file (juce::String ("/usr/share/fonts/truetype/dejavu/") + fileName);
        juce::MemoryBlock data;

        if (file.loadFileAsData (data))
            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

        return {};
    };

    static const auto regular = load ("DejaVuSans.ttf");
    static const auto boldFace = load ("DejaVuSans-Bold.ttf");
    const auto& face = bold ? boldFace : regular;

    if (face != nullptr)
        return juce::Font (juce::FontOptions (face).withHeight (height));

    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

// 500 gives "500", 1500 gives "1.5k" and 2000 gives "2k".
juce::String frequencyLabel (double f)
{
    return f >= 1000.0 ? juce::String (f / 1000.0, f >= 10000.0 || juce::exactlyEqual (std::fmod (f, 1000.0), 0.0) ? 0 : 1) + "k"
                       : juce::String (static_cast<int> (f));
}

// Indexed modulo the array's size by both the curves and the legend, so a ninth curve reuses the
// first colour and the two stay matched.
const juce::Colour curveColours[] = {
    juce::Colour (0xff1f77b4),
    juce::Colour (0xffd62728),
    juce::Colour (0xff2ca02c),
    juce::Colour (0xffff7f0e),
    juce::Colour (0xff111111),
    juce::Colour (0xff9467bd),
    juce::Colour (0xff8c564b),
    juce::Colour (0xffe377c2),
};
} // namespace

juce::Image drawResponsePlot (const std::vector<double>& frequencies, const std::vector<ResponseCurve>& curves,
                              const juce::String& title, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    // The margins leave room for the dB labels and turned title on the left, the chart title
    // above, and the frequency labels and axis title below. The default 1000 by 560 image leaves a
    // plot of 898 by 446.
    const juce::Rectangle<float> plot (78.0f, 52.0f, static_cast<float> (width) - 78.0f - 24.0f,
                                       static_cast<float> (height) - 52.0f - 62.0f);

    // The ends are taken by position, not searched for, so the list must be non-empty and in
    // ascending order.
    const auto fLow = frequencies.front();
    const auto fHigh = frequencies.back();

    // Symmetric about 0 dB, in 3 dB steps, never tighter than +/-12 dB so small curves read as small.
    double largest = 0.0;

    for (const auto& c : curves)
        for (auto v : c.gainsDb)
            largest = std::max (largest, std::abs (v));

    // The small addend pushes a peak lying exactly on a step up to the next one, so it does not
    // run along the frame: 10 dB gives a top of 12, but 12 dB gives 15. Above 24 the grid spacing
    // doubles to keep the labels apart.
    const auto dbTop = std::max (12.0, 3.0 * std::ceil (largest / 3.0 + 1.0e-9));
    const auto dbStep = dbTop > 24.0 ? 6.0 : 3.0;

    auto xOf = [&] (double f)
    {
        // Equal ratios take equal widths: from 20 to 20000, 200 Hz lies one third of the way
        // across.
        return plot.getX() + plot.getWidth() * static_cast<float> (std::log (f / fLow) / std::log (fHigh / fLow));
    };
    auto yOf = [&] (double db)
    {
        // Pixel rows grow downwards, hence the subtraction. With a top of 12 dB, +6 dB lands
        // halfway between the centre line and the upper edge.
        return plot.getCentreY() - plot.getHeight() * 0.5f * static_cast<float> (db / dbTop);
    };

    // Grid: every 1-2-...-9 step of each decade, labels at 1, 2 and 5.
    g.setFont (plotFont (13.0f));

    // Starts at the power of ten at or below the lowest frequency: 20 Hz starts at 10, whose own
    // line is then skipped as outside the axis.
    for (double decade = std::pow (10.0, std::floor (std::log10 (fLow))); decade <= fHigh; decade *= 10.0)
    {
        for (int m = 1; m <= 9; ++m)
        {
            const auto f = decade * m;

            // The 0.1 % tolerance keeps lines that belong exactly on an end of the axis from being
            // lost to rounding.
            if (f < fLow * 0.999 || f > fHigh * 1.001)
                continue;

            const auto x = xOf (f);
            g.setColour (m == 1 ? juce::Colour (0xffb0b0b0) : juce::Colour (0xffe2e2e2));
            g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());

            if (m == 1 || m == 2 || m == 5)
            {
                g.setColour (juce::Colours::black);
                g.drawText (frequencyLabel (f), juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 6.0f, 60.0f, 16.0f),
                            juce::Justification::centred);
            }
        }
    }

    // A top of 12 dB gives nine lines, from -12 to +12; the small tolerance guards the last one.
    for (auto db = -dbTop; db <= dbTop + 1.0e-9; db += dbStep)
    {
        const auto y = yOf (db);
        g.setColour (std::abs (db) < 1.0e-9 ? juce::Colour (0xff808080) : juce::Colour (0xffd8d8d8));
        g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
        g.setColour (juce::Colours::black);
        g.drawText ((db > 0 ? "+" : "") + juce::String (static_cast<int> (db)),
                    juce::Rectangle<float> (plot.getX() - 48.0f, y - 8.0f, 42.0f, 16.0f), juce::Justification::centredRight);
    }

    g.setColour (juce::Colour (0xff606060));
    g.drawRect (plot, 1.0f);

    // Axis titles and chart title.
    g.setColour (juce::Colours::black);
    g.setFont (plotFont (15.0f));
    g.drawText ("Frequency (Hz)", juce::Rectangle<float> (plot.getX(), plot.getBottom() + 28.0f, plot.getWidth(), 20.0f),
                juce::Justification::centred);

    {
        // Restores the transform at the end of the scope; without it everything drawn later would
        // be rotated as well.
        juce::Graphics::ScopedSaveState state (g);
        const auto cx = 22.0f, cy = plot.getCentreY();
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
        g.drawText ("Gain (dB)", juce::Rectangle<float> (cx - 100.0f, cy - 10.0f, 200.0f, 20.0f), juce::Justification::centred);
    }

    g.setFont (plotFont (18.0f, true));
    g.drawText (title, juce::Rectangle<float> (0.0f, 12.0f, static_cast<float> (width), 26.0f), juce::Justification::centred);

    // Curves, clipped to the plot.
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (plot.toNearestInt());

        for (size_t c = 0; c < curves.size(); ++c)
        {
            // Points are joined in list order, which is another reason the frequencies must
            // ascend.
            juce::Path path;

            for (size_t i = 0; i < frequencies.size(); ++i)
            {
                const juce::Point<float> p (xOf (frequencies[i]), yOf (curves[c].gainsDb[i]));

                if (i == 0)
                    path.startNewSubPath (p);
                else
                    path.lineTo (p);
            }

            g.setColour (curveColours[c % std::size (curveColours)]);
            g.strokePath (path, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    // A single curve without a label needs no legend. The second test reads the first curve, so at
    // least one must be passed.
    if (curves.size() > 1 || curves.front().label.isNotEmpty())
    {
        const auto legendFont = plotFont (13.0f);
        float legendWidth = 0.0f;

        for (const auto& c : curves)
            legendWidth = std::max (legendWidth, juce::GlyphArrangement::getStringWidth (legendFont, c.label));

        // The extra 46 pixels hold the colour bar and its gaps: the text starts 36 in, its field
        // is 6 wider than the longest label, and 4 remain at the right. Each row is 18 high, so
        // two curves make a box of 44.
        const auto boxWidth = legendWidth + 46.0f;
        const auto boxHeight = 8.0f + 18.0f * static_cast<float> (curves.size());

        // The legend goes into whichever corner of the plot the curves cross least.
        juce::Rectangle<float> box;
        auto fewestCrossings = std::numeric_limits<size_t>::max();

        for (const auto& corner : { plot.getTopLeft(), plot.getBottomLeft(), plot.getTopRight(), plot.getBottomRight() })
        {
            // Each corner of the plot is turned into a box set 10 pixels in from the two nearest
            // edges.
            const auto x = corner.x < plot.getCentreX() ? plot.getX() + 10.0f : plot.getRight() - 10.0f - boxWidth;
            const auto y = corner.y < plot.getCentreY() ? plot.getY() + 10.0f : plot.getBottom() - 10.0f - boxHeight;
            const juce::Rectangle<float> candidate (x, y, boxWidth, boxHeight);
            size_t crossings = 0;

            // Counts measured points, not line segments, inside the box plus a 6 pixel margin.
            for (const auto& c : curves)
                for (size_t i = 0; i < frequencies.size(); ++i)
                    if (candidate.expanded (6.0f).contains (xOf (frequencies[i]), yOf (c.gainsDb[i])))
                        ++crossings;

            // Strictly less, so on a tie the earlier corner wins: top left, bottom left, top
            // right, bottom right. Starting from the largest value lets the first corner be
            // accepted.
            if (crossings < fewestCrossings)
            {
                fewestCrossings = crossings;
                box = candidate;
            }
        }

        // Slightly transparent, so grid lines and curves beneath the box still show faintly.
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.fillRect (box);
        g.setColour (juce::Colour (0xffb0b0b0));
        g.drawRect (box, 1.0f);
        g.setFont (legendFont);

        for (size_t c = 0; c < curves.size(); ++c)
        {
            const auto y = box.getY() + 4.0f + 18.0f * static_cast<float> (c);
            g.setColour (curveColours[c % std::size (curveColours)]);
            g.fillRect (juce::Rectangle<float> (box.getX() + 8.0f, y + 7.0f, 22.0f, 3.0f));
            g.setColour (juce::Colours::black);
            g.drawText (curves[c].label, juce::Rectangle<float> (box.getX() + 36.0f, y, legendWidth + 6.0f, 18.0f),
                        juce::Justification::centredLeft);
        }
    }

    return image;
}
} // namespace tanu::host
