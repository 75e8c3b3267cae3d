// SPDX-License-Identifier: GPL-3.0-or-later
// Audio clips (import, demo loop), the blank and demo projects, the mixer, the transport step and
// the WAV mixdown.
#include "MediaReaderTestSupport.h"
#include "TimelineTestHelpers.h"
#include "support/TestSupport.h"
#include "timeline/TimelineModel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>
#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

using namespace gwk;
using gwk::test::appendAudioClip;
using gwk::test::lastUndoName;
using gwk::test::undoCount;

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** The demo loop's formula, written out once more from its definition. */
std::pair<float, float> demoOracle (int i, double rate)
{
    const double t = i / rate;
    const double p = std::fmod (t, 0.46875) / 0.46875;
    const float kick = (float) (0.75 * std::exp (-9.5 * p) * std::sin (kTwoPi * p * (48.0 + 110.0 * std::exp (-28.0 * p))));
    const float bass = (float) (0.35 * std::max (0.0, std::sin (kTwoPi * 0.5 * p)) * std::tanh (2.5 * std::sin (kTwoPi * 55.0 * t)));
    const double f = ((int) (4.0 * t) % 2 == 0) ? 440.0 : 659.25;
    const float l = (kick + bass) + (float) (0.15 * std::sin (kTwoPi * f * t));
    const float r = (kick + bass) + (float) (0.15 * std::cos (kTwoPi * 1.005 * f * t));
    return { std::clamp (l, -0.98f, 0.98f), std::clamp (r, -0.98f, 0.98f) };
}

/** Writes a WAV file of the given channels (each a function of the sample index). */
juce::File writeWav (const juce::File& file, double rate, int numSamples, int numChannels,
                     const std::function<float (int channel, int index)>& sample, int bits = 24)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) numChannels, bits, {}, 0));
    EXPECT_NE (writer, nullptr);
    if (writer == nullptr)
        return file;
    stream.release();
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, sample (c, i));
    writer->writeFromAudioSampleBuffer (b, 0, numSamples);
    return file;
}

/** A clip of constant value on both channels (left v, right -v), without fades unless asked. */
AudioClip constantClip (int track, double start, double duration, float v, double rate = 1000.0,
                        double fadeIn = 0.0, double fadeOut = 0.0)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (2, (int) std::ceil (duration * rate) + 4);
    for (int i = 0; i < b->getNumSamples(); ++i)
    {
        b->setSample (0, i, v);
        b->setSample (1, i, -v);
    }
    AudioClip c;
    c.name = "Constant";
    c.track = track;
    c.timelineStart = start;
    c.duration = duration;
    c.fadeIn = fadeIn;
    c.fadeOut = fadeOut;
    c.sampleRate = rate;
    c.buffer = b;
    TimelineModel::computeWaveformPeaks (c);
    return c;
}

void addRecord (TimelineModel& m, AudioClip c)
{
    const juce::ScopedLock sl (m.lock);
    m.audioClips.push_back (std::move (c));
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& f)
{
    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (fm.createReaderFor (f));
}
} // namespace

//==============================================================================
TEST (DemoLoop, SamplesFollowTheFormula)
{
    const double rate = 48000.0;
    const auto loop = TimelineModel::synthesiseDemoLoop (16.0, rate);
    ASSERT_NE (loop, nullptr);
    ASSERT_EQ (loop->getNumChannels(), 2);
    ASSERT_EQ (loop->getNumSamples(), 768000);

    // Sample 0: only the right lead's cosine sounds.
    EXPECT_EQ (loop->getSample (0, 0), 0.0f);
    EXPECT_FLOAT_EQ (loop->getSample (1, 0), 0.15f);

    // Indices across beats, both lead notes (0.25-0.5 s is 659.25 Hz, 0.5-0.75 s is 440 Hz) and the end.
    for (int i : { 1, 7, 1000, 12000, 17999, 22499, 22500, 24000, 30001, 35999, 400000, 767999 })
    {
        const auto [l, r] = demoOracle (i, rate);
        EXPECT_EQ (loop->getSample (0, i), l) << "left at " << i;
        EXPECT_EQ (loop->getSample (1, i), r) << "right at " << i;
        const auto [l2, r2] = TimelineModel::demoLoopSample (i, rate);
        EXPECT_EQ (l2, l);
        EXPECT_EQ (r2, r);
    }

    // The two lead notes: compare a synthesis at another rate against the oracle as well.
    for (int i : { 0, 5, 2756, 11025, 20000 })
    {
        const auto [l, r] = demoOracle (i, 44100.0);
        EXPECT_EQ (TimelineModel::demoLoopSample (i, 44100.0).first, l);
        EXPECT_EQ (TimelineModel::demoLoopSample (i, 44100.0).second, r);
    }

    EXPECT_LE (loop->findMinMax (0, 0, loop->getNumSamples()).getEnd(), 0.98f);
    EXPECT_GE (loop->findMinMax (0, 0, loop->getNumSamples()).getStart(), -0.98f);
    EXPECT_LE (loop->getMagnitude (1, 0, loop->getNumSamples()), 0.98f);
    EXPECT_GT (loop->getMagnitude (0, 0, loop->getNumSamples()), 0.5f);
}

TEST (DemoLoop, EverySampleFollowsTheFormulaWhateverTheLength)
{
    // The loop is made in stretches side by side: whatever the length, and so wherever the stretches
    // meet, every sample is the formula's for its index.
    for (const double seconds : { 1.0 / 48000.0, 65535.0 / 48000.0, (3.0 * 65536.0 + 7.0) / 48000.0, 16.0, 37.3 })
    {
        const double rate = 48000.0;
        const auto loop = TimelineModel::synthesiseDemoLoop (seconds, rate);
        ASSERT_NE (loop, nullptr);
        const int n = loop->getNumSamples();
        ASSERT_EQ (n, (int) (seconds * rate)) << seconds;
        int wrong = 0, firstWrong = -1;
        for (int i = 0; i < n; ++i)
        {
            const auto [l, r] = TimelineModel::demoLoopSample (i, rate);
            if (loop->getSample (0, i) != l || loop->getSample (1, i) != r)
            {
                if (wrong++ == 0)
                    firstWrong = i;
            }
        }
        EXPECT_EQ (wrong, 0) << seconds << " s: the first wrong sample is " << firstWrong;
    }
}

