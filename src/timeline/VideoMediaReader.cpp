// SPDX-License-Identifier: GPL-3.0-or-later
#include "timeline/VideoMediaReader.h"
#include "shared/SafeImageReader.h"
#include "shared/JsonParsing.h"
#include "shared/RegularFiles.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace gwk
{
namespace
{
    // Grid indices stay well inside int so that look-ahead arithmetic never overflows.
    constexpr int maxFrameIndex = 1 << 28;

    // Reads the steady clock, so a change of the system time cannot disturb the spacing between
    // attempts to start the decode thread. The value counts from an arbitrary origin and means
    // something only as a difference.
    juce::int64 monotonicMs() noexcept
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }

    // Formats with std::to_chars, which ignores the locale: the decimal separator is a point even
    // where the system writes a comma, as the ffmpeg command lines need. 1.23456 becomes "1.235"
    // and 2 becomes "2.000".
    juce::String fixed3 (double value)
    {
        // NaN and infinity would be written as words rather than digits, so they are turned into
        // 0.000.
        if (! std::isfinite (value))
            value = 0.0;
        char buffer[64];
        auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 3);
        return juce::String (buffer, (size_t) (result.ptr - buffer));
    }

    // Compares the end of the name without regard to case and does not open the file. The
    // extensions carry their dot, so "clip.MP4" matches ".mp4" while "clipmp4" does not.
    bool hasExtension (const juce::File& file, std::initializer_list<const char*> extensions)
    {
        auto name = file.getFileName();
        for (auto* ext : extensions)
            if (name.endsWithIgnoreCase (ext))
                return true;
        return false;
    }

    /** A 32-bit ARGB image from tightly packed BGRA rows, top row first. The framework keeps
        premultiplied alpha, so rows with transparency are premultiplied. */
    juce::Image imageFromBgra (const juce::uint8* data, int width, int height)
    {
        // The pixels are left uninitialised here (the false argument), which is fine because the
        // loop below writes every row in full.
        juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        // The source rows are tightly packed, while the bitmap may pad its lines. Source rows are
        // therefore found by multiplication, destination rows through getLinePointer.
        const auto rowBytes = (size_t) width * 4;

        for (int y = 0; y < height; ++y)
        {
            auto* src = data + rowBytes * (size_t) y;
            auto* dst = bitmap.getLinePointer (y);
            // Decided row by row: multiplying by full alpha changes nothing, so a row whose fourth
            // bytes are all 0xff skips the premultiply pass.
            bool opaque = true;
            for (int x = 0; x < width; ++x)
                opaque &= src[x * 4 + 3] == 0xff;

           #if JUCE_LITTLE_ENDIAN
            // On a little-endian machine a PixelARGB lies in memory as blue, green, red, alpha,
            // the same order as the source, so a whole row is copied at once.
            std::memcpy (dst, src, rowBytes);
            if (! opaque)
                for (int x = 0; x < width; ++x)
                    reinterpret_cast<juce::PixelARGB*> (dst + x * bitmap.pixelStride)->premultiply();
           #else
            // Here the memory order differs from the source, so each pixel is built from its
            // components: alpha from byte 3, red from 2, green from 1, blue from 0.
            for (int x = 0; x < width; ++x)
            {
                juce::PixelARGB p (src[x * 4 + 3], src[x * 4 + 2], src[x * 4 + 1], src[x * 4]);
                if (! opaque)
                    p.premultiply();
                *reinterpret_cast<juce::PixelARGB*> (dst + x * bitmap.pixelStride) = p;
            }
           #endif
        }
        return image;
    }

    /** The decoder to name before the input for a Matroska or WebM video whose VP8 or VP9 track
        carries an alpha channel (AlphaMode 1): ffmpeg's own VP8 and VP9 decoders drop the alpha,
        libvpx's decode it. Nothing for every other file. Only the header before the first cluster
        is looked at. */
    juce::StringArray decoderArgumentsFor (const juce::File& file)
    {
        // A file that cannot be read, is shorter than four bytes or lacks the signature Matroska
        // and WebM files start with gets no decoder argument, and ffmpeg picks its own.
        std::vector<std::uint8_t> head;
        if (! readRegularFileHead (file, 256 * 1024, head) || head.size() < 4 || head[0] != 0x1a || head[1] != 0x45
            || head[2] != 0xdf || head[3] != 0xa3)
            return {};
        // Tells whether the byte run occurs in the first end bytes of the head. The end passed in
        // must not exceed head.size(), since it is added to the begin iterator unchecked.
        const auto find = [&head] (std::initializer_list<std::uint8_t> bytes, size_t end)
        {
            return std::search (head.begin(), head.begin() + (std::ptrdiff_t) end, bytes.begin(), bytes.end())
                   != head.begin() + (std::ptrdiff_t) end;
        };
        // The search range is cut at the first cluster because compressed frame data after it
        // could contain the same bytes by chance. When no cluster is found in the head, the whole
        // head is searched.
        size_t end = head.size();
        const std::uint8_t cluster[] = { 0x1f, 0x43, 0xb6, 0x75 };
        if (auto at = std::search (head.begin(), head.end(), std::begin (cluster), std::end (cluster)); at != head.end())
            end = (size_t) (at - head.begin());
        if (! find ({ 0x53, 0xc0, 0x81, 0x01 }, end)) // AlphaMode = 1
            return {};
        // The codec name is matched together with the two bytes in front of it, so the bare text
        // elsewhere in the header does not count.
        if (find ({ 0x86, 0x85, 'V', '_', 'V', 'P', '9' }, end))
            return { "-c:v", "libvpx-vp9" };
        if (find ({ 0x86, 0x85, 'V', '_', 'V', 'P', '8' }, end))
            return { "-c:v", "libvpx" };
        return {};
    }

    /** The decoder choice and the input, for an ffmpeg argument list. */
    juce::StringArray inputArguments (const juce::File& file)
    {
        // The order matters: ffmpeg applies options to the next file named, so a decoder given
        // before -i decodes the input, whereas after it the same option would choose an encoder.
        // Callers put their seek in front of this list for the same reason.
        auto arguments = decoderArgumentsFor (file);
        arguments.add ("-i");
        arguments.add (file.getFullPathName());
        return arguments;
    }

    // Stands in for a thumbnail that could not be decoded. Only the file's name is used, not its
    // content. The bottom 20 pixels are reserved for that name: at a height of 90 it is drawn from
    // row 70, 16 pixels tall.
    juce::Image drawPlaceholder (const juce::File& file, int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff18181bu));
        g.setColour (juce::Colour (0xff9333eau));
        g.drawRect (0, 0, width, height, 2);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText ("MEDIA CLIP", juce::Rectangle<int> (0, 0, width, height - 20), juce::Justification::centred, true);
        g.setFont (juce::Font (10.0f, juce::Font::plain));
        g.drawText (file.getFileName(), juce::Rectangle<int> (4, height - 20, width - 8, 16),
                    juce::Justification::centred, true);
        return image;
    }

    // Sizes below 1 become the default and sizes above the maximum are cut to it, each side on its
    // own, so the proportions may change. The result keeps width * height * 4, the byte count of a
    // frame, positive and bounded.
    void clampFrameSize (int& width, int& height) noexcept
    {
        width = width < 1 ? VideoMediaReader::defaultFrameWidth : std::min (width, VideoMediaReader::maxFrameWidth);
        height = height < 1 ? VideoMediaReader::defaultFrameHeight : std::min (height, VideoMediaReader::maxFrameHeight);
    }

    /** Raw pixel runs keep standard error out of the pixel stream: an error message joined
        into the pipe would shift every following frame. */
    ProcessOptions rawVideoOptions()
    {
        auto options = ProcessOptions::captureOutput();
        options.standardError = ProcessOptions::Stream::discard;
        return options;
    }

    /** Probes and soundtrack runs: output and errors captured, the time limit on stalls only, so
        that a file is not refused because the machine was busy. */
    ProcessOptions stallLimitedOptions()
    {
        auto options = ProcessOptions::captureOutputAndErrors();
        options.limitStallsOnly = true;
        return options;
    }

    // Starts a child whose output is raw pixels. Its input is closed at once because nothing is
    // sent to it. The launcher's error text is dropped, so callers learn of a failure only through
    // the null pointer.
    std::unique_ptr<Subprocess> launchChild (ProcessLauncher& launcher, const juce::StringArray& arguments)
    {
        juce::String error;
        auto child = launcher.launch (arguments, rawVideoOptions(), error);
        if (child != nullptr)
            child->closeInput();
        return child;
    }

    // The destination is completely filled only for complete. With the other three results it may
    // hold part of a frame, which callers must not turn into an image.
    enum class ReadResult { complete, ended, timedOut, stopped };

    /** Reads exactly size bytes from the child, at most one pipe chunk per read. Gives up when the
        child's output ends early, when the child makes no progress for timeoutMs (see StallLimit:
        a decoder slowed by a busy machine is waited for, a hung one is not), or when the stop flag
        is raised or the stop test asks for the end (both tested before every read). */
    ReadResult readExactly (Subprocess& child, juce::uint8* dest, size_t size, int timeoutMs,
                            const std::atomic<bool>* stop, const std::function<bool()>* stopTest = nullptr)
    {
        // The limit runs on progress, not on the whole read: noteOutput is called after every
        // chunk that arrives, so a large frame may take longer than timeoutMs in total.
        StallLimit stall (child, timeoutMs);
        size_t got = 0;
        while (got < size)
        {
            if ((stop != nullptr && stop->load()) || (stopTest != nullptr && *stopTest && (*stopTest)()))
                return ReadResult::stopped;

            // Capping each read at one chunk brings the loop back to the stop tests between chunks
            // and keeps the count within int.
            const auto want = (int) std::min (size - got, (size_t) VideoMediaReader::pipeReadChunk);
            const auto n = child.readOutput (dest + got, want);
            if (n > 0)
            {
                got += (size_t) n;
                stall.noteOutput();
                continue;
            }
            // Asked only after a read that gave nothing, so bytes still waiting in the pipe are
            // taken before the end is reported.
            if (child.hasOutputEnded())
                return ReadResult::ended;
            if (stall.passed())
                return ReadResult::timedOut;
            child.waitForOutput (stall.remainingMs (1));
        }
        return ReadResult::complete;
    }

    /** The last frame of a video at width x height: its last seconds decoded, the final frame kept.
        Invalid when the file gives no frame there. */
    juce::Image decodeLastFrame (ProcessLauncher& launcher, const juce::File& file, int width, int height,
                                 int stallLimitMs, const std::function<bool()>& shouldStop)
    {
        // The negative -sseof places the start three seconds before the end of the file. It is an
        // input option and so has to come before the -i added next.
        juce::StringArray arguments { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-sseof", "-3" };
        arguments.addArray (inputArguments (file));
        arguments.addArray ({ "-an", "-sn", "-dn", "-vf", "scale=" + juce::String (width) + ":" + juce::String (height),
                              "-f", "rawvideo", "-pix_fmt", "bgra", "-" });
        auto child = launchChild (launcher, arguments);
        if (child == nullptr)
            return {};
        const size_t frameBytes = (size_t) width * (size_t) height * 4;
        // Two buffers take turns. The first swap leaves frame empty and the resize below allocates
        // it; from then on two full-size buffers change places and nothing more is allocated.
        std::vector<juce::uint8> frame (frameBytes), last;
        for (;;)
        {
            // Only an end of output finishes the search normally. Bytes of an incomplete frame at
            // the end also give ended, and last still holds the whole frame before them.
            const auto result = readExactly (*child, frame.data(), frameBytes, stallLimitMs, nullptr, &shouldStop);
            if (result == ReadResult::ended)
                break;
            if (result != ReadResult::complete)
            {
                // After a stall or a stop the newest frame read need not be the final one of the
                // video, so it is thrown away rather than passed off as such.
                last.clear();
                break;
            }
            last.swap (frame);
            frame.resize (frameBytes);
        }
        child->kill();
        // With no frame read last is empty, fails the size test and gives an invalid image.
        return last.size() == frameBytes ? imageFromBgra (last.data(), width, height) : juce::Image();
    }
} // namespace

