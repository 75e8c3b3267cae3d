// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/SafeFileWriter.h"
#include "shared/RegularFiles.h"
#include "shared/TemporaryBeside.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
namespace
{
// Tries again when a signal interrupts the open, and adds O_CLOEXEC so that a program started
// meanwhile does not inherit the descriptor.
int openRetrying (const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open (path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte and asks the kernel to put them on the disk before returning true.
bool writeAllAndSync (const juce::File& file, const void* data, size_t numBytes)
{
    const int fd = openRetrying (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    bool ok = true;
    // One write may take only part of the bytes, so `done` moves on by what was taken. With
    // numBytes 0 the loop is skipped and an emptied file counts as success.
    while (ok && done < numBytes)
    {
        const auto n = ::write (fd, bytes + done, numBytes - done);
        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    ok = ok && ::fsync (fd) == 0;
    // close comes first in the expression so that the descriptor is released after a failure too;
    // its own error counts, since a file system may report a late write error there.
    return ::close (fd) == 0 && ok;
}

} // namespace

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
    // Removed with `temp` unless it replaced the target.
    TemporaryBeside temp (target.getParentDirectory(), target.getFileNameWithoutExtension(), target.getFileExtension());
    if (! temp.isValid() || ! writeAllAndSync (temp.getFile(), data, numBytes))
        return false;
    // The temporary file has a mode of its own, so an existing target's mode is copied before the
    // rename. The mask 07777 drops the file-type bits; a target that does not exist yet skips
    // this.
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0
        && ::chmod (temp.getFile().getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
        return false;
    if (temp.getFile().getSize() != (juce::int64) numBytes)
        return false;
    juce::String whyNot;
    return temp.moveOnto (target, {}, whyNot);
}
} // namespace gwk
