#pragma once

// Reads pixels of an on-screen X11 window. Kept apart from the framework's headers, whose names
// clash with Xlib's.

#include <cstdint>
#include <string>
#include <vector>

namespace tanu::host::x11
{
// True when the X11 client library (libX11.so.6) could be opened; otherwise the reason. It is opened
// at the first call of any function here, never at start-up.
bool loadLibrary (std::string& whyNot);

// True when an X server can be reached through $DISPLAY; otherwise the reason.
bool canOpenDisplay (std::string& whyNot);

// Makes X protocol errors non-fatal for the whole process. Xlib's default handler exits on the first
// one, and the framework only replaces it in GUI applications; a window on a bare X server without
// a window manager (Xvfb) meets a few harmless ones, such as hints for atoms nobody defined.
void ignoreProtocolErrors();

// The area (x, y, width, height in window pixels) of the given window, as 0xAARRGGBB pixels row by
// row with alpha 0xff, including whatever child windows show there. Empty on failure.
std::vector<std::uint32_t> captureWindow (unsigned long window, int x, int y, int width, int height, std::string& error);
} // namespace tanu::host::x11