//==============================================================================
bool VideoMediaReader::isSupportedImageFile (const juce::File& file)
{
    // Goes by the extension alone. GIF and WebP are listed here as pictures even when animated;
    // getAnimatedPictureFrame deals with their moving frames.
    return hasExtension (file, { ".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif" });
}

bool VideoMediaReader::isSupportedVideoFile (const juce::File& file)
{
    return hasExtension (file, { ".mp4", ".mov", ".webm", ".avi", ".mkv", ".m4v" });
}

bool VideoMediaReader::isSupportedMediaFile (const juce::File& file)
{
    return isSupportedVideoFile (file) || isSupportedImageFile (file);
}

// Joins path and index, for example "/a/clip.mp4@30". The text after the last @ is a plain number,
// so two different pairs cannot share a key even when a path itself contains an @.
juce::String VideoMediaReader::makeCacheKey (const juce::String& path, int frameIndex)
{
    return path + "@" + juce::String (frameIndex);
}

// Rounds to the nearest point of the cache's frame grid, halves upward. On a grid of 15 frames per
// second, 2.0 s gives 30 and 1.5 s gives 22.5, hence 23.
int VideoMediaReader::frameIndexForTime (double seconds) noexcept
{
    const double scaled = seconds * cacheFramesPerSecond;
    if (! (scaled > 0.0)) // negative, zero or NaN
        return 0;
    // Limited before the rounding, because a value too large for the integer type has no defined
    // result there. Positive infinity ends here too.
    if (scaled >= (double) maxFrameIndex)
        return maxFrameIndex;
    return (int) std::lround (scaled);
}