TEST (DemoLoop, AddedClipRecordAndTrackChoice)
{
    TimelineModel m;
    m.resetToBlankProject();

    m.addGeneratedDemoClip (2.0, 1000.0, 0);
    ASSERT_EQ (m.audioClips.size(), 1u);
    const auto& c = m.audioClips[0];
    EXPECT_EQ (c.name, "Synthwave Loop (128 BPM)");
    EXPECT_TRUE (c.sourceFile.isEmpty());
    EXPECT_EQ (c.track, 0);
    EXPECT_EQ (c.timelineStart, 0.0);
    EXPECT_EQ (c.sourceOffset, 0.0);
    EXPECT_EQ (c.duration, 2.0);
    EXPECT_EQ (c.fadeIn, 0.08);
    EXPECT_EQ (c.fadeOut, 0.08);
    EXPECT_EQ (c.gainLinear, 1.0f);
    EXPECT_EQ (c.sampleRate, 1000.0);
    ASSERT_NE (c.buffer, nullptr);
    EXPECT_EQ (c.buffer->getNumSamples(), 2000);
    ASSERT_EQ (c.waveformPeaks.size(), 256u);
    EXPECT_GT (*std::max_element (c.waveformPeaks.begin(), c.waveformPeaks.end()), 0.1f);
    EXPECT_EQ (lastUndoName (m), "Add Synthwave Demo Loop");

    // A1 is now taken over 0-2 s: a Scene track index gives a new Audio track in the audio block.
    m.addGeneratedDemoClip (1.0, 1000.0, 2);
    ASSERT_EQ (m.audioClips.size(), 2u);
    EXPECT_EQ (m.audioClips[1].track, 1);
    EXPECT_EQ (m.tracks[1].type, TimelineTrackType::Audio);
    EXPECT_EQ (m.tracks[1].name, "Audio 2");

    // Undo removes the clip and the track its own choice created.
    EXPECT_TRUE (m.undo());
    EXPECT_EQ (m.audioClips.size(), 1u);
    EXPECT_EQ (m.tracks.size(), 4u);

    // Too short for one sample: still a clip of the requested length, silent. Too long for a
    // 32-bit sample count: the same, instead of an impossible allocation.
    struct Case { double seconds, rate; };
    for (const auto& tc : { Case { 0.0004, 1000.0 }, Case { 1.0e6, 48000.0 } })
    {
        const auto before = m.audioClips.size();
        m.addGeneratedDemoClip (tc.seconds, tc.rate, 0);
        ASSERT_EQ (m.audioClips.size(), before + 1);
        const auto& last = m.audioClips.back();
        EXPECT_EQ (last.duration, tc.seconds);
        ASSERT_NE (last.buffer, nullptr);
        EXPECT_EQ (last.buffer->getNumSamples(), 0);
        EXPECT_EQ (last.waveformPeaks, std::vector<float> (256, 0.0f));
    }
}

//==============================================================================
TEST (AudioImport, MonoFileAt44kBecomesAStereoClipFromTimeZero)
{
    test::ScopedTempDir dir;
    const auto file = writeWav (dir / "voice take.wav", 44100.0, 110250, 1,
                                [] (int, int i) { return 0.5f * (float) std::sin (kTwoPi * 441.0 * i / 44100.0); });

    TimelineModel m;
    m.resetToBlankProject();
    ASSERT_TRUE (m.importAudioFile (file, -3.0, 0));
    ASSERT_EQ (m.audioClips.size(), 1u);
    const auto& c = m.audioClips[0];
    EXPECT_EQ (c.name, "voice take");
    EXPECT_EQ (c.sourceFile, file.getFullPathName());
    EXPECT_EQ (c.track, 0);
    EXPECT_EQ (c.timelineStart, 0.0);
    EXPECT_DOUBLE_EQ (c.duration, 2.5);
    EXPECT_EQ (c.sampleRate, 44100.0);
    EXPECT_EQ (c.fadeIn, 0.08);
    EXPECT_EQ (c.fadeOut, 0.08);
    EXPECT_EQ (c.gainLinear, 1.0f);
    ASSERT_NE (c.buffer, nullptr);
    ASSERT_EQ (c.buffer->getNumChannels(), 2);
    ASSERT_EQ (c.buffer->getNumSamples(), 110250);
    for (int i = 0; i < 110250; i += 997)
        ASSERT_EQ (c.buffer->getSample (1, i), c.buffer->getSample (0, i)) << i;
    EXPECT_NEAR (c.buffer->getSample (0, 25), 0.5f * (float) std::sin (kTwoPi * 441.0 * 25 / 44100.0), 1.0e-5f);
    ASSERT_EQ (c.waveformPeaks.size(), 256u);
    EXPECT_NEAR (c.waveformPeaks[100], 0.5f, 0.01f);
    EXPECT_EQ (lastUndoName (m), "Import Audio Clip");

    // Mixed at 48 kHz the clip keeps its pitch and speed: compare with the sine at timeline time.
    juce::AudioBuffer<float> out (2, 4800);
    m.renderOfflineAudioSlice (out, 1.0, 48000.0);
    double worst = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        const double t = 1.0 + i / 48000.0;
        worst = std::max (worst, std::abs (out.getSample (0, i) - 0.5 * std::sin (kTwoPi * 441.0 * t)));
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i));
    }
    EXPECT_LT (worst, 2.0e-4);
}

TEST (AudioImport, StereoFilesOfEveryFormatDecodeWhole)
{
    test::ScopedTempDir dir;
    struct Case { const char* name; const char* codec; double minSeconds, maxSeconds; };
    const Case cases[] = {
        { "tone.wav", "pcm_s16le", 1.0, 1.0 },     { "tone.aiff", "pcm_s16be", 1.0, 1.0 },
        { "tone.flac", "flac", 1.0, 1.0 },         { "tone.ogg", "libvorbis", 0.99, 1.01 },
        { "tone.mp3", "libmp3lame", 0.99, 1.1 },
    };
    TimelineModel m;
    m.resetToBlankProject();
    for (const auto& c : cases)
    {
        const auto file = dir / c.name;
        ASSERT_TRUE (test::runTool ({ "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=1", "-f", "lavfi", "-i",
                                      "sine=frequency=880:sample_rate=44100:duration=1", "-filter_complex",
                                      "[0:a][1:a]amerge=inputs=2", "-c:a", c.codec, file.getFullPathName() }))
            << c.name;
        const auto before = m.audioClips.size();
        ASSERT_TRUE (m.importAudioFile (file, 1.0, -1)) << c.name;
        ASSERT_EQ (m.audioClips.size(), before + 1) << c.name;
        const auto& clip = m.audioClips.back();
        EXPECT_EQ (clip.sampleRate, 44100.0) << c.name;
        EXPECT_GE (clip.duration, c.minSeconds) << c.name;
        EXPECT_LE (clip.duration, c.maxSeconds) << c.name;
        EXPECT_EQ (clip.timelineStart, 1.0) << c.name;
        // ffmpeg's sine source is at 1/8 of full scale; the channels differ (440 vs 880 Hz).
        EXPECT_NEAR (clip.buffer->getMagnitude (0, 0, clip.buffer->getNumSamples()), 0.125f, 0.02f) << c.name;
        EXPECT_NE (clip.buffer->getSample (0, 3000), clip.buffer->getSample (1, 3000)) << c.name;
    }
    // Every import went to a free Audio track: all overlap, so five tracks now form the audio block.
    EXPECT_EQ (m.getNumAudioTracks(), 5);
}

