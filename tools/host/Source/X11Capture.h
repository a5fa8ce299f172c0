#pragma once

// Reads pixels of an on-screen X11 window. Kept apart from the framework's headers, whose names
// clash with Xlib's.

#include <cstdint>
#include <string>
#include <vector>

namespace tanu::host::x11
{
// True when an X server can be reached through $DISPLAY; otherwise the reason.
bool canOpenDisplay (std::string& whyNot);

// The area (x, y, width, height in window pixels) of the given window, as 0xAARRGGBB pixels row by
// row with alpha 0xff, including whatever child windows show there. Empty on failure.
std::vector<std::uint32_t> captureWindow (unsigned long window, int x, int y, int width, int height, std::string& error);
} // namespace tanu::host::x11