//==============================================================================
juce::StringArray VideoMediaReader::makeSingleFrameArguments (const juce::File& file, double seconds, int width, int height)
{
    // The seek stands before the input, so ffmpeg jumps near the time in the file instead of
    // decoding everything up to it. Negative times start at 0.
    juce::StringArray arguments { "ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", fixed3 (std::max (0.0, seconds)) };
    arguments.addArray (inputArguments (file));
    // The output size is forced because the reader counts bytes and has no other frame boundary:
    // 1280 x 720 must give exactly 1280 * 720 * 4 = 3,686,400 bytes.
    arguments.addArray ({ "-frames:v", "1", "-s", juce::String (width) + "x" + juce::String (height),
                          "-f", "rawvideo", "-pix_fmt", "bgra", "-" });
    return arguments;
}

// Turns grid indices back into times, the inverse of frameIndexForTime. On the 15 fps grid, start
// 30 and count 45 give -ss 2.000 and -t 3.000. The rate in the fps filter has to agree with
// cacheFramesPerSecond, since decodeBurstIntoCache files the k-th frame received under start + k.
juce::StringArray VideoMediaReader::makeBurstArguments (const juce::File& file, int startFrameIndex, int frameCount)
{
    juce::StringArray arguments { "ffmpeg", "-hide_banner", "-loglevel", "error",
                                  "-ss", fixed3 (std::max (0.0, startFrameIndex / cacheFramesPerSecond)) };
    arguments.addArray (inputArguments (file));
    arguments.addArray ({ "-t", fixed3 (frameCount / cacheFramesPerSecond),
             // Frames on a fixed 15 fps grid from the burst's start: where the first frames cannot be
             // decoded (a damaged first group of pictures), the first good one stands in for them
             // instead of every later frame moving forward in time.
             "-vf", "fps=15:start_time=0",
             "-s", juce::String (burstWidth) + "x" + juce::String (burstHeight),
             "-f", "rawvideo", "-pix_fmt", "bgra", "-" });
    return arguments;
}

// The quiet level keeps ffprobe's messages out of the captured text, which parseProbeOutput
// expects to be a single JSON object.
juce::StringArray VideoMediaReader::makeProbeArguments (const juce::File& file)
{
    return { "ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
             file.getFullPathName() };
}

// Writes 16-bit stereo at 48 kHz whatever the source holds, which is 48000 * 2 * 2 = 192,000 bytes
// per second. The -y lets ffmpeg replace an existing file without asking, as nobody is there to
// answer.
juce::StringArray VideoMediaReader::makeSoundtrackArguments (const juce::File& source, const juce::File& destination)
{
    return { "ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
             "-i", source.getFullPathName(),
             "-vn", "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2",
             destination.getFullPathName() };
}

//==============================================================================
juce::Image VideoMediaReader::decodeFrameAtTime (const juce::File& file, double seconds, int width, int height,
                                                 ProcessLauncher& launcher, const std::function<bool()>& shouldStop)
{
    // A picture too large to read is not handed to the decoder either, whatever its name.
    if (! isRegularFile (file) || isImageFileBeyondPixelBudget (file))
        return {};

    // Has to come before both the argument list and the buffer, so that ffmpeg writes exactly as
    // many bytes as are waited for.
    clampFrameSize (width, height);

    auto child = launchChild (launcher, makeSingleFrameArguments (file, seconds, width, height));
    if (child == nullptr)
        return {};

    std::vector<juce::uint8> buffer ((size_t) width * (size_t) height * 4, 0);
    const auto result = readExactly (*child, buffer.data(), buffer.size(), singleFrameTimeoutMs, nullptr, &shouldStop);
    // One frame is all that is wanted, so the child is ended whatever the result was. A frame that
    // arrived in part is dropped below.
    child->kill();

    if (result != ReadResult::complete)
        return {};
    return imageFromBgra (buffer.data(), width, height);
}

// Looks the animation up by path and accepts it while the file's size and modification time are
// unchanged. A file that gives no animation is remembered with a null picture, so later calls
// return an invalid image without decoding it again.
juce::Image VideoMediaReader::getAnimatedPictureFrame (const juce::File& file, double seconds)
{
    if (! hasExtension (file, { ".gif", ".webp" }) || ! isRegularFile (file))
        return {};
    const auto path = file.getFullPathName();
    // Size and time are taken before the decode. If the file is replaced meanwhile, the entry
    // carries the old stamp, fails to match on the next call and is loaded again.
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime();

    std::shared_ptr<const AnimatedPicture> picture;
    {
        std::lock_guard<std::mutex> lock (animationMutex);
        const auto found = animations.find (path);
        if (found != animations.end() && found->second.size == size && found->second.modified == modified)
        {
            // A counter instead of a clock gives every use a distinct rank, so the choice of the
            // oldest entry below has no ties.
            found->second.lastUse = ++animationUses;
            picture = found->second.picture;
            return picture != nullptr ? picture->frameAt (seconds) : juce::Image();
        }
    }

    // Decoded outside the lock; a file asked for by two callers at once is decoded by each.
    auto decoded = std::make_shared<AnimatedPicture>();
    // When the load fails picture stays null, and that null is stored below as the answer for this
    // version of the file.
    if (loadAnimatedPictureFile (file, *decoded))
        picture = std::move (decoded);

    std::lock_guard<std::mutex> lock (animationMutex);
    // Another caller may have stored the same path while this one was decoding. Its entry is
    // simply overwritten, and the shared pointer keeps the older frames alive for anyone still
    // using them.
    auto& entry = animations[path];
    entry.size = size;
    entry.modified = modified;
    entry.picture = picture;
    entry.lastUse = ++animationUses;
    // Only the animations used last keep their frames; a still picture's entry is a few bytes.
    for (;;)
    {
        // Each pass counts the entries that hold frames and finds the least recently used of them,
        // then removes that one until the count fits. Null entries are neither counted nor removed
        // here.
        size_t held = 0;
        auto oldest = animations.end();
        for (auto it = animations.begin(); it != animations.end(); ++it)
        {
            if (it->second.picture == nullptr)
                continue;
            ++held;
            if (oldest == animations.end() || it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        }
        if (held <= maxAnimationsKept)
            break;
        // Something was counted above, so oldest is a real entry. The local picture keeps its own
        // share of the frames and stays usable for the return below.
        animations.erase (oldest);
    }
    return picture != nullptr ? picture->frameAt (seconds) : juce::Image();
}

// Loads the picture without starting a process. The conversion gives callers one pixel format
// whatever the file type; an invalid image means that it could not be read.
juce::Image VideoMediaReader::loadStaticImageFileInProcess (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};

    auto image = loadImageFileSafely (file, true);
    if (image.isValid() && image.getFormat() != juce::Image::ARGB)
        return image.convertedToFormat (juce::Image::ARGB);
    return image;
}