TEST (AudioImport, RefusedFilesChangeNothing)
{
    test::ScopedTempDir dir;
    juce::MemoryBlock noise (4000);
    juce::Random r (3);
    r.fillBitsRandomly (noise.getData(), noise.getSize());
    (dir / "noise.wav").replaceWithData (noise.getData(), noise.getSize());
    (dir / "notes.txt").replaceWithText ("not audio");
    writeWav (dir / "empty.wav", 48000.0, 0, 2, [] (int, int) { return 0.0f; });
    (dir / "clip.mp4").replaceWithData (noise.getData(), noise.getSize());
    ASSERT_EQ (::mkfifo ((dir / "pipe.wav").getFullPathName().toRawUTF8(), 0600), 0); // would block an open

    // A WAV header that claims 4294967280 one-byte samples: more than a 32-bit count can address.
    juce::MemoryOutputStream header;
    auto chunk = [&] (const char* id, juce::uint32 size) {
        header.write (id, 4);
        header.writeInt ((int) size);
    };
    chunk ("RIFF", 0xfffffff8u);
    header.write ("WAVE", 4);
    chunk ("fmt ", 16);
    header.writeShort (1); // PCM
    header.writeShort (1); // mono
    header.writeInt (8000);
    header.writeInt (8000);
    header.writeShort (1);
    header.writeShort (8);
    chunk ("data", 0xfffffff0u);
    for (int i = 0; i < 256; ++i)
        header.writeByte ((char) (128 + i % 32));
    const auto huge = dir / "huge.wav";
    huge.replaceWithData (header.getData(), header.getDataSize());
    {
        auto reader = readerFor (huge);
        ASSERT_NE (reader, nullptr);
        ASSERT_GT (reader->lengthInSamples, (juce::int64) std::numeric_limits<int>::max())
            << "the fixture must claim more samples than an int holds";
    }

    TimelineModel m;
    m.resetToBlankProject();
    const auto tracksBefore = m.tracks;
    for (const char* name : { "missing.wav", "noise.wav", "notes.txt", "empty.wav", "clip.mp4", "pipe.wav" })
    {
        EXPECT_FALSE (m.importAudioFile (dir / name, 0.0, 0)) << name;
        EXPECT_TRUE (m.audioClips.empty()) << name;
        EXPECT_EQ (m.tracks, tracksBefore) << name;
        EXPECT_EQ (undoCount (m), 0) << name;
    }

    // Its length is what the file holds: the 256 samples behind the header.
    SharedAudioBuffer samples;
    double rate = 123.0;
    ASSERT_TRUE (m.decodeAudioFile (huge, samples, rate));
    EXPECT_EQ (samples->getNumSamples(), 256);
    EXPECT_EQ (rate, 8000.0);
}

