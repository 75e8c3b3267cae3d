// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/X11ParentWindow.h"
#include <X11/Xlib.h>

namespace gwk::test
{
// Maps a bare window over its own display connection; if none opens, isValid() stays false and the
// destructor returns early.
X11ParentWindow::X11ParentWindow (int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XMapWindow (d, window);
    // The window must exist on the server before another connection uses its id.
    XSync (d, False);
}

X11ParentWindow::~X11ParentWindow()
{
    if (display == nullptr)
        return;
    auto* d = static_cast<Display*> (display);
    if (window != 0)
        XDestroyWindow (d, window);
    XSync (d, False);
    XCloseDisplay (d);
}
} // namespace gwk::test