// Tries the loader inside this process first and starts ffmpeg only when that yields nothing,
// reading the frame at time 0.
juce::Image VideoMediaReader::loadStaticImageFile (const juce::File& file, ProcessLauncher& launcher,
                                                   const std::function<bool()>& shouldStop)
{
    if (! isRegularFile (file))
        return {};

    auto image = loadStaticImageFileInProcess (file);
    if (image.isValid())
        return image;

    // Asked here so that a load given up in the meantime does not start a process. The function
    // itself may be empty and is tested before it is called.
    if (shouldStop && shouldStop())
        return {};
    return decodeFrameAtTime (file, 0.0, maxFrameWidth, maxFrameHeight, launcher, shouldStop);
}

// Works in stages: the picture loader for image files, then ffmpeg, then a drawn placeholder. An
// invalid result therefore means that the path is no regular file or that the load was stopped,
// not that decoding failed.
juce::Image VideoMediaReader::extractThumbnail (const juce::File& file, double seconds, int width, int height,
                                                ProcessLauncher& launcher, const std::function<bool()>& shouldStop)
{
    if (! isRegularFile (file))
        return {};

    if (width < 1)
        width = thumbnailWidth;
    if (height < 1)
        height = thumbnailHeight;

    if (isSupportedImageFile (file))
    {
        auto image = loadStaticImageFile (file, launcher, shouldStop);
        if (image.isValid())
            return image.rescaled (width, height, juce::Graphics::mediumResamplingQuality);
    }

    const auto stopped = [&shouldStop] { return shouldStop && shouldStop(); };
    if (stopped())
        return {};
    // An image file whose own loader failed arrives here as well and gets a second chance with the
    // decoder. A stopped decode and a failed one both give an invalid image, which is why the stop
    // test is asked again afterwards.
    auto frame = decodeFrameAtTime (file, seconds, width, height, launcher, shouldStop);
    if (frame.isValid())
        return frame;
    if (stopped())
        return {}; // a stopped load draws nothing

    return drawPlaceholder (file, width, height);
}

// Copies what the JSON contains into metadata and leaves the other fields as they were, also for
// empty or unreadable text. It does not set valid; probeVideoFile decides that from the width and
// height.
void VideoMediaReader::parseProbeOutput (const juce::String& json, VideoMetadata& metadata)
{
    if (json.trim().isEmpty())
        return;

    const auto root = gwk::parseJson (json);
    if (! root.isObject())
        return;

    if (auto* streams = root.getProperty ("streams", {}).getArray())
    {
        for (const auto& stream : *streams)
        {
            if (! stream.isObject())
                continue;

            const auto type = stream.getProperty ("codec_type", {}).toString();
            // The first video stream that states a width wins, since a width other than 0 shuts
            // out later ones such as an embedded cover picture. Audio streams have no such test,
            // so the codec of the last one is kept.
            if (type.equalsIgnoreCase ("video") && metadata.width == 0)
            {
                metadata.width = (int) stream.getProperty ("width", 0);
                metadata.height = (int) stream.getProperty ("height", 0);
                metadata.videoCodec = stream.getProperty ("codec_name", {}).toString();

                // The rate usually comes as a fraction: "30000/1001" gives about 29.97. A zero
                // denominator, as in "0/0", leaves fps untouched, and a plain number such as "25"
                // is read directly.
                const auto rate = stream.getProperty ("r_frame_rate", {}).toString();
                if (rate.contains ("/"))
                {
                    const auto numerator = rate.upToFirstOccurrenceOf ("/", false, false).getDoubleValue();
                    const auto denominator = rate.fromFirstOccurrenceOf ("/", false, false).getDoubleValue();
                    if (denominator > 0.0)
                        metadata.fps = numerator / denominator;
                }
                else if (rate.isNotEmpty())
                {
                    metadata.fps = rate.getDoubleValue();
                }

                if (stream.hasProperty ("duration"))
                    metadata.duration = (double) stream.getProperty ("duration", 0.0);
            }
            else if (type.equalsIgnoreCase ("audio"))
            {
                metadata.hasAudio = true;
                metadata.audioCodec = stream.getProperty ("codec_name", {}).toString();
            }
        }
    }

    const auto format = root.getProperty ("format", {});
    // The stream's own duration has priority; the container's fills in when that is missing, zero,
    // negative or NaN.
    if (format.isObject() && format.hasProperty ("duration") && ! (metadata.duration > 0.0))
        metadata.duration = (double) format.getProperty ("duration", 0.0);
}

// Pictures are measured by loading them, everything else by ffprobe. A picture that cannot be
// loaded goes on to the probe too. The path is filled in on every return, and callers have to look
// at valid before using the rest.
VideoMetadata VideoMediaReader::probeVideoFile (const juce::File& file, ProcessLauncher& launcher)
{
    VideoMetadata metadata;
    metadata.path = file.getFullPathName();

    if (! isRegularFile (file))
        return metadata;

    if (isSupportedImageFile (file))
    {
        if (isImageFileBeyondPixelBudget (file))
            return metadata;

        auto image = loadStaticImageFile (file, launcher);
        if (image.isValid())
        {
            metadata.valid = true;
            metadata.width = image.getWidth();
            metadata.height = image.getHeight();
            metadata.fps = 0.0;
            // A still has no length of its own and gets a nominal 8 seconds, the same value used
            // below for a video that states no usable duration.
            metadata.duration = 8.0;
            metadata.videoCodec = "image";
            metadata.hasAudio = false;
            metadata.thumbnail = image.rescaled (thumbnailWidth, thumbnailHeight, juce::Graphics::mediumResamplingQuality);
            return metadata;
        }
    }

    // The output is read while the probe runs: a large JSON (many streams or tags) would
    // otherwise fill the pipe and stall the probe until its deadline.
    juce::String output;
    // Output of a probe that timed out may be cut off in the middle and is not parsed. The empty
    // text then leaves width and height at their initial values.
    const auto run = runAndCapture (launcher, makeProbeArguments (file), stallLimitedOptions(), probeTimeoutMs);
    if (run.started && ! run.timedOut)
        output = juce::String::fromUTF8 (static_cast<const char*> (run.output.getData()), (int) run.output.getSize());

    parseProbeOutput (output, metadata);

    if (metadata.width > 0 && metadata.height > 0)
    {
        metadata.valid = true;
        // The negated comparison also catches NaN, which a plain test for zero or less would let
        // through.
        if (! (metadata.duration > 0.0) || ! std::isfinite (metadata.duration))
            metadata.duration = 8.0;
        // Rates outside the range above 0 up to 240 are replaced by 30. A stream that reports
        // "90000/1", for example, would otherwise count as 90000 frames per second.
        if (! (metadata.fps > 0.0) || metadata.fps > 240.0)
            metadata.fps = 30.0;
        // The thumbnail is taken a tenth of the way in, at most half a second: a 2 s clip is read
        // at 0.2 s, one of 5 s or more at 0.5 s.
        metadata.thumbnail = extractThumbnail (file, std::min (metadata.duration * 0.1, 0.5),
                                               thumbnailWidth, thumbnailHeight, launcher);
    }
    return metadata;
}