TEST (AudioImport, AWavIsAsLongAsTheFileHoldsNeverMoreThanItsHeaderSays)
{
    test::ScopedTempDir dir;
    auto tone = [] (int c, int i) { return (c == 0 ? 0.5f : -0.25f) * std::sin ((float) i * 0.05f); };
    const auto honest = writeWav (dir / "honest.wav", 48000.0, 1000, 2, tone, 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (honest.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    const auto dataChunk = std::string_view (data, bytes.getSize()).find ("data");
    ASSERT_NE (dataChunk, std::string_view::npos);

    // The header of one copy claims 0xfffffff0 bytes of samples (the reader would take 8 GB and
    // a six-hour clip); another copy claims 400 frames and carries a trailing chunk after them.
    auto withDataSize = [&] (const char* name, juce::uint32 size, const juce::MemoryBlock& tail) {
        juce::MemoryBlock copy (bytes);
        auto* p = static_cast<juce::uint8*> (copy.getData()) + dataChunk + 4;
        for (int k = 0; k < 4; ++k)
            p[k] = (juce::uint8) ((size >> (8 * k)) & 0xff);
        copy.append (tail.getData(), tail.getSize());
        (dir / name).replaceWithData (copy.getData(), copy.getSize());
        return dir / name;
    };
    const auto lying = withDataSize ("lying.wav", 0xfffffff0u, {});
    const juce::MemoryBlock junk ("LIST\x04\0\0\0abcd", 12);
    const auto shortClaim = withDataSize ("short claim.wav", 400 * 4, junk);

    struct Case { juce::File file; int frames; };
    for (const auto& c : { Case { honest, 1000 }, Case { lying, 1000 }, Case { shortClaim, 400 } })
    {
        SCOPED_TRACE (c.file.getFileName());
        TimelineModel m;
        m.resetToBlankProject();
        ASSERT_TRUE (m.importAudioFile (c.file, 0.0, 0));
        const auto& clip = m.audioClips.back();
        ASSERT_NE (clip.buffer, nullptr);
        EXPECT_EQ (clip.buffer->getNumSamples(), c.frames);
        EXPECT_DOUBLE_EQ (clip.duration, c.frames / 48000.0);
        EXPECT_NEAR (clip.buffer->getSample (0, c.frames - 1), tone (0, c.frames - 1), 1e-3f);
        EXPECT_NEAR (clip.buffer->getSample (1, c.frames - 1), tone (1, c.frames - 1), 1e-3f);
    }
}

namespace
{
/** Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, not reflected, starting at 0. */
juce::uint32 oggChecksum (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** The file's bytes with `edit` applied, written beside it under another name. */
juce::File edited (const juce::File& file, const char* name, const std::function<void (juce::MemoryBlock&)>& edit)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    edit (bytes);
    const auto result = file.getSiblingFile (name);
    EXPECT_TRUE (result.replaceWithData (bytes.getData(), bytes.getSize()));
    return result;
}

size_t findBytes (const juce::MemoryBlock& bytes, const char* tag, bool last = false)
{
    const std::string_view view (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto at = last ? view.rfind (tag) : view.find (tag);
    EXPECT_NE (at, std::string_view::npos) << tag;
    return at == std::string_view::npos ? 0 : at;
}
} // namespace

TEST (AudioImport, EveryFormatIsAsLongAsTheSamplesItHoldsWhateverItsHeaderClaims)
{
    // One second of stereo sound in each format whose header carries a length; each copy's header
    // then claims 600 million frames (4.8 GB of samples) or close to 2^31.
    test::ScopedTempDir dir;
    const auto make = [&] (const char* name, const char* codec) {
        const auto file = dir / name;
        EXPECT_TRUE (test::runTool ({ "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:a", codec,
                                      file.getFullPathName() }))
            << name;
        return file;
    };
    const auto flac = make ("tone.flac", "flac");
    const auto aiff = make ("tone.aiff", "pcm_s16be");
    const auto ogg = make ("tone.ogg", "libvorbis");

    // FLAC: the 36-bit total in the stream information block (right after "fLaC" and its header).
    const auto flacClaim = edited (flac, "claim.flac", [] (juce::MemoryBlock& b) {
        auto* p = static_cast<juce::uint8*> (b.getData()) + 8 + 10;
        juce::uint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | p[i];
        v = (v & ~((juce::uint64 (1) << 36) - 1)) | 600000000u;
        for (int i = 7; i >= 0; --i, v >>= 8)
            p[i] = (juce::uint8) (v & 0xff);
    });
    // AIFF: the frame count of "COMM" and the length of "SSND".
    const auto aiffClaim = edited (aiff, "claim.aiff", [] (juce::MemoryBlock& b) {
        auto* p = static_cast<juce::uint8*> (b.getData());
        const auto comm = findBytes (b, "COMM");
        const juce::uint8 frames[] = { 0x7f, 0xff, 0xff, 0xf0 };
        std::memcpy (p + comm + 10, frames, 4);
        const auto ssnd = findBytes (b, "SSND");
        const juce::uint8 length[] = { 0xff, 0xff, 0xff, 0xf0 };
        std::memcpy (p + ssnd + 4, length, 4);
    });
    // Ogg Vorbis: the granule position of the last page (with the page's checksum made right).
    const auto oggClaim = edited (ogg, "claim.ogg", [] (juce::MemoryBlock& b) {
        auto* p = static_cast<juce::uint8*> (b.getData());
        const auto page = findBytes (b, "OggS", true);
        juce::uint64 granule = 600000000u;
        for (int i = 0; i < 8; ++i, granule >>= 8)
            p[page + 6 + (size_t) i] = (juce::uint8) (granule & 0xff);
        size_t length = 27 + p[page + 26];
        for (int i = 0; i < p[page + 26]; ++i)
            length += p[page + 27 + (size_t) i];
        std::memset (p + page + 22, 0, 4);
        const auto crc = oggChecksum (p + page, length);
        for (int i = 0; i < 4; ++i)
            p[page + 22 + (size_t) i] = (juce::uint8) ((crc >> (8 * i)) & 0xff);
    });

    // Each claim reads like its honest original: the second of sound. (Vorbis trims its last block
    // by the end position the claim replaced, so that copy keeps the block's few hundred frames.)
    TimelineModel m;
    struct Case { juce::File honest, claim; int slack; };
    for (const auto& c : { Case { flac, flacClaim, 0 }, Case { aiff, aiffClaim, 0 }, Case { ogg, oggClaim, 2048 } })
    {
        SCOPED_TRACE (c.claim.getFileName());
        SharedAudioBuffer honest, claimed;
        double honestRate = 0.0, claimedRate = 0.0;
        ASSERT_TRUE (m.decodeAudioFile (c.honest, honest, honestRate));
        ASSERT_TRUE (m.decodeAudioFile (c.claim, claimed, claimedRate));
        EXPECT_EQ (honestRate, 44100.0);
        EXPECT_EQ (claimedRate, 44100.0);
        EXPECT_NEAR (honest->getNumSamples(), 44100, 64);
        EXPECT_GE (claimed->getNumSamples(), honest->getNumSamples());
        EXPECT_LE (claimed->getNumSamples(), honest->getNumSamples() + c.slack);
        const int n = honest->getNumSamples();
        EXPECT_GT (honest->getMagnitude (0, 0, n), 0.05f);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (honest->getReadPointer (ch), claimed->getReadPointer (ch), (size_t) n * sizeof (float)), 0);
    }

    // A stop asked for while decoding ends it as a failure, the outputs untouched.
    for (const auto& file : { flac, aiff, ogg })
    {
        SCOPED_TRACE (file.getFileName());
        SharedAudioBuffer samples;
        double rate = -1.0;
        int asked = 0;
        EXPECT_FALSE (m.decodeAudioFile (file, samples, rate, [&] { return ++asked > 1; }));
        EXPECT_GT (asked, 1);
        EXPECT_EQ (samples, nullptr);
        EXPECT_EQ (rate, -1.0);
    }
}

TEST (AudioImport, AFileLongerThanTheTimelineEndsAtItsLimit)
{
    // 100,000 frames at one frame a second: 27.8 hours of sound from a small file.
    test::ScopedTempDir dir;
    juce::MemoryOutputStream wav;
    const int frames = 100000;
    auto u32 = [&] (juce::uint32 v) { wav.writeInt ((int) v); };
    wav.write ("RIFF", 4);
    u32 (36 + frames);
    wav.write ("WAVEfmt ", 8);
    u32 (16);
    wav.writeShort (1); // PCM
    wav.writeShort (1); // mono
    u32 (1);            // frames a second
    u32 (1);            // bytes a second
    wav.writeShort (1); // bytes a frame
    wav.writeShort (8); // bits a sample
    wav.write ("data", 4);
    u32 ((juce::uint32) frames);
    for (int i = 0; i < frames; ++i)
        wav.writeByte ((char) (128 + (i % 2 == 0 ? 40 : -40)));
    const auto file = dir / "slow.wav";
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize()));

    TimelineModel m;
    m.resetToBlankProject();
    ASSERT_TRUE (m.importAudioFile (file, 30.25, 0));
    const auto& clip = m.audioClips.back();
    EXPECT_DOUBLE_EQ (clip.sampleRate, 1.0);
    EXPECT_LE (clip.timelineStart + clip.duration, TimelineModel::kMaxClipTimeSeconds);
    EXPECT_NEAR (clip.duration, TimelineModel::kMaxClipTimeSeconds - 30.25, 1e-6);

    const auto again = test::reopened (m);
    ASSERT_NE (again, nullptr);
    ASSERT_EQ (again->audioClips.size(), 1u);
    EXPECT_EQ (again->audioClips[0].timelineStart, clip.timelineStart);
    EXPECT_EQ (again->audioClips[0].duration, clip.duration);
}

