// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaReaderTestSupport.h"

#include "support/TestSupport.h"

#include <webp/encode.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

namespace gwk::test
{
// Runs a real program to its end and returns whether it succeeded. Failure is reported with
// ADD_FAILURE, which does not stop the caller, so building the fixtures goes on and the log names
// each command that failed.
bool runTool (const juce::StringArray& arguments, juce::String* output, int timeoutMs)
{
    const auto run = runAndCapture (ProcessLauncher::getSystem(), arguments,
                                    ProcessOptions::captureOutputAndErrors(), timeoutMs);
    // The text is handed over before the result is checked, so a caller gets what the tool printed
    // even when it failed. Standard error is part of it.
    if (output != nullptr)
        *output = run.getOutputText();
    if (! run.succeeded())
        ADD_FAILURE() << "tool failed: " << arguments.joinIntoString (" ") << "\n" << run.getOutputText();
    return run.succeeded();
}

namespace
{
    // Wraps the arguments of one ffmpeg call. The output path goes last because ffmpeg applies
    // options to the file that follows them. The strings are copied into the array, so the
    // pointers passed in need to live only until this returns.
    juce::StringArray ffmpegArgs (std::initializer_list<const char*> args, const juce::File& output)
    {
        juce::StringArray a { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error" };
        for (auto* s : args)
            a.add (s);
        a.add (output.getFullPathName());
        return a;
    }

    // Encodes the picture with libwebp directly, which keeps the alpha channel exact. The function
    // returns void because ASSERT_GT leaves it with a bare return.
    void writeWebP (const juce::File& file)
    {
        // 50 x 30: left half opaque red, right half fully transparent.
        constexpr int w = 50, h = 30;
        // The buffer starts as zeros, which is already fully transparent, so only the columns 0 to
        // 24 have to be written.
        std::vector<uint8_t> rgba ((size_t) w * h * 4, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
            {
                // Four bytes per pixel, row after row: the first pixel of row 1 is at (1 x 50 + 0)
                // x 4 = 200, which equals the stride given to the encoder.
                auto* p = &rgba[(size_t) (y * w + x) * 4];
                p[0] = 255; p[1] = 0; p[2] = 0; p[3] = 255;
            }
        uint8_t* encoded = nullptr;
        // The lossless encoder keeps the red and the alpha values unchanged. It allocates the
        // output itself and returns its size, with 0 for failure.
        const auto size = WebPEncodeLosslessRGBA (rgba.data(), w, h, w * 4, &encoded);
        ASSERT_GT (size, 0u);
        file.replaceWithData (encoded, size);
        // The buffer belongs to libwebp and has to go back through WebPFree, and only after the
        // file has been written from it.
        WebPFree (encoded);
    }

    // Owns the temporary folder and the paths into it. The folder is declared first, so it exists
    // before the paths are made and is destroyed after them.
    struct FixtureHolder
    {
        ScopedTempDir dir;
        MediaFixtures fixtures;

        // Sets the paths first and then makes the files, in an order that matters: the silent copy
        // needs the finished pattern video, and the tag count needs the finished Matroska file.
        // The path called missing is never created.
        FixtureHolder()
        {
            auto& f = fixtures;
            f.folder = dir.get();
            f.video = dir / "pattern.mp4";
            f.silentVideo = dir / "silent.mkv";
            f.ntscVideo = dir / "ntsc.mp4";
            f.manyTags = dir / "tags.mkv";
            f.png = dir / "still.png";
            f.webp = dir / "still.webp";
            f.bmp = dir / "still.bmp";
            f.emptyFile = dir / "empty.mp4";
            f.garbage = dir / "garbage.mp4";
            f.garbagePng = dir / "garbage.png";
            f.fifo = dir / "fifo.mp4";
            f.missing = dir / "missing.mp4";

            // Inputs 0 to 3 are one-second colours joined into a 4 s picture, and input 4 is the
            // sine tone, hence "4:a". "-g 15" puts a key frame at least every half second at 30
            // fps.
            runTool (ffmpegArgs ({ "-f", "lavfi", "-i", "color=c=red:s=160x120:r=30:d=1",
                                   "-f", "lavfi", "-i", "color=c=lime:s=160x120:r=30:d=1",
                                   "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=30:d=1",
                                   "-f", "lavfi", "-i", "color=c=white:s=160x120:r=30:d=1",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4",
                                   "-filter_complex", "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]",
                                   "-map", "[v]", "-map", "4:a",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15",
                                   "-c:a", "aac", "-shortest" },
                                 f.video));
            // "-an" drops the sound and "-c copy" keeps the encoded video as it is, so this file
            // differs from the pattern only in its container and missing audio.
            runTool (ffmpegArgs ({ "-i", f.video.getFullPathName().toRawUTF8(), "-an", "-c", "copy" }, f.silentVideo));
            runTool (ffmpegArgs ({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=1",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" },
                                 f.ntscVideo));

            // Enough format tags that ffprobe's JSON is far larger than a pipe buffer.
            auto meta = dir / "tags.txt";
            // ffmpeg recognises a metadata file by this first line. Without it the input would be
            // refused.
            juce::String text (";FFMETADATA1\n");
            // 3000 lines with names of their own, the number padded to five digits, so that no tag
            // replaces another one.
            for (int i = 0; i < 3000; ++i)
                text << "auralith_tag_" << juce::String (i).paddedLeft ('0', 5) << "=some tag value number " << i << "\n";
            meta.replaceWithText (text);
            // "-map_metadata 1" takes the tags from the second input, the text file, while the
            // picture comes from input 0.
            runTool (ffmpegArgs ({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=15:duration=1",
                                   "-f", "ffmetadata", "-i", meta.getFullPathName().toRawUTF8(),
                                   "-map", "0:v", "-map_metadata", "1", "-c:v", "libx264", "-preset", "ultrafast" },
                                 f.manyTags));
            juce::String probe;
            // Uses the reader's own probe command, so the size stored here is that of the answer
            // the reader will have to take in.
            runTool (VideoMediaReader::makeProbeArguments (f.manyTags), &probe);
            f.manyTagsProbeBytes = (size_t) probe.getNumBytesAsUTF8();

            // An odd size on purpose: 37 x 23 comes out as 36 x 22, and the still image test
            // expects those numbers.
            runTool (ffmpegArgs ({ "-f", "lavfi", "-i", "color=c=orange:s=37x23", "-frames:v", "1" }, f.png));
            runTool (ffmpegArgs ({ "-f", "lavfi", "-i", "color=c=blue:s=40x20", "-frames:v", "1" }, f.bmp));
            writeWebP (f.webp);

            f.emptyFile.create();
            juce::MemoryBlock noise (4096);
            // A fixed seed gives the same 4096 bytes on each run, so a failure on the noise files
            // can be repeated.
            juce::Random random (7);
            for (size_t i = 0; i < noise.getSize(); ++i)
                noise[i] = (char) random.nextInt (256);
            // Both files get the same noise, so a different result for the two comes from their
            // extension alone.
            f.garbage.replaceWithData (noise.getData(), noise.getSize());
            f.garbagePng.replaceWithData (noise.getData(), noise.getSize());
            ::mkfifo (f.fifo.getFullPathName().toRawUTF8(), 0600);
        }
    };
} // namespace

// The files are made on the first call and shared by all tests in the process, since running
// ffmpeg for each test would be slow. C++ makes the static's construction thread-safe. Tests must
// not change the shared files, and need their own names for what they write.
const MediaFixtures& MediaFixtures::get()
{
    static FixtureHolder holder;
    return holder.fixtures;
}

// Averages the middle third in both directions, which leaves out borders and scaling artefacts at
// the edges. For 160 x 90 that is x from 53 to 105 and y from 30 to 59, or 1590 pixels.
juce::Colour centreColour (const juce::Image& image)
{
    const int w = image.getWidth(), h = image.getHeight();
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = h / 3; y < h * 2 / 3; ++y)
        for (int x = w / 3; x < w * 2 / 3; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed(); g += c.getGreen(); b += c.getBlue(); ++n;
        }
    // An invalid image, or one only a single pixel wide or high, has no middle third. The early
    // return avoids a division by zero and gives transparent black.
    if (n == 0)
        return {};
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

// Compares channel by channel, with the tolerance itself still allowed. Alpha is left out, so
// transparent black counts as near to black; check the alpha separately where it matters.
bool nearColour (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Polls every 2 ms. The predicate is asked before the clock, so it runs at least once even with a
// timeout of 0, and once more after the last sleep. The steady clock keeps a change of the system
// time from affecting the limit.
bool waitUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// Makes a regular, readable file with a video's name but no video in it, for tests whose frames
// come from a script. An existing file of that name is overwritten.
juce::File makeDummyFile (const juce::File& folder, const juce::String& name)
{
    auto file = folder.getChildFile (name);
    file.replaceWithText ("not really a video");
    return file;
}

//==============================================================================
namespace
{
    /** Solid 640 x 360 BGRA frames, produced as the reader asks for them. */
    class FrameStream final : public Subprocess
    {
    public:
        // The buffer holds one frame, 640 x 360 x 4 = 921600 bytes, and is painted anew for each.
        // The due time of every frame is counted from the moment of construction.
        FrameStream (FrameStreamScript s, std::shared_ptr<std::atomic<bool>> killedFlag)
            : script (std::move (s)), killed (std::move (killedFlag)),
              frame ((size_t) VideoMediaReader::burstWidth * VideoMediaReader::burstHeight * 4),
              started (std::chrono::steady_clock::now())
        {
        }

        // A made-up number with no process behind it, so it must not be used to send signals.
        pid_t getProcessId() const override { return 424242; }

        // Hands out at most the rest of the current frame and never crosses into the next. With
        // 65536 bytes per call a frame takes 14 full reads and one of 4096. A return of 0 means
        // nothing yet or nothing more, and hasOutputEnded tells the two apart.
        int readOutput (void* dest, int maxBytes) override
        {
            if (maxBytes <= 0 || ! ready())
                return 0;
            if (offset == 0)
            {
                // Runs once per frame, on the reading thread and before the first byte is given
                // out, so a test can block or count here.
                if (script.beforeFrame)
                    script.beforeFrame (frameIndex);
                const auto c = script.colourOfFrame (frameIndex);
                for (size_t i = 0; i < frame.size(); i += 4)
                {
                    frame[i] = c.getBlue(); frame[i + 1] = c.getGreen(); frame[i + 2] = c.getRed(); frame[i + 3] = 255;
                }
            }
            const auto n = std::min ((size_t) maxBytes, frame.size() - offset);
            std::memcpy (dest, frame.data() + offset, n);
            offset += n;
            // Only the last byte of a frame moves the index on, so the stream does not count as
            // ended while part of the final frame is unread.
            if (offset == frame.size())
            {
                offset = 0;
                ++frameIndex;
            }
            return (int) n;
        }

        // A silent stream never ends by itself, whatever its frame count. Only a kill ends it,
        // which is what a timeout test needs.
        bool hasOutputEnded() const override { return isKilled || (! script.silent && frameIndex >= script.frameCount); }

        // Returns true at the end of the output as well as when bytes are ready, so a caller must
        // not take true to mean data.
        bool waitForOutput (int timeoutMs) override
        {
            if (hasOutputEnded() || ready())
                return true;
            // Sleeps for the whole timeout even if a frame falls due meanwhile. The next call then
            // finds it ready.
            std::this_thread::sleep_for (std::chrono::milliseconds (std::max (0, timeoutMs)));
            return false;
        }

        bool writeInput (const void*, size_t, int) override { return false; }
        void closeInput() override {}
        bool isRunning() override { return ! hasOutputEnded(); }
        // Waits once at most, and returns false without waiting if a frame is ready but unread,
        // because this child exits only when its output has been read.
        bool waitForExit (int timeoutMs) override { return waitForOutput (timeoutMs) && hasOutputEnded(); }

        void kill() override
        {
            // The flag records only a kill that cut the stream short. It has to be tested before
            // isKilled is set, since that alone makes hasOutputEnded true.
            if (! hasOutputEnded())
                *killed = true;
            isKilled = true;
        }

        ProcessExitStatus getExitStatus() override
        {
            ProcessExitStatus s;
            if (! hasOutputEnded())
                s.kind = ProcessExitStatus::Kind::running;
            else if (isKilled)
            {
                s.kind = ProcessExitStatus::Kind::signalled;
                s.signalNumber = SIGKILL;
            }
            else
            {
                s.kind = ProcessExitStatus::Kind::exited;
                s.exitCode = 0;
            }
            return s;
        }

    private:
        bool ready() const
        {
            if (script.silent || isKilled || frameIndex >= script.frameCount)
                return false;
            // Frame n falls due n intervals after the start: with 100 ms, frame 3 comes at 300 ms.
            // Slow reading does not push later frames back.
            const auto due = started + std::chrono::milliseconds (script.frameIntervalMs * frameIndex);
            // Once a frame has begun, the rest of it is available at once. Only its first byte
            // waits for the due time.
            return offset > 0 || std::chrono::steady_clock::now() >= due;
        }

        FrameStreamScript script;
        std::shared_ptr<std::atomic<bool>> killed;
        std::vector<juce::uint8> frame;
        std::chrono::steady_clock::time_point started;
        int frameIndex = 0;
        size_t offset = 0;
        bool isKilled = false;
    };

    /** A real child whose early kill is recorded. */
    class RecordedProcess final : public Subprocess
    {
    public:
        RecordedProcess (std::unique_ptr<Subprocess> p, std::shared_ptr<std::atomic<bool>> flag)
            : inner (std::move (p)), killed (std::move (flag)) {}

        pid_t getProcessId() const override { return inner->getProcessId(); }
        int readOutput (void* d, int n) override { return inner->readOutput (d, n); }
        bool hasOutputEnded() const override { return inner->hasOutputEnded(); }
        bool waitForOutput (int t) override { return inner->waitForOutput (t); }
        bool writeInput (const void* d, size_t n, int t) override { return inner->writeInput (d, n, t); }
        void closeInput() override { inner->closeInput(); }
        bool isRunning() override { return inner->isRunning(); }
        bool waitForExit (int t) override { return inner->waitForExit (t); }
        void kill() override
        {
            // Asked before the kill, because afterwards the child no longer runs and an early kill
            // would look like a normal end. The call is passed on in either case.
            if (inner->isRunning())
                *killed = true;
            inner->kill();
        }
        ProcessExitStatus getExitStatus() override { return inner->getExitStatus(); }

    private:
        std::unique_ptr<Subprocess> inner;
        std::shared_ptr<std::atomic<bool>> killed;
    };
} // namespace

std::unique_ptr<Subprocess> RecordingLauncher::launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                                       juce::String& errorText)
{
    // One flag shared by the record and the child, so a test can still read it after the reader
    // has destroyed the process.
    auto killed = std::make_shared<std::atomic<bool>> (false);
    {
        // The reader may launch from several threads. The lock covers only the list, so a slow
        // start of a real process does not hold up the others.
        std::lock_guard<std::mutex> g (lock);
        records.push_back ({ arguments, options, std::this_thread::get_id(), killed });
    }
    // The launch is already recorded at this point, so failed attempts can be counted too. This
    // switch also wins over a frame script.
    if (failToStart)
    {
        errorText = "ffmpeg: No such file or directory";
        return nullptr;
    }
    if (frameScript)
        return std::make_unique<FrameStream> (frameScript (arguments), killed);

    // With neither switch set the real program runs, wrapped so that an early kill is noted. If it
    // cannot start, the caller gets null and the system launcher's error text.
    auto real = ProcessLauncher::getSystem().launch (arguments, options, errorText);
    if (real == nullptr)
        return nullptr;
    return std::make_unique<RecordedProcess> (std::move (real), killed);
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// launching.
std::vector<RecordingLauncher::Record> RecordingLauncher::getRecords() const
{
    std::lock_guard<std::mutex> g (lock);
    return records;
}

// Counts attempts, including those that failed to start, without copying the records, which suits
// polling with waitUntil.
size_t RecordingLauncher::getNumLaunches() const
{
    std::lock_guard<std::mutex> g (lock);
    return records.size();
}
} // namespace gwk::test
