// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorEngine.h"
#include "shared/RegularFiles.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
namespace
{
using Clock = std::chrono::steady_clock;

/** The decimal number at the start of `text` ("2.040000" -> 2.04); 0 when there is none.
    Only plain decimals count: no "inf", "nan" or hexadecimal. */
double leadingDecimal (const juce::String& text)
{
    const auto s = text.trimStart().toStdString();
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t digitsStart = i;
    while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        ++i;
    bool anyDigits = i > digitsStart;
    if (i < s.size() && s[i] == '.')
    {
        const size_t fractionStart = ++i;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
            ++i;
        anyDigits = anyDigits || i > fractionStart;
    }
    if (! anyDigits)
        return 0.0;
    const double value = std::strtod (s.substr (0, i).c_str(), nullptr);
    return std::isfinite (value) ? value : 0.0;
}

/** The options of every program the engine runs. Each is started and waited for (or killed) on
    one thread, the one that runs the job (the main thread, or the window's worker), which so
    always outlives it: the child is tied to that thread and goes with it, even when the
    compressor is killed outright. */
ProcessOptions childOptions (ProcessOptions options)
{
    options.parentDeathSignal = SIGKILL;
    return options;
}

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
                     { "ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type",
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
                                { "ffprobe", "-v", "error", "-show_entries", "format=duration",
                                  "-of", "default=noprint_wrappers=1:nokey=1", file.getFullPathName() },
                                timeoutMs, shouldStop, stopped);
    return leadingDecimal (text.trim());
}

/** False only when ffprobe answered that the file has no video stream (a cover
    picture does not count); true when it has one or the question could not be answered. */
bool probeVideo (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                 const std::function<bool()>& shouldStop, bool* stopped = nullptr)
{
    const auto run = runAndCapture (launcher,
                                    { "ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                      "stream=codec_type:stream_disposition=attached_pic",
                                      "-of", "default=noprint_wrappers=1", file.getFullPathName() },
                                    childOptions (ProcessOptions::captureOutput()), timeoutMs, shouldStop);
    if (stopped != nullptr)
        *stopped = run.stopped;
    if (! run.succeeded())
        return true;

    juce::StringArray lines;
    lines.addLines (run.getOutputText());
    int videoStreams = 0, pictures = 0;
    for (const auto& line : lines)
    {
        if (line.trim() == "codec_type=video")
            ++videoStreams;
        else if (line.trim() == "DISPOSITION:attached_pic=1")
            ++pictures;
    }
    return videoStreams > pictures;
}

juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}

/** The longest file name (in bytes) that `folder`'s file system takes; the folder
    itself may not exist yet, so the nearest folder above it that does is asked. */
int maxNameBytes (const juce::File& folder)
{
    auto f = folder;
    while (! f.isDirectory() && f.getParentDirectory() != f)
        f = f.getParentDirectory();
    const long limit = ::pathconf (f.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 && limit < INT_MAX ? (int) limit : NAME_MAX;
}

/** `text` cut to at most `maxBytes` bytes of UTF-8, never inside a character. */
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

/** Creates a new, empty file with a unique name in `folder` (exclusively, so nothing
    that appears there meanwhile can be overwritten), keeping `extension` last so
    ffmpeg still picks the container from it. The name part taken from `stem` is
    shortened as needed to keep the whole name within the file system's limit. */
juce::File createUniqueTempFile (const juce::File& folder, const juce::String& stem,
                                 const juce::String& extension, juce::String& error)
{
    static const juce::String marker (".part-");
    const int fixedBytes = 1 + (int) marker.getNumBytesAsUTF8() + 16 + (int) extension.getNumBytesAsUTF8();
    const int stemBytes = maxNameBytes (folder) - fixedBytes;
    if (stemBytes < 0)
    {
        error = errnoText (ENAMETOOLONG);
        return {};
    }
    const auto shortStem = truncateUtf8 (stem, stemBytes);

    juce::Random random;
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto name = "." + shortStem + marker + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + extension;
        const auto candidate = folder.getChildFile (name);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        if (errno != EEXIST)
        {
            error = errnoText (errno);
            return {};
        }
    }
    error = "no free temporary name";
    return {};
}