TEST (AudioImport, UndoRemovesOnlyTheTrackTheImportCreated)
{
    test::ScopedTempDir dir;
    const auto file = writeWav (dir / "a.wav", 48000.0, 4800, 2, [] (int c, int) { return c == 0 ? 0.25f : -0.25f; });

    TimelineModel m;
    m.resetToBlankProject();

    // The caller creates the track first (as the editor's file choosers do): it stays after undo.
    const int own = m.addTrack (TimelineTrackType::Audio, "a", {});
    ASSERT_TRUE (m.importAudioFile (file, 0.0, own));
    EXPECT_EQ (m.audioClips[0].track, own);
    EXPECT_TRUE (m.undo());
    EXPECT_TRUE (m.audioClips.empty());
    EXPECT_EQ (m.tracks[(size_t) own].name, "a");

    // A non-Audio target with A1 and "a" busy: the import's own new track goes again with the undo.
    ASSERT_TRUE (m.importAudioFile (file, 0.0, -1));
    ASSERT_TRUE (m.importAudioFile (file, 0.0, -1));
    ASSERT_TRUE (m.importAudioFile (file, 0.05, 4));
    EXPECT_EQ (m.getNumAudioTracks(), 3);
    EXPECT_TRUE (m.undo());
    EXPECT_EQ (m.getNumAudioTracks(), 2);
    EXPECT_EQ (m.audioClips.size(), 2u);
}

//==============================================================================
TEST (Projects, BlankProject)
{
    TimelineModel m;
    m.selectedTrackIndex = 5;
    m.loopPlayback = false;
    m.visualLayeringMode = 0;
    m.playheadSeconds = 7.0;
    m.isPlaying = true;
    m.resetToBlankProject();

    ASSERT_EQ (m.tracks.size(), 4u);
    const std::pair<TimelineTrackType, const char*> expected[] = { { TimelineTrackType::Audio, "A1" },
                                                                    { TimelineTrackType::Media, "M1" },
                                                                    { TimelineTrackType::Scene, "V1" },
                                                                    { TimelineTrackType::Lyrics, "T1" } };
    const char* targets[] = { "master_gain", "track_opacity", "mesh_deform_amount", "overlay_text_bounce" };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (m.tracks[i].type, expected[i].first);
        EXPECT_EQ (m.tracks[i].name, expected[i].second);
        EXPECT_EQ (m.tracks[i].activeAutomationParamID, targets[i]);
        EXPECT_FALSE (m.tracks[i].muted);
        EXPECT_EQ (m.tracks[i].height, 42);
        EXPECT_TRUE (m.tracks[i].lanes.empty());
    }
    EXPECT_TRUE (m.audioClips.empty() && m.sceneClips.empty() && m.lyricClips.empty() && m.logoClips.empty()
                 && m.mediaClips.empty() && m.fxClips.empty() && m.automationLanes.empty());
    EXPECT_EQ (m.visualLayeringMode.load(), 1);
    EXPECT_EQ (m.playheadSeconds.load(), 0.0);
    EXPECT_FALSE (m.isPlaying.load());
    EXPECT_FALSE (m.undo());
    EXPECT_EQ (m.selectedTrackIndex.load(), 5);
    EXPECT_FALSE (m.loopPlayback.load());
}

TEST (Projects, DemoProjectIsTheFirstDocument)
{
    TimelineModel fresh;
    TimelineModel reset;
    reset.addGeneratedDemoClip (3.0, 1000.0, -1);
    reset.loopPlayback = false;
    reset.isPlaying = true;
    reset.playheadSeconds = 3.0;
    reset.resetToDefaultDemoProject();
    EXPECT_FALSE (reset.isPlaying.load());
    EXPECT_EQ (reset.playheadSeconds.load(), 0.0);
    EXPECT_FALSE (reset.loopPlayback.load());

    for (auto* m : { &fresh, &reset })
    {
        ASSERT_EQ (m->tracks.size(), 4u);
        ASSERT_EQ (m->audioClips.size(), 1u);
        const auto& a = m->audioClips[0];
        EXPECT_EQ (a.name, "Synthwave Loop (128 BPM)");
        EXPECT_EQ (a.track, 0);
        EXPECT_EQ (a.timelineStart, 0.0);
        EXPECT_EQ (a.duration, 16.0);
        EXPECT_EQ (a.sampleRate, 48000.0);
        ASSERT_NE (a.buffer, nullptr);
        EXPECT_EQ (a.buffer->getNumSamples(), 768000);

        struct Scene { const char* name; double start, duration; int preset, grid; };
        const Scene scenes[] = { { "Intro: 3D Geodesic Core", 0, 4, 0, 1 },
                                 { "Drop: Outrun 3D Terrain", 4, 4, 1, 1 },
                                 { "Bridge: 3D Fractal Tunnel", 8, 4, 2, 1 },
                                 { "Outro: 3x3 Modular Wall", 12, 4, 6, 3 } };
        ASSERT_EQ (m->sceneClips.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            const auto& s = m->sceneClips[i];
            EXPECT_EQ (s.name, scenes[i].name);
            EXPECT_EQ (s.track, 2);
            EXPECT_DOUBLE_EQ (s.start, scenes[i].start);
            EXPECT_DOUBLE_EQ (s.duration, scenes[i].duration);
            EXPECT_EQ (s.factoryPreset, scenes[i].preset);
            EXPECT_EQ (s.visualMode, -1);
            EXPECT_EQ (s.gridRows, scenes[i].grid);
            EXPECT_EQ (s.gridCols, scenes[i].grid);
        }

        ASSERT_EQ (m->lyricClips.size(), 2u);
        EXPECT_EQ (m->lyricClips[0].text, "AURALITH STUDIO // DOUBLE-CLICK LYRIC TO EDIT");
        EXPECT_EQ (m->lyricClips[0].track, 3);
        EXPECT_EQ (m->lyricClips[0].start, 0.5);
        EXPECT_EQ (m->lyricClips[0].end, 4.5);
        EXPECT_EQ (m->lyricClips[1].text, "DRAG EDGES TO RESIZE CLIPS OR ADD INFINITE TRACKS");
        EXPECT_EQ (m->lyricClips[1].start, 5.0);
        EXPECT_EQ (m->lyricClips[1].end, 9.5);
        EXPECT_FALSE (m->undo());
    }

    // Every demo document shares one set of loop samples.
    EXPECT_EQ (fresh.audioClips[0].buffer, reset.audioClips[0].buffer);
}

