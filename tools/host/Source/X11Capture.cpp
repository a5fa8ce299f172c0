/*
 * Reads an on-screen window's pixels over a connection opened for each call and scales every
 * colour channel to eight bits with the masks of the returned image. Xlib's error handler and
 * lastError are shared by the whole process, so captureWindow swaps its handler in and restores
 * the old one afterwards; captures must not overlap.
 */
#include "X11Capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tanu::host::x11
{
namespace
{
// Position of the mask's lowest set bit: 0xf800 gives 11. The zero test ends the loop for an empty
// mask, which gives 0.
int channelShift (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1ul) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

int channelBits (unsigned long mask)
{
    mask >>= channelShift (mask);
    int bits = 0;

    while ((mask & 1ul) != 0)
    {
        mask >>= 1;
        ++bits;
    }

    return bits;
}

std::uint32_t channelValue (unsigned long pixel, unsigned long mask)
{
    const auto bits = channelBits (mask);

    // An empty mask would make the divisor below zero.
    if (bits == 0)
        return 0;

    const auto raw = (pixel & mask) >> channelShift (mask);
    // Scales to 0..255, with half the divisor added to round: a 5-bit 16 gives (4080 + 15) / 31 =
    // 132, and the largest value, 31, gives 255.
    return static_cast<std::uint32_t> ((raw * 255u + ((1ul << bits) - 1) / 2) / ((1ul << bits) - 1));
}

// Xlib reports errors through a process-wide handler that exits by default; a failed capture
// should be an error message instead.
int lastError = 0;

int recordError (Display*, XErrorEvent* event)
{
    lastError = event->error_code;
    return 0;
}

int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreProtocolErrors()
{
    XSetErrorHandler (ignoreError);
}

bool canOpenDisplay (std::string& whyNot)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        const auto* name = XDisplayName (nullptr);
        whyNot = (name != nullptr && *name != '\0') ? std::string ("cannot open X display ") + name
                                                    : std::string ("no X display: DISPLAY is not set");
        return false;
    }

    XCloseDisplay (display);
    return true;
}

std::vector<std::uint32_t> captureWindow (unsigned long window, int x, int y, int width, int height, std::string& error)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        error = "cannot open the X display";
        return {};
    }

    // Settles anything still pending on this connection before the reset, so that it is not taken
    // for an error of the capture.
    XSync (display, False);
    lastError = 0;
    auto* previousHandler = XSetErrorHandler (recordError);
    auto* image = XGetImage (display, static_cast<::Window> (window), x, y,
                             static_cast<unsigned int> (width), static_cast<unsigned int> (height), AllPlanes, ZPixmap);
    // Waits for the server's answers while recordError is still installed; an error arriving after
    // the restore would reach the previous handler, which by default ends the process.
    XSync (display, False);
    XSetErrorHandler (previousHandler);

    std::vector<std::uint32_t> pixels;

    if (image == nullptr || lastError != 0)
    {
        error = "XGetImage failed (X error " + std::to_string (lastError) + ")";
    }
    else
    {
        pixels.reserve (static_cast<size_t> (width) * static_cast<size_t> (height));

        for (int row = 0; row < height; ++row)
        {
            for (int column = 0; column < width; ++column)
            {
                const auto p = XGetPixel (image, column, row);
                pixels.push_back (0xff000000u | (channelValue (p, image->red_mask) << 16)
                                  | (channelValue (p, image->green_mask) << 8) | channelValue (p, image->blue_mask));
            }
        }
    }

    if (image != nullptr)
        XDestroyImage (image);

    XCloseDisplay (display);
    return pixels;
}
} // namespace tanu::host::x11
