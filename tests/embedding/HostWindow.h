#pragma once

// A host's top-level X11 window for a plug-in's window embedded in it, and the user's hand on that
// window through the XTest extension: moves, clicks, drags, the wheel and keys, with the host's
// loop run between the steps. Shared by the VST3 editor's embedding tests and the LV2 window's.

// After the other headers of a test: Xlib defines macros (None, Bool, Status) that clash with
// their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tanu::x11
{
// Where things are in the 800 by 400 editor: four 120-pixel knobs with equal gaps, vertically
// centred, and background between them.
struct Spot
{
    const char* name;
    int x, y;
};

constexpr Spot lowKnob { "the low knob", 124, 200 };
constexpr Spot highKnob { "the high knob", 676, 200 };
constexpr Spot background { "the background", 40, 40 };

using Clock = std::chrono::steady_clock;

//==============================================================================
// Every X error on any connection of the process, the plug-in's included: Xlib's error handler is
// one per process. The framework installs its own when it opens its display, so the tests put this
// one back once the editor is open (the framework restores the one it found when it closes).
inline std::mutex xErrorLock;
inline std::vector<std::string> xErrors;

inline int recordXError (Display* display, XErrorEvent* event)
{
    char text[256] {};
    XGetErrorText (display, event->error_code, text, sizeof (text));
    char where[96] {};
    std::snprintf (where, sizeof (where), " (request %d.%d, resource 0x%lx)", event->request_code, event->minor_code,
                   event->resourceid);
    const std::lock_guard<std::mutex> lock (xErrorLock);
    xErrors.push_back (std::string (text) + where);
    return 0;
}

inline std::vector<std::string> takeXErrors()
{
    const std::lock_guard<std::mutex> lock (xErrorLock);
    return std::exchange (xErrors, {});
}

//==============================================================================
// The host's top-level window, larger than the editor, holding the keyboard focus as a window
// manager would give it to a window the user clicked.
class HostWindow
{
public:
    explicit HostWindow (unsigned width = 1000, unsigned height = 600)
    {
        display = hostDisplay();

        if (display == nullptr)
            return;

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0x202020);
        XSelectInput (display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
        XStoreName (display, window, "host");

        // What a toolkit sets on its top-level windows. It also brings the window manager atoms
        // into being, which the plug-in only looks up: on a server without a window manager or
        // other toolkit client they do not exist yet, and the plug-in's requests naming them fail.
        const char* names[] { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN" };
        Atom atoms[std::size (names)] {};
        XInternAtoms (display, const_cast<char**> (names), static_cast<int> (std::size (names)), False, atoms);
        XSetWMProtocols (display, window, atoms + 1, 3);
        XChangeProperty (display, window, atoms[6], XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*> (atoms + 7), 1);
        XMapWindow (display, window);

        for (XEvent event;;)
        {
            XWindowEvent (display, window, StructureNotifyMask, &event);
            if (event.type == MapNotify)
                break;
        }

        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XSync (display, False);
        }
    }

    // One connection for the whole process, as a host keeps. The server resets itself when its
    // last client leaves, which happens between tests when the plug-in closes its own connection
    // with its last instance; a connection opened during that reset fails.
    static Display* hostDisplay()
    {
        static Display* const shared = []
        {
            XSetErrorHandler (recordXError);
            return XOpenDisplay (nullptr);
        }();

        return shared;
    }

    bool isOpen() const noexcept { return display != nullptr; }
    void* handle() const noexcept { return reinterpret_cast<void*> (window); }

    // The editor's X window: the host window's child.
    Window editorWindow() const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window result = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && count > 0)
            result = children[count - 1];

        if (children != nullptr)
            XFree (children);

        return result;
    }

    Window focus() const
    {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus (display, &focused, &revert);
        return focused;
    }

    // The name of a window for a failure message: the host's, or which other.
    std::string describe (Window w) const
    {
        if (w == window)
            return "the host's window";
        if (w == PointerRoot)
            return "PointerRoot";
        if (w == 0)
            return "no window";

        for (Window child = w;;)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;

            if (XQueryTree (display, child, &root, &parent, &children, &count) == 0)
                break;

            if (children != nullptr)
                XFree (children);

            if (parent == window)
                return "the editor's window (or one inside it)";

            if (parent == root || parent == 0)
                break;

            child = parent;
        }

        char hex[32];
        std::snprintf (hex, sizeof (hex), "0x%lx", w);
        return std::string ("another window, ") + hex;
    }

    // The key codes of the key presses that reached the host's window since the last call.
    std::vector<unsigned> takeKeyPresses()
    {
        std::vector<unsigned> keys;

        for (XEvent event; XCheckWindowEvent (display, window, KeyPressMask | KeyReleaseMask, &event);)
            if (event.type == KeyPress)
                keys.push_back (event.xkey.keycode);

        return keys;
    }

    // All windows on the server, the plug-in's included.
    int countWindows() const { return countBelow (DefaultRootWindow (display)); }

    // The pixels of an area of the editor's window.
    std::vector<unsigned long> capture (Window editor, int x, int y, int w, int h) const
    {
        std::vector<unsigned long> pixels;

        if (auto* image = XGetImage (display, editor, x, y, static_cast<unsigned> (w), static_cast<unsigned> (h), AllPlanes, ZPixmap))
        {
            for (int py = 0; py < h; ++py)
                for (int px = 0; px < w; ++px)
                    pixels.push_back (XGetPixel (image, px, py));

            XDestroyImage (image);
        }

        return pixels;
    }

    // Runs the host's loop (runLoop, a turn of it at a time) until the editor's window is on
    // screen and its first knob, at the given scale, is painted and still for three turns; the
    // window, or 0 after 10 s.
    template <typename RunLoop>
    Window waitUntilEditorShown (RunLoop&& runLoop, int scale = 1) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds (10);
        std::vector<unsigned long> previous;
        int stillPolls = 0;

        while (Clock::now() < deadline)
        {
            runLoop();

            const auto editor = editorWindow();
            XWindowAttributes attributes {};

            if (editor == 0 || XGetWindowAttributes (display, editor, &attributes) == 0 || attributes.map_state != IsViewable)
                continue;

            auto pixels = capture (editor, 64 * scale, 140 * scale, 120 * scale, 120 * scale);
            const bool uniform = std::all_of (pixels.begin(), pixels.end(), [&] (auto p)
                                              { return p == pixels.front(); });
            stillPolls = (! pixels.empty() && ! uniform && pixels == previous) ? stillPolls + 1 : 0;
            previous = std::move (pixels);

            if (stillPolls >= 3)
                return editor;
        }

        return 0;
    }

    //==============================================================================
    // The user's hand, through XTest, at points of the editor's window.
    void moveTo (Window editor, int x, int y) const
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (display, editor, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, CurrentTime);
        XSync (display, False);
    }

    void button (unsigned number, bool down) const
    {
        XTestFakeButtonEvent (display, number, down ? True : False, CurrentTime);
        XSync (display, False);
    }

    void key (KeySym symbol) const
    {
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XSync (display, False);
    }

    unsigned keyCode (KeySym symbol) const { return XKeysymToKeycode (display, symbol); }

    Display* display = nullptr;
    Window window = 0;