//==============================================================================
TEST (TimelineMix, FadesGainsMutingAndChannelMapping)
{
    TimelineModel m;
    m.resetToBlankProject();
    addRecord (m, constantClip (0, 1.0, 1.0, 0.5f, 1000.0, 0.08, 0.0));
    const double rate = 1000.0;

    // Fade-in: silent at the clip start, half gain 0.04 s later, full after the fade.
    juce::AudioBuffer<float> out (2, 200);
    m.renderOfflineAudioSlice (out, 1.0, rate);
    EXPECT_EQ (out.getSample (0, 0), 0.0f);
    EXPECT_NEAR (out.getSample (0, 40), 0.25f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, 40), -0.25f, 1.0e-6f);
    EXPECT_FLOAT_EQ (out.getSample (0, 150), 0.5f);

    // Fades of 0.001 s or less are ignored; the gain scales; before the start is silence.
    {
        const juce::ScopedLock sl (m.lock);
        m.audioClips[0].fadeIn = 0.001;
        m.audioClips[0].fadeOut = 0.0005;
        m.audioClips[0].gainLinear = 0.5f;
    }
    m.renderOfflineAudioSlice (out, 0.9, rate);
    EXPECT_EQ (out.getMagnitude (0, 0, 99), 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 101), 0.25f);
    m.renderOfflineAudioSlice (out, 1.9, rate);
    EXPECT_FLOAT_EQ (out.getSample (0, 99), 0.25f) << "last sample before the end, no fade-out";
    EXPECT_EQ (out.getMagnitude (0, 101, 99), 0.0f) << "nothing after the end";

    // Channel mapping: mono gets the left channel, three channels get left, right, right.
    juce::AudioBuffer<float> mono (1, 10), three (3, 10);
    m.renderOfflineAudioSlice (mono, 1.5, rate);
    m.renderOfflineAudioSlice (three, 1.5, rate);
    EXPECT_FLOAT_EQ (mono.getSample (0, 0), 0.25f);
    EXPECT_FLOAT_EQ (three.getSample (0, 0), 0.25f);
    EXPECT_FLOAT_EQ (three.getSample (1, 0), -0.25f);
    EXPECT_FLOAT_EQ (three.getSample (2, 0), -0.25f);

    // A muted track is silent; a clip with an invalid track index is mixed; rate 0 clears.
    m.setTrackMuted (0, true);
    m.renderOfflineAudioSlice (out, 1.5, rate);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    addRecord (m, constantClip (17, 1.5, 0.5, 0.125f));
    m.renderOfflineAudioSlice (out, 1.5, rate);
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.125f);
    out.setSample (0, 3, 9.0f);
    m.renderOfflineAudioSlice (out, 1.5, 0.0);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
}

TEST (TimelineMix, SlicesJoinSampleExactly)
{
    TimelineModel m; // the demo loop at 48 kHz
    test::ScopedTempDir dir;
    const auto file = writeWav (dir / "b.wav", 44100.0, 44100, 2,
                                [] (int c, int i) { return (c == 0 ? 0.3f : -0.2f) * (float) std::sin (0.01 * i); });
    ASSERT_TRUE (m.importAudioFile (file, 3.9731, -1));
    {
        const juce::ScopedLock sl (m.lock);
        m.audioClips[1].sourceOffset = 0.1234;
        m.audioClips[1].gainLinear = 0.7f;
    }

    struct Case { double start, rate; int whole, firstPart; };
    const Case cases[] = { { 3.95, 48000.0, 4096, 2048 }, { 3.9, 44100.0, 3001, 1234 }, { 15.99, 96000.0, 2000, 999 },
                           { 4.8, 48000.0, 512, 1 } };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> whole (2, c.whole), a (2, c.firstPart), b (2, c.whole - c.firstPart);
        m.renderOfflineAudioSlice (whole, c.start, c.rate);
        m.renderOfflineAudioSlice (a, c.start, c.rate);
        m.renderOfflineAudioSlice (b, c.start + c.firstPart / c.rate, c.rate);
        // The first part starts where the whole does, so it is bit-identical; the second part's
        // times are summed in another order and may differ in the last bits of the position.
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < c.firstPart; ++i)
                ASSERT_EQ (a.getSample (ch, i), whole.getSample (ch, i)) << c.start << " ch " << ch << " i " << i;
            for (int i = c.firstPart; i < c.whole; ++i)
                ASSERT_NEAR (b.getSample (ch, i - c.firstPart), whole.getSample (ch, i), 1.0e-5f)
                    << c.start << " ch " << ch << " i " << i;
        }
        EXPECT_GT (whole.getMagnitude (0, c.whole), 0.0f);
    }
}

TEST (TimelineMix, TransportWrapsWithLoopingAndStopsWithout)
{
    TimelineModel m; // demo: 16 s
    juce::AudioBuffer<float> block (2, 1024), expected (2, 1024);

    struct Case { bool loop; double playhead; double expectedPlayhead; bool stillPlaying; };
    const Case cases[] = { { true, 0.0, 1024.0 / 48000.0, true },
                           { true, 15.99, std::fmod (15.99 + 1024.0 / 48000.0, 16.0), true },
                           { false, 15.99, 16.0, false },
                           { false, 4.0, 4.0 + 1024.0 / 48000.0, true } };
    for (const auto& c : cases)
    {
        m.loopPlayback = c.loop;
        m.playheadSeconds = c.playhead;
        m.isPlaying = true;
        m.renderTransportAudioBlock (block, 48000.0);
        m.renderOfflineAudioSlice (expected, c.playhead, 48000.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (block.getReadPointer (ch), expected.getReadPointer (ch), 1024 * sizeof (float)), 0)
                << "the block is mixed whole from the old playhead " << c.playhead;
        EXPECT_NEAR (m.playheadSeconds.load(), c.expectedPlayhead, 1.0e-12);
        EXPECT_EQ (m.isPlaying.load(), c.stillPlaying);
    }
    EXPECT_NEAR (std::fmod (15.99 + 1024.0 / 48000.0, 16.0), 0.0113, 1.0e-4);

    // Stopped, or without a rate, the caller's block stays as it was.
    for (double rate : { 48000.0, 0.0 })
    {
        m.isPlaying = rate == 0.0;
        m.playheadSeconds = 2.0;
        block.clear();
        block.setSample (1, 5, 0.75f);
        m.renderTransportAudioBlock (block, rate);
        EXPECT_EQ (block.getSample (1, 5), 0.75f);
        EXPECT_EQ (m.playheadSeconds.load(), 2.0);
    }
}

TEST (TimelineMix, DominantSampleRate)
{
    TimelineModel m;
    m.resetToBlankProject();
    EXPECT_EQ (m.getDominantAudioSampleRate (48000.0), 48000.0);
    addRecord (m, constantClip (0, 0, 1, 0.1f, 8000.0));
    EXPECT_EQ (m.getDominantAudioSampleRate (48000.0), 48000.0);
    addRecord (m, constantClip (0, 2, 1, 0.1f, 44100.0));
    EXPECT_EQ (m.getDominantAudioSampleRate (48000.0), 44100.0);
    // The highest rate wins wherever its clip is listed: no clip is mixed below its own rate.
    addRecord (m, constantClip (0, 4, 1, 0.1f, 96000.0));
    addRecord (m, constantClip (0, 6, 1, 0.1f, 22050.0));
    EXPECT_EQ (m.getDominantAudioSampleRate (48000.0), 96000.0);
}

