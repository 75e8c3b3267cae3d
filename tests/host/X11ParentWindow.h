// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace gwk::test
{
/** A host's top-level X11 window that a plug-in's editor is embedded into (Xlib's names stay in the
    .cpp, away from the VST3 SDK's and JUCE's). */
class X11ParentWindow
{
public:
    X11ParentWindow (int width, int height);
    ~X11ParentWindow();
    bool isValid() const noexcept { return window != 0; }
    /** The window's id, as IPlugView::attached takes it. */
    void* handle() const noexcept { return reinterpret_cast<void*> (window); }

private:
    void* display = nullptr;
    unsigned long window = 0;
};
} // namespace gwk::test
