// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder probe against stand-in ffmpeg scripts first on the search path, and against
// the real ffmpeg of this machine (which has no GPU encoder).
#include "DeliveryTestSupport.h"
#include "delivery/VideoExporter.h"

#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
// Runs the encoder probe against shell scripts that pose as ffmpeg, so the outcome of each test
// encode is set by the test and not by the machine. writeShim puts such a script in a temporary
// folder, a scoped search path makes the probe find it, and calls reads back the log the script
// kept. The checks then cover both what the probe concluded and which commands it ran, in order.
// The last test leaves the search path alone and uses the installed ffmpeg.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
const juce::String gpu = "Apple Silicon / macOS Metal VideoToolbox GPU";

/** A stand-in ffmpeg: "-version" answers, every call is logged, and a test encode passes only
    for the encoders named in `passing` and hangs for the one named in `hanging`. */
void writeShim (const juce::File& folder, const juce::String& passing, const juce::String& hanging = {})
{
    // The script logs before it decides anything, so failed and hanging runs are counted too. The
    // space after $enc in the pattern makes a name match only as a whole argument. The hanging
    // branch uses exec, so sleep takes over the script's own process and killing that process
    // leaves no child behind.
    const auto log = folder.getChildFile ("calls.log").getFullPathName();
    writeScript (folder, "ffmpeg",
                 "echo \"$*\" >> '" + log + "'\n"
                 "case \"$*\" in *-version*) echo 'ffmpeg version shim'; exit 0;; esac\n"
                 "for enc in " + passing + " none; do case \"$*\" in *\"-c:v $enc \"*) exit 0;; esac; done\n"
                 + (hanging.isNotEmpty() ? "case \"$*\" in *\"-c:v " + hanging + " \"*) exec sleep 30;; esac\n" : juce::String())
                 + "echo 'Unknown encoder' >&2; exit 1");
}