// Blocks until ffmpeg has finished or stalled. The time limit concerns stalls only, so a long
// soundtrack may take as long as it keeps making progress.
bool VideoMediaReader::extractAudioTrackToWav (const juce::File& source, const juce::File& destination,
                                               ProcessLauncher& launcher)
{
    if (! isRegularFile (source))
        return false;

    // An old file is removed first, so that it cannot pass the tests at the end as the result of a
    // run that wrote nothing.
    if (destination.exists())
        destination.deleteFile();
    destination.getParentDirectory().createDirectory();

    const auto run = runAndCapture (launcher, makeSoundtrackArguments (source, destination),
                                    stallLimitedOptions(), soundtrackTimeoutMs);
    if (! run.started || run.timedOut)
        return false;

    // A successful exit is not enough: the file must exist and be larger than 100 bytes, so that
    // one with little more than a WAV header is not taken for a soundtrack.
    return run.status.succeeded() && destination.existsAsFile() && destination.getSize() > 100;
}

//==============================================================================
VideoMediaReader::VideoMediaReader()
    : VideoMediaReader (ProcessLauncher::getSystem())
{
}

// The worker is started from the constructor's body, after all members are initialised, because
// the new thread uses the mutex, the condition and the request fields straight away.
VideoMediaReader::VideoMediaReader (ProcessLauncher& launcherToUse, ThreadStarter starter)
    : launcher (launcherToUse), threadStarter (std::move (starter))
{
    startWorker();
}

// The flag is set under the request mutex, so the worker cannot test it, miss the change and then
// sleep through the notification. A burst in progress sees the flag before its next read. The join
// comes before any member is destroyed.
VideoMediaReader::~VideoMediaReader()
{
    {
        std::lock_guard<std::mutex> lock (requestMutex);
        stopRequested = true;
    }
    requestCondition.notify_all();
    if (workerThread.joinable())
        workerThread.join();
}

// Called from the constructor and from postRequest, there with requestMutex held; the new thread
// then waits for the mutex until the caller lets go. workerThread must not be joinable on entry,
// since assigning to a running std::thread ends the program.
void VideoMediaReader::startWorker()
{
    // A thread that cannot be started leaves a reader that answers from its cache (and its
    // owner constructible); the next request tries again.
    lastThreadStartAttemptMs = monotonicMs();
    try
    {
        auto body = [this] { workerThreadLoop(); };
        workerThread = threadStarter ? threadStarter (body) : std::thread (body);
        // A starter may also hand back an empty thread instead of throwing; that counts as not
        // running and leaves the retry in postRequest open.
        threadRunning = workerThread.joinable();
    }
    catch (const std::exception&)
    {
        threadRunning = false;
    }
}

// Serves a single request slot: the newest request overwrites an older one not yet taken, so the
// worker follows the playhead instead of working through a backlog. The slot is copied under the
// lock and decoded without it, so posting does not wait for ffmpeg.
void VideoMediaReader::workerThreadLoop()
{
    while (true)
    {
        juce::String path;
        int index = -1;
        {
            std::unique_lock<std::mutex> lock (requestMutex);
            // The condition is tested under the lock, which covers false wake-ups and requests
            // posted before the wait began. A stop takes precedence over a request that is still
            // pending.
            requestCondition.wait (lock, [this] { return stopRequested.load() || hasPendingRequest; });
            if (stopRequested)
                return;
            path = pendingPath;
            index = pendingFrameIndex;
            // Cleared before decoding starts, so that a pending request seen by burstShouldYield
            // is one posted after this burst was taken.
            hasPendingRequest = false;
        }

        // An exception leaving the thread's function would end the whole program.
        try
        {
            const juce::File file (path);
            if (index >= 0 && isRegularFile (file))
                decodeBurstIntoCache (file, index, burstFrameCount);
        }
        catch (const std::exception&)
        {
            // Out of memory for a frame: drop this burst, keep serving requests.
        }
    }
}

//==============================================================================
void VideoMediaReader::postRequest (const juce::String& path, int frameIndex)
{
    {
        // One lock covers all three fields, so the worker cannot see the path of one request with
        // the index of another. The same lock guards the state used for starting the thread again.
        std::lock_guard<std::mutex> lock (requestMutex);
        pendingPath = path;
        pendingFrameIndex = std::max (0, frameIndex);
        hasPendingRequest = true;

        // A decode thread that could not be started is tried again, at most once a second.
        if (! threadRunning && ! stopRequested && ! workerThread.joinable())
        {
            const auto nowMs = monotonicMs();
            if (nowMs - lastThreadStartAttemptMs >= 1000)
                startWorker();
        }
    }
    requestCondition.notify_one();
}

// Posts the request and returns without waiting. It takes the place of any request that the worker
// has not picked up yet.
void VideoMediaReader::requestPrefetch (const juce::File& file, double seconds)
{
    if (! isRegularFile (file))
        return;
    postRequest (file.getFullPathName(), frameIndexForTime (seconds));
}

// The result tells whether the request is still waiting. When it is false, path and frameIndex
// hold the last request taken, because the worker clears only the flag.
bool VideoMediaReader::getPendingRequest (juce::String& path, int& frameIndex) const
{
    std::lock_guard<std::mutex> lock (requestMutex);
    path = pendingPath;
    frameIndex = pendingFrameIndex;
    return hasPendingRequest;
}

// Removes the entry with the oldest access time by scanning the whole map; on an empty cache it
// does nothing. The caller must hold cacheMutex.
void VideoMediaReader::evictOneLocked()
{
    auto victim = frameCache.end();
    for (auto it = frameCache.begin(); it != frameCache.end(); ++it)
        if (victim == frameCache.end() || it->second.lastAccessMs < victim->second.lastAccessMs)
            victim = it;
    if (victim != frameCache.end())
        frameCache.erase (victim);
}

// Makes room before adding, so the cache does not grow past its capacity. With evictOnlyWhenNew
// set, a frame already present is replaced in place and costs no other entry; without it, a full
// cache loses one entry even then.
void VideoMediaReader::insertFrame (const juce::String& key, const juce::String& path, int frameIndex,
                                    const juce::Image& image, bool evictOnlyWhenNew)
{
    const auto now = juce::Time::currentTimeMillis();
    std::lock_guard<std::mutex> lock (cacheMutex);
    const bool present = frameCache.find (key) != frameCache.end();
    if (frameCache.size() >= cacheCapacity && ! (evictOnlyWhenNew && present))
        evictOneLocked();
    auto& entry = frameCache[key];
    entry.path = path;
    entry.frameIndex = frameIndex;
    entry.image = image;
    entry.lastAccessMs = now;
}

