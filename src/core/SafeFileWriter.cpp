// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SafeFileWriter.h"
#include "shared/RegularFiles.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
bool replaceFileContentsSafely (const juce::File& file, const void* data, size_t numBytes)
{
    if (file == juce::File() || file.isDirectory())
        return false;
    const auto target = resolveSymbolicLinks (file);
    if (target == juce::File() || target.isDirectory())
        return false;
    // Only a regular file is ever replaced: never a device or a pipe.
    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && ! S_ISREG (existing.st_mode))
        return false;
    juce::TemporaryFile temp (target); // removed with `temp` unless it replaced the target
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        const bool written = out.write (data, numBytes);
        out.flush();
        if (! written || out.getStatus().failed())
            return false;
    }
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0
        && ::chmod (temp.getFile().getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
        return false;
    return temp.getFile().getSize() == (juce::int64) numBytes && temp.overwriteTargetFileWithTemporary();
}
} // namespace gwk