// The script logs "$*", which joins its arguments with spaces, so one line stands for one launch
// and the array's size is the number of launches.
juce::StringArray calls (const juce::File& folder)
{
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("calls.log").loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

TEST (EncoderProbe, ScenariosWithStandInFFmpeg)
{
    struct Case
    {
        const char* what;
        // Passing may hold several encoder names separated by spaces, because the shell loop
        // splits it into words.
        juce::String passing, hanging;
        bool nvenc, videoToolbox, quickSync;
        int preset;
        juce::String description;
        int expectedCalls; // -version plus the test encodes
    };
    // A passing NVENC ends the search: -version, VideoToolbox and NVENC make 3 calls. VideoToolbox
    // passing alone does not, so QuickSync is still tried and the count is 4. When both pass,
    // NVENC is recommended although it was tried second.
    const Case cases[] = {
        { "no gpu encoder", "", "", false, false, false, 1,
          "Detected " + gpu + dash + "Recommended: Ultra-Fast Multi-Core CPU H.264 (superfast / CRF 18)", 4 },
        { "nvenc only", "h264_nvenc", "", true, false, false, 4,
          "Detected NVIDIA GPU (" + gpu + ")" + dash + "Recommended: GPU Hardware H.264 (NVENC CQ 18)", 3 },
        { "videotoolbox only", "h264_videotoolbox", "", false, true, false, 4,
          "Detected macOS (" + gpu + ")" + dash + "Recommended: Apple VideoToolbox Hardware H.264", 4 },
        { "nvenc and videotoolbox", "h264_nvenc h264_videotoolbox", "", true, true, false, 4,
          "Detected NVIDIA GPU (" + gpu + ")" + dash + "Recommended: GPU Hardware H.264 (NVENC CQ 18)", 3 },
        { "quicksync", "h264_qsv", "", false, false, true, 4,
          "Detected Intel GPU (" + gpu + ")" + dash + "Recommended: Intel QuickSync Hardware H.264", 4 },
        { "a hanging test encode is killed", "", "h264_videotoolbox", false, false, false, 1,
          "Detected " + gpu + dash + "Recommended: Ultra-Fast Multi-Core CPU H.264 (superfast / CRF 18)", 4 },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case starts an empty log, so the counts do not add up across
        // cases.
        const ScopedTempDir dir;
        writeShim (dir.get(), c.passing, c.hanging);
        const ScopedSearchPath path (dir.get(), false);

        // Calls the probe itself, since getHardwareCodecRecommendation hands back one shared
        // object for the whole process and could not follow the changing scripts.
        const auto r = VideoExporter::runEncoderProbe (ProcessLauncher::getSystem());
        EXPECT_EQ (r.hasNvenc, c.nvenc) << c.what;
        EXPECT_EQ (r.hasVideoToolbox, c.videoToolbox) << c.what;
        EXPECT_EQ (r.hasQuickSync, c.quickSync) << c.what;
        EXPECT_FALSE (r.hasVaapi || r.hasAmf) << c.what;
        EXPECT_EQ (r.recommendedPreset, c.preset) << c.what;
        EXPECT_EQ (r.description, c.description) << c.what;
        EXPECT_EQ (r.gpuName, gpu);

        const auto log = calls (dir.get());
        EXPECT_EQ (log.size(), c.expectedCalls) << c.what << "\n" << log.joinIntoString ("\n");
        // EXPECT_EQ does not stop the test, so a log that is too short is reported once by its
        // size and not again line by line.
        if (log.size() >= 3)
        {
            EXPECT_EQ (log[0], "-version");
            EXPECT_EQ (log[1], "-hide_banner -loglevel error -y -f lavfi -i color=c=black:s=256x144:r=30 -frames:v 1 "
                               "-c:v h264_videotoolbox -q:v 68 -pix_fmt yuv420p -f null -");
            EXPECT_EQ (log[2], "-hide_banner -loglevel error -y -f lavfi -i color=c=black:s=256x144:r=30 -frames:v 1 "
                               "-c:v h264_nvenc -preset p4 -cq 18 -pix_fmt yuv420p -f null -");
        }
        if (log.size() == 4)
        {
            EXPECT_TRUE (log[3].contains ("-c:v h264_qsv -global_quality 18 -pix_fmt nv12"));
        }
    }
}

TEST (EncoderProbe, WithoutFFmpegRecommendsTheCpuPreset)
{
    const ScopedTempDir empty;
    // True must keep the installed ffmpeg out of reach; otherwise the empty folder would prove
    // nothing.
    const ScopedSearchPath path (empty.get(), true);
    EXPECT_FALSE (VideoExporter::isFFmpegAvailable());

    const auto r = VideoExporter::runEncoderProbe (ProcessLauncher::getSystem());
    EXPECT_EQ (r.recommendedPreset, 1);
    EXPECT_FALSE (r.hasNvenc || r.hasVideoToolbox || r.hasQuickSync || r.hasVaapi || r.hasAmf);
    // Preset 1 is also the answer when ffmpeg runs but finds no GPU encoder, so the description is
    // what tells the two outcomes apart.
    EXPECT_EQ (r.description, "Recommended for " + juce::SystemStats::getOperatingSystemName()
                                  + ": Ultra-Fast CPU H.264 (libx264 superfast / CRF 18)");
}

TEST (EncoderProbe, AvailabilityFollowsTheExitCode)
{
    const ScopedTempDir dir;
    // The script is found and starts normally, so only its non-zero exit code can make ffmpeg
    // count as unavailable.
    writeScript (dir.get(), "ffmpeg", "exit 3");
    const ScopedSearchPath path (dir.get(), true);
    EXPECT_FALSE (VideoExporter::isFFmpegAvailable());
}

TEST (EncoderProbe, RealFFmpegRecommendsTheCpuPresetOncePerProcess)
{
    const auto& first = VideoExporter::getHardwareCodecRecommendation();
    EXPECT_EQ (first.recommendedPreset, 1);
    EXPECT_FALSE (first.hasNvenc || first.hasVideoToolbox || first.hasQuickSync);
    // Compares addresses, not contents: a second probe returning equal values in another object
    // would fail here.
    EXPECT_EQ (&VideoExporter::getHardwareCodecRecommendation(), &first);

    // The real libx264 passes the same test encode the GPU families get.
    EXPECT_TRUE (VideoExporter::testFFmpegEncoderSnippet ({}, splitArguments ("-c:v libx264 -pix_fmt yuv420p")));
}
