// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/VJOutputBridge.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
// The pixel rows go out exactly as the framework keeps an ARGB pixel in memory, which is the
// blue, green, red, alpha byte order only on a little-endian machine.
static_assert (std::endian::native == std::endian::little, "the VJ frame file's pixels are stored as BGRA bytes");

namespace
{
/** Opens the frame file for writing without following a symbolic link. Refuses anything but a
    regular file owned by this user; a new file is created readable and writable by its owner only.
    Non-blocking open so that a FIFO planted at the path cannot hang the stage. Returns -1 on failure. */
int openFrameFileForWriting (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (fd);
        return -1;
    }

    const int flags = ::fcntl (fd, F_GETFL);
    if (flags != -1)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    // A file left by an earlier run with wider access rights is narrowed to its owner.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::fchmod (fd, S_IRUSR | S_IWUSR);
    return fd;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

/** Sequential writer with a 32 KB buffer; blocks larger than the buffer go straight to the file. */
class BufferedFileWriter
{
public:
    explicit BufferedFileWriter (int fileDescriptor) : fd (fileDescriptor) {}

    void write (const void* data, size_t size)
    {
        if (! ok)
            return;
        if (used + size <= sizeof (buffer))
        {
            std::memcpy (buffer + used, data, size);
            used += size;
            return;
        }
        flush();
        if (size >= sizeof (buffer))
            ok = ok && writeAll (fd, static_cast<const char*> (data), size);
        else if (ok)
        {
            std::memcpy (buffer, data, size);
            used = size;
        }
    }

    bool flush()
    {
        if (ok && used > 0)
            ok = writeAll (fd, buffer, used);
        used = 0;
        return ok;
    }

private:
    int fd;
    char buffer[32768];
    size_t used = 0;
    bool ok = true;
};

void putLittleEndian32 (unsigned char* dest, std::uint32_t value)
{
    dest[0] = (unsigned char) (value & 0xff);
    dest[1] = (unsigned char) ((value >> 8) & 0xff);
    dest[2] = (unsigned char) ((value >> 16) & 0xff);
    dest[3] = (unsigned char) ((value >> 24) & 0xff);
}

std::uint32_t getLittleEndian32 (const unsigned char* src)
{
    return (std::uint32_t) src[0] | ((std::uint32_t) src[1] << 8) | ((std::uint32_t) src[2] << 16)
           | ((std::uint32_t) src[3] << 24);
}
} // namespace

VJOutputBridge::VJOutputBridge()
    : frameFile (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (frameFileName))
{
}

VJOutputBridge::~VJOutputBridge()
{
    // Only a file this bridge wrote goes: another stage may be publishing into the same path.
    if (! publishedIntoFile)
        return;
    const auto path = frameFile.getFullPathName();
    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
        ::unlink (path.toRawUTF8());
}

bool VJOutputBridge::publishFrame (const juce::Image& image)
{
    if (! enabled || image.isNull() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return false;

    // Rows are copied as they are, so they must be premultiplied 32-bit ARGB pixels.
    const juce::Image source = image.getFormat() == juce::Image::ARGB ? image
                                                                       : image.convertedToFormat (juce::Image::ARGB);

    const int fd = openFrameFileForWriting (frameFile);
    if (fd < 0)
        return false;
    publishedIntoFile = true;

    const int width = source.getWidth(), height = source.getHeight();
    ++frameCounter;
    unsigned char header[headerSize];
    std::memcpy (header, "ALVJ", 4);
    putLittleEndian32 (header + 4, (std::uint32_t) width);
    putLittleEndian32 (header + 8, (std::uint32_t) height);
    putLittleEndian32 (header + 12, frameCounter);

    bool ok = ::lseek (fd, 0, SEEK_SET) == 0;
    if (ok)
    {
        BufferedFileWriter writer (fd);
        writer.write (header, sizeof (header));

        const juce::Image::BitmapData pixels (source, juce::Image::BitmapData::readOnly);
        const size_t rowBytes = (size_t) width * 4;
        if (pixels.pixelStride == 4 && (size_t) pixels.lineStride == rowBytes)
            writer.write (pixels.getLinePointer (0), rowBytes * (size_t) height);
        else
            for (int y = 0; y < height; ++y)
                writer.write (pixels.getLinePointer (y), rowBytes);
        ok = writer.flush();
    }

    if (::close (fd) != 0)
        ok = false;
    return ok;
}

bool VJOutputBridge::readPublishedHeader (VJFrameHeader& header) const
{
    const int fd = ::open (frameFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    unsigned char bytes[headerSize];
    size_t got = 0;
    struct stat info {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        while (got < sizeof (bytes))
        {
            const auto n = ::read (fd, bytes + got, sizeof (bytes) - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t> (n);
        }
    }
    ::close (fd);

    if (got != sizeof (bytes) || std::memcmp (bytes, "ALVJ", 4) != 0)
        return false;
    std::memcpy (header.magic, bytes, 4);
    header.width = (std::int32_t) getLittleEndian32 (bytes + 4);
    header.height = (std::int32_t) getLittleEndian32 (bytes + 8);
    header.frameCounter = getLittleEndian32 (bytes + 12);
    return true;
}
} // namespace gwk
