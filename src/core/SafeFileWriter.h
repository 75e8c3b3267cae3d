// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace gwk
{
/** Replaces a file's whole content, or creates the file: the bytes are written beside the target
    and renamed over it only once all of them are on disk, so a failure (a read-only folder, a full
    disk) leaves the previous file as it was. A path that is a symbolic link stays one: the file it
    leads to is replaced, keeping its permissions. False when anything failed. */
bool replaceFileContentsSafely (const juce::File& file, const void* data, size_t numBytes);
} // namespace gwk
