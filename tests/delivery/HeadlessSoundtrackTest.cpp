// SPDX-License-Identifier: GPL-3.0-or-later
// The film's soundtrack as auralith-headless renders it, heard back through ffmpeg: every channel
// of a multichannel file, clips of several rates mixed without aliasing, MP3 encoder delay
// trimmed, a chained Ogg's links at their own rates, a long file decoded only as far as its clip
// plays it, and a film without its soundtrack (or without ffprobe to check it) refused.
#include "DeliveryTestSupport.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

using namespace gwk;
using namespace gwk::test;

namespace
{
// The renderer under test; AURALITH_HEADLESS_UNDER_TEST names another build's to compare.
const juce::String program = juce::SystemStats::getEnvironmentVariable ("AURALITH_HEADLESS_UNDER_TEST",
                                                                        AURALITH_HEADLESS_PROGRAM);

CapturedRun runHeadless (const juce::StringArray& args, const juce::StringPairArray& environment = {},
                         const juce::StringArray& wrapper = {})
{
    juce::StringArray command (wrapper);
    command.addArray ({ "env", "-u", "DISPLAY", program });
    command.addArray (args);
    return runProgram (command, environment);
}

/** Writes a fixture with ffmpeg from a lavfi source and output options. */
juce::File generate (const juce::File& file, const juce::String& source, const juce::StringArray& outputOptions = {})
{
    juce::StringArray args { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source };
    args.addArray (outputOptions);
    args.add (file.getFullPathName());
    const auto run = runProgram (args);
    EXPECT_TRUE (run.succeeded()) << file.getFileName() << ": " << run.getOutputText();
    return file;
}

/** A click: 0.9 for two milliseconds at `at` seconds, silence around it, `seconds` long. */
juce::String clickSource (int rate, double at, double seconds)
{
    return "aevalsrc='if(between(t," + juce::String (at, 6) + "," + juce::String (at + 0.002, 6) + "),0.9,0)':s="
           + juce::String (rate) + ":d=" + juce::String (seconds);
}

struct Clip
{
    juce::File file;
    int track = 0; // 0 or 1: the project's two audio tracks
    double start = 0.0, offset = 0.0, duration = 1.0;
};

/** A project of `length` seconds: two audio tracks holding `clips` (in that order), one scene. */
juce::File makeProject (const ScopedTempDir& dir, const juce::String& name, const std::vector<Clip>& clips, double length)
{
    const auto demo = dir / "demo.alproj";
    if (! demo.existsAsFile())
    {
        EXPECT_TRUE (runHeadless ({ "--save-demo-project", demo.getFullPathName() }).succeeded());
    }
    auto xml = juce::parseXML (demo);
    auto* timeline = xml != nullptr ? xml->getChildByName ("Timeline") : nullptr;
    EXPECT_NE (timeline, nullptr);
    if (timeline == nullptr)
        return {};

    auto* tracks = timeline->getChildByName ("Tracks");
    tracks->deleteAllChildElements();
    const auto addTrack = [&] (int index, int type, const char* trackName)
    {
        auto* t = tracks->createNewChildElement ("Track");
        t->setAttribute ("index", index);
        t->setAttribute ("type", type);
        t->setAttribute ("name", trackName);
    };
    addTrack (0, 0, "A1");
    addTrack (1, 0, "A2");
    addTrack (2, 1, "V1");

    auto* audio = timeline->getChildByName ("AudioClips");
    audio->deleteAllChildElements();
    for (const auto& c : clips)
    {
        auto* e = audio->createNewChildElement ("AudioClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("name", c.file.getFileNameWithoutExtension());
        e->setAttribute ("sourceFile", c.file.getFullPathName());
        e->setAttribute ("timelineStart", c.start);
        e->setAttribute ("sourceOffset", c.offset);
        e->setAttribute ("duration", c.duration);
        e->setAttribute ("gainLinear", 1.0);
    }
    auto* scenes = timeline->getChildByName ("SceneClips");
    auto* scene = scenes->getChildElement (0);
    scene->setAttribute ("track", 2);
    scene->setAttribute ("duration", length);
    while (scenes->getNumChildElements() > 1)
        scenes->removeChildElement (scenes->getChildElement (1), true);
    timeline->getChildByName ("LyricClips")->deleteAllChildElements();

    const auto project = dir / (name + ".alproj");
    EXPECT_TRUE (xml->writeTo (project));
    return project;
}

juce::StringArray renderArguments (const juce::File& project, const juce::File& output)
{
    return { "--project", project.getFullPathName(), "--output", output.getFullPathName(),
             "--width", "32", "--height", "24", "--fps", "4" };
}

/** A film's soundtrack, decoded at its own rate. */
struct Sound
{
    double rate = 0.0;
    std::vector<float> left, right;

    /** Amplitude of the `frequency` component over [from, to) of a channel (Goertzel). */
    double amplitude (const std::vector<float>& s, double frequency, double from, double to) const
    {
        const auto a = (size_t) std::max (0.0, from * rate), b = std::min (s.size(), (size_t) (to * rate));
        if (b <= a + 1)
            return 0.0;
        const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
        double re = 0.0, im = 0.0;
        for (size_t i = a; i < b; ++i)
        {
            re += s[i] * std::cos (w * (double) (i - a));
            im += s[i] * std::sin (w * (double) (i - a));
        }
        return 2.0 * std::sqrt (re * re + im * im) / (double) (b - a);
    }

    double rms (const std::vector<float>& s, double from, double to) const
    {
        const auto a = (size_t) std::max (0.0, from * rate), b = std::min (s.size(), (size_t) (to * rate));
        double sum = 0.0;
        for (size_t i = a; i < b; ++i)
            sum += (double) s[i] * s[i];
        return b > a ? std::sqrt (sum / (double) (b - a)) : 0.0;
    }

    /** Where the loudest sample of the left channel is, in seconds. */
    double loudestAt() const
    {
        size_t best = 0;
        for (size_t i = 0; i < left.size(); ++i)
            if (std::abs (left[i]) > std::abs (left[best]))
                best = i;
        return (double) best / rate;
    }
};

Sound soundOf (const juce::File& film)
{
    Sound sound;
    sound.rate = probeStream (film, "a:0", "sample_rate").fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
    const auto run = runProgram ({ "ffmpeg", "-v", "error", "-i", film.getFullPathName(), "-vn", "-ac", "2",
                                   "-f", "f32le", "-" });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText().substring (0, 400);
    const auto* samples = static_cast<const float*> (run.output.getData());
    for (size_t i = 0; i + 1 < run.output.getSize() / sizeof (float); i += 2)
    {
        sound.left.push_back (samples[i]);
        sound.right.push_back (samples[i + 1]);
    }
    return sound;
}
} // namespace

TEST (HeadlessSoundtrack, EveryClipIsHeardAsItSoundsWhateverItsChannelsRateOrContainer)
{
    const ScopedTempDir dir;
    const auto tone = [] (const char* channels, int rate, double seconds)
    {
        return "aevalsrc=" + juce::String (channels) + ":s=" + juce::String (rate) + ":d=" + juce::String (seconds);
    };
    // A 5.1 layout (front left, front right, centre, LFE, back left, back right) with one voice.
    const juce::String centre = "0|0|0.5*sin(2*PI*440*t)|0|0|0:c=5.1";
    const juce::String frontRight = "0|0.5*sin(2*PI*440*t)|0|0|0|0:c=5.1";

    // Two links of one chained Ogg: 440 Hz at 44.1 kHz, then 440 Hz at 22.05 kHz.
    const auto link1 = generate (dir / "link1.ogg", "sine=frequency=440:sample_rate=44100:duration=2", { "-c:a", "libvorbis" });
    const auto link2 = generate (dir / "link2.ogg", "sine=frequency=440:sample_rate=22050:duration=2", { "-c:a", "libvorbis" });
    const auto chained = dir / "chained.ogg";
    {
        juce::MemoryBlock bytes, second;
        ASSERT_TRUE (link1.loadFileAsData (bytes) && link2.loadFileAsData (second));
        bytes.append (second.getData(), second.getSize());
        ASSERT_TRUE (chained.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    struct Case
    {
        const char* what;
        std::vector<Clip> clips;
        double length;
        std::function<void (const Sound&, const juce::String&)> check;
    };
    const auto heardOnBothSides = [] (const Sound& s, const juce::String& what)
    {
        EXPECT_GT (s.amplitude (s.left, 440.0, 0.5, 1.5), 0.05) << what;
        EXPECT_GT (s.amplitude (s.right, 440.0, 0.5, 1.5), 0.05) << what;
    };
    const auto clickOnTime = [] (const Sound& s, const juce::String& what)
    {
        // The click is at 0.5 s; an MP3's encoder delay kept puts it 1105 samples late.
        EXPECT_NEAR (s.loudestAt(), 0.5, 0.004) << what;
    };
    const Case cases[] = {
        { "5.1 WAV, centre only", { { {}, 0, 0.0, 0.0, 2.0 } }, 2.0, heardOnBothSides },
        { "5.1 FLAC, centre only", { { {}, 0, 0.0, 0.0, 2.0 } }, 2.0, heardOnBothSides },
        { "5.1 Ogg Vorbis, front right only", { { {}, 0, 0.0, 0.0, 2.0 } }, 2.0,
          [] (const Sound& s, const juce::String& what)
          {
              EXPECT_GT (s.amplitude (s.right, 440.0, 0.5, 1.5), 0.05) << what;
              EXPECT_LT (s.rms (s.left, 0.5, 1.5), 0.01) << what; // heard where it was: on the right
          } },
        { "a 16 kHz clip listed before a 15 kHz tone at 48 kHz", { { {}, 0, 0.0, 0.0, 1.0 }, { {}, 1, 0.0, 0.0, 2.0 } }, 2.0,
          [] (const Sound& s, const juce::String& what)
          {
              EXPECT_EQ (s.rate, 48000.0) << what;
              EXPECT_GT (s.amplitude (s.left, 15000.0, 1.2, 1.8), 0.06) << what;
              EXPECT_LT (s.amplitude (s.left, 1000.0, 0.2, 0.8), 0.01) << what << " (the tone's alias)";
          } },
        { "a click in a WAV (the reference)", { { {}, 0, 0.0, 0.0, 1.5 } }, 1.5, clickOnTime },
        { "a click in a 48 kHz MP3", { { {}, 0, 0.0, 0.0, 1.5 } }, 1.5, clickOnTime },
        { "a click in a 22.05 kHz MP3", { { {}, 0, 0.0, 0.0, 1.5 } }, 1.5, clickOnTime },
        { "a click in an 8 kHz MP3", { { {}, 0, 0.0, 0.0, 1.5 } }, 1.5, clickOnTime },
        // A renderer reads a long file from just before its clip: the click, 2.5 s into the clip's
        // source, must still come 0.5 s into the film.
        { "a clip 2 s into a WAV", { { {}, 0, 0.0, 2.0, 1.5 } }, 1.5, clickOnTime },
        { "a clip 2 s into a FLAC", { { {}, 0, 0.0, 2.0, 1.5 } }, 1.5, clickOnTime },
        { "a clip 2 s into an Ogg Vorbis", { { {}, 0, 0.0, 2.0, 1.5 } }, 1.5, clickOnTime },
        { "a clip 2 s into a 48 kHz MP3", { { {}, 0, 0.0, 2.0, 1.5 } }, 1.5, clickOnTime },
        { "a chained Ogg, 44.1 kHz then 22.05 kHz", { { chained, 0, 0.0, 0.0, 4.0 } }, 4.0,
          [] (const Sound& s, const juce::String& what)
          {
              for (const double from : { 0.5, 2.5 })
              {
                  EXPECT_GT (s.amplitude (s.left, 440.0, from, from + 1.0), 0.06) << what << " at " << from << " s";
                  EXPECT_LT (s.amplitude (s.left, 880.0, from, from + 1.0), 0.01) << what << " at " << from << " s";
              }
          } },
    };

    // The fixtures, in the cases' order: one for each of a case's clips.
    std::vector<std::vector<juce::File>> files = {
        { generate (dir / "centre.wav", tone (centre.toRawUTF8(), 48000, 2)) },
        { generate (dir / "centre.flac", tone (centre.toRawUTF8(), 48000, 2)) },
        { generate (dir / "front-right.ogg", tone (frontRight.toRawUTF8(), 48000, 2), { "-c:a", "libvorbis" }) },
        { generate (dir / "voice16k.wav", "sine=frequency=300:sample_rate=16000:duration=1"),
          generate (dir / "tone15k.wav", "sine=frequency=15000:sample_rate=48000:duration=2") },
        { generate (dir / "click.wav", clickSource (48000, 0.5, 1.5)) },
        { generate (dir / "click48k.mp3", clickSource (48000, 0.5, 1.5), { "-c:a", "libmp3lame", "-b:a", "128k" }) },
        { generate (dir / "click22k.mp3", clickSource (22050, 0.5, 1.5), { "-c:a", "libmp3lame", "-b:a", "64k" }) },
        { generate (dir / "click8k.mp3", clickSource (8000, 0.5, 1.5), { "-c:a", "libmp3lame", "-b:a", "24k" }) },
        { generate (dir / "late-click.wav", clickSource (44100, 2.5, 5.0)) },
        { generate (dir / "late-click.flac", clickSource (44100, 2.5, 5.0)) },
        { generate (dir / "late-click.ogg", clickSource (44100, 2.5, 5.0), { "-c:a", "libvorbis" }) },
        { generate (dir / "late-click.mp3", clickSource (48000, 2.5, 5.0), { "-c:a", "libmp3lame", "-b:a", "128k" }) },
        { chained },
    };
    ASSERT_EQ (files.size(), std::size (cases));

    const auto renders = dir / "renders";
    renders.createDirectory();
    int index = 0;
    for (const auto& c : cases)
    {
        auto clips = c.clips;
        for (size_t i = 0; i < clips.size(); ++i)
            clips[i].file = files[(size_t) index][i];
        const auto project = makeProject (dir, "case" + juce::String (index), clips, c.length);
        const auto film = renders.getChildFile ("case" + juce::String (index) + ".mp4");
        const auto run = runHeadless (renderArguments (project, film));
        ++index;
        ASSERT_TRUE (run.succeeded()) << c.what << ": " << run.getOutputText();
        c.check (soundOf (film), c.what);
    }
}

TEST (HeadlessSoundtrack, ALongFileIsDecodedOnlyWhereItsClipPlaysIt)
{
    // One hour of silence in a FLAC of about half a megabyte, of which the clip plays 5 s, at its
    // start or at its end: decoded whole at 44.1 kHz in float stereo it held 1.4 GB.
    const ScopedTempDir dir;
    const auto bomb = generate (dir / "hour.flac", "anullsrc=r=44100:cl=stereo", { "-t", "3600", "-c:a", "flac" });
    for (const double offset : { 0.0, 3590.0 })
    {
        const auto project = makeProject (dir, "bomb", { { bomb, 0, 0.0, offset, 5.0 } }, 5.0);
        const auto film = dir / "bomb.mp4";

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto run = runHeadless (renderArguments (project, film), {}, { "/usr/bin/time", "-f", "peak-resident-kB=%M" });
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        const auto text = run.getOutputText();
        ASSERT_TRUE (run.succeeded()) << text;
        const auto peakMegabytes = text.fromLastOccurrenceOf ("peak-resident-kB=", false, false).getLargeIntValue() / 1024;
        std::cout << "[ MEASURE  ] a 5 s clip " << offset << " s into a 1 h FLAC: peak resident " << peakMegabytes
                  << " MB, " << seconds << " s" << std::endl;
        // The budget: the clip's span (7 s of float stereo is under 3 MB) beside the renderer's own needs.
        EXPECT_GT (peakMegabytes, 0) << offset;
        EXPECT_LT (peakMegabytes, 600) << offset;
    }
}

TEST (HeadlessSoundtrack, AFilmWithoutItsSoundtrackIsRefused)
{
    const ScopedTempDir dir;
    const auto sine = generate (dir / "sine.wav", "sine=frequency=440:sample_rate=48000:duration=1");
    const auto project = makeProject (dir, "sine", { { sine, 0, 0.0, 0.0, 1.0 } }, 1.0);
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    ASSERT_TRUE (realFFmpeg.isNotEmpty());

    // An ffmpeg that leaves the soundtrack out of the film it writes: every argument as given, but
    // "-an" before the output name.
    const auto dropsAudio = dir / "drops-audio";
    dropsAudio.createDirectory();
    writeScript (dropsAudio, "ffmpeg",
                 "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\n"
                 "n=$#; i=0; for a; do i=$((i+1)); if [ $i -eq $n ]; then set -- \"$@\" -an \"$a\"; else set -- \"$@\" \"$a\"; fi; shift; done\n"
                 "exec '" + realFFmpeg + "' \"$@\"");
    // A search path with ffmpeg and nothing else: no ffprobe.
    const auto noProbe = dir / "no-ffprobe";
    noProbe.createDirectory();
    ASSERT_TRUE (juce::File (realFFmpeg).createSymbolicLink (noProbe.getChildFile ("ffmpeg"), true));

    struct Case { const char* what; juce::String path; juce::String error; bool rendered; };
    const Case cases[] = {
        { "an ffmpeg that drops the audio", dropsAudio.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}),
          "[ERROR] The encoder's file is not the video asked for (it holds no soundtrack); nothing was replaced", true },
        { "no ffprobe on the search path", noProbe.getFullPathName(),
          "[ERROR] ffprobe was not found on the search path; it checks the finished video, so nothing was rendered", false },
    };
    for (const auto& c : cases)
    {
        const auto film = dir / "film.mp4";
        film.replaceWithText ("the earlier film");
        juce::StringPairArray environment;
        environment.set ("PATH", c.path);
        const auto run = runHeadless (renderArguments (project, film), environment);
        const auto text = run.getOutputText();
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.what << ": " << text;
        EXPECT_TRUE (text.contains (c.error)) << c.what << ": " << text;
        EXPECT_FALSE (text.contains ("Saved")) << c.what << ": " << text;
        EXPECT_EQ (text.contains ("[PROGRESS]"), c.rendered) << c.what << ": " << text;
        EXPECT_EQ (film.loadFileAsString(), "the earlier film") << c.what;
    }
}

TEST (HeadlessSoundtrack, ALayoutOfMoreThanEightChannelsIsRefusedWithItsReason)
{
    // Ten channels of no known layout: folding only some of them would lose the others unheard.
    const ScopedTempDir dir;
    const auto ten = generate (dir / "ten.wav", "aevalsrc=0|0|0|0|0|0|0|0|0|sin(2*PI*440*t):s=48000:d=1");
    const auto project = makeProject (dir, "ten", { { ten, 0, 0.0, 0.0, 1.0 } }, 1.0);
    const auto film = dir / "film.mp4";
    const auto run = runHeadless (renderArguments (project, film));
    const auto text = run.getOutputText();
    EXPECT_EQ (run.status.getShellStyleCode(), 1) << text;
    EXPECT_TRUE (text.contains ("[ERROR] Cannot read the audio clip " + ten.getFullPathName()
                                + ": it has 10 channels: the studio mixes at most eight (7.1) into its stereo")) << text;
    EXPECT_FALSE (film.exists());
}