TEST (TimelineMix, AVideosSoundtrackRateIsOneAacTakes)
{
    // AAC's rates stay; an odd rate goes up to the next of them (never down: that would fold the
    // top of the band), rates above 96 kHz to 96 kHz (clips are kept at no more), no rate to 48 kHz.
    for (const double rate : { 96000.0, 88200.0, 64000.0, 48000.0, 44100.0, 32000.0, 24000.0, 22050.0, 16000.0, 12000.0,
                               11025.0, 8000.0, 7350.0 })
        EXPECT_EQ (TimelineModel::getEncodableAudioSampleRate (rate), rate);
    struct Case { double rate, encoded; };
    for (const auto& c : { Case { 192000.0, 96000.0 }, Case { 176400.0, 96000.0 }, Case { 352800.0, 96000.0 },
                           Case { 37800.0, 44100.0 }, Case { 8001.0, 11025.0 }, Case { 44099.5, 44100.0 },
                           Case { 5000.0, 7350.0 }, Case { 0.0, 48000.0 }, Case { -48000.0, 48000.0 } })
        EXPECT_EQ (TimelineModel::getEncodableAudioSampleRate (c.rate), c.encoded) << c.rate;
}

//==============================================================================
TEST (Mixdown, WavFileReadsBackAs24BitStereoWithTheMix)
{
    test::ScopedTempDir dir;
    TimelineModel m;
    m.resetToBlankProject();
    // Two overlapping full-scale clips (sum 1.6 over 1.0-1.5 s) and a quiet one.
    addRecord (m, constantClip (0, 0.5, 1.0, 0.8f, 1000.0));
    addRecord (m, constantClip (0, 1.0, 0.5, 0.8f, 1000.0));
    addRecord (m, constantClip (0, 2.0, 0.25, 0.25f, 1000.0));

    const auto file = dir / "mix.wav";
    file.replaceWithText ("an older file of the same name");
    ASSERT_TRUE (m.exportAudioMixdownToWavFile (file, 0.25, 2.5, 48000.0));

    auto reader = readerFor (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "WAV file");
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    ASSERT_EQ (reader->lengthInSamples, 108000);

    juce::AudioBuffer<float> back (2, 108000);
    ASSERT_TRUE (reader->read (&back, 0, 108000, 0, true, true));
    auto at = [&] (double t, int ch) { return back.getSample (ch, (int) std::lround ((t - 0.25) * 48000.0)); };
    const float lsb = 1.0f / 8388608.0f;
    EXPECT_NEAR (at (0.3, 0), 0.0f, lsb);
    EXPECT_NEAR (at (0.75, 0), 0.8f, 2 * lsb);
    EXPECT_NEAR (at (0.75, 1), -0.8f, 2 * lsb);
    EXPECT_NEAR (at (2.1, 0), 0.25f, 2 * lsb);
    EXPECT_NEAR (at (2.4, 1), 0.0f, lsb);

    // The slice sums above full scale; the soundtrack is soft-clipped just below it.
    juce::AudioBuffer<float> slice (2, 480);
    m.renderOfflineAudioSlice (slice, 1.2, 48000.0);
    EXPECT_FLOAT_EQ (slice.getSample (0, 0), 1.6f);
    EXPECT_GT (at (1.2, 0), 0.99f);
    EXPECT_LE (back.getMagnitude (0, 108000), 1.0f);
    EXPECT_LE (back.getMagnitude (1, 108000), 1.0f);

    // Above the clip threshold every sample matches the slice within the 24-bit step.
    juce::AudioBuffer<float> whole (2, 108000);
    m.renderOfflineAudioSlice (whole, 0.25, 48000.0);
    for (int i = 0; i < 108000; i += 7)
    {
        if (std::abs (whole.getSample (0, i)) < 0.99f)
        {
            ASSERT_NEAR (back.getSample (0, i), whole.getSample (0, i), 2 * lsb) << i;
        }
    }
}

TEST (Mixdown, RefusalsAndFailures)
{
    test::ScopedTempDir dir;
    TimelineModel m;
    const auto keep = dir / "keep.wav";
    keep.replaceWithText ("user data");

    struct Case { double start, end, rate; };
    for (const auto& c : { Case { 2, 2, 48000 }, Case { 3, 2, 48000 }, Case { 0, 1, 0 }, Case { 0, 1, -48000 } })
    {
        EXPECT_FALSE (m.exportAudioMixdownToWavFile (keep, c.start, c.end, c.rate));
        EXPECT_EQ (keep.loadFileAsString(), "user data");
    }

    // A folder that does not exist: false and nothing written.
    const auto nowhere = (dir / "no such folder").getChildFile ("mix.wav");
    EXPECT_FALSE (m.exportAudioMixdownToWavFile (nowhere, 0, 1, 48000));
    EXPECT_FALSE (nowhere.exists());

    // Less than one sample: a valid WAV file without samples, and true.
    const auto tiny = dir / "tiny.wav";
    ASSERT_TRUE (m.exportAudioMixdownToWavFile (tiny, 0, 1.0e-6, 48000));
    auto reader = readerFor (tiny);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 0);
}

TEST (Mixdown, StreamWritingMatchesTheFileStopsWhenAskedAndReportsAFailedWrite)
{
    test::ScopedTempDir dir;
    TimelineModel m;
    m.resetToBlankProject();
    addRecord (m, constantClip (0, 0.5, 1.0, 0.8f, 1000.0));

    // The same bytes as the file, within the size the free-space check counts on.
    const auto file = dir / "mix.wav";
    ASSERT_TRUE (m.exportAudioMixdownToWavFile (file, 0.25, 2.5, 48000.0));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (m.writeAudioMixdownAsWav (std::make_unique<juce::MemoryOutputStream> (bytes, false), 0.25, 2.5, 48000.0));
    juce::MemoryBlock fromFile;
    ASSERT_TRUE (file.loadFileAsData (fromFile));
    EXPECT_TRUE (bytes == fromFile);
    EXPECT_LE ((juce::int64) bytes.getSize(), TimelineModel::getMixdownFileSize (0.25, 2.5, 48000.0));
    EXPECT_GE ((juce::int64) bytes.getSize(), TimelineModel::getMixdownFileSize (0.25, 2.5, 48000.0) - 4096);
    EXPECT_EQ (TimelineModel::getMixdownFileSize (2.0, 2.0, 48000.0), -1);

    // Asked before every block: the third "stop" ends an hour-long mixdown after two blocks.
    int asked = 0;
    juce::MemoryBlock part;
    EXPECT_FALSE (m.writeAudioMixdownAsWav (std::make_unique<juce::MemoryOutputStream> (part, false), 0.0, 3600.0,
                                            48000.0, [&] { return ++asked == 3; }));
    EXPECT_EQ (asked, 3);
    EXPECT_LE (part.getSize(), (size_t) (2 * TimelineModel::kMixdownBlockSize * 6 + 4096));

    // A stream whose writes fail after 10 KB (a full disk).
    struct FailingStream final : juce::OutputStream
    {
        size_t written = 0;
        void flush() override {}
        bool setPosition (juce::int64) override { return true; }
        juce::int64 getPosition() override { return (juce::int64) written; }
        bool write (const void*, size_t n) override
        {
            if (written + n > 10240)
                return false;
            written += n;
            return true;
        }
    };
    EXPECT_FALSE (m.writeAudioMixdownAsWav (std::make_unique<FailingStream>(), 0.0, 2.0, 48000.0));
    EXPECT_FALSE (m.writeAudioMixdownAsWav (nullptr, 0.0, 2.0, 48000.0));
}