// For the preview it does not decode but answers at once with the exact frame, the held last
// frame, the nearest cached frame of the same file or an invalid image, and leaves missing frames
// to the worker. Cached frames keep the burst size; width and height matter to exports only.
juce::Image VideoMediaReader::getCachedFrame (const juce::File& file, double seconds, int width, int height, bool exporting)
{
    if (! isRegularFile (file))
        return {};

    // An export reads the exact frame from its own decoder, never a neighbour from the cache.
    if (exporting)
        return getExportFrame (file, seconds, width, height);

    const auto path = file.getFullPathName();
    const int index = frameIndexForTime (seconds);
    const auto key = makeCacheKey (path, index);
    const auto now = juce::Time::currentTimeMillis();

    juce::Image hitImage, nearestImage;
    bool hit = false, aheadCached = true;
    {
        std::lock_guard<std::mutex> lock (cacheMutex);
        auto found = frameCache.find (key);
        if (found != frameCache.end() && found->second.image.isValid())
        {
            hit = true;
            found->second.lastAccessMs = now;
            hitImage = found->second.image;
            // Looks one fixed distance ahead. If that frame is missing, playback is nearing the
            // end of what is cached and the next burst is requested below while this frame is
            // still a hit.
            aheadCached = frameCache.find (makeCacheKey (path, index + lookAheadFrames)) != frameCache.end();
        }
        else if (const auto end = videoEnds.find (path); end != videoEnds.end() && index >= end->second.firstIndex)
        {
            // Returns without posting a request: there is nothing left to decode, and a request
            // here would start a fruitless ffmpeg run for each repaint.
            return end->second.last; // past the video's end
        }
        else
        {
            // A negative distance means that nothing has been found yet. The scan covers the whole
            // cache and skips other files; of two frames equally far away the first one met is
            // kept.
            long long bestDistance = -1;
            for (const auto& [entryKey, entry] : frameCache)
            {
                if (entry.path != path || ! entry.image.isValid())
                    continue;
                const long long distance = std::llabs ((long long) entry.frameIndex - index);
                if (bestDistance < 0 || distance < bestDistance)
                {
                    bestDistance = distance;
                    nearestImage = entry.image;
                }
            }
        }
    }

    if (hit)
    {
        // Posted after the cache lock is released, so cacheMutex and requestMutex are not held
        // together here. decodeBurstIntoCache skips frames already cached at the start of the
        // range.
        if (! aheadCached)
            postRequest (path, frameIndexForTime (seconds + prefetchLeadSeconds));
        return hitImage;
    }

    // The nearest frame is shown in the meantime; it is invalid when nothing of this file is
    // cached yet.
    postRequest (path, index);
    return nearestImage;
}

//==============================================================================
void VideoMediaReader::setExportStallLimit (int stallLimitMs)
{
    // Zero or a negative value brings back the default. The limit is handed to a stream's
    // StallLimit when its decoder is started.
    std::lock_guard<std::mutex> lock (exportMutex);
    exportStallLimitMs = stallLimitMs > 0 ? stallLimitMs : defaultExportStallLimitMs;
}

// Starts an export with no streams or errors left from an earlier one. A rate that is zero,
// negative, NaN or infinite becomes 30, because the stream code multiplies times by it to number
// its frames.
void VideoMediaReader::beginExportDecoding (double framesPerSecond, std::function<bool()> shouldStop)
{
    std::lock_guard<std::mutex> lock (exportMutex);
    exportStreams.clear();
    exportFramesPerSecond = framesPerSecond > 0.0 && std::isfinite (framesPerSecond) ? framesPerSecond : 30.0;
    exportShouldStop = std::move (shouldStop);
    exportDecodeError.clear();
}

void VideoMediaReader::endExportDecoding()
{
    std::lock_guard<std::mutex> lock (exportMutex);
    exportStreams.clear(); // kills every decoder still running
    exportShouldStop = nullptr;
}

// Hands over the error and clears it, so a second call gives an empty text until another failure
// is noted.
juce::String VideoMediaReader::takeExportDecodeError()
{
    std::lock_guard<std::mutex> lock (exportMutex);
    auto error = exportDecodeError;
    exportDecodeError.clear();
    return error;
}

juce::StringArray VideoMediaReader::makeExportStreamArguments (const juce::File& file, double seconds, int width,
                                                               int height, double framesPerSecond)
{
    // One frame per export frame from the start time on: the frame showing at each time. The grid
    // starts at the start time whatever the first frame decoded: frames that cannot be decoded (a
    // damaged first group of pictures) are stood in for by the first good one, never skipped.
    juce::StringArray arguments { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-ss", fixed3 (std::max (0.0, seconds)) };
    arguments.addArray (inputArguments (file));
    // The filter fps comes before scale, so source frames that the rate conversion drops are not
    // scaled first. The rate carries six decimals: 30000/1001 is written as 29.970030, which keeps
    // the drift small over a long export.
    arguments.addArray ({ "-an", "-sn", "-dn", "-vf",
                          "fps=" + juce::String (framesPerSecond, 6) + ":start_time=0,scale=" + juce::String (width) + ":" + juce::String (height),
                          "-f", "rawvideo", "-pix_fmt", "bgra", "-" });
    return arguments;
}

bool VideoMediaReader::startExportStream (ExportStream& stream, const juce::File& file, double seconds, int width,
                                          int height)
{
    // Resetting drops the former decoder along with its counters and partial frame. Frame 0 of the
    // new stream is the one at startSeconds, and indices are counted from there. When the launch
    // fails the stream has no child, and the caller has to mark it as ended.
    stream = {};
    stream.startSeconds = seconds;
    stream.child = launchChild (launcher, makeExportStreamArguments (file, seconds, width, height, exportFramesPerSecond));
    if (stream.child == nullptr)
        return false;
    stream.stall = std::make_unique<StallLimit> (*stream.child, exportStallLimitMs);
    return true;
}

// Keeps the first failure only; later ones do not replace it until takeExportDecodeError has
// cleared it. The caller must hold exportMutex.
void VideoMediaReader::noteExportDecodeError (const juce::File& file, double seconds, const juce::String& why)
{
    if (exportDecodeError.isEmpty())
        exportDecodeError = "Could not decode the video " + file.getFullPathName() + " at " + fixed3 (seconds)
                            + " s: " + why;
}

namespace
{
    /** What ffmpeg says about decoding a file at a time (its last error line), for a frame the
        export's decoder did not deliver. */
    juce::String describeDecodeFailure (ProcessLauncher& launcher, const juce::File& file, double seconds,
                                        const ProcessExitStatus& status)
    {
        // The export's decoder discards its standard error to keep the pixel stream clean, so the
        // reason is found by decoding one frame again at that time, with errors captured and the
        // picture thrown away. The run is limited to 10 seconds.
        const auto run = runAndCapture (launcher,
                                        { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-ss",
                                          fixed3 (seconds), "-i", file.getFullPathName(), "-frames:v", "1",
                                          "-f", "null", "-" },
                                        ProcessOptions::captureOutputAndErrors(), 10000);
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (static_cast<const char*> (run.output.getData()), (int) run.output.getSize()));
        lines.removeEmptyStrings();
        // The last line that is not empty is appended to the exit status. If this second run says
        // nothing, the status stands alone.
        const auto said = lines.isEmpty() ? juce::String() : ": " + lines[lines.size() - 1].trim();
        return "the decoder " + status.describe() + said;
    }
} // namespace