private:
    int countBelow (Window w) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        int total = 1;

        if (XQueryTree (display, w, &root, &parent, &children, &count) != 0)
            for (unsigned i = 0; i < count; ++i)
                total += countBelow (children[i]);

        if (children != nullptr)
            XFree (children);

        return total;
    }
};

//==============================================================================
// What the user's hand does on the editor.
enum class Gesture {
    click,
    doubleClick,
    drag,
    wheel,
};

// Performs the gesture at a spot, running the host's loop between the steps as a user's pace would,
// and checking after every step that the input focus is still the host's. Returns the first
// window other than the host's that held it, or 0.
inline Window perform (Gesture gesture, const Spot& spot, HostWindow& host, const std::function<void()>& runHostLoop,
                       Window editorWindow)
{
    Window stolen = 0;
    const auto step = [&] (auto action)
    {
        action();
        runHostLoop();
        const auto focused = host.focus();
        if (stolen == 0 && focused != host.window)
            stolen = focused;
    };

    step ([&]
          { host.moveTo (editorWindow, spot.x, spot.y); });

    switch (gesture)
    {
        case Gesture::click:
            step ([&]
                  { host.button (1, true); });
            step ([&]
                  { host.button (1, false); });
            break;

        case Gesture::doubleClick:
            host.button (1, true);
            host.button (1, false);
            step ([&]
                  { host.button (1, true); });
            step ([&]
                  { host.button (1, false); });
            break;

        case Gesture::drag:
            step ([&]
                  { host.button (1, true); });
            // Upwards, which turns a knob up, in steps the framework sees as separate moves.
            for (int dy = 5; dy <= 60; dy += 5)
                step ([&]
                      { host.moveTo (editorWindow, spot.x, spot.y - dy); });
            step ([&]
                  { host.button (1, false); });
            break;

        case Gesture::wheel:
            for (int i = 0; i < 3; ++i)
            {
                step ([&]
                      { host.button (4, true); });
                step ([&]
                      { host.button (4, false); });
            }
            break;
    }

    return stolen;
}

inline const char* nameOf (Gesture gesture)
{
    switch (gesture)
    {
        case Gesture::click: return "click";
        case Gesture::doubleClick: return "doubleClick";
        case Gesture::drag: return "drag";
        case Gesture::wheel: return "wheel";
    }

    return "?";
}
} // namespace tanu::x11
