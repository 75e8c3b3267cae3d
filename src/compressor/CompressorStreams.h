// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "compressor/CompressorEngine.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

/** What the compressor makes of an input's streams: what ffprobe says each one is, what becomes
    of it in each container, the ffmpeg arguments that keep it and its tags, and whether a result
    holds what the input held. */
namespace gwk::mediarules
{
/** The decimal number at the start of `text` ("2.040000" -> 2.04); 0 when there is none.
    Only plain decimals count: no "inf", "nan" or hexadecimal. */
double leadingDecimal (const juce::String& text);

/** The options of every program the engine runs. Each is started and waited for (or killed) on
    one thread, the one that runs the job (the main thread, or the window's worker), which so
    always outlives it: the child is tied to that thread and goes with it, even when the
    compressor is killed outright. */
ProcessOptions childOptions (ProcessOptions options);

/** What ffprobe says a file holds. */
struct MediaInfo
{
    bool answered = false;  // ffprobe ran to its end
    bool readable = false;  // ... and read the file as one of the allowed containers
    juce::String why;       // why there is no answer
    double duration = 0.0;
    double frameRate = 0.0; // of the first video stream; 0 when unknown
    juce::String creationTime;
    int chapters = 0;
    /** The container's tags named by reverse-DNS keys, as QuickTime's "mdta" keys are
        ("com.apple.quicktime.location.ISO6709" ...): key to value. */
    std::map<juce::String, juce::String> keyedTags;

    std::vector<CompressorStream> streams;

    /** "video" (not a cover picture), "picture", "audio", "subtitle", "attachment", "data". */
    int count (const juce::String& kind) const
    {
        int n = 0;
        for (const auto& s : streams)
            n += s.type == kind ? 1 : 0;
        return n;
    }

    /** The first video stream that is not a cover picture; null when there is none. */
    const CompressorStream* mainVideo() const
    {
        for (const auto& s : streams)
            if (s.type == "video")
                return &s;
        return nullptr;
    }
};

MediaInfo probeMedia (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                      const std::function<bool()>& shouldStop, bool* stopped = nullptr);

/** How many frames a video stream holds and when its first one starts and its last one ends,
    read from its packets (and, with `decode`, by decoding every one of them: what a player would
    show). Packets that an MP4's edit list leaves out of the film are not counted. */
struct StreamTiming
{
    bool known = false;
    juce::String why;
    int packets = 0;
    int decodedFrames = -1;
    double start = 0.0, end = 0.0;

    /** From the first frame to the end of the last: the same for a film whose times begin later. */
    double length() const { return end - start; }
};

StreamTiming probeTiming (ProcessLauncher& launcher, const juce::File& file, int streamIndex, bool decode,
                          int timeoutMs, const std::function<bool()>& shouldStop, bool* stopped = nullptr);

/** Whether what a video's first picture says must be read to keep it: the HDR records of a
    PQ/HLG video, the fields of an interlaced one. */
bool needsFirstPicture (const CompressorStream& s);

/** What the decoder gives for the first picture of a stream (see CompressorStream::Picture);
    not `known` when ffprobe could not tell. */
CompressorStream::Picture probeFirstPicture (ProcessLauncher& launcher, const juce::File& file, int streamIndex, int timeoutMs,
                                             const std::function<bool()>& shouldStop, bool* stopped = nullptr);

/** Why a video stream cannot be encoded into `config`'s codec without losing something
    (its alpha channel, its fields, its HDR records) or at all (too small); empty when it can. */
juce::String whatTheEncoderWouldLose (const CompressionConfig& config, const CompressorStream& video);

/** Why the result's first picture has lost what the original's held; empty when nothing was. */
juce::String lostFromThePicture (const CompressorStream::Picture& original, const CompressorStream::Picture& result);

/** "2 subtitle streams (subrip, ass)" ... for the streams of one kind. */
juce::String describeStreams (const std::vector<CompressorStream>& streams, const juce::String& kind);

bool isTextSubtitle (const juce::String& codec);

/** The picture file name extension a cover is written to before it is attached to an MKV;
    empty for a kind of picture that cannot be. */
juce::String coverExtension (const CompressorStream& s);

/** What a stream becomes in a container: "encode" (a video), "copy", the subtitle codec it is
    turned into, "drop" (a track the writer makes again itself) or "" (the container cannot
    hold it). */
juce::String fateOf (const CompressorStream& s, const juce::String& container);

/** The streams a job writes, of each kind, as the result's probe will find them (audio that is
    re-encoded becomes a kind every container holds). */
std::map<juce::String, int> expectedKinds (const std::vector<CompressorStream>& streams, const juce::String& container,
                                           bool audioReEncoded);

enum class CodecFamily { h265, av1, h264 };

CodecFamily familyOf (const juce::String& codec);

/** The AV1 encoder's speed (0 slowest .. 13 fastest) for a preset: a number as it is, the
    x264/x265 names mapped to the speeds that come closest. */
juce::String av1Speed (const juce::String& preset);

/** True for pixel formats of more than 8 bits per sample ("yuv422p10le", "p010le" ...). */
bool isDeep (const juce::String& pixelFormat);

/** Why the result is not the whole film the input is; empty when it is. */
juce::String checkResult (const MediaInfo& input, const StreamTiming& inputTiming, const MediaInfo& result,
                          const StreamTiming& resultTiming, const juce::String& container, bool audioReEncoded);
} // namespace gwk::mediarules
