/*
 * Loads the X11 client library at run time and uses it to read a window's pixels as 32-bit
 * colours. The function pointers sit in one Xlib object, filled at the first call of xlib() and
 * used by the public functions only after its error text is found empty. captureWindow opens its
 * own display connection per call, swaps in a handler that records into lastError, fetches the
 * image and converts each pixel with the channel helpers. The handler and lastError are
 * process-wide, so captures must not overlap on several threads.
 */
#include "X11Capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <type_traits>

namespace tanu::host::x11
{
namespace
{
// The X11 client library is opened when a command first draws, not linked: the batch commands then
// start on a machine without any X libraries (a headless render server), and only the command that
// opens a window needs them. The image functions (XGetPixel, XDestroyImage) are reached through the
// XImage itself.
struct Xlib
{
    // decltype takes the exact signature from Xlib's header without evaluating the name, so no
    // link dependency arises.
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XDisplayName) displayName = nullptr;
    decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
    decltype (&::XSync) sync = nullptr;
    decltype (&::XGetImage) getImage = nullptr;
    // Empty means every pointer was found; otherwise some or all of them are null and must not be
    // called.
    std::string error;
};

constexpr const char* xlibName = "libX11.so.6";

const Xlib& xlib()
{
    // The static runs the lambda once, even when first calls coincide. A failure is kept too, so a
    // failed load is not retried in this process.
    static const Xlib loaded = []
    {
        Xlib x;
        // The handle is never closed, as the pointers taken from it stay in use until exit.
        auto* library = dlopen (xlibName, RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            const auto* reason = dlerror();
            x.error = std::string ("cannot load ") + xlibName + " (" + (reason != nullptr ? reason : "not found") + ")";
            return x;
        }

        const auto find = [library, &x] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));

            if (function == nullptr && x.error.empty())
                x.error = std::string (xlibName) + " lacks " + name;
        };

        find (x.openDisplay, "XOpenDisplay");
        find (x.closeDisplay, "XCloseDisplay");
        find (x.displayName, "XDisplayName");
        find (x.setErrorHandler, "XSetErrorHandler");
        find (x.sync, "XSync");
        find (x.getImage, "XGetImage");
        return x;
    }();

    return loaded;
}

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. Without the test for a
// zero mask the loop would never end.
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

// The length of the run of ones: 0xf800 shifted down by 11 is 0x1f, which gives 5.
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

    if (bits == 0)
        return 0;

    const auto raw = (pixel & mask) >> channelShift (mask);
    // Scales to 0..255, adding half the divisor to round to nearest: a 5-bit 16 gives (16 * 255 +
    // 15) / 31 = 132, and 31 gives 255. An 8-bit value comes out unchanged.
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

bool loadLibrary (std::string& whyNot)
{
    whyNot = xlib().error;
    return whyNot.empty();
}

void ignoreProtocolErrors()
{
    if (xlib().error.empty())
        xlib().setErrorHandler (ignoreError);
}

bool canOpenDisplay (std::string& whyNot)
{
    if (! loadLibrary (whyNot))
        return false;

    auto* display = xlib().openDisplay (nullptr);

    if (display == nullptr)
    {
        const auto* name = xlib().displayName (nullptr);
        // For a null argument XDisplayName gives the value of DISPLAY, or an empty string when it
        // is not set, which selects the message.
        whyNot = (name != nullptr && *name != '\0') ? std::string ("cannot open X display ") + name
                                                    : std::string ("no X display: DISPLAY is not set");
        return false;
    }

    xlib().closeDisplay (display);
    return true;
}

std::vector<std::uint32_t> captureWindow (unsigned long window, int x, int y, int width, int height, std::string& error)
{
    if (! loadLibrary (error))
        return {};

    const auto& X = xlib();
    auto* display = X.openDisplay (nullptr);

    if (display == nullptr)
    {
        error = "cannot open the X display";
        return {};
    }

    // Lets errors of earlier requests on this connection arrive before recording starts, so they
    // are not blamed on the capture.
    X.sync (display, False);
    lastError = 0;
    auto* previousHandler = X.setErrorHandler (recordError);
    auto* image = X.getImage (display, static_cast<::Window> (window), x, y,
                              static_cast<unsigned int> (width), static_cast<unsigned int> (height), AllPlanes, ZPixmap);
    // A second round trip brings in any error still under way while recordError is installed; only
    // then does the previous handler return.
    X.sync (display, False);
    X.setErrorHandler (previousHandler);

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
                // XGetPixel deals with the image's depth and byte order, and the masks pick out
                // the channels. Red 0x12, green 0x34 and blue 0x56 are packed as 0xff123456.
                const auto p = XGetPixel (image, column, row);
                pixels.push_back (0xff000000u | (channelValue (p, image->red_mask) << 16)
                                  | (channelValue (p, image->green_mask) << 8) | channelValue (p, image->blue_mask));
            }
        }
    }

    if (image != nullptr)
        XDestroyImage (image);

    X.closeDisplay (display);
    return pixels;
}
} // namespace tanu::host::x11
