// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorEngine.h"
#include "compressor/CompressorStreams.h"
#include "shared/JsonParsing.h"
#include "shared/RegularFiles.h"
#include "shared/TemporaryBeside.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace gwk
{
using namespace mediarules;

namespace
{
using Clock = std::chrono::steady_clock;

/** Runs a short query and returns its output; empty when it could not run, failed, ran out of time or was stopped. */
juce::String runProbe (ProcessLauncher& launcher, const juce::StringArray& args, int timeoutMs,
                       const std::function<bool()>& shouldStop, bool* stopped = nullptr)
{
    const auto run = runAndCapture (launcher, args, childOptions (ProcessOptions::captureOutput()), timeoutMs, shouldStop);
    if (stopped != nullptr)
        *stopped = run.stopped;
    if (! run.started || run.timedOut || run.stopped)
        return {};
    return run.getOutputText();
}

bool isRegular (const juce::File& file)
{
    struct stat info {};
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool probeAudio (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                 const std::function<bool()>& shouldStop, bool* stopped = nullptr)
{
    // Only regular files: ffprobe would wait for ever for a FIFO's writer.
    if (! isRegular (file))
        return false;
    return runProbe (launcher,
                     { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                       "-select_streams", "a", "-show_entries", "stream=codec_type",
                       "-of", "default=noprint_wrappers=1:nokey=1", file.getFullPathName() },
                     timeoutMs, shouldStop, stopped)
               .trim().isNotEmpty();
}

double probeDuration (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                      const std::function<bool()>& shouldStop, bool* stopped = nullptr)
{
    if (! isRegular (file))
        return 0.0;
    const auto text = runProbe (launcher,
                                { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                  "-show_entries", "format=duration",
                                  "-of", "default=noprint_wrappers=1:nokey=1", file.getFullPathName() },
                                timeoutMs, shouldStop, stopped);
    return leadingDecimal (text.trim());
}

/** The size, identity and time of a file, to tell whether it is still the file that was read. */
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified {};

    static FileIdentity of (const juce::File& f)
    {
        FileIdentity id;
        struct stat info {};
        if (::stat (f.getFullPathName().toRawUTF8(), &info) == 0)
            id = { info.st_dev, info.st_ino, info.st_size, info.st_mtim };
        return id;
    }
    bool operator== (const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec;
    }
};

/** Whether the file's permission bits let us write it. Read from the mode, not asked of the
    kernel, so that a file its owner made read-only is respected by root too. */
bool modeAllowsWriting (const struct stat& info)
{
    const uid_t me = ::geteuid();
    if (me == 0 || me == info.st_uid)
        return (info.st_mode & S_IWUSR) != 0;
    if (::getegid() == info.st_gid)
        return (info.st_mode & S_IWGRP) != 0;
    gid_t groups[256];
    const int n = ::getgroups (256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == info.st_gid)
            return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

/** The last lines the encoder said besides its progress: a bounded tail, whatever it writes. */
class MessageTail
{
public:
    static constexpr size_t maxLines = 40, maxBytes = 8192, maxLineBytes = 1024;

    void add (juce::String line)
    {
        line = line.trimEnd();
        if (line.trim().isEmpty() || isChatter (line))
            return;
        if (line.getNumBytesAsUTF8() > maxLineBytes)
            line = truncateUtf8 (line, (int) maxLineBytes) + " [...]";
        bytes += line.getNumBytesAsUTF8();
        lines.push_back (line);
        while (lines.size() > maxLines || bytes > maxBytes)
        {
            bytes -= lines.front().getNumBytesAsUTF8();
            lines.pop_front();
            dropped = true;
        }
    }

    juce::String text() const
    {
        juce::StringArray all;
        if (dropped)
            all.add ("[...]");
        for (const auto& l : lines)
            all.add (l);
        return all.joinIntoString ("\n");
    }

private:
    /** An encoder library's description of itself and its statistics: never the cause of a failure. */
    static bool isChatter (const juce::String& line)
    {
        const auto t = line.trimStart();
        return t.startsWith ("x265 [info]:") || t.startsWith ("Svt[info]:")
               || (t.startsWith ("encoded ") && t.contains (" frames in "))
               // What our own "copy everything, encode the videos" options make it say each time.
               || t.startsWith ("Multiple -c, -codec, -acodec, -vcodec, -scodec or -dcodec options specified");
    }

    std::deque<juce::String> lines;
    size_t bytes = 0;
    bool dropped = false;
};

juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}

/** Gives `f` the original's owner and group (as far as we may), permissions and times. */
void takeOverAttributes (const juce::File& f, const struct stat& original)
{
    const auto path = f.getFullPathName();
    if (::chown (path.toRawUTF8(), original.st_uid, original.st_gid) != 0)
        (void) ::chown (path.toRawUTF8(), (uid_t) -1, original.st_gid); // the group alone, where we belong to it
    ::chmod (path.toRawUTF8(), original.st_mode & 07777); // after chown, which may clear set-id bits
    const timespec times[2] = { original.st_atim, original.st_mtim };
    ::utimensat (AT_FDCWD, path.toRawUTF8(), times, 0);
}

/** The names of a file's extended attributes (its ACL among them, as "system.posix_acl_access"). */
juce::StringArray extendedAttributeNames (const juce::String& path)
{
    juce::StringArray names;
    const auto size = ::listxattr (path.toRawUTF8(), nullptr, 0);
    if (size <= 0)
        return names;
    std::vector<char> list ((size_t) size + 1, 0);
    const auto got = ::listxattr (path.toRawUTF8(), list.data(), list.size() - 1);
    for (ssize_t i = 0; i < got;)
    {
        const juce::String name (list.data() + i);
        names.add (name);
        i += (ssize_t) std::strlen (list.data() + i) + 1;
    }
    return names;
}

juce::String userName (uid_t uid)
{
    if (const auto* pw = ::getpwuid (uid))
        return juce::String (pw->pw_name) + " (" + juce::String ((int) uid) + ")";
    return juce::String ((int) uid);
}

juce::String groupName (gid_t gid)
{
    if (const auto* gr = ::getgrgid (gid))
        return juce::String (gr->gr_name) + " (" + juce::String ((int) gid) + ")";
    return juce::String ((int) gid);
}

/** Gives `f`, which is to take the original's place, everything that says who may do what
    with the original: its owner and group, its ACL and other extended attributes, its
    permissions and times. Empty when all of it was kept, else what could not be (then `f`
    must not take the original's place). */
juce::String keepWhatTheOriginalHad (const juce::File& f, const juce::File& originalFile, const struct stat& original)
{
    const auto path = f.getFullPathName();
    const auto from = originalFile.getFullPathName();
    if (::chown (path.toRawUTF8(), original.st_uid, original.st_gid) != 0)
    {
        struct stat own {};
        ::stat (path.toRawUTF8(), &own);
        if (own.st_uid != original.st_uid)
            return "the original belongs to " + userName (original.st_uid) + ", and a file written by "
                   + userName (::geteuid()) + " cannot be given to another owner";
        if (::chown (path.toRawUTF8(), (uid_t) -1, original.st_gid) != 0)
            return "the original's group " + groupName (original.st_gid) + " cannot be kept (" + errnoText (errno) + ")";
    }

    // The ACL (an extra user's entry, a user who is denied) and the user's own attributes,
    // exactly as the original has them; nothing the new file got from its folder that the
    // original does not have.
    // (A file's security label is the system's to give by its policy, not copied.)
    auto wanted = extendedAttributeNames (from);
    wanted.removeString ("security.selinux");
    for (const auto& name : extendedAttributeNames (path))
        if (! wanted.contains (name) && (name.startsWith ("user.") || name.startsWith ("system.posix_acl")))
            if (::removexattr (path.toRawUTF8(), name.toRawUTF8()) != 0)
                return "the folder's " + name + " could not be taken off the new file (" + errnoText (errno) + ")";
    for (const auto& name : wanted)
    {
        const auto size = ::getxattr (from.toRawUTF8(), name.toRawUTF8(), nullptr, 0);
        std::vector<char> value ((size_t) std::max<ssize_t> (size, 0) + 1);
        const auto got = size < 0 ? -1 : ::getxattr (from.toRawUTF8(), name.toRawUTF8(), value.data(), value.size());
        if (got < 0 || ::setxattr (path.toRawUTF8(), name.toRawUTF8(), value.data(), (size_t) got, 0) != 0)
            return "the original's " + juce::String (name.startsWith ("system.posix_acl") ? "access control list (" + name + ")"
                                                                                           : "extended attribute " + name)
                   + " cannot be kept (" + errnoText (errno) + ")";
    }

    if (::chmod (path.toRawUTF8(), original.st_mode & 07777) != 0) // after chown, which may clear set-id bits
        return "the original's permissions cannot be kept (" + errnoText (errno) + ")";
    const timespec times[2] = { original.st_atim, original.st_mtim };
    ::utimensat (AT_FDCWD, path.toRawUTF8(), times, 0);
    return {};
}

/** Copies `source` to a new temporary file beside `target`, then renames that onto
    `target`: the target is replaced whole or not at all. */
bool copyThenRename (const juce::File& source, const juce::File& target, const struct stat& attributes, juce::String& error)
{
    TemporaryBeside temp (target.getParentDirectory(), target.getFileNameWithoutExtension(), target.getFileExtension());
    if (! temp.isValid())
    {
        error = temp.getError();
        return false;
    }

    bool ok = false;
    {
        juce::FileInputStream in (source);
        std::unique_ptr<juce::FileOutputStream> out (temp.getFile().createOutputStream());
        if (in.openedOk() && out != nullptr && out->openedOk())
        {
            out->setPosition (0);
            out->truncate();
            const auto copied = out->writeFromInputStream (in, -1);
            out->flush();
            ok = copied == source.getSize() && out->getStatus().wasOk();
            if (! ok && out->getStatus().getErrorMessage().contains (errnoText (ENOSPC)))
                error = "the disk is full (" + errnoText (ENOSPC) + ")";
        }
        if (! ok && error.isEmpty())
            error = "could not copy the compressed file";
    }
    if (! ok)
        return false;
    takeOverAttributes (temp.getFile(), attributes);
    return temp.moveOnto (target, {}, error);
}

/** Puts the finished `result` (a file beside `original`) in place of the original by an
    atomic rename, with the original's owner, group, permissions and times. The result is
    written to the disk first; `lastCheck`, asked right before the rename, may still keep the
    original (its text says why). The original is never deleted first: on failure both files
    are as they were. */
bool replaceOriginal (TemporaryBeside& result, const juce::File& original, const std::function<juce::String()>& lastCheck,
                      juce::String& error)
{
    const auto path = result.getFile().getFullPathName();
    const auto resultMode = [&]
    {
        struct stat info {};
        return ::stat (path.toRawUTF8(), &info) == 0 ? (mode_t) (info.st_mode & 07777) : (mode_t) 0644;
    }();
    const auto checkThenTakeOver = [&]() -> juce::String
    {
        if (const auto why = lastCheck(); why.isNotEmpty())
            return why;
        struct stat originalInfo {};
        if (::stat (original.getFullPathName().toRawUTF8(), &originalInfo) != 0)
            return errnoText (errno);
        return keepWhatTheOriginalHad (result.getFile(), original, originalInfo);
    };
    if (result.moveOnto (original, checkThenTakeOver, error))
        return true;
    ::chmod (path.toRawUTF8(), resultMode);
    return false;
}

/** Moves our finished temporary file onto the output, which keeps its permissions when
    it was there before. */
bool moveOntoOutput (TemporaryBeside& temp, const juce::File& target, juce::String& error)
{
    struct stat existing {};
    const bool replacing = ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0;
    if (replacing)
        ::chmod (temp.getFile().getFullPathName().toRawUTF8(), existing.st_mode & 07777);

    if (temp.moveOnto (target, {}, error))
        return true;
    if (error == errnoText (EXDEV))
    {
        // Another file system: copied beside the output, then renamed there.
        struct stat own {};
        if (::stat (temp.getFile().getFullPathName().toRawUTF8(), &own) != 0)
        {
            error = errnoText (errno);
            return false;
        }
        if (replacing)
            own.st_mode = existing.st_mode;
        own.st_mtim.tv_nsec = own.st_atim.tv_nsec = UTIME_NOW;
        error = {};
        if (copyThenRename (temp.getFile(), target, own, error))
        {
            temp.remove();
            return true;
        }
    }
    return false;
}

/** "a FIFO", "a folder" ... for what is not a regular file. */
juce::String describeFileKind (mode_t mode)
{
    if (S_ISDIR (mode))  return "a folder";
    if (S_ISFIFO (mode)) return "a FIFO (named pipe)";
    if (S_ISCHR (mode))  return "a character device";
    if (S_ISBLK (mode))  return "a block device";
    if (S_ISSOCK (mode)) return "a socket";
    return "not a regular file";
}

/** Lines of the encoder's "-progress" report ("frame=12", "out_time_us=...", ...):
    they say how far it got, never what went wrong. */
bool isProgressLine (const juce::String& line)
{
    static const juce::StringArray keys { "frame", "fps", "bitrate", "total_size", "out_time_us", "out_time_ms",
                                          "out_time", "dup_frames", "drop_frames", "speed", "progress" };
    const int equals = line.indexOfChar ('=');
    if (equals <= 0)
        return false;
    const auto key = line.substring (0, equals);
    return key.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_") && (keys.contains (key) || key.startsWith ("stream_"));
}

juce::String formatProgress (double seconds, double duration, float fraction)
{
    char text[128];
    std::snprintf (text, sizeof (text), "Encoding: %.1f / %.1f sec (%.0f%%)", seconds, duration, (double) fraction * 100.0);
    return text;
}
} // namespace

//==============================================================================
bool CompressorEngine::isFFmpegAvailable (ProcessLauncher& launcher, int timeoutMs)
{
    const auto output = runProbe (launcher, { "ffmpeg", "-version" }, timeoutMs, {});
    return output.containsIgnoreCase ("ffmpeg version");
}

bool CompressorEngine::hasAudioStream (const juce::File& file, ProcessLauncher& launcher, int timeoutMs)
{
    return probeAudio (launcher, file, timeoutMs, {});
}

double CompressorEngine::getVideoDurationSeconds (const juce::File& file, ProcessLauncher& launcher, int timeoutMs)
{
    return probeDuration (launcher, file, timeoutMs, {});
}

juce::String CompressorEngine::formatBytes (juce::int64 bytes)
{
    static const char* const units[] = { "B", "KB", "MB", "GB", "TB" };
    double value = (double) bytes;
    int unit = 0;
    while (std::abs (value) >= 1024.0 && unit < 4)
    {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf (text, sizeof (text), "%.2f %s", value, units[unit]);
    return text;
}

juce::String CompressorEngine::describeSaving (juce::int64 originalSize, juce::int64 compressedSize)
{
    const double percent = originalSize > 0 ? (double) std::llabs (originalSize - compressedSize) / (double) originalSize * 100.0 : 0.0;
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.1f%%", percent);
    const juce::String text (buffer);
    if (compressedSize > originalSize)
        return "none: larger by " + formatBytes (compressedSize - originalSize) + " (" + text + " more)";
    return formatBytes (originalSize - compressedSize) + " (" + text + " saved)";
}

const char* const CompressorEngine::inputFormatWhitelist = "mov,matroska,avi,mpegts,mpeg,flv,asf,ogg";

juce::String CompressorEngine::containerForName (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".mp4" || extension == ".m4v") return "mp4";
    if (extension == ".mov")  return "mov";
    if (extension == ".mkv")  return "matroska";
    if (extension == ".webm") return "webm";
    if (extension == ".avi")  return "avi";
    return {};
}

juce::File CompressorEngine::resolvePath (const juce::String& text, const juce::File& base)
{
    auto path = text;
    if (path == "~" || path.startsWith ("~/"))
        path = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + path.substring (1);
    else if (! path.startsWithChar ('/'))
        path = base.getFullPathName() + "/" + path;

    // The folder part as the kernel reads it (a link first, then the ".." after it): the
    // deepest folder of the path that exists is resolved, the rest is added to it.
    auto folderPart = path.upToLastOccurrenceOf ("/", false, false);
    auto rest = path.fromLastOccurrenceOf ("/", false, false);
    if (rest == "." || rest == "..")
    {
        folderPart = path;
        rest = {};
    }
    for (;;)
    {
        char resolved[PATH_MAX];
        if (::realpath ((folderPart.isEmpty() ? juce::String ("/") : folderPart).toRawUTF8(), resolved) != nullptr)
        {
            const auto real = juce::String::fromUTF8 (resolved);
            if (rest.isEmpty())
                return juce::File (real);
            return juce::File ((real == "/" ? juce::String() : real) + "/" + rest);
        }
        if (folderPart.isEmpty())
            return juce::File (path);
        const auto last = folderPart.fromLastOccurrenceOf ("/", false, false);
        rest = rest.isEmpty() ? last : last + "/" + rest;
        folderPart = folderPart.upToLastOccurrenceOf ("/", false, false);
    }
}

juce::File CompressorEngine::defaultOutputFor (const juce::File& input)
{
    // Built from text: a name beginning with "~" is a name, not a home folder.
    return juce::File (input.getParentDirectory().getFullPathName() + "/" + input.getFileNameWithoutExtension()
                       + "_compressed" + input.getFileExtension());
}

int CompressorEngine::defaultCrfFor (const juce::String& codec)
{
    switch (familyOf (codec))
    {
        case CodecFamily::h265: return 24;
        case CodecFamily::av1:  return 28;
        case CodecFamily::h264: return 20;
    }
    return 24;
}

bool CompressorEngine::isRegularFile (const juce::File& file)
{
    return isRegular (file);
}

juce::String CompressorEngine::checkFiles (const CompressionConfig& config)
{
    const auto& input = config.inputFile;
    const auto& output = config.outputFile;

    struct stat info {};
    if (::stat (input.getFullPathName().toRawUTF8(), &info) != 0)
        return "Input file does not exist: " + input.getFullPathName();
    if (! S_ISREG (info.st_mode))
        return "The input is " + describeFileKind (info.st_mode) + ", not a regular file: " + input.getFullPathName();
    const auto inputInfo = info;

    // Writing over the input would destroy it before it has been read.
    if (isSameFile (input, output))
        return "Output file is the same as the input file: " + output.getFullPathName();

    const auto target = resolveSymbolicLinks (output);
    if (target == juce::File())
        return "The output is a loop of symbolic links: " + output.getFullPathName();
    const bool outputExists = ::stat (target.getFullPathName().toRawUTF8(), &info) == 0;
    if (outputExists && ! S_ISREG (info.st_mode))
        return "The output is " + describeFileKind (info.st_mode) + ", not a regular file: " + output.getFullPathName()
               + (S_ISDIR (info.st_mode) ? juce::String() : juce::String ("; only regular files are replaced"));

    // The container follows the name, and only containers that are one file are written.
    const auto container = containerForName (output);
    if (output.getFileExtension().length() <= 1)
        return "The output file name has no extension (such as .mp4) to choose the video format from: "
               + output.getFullPathName();
    if (container.isEmpty())
        return "The output must be a video file named .mp4, .m4v, .mov, .mkv, .webm or .avi, not "
               + output.getFileExtension() + ": " + output.getFullPathName();

    const auto codec = config.codec.toLowerCase();
    if (container == "webm" && codec != "av1" && codec != "svtav1")
        return "A WebM file holds only AV1 video here: choose AV1, or an output named .mp4, .mkv or .mov: "
               + output.getFullPathName();

    // A replacement writes at the output only when the original cannot be replaced, so a name
    // too long there does not stop it.
    const int limit = maxFileNameBytes (target.getParentDirectory());
    const int nameBytes = (int) target.getFileName().getNumBytesAsUTF8();
    if (nameBytes > limit && ! config.replaceIfSmaller)
        return "The output file name is too long (" + juce::String (nameBytes) + " bytes; at most "
               + juce::String (limit) + " are allowed): " + output.getFullPathName();

    if (outputExists && ! modeAllowsWriting (info))
        return "The output file is write-protected, so it is not replaced: " + output.getFullPathName();

    if (config.replaceIfSmaller)
    {
        const auto original = input.getFullPathName();
        const auto inputContainer = containerForName (input);
        if (inputContainer.isEmpty())
            return "--replace only replaces videos named .mp4, .m4v, .mov, .mkv, .webm or .avi: " + original;
        if (inputContainer != container)
            return "--replace keeps the original's name, so the output must be of the same kind ("
                   + input.getFileExtension() + "), not " + output.getFileExtension() + ": " + output.getFullPathName();
        if (! modeAllowsWriting (inputInfo))
            return "The original is write-protected, so it is not replaced: " + original;
        if (inputInfo.st_nlink > 1)
            return "The original has " + juce::String ((int) inputInfo.st_nlink - 1)
                   + " other hard link(s), which would keep the old video: replacing it would take more disk space, not less: "
                   + original;
        const auto folder = resolveSymbolicLinks (input).getParentDirectory();
        if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
            return "The original's folder cannot be written (" + errnoText (errno) + "), so the original cannot be replaced: "
                   + folder.getFullPathName();
    }
    return {};
}

bool CompressorEngine::isSameFile (const juce::File& a, const juce::File& b)
{
    if (a.getFullPathName() == b.getFullPathName())
        return true;
    std::error_code ec;
    const std::filesystem::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
    // Same device and inode: covers other spellings, symbolic and hard links.
    return std::filesystem::exists (pa, ec) && std::filesystem::exists (pb, ec)
           && std::filesystem::equivalent (pa, pb, ec) && ! ec;
}

namespace
{
/** How one run of the encoder went. */
struct EncoderRun
{
    bool launched = false, cancelled = false, stalled = false;
    juce::String launchError;
    ProcessExitStatus status;
    juce::String messages;  // the last of its warnings and errors
    double secondsEncoded = 0.0;
};

/** Runs the encoder to its end, reporting its progress; ends it when `cancelRequested` says
    so or when it stops making progress for `stallTimeout` ms. */
EncoderRun runEncoder (ProcessLauncher& launcher, const juce::StringArray& args, double duration, int stallTimeout,
                       const CompressorEngine::ProgressCallback& onProgress, const std::function<bool()>& cancelRequested)
{
    EncoderRun run;
    auto child = launcher.launch (args, childOptions (ProcessOptions::captureOutputAndErrors()), run.launchError);
    if (child == nullptr)
        return run;
    run.launched = true;

    MessageTail messages;
    juce::String lastFrame, lastTime;
    auto lastAdvance = Clock::now();
    auto lastLook = Clock::now();

    std::string pending;
    bool skippingLongLine = false;
    constexpr size_t maxPendingBytes = 4096;
    auto handleLine = [&] (const juce::String& rawLine)
    {
        const auto line = rawLine.trim();
        if (! isProgressLine (line))
        {
            messages.add (rawLine);
            return;
        }

        static const juce::String timeKey ("out_time_us="), frameKey ("frame=");
        if (line.startsWith (frameKey) && line != lastFrame)
        {
            lastFrame = line;
            lastAdvance = Clock::now();
        }
        if (! line.startsWith (timeKey))
            return;
        if (line != lastTime)
        {
            lastTime = line;
            lastAdvance = Clock::now();
        }
        const double seconds = leadingDecimal (line.fromFirstOccurrenceOf (timeKey, false, false)) / 1000000.0;
        run.secondsEncoded = seconds;
        if (duration > 0.0 && onProgress)
        {
            const float fraction = juce::jlimit (0.0f, 1.0f, (float) (seconds / duration));
            onProgress (fraction, formatProgress (seconds, duration, fraction));
        }
    };
    auto takeBytes = [&] (const char* data, int n)
    {
        pending.append (data, (size_t) n);
        size_t start = 0;
        for (size_t nl; (nl = pending.find ('\n', start)) != std::string::npos; start = nl + 1)
        {
            if (skippingLongLine)
                skippingLongLine = false; // the end of a line whose start was kept
            else
                handleLine (juce::String::fromUTF8 (pending.data() + start, (int) (nl - start)));
        }
        pending.erase (0, start);
        // A line without end is kept only up to a limit: its start, not all of it.
        if (pending.size() > maxPendingBytes)
        {
            if (! skippingLongLine)
                handleLine (juce::String::fromUTF8 (pending.data(), (int) maxPendingBytes));
            skippingLongLine = true;
            pending.clear();
        }
    };

    char buffer[1024];
    for (;;)
    {
        if (cancelRequested())
        {
            child->kill();
            run.cancelled = true;
            return run;
        }

        // A long gap between two looks means this program was stopped (Ctrl-Z, SIGSTOP) or the
        // machine slept: that time is nobody's fault and does not count against the encoder.
        const auto now = Clock::now();
        if (now - lastLook > std::chrono::seconds (2))
            lastAdvance += now - lastLook;
        lastLook = now;

        // What is there is read first: output that came while we were stopped may be the end.
        const int n = child->readOutput (buffer, 1023);
        if (n > 0)
        {
            takeBytes (buffer, n);
            continue;
        }

        if (! child->isRunning())
        {
            // Gone: what it wrote last (often the error that explains a failure) is
            // still in the pipe.
            for (int m; (m = child->readOutput (buffer, 1023)) > 0;)
                takeBytes (buffer, m);
            break;
        }

        // An encoder that has encoded nothing more for this long is stuck (or running
        // away from its input): end it rather than wait for ever.
        if (stallTimeout >= 0 && Clock::now() - lastAdvance > std::chrono::milliseconds (stallTimeout))
        {
            child->kill();
            run.stalled = true;
            return run;
        }

        // Nothing to read: wait a little for output (or the end), then ask about cancel again.
        if (child->hasOutputEnded())
            child->waitForExit (20);
        else
            child->waitForOutput (20);
    }
    if (! pending.empty() && ! skippingLongLine)
        handleLine (juce::String::fromUTF8 (pending.data(), (int) pending.size()));

    run.status = child->getExitStatus();
    run.messages = messages.text();
    return run;
}

/** Lines by which ffmpeg says that the file it wrote is not whole, even when it then exits
    with 0 (as 5.1 does after a failed trailer). */
juce::String writeErrorIn (const juce::String& messages)
{
    static const char* const signs[] = { "Error writing trailer", "Error closing file", "No space left on device",
                                         "Disk quota exceeded", "File too large", "Input/output error",
                                         "Error submitting a packet to the muxer", "av_interleaved_write_frame()" };
    juce::StringArray lines;
    lines.addLines (messages);
    for (const auto& line : lines)
        for (const auto* sign : signs)
            if (line.contains (sign))
                return line.trim();
    return {};
}

/** The line among ffmpeg's last ones that says why it failed: the last that is neither what
    follows from an earlier error ("Conversion failed!", "Could not write header ...") nor a
    warning that never stops it; "[mp4 @ 0x...] " is shortened to "mp4: ". Empty when none. */
juce::String causeIn (const juce::String& messages)
{
    static const char* const consequences[] = {
        "Conversion failed!", "Could not write header for output file", "Error initializing output stream",
        "Error while opening encoder for output stream", "Error initializing complex filters", "Error opening output files",
        "Error while processing the decoded data", "Error marking filters as finished", "Error while filtering",
        "Error sending frames to consumers", "Error submitting video frame to the encoder", "Nothing was written into output file",
        "Finishing stream", "Terminating thread", "[...]",
    };
    static const char* const harmless[] = { "codec frame size is not set", "Guessed Channel Layout",
                                            "Using MS style audio codec tag", "deprecated pixel format used" };
    juce::StringArray lines;
    lines.addLines (messages);
    for (int i = lines.size(); --i >= 0;)
    {
        auto line = lines[i].trim();
        const auto says = [&line] (const char* const* list, size_t n)
        {
            for (size_t k = 0; k < n; ++k)
                if (line.contains (list[k]))
                    return true;
            return false;
        };
        if (line.isEmpty() || says (consequences, std::size (consequences)) || says (harmless, std::size (harmless)))
            continue;
        if (line.startsWithChar ('[') && line.contains (" @ 0x") && line.containsChar (']'))
            line = line.substring (1, line.indexOf (" @ 0x")) + ": " + line.fromFirstOccurrenceOf ("]", false, false).trim();
        return line;
    }
    return {};
}

/** One call of CompressorEngine::compress, step by step. Each step either goes on to the next
    (true) or ends the job (false), with the result record saying how; whatever a job that
    ended made and did not keep (its temporaries, the folders it made) goes with it. */
class CompressionJob
{
public:
    CompressionJob (const CompressionConfig& jobConfig, ProcessLauncher& processLauncher, int probeTimeoutMs, int stallTimeoutMs,
                    CompressorEngine::ProgressCallback progress, CompressorEngine::CancelCallback cancel,
                    CompressionResult& jobResult)
        : config (jobConfig), launcher (processLauncher), probeTimeout (probeTimeoutMs), stallTimeout (stallTimeoutMs),
          onProgress (std::move (progress)), shouldCancel (std::move (cancel)), result (jobResult)
    {
    }

    bool run()
    {
        result = CompressionResult();
        (void) (checkTheFiles() && probeTheInput() && claimTheFiles() && encode() && readTheEncodersVerdict()
                && checkTheResult() && putTheResultInPlace());
        return result.success;
    }

private:
    const CompressionConfig& config;
    ProcessLauncher& launcher;
    const int probeTimeout, stallTimeout;
    const CompressorEngine::ProgressCallback onProgress;
    const CompressorEngine::CancelCallback shouldCancel;
    CompressionResult& result;

    const Clock::time_point startTime = Clock::now();
    const juce::File& input = config.inputFile;
    const juce::File& output = config.outputFile;
    const bool replacing = config.replaceIfSmaller;
    const std::function<bool()> cancelRequested = [this] { return shouldCancel && shouldCancel(); };

    juce::File target, original;  // the output and the input, symbolic links followed
    FileIdentity originalIdentity; // what the original was when it was read
    std::vector<juce::File> madeFolders;

    MediaInfo media;
    StreamTiming inputTiming;
    double duration = 0.0;

    std::unique_ptr<TemporaryBeside> temp; // what the encoder writes
    std::vector<std::unique_ptr<TemporaryBeside>> coverTemps;
    std::map<int, juce::File> coverFiles;
    EncoderRun encoderRun;

    //==============================================================================
    /** Ends the job as failed: what it made goes (a result it could not keep included). */
    bool fail (const juce::String& message)
    {
        if (temp != nullptr)
            temp->remove();
        coverTemps.clear();
        removeMadeFolders();
        result.success = false;
        result.errorMessage = message;
        return false;
    }

    bool cancelled()
    {
        result.cancelled = true;
        return fail ("Compression cancelled by user.");
    }

    /** Ends the job as done: the result is `file`. */
    bool succeed (const juce::File& file, juce::int64 size)
    {
        result.resultFile = file;
        result.compressedSize = size;
        result.success = true;
        if (onProgress)
            onProgress (1.0f, "Completed");
        return false;
    }

    /** The folders made for the output go again when nothing ends up in them. */
    void removeMadeFolders()
    {
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            ::rmdir (it->getFullPathName().toRawUTF8());
    }

    //==============================================================================
    /** 1. Both files can be used; the output's folders are made. */
    bool checkTheFiles()
    {
        if (! input.existsAsFile())
            return fail ("Input file does not exist: " + input.getFullPathName());
        if (const auto problem = CompressorEngine::checkFiles (config); problem.isNotEmpty())
            return fail (problem);

        // A link at the output stays a link: the file it leads to is what gets replaced. The
        // same holds for the original.
        target = resolveSymbolicLinks (output);
        original = resolveSymbolicLinks (input);

        // What the original is now: before it is replaced it must still be this file.
        originalIdentity = FileIdentity::of (original);
        result.originalSize = input.getSize();

        for (auto f = target.getParentDirectory(); ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
            madeFolders.insert (madeFolders.begin(), f);
        for (const auto& f : madeFolders)
            if (! f.createDirectory())
                break;
        return true;
    }

    /** 2. What the input holds: nothing is encoded whose result could not be checked, nor what
        the output could not hold whole. */
    bool probeTheInput()
    {
        bool stopped = false;
        media = probeMedia (launcher, input, probeTimeout, cancelRequested, &stopped);
        if (stopped)
            return cancelled();
        if (! media.answered)
            return fail ("Cannot check what the input holds (" + media.why + "), so a result could not be checked either: "
                         + input.getFullPathName());
        if (! media.readable)
            return fail ("The input is not a video that can be compressed (only MP4, MOV, MKV, WebM, AVI and similar video "
                         "files are read; not pictures, playlists or lists of other files): " + input.getFullPathName());
        const auto* mainVideo = media.mainVideo();
        if (mainVideo == nullptr)
            return fail ("The input has no video stream to compress: " + input.getFullPathName());
        for (auto& s : media.streams)
        {
            if (! needsFirstPicture (s))
                continue;
            s.firstPicture = probeFirstPicture (launcher, input, s.index, probeTimeout, cancelRequested, &stopped);
            if (stopped)
                return cancelled();
        }
        if (const auto lost = CompressorEngine::whatTheOutputCannotHold (config, media.streams); lost.isNotEmpty())
            return fail ((replacing ? "--replace would lose " : "The output would lose ") + lost + "; nothing was written: "
                         + (replacing ? input : output).getFullPathName());

        inputTiming = probeTiming (launcher, input, mainVideo->index, false, probeTimeout, cancelRequested, &stopped);
        if (stopped)
            return cancelled();
        if (! inputTiming.known)
            return fail ("The input's frames cannot be counted (" + inputTiming.why
                         + "), so a result could not be checked against them: " + input.getFullPathName());
        duration = media.duration > 0.0 ? media.duration : inputTiming.length();
        return true;
    }

    /** 3. The encoder writes into a file of our own: beside the original it is to replace, else
        beside the output, which is only replaced once the result is known to be whole. What a
        killed earlier run left there goes first. Covers going into an MKV are taken out into
        picture files of their own, to be attached again as they were. */
    bool claimTheFiles()
    {
        const auto folder = replacing ? original.getParentDirectory() : target.getParentDirectory();
        const auto stem = replacing ? original.getFileNameWithoutExtension() : target.getFileNameWithoutExtension();
        temp = std::make_unique<TemporaryBeside> (folder, stem, replacing ? original.getFileExtension() : output.getFileExtension());
        if (! temp->isValid())
            return fail ("Cannot create a file in the folder " + folder.getFullPathName() + ": " + temp->getError());

        if (CompressorEngine::containerForName (output) != "matroska")
            return true;
        for (const auto& s : media.streams)
        {
            if (s.type != "picture")
                continue;
            auto cover = std::make_unique<TemporaryBeside> (folder, stem + ".cover" + juce::String (s.index), coverExtension (s));
            if (! cover->isValid())
                return fail ("Cannot create a file in the folder " + folder.getFullPathName() + ": " + cover->getError());
            const auto taken = runAndCapture (launcher,
                                              { "ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error",
                                                "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                                "-i", input.getFullPathName(), "-map", "0:" + juce::String (s.index),
                                                "-c", "copy", "-frames:v", "1", "-f", "image2", "-update", "1",
                                                cover->getFile().getFullPathName() },
                                              childOptions (ProcessOptions::captureOutputAndErrors()), probeTimeout,
                                              cancelRequested);
            if (taken.stopped)
                return cancelled();
            if (! taken.succeeded() || cover->getFile().getSize() == 0)
                return fail ("Cannot take the cover picture out of the input to keep it: "
                             + (taken.started ? taken.getOutputText().trim() : taken.errorText));
            coverFiles[s.index] = cover->getFile();
            coverTemps.push_back (std::move (cover));
        }
        return true;
    }

    /** 4. The encode, to its end (or a cancel, or a stall). */
    bool encode()
    {
        encoderRun = runEncoder (launcher,
                                 CompressorEngine::buildFFmpegArguments (config, temp->getFile(), media.streams, coverFiles,
                                                                                        ! media.keyedTags.empty()),
                                 duration, stallTimeout, onProgress, cancelRequested);
        if (! encoderRun.launched)
            return fail ("Failed to launch FFmpeg process."
                         + (encoderRun.launchError.isNotEmpty() ? " " + encoderRun.launchError : juce::String()));
        if (encoderRun.cancelled)
            return cancelled();
        if (encoderRun.stalled)
        {
            char text[256];
            std::snprintf (text, sizeof (text),
                           "FFmpeg stopped making progress: nothing more was encoded for %g s (at %.1f of %.1f sec), so the "
                           "compression was stopped.",
                           stallTimeout / 1000.0, encoderRun.secondsEncoded, duration);
            return fail (text);
        }
        result.elapsedSeconds = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - startTime).count()
                                / 1000000000.0;
        return true;
    }

    /** 5. ffmpeg's own verdict: its exit status and what it said about writing the file. */
    bool readTheEncodersVerdict()
    {
        // The user never named our temporary file: its messages speak of the output.
        const auto log = encoderRun.messages.replace (temp->getFile().getFullPathName(), output.getFullPathName()).trim();
        if (log.contains (errnoText (ENOSPC)) || log.contains (errnoText (EDQUOT)))
            return fail ("Not enough disk space: the disk is full (" + errnoText (ENOSPC) + ") while writing "
                         + (replacing ? "the compressed copy beside " + input.getFullPathName() + "; nothing was replaced."
                                      : output.getFullPathName() + "; nothing was written."));
        if (log.contains ("Unrecognized option 'fps_mode'") || log.contains ("Unrecognized option 'enc_time_base'"))
            return fail ("This ffmpeg is too old: version 5.1 or newer is needed (it does not know -fps_mode).");

        const auto& status = encoderRun.status;
        if (! status.succeeded())
        {
            juce::String message = "FFmpeg process failed with exit code: " + juce::String (status.getShellStyleCode());
            if (status.kind == ProcessExitStatus::Kind::signalled)
            {
                message << " (ended by signal " << status.signalNumber << ": " << juce::String (::strsignal (status.signalNumber));
                if (status.signalNumber == SIGXFSZ)
                    message << "; the file size limit of this session (ulimit -f) is smaller than the video";
                message << ")";
            }
            else if (const auto cause = causeIn (log); cause.isNotEmpty())
            {
                message << ": " << cause;
            }
            return fail (log.isNotEmpty() ? message + "\n" + log : message);
        }
        if (const auto writeError = writeErrorIn (log); writeError.isNotEmpty())
            return fail ("FFmpeg could not finish writing the compressed file: " + writeError + "\n" + log);

        // Our placeholder is empty until ffmpeg writes into it.
        if (! temp->getFile().existsAsFile() || temp->getFile().getSize() == 0)
            return fail ("Compressed output file was not created.");
        return true;
    }

    /** 6. The result is the whole film, or it goes. */
    bool checkTheResult()
    {
        if (onProgress)
            onProgress (1.0f, "Checking the compressed file...");
        const auto encoded = temp->getFile();
        bool stopped = false;
        const auto check = probeMedia (launcher, encoded, probeTimeout, cancelRequested, &stopped);
        // Decoding every frame takes a while: far more than a probe, bounded by the film's length.
        const int decodeTimeout = probeTimeout < 0 ? -1 : probeTimeout + (int) std::min (2.0e9, duration * 4000.0);
        StreamTiming checkTiming;
        if (! stopped && check.mainVideo() != nullptr)
            checkTiming = probeTiming (launcher, encoded, check.mainVideo()->index, true, decodeTimeout, cancelRequested, &stopped);
        if (stopped)
            return cancelled();
        auto incomplete = checkResult (media, inputTiming, check, checkTiming, CompressorEngine::containerForName (output),
                                       ! config.copyAudio);
        // What the pictures themselves carry: their fields, their HDR records.
        if (const auto* video = media.mainVideo(); incomplete.isEmpty() && video->firstPicture.known && check.mainVideo() != nullptr)
        {
            const auto picture = probeFirstPicture (launcher, encoded, check.mainVideo()->index, probeTimeout, cancelRequested, &stopped);
            if (stopped)
                return cancelled();
            incomplete = lostFromThePicture (video->firstPicture, picture);
        }
        if (const auto* video = media.mainVideo(); incomplete.isEmpty() && video != nullptr && video->interlaced
                                                   && check.mainVideo() != nullptr
                                                   && check.mainVideo()->fieldOrder != video->fieldOrder)
            incomplete = "the compressed file's fields are no longer in the original's order (" + video->fieldOrder + ", now "
                         + (check.mainVideo()->fieldOrder.isNotEmpty() ? check.mainVideo()->fieldOrder : juce::String ("progressive"))
                         + ")";
        if (incomplete.isEmpty())
            return checkTheSize();

        // Frames short: whether the original's own frames can all be shown, which a recording
        // that begins without a key frame (or a damaged one) cannot.
        if (incomplete.startsWith ("the compressed file has " + juce::String (checkTiming.decodedFrames) + " of the original's ")
            && checkTiming.decodedFrames < inputTiming.packets)
        {
            const auto original = probeTiming (launcher, input, media.mainVideo()->index, true, decodeTimeout, cancelRequested, &stopped);
            if (stopped)
                return cancelled();
            if (original.known && original.decodedFrames < inputTiming.packets)
                incomplete << " (" << (inputTiming.packets - original.decodedFrames)
                           << " of them cannot be decoded in the original either: it begins without a key frame or is damaged)";
        }
        return fail ((replacing ? "The original was kept: " : "Nothing was written: ") + incomplete + ", so it was removed.");
    }

    /** With a replacement, a result that is not smaller leaves the original as it is and nothing
        beside it. */
    bool checkTheSize()
    {
        const auto encoded = temp->getFile();
        if (replacing && encoded.getSize() >= result.originalSize)
        {
            const auto size = encoded.getSize();
            temp->remove();
            removeMadeFolders();
            return succeed (input, size);
        }
        return true;
    }

    /** 7. The result takes its place: the original's (only when, right before the rename, it is
        still the file that was read and no Cancel came), else the output's. */
    bool putTheResultInPlace()
    {
        if (! replacing)
        {
            if (cancelRequested())
                return cancelled();
            juce::String moveError;
            if (! moveOntoOutput (*temp, target, moveError))
                return fail ("Cannot write the output file " + output.getFullPathName() + ": " + moveError);
            return succeed (output, target.getSize());
        }

        bool cancelledLate = false;
        juce::String keptBecause;
        const auto lastCheck = [&]() -> juce::String
        {
            if (cancelRequested())
            {
                cancelledLate = true;
                return "cancelled";
            }
            if (! (FileIdentity::of (original) == originalIdentity))
                return "the original changed while it was being compressed";
            return {};
        };
        if (replaceOriginal (*temp, original, lastCheck, keptBecause))
        {
            removeMadeFolders(); // nothing was written at the output
            result.replacedOriginal = true;
            return succeed (input, original.getSize());
        }
        if (cancelledLate)
            return cancelled();
        if (! keptBecause.startsWith ("the original changed"))
            keptBecause = "it could not be replaced: " + keptBecause;

        // The original stays; the compressed film is kept at the output instead.
        juce::String moveError;
        if (! moveOntoOutput (*temp, target, moveError))
            return fail ("The original was kept: " + keptBecause + "; the compressed file could not be written to "
                         + output.getFullPathName() + " either (" + moveError + ").");
        result.errorMessage = "The original was kept: " + keptBecause + ". The compressed file is at " + output.getFullPathName();
        result.compressedSize = target.getSize();
        return false;
    }
};
} // namespace

bool CompressorEngine::compress (const CompressionConfig& config,
                                 ProgressCallback onProgress,
                                 CancelCallback shouldCancel,
                                 CompressionResult& result)
{
    return CompressionJob (config, launcher(), probeTimeout, stallTimeout, std::move (onProgress), std::move (shouldCancel), result)
        .run();
}
} // namespace gwk
