// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/TemporaryBeside.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

void closeDescriptor (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

/** Removes a file in a process of its own and returns at once: freeing a file of several GB can
    take the file system seconds, which a stop must not wait for. Falls back to removing it here. */
void unlinkWithoutWaiting (const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    sigset_t all, previous;
    sigfillset (&all);
    pthread_sigmask (SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls from here on (the program has other threads). No descriptor
        // stays open in the remover: no pipe's reader waits for it to go.
#ifdef SYS_close_range
        if (::syscall (SYS_close_range, 0u, ~0u, 0u) != 0)
#endif
            for (int fd = 0; fd < 4096; ++fd)
                ::close (fd);
        // The remover's own child does the work, so the program reaps the remover at once.
        if (::fork() == 0)
            ::unlink (path.c_str());
        ::_exit (0);
    }
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    if (child < 0)
    {
        ::unlink (path.c_str());
        return;
    }
    while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}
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

TemporaryBeside::TemporaryBeside (const juce::File& folder, const juce::String& stem, const juce::String& extension,
                                  int permissions)
{
    removeAbandoned (folder, stem, extension);
    const auto prefix = tempNamePrefix (folder, stem, extension);
    if (prefix.isEmpty())
    {
        error = std::strerror (ENAMETOOLONG);
        return;
    }
    // O_PATH: a folder the user may write in but not list still takes the file.
    folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
    {
        error = std::strerror (errno);
        return;
    }

    // The file is made nameless and locked, and only then given its name: another run's
    // removeAbandoned never finds it unlocked. A file system without nameless files gets the file
    // made by name and locked straight after.
    int unnamed = ::openat (folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, (mode_t) permissions);
    if (unnamed >= 0)
        ::flock (unnamed, LOCK_EX | LOCK_NB);

    juce::Random random;
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto name = prefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + extension;
        // Exclusively: nothing that appears there meanwhile is ever overwritten.
        int fd = -1;
        if (unnamed >= 0)
        {
            const auto self = "/proc/self/fd/" + juce::String (unnamed);
            if (::linkat (AT_FDCWD, self.toRawUTF8(), folderFd, name.toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
                std::swap (fd, unnamed);
        }
        else
        {
            fd = ::openat (folderFd, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t) permissions);
            if (fd >= 0)
                ::flock (fd, LOCK_EX | LOCK_NB); // held (and locked where the file system can) while the file is ours
        }
        if (fd >= 0)
        {
            lockFd = fd;
            file = juce::File (folder.getFullPathName() + "/" + name);
            return;
        }
        if (errno != EEXIST)
        {
            error = std::strerror (errno);
            closeDescriptor (unnamed);
            closeDescriptor (folderFd);
            return;
        }
    }
    error = "no free temporary name";
    closeDescriptor (unnamed);
    closeDescriptor (folderFd);
}

TemporaryBeside::~TemporaryBeside()
{
    remove();
}

void TemporaryBeside::remove (bool withoutWaiting)
{
    if (file != juce::File())
    {
        // The lock goes first: whoever lets go of a removed file last pays for freeing it, and
        // that must not be the caller when it asked not to wait.
        closeDescriptor (lockFd);
        const auto name = file.getFileName();
        const auto fullPath = file.getFullPathName();
        const int folder = folderFd >= 0 ? folderFd : AT_FDCWD;
        const char* path = folderFd >= 0 ? name.toRawUTF8() : fullPath.toRawUTF8();
        struct stat info {};
        if (::fstatat (folder, path, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode))
        {
            // The separate remover names the file by its path: only while that still leads into
            // the folder it was made in.
            struct stat then {}, now {};
            const bool folderInPlace = folderFd >= 0 && ::fstat (folderFd, &then) == 0
                                       && ::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &now) == 0
                                       && now.st_dev == then.st_dev && now.st_ino == then.st_ino;
            constexpr off_t largeFileBytes = 64 * 1024 * 1024;
            if (withoutWaiting && folderInPlace && info.st_size > largeFileBytes)
                unlinkWithoutWaiting (file);
            else
                ::unlinkat (folder, path, 0);
        }
    }
    file = juce::File();
    closeDescriptor (lockFd);
    closeDescriptor (folderFd);
}

bool TemporaryBeside::moveOnto (const juce::File& target, const std::function<juce::String()>& lastCheck, juce::String& whyNot)
{
    if (! isValid())
    {
        whyNot = error;
        return false;
    }
    // Another program may have removed the file meanwhile. (A writer that makes the file anew at
    // its name, as an encoder told to overwrite may, leaves the file it wrote there.)
    struct stat named {};
    if (::fstatat (folderFd, file.getFileName().toRawUTF8(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    {
        whyNot = "the temporary file " + file.getFullPathName() + " was removed by another program while it was written";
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
    closeDescriptor (lockFd);
    closeDescriptor (folderFd);
    syncFolderToDisk (target.getParentDirectory());
    return true;
}
} // namespace gwk
