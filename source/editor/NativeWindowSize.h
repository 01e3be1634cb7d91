#pragma once

namespace tarnwick
{
    // Tells the window manager, and a host that embeds the window, that the native window takes
    // exactly this size (physical pixels): its base, smallest and largest size. A host that
    // embeds a plug-in's window sizes its own from these hints; the framework leaves them
    // unset, and such a host then keeps the first size it saw, growing but never shrinking.
    void pinNativeWindowSize (void* nativeWindow, int width, int height);
}
