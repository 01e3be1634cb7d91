// Part of the standalone application only. The framework's window system takes for granted
// that an X display can be opened and crashes when none can; the app says so instead, in one
// line, before the framework starts.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace
{
    bool canOpenDisplay()
    {
        // The same library the framework loads for its windows.
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

        if (x11 == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        const auto open = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
        const auto close = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));
        auto* display = open != nullptr && close != nullptr ? open (nullptr) : nullptr;

        if (display != nullptr)
            close (display);

        ::dlclose (x11);
        return display != nullptr;
    }

    // Runs before main, and so before the framework's application starts.
    const bool displayChecked = []
    {
        if (! canOpenDisplay())
        {
            const auto* name = std::getenv ("DISPLAY");
            std::fprintf (stderr, "Tarnwick: no display found (%s%s); start it from a desktop session or under a virtual "
                                  "display (xvfb-run -a Tarnwick). tarnwick-render renders without one.\n",
                          name != nullptr && *name != '\0' ? "cannot open DISPLAY=" : "DISPLAY is not set",
                          name != nullptr && *name != '\0' ? name : "");
            std::_Exit (1);
        }

        return true;
    }();
}
