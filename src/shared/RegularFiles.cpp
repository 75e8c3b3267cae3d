// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/RegularFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty()
        && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode);
}

juce::String describeUnopenableFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return "no file is named";
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? juce::String ("it does not exist")
                                                   : "it cannot be reached: " + juce::String (std::strerror (errno));
    if (S_ISDIR (info.st_mode))
        return "it is a folder";
    if (! S_ISREG (info.st_mode))
        return "it is not a regular file";
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == EACCES ? juce::String ("it cannot be read (no permission)")
                               : "it cannot be read: " + juce::String (std::strerror (errno));
    ::close (fd);
    if (info.st_size == 0)
        return "it is empty";
    return {};
}

namespace
{
/** Reads a regular file: its first headBytes bytes when headBytes > 0 (the file may be longer),
    otherwise the whole file when it is at most maxBytes. */
bool readRegularFileBytes (const juce::File& file, std::size_t maxBytes, std::size_t headBytes,
                           std::vector<std::uint8_t>& out)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return false;

    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; the type is then
    // checked on the opened descriptor, so the file cannot be swapped after the check.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return false;

    bool ok = false;
    struct stat info {};

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
        && (headBytes > 0 || static_cast<std::uint64_t> (info.st_size) <= maxBytes))
    {
        const auto size = static_cast<std::uint64_t> (info.st_size);
        const auto expected = static_cast<std::size_t> (headBytes > 0 ? std::min<std::uint64_t> (size, headBytes) : size);
        std::vector<std::uint8_t> bytes (expected);
        std::size_t got = 0;
        ok = true;

        while (got < expected)
        {
            const auto n = ::read (fd, bytes.data() + got, expected - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                ok = false;
                break;
            }

            if (n == 0)
                break;   // shrank while reading: keep what is there

            got += static_cast<std::size_t> (n);
        }

        if (ok)
        {
            bytes.resize (got);
            out = std::move (bytes);
        }
    }

    ::close (fd);
    return ok;
}
} // namespace

bool readRegularFile (const juce::File& file, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
    return readRegularFileBytes (file, maxBytes, 0, out);
}

bool readRegularTextFile (const juce::File& file, std::size_t maxBytes, juce::String& text)
{
    text.clear();
    std::vector<std::uint8_t> bytes;
    if (! readRegularFile (file, maxBytes, bytes))
        return false;
    text = juce::String::createStringFromData (bytes.data(), (int) bytes.size());
    return true;
}

bool readRegularFileHead (const juce::File& file, std::size_t headBytes, std::vector<std::uint8_t>& out)
{
    return headBytes > 0 && readRegularFileBytes (file, 0, headBytes, out);
}

/** The file a path finally names, following symbolic links (also to a file that does not exist
    yet); none for a loop of links. */
juce::File resolveSymbolicLinks (const juce::File& file)
{
    auto f = file;
    for (int hops = 0; hops < 40; ++hops)
    {
        if (! f.isSymbolicLink())
            return f;
        char buffer[PATH_MAX];
        const auto n = ::readlink (f.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
        if (n <= 0)
            return {};
        const juce::String link (juce::CharPointer_UTF8 (buffer), (size_t) n);
        f = juce::File::isAbsolutePath (link) ? juce::File (link) : f.getParentDirectory().getChildFile (link);
    }
    return {};
}
} // namespace gwk