// One stream exists per file and size, made empty on first use. Clips that show the same file at
// the same size share it, so asking for times in falling order makes it restart. The caller must
// hold exportMutex.
VideoMediaReader::ExportStream& VideoMediaReader::exportStreamFor (const juce::File& file, int width, int height)
{
    return exportStreams[file.getFullPathName() + "@" + juce::String (width) + "x" + juce::String (height)];
}

// Reads frames in order until stream.last is the one for the given time. A negative limitMs waits
// without a time limit; otherwise waiting is returned when the limit passes, and the part already
// read stays in pending for the next call. The caller must hold exportMutex.
VideoMediaReader::ExportRead VideoMediaReader::advanceExportStream (ExportStream& stream, const juce::File& file,
                                                                    double seconds, int width, int height, int limitMs)
{
    const double rate = exportFramesPerSecond;
    // Index on the export's grid, counted from the stream's start: with a start at 2.0 s and 30
    // frames per second, 2.5 s is frame 15. It is a function because a restart changes
    // startSeconds. The cap at 1.0e9 keeps the value within int.
    const auto indexOf = [&] { return (int) std::llround (std::min (1.0e9, (seconds - stream.startSeconds) * rate)); };

    // Frames go forward in order; going back (a loop that wrapped) or far ahead starts the decoder
    // again from the time asked for.
    constexpr double longestReadAheadSeconds = 20.0;
    // A stream without a child is started unless it is marked as ended, which is how a failed
    // launch is remembered.
    bool restart = stream.child == nullptr && ! stream.ended;
    if (! restart)
    {
        // Asking for the current frame again needs no restart; an earlier one does, even on a
        // stream that had ended. Going ahead is read through up to 20 s, so at 30 frames per
        // second a gap of more than 600 frames seeks instead.
        const int k = indexOf();
        if (k < std::max (0, stream.lastIndex))
            restart = true;
        else if (! stream.ended && k - stream.nextIndex > (int) (longestReadAheadSeconds * rate))
            restart = true;
    }
    if (restart && ! startExportStream (stream, file, seconds, width, height))
    {
        stream.ended = true; // not started again for every later frame
        noteExportDecodeError (file, seconds, "ffmpeg could not be started");
        return ExportRead::failed;
    }

    const auto stopAsked = [this] { return exportShouldStop && exportShouldStop(); };
    const double started = juce::Time::getMillisecondCounterHiRes();
    // Tested only after a read that gave nothing, so even with a limit of 0 the bytes already in
    // the pipe are taken.
    const auto outOfTime = [&] { return limitMs >= 0 && juce::Time::getMillisecondCounterHiRes() - started >= limitMs; };
    // A slow decoder (a long keyframe interval, a busy machine) is waited for as long as it delivers
    // or works; one that does neither for the stall limit is ended.
    const auto stalled = [&]
    {
        // Ends the decoder and notes the error when the stall limit has passed. Marking the stream
        // as ended keeps later calls from reading the killed child.
        if (stream.stall == nullptr || ! stream.stall->passed())
            return false;
        stream.child->kill();
        stream.ended = true;
        // Whole seconds are shown as such: 60000 becomes "60 s", while 1500 stays "1500 ms".
        const auto limit = exportStallLimitMs % 1000 == 0 ? juce::String (exportStallLimitMs / 1000) + " s"
                                                          : juce::String (exportStallLimitMs) + " ms";
        noteExportDecodeError (file, seconds, "the decoder (ffmpeg) delivered nothing for " + limit + " and was ended");
        return true;
    };

    // Worked out after a possible restart, which makes it 0, so a fresh stream reads its first
    // frame.
    const int wanted = indexOf();
    const size_t frameBytes = (size_t) width * (size_t) height * 4;
    while (stream.nextIndex <= wanted && ! stream.ended)
    {
        // The size differs only when the buffer has not been set up for this stream. Otherwise it
        // may hold part of a frame from a call that ran out of time, and got says where to go on.
        if (stream.pending.size() != frameBytes)
        {
            stream.pending.assign (frameBytes, 0);
            stream.got = 0;
        }

        while (stream.got < frameBytes)
        {
            if (stopAsked())
                return ExportRead::stopped;
            const auto n = stream.child->readOutput (stream.pending.data() + stream.got,
                                                     (int) std::min (frameBytes - stream.got, (size_t) pipeReadChunk));
            if (n > 0)
            {
                stream.got += (size_t) n;
                stream.stall->noteOutput();
                continue;
            }
            if (stream.child->hasOutputEnded())
                break;
            if (outOfTime())
                return ExportRead::waiting;
            // The short wait brings the loop back to the stop test and the time limit about every
            // 50 ms. The stall limit is looked at only when the wait brought no output.
            if (! stream.child->waitForOutput (50) && stalled())
                return ExportRead::failed;
        }
        if (stream.got < frameBytes)
        {
            // The output ended before the frame was full, so its bytes are dropped. A closed pipe
            // does not yet mean that the process has exited, and the loop below waits for that
            // because the exit status decides between a normal end and a failure.
            stream.ended = true;
            for (;;)
            {
                if (stream.child->waitForExit (50))
                    break;
                if (stopAsked())
                    return ExportRead::stopped;
                if (stalled())
                    return ExportRead::failed;
            }
            const auto status = stream.child->getExitStatus();
            if (! status.succeeded())
            {
                noteExportDecodeError (file, seconds, describeDecodeFailure (launcher, file, seconds, status));
                return ExportRead::failed;
            }
            // Tells getExportFrame that the source simply ran out, which allows it to look for the
            // video's last frame.
            stream.endedWell = true;
            break;
        }
        // Only complete frames become images. Frames passed on the way to the wanted one are
        // converted too, and lastIndex names the one that last now holds.
        stream.last = imageFromBgra (stream.pending.data(), width, height);
        stream.got = 0;
        stream.lastIndex = stream.nextIndex++;
    }
    return ExportRead::ready;
}