TEST (TimelineConcurrency, ResetsStopTheTransportBeforeWaitingForTheLock)
{
    // While another thread holds the lock (as the audio thread does during a mix), a reset has
    // already stopped the transport, so no further block waits for the new document.
    for (bool demo : { false, true })
    {
        TimelineModel m;
        m.isPlaying = true;
        std::atomic<bool> release { false };
        std::atomic<bool> holding { false };
        std::thread holder ([&] {
            const juce::ScopedLock sl (m.lock);
            holding = true;
            while (! release.load())
                std::this_thread::yield();
        });
        while (! holding.load())
            std::this_thread::yield();

        std::thread resetter ([&] {
            if (demo)
                m.resetToDefaultDemoProject();
            else
                m.resetToBlankProject();
        });
        EXPECT_TRUE (test::waitUntil ([&] { return ! m.isPlaying.load(); }, 60000)) << (demo ? "demo" : "blank"); // a hang guard
        release = true;
        holder.join();
        resetter.join();
        EXPECT_EQ (m.audioClips.size(), demo ? 1u : 0u);
    }
}

TEST (TimelineConcurrency, DecodingAndSynthesisNeverWaitForTheLock)
{
    // With the lock held elsewhere for the whole time (as a long mix would), an import's decode and
    // a loop's synthesis still finish: only placing the finished clip needs the lock.
    test::ScopedTempDir dir;
    const auto file = writeWav (dir / "d.wav", 48000.0, 48000, 1, [] (int, int i) { return 0.001f * (float) (i % 100); });
    TimelineModel m;
    std::atomic<bool> release { false }, holding { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (m.lock);
        holding = true;
        while (! release.load())
            std::this_thread::yield();
    });
    while (! holding.load())
        std::this_thread::yield();

    std::atomic<bool> decoded { false }, synthesised { false };
    SharedAudioBuffer samples, loop;
    double rate = 0.0;
    std::thread worker ([&] {
        decoded = m.decodeAudioFile (file, samples, rate);
        loop = TimelineModel::synthesiseDemoLoop (0.5, 12345.0);
        synthesised = true;
    });
    EXPECT_TRUE (test::waitUntil ([&] { return synthesised.load(); }, 60000)); // a hang guard
    release = true;
    holder.join();
    worker.join();
    EXPECT_TRUE (decoded.load());
    ASSERT_NE (samples, nullptr);
    EXPECT_EQ (samples->getNumSamples(), 48000);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_NE (loop, nullptr);
    EXPECT_EQ (loop->getNumSamples(), 6172);
}

TEST (TimelineConcurrency, EditsWhileTheAudioThreadPlays)
{
    test::ScopedTempDir dir;
    const auto file = writeWav (dir / "c.wav", 44100.0, 22050, 2, [] (int c, int i) { return (c ? 0.2f : 0.1f) * (float) std::sin (0.02 * i); });

    TimelineModel m;
    m.loopPlayback = true;
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> badSample { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        while (! stop.load())
        {
            m.isPlaying = true; // resets stop it; keep playing through them
            m.renderTransportAudioBlock (block, 48000.0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (ch, i)) || std::abs (block.getSample (ch, i)) > 4.0f)
                        badSample = true;
            ++blocks;
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        ASSERT_TRUE (m.importAudioFile (file, 0.25 * round, -1));
        const int last = (int) m.audioClips.size() - 1;
        m.trimAudioClip (last, 0.1, 0.3, 0.05, true);
        m.setAudioClipFades (last, 0.02, 0.02, false);
        m.splitAudioClipAtTime (0, 3.0);
        m.duplicateAudioClip (0, -1, -1.0);
        m.moveAudioClip (0, 0.5 * round, false, -1);
        m.setTrackMuted (0, round % 2 == 0);
        m.undo();
        m.redo();
        m.addGeneratedDemoClip (0.5, 22050.0, -1);
        if (round == 2)
            m.resetToBlankProject();
        if (round == 4)
            m.resetToDefaultDemoProject();
        m.playheadSeconds = 0.1 * round;
    }
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_FALSE (badSample.load());
}

TEST (AudioImport, NonFiniteSamplesOfFloatFilesBecomeSilence)
{
    // A 32-bit float WAV, written byte by byte so that its NaN and infinite samples reach the file.
    test::ScopedTempDir dir;
    const int n = 4800;
    juce::MemoryOutputStream wav;
    auto chunk = [&wav] (const char* id, int size) { wav.write (id, 4); wav.writeInt (size); };
    chunk ("RIFF", 4 + 8 + 16 + 8 + n * 8);
    wav.write ("WAVE", 4);
    chunk ("fmt ", 16);
    wav.writeShort (3); // IEEE float
    wav.writeShort (2);
    wav.writeInt (48000);
    wav.writeInt (48000 * 8);
    wav.writeShort (8);
    wav.writeShort (32);
    chunk ("data", n * 8);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    auto expected = [] (int ch, int i) { return (ch == 0 ? 0.25f : -0.5f) * std::sin ((float) i * 0.01f); };
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            wav.writeFloat (i % 100 == 7 ? bad[(i / 100 + ch) % 3] : expected (ch, i));
    const auto file = dir / "float.wav";
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize()));

    TimelineModel m;
    m.resetToBlankProject();
    ASSERT_TRUE (m.importAudioFile (file, 0.0, -1));
    const auto& clip = m.audioClips.back();
    ASSERT_EQ (clip.buffer->getNumSamples(), n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (clip.buffer->getSample (ch, i), i % 100 == 7 ? 0.0f : expected (ch, i)) << ch << " " << i;

    // Played, the clip gives only finite samples.
    m.isPlaying = true;
    juce::AudioBuffer<float> out (2, 512);
    for (int block = 0; block < 8; ++block)
    {
        out.clear();
        m.renderTransportAudioBlock (out, 48000.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
    }
    EXPECT_GT (out.getMagnitude (0, 512), 0.0f);
}
