// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace gwk::test
{
bool makeClip (const juce::File& target, bool withAudio, const juce::StringArray& videoCodecArgs, double seconds)
{
    // Two decimals are kept, so 1.0 becomes "1.00" and a duration below 0.005 would become "0.00".
    const auto duration = juce::String (seconds, 2);
    juce::StringArray args { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                             "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=" + duration };
    if (withAudio)
        args.addArray ({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration });
    args.addArray (videoCodecArgs);
    // ffmpeg applies options to the file named next, so the audio settings must stand after both
    // inputs and before the target.
    if (withAudio)
        args.addArray ({ "-c:a", "aac", "-b:a", "64k" });
    args.add (target.getFullPathName());

    const auto run = runAndCapture (ProcessLauncher::getSystem(), args, ProcessOptions::captureOutputAndErrors(), 60000);
    EXPECT_TRUE (run.succeeded()) << args.joinIntoString (" ") << "\n" << run.getOutputText();
    return run.succeeded() && target.getSize() > 0;
}

namespace
{
bool runFFmpeg (const juce::StringArray& args, const juce::File& target)
{
    // The list must already contain the program name and the output path; `target` serves only to
    // check afterwards that the file is not empty.
    const auto run = runAndCapture (ProcessLauncher::getSystem(), args, ProcessOptions::captureOutputAndErrors(), 60000);
    EXPECT_TRUE (run.succeeded()) << args.joinIntoString (" ") << "\n" << run.getOutputText();
    return run.succeeded() && target.getSize() > 0;
}
} // namespace

bool makeTimestampGapClip (const juce::File& target, double gapSeconds)
{
    // N counts from 0, so pictures 0 to 7 keep their times and 8 to 14 move. Dividing by TB turns
    // seconds into ticks: with a gap of 2 s, picture 7 stays at 7/15 = 0.467 s and picture 8 goes
    // to 8/15 + 2 = 2.533 s. The passthrough mode keeps ffmpeg from filling the gap with repeated
    // pictures.
    return runFFmpeg ({ "ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=1",
                        "-vf", "setpts='if(gte(N,8),PTS+" + juce::String (gapSeconds, 3) + "/TB,PTS)'",
                        "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        target.getFullPathName() },
                      target);
}

bool makeAudioOnlyClip (const juce::File& target)
{
    return runFFmpeg ({ "ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                        "-c:a", "aac", "-b:a", "64k", target.getFullPathName() },
                      target);
}

int countVideoFrames (const juce::File& file)
{
    const auto run = runAndCapture (ProcessLauncher::getSystem(),
                                    { "ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                      "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file.getFullPathName() },
                                    ProcessOptions::captureOutput(), 60000);
    // Digits alone are accepted, so empty output, "N/A" or several lines give -1 and not a
    // misleading 0.
    const auto text = run.getOutputText().trim();
    return run.succeeded() && text.isNotEmpty() && text.containsOnly ("0123456789") ? text.getIntValue() : -1;
}

const CompressorFixtures& CompressorFixtures::get()
{
    // Lives until the test program ends; the folder goes with it.
    static ScopedTempDir dir;
    // The initialiser runs once, at the first call, and uses `dir`, which therefore has to be
    // declared before it. A clip that fails to build is reported in whichever test made that call.
    static const CompressorFixtures fixtures = []
    {
        CompressorFixtures f;
        f.withAudio = dir / "with_audio.mp4";
        f.withoutAudio = dir / "without_audio.mp4";
        f.tiny = dir / "tiny.mp4";
        f.notAVideo = dir / "not_a_video.mp4";
        const juce::StringArray big { "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p" };
        makeClip (f.withAudio, true, big);
        makeClip (f.withoutAudio, false, big);
        makeClip (f.tiny, false, { "-c:v", "libx264", "-preset", "veryslow", "-crf", "51", "-pix_fmt", "yuv420p" });
        f.notAVideo.replaceWithText ("this is not a video\n");
        return f;
    }();
    return fixtures;
}

juce::File writeScript (const juce::File& file, const juce::String& body)
{
    file.getParentDirectory().createDirectory();
    // The last argument replaces JUCE's default of CRLF line ends: a carriage return after
    // "#!/bin/sh" would become part of the interpreter's name, and the script would not start.
    EXPECT_TRUE (file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n"));
    EXPECT_TRUE (file.setExecutePermission (true));
    return file;
}

bool isProcessAlive (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain ")". Searching from the end copes with that: "812 (a) b) S 1" leaves "S 1", a living
    // process. An empty text means that the process is gone.
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

bool waitUntilEnded (const juce::File& pidFile)
{
    const auto pid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    // An absent or empty file reads as 0 and counts as ended. This also keeps such values away
    // from kill(), where 0 would address the test's own process group and -1 nearly all processes.
    if (pid <= 0)
        return true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (isProcessAlive (pid) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // Asked again because the process may have ended just as the time ran out.
    if (! isProcessAlive (pid))
        return true;
    ::kill (pid, SIGKILL);
    return false;
}

juce::StringArray streamsOf (const juce::File& file)
{
    const auto run = runAndCapture (ProcessLauncher::getSystem(),
                                    { "ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_type,codec_name:stream_disposition=attached_pic", "-of", "csv=p=0",
                                      file.getFullPathName() },
                                    ProcessOptions::captureOutput(), 60000);
    juce::StringArray result, lines;
    lines.addLines (run.getOutputText().trim());
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, ",", "");
        // ffprobe prints the codec name before the type, whatever order was requested:
        // "h264,video,0" becomes "video h264" and "mjpeg,video,1", a cover image, becomes "picture
        // mjpeg". Shorter lines are skipped.
        if (fields.size() >= 3)
            result.add ((fields[1] == "video" && fields[2].trim() == "1" ? juce::String ("picture") : fields[1]) + " " + fields[0]);
    }
    return result;
}

juce::StringArray listFolder (const juce::File& folder)
{
    juce::StringArray names;
    // Subfolders are listed by name too but not entered, so a leftover temporary folder is
    // noticed.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // The file system promises no order, so the names are sorted, with case taken into account;
    // expected lists must follow the same rule.
    names.sort (false);
    return names;
}
} // namespace gwk::test