/** Deletes a file of ours if it is there (never a folder). */
void removeFile (const juce::File& f)
{
    if (f != juce::File() && f.existsAsFile())
        f.deleteFile();
}

bool flushToDisk (const juce::File& f)
{
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

bool renameFile (const juce::File& from, const juce::File& to, int& error)
{
    if (std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return true;
    error = errno;
    return false;
}

/** Copies `source` to a new temporary file beside `target`, then renames that onto
    `target`: the target is replaced whole or not at all. */
bool copyThenRename (const juce::File& source, const juce::File& target, mode_t mode, juce::String& error)
{
    const auto temp = createUniqueTempFile (target.getParentDirectory(), target.getFileNameWithoutExtension(),
                                            target.getFileExtension(), error);
    if (temp == juce::File())
        return false;

    bool ok = false;
    {
        juce::FileInputStream in (source);
        std::unique_ptr<juce::FileOutputStream> out (temp.createOutputStream());
        if (in.openedOk() && out != nullptr && out->openedOk())
        {
            out->setPosition (0);
            out->truncate();
            const auto copied = out->writeFromInputStream (in, -1);
            out->flush();
            ok = copied == source.getSize() && out->getStatus().wasOk();
        }
        if (! ok)
            error = "could not copy the compressed file beside the original";
    }

    int renameError = 0;
    if (ok)
    {
        ::chmod (temp.getFullPathName().toRawUTF8(), mode);
        ok = flushToDisk (temp);
        if (! ok)
            error = "could not write the compressed file to disk";
    }
    if (ok && ! renameFile (temp, target, renameError))
    {
        ok = false;
        error = errnoText (renameError);
    }
    if (! ok)
        removeFile (temp);
    return ok;
}

/** Puts the finished `result` in place of `original` by an atomic rename (through a
    copy beside the original when they are on different file systems). The original
    is never deleted first: on failure both files are as they were. */
bool replaceOriginal (const juce::File& result, const juce::File& original, juce::String& error)
{
    struct stat originalInfo {};
    if (::stat (original.getFullPathName().toRawUTF8(), &originalInfo) != 0)
    {
        error = errnoText (errno);
        return false;
    }
    const mode_t mode = originalInfo.st_mode & 07777;

    if (! flushToDisk (result))
    {
        error = "could not write the compressed file to disk";
        return false;
    }

    const auto resultMode = [&]
    {
        struct stat info {};
        return ::stat (result.getFullPathName().toRawUTF8(), &info) == 0 ? (mode_t) (info.st_mode & 07777) : (mode_t) 0644;
    }();
    ::chmod (result.getFullPathName().toRawUTF8(), mode); // the replacement keeps the original's permissions

    int renameError = 0;
    if (renameFile (result, original, renameError))
        return true;

    if (renameError == EXDEV)
    {
        if (copyThenRename (result, original, mode, error))
        {
            result.deleteFile();
            return true;
        }
    }
    else
    {
        error = errnoText (renameError);
    }

    ::chmod (result.getFullPathName().toRawUTF8(), resultMode);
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

juce::StringArray CompressorEngine::buildFFmpegArguments (const CompressionConfig& config,
                                                          bool inputHasAudio,
                                                          const juce::File& encoderOutput)
{
    juce::StringArray args { "ffmpeg", "-y", "-hide_banner", "-loglevel", "warning", "-progress", "pipe:1",
                             "-i", config.inputFile.getFullPathName() };

    const auto codec = config.codec.toLowerCase();
    const auto crf = juce::String (config.crf);

    if (codec == "h265" || codec == "hevc" || codec == "x265")
    {
        args.addArray ({ "-c:v", "libx265", "-crf", crf, "-preset", config.preset, "-tag:v", "hvc1" });
    }
    else if (codec == "av1" || codec == "svtav1")
    {
        const bool numericPreset = config.preset.containsOnly ("0123456789");
        args.addArray ({ "-c:v", "libsvtav1", "-crf", crf, "-preset", numericPreset ? config.preset : juce::String ("6") });
    }
    else
    {
        args.addArray ({ "-c:v", "libx264", "-crf", crf, "-preset", config.preset, "-pix_fmt", "yuv420p" });
    }

    // Each frame keeps its own time: a gap in the input's timestamps stays a gap
    // instead of being filled with copies of the last frame (which, for a gap of
    // hours, would encode hours of video that the input does not have).
    args.addArray ({ "-fps_mode", "vfr" });

    if (inputHasAudio)
    {
        if (config.copyAudio)
            args.addArray ({ "-c:a", "copy" });
        else
            args.addArray ({ "-c:a", "aac", "-b:a", "128k" });
    }

    args.addArray ({ "-movflags", "+faststart", encoderOutput.getFullPathName() });
    return args;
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

    // Writing over the input would destroy it before it has been read.
    if (isSameFile (input, output))
        return "Output file is the same as the input file: " + output.getFullPathName();

    const auto target = resolveSymbolicLinks (output);
    if (target == juce::File())
        return "The output is a loop of symbolic links: " + output.getFullPathName();
    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return "The output is " + describeFileKind (info.st_mode) + ", not a regular file: " + output.getFullPathName()
               + (S_ISDIR (info.st_mode) ? juce::String() : juce::String ("; only regular files are replaced"));

    // ffmpeg chooses the container from the extension.
    if (output.getFileExtension().length() <= 1)
        return "The output file name has no extension (such as .mp4) to choose the video format from: "
               + output.getFullPathName();

    const int limit = maxNameBytes (target.getParentDirectory());
    const int nameBytes = (int) target.getFileName().getNumBytesAsUTF8();
    if (nameBytes > limit)
        return "The output file name is too long (" + juce::String (nameBytes) + " bytes; at most "
               + juce::String (limit) + " are allowed): " + output.getFullPathName();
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

bool CompressorEngine::compress (const CompressionConfig& config,
                                 ProgressCallback onProgress,
                                 CancelCallback shouldCancel,
                                 CompressionResult& result)
{
    const auto startTime = Clock::now();
    result = CompressionResult();

    const auto& input = config.inputFile;
    const auto& output = config.outputFile;

    if (! input.existsAsFile())
    {
        result.errorMessage = "Input file does not exist: " + input.getFullPathName();
        return false;
    }

    if (const auto problem = checkFiles (config); problem.isNotEmpty())
    {
        result.errorMessage = problem;
        return false;
    }

    // A link at the output stays a link: the file it leads to is what gets replaced.
    const auto target = resolveSymbolicLinks (output);

    result.originalSize = input.getSize();
    target.getParentDirectory().createDirectory();

    const std::function<bool()> cancelRequested = [&] { return shouldCancel && shouldCancel(); };
    auto cancelled = [&]
    {
        result.errorMessage = "Compression cancelled by user.";
        return false;
    };

    bool stopped = false;
    const double duration = probeDuration (launcher(), input, probeTimeout, cancelRequested, &stopped);
    if (stopped)
        return cancelled();
    const bool inputHasAudio = probeAudio (launcher(), input, probeTimeout, cancelRequested, &stopped);
    if (stopped)
        return cancelled();
    const bool inputHasVideo = probeVideo (launcher(), input, probeTimeout, cancelRequested, &stopped);
    if (stopped)
        return cancelled();
    if (! inputHasVideo)
    {
        result.errorMessage = "The input has no video stream to compress: " + input.getFullPathName();
        return false;
    }

    // The encoder writes into a file of our own beside the output; the output itself
    // is only replaced once the encode has succeeded.
    juce::String tempError;
    const auto encoderOutput = createUniqueTempFile (target.getParentDirectory(), target.getFileNameWithoutExtension(),
                                                     output.getFileExtension(), tempError);
    if (encoderOutput == juce::File())
    {
        result.errorMessage = "Cannot create a file in the output folder " + target.getParentDirectory().getFullPathName()
                              + ": " + tempError;
        return false;
    }

    const auto args = buildFFmpegArguments (config, inputHasAudio, encoderOutput);

    juce::String launchError;
    auto child = launcher().launch (args, childOptions (ProcessOptions::captureOutputAndErrors()), launchError);
    if (child == nullptr)
    {
        removeFile (encoderOutput);
        result.errorMessage = "Failed to launch FFmpeg process.";
        return false;
    }

    // What the encoder says besides its progress report: its warnings and errors.
    juce::StringArray messages;
    double secondsEncoded = 0.0;
    juce::String lastFrame, lastTime;
    auto lastAdvance = Clock::now();

    std::string pending;
    auto handleLine = [&] (const juce::String& rawLine)
    {
        const auto line = rawLine.trim();
        if (! isProgressLine (line))
        {
            if (line.isNotEmpty())
                messages.add (rawLine.trimEnd());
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
        secondsEncoded = seconds;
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
            handleLine (juce::String::fromUTF8 (pending.data() + start, (int) (nl - start)));
        pending.erase (0, start);
    };

    char buffer[1024];
    for (;;)
    {
        if (cancelRequested())
        {
            child->kill();
            child.reset();
            removeFile (encoderOutput);
            return cancelled();
        }

        // An encoder that has encoded nothing more for this long is stuck (or running
        // away from its input): end it rather than wait for ever.
        if (stallTimeout >= 0 && Clock::now() - lastAdvance > std::chrono::milliseconds (stallTimeout))
        {
            child->kill();
            child.reset();
            removeFile (encoderOutput);
            char text[256];
            std::snprintf (text, sizeof (text),
                           "FFmpeg stopped making progress: nothing more was encoded for %g s (at %.1f of %.1f sec), so the compression was stopped.",
                           stallTimeout / 1000.0, secondsEncoded, duration);
            result.errorMessage = text;
            return false;
        }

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

        // Nothing to read: wait a little for output (or the end), then ask about cancel again.
        if (child->hasOutputEnded())
            child->waitForExit (20);
        else
            child->waitForOutput (20);
    }
    if (! pending.empty())
        handleLine (juce::String::fromUTF8 (pending.data(), (int) pending.size()));

    const auto status = child->getExitStatus();
    child.reset();
    result.elapsedSeconds = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - startTime).count()
                            / 1000000000.0;

    if (! status.succeeded())
    {
        removeFile (encoderOutput);
        // The user never named our temporary file: its messages speak of the output.
        auto log = messages.joinIntoString ("\n").replace (encoderOutput.getFullPathName(), output.getFullPathName()).trim();
        if (log.contains (errnoText (ENOSPC)))
        {
            result.errorMessage = "Not enough disk space: " + errnoText (ENOSPC) + " while writing " + output.getFullPathName();
            return false;
        }
        result.errorMessage = "FFmpeg process failed with exit code: " + juce::String (status.getShellStyleCode());
        if (log.isNotEmpty())
            result.errorMessage << "\n" << log;
        return false;
    }

    // Our placeholder is empty until ffmpeg writes into it.
    if (! encoderOutput.existsAsFile() || encoderOutput.getSize() == 0)
    {
        removeFile (encoderOutput);
        result.errorMessage = "Compressed output file was not created.";
        return false;
    }

    // A file that is replaced keeps its permissions.
    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0)
        ::chmod (encoderOutput.getFullPathName().toRawUTF8(), existing.st_mode & 07777);

    int renameError = 0;
    if (! renameFile (encoderOutput, target, renameError))
    {
        removeFile (encoderOutput);
        result.errorMessage = "Cannot write the output file " + output.getFullPathName() + ": " + errnoText (renameError);
        return false;
    }

    result.compressedSize = target.getSize();
    result.success = true;

    if (config.replaceIfSmaller && result.compressedSize < result.originalSize)
    {
        // Through a link, the file the link leads to is the original.
        const auto original = resolveSymbolicLinks (input);
        juce::String replaceError;
        if (! replaceOriginal (target, original, replaceError))
        {
            result.success = false;
            result.errorMessage = "Could not replace the original file " + input.getFullPathName() + " (" + replaceError
                                  + "); both files were kept, the compressed one at " + output.getFullPathName();
            return false;
        }
        result.compressedSize = original.getSize();
    }

    if (onProgress)
        onProgress (1.0f, "Completed");
    return true;
}
} // namespace gwk
