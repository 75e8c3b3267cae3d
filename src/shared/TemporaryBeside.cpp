// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/TemporaryBeside.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
namespace
{
const juce::String tempMarker (".part-");

/** The start of the temporary names for `stem` in `folder` ("." + stem + ".part-"), the stem
    shortened so that the whole name stays within the file system's limit; empty when even an
    empty stem does not fit. */
juce::String tempNamePrefix (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    const int fixedBytes = 1 + (int) tempMarker.getNumBytesAsUTF8() + 16 + (int) extension.getNumBytesAsUTF8();
    const int stemBytes = maxFileNameBytes (folder) - fixedBytes;
    if (stemBytes < 0)
        return {};
    return "." + truncateUtf8 (stem, stemBytes) + tempMarker;
}
} // namespace

juce::String truncateUtf8 (const juce::String& text, int maxBytes)
{
    if ((int) text.getNumBytesAsUTF8() <= maxBytes)
        return text;
    const char* utf8 = text.toRawUTF8();
    int end = juce::jmax (0, maxBytes);
    while (end > 0 && (((unsigned char) utf8[end]) & 0xc0) == 0x80)
        --end;
    return juce::String::fromUTF8 (utf8, end);
}

int maxFileNameBytes (const juce::File& folder)
{
    auto f = folder;
    while (! f.isDirectory() && f.getParentDirectory() != f)
        f = f.getParentDirectory();
    const long limit = ::pathconf (f.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 && limit < INT_MAX ? (int) limit : NAME_MAX;
}

bool syncFileToDisk (const juce::File& f)
{
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

void syncFolderToDisk (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
}

void TemporaryBeside::removeAbandoned (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    const auto prefix = tempNamePrefix (folder, stem, extension);
    if (prefix.isEmpty())
        return;
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return;
    while (const auto* entry = ::readdir (dir))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        if (! name.startsWith (prefix) || ! name.endsWith (extension))
            continue;
        const auto middle = name.substring (prefix.length(), name.length() - extension.length());
        if (middle.length() != 16 || ! middle.containsOnly ("0123456789abcdef"))
            continue;
        // Only a regular file of our own that nobody holds locked (its run is gone), and only
        // the one that was opened: never what took its name meanwhile.
        const auto path = folder.getChildFile (name).getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened {}, named {};
        if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_uid == ::geteuid()
            && ::flock (fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat (path.toRawUTF8(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlink (path.toRawUTF8());
        ::close (fd);
    }
    ::closedir (dir);
}

TemporaryBeside::TemporaryBeside (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    removeAbandoned (folder, stem, extension);
    const auto prefix = tempNamePrefix (folder, stem, extension);
    if (prefix.isEmpty())
    {
        error = std::strerror (ENAMETOOLONG);
        return;
    }

    juce::Random random;
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto name = prefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + extension;
        const auto candidate = juce::File (folder.getFullPathName() + "/" + name);
        // Exclusively: nothing that appears there meanwhile is ever overwritten.
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                lockFd = fd;
            else
                ::close (fd);
            file = candidate;
            return;
        }
        if (errno != EEXIST)
        {
            error = std::strerror (errno);
            return;
        }
    }
    error = "no free temporary name";
}

TemporaryBeside::~TemporaryBeside()
{
    remove();
}

void TemporaryBeside::remove()
{
    if (file != juce::File() && file.existsAsFile())
        file.deleteFile();
    file = juce::File();
    if (lockFd >= 0)
        ::close (lockFd);
    lockFd = -1;
}

bool TemporaryBeside::moveOnto (const juce::File& target, const std::function<juce::String()>& lastCheck, juce::String& whyNot)
{
    if (! isValid())
    {
        whyNot = error;
        return false;
    }
    if (! syncFileToDisk (file))
    {
        whyNot = "could not write the file to disk";
        return false;
    }
    if (lastCheck)
        if (const auto why = lastCheck(); why.isNotEmpty())
        {
            whyNot = why;
            return false;
        }
    if (std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        whyNot = std::strerror (errno);
        return false;
    }
    file = juce::File(); // no longer ours to remove
    if (lockFd >= 0)
        ::close (lockFd);
    lockFd = -1;
    syncFolderToDisk (target.getParentDirectory());
    return true;
}
} // namespace gwk