// Lets an export advance its decoders in small steps. False means that the frame needs more time
// and the call should be repeated; true covers a ready frame as well as a failure or a stop, where
// waiting longer would not help.
bool VideoMediaReader::prepareExportFrame (const juce::File& file, double seconds, int width, int height, int limitMs)
{
    if (! isRegularFile (file))
        return true;
    // Size and time are adjusted exactly as in getExportFrame, so both calls reach the same stream
    // and the same frame index.
    clampFrameSize (width, height);
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;

    std::lock_guard<std::mutex> lock (exportMutex);
    auto& stream = exportStreamFor (file, width, height);
    // A negative limit is raised to 0, since advanceExportStream takes a negative one as waiting
    // without end.
    return advanceExportStream (stream, file, seconds, width, height, std::max (0, limitMs)) != ExportRead::waiting;
}

// Waits for the exact frame, picking up whatever prepareExportFrame has already read. An invalid
// image means that the decoder failed, the export was stopped or the video gave no frame; for
// failures the reason is kept for takeExportDecodeError.
juce::Image VideoMediaReader::getExportFrame (const juce::File& file, double seconds, int width, int height)
{
    clampFrameSize (width, height);
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;

    std::lock_guard<std::mutex> lock (exportMutex);
    auto& stream = exportStreamFor (file, width, height);
    if (advanceExportStream (stream, file, seconds, width, height, -1) != ExportRead::ready)
        return {};

    // Past the end of its source a video holds its last frame.
    if (stream.last.isValid())
        return stream.last;

    // Reached only when this stream has not delivered any frame.
    if (stream.ended)
    {
        // The decoder ended well without a single frame from this time on.
        if (seconds > 0.0)
        {
            // Beyond the source's end: the clip holds the source's last frame, read once (never
            // for a decoder that failed).
            if (stream.endedWell && ! stream.lastFrameRead)
            {
                // Set before the decode, so that an attempt without a result is not repeated for
                // every later frame. A frame that is found goes into stream.last and is returned
                // by the test further up from then on.
                stream.lastFrameRead = true;
                const std::function<bool()> stop = [this] { return exportShouldStop && exportShouldStop(); };
                stream.last = decodeLastFrame (launcher, file, width, height, exportStallLimitMs, stop);
            }
            return stream.last;
        }
        // At time 0 a missing frame cannot be explained by the clip running past its source, so it
        // is reported.
        noteExportDecodeError (file, seconds, "the decoder gave no frame");
    }
    return {};
}

// The recorded video ends go with the frames, otherwise a file that has grown would still hold its
// old last frame. Animated pictures are kept apart and check their file themselves.
void VideoMediaReader::clearCache()
{
    std::lock_guard<std::mutex> lock (cacheMutex);
    frameCache.clear();
    videoEnds.clear();
}

size_t VideoMediaReader::getNumCachedFrames() const
{
    std::lock_guard<std::mutex> lock (cacheMutex);
    return frameCache.size();
}

// Only looks the key up and leaves the access time alone, so asking does not protect a frame from
// eviction.
bool VideoMediaReader::isFrameCached (const juce::String& path, int frameIndex) const
{
    std::lock_guard<std::mutex> lock (cacheMutex);
    return frameCache.find (makeCacheKey (path, frameIndex)) != frameCache.end();
}

//==============================================================================
bool VideoMediaReader::burstShouldYield (const juce::String& path, int frameIndex, int frameCount)
{
    // A new request breaks off the burst only if it is for another file or lies more than
    // frameCount frames away. At frame 100 with a count of 45, a request for 140 lets the burst go
    // on and one for 150 ends it.
    std::lock_guard<std::mutex> lock (requestMutex);
    return hasPendingRequest
           && (pendingPath != path || std::abs (pendingFrameIndex - frameIndex) > frameCount);
}

// Runs on the worker thread, decoding a run of frames and storing each one as soon as it is
// complete, so the preview can show it before the burst has finished.
void VideoMediaReader::decodeBurstIntoCache (const juce::File& file, int start, int count)
{
    if (count < 1)
        return;

    const auto path = file.getFullPathName();
    {
        std::lock_guard<std::mutex> lock (cacheMutex);
        // Skips frames cached at the front of the range only: with start 30, count 45 and frames
        // 30 to 39 present, 35 frames from 40 on are decoded. Cached frames further in are decoded
        // again and replaced.
        while (count > 0 && frameCache.find (makeCacheKey (path, start)) != frameCache.end())
        {
            ++start;
            --count;
        }
    }
    // The whole range is cached already, so no process is started.
    if (count == 0)
        return;

    auto child = launchChild (launcher, makeBurstArguments (file, start, count));
    if (child == nullptr)
        return;

    std::vector<juce::uint8> buffer ((size_t) burstWidth * burstHeight * 4);
    int delivered = 0;
    bool reachedTheEnd = false;
    for (int k = 0; k < count; ++k)
    {
        const int frameIndex = start + k;
        // Asked before every frame, so a distant request waits for the frame being read at most,
        // not for the rest of the burst.
        if (stopRequested || burstShouldYield (path, frameIndex, count))
            break;

        const auto result = readExactly (*child, buffer.data(), buffer.size(), burstFrameTimeoutMs, &stopRequested);
        // Output also ends when ffmpeg crashes or rejects the file. Only a successful exit counts
        // as reaching the end of the video.
        if (result == ReadResult::ended)
            reachedTheEnd = child->waitForExit (burstFrameTimeoutMs) && child->getExitStatus().succeeded();
        if (result != ReadResult::complete)
            break;

        auto image = imageFromBgra (buffer.data(), burstWidth, burstHeight);
        // The last argument spares other entries when the frame is already cached and merely
        // replaced.
        if (image.isValid())
            insertFrame (makeCacheKey (path, frameIndex), path, frameIndex, image, true);
        ++delivered;
    }
    child->kill();

    // A burst that starts beyond the video's end gives no frame (and ends well): from there on the
    // video holds its last frame, read once.
    if (! reachedTheEnd || stopRequested || delivered > 0 || start == 0)
        return;
    const std::function<bool()> stop = [this] { return stopRequested.load(); };
    // Done without holding cacheMutex, because decoding takes a while and the preview needs the
    // lock to draw. The raised stop flag ends it early.
    const auto last = decodeLastFrame (launcher, file, burstWidth, burstHeight, burstFrameTimeoutMs, stop);
    if (last.isValid())
    {
        std::lock_guard<std::mutex> lock (cacheMutex);
        // From this index on getCachedFrame answers with the held frame. A later burst that starts
        // earlier and also finds nothing overwrites the entry with its smaller index.
        videoEnds[path] = { start, last };
    }
}
} // namespace gwk
