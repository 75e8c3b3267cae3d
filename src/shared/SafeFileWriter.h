// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace gwk
{
/** Replaces a file's whole content, or creates the file: the bytes are written beside the target,
    synced to the disk, and renamed over it; then the folder is synced, so the new name is on the
    disk too. A failure (a read-only folder, a full disk) or a crash at any point leaves either the
    previous file or the whole new one under the name, never a partial one. A path that is a symbolic link stays one: the file it
    leads to is replaced, keeping its permissions. False when anything failed. */
bool replaceFileContentsSafely (const juce::File& file, const void* data, size_t numBytes);
} // namespace gwk
