/*
 * Sets an X11 window's base, smallest and largest size hints to one size, over a display
 * connection opened for that call alone.
 */
#include "editor/NativeWindowSize.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace tarnwick
{
void pinNativeWindowSize (void* nativeWindow, int width, int height)
{
    if (nativeWindow == nullptr || width <= 0 || height <= 0)
        return;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto window = (Window) (std::uintptr_t) nativeWindow;
    XSizeHints hints {};
    long supplied = 0;
    // Reads the present hints first, so that those not changed below are written back as they
    // were.
    XGetWMNormalHints (display, window, &hints, &supplied);
    hints.flags |= PBaseSize | PMinSize | PMaxSize;
    hints.base_width = hints.min_width = hints.max_width = width;
    hints.base_height = hints.min_height = hints.max_height = height;
    XSetWMNormalHints (display, window, &hints);
    XCloseDisplay (display);    // sends what is queued
}
}
