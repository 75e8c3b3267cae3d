// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorEngine.h"

#include <cerrno>
#include <chrono>
#include <cmath>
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

/** Runs a short query and returns its output; empty when it could not run, failed, ran out of time or was stopped. */
juce::String runProbe (ProcessLauncher& launcher, const juce::StringArray& args, int timeoutMs,
                       const std::function<bool()>& shouldStop, bool* stopped = nullptr)
{
    const auto run = runAndCapture (launcher, args, ProcessOptions::captureOutput(), timeoutMs, shouldStop);
    if (stopped != nullptr)
        *stopped = run.stopped;
    if (! run.started || run.timedOut || run.stopped)
        return {};
    return run.getOutputText();
}

bool probeAudio (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                 const std::function<bool()>& shouldStop, bool* stopped = nullptr)
{
    if (! file.existsAsFile())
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
    if (! file.existsAsFile())
        return 0.0;
    const auto text = runProbe (launcher,
                                { "ffprobe", "-v", "error", "-show_entries", "format=duration",
                                  "-of", "default=noprint_wrappers=1:nokey=1", file.getFullPathName() },
                                timeoutMs, shouldStop, stopped);
    return leadingDecimal (text.trim());
}

juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}

/** Creates a new, empty file with a unique name in `folder` (exclusively, so nothing
    that appears there meanwhile can be overwritten), keeping `extension` last so
    ffmpeg still picks the container from it. */
juce::File createUniqueTempFile (const juce::File& folder, const juce::String& stem,
                                 const juce::String& extension, juce::String& error)
{
    juce::Random random;
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto name = "." + stem + ".part-" + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + extension;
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

    // Writing over the input would destroy it before it has been read.
    if (isSameFile (input, output))
    {
        result.errorMessage = "Output file is the same as the input file: " + output.getFullPathName();
        return false;
    }

    result.originalSize = input.getSize();
    output.getParentDirectory().createDirectory();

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

    // The encoder writes into a file of our own beside the output; the output itself
    // is only replaced once the encode has succeeded.
    juce::String tempError;
    const auto encoderOutput = createUniqueTempFile (output.getParentDirectory(), output.getFileNameWithoutExtension(),
                                                     output.getFileExtension(), tempError);
    if (encoderOutput == juce::File())
    {
        result.errorMessage = "Cannot create a file in the output folder " + output.getParentDirectory().getFullPathName()
                              + ": " + tempError;
        return false;
    }

    const auto args = buildFFmpegArguments (config, inputHasAudio, encoderOutput);

    juce::String launchError;
    auto child = launcher().launch (args, ProcessOptions::captureOutputAndErrors(), launchError);
    if (child == nullptr)
    {
        removeFile (encoderOutput);
        result.errorMessage = "Failed to launch FFmpeg process.";
        return false;
    }

    std::string pending, log;
    auto handleLine = [&] (const juce::String& rawLine)
    {
        const auto line = rawLine.trim();
        static const juce::String key ("out_time_us=");
        if (! line.startsWith (key))
            return;
        const double seconds = leadingDecimal (line.fromFirstOccurrenceOf (key, false, false)) / 1000000.0;
        if (duration > 0.0 && onProgress)
        {
            const float fraction = juce::jlimit (0.0f, 1.0f, (float) (seconds / duration));
            onProgress (fraction, formatProgress (seconds, duration, fraction));
        }
    };
    auto takeBytes = [&] (const char* data, int n)
    {
        pending.append (data, (size_t) n);
        log.append (data, (size_t) n);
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
        result.errorMessage = "FFmpeg process failed with exit code: " + juce::String (status.getShellStyleCode());
        const auto trimmedLog = juce::String::fromUTF8 (log.data(), (int) log.size()).trim();
        if (trimmedLog.isNotEmpty())
            result.errorMessage << "\n" << trimmedLog;
        return false;
    }

    // Our placeholder is empty until ffmpeg writes into it.
    if (! encoderOutput.existsAsFile() || encoderOutput.getSize() == 0)
    {
        removeFile (encoderOutput);
        result.errorMessage = "Compressed output file was not created.";
        return false;
    }

    int renameError = 0;
    if (! renameFile (encoderOutput, output, renameError))
    {
        removeFile (encoderOutput);
        result.errorMessage = "Cannot write the output file " + output.getFullPathName() + ": " + errnoText (renameError);
        return false;
    }

    result.compressedSize = output.getSize();
    result.success = true;

    if (config.replaceIfSmaller && result.compressedSize < result.originalSize)
    {
        juce::String replaceError;
        if (! replaceOriginal (output, input, replaceError))
        {
            result.success = false;
            result.errorMessage = "Could not replace the original file " + input.getFullPathName() + " (" + replaceError
                                  + "); both files were kept, the compressed one at " + output.getFullPathName();
            return false;
        }
        result.compressedSize = input.getSize();
    }

    if (onProgress)
        onProgress (1.0f, "Completed");
    return true;
}
} // namespace gwk
