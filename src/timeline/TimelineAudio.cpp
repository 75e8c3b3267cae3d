// SPDX-License-Identifier: GPL-3.0-or-later
// Audio clips of the timeline: file import, waveform peaks, the stateless mixer, the transport
// step of the audio thread and the WAV mixdown.
#include "TimelineModel.h"
#include "shared/RegularFiles.h"

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
namespace
{
/** 4-point Catmull-Rom read of s (L samples) at source position p, 0 <= p < L. */
inline float readInterpolated (const float* s, int L, double p) noexcept
{
    if (p <= 0.0)
        return s[0];
    if (p >= (double) (L - 1))
        return s[L - 1];

    const int k = (int) p;
    const float x = (float) (p - (double) k);
    const float y0 = s[k < 1 ? 0 : k - 1];
    const float y1 = s[k];
    const float y2 = s[std::min (k + 1, L - 1)];
    const float y3 = s[std::min (k + 2, L - 1)];
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    return ((c3 * x + c2) * x + c1) * x + y1;
}

/** Output sample index nearest to time t of a slice starting at t0, limited to 0..n. */
inline int sampleIndexNear (double t, double t0, double rate, int n) noexcept
{
    const double i = (t - t0) * rate;
    if (! (i > 0.0))
        return 0;
    if (i >= (double) n)
        return n;
    return (int) i;
}

/** Opens a RIFF-style file (WAV's "RIFF"/"RF64" with "WAVE", AIFF's "FORM" with "AIFF"/"AIFC")
    and walks its chunks to the first one named `id`, leaving the stream just past that chunk's
    header: the chunk's position, or -1 when the file is not of the kind or holds no such chunk. */
juce::int64 findChunk (juce::FileInputStream& in, std::initializer_list<const char*> containers,
                       std::initializer_list<const char*> forms, const char* id, bool bigEndian)
{
    const auto fileSize = in.getTotalLength();
    char head[12] {};
    if (in.read (head, 12) != 12
        || std::none_of (containers.begin(), containers.end(), [&] (const char* c) { return std::memcmp (head, c, 4) == 0; })
        || std::none_of (forms.begin(), forms.end(), [&] (const char* f) { return std::memcmp (head + 8, f, 4) == 0; }))
        return -1;

    juce::int64 position = 12;
    while (position + 8 <= fileSize)
    {
        char header[8] {};
        if (! in.setPosition (position) || in.read (header, 8) != 8)
            return -1;
        if (std::memcmp (header, id, 4) == 0)
            return position;
        const auto chunkSize = (juce::int64) (bigEndian ? juce::ByteOrder::bigEndianInt (header + 4)
                                                        : juce::ByteOrder::littleEndianInt (header + 4));
        position += 8 + chunkSize + (chunkSize & 1);
    }
    return -1;
}

/** The sample frames a WAV file holds from its data chunk to its end: a header may claim far more
    than the file has (the framework's reader takes the claim). -1 when no data chunk is found. */
juce::int64 heldWavFrames (const juce::File& file, int bytesPerFrame)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || bytesPerFrame <= 0)
        return -1;
    const auto data = findChunk (in, { "RIFF", "RF64" }, { "WAVE" }, "data", false);
    return data < 0 ? -1 : (in.getTotalLength() - (data + 8)) / bytesPerFrame;
}

/** The sample frames an AIFF or AIFC file holds from its sound data to its end (the framework's
    reader takes the header's claim). -1 when no sound data chunk is found. */
juce::int64 heldAiffFrames (const juce::File& file, int bytesPerFrame)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || bytesPerFrame <= 0)
        return -1;
    const auto sound = findChunk (in, { "FORM" }, { "AIFF", "AIFC" }, "SSND", true);
    char offset[4] {};
    if (sound < 0 || in.read (offset, 4) != 4)
        return -1;
    const auto fileSize = in.getTotalLength();
    const auto dataStart = sound + 16 + (juce::int64) juce::ByteOrder::bigEndianInt (offset);
    return dataStart < fileSize ? (fileSize - dataStart) / bytesPerFrame : 0;
}

/** Decoded stereo samples, gathered block by block as a decoder delivers them: memory grows with
    the samples a file really holds, never with what its header claims. */
class DecodedSamples
{
public:
    /** Appends n frames; false (and nothing kept) when they would pass the 32-bit sample count a
        clip's buffer is addressed with, or do not fit in memory. */
    bool append (const float* left, const float* right, int n)
    {
        if (n <= 0)
            return true;
        if (frames + n > (juce::int64) std::numeric_limits<int>::max())
            return false;
        try
        {
            while (n > 0)
            {
                const int used = (int) (frames % chunkFrames);
                if (used == 0)
                {
                    leftChunks.emplace_back ((size_t) chunkFrames);
                    rightChunks.emplace_back ((size_t) chunkFrames);
                }
                const int take = std::min (n, chunkFrames - used);
                std::memcpy (leftChunks.back().data() + used, left, (size_t) take * sizeof (float));
                std::memcpy (rightChunks.back().data() + used, right, (size_t) take * sizeof (float));
                left += take;
                right += take;
                n -= take;
                frames += take;
            }
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        return true;
    }

    juce::int64 size() const noexcept { return frames; }

    /** Drops trailing frames that are silent on both sides, at most n of them. */
    void trimTrailingSilence (int n)
    {
        while (n-- > 0 && frames > 0)
        {
            const auto i = (size_t) ((frames - 1) % chunkFrames);
            if (leftChunks.back()[i] != 0.0f || rightChunks.back()[i] != 0.0f)
                break;
            if (--frames % chunkFrames == 0)
            {
                leftChunks.pop_back();
                rightChunks.pop_back();
            }
        }
    }

    /** One two-channel buffer of every frame gathered; each block is released once copied, so the
        samples are held about once. Null when it does not fit in memory. */
    std::shared_ptr<juce::AudioBuffer<float>> release()
    {
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        try
        {
            buffer = std::make_shared<juce::AudioBuffer<float>> (2, (int) frames);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
        for (size_t c = 0; c < leftChunks.size(); ++c)
        {
            const auto start = (juce::int64) c * chunkFrames;
            const int n = (int) std::min<juce::int64> (chunkFrames, frames - start);
            std::memcpy (buffer->getWritePointer (0, (int) start), leftChunks[c].data(), (size_t) n * sizeof (float));
            std::memcpy (buffer->getWritePointer (1, (int) start), rightChunks[c].data(), (size_t) n * sizeof (float));
            std::vector<float>().swap (leftChunks[c]);
            std::vector<float>().swap (rightChunks[c]);
        }
        leftChunks.clear();
        rightChunks.clear();
        frames = 0;
        return buffer;
    }

private:
    static constexpr int chunkFrames = 1 << 16;
    std::vector<std::vector<float>> leftChunks, rightChunks;
    juce::int64 frames = 0;
};

using StopTest = std::function<bool()>;

bool stopAsked (const StopTest& shouldStop) { return shouldStop && shouldStop(); }

/** The order a container keeps its channels in: WAV, AIFF, FLAC and MP3 put the centre third
    (after both fronts), Vorbis puts it between them and the LFE last. */
enum class ChannelOrder { wave, vorbis };

/** How each of a file's channels goes into the left and right of the mix, so that every channel
    is heard: a front channel to its side, the centre to both at -3 dB, a side or rear channel to its
    side at -3 dB, a rear centre to both at -6 dB, and the LFE left out, as ffmpeg downmixes. The
    weights are then scaled so that neither side's add up to more than one: full-scale channels
    never clip. Mono goes whole to both sides and stereo stays as it is. Empty past eight channels
    (7.1), a layout the studio does not know. */
struct Downmix
{
    std::vector<float> left, right;

    static Downmix forLayout (int channels, ChannelOrder order)
    {
        enum Position { FL, FR, FC, LFE, BL, BR, SL, SR, BC };
        static const std::vector<Position> waveOrder[] = {
            {}, { FC }, { FL, FR }, { FL, FR, FC }, { FL, FR, BL, BR }, { FL, FR, FC, BL, BR },
            { FL, FR, FC, LFE, BL, BR }, { FL, FR, FC, LFE, BC, SL, SR }, { FL, FR, FC, LFE, BL, BR, SL, SR }
        };
        static const std::vector<Position> vorbisOrder[] = {
            {}, { FC }, { FL, FR }, { FL, FC, FR }, { FL, FR, BL, BR }, { FL, FC, FR, BL, BR },
            { FL, FC, FR, BL, BR, LFE }, { FL, FC, FR, SL, SR, BC, LFE }, { FL, FC, FR, SL, SR, BL, BR, LFE }
        };
        Downmix d;
        if (channels < 1 || channels > 8)
            return d;
        if (channels == 1)
        {
            d.left = d.right = { 1.0f };
            return d;
        }
        constexpr double minus3dB = 0.70710678118654752;
        double sumLeft = 0.0, sumRight = 0.0;
        std::vector<double> l, r;
        for (const auto p : (order == ChannelOrder::vorbis ? vorbisOrder : waveOrder)[channels])
        {
            double wl = 0.0, wr = 0.0;
            switch (p)
            {
                case FL: wl = 1.0; break;
                case FR: wr = 1.0; break;
                case FC: wl = wr = minus3dB; break;
                case LFE: break;
                case BL: case SL: wl = minus3dB; break;
                case BR: case SR: wr = minus3dB; break;
                case BC: wl = wr = 0.5; break;
            }
            l.push_back (wl);
            r.push_back (wr);
            sumLeft += wl;
            sumRight += wr;
        }
        const double scale = 1.0 / std::max (1.0, std::max (sumLeft, sumRight));
        for (size_t c = 0; c < l.size(); ++c)
        {
            d.left.push_back ((float) (l[c] * scale));
            d.right.push_back ((float) (r[c] * scale));
        }
        return d;
    }

    int channels() const noexcept { return (int) left.size(); }
};

/** Turns blocks of a file's channels into the two of the mix, by a Downmix. */
class StereoFolder
{
public:
    bool setLayout (int numChannels, ChannelOrder order)
    {
        if (numChannels == layoutChannels && order == layoutOrder && mix.channels() > 0)
            return true;
        mix = Downmix::forLayout (numChannels, order);
        layoutChannels = numChannels;
        layoutOrder = order;
        return mix.channels() > 0;
    }

    /** The stereo of n frames of the layout's channels, in `left` and `right` (valid until the
        next call). Mono and stereo are passed through untouched. */
    void fold (const float* const* channels, int n)
    {
        const int count = mix.channels();
        if (count <= 2)
        {
            leftOut = channels[0];
            rightOut = channels[count > 1 ? 1 : 0];
            return;
        }
        left.assign ((size_t) n, 0.0f);
        right.assign ((size_t) n, 0.0f);
        for (int c = 0; c < count; ++c)
        {
            const float wl = mix.left[(size_t) c], wr = mix.right[(size_t) c];
            const float* s = channels[c];
            if (wl != 0.0f)
                for (int i = 0; i < n; ++i)
                    left[(size_t) i] += wl * s[i];
            if (wr != 0.0f)
                for (int i = 0; i < n; ++i)
                    right[(size_t) i] += wr * s[i];
        }
        leftOut = left.data();
        rightOut = right.data();
    }

    const float* leftOut = nullptr;
    const float* rightOut = nullptr;

private:
    Downmix mix;
    int layoutChannels = 0;
    ChannelOrder layoutOrder = ChannelOrder::wave;
    std::vector<float> left, right;
};

/** Band-limited change of rate of a stereo stream: a windowed-sinc filter whose cutoff sits below
    the lower of the two rates' Nyquist frequencies, so that going down never folds what lies above
    the new rate's half back into the band, and going up adds no images. Input is taken as it comes
    and output given as soon as the filter has all it needs; only the filter's reach is kept. */
class BandLimitedResampler
{
public:
    BandLimitedResampler (double fromRate, double toRate)
        : ratio (toRate / fromRate), cutoff (std::min (1.0, ratio) * 0.95), reach (zeroCrossings / cutoff)
    {
    }

    /** Takes n input frames. */
    void push (const float* left, const float* right, int n)
    {
        inLeft.insert (inLeft.end(), left, left + n);
        inRight.insert (inRight.end(), right, right + n);
        received += n;
    }

    /** Appends to the outputs every frame the input so far determines, or (at the end of the input)
        every frame left, as many as the input's length at the new rate. */
    void produce (std::vector<float>& outLeft, std::vector<float>& outRight, bool endOfInput)
    {
        const auto total = (juce::int64) std::llround ((double) received * ratio);
        for (;; ++produced)
        {
            const double centre = (double) produced / ratio;
            if (endOfInput ? produced >= total : centre + reach >= (double) received)
                break;
            const auto first = std::max<juce::int64> (base, (juce::int64) std::ceil (centre - reach));
            const auto last = std::min<juce::int64> (received - 1, (juce::int64) std::floor (centre + reach));
            double l = 0.0, r = 0.0;
            for (auto k = first; k <= last; ++k)
            {
                const double x = std::abs (centre - (double) k) * cutoff * stepsPerCrossing;
                const auto i = (size_t) x;
                if (i + 1 >= kernel().size())
                    continue;
                const double f = x - (double) i;
                const double w = (1.0 - f) * kernel()[i] + f * kernel()[i + 1];
                l += (double) inLeft[(size_t) (k - base)] * w;
                r += (double) inRight[(size_t) (k - base)] * w;
            }
            outLeft.push_back ((float) (l * cutoff));
            outRight.push_back ((float) (r * cutoff));
        }

        // What no later output reaches any more is let go, a large piece at a time.
        const auto needed = std::max<juce::int64> (base, (juce::int64) std::floor ((double) produced / ratio - reach) - 1);
        if (needed - base > (1 << 16))
        {
            const auto drop = (std::ptrdiff_t) (needed - base);
            inLeft.erase (inLeft.begin(), inLeft.begin() + drop);
            inRight.erase (inRight.begin(), inRight.begin() + drop);
            base = needed;
        }
    }

private:
    static constexpr int zeroCrossings = 24;
    static constexpr int stepsPerCrossing = 512;

    /** The kernel, tabulated: zeroCrossings lobes either side, a Blackman window. */
    static const std::vector<float>& kernel()
    {
        static const std::vector<float> k = [] {
            std::vector<float> t ((size_t) (zeroCrossings * stepsPerCrossing + 2));
            const double pi = juce::MathConstants<double>::pi;
            for (size_t i = 0; i < t.size(); ++i)
            {
                const double x = (double) i / stepsPerCrossing;
                const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
                const double w = x >= zeroCrossings ? 0.0
                                                    : 0.42 + 0.5 * std::cos (pi * x / zeroCrossings)
                                                          + 0.08 * std::cos (2.0 * pi * x / zeroCrossings);
                t[i] = (float) (sinc * w);
            }
            return t;
        }();
        return k;
    }

    double ratio, cutoff, reach; // reach: input frames either side of an output frame's centre
    std::vector<float> inLeft, inRight; // input from frame `base` on
    juce::int64 base = 0, received = 0, produced = 0;
};

/** The highest rate a clip's samples are kept at: higher-rate files are brought down to it, with
    the band-limiting filter, as they are read (a video's soundtrack takes no more). */
constexpr double highestKeptRate = 96000.0;

/** The part of a file a decode reads: from `from` seconds (a decoder that can seek exactly starts
    there, and moves `from` to the frame it started at; one that cannot sets it to 0) up to `to`
    seconds (not limited when negative). */
struct DecodeSpan
{
    double from = 0.0, to = -1.0;

    /** The frames a buffer starting at `from` holds up to `to`, at `rate`; -1 when not limited. */
    juce::int64 framesAt (double rate) const
    {
        if (! (to >= 0.0) || ! (rate > 0.0))
            return -1;
        const double frames = std::ceil (std::max (0.0, to - from) * rate);
        return frames >= 9.0e18 ? -1 : (juce::int64) frames;
    }

    /** The frame at `rate` where `from` falls (0 when it is not a usable time). */
    juce::int64 firstFrameAt (double rate) const
    {
        const double frame = std::floor (from * rate);
        return frame > 0.0 && frame < 9.0e18 ? (juce::int64) frame : 0;
    }
};

/** Where decoded stereo goes on its way into DecodedSamples: kept as it comes when it is at the
    clip's rate, band-limited to that rate first when it is not (a chained Ogg link of another rate,
    a file above the highest rate kept), and never past the decode's limit. */
class RatedSink
{
public:
    RatedSink (DecodedSamples& destination, double targetRate, juce::int64 limitFrames)
        : out (destination), target (targetRate), limit (limitFrames)
    {
    }

    /** Takes n frames at `rate`; false when they do not fit in memory. */
    bool add (const float* left, const float* right, int n, double rate)
    {
        if (n <= 0)
            return true;
        if (rate == target)
        {
            if (! flush())
                return false;
            return keep (left, right, n);
        }
        try
        {
            if (rate != resamplerRate && ! flush())
                return false;
            if (resampler == nullptr)
            {
                resampler = std::make_unique<BandLimitedResampler> (rate, target);
                resamplerRate = rate;
            }
            resampler->push (left, right, n);
            resampler->produce (resampledLeft, resampledRight, false);
            return keepResampled();
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    /** True once the limit is reached: more frames would be thrown away. */
    bool full() const noexcept { return limit >= 0 && out.size() >= limit; }

    /** Gives out the rest of a stream of another rate; false when it does not fit in memory. */
    bool flush()
    {
        if (resampler == nullptr)
            return true;
        try
        {
            resampler->produce (resampledLeft, resampledRight, true);
            resampler.reset();
            resamplerRate = 0.0;
            return keepResampled();
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

private:
    bool keep (const float* left, const float* right, int n)
    {
        if (limit >= 0)
            n = (int) std::min<juce::int64> (n, std::max<juce::int64> (0, limit - out.size()));
        return out.append (left, right, n);
    }

    bool keepResampled()
    {
        const bool ok = keep (resampledLeft.data(), resampledRight.data(), (int) resampledLeft.size());
        resampledLeft.clear();
        resampledRight.clear();
        return ok;
    }

    DecodedSamples& out;
    double target;
    juce::int64 limit;
    std::unique_ptr<BandLimitedResampler> resampler;
    double resamplerRate = 0.0;
    std::vector<float> resampledLeft, resampledRight;
};

/** The container a file's first bytes name: FLAC (after an ID3v2 tag, if any), Ogg, or another. */
enum class Container { flac, ogg, other };

Container sniffContainer (const juce::File& file)
{
    juce::FileInputStream in (file);
    unsigned char head[10] {};
    if (! in.openedOk() || in.read (head, 10) != 10)
        return Container::other;
    if (std::memcmp (head, "OggS", 4) == 0)
        return Container::ogg;
    juce::int64 start = 0;
    if (std::memcmp (head, "ID3", 3) == 0)
    {
        // Syncsafe size, then the tag; a footer adds ten bytes more.
        start = 10 + (((juce::int64) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f))
                + ((head[5] & 0x10) != 0 ? 10 : 0);
        if (! in.setPosition (start) || in.read (head, 4) != 4)
            return Container::other;
    }
    return std::memcmp (head, "fLaC", 4) == 0 ? Container::flac : Container::other;
}

/** Native FLAC through the codec library, frame by frame: the length in the stream header is a
    claim, used only as an upper limit. Samples are scaled exactly as the framework's reader scales
    them; every channel is folded into the stereo. */
bool decodeFlac (const juce::File& file, DecodedSamples& out, double& rate, const StopTest& shouldStop,
                 DecodeSpan& span)
{
    struct Context
    {
        DecodedSamples& out;
        const StopTest& shouldStop;
        DecodeSpan& span;
        juce::int64 claimed = 0, read = 0;
        double rate = 0.0;
        bool failed = false;
        std::unique_ptr<RatedSink> sink;
        StereoFolder folder;
        std::vector<std::vector<float>> channels;
    } context { out, shouldStop, span, 0, 0, 0.0, false, {}, {}, {} };

    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                           void* data) -> FLAC__StreamDecoderWriteStatus {
        auto& c = *static_cast<Context*> (data);
        const int bits = (int) frame->header.bits_per_sample;
        const int numChannels = (int) frame->header.channels;
        int n = (int) frame->header.blocksize;
        if (stopAsked (c.shouldStop) || numChannels < 1 || bits < 4 || bits > 32
            || ! c.folder.setLayout (numChannels, ChannelOrder::wave))
            return (c.failed = true, FLAC__STREAM_DECODER_WRITE_STATUS_ABORT);
        if (c.claimed > 0)
            n = (int) std::min<juce::int64> (n, c.claimed - c.read);
        if (n <= 0)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // all the header promised is read
        if (c.rate <= 0.0)
            c.rate = (double) frame->header.sample_rate;
        if (c.sink == nullptr)
            c.sink = std::make_unique<RatedSink> (c.out, std::min (c.rate, highestKeptRate),
                                                  c.span.framesAt (std::min (c.rate, highestKeptRate)));
        c.channels.resize ((size_t) numChannels);
        std::vector<const float*> pointers;
        constexpr auto scale = 1.0f / (float) 0x7fffffff;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& samples = c.channels[(size_t) ch];
            samples.resize ((size_t) n);
            const FLAC__int32* s = buffer[ch];
            for (int i = 0; i < n; ++i)
                samples[(size_t) i] = (float) (int) ((juce::uint32) s[i] << (32 - bits)) * scale;
            pointers.push_back (samples.data());
        }
        c.folder.fold (pointers.data(), n);
        c.read += n;
        if (! c.sink->add (c.folder.leftOut, c.folder.rightOut, n, c.rate))
            return (c.failed = true, FLAC__STREAM_DECODER_WRITE_STATUS_ABORT);
        if (c.sink->full())
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // the span the clips use is read
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
        auto& c = *static_cast<Context*> (data);
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            c.claimed = (juce::int64) m->data.stream_info.total_samples;
            c.rate = (double) m->data.stream_info.sample_rate;
        }
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;
    bool ok = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, metadata, error,
                                              &context) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok && span.from > 0.0)
    {
        // Straight to the span's first frame (the library delivers from that very sample on); a
        // stream that cannot seek fails here, and the caller reads it from its start.
        ok = FLAC__stream_decoder_process_until_end_of_metadata (decoder) && context.rate > 0.0;
        const auto first = ok ? span.firstFrameAt (context.rate) : 0;
        if (ok && first > 0 && (context.claimed <= 0 || first < context.claimed))
        {
            span.from = (double) first / context.rate;
            context.read = first;
            ok = FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) first) && ! context.failed;
        }
        else
        {
            span.from = 0.0;
        }
    }
    else
    {
        span.from = 0.0;
    }
    if (ok)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
    FLAC__stream_decoder_delete (decoder);
    if (context.sink != nullptr && ! context.sink->flush())
        context.failed = true;
    rate = std::min (context.rate, highestKeptRate);
    return ok && ! context.failed;
}

/** Ogg Vorbis through the codec library, packet by packet until the stream really ends. A chained
    file's links may differ in rate and channels: each is folded to stereo in Vorbis's channel order
    and brought to the highest rate among them, so every link plays at its own speed and pitch. */
bool decodeOggVorbis (const juce::File& file, DecodedSamples& out, double& rate, const StopTest& shouldStop,
                      DecodeSpan& span)
{
    OggVorbis_File vorbis {};
    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return false;

    bool ok = true;
    double target = 0.0;
    const long links = std::max (1L, ov_streams (&vorbis));
    for (long i = 0; i < links; ++i)
        if (const auto* info = ov_info (&vorbis, (int) i); info != nullptr && info->channels > 0 && info->rate > 0)
            target = std::max (target, (double) info->rate);
    target = std::min (target, highestKeptRate);
    if (! (target > 0.0))
        ok = false;

    // A single link seeks straight to the span's first frame (counted at its own rate); a chain is
    // read from its start.
    const auto* only = links == 1 && ok ? ov_info (&vorbis, 0) : nullptr;
    const double linkRate = only != nullptr ? (double) only->rate : 0.0;
    const auto first = linkRate > 0.0 ? span.firstFrameAt (linkRate) : 0;
    if (first > 0 && ov_pcm_seek (&vorbis, (ogg_int64_t) first) == 0)
        span.from = (double) first / linkRate;
    else if (first > 0)
        ok = false; // the caller reads it from its start
    else
        span.from = 0.0;

    RatedSink sink (out, target, span.framesAt (target));
    StereoFolder folder;
    while (ok && ! sink.full())
    {
        if (stopAsked (shouldStop))
        {
            ok = false;
            break;
        }
        float** pcm = nullptr;
        int link = 0;
        const auto n = ov_read_float (&vorbis, &pcm, 4096, &link);
        if (n <= 0)
            break; // the end of the stream, or a gap the framework's reader also stops at
        const auto* info = ov_info (&vorbis, link);
        if (info == nullptr || info->channels < 1 || info->rate <= 0 || ! folder.setLayout (info->channels, ChannelOrder::vorbis))
        {
            ok = false;
            break;
        }
        folder.fold (pcm, (int) n);
        ok = sink.add (folder.leftOut, folder.rightOut, (int) n, (double) info->rate);
    }
    ok = ok && sink.flush();
    ov_clear (&vorbis);
    rate = target;
    return ok;
}

/** Where an MP3's sound starts and ends in what its decoder gives, as the encoder recorded it in
    the LAME tag of its first frame: the encoder's delay plus the decoder's own 529 samples, and the
    padding after the end. ffmpeg trims the same. */
struct Mp3Gap
{
    juce::int64 skip = 0;
    juce::int64 length = -1; // the sound's frames, -1 when the tag does not say
};

Mp3Gap readMp3Gap (const juce::File& file)
{
    Mp3Gap gap;
    std::vector<std::uint8_t> head;
    if (! readRegularFileHead (file, 1 << 16, head) || head.size() < 10)
        return gap;
    size_t position = 0;
    if (std::memcmp (head.data(), "ID3", 3) == 0)
        position = 10 + (size_t) (((head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f))
                   + ((head[5] & 0x10) != 0 ? 10 : 0);
    // The first frame header: a sync, layer III, a valid bit rate and sample rate.
    for (; position + 4 <= head.size(); ++position)
        if (head[position] == 0xff && (head[position + 1] & 0xe0) == 0xe0 && ((head[position + 1] >> 1) & 3) == 1
            && (head[position + 2] >> 4) != 0xf && ((head[position + 2] >> 2) & 3) != 3)
            break;
    if (position + 4 > head.size())
        return gap;
    const auto* frame = head.data() + position;
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const int samplesPerFrame = mpeg1 ? 1152 : 576;
    size_t tag = position + 4 + (size_t) (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (tag + 8 > head.size() || (std::memcmp (&head[tag], "Xing", 4) != 0 && std::memcmp (&head[tag], "Info", 4) != 0))
        return gap;
    const auto flags = juce::ByteOrder::bigEndianInt (&head[tag + 4]);
    size_t at = tag + 8;
    juce::int64 frames = -1;
    if ((flags & 1) != 0)
    {
        if (at + 4 > head.size())
            return gap;
        frames = (juce::int64) juce::ByteOrder::bigEndianInt (&head[at]);
        at += 4;
    }
    at += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
    if (at + 24 > head.size())
        return gap;
    const auto* lame = &head[at];
    if (std::memcmp (lame, "LAME", 4) != 0 && std::memcmp (lame, "Lavf", 4) != 0 && std::memcmp (lame, "Lavc", 4) != 0)
        return gap;
    const int delay = (lame[21] << 4) | (lame[22] >> 4);
    const int padding = ((lame[22] & 0x0f) << 8) | lame[23];
    constexpr int decoderDelay = 529;
    gap.skip = delay + decoderDelay;
    if (frames > 0)
        gap.length = std::max<juce::int64> (0, frames * samplesPerFrame - delay - padding);
    return gap;
}

/** Any other format through the framework's reader, a block at a time up to the length the file
    can hold: WAV and AIFF lengths are bounded by their sound data, MP3 ends where its frames end
    (and starts and ends where its encoder's tag says the sound does). */
bool decodeWithReader (juce::AudioFormatManager& formats, const juce::File& file, DecodedSamples& out, double& rate,
                       const StopTest& shouldStop, DecodeSpan& span)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;

    const int bytesPerFrame = (int) reader->numChannels * (int) reader->bitsPerSample / 8;
    juce::int64 held = -1;
    if (reader->getFormatName() == "WAV file")
        held = heldWavFrames (file, bytesPerFrame);
    else if (reader->getFormatName() == "AIFF file")
        held = heldAiffFrames (file, bytesPerFrame);
    if (held >= 0 && held < reader->lengthInSamples)
        reader->lengthInSamples = held;
    const int numChannels = (int) reader->numChannels;
    StereoFolder folder;
    if (reader->lengthInSamples < 1 || ! (reader->sampleRate > 0.0) || numChannels < 1
        || ! folder.setLayout (numChannels, ChannelOrder::wave))
        return false;

    juce::int64 first = 0, end = reader->lengthInSamples;
    if (reader->getFormatName() == "MP3 file")
    {
        const auto gap = readMp3Gap (file);
        first = std::min (gap.skip, end);
        if (gap.length >= 0)
            end = std::min (end, first + gap.length);
    }
    // Formats read at any frame (all but MP3, whose frames depend on the ones before) start at the
    // span's first frame.
    if (reader->getFormatName() != "MP3 file" && span.firstFrameAt (reader->sampleRate) > 0
        && span.firstFrameAt (reader->sampleRate) < end)
    {
        first = span.firstFrameAt (reader->sampleRate);
        span.from = (double) first / reader->sampleRate;
    }
    else
    {
        span.from = 0.0;
    }
    const auto wanted = span.framesAt (reader->sampleRate);
    const auto last = wanted >= 0 ? std::min (end, first + wanted) : end;

    // A clip's buffer is addressed with 32-bit sample indices: longer files are refused, not truncated.
    if (last - first > (juce::int64) std::numeric_limits<int>::max())
        return false;

    const double target = std::min (reader->sampleRate, highestKeptRate);
    RatedSink sink (out, target, span.framesAt (target));

    // Whole MP3 frames per block: a read that runs out of frames pads only its last block. Mono and
    // stereo are read into two channels (a mono file's only channel goes to both sides); more
    // channels are read as they are and folded.
    constexpr int blockFrames = 64 * 1152;
    juce::AudioBuffer<float> block (std::max (2, numChannels > 2 ? numChannels : 2), blockFrames);
    for (juce::int64 position = first; position < last && ! sink.full(); position += blockFrames)
    {
        if (stopAsked (shouldStop))
            return false;
        const int n = (int) std::min<juce::int64> (blockFrames, last - position);
        const bool whole = reader->read (&block, 0, n, position, true, true);
        const float* left = block.getReadPointer (0);
        const float* right = block.getReadPointer (1);
        if (numChannels > 2)
        {
            folder.fold (block.getArrayOfReadPointers(), n);
            left = folder.leftOut;
            right = folder.rightOut;
        }
        const auto before = out.size();
        if (! sink.add (left, right, n, reader->sampleRate))
            return false;
        if (! whole)
        {
            // The file ended inside this block (its header promised more): what follows the
            // last decoded sample is padding, not sound.
            out.trimTrailingSilence ((int) (out.size() - before));
            break;
        }
    }
    if (! sink.flush())
        return false;
    rate = target;
    return true;
}

inline float softClip (float x) noexcept
{
    if (x > 0.99f)
        return 0.99f + 0.01f * std::tanh ((x - 0.99f) / 0.01f);
    if (x < -0.99f)
        return -0.99f + 0.01f * std::tanh ((x + 0.99f) / 0.01f);
    return x;
}
} // namespace

//==============================================================================
std::atomic<TimelineModel::DecodeObserver> TimelineModel::decodeObserverForTests { nullptr };

bool TimelineModel::decodeAudioFile (const juce::File& file, SharedAudioBuffer& samples, double& sampleRate,
                                     const std::function<bool()>& shouldStop, double limitSeconds,
                                     double fromSeconds, double* startSeconds)
{
    if (auto observe = decodeObserverForTests.load())
        observe (file);
    // Regular files only: opening a named pipe or a device would block the message thread.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    DecodedSamples decoded;
    double rate = 0.0;
    const auto container = sniffContainer (file);
    const auto decode = [&] (DecodeSpan& span)
    {
        switch (container)
        {
            case Container::flac: return decodeFlac (file, decoded, rate, shouldStop, span);
            case Container::ogg:  return decodeOggVorbis (file, decoded, rate, shouldStop, span);
            case Container::other: break;
        }
        return decodeWithReader (formatManager, file, decoded, rate, shouldStop, span);
    };
    DecodeSpan span { std::isfinite (fromSeconds) ? std::max (0.0, fromSeconds) : 0.0, limitSeconds };
    bool ok = decode (span);
    if (! ok && span.from > 0.0 && ! stopAsked (shouldStop))
    {
        // The seek to the span failed: the file is read from its start instead.
        decoded = DecodedSamples();
        span.from = 0.0;
        ok = decode (span);
    }
    if (! ok || decoded.size() < 1 || ! (rate > 0.0) || stopAsked (shouldStop))
        return false;

    auto buffer = decoded.release();
    if (buffer == nullptr)
        return false;
    const int n = buffer->getNumSamples();

    // Float files can hold NaN or infinite samples: they become silence here, so the timeline never
    // mixes them into the host's output or the analyser.
    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
    {
        float* data = buffer->getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    samples = std::move (buffer);
    sampleRate = rate;
    if (startSeconds != nullptr)
        *startSeconds = span.from;
    return true;
}

bool TimelineModel::importAudioFile (const juce::File& file, double startSeconds, int track)
{
    if (! file.existsAsFile())
        return false;

    // Video and picture files become media clips.
    if (VideoMediaReader::isSupportedMediaFile (file))
        return importVideoFile (file, startSeconds, -1, false);

    // Decoding and peak analysis run before the lock is taken; the audio thread waits only while
    // the finished clip is placed.
    SharedAudioBuffer samples;
    double rate = 0.0;
    if (! decodeAudioFile (file, samples, rate))
        return false;

    AudioClip clip;
    clip.name = file.getFileNameWithoutExtension();
    clip.sourceFile = file.getFullPathName();
    clip.timelineStart = startSeconds > 0.0 ? startSeconds : 0.0;
    clip.duration = durationWithinLimits (clip.timelineStart, (double) samples->getNumSamples() / rate);
    clip.sampleRate = rate;
    clip.buffer = std::move (samples);
    computeWaveformPeaks (clip);

    auto before = captureSnapshot();
    placeAudioClip (std::move (clip), track);
    commitUndoableEdit ("Import Audio Clip", std::move (before));
    return true;
}

void TimelineModel::placeAudioClip (AudioClip clip, int track)
{
    const juce::ScopedLock sl (lock);
    if (! trackHasType (track, TimelineTrackType::Audio))
        track = findOrCreateNonOverlappingTrack (TimelineTrackType::Audio, clip.timelineStart,
                                                 clip.timelineStart + clip.duration);
    clip.track = track;
    audioClips.push_back (std::move (clip));
}

//==============================================================================
void TimelineModel::computeWaveformPeaks (AudioClip& clip)
{
    constexpr int numPeaks = kNumWaveformPeaks;
    clip.waveformPeaks.assign ((size_t) numPeaks, 0.0f);
    if (clip.buffer == nullptr || clip.buffer->getNumSamples() <= 0 || clip.buffer->getNumChannels() <= 0
        || ! (clip.sampleRate > 0.0))
        return;

    const int n = clip.buffer->getNumSamples();
    const int s0 = juce::jlimit (0, n - 1, (int) juce::jlimit (-1.0e9, 1.0e9, clip.sourceOffset * clip.sampleRate));
    const int available = n - s0;
    const juce::int64 wanted = clip.duration > 0.0
                                   ? (juce::int64) juce::jlimit (-1.0e12, 1.0e12, clip.sampleRate * clip.duration)
                                   : (juce::int64) available;
    int step = wanted <= 0 ? 1 : (int) std::max<juce::int64> (1, std::min<juce::int64> (available, wanted) / numPeaks);

    const float* samples = clip.buffer->getReadPointer (0);
    for (int i = 0; i < numPeaks; ++i)
    {
        const int from = (int) std::min<juce::int64> ((juce::int64) s0 + (juce::int64) i * step, n);
        const int to = (int) std::min<juce::int64> ((juce::int64) from + step, n);
        float peak = 0.0f;
        if (to > from)
        {
            // Vectorised: the largest magnitude is the larger of -min and max.
            const auto range = juce::FloatVectorOperations::findMinAndMax (samples + from, to - from);
            peak = std::max (-range.getStart(), range.getEnd());
        }
        clip.waveformPeaks[(size_t) i] = std::min (std::max (peak, 0.0f), 1.0f);
    }
}

//==============================================================================
namespace
{
/** Adds one clip's samples over the slice [t0, t0 + n / rate) to out (allocated when first written). */
void mixClip (juce::AudioBuffer<float>& buffer, float* const*& out, double t0, double rate, const juce::AudioBuffer<float>& source,
              double start, double duration, double sourceOffset, double clipRate, float gain, double fadeIn,
              double fadeOut) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const double sliceEnd = t0 + numSamples / rate;
    const double end = start + duration;
    if (sliceEnd <= start || t0 >= end)
        return;

    const int length = source.getNumSamples();
    const int sourceChannels = source.getNumChannels();
    if (length <= 0 || sourceChannels <= 0)
        return;

    // Only the samples around the clip's span are visited; each is still tested on its own time,
    // so consecutive slices hear exactly what one long slice would.
    const int first = std::max (0, sampleIndexNear (start, t0, rate, numSamples) - 2);
    const int last = std::min (numSamples, sampleIndexNear (end, t0, rate, numSamples) + 2);

    for (int i = first; i < last; ++i)
    {
        const double t = t0 + i / rate;
        if (! (start <= t && t < end))
            continue;
        const double p = (sourceOffset + (t - start)) * clipRate;
        if (! (p >= 0.0 && p < (double) length))
            continue;

        float g = gain;
        if (t - start < fadeIn && fadeIn > 0.001)
            g = (float) ((t - start) / fadeIn) * g;
        if (end - t < fadeOut && fadeOut > 0.001)
            g = g * (float) ((end - t) / fadeOut);

        if (out == nullptr)
            out = buffer.getArrayOfWritePointers();
        for (int c = 0; c < numChannels; ++c)
        {
            const float* s = source.getReadPointer (std::min (c, sourceChannels - 1));
            out[c][i] += readInterpolated (s, length, p) * g;
        }
    }
}
} // namespace

void TimelineModel::renderOfflineAudioSlice (juce::AudioBuffer<float>& buffer, double t0, double rate) const
{
    buffer.clear();
    if (! (rate > 0.0))
        return;

    const juce::ScopedLock sl (lock);
    mixAudioClips (buffer, t0, rate);
}

void TimelineModel::mixAudioClips (juce::AudioBuffer<float>& buffer, double t0, double rate) const noexcept
{
    if (audioClips.empty() || buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0)
        return;

    float* const* out = nullptr;
    for (const auto& clip : audioClips)
        if (clip.buffer != nullptr && ! isMutedTrack (clip.track))
            mixClip (buffer, out, t0, rate, *clip.buffer, clip.timelineStart, clip.duration, clip.sourceOffset,
                     clip.sampleRate, clip.gainLinear, clip.fadeIn, clip.fadeOut);
}

bool TimelineModel::mixPublishedPlayback (juce::AudioBuffer<float>& buffer, double t0, double rate,
                                          double& total) noexcept
{
    // Claims a reader slot for the published snapshot, then makes sure it is still the published one:
    // a writer that published a newer one before the claim became visible may not have seen the claim
    // (and may free the older one), so the newer one is claimed instead, until the two agree.
    const PlaybackSnapshot* snapshot = publishedPlayback.load();
    int slot = -1;
    for (int i = 0; i < kPlaybackReaders && slot < 0; ++i)
    {
        const PlaybackSnapshot* empty = nullptr;
        if (playbackReaders[(size_t) i].compare_exchange_strong (empty, snapshot))
            slot = i;
    }
    if (slot < 0)
        return false;
    for (auto* now = publishedPlayback.load(); now != snapshot; now = publishedPlayback.load())
    {
        snapshot = now;
        playbackReaders[(size_t) slot].store (snapshot);
    }

    if (snapshot != nullptr && buffer.getNumSamples() > 0 && buffer.getNumChannels() > 0)
    {
        float* const* out = nullptr;
        for (const auto& voice : snapshot->voices)
            mixClip (buffer, out, t0, rate, *voice.buffer, voice.start, voice.duration, voice.sourceOffset,
                     voice.sampleRate, voice.gain, voice.fadeIn, voice.fadeOut);
    }
    if (snapshot != nullptr)
        total = snapshot->totalSeconds;
    playbackReaders[(size_t) slot].store (nullptr);
    return snapshot != nullptr;
}

bool TimelineModel::refreshPlaybackSnapshot (bool waitForLock)
{
    auto next = std::make_unique<PlaybackSnapshot>();
    {
        const juce::ScopedTryLock tried (lock);
        std::optional<juce::ScopedLock> waited;
        if (! tried.isLocked())
        {
            if (! waitForLock)
                return false;
            waited.emplace (lock);
        }
        for (const auto& clip : audioClips)
            if (clip.buffer != nullptr && ! isMutedTrack (clip.track))
                next->voices.push_back ({ clip.buffer, clip.timelineStart, clip.duration, clip.sourceOffset,
                                          clip.sampleRate, clip.fadeIn, clip.fadeOut, clip.gainLinear });
        next->totalSeconds = totalDurationSeconds();
    }

    const std::lock_guard<std::mutex> writing (playbackWriters);
    const auto* published = publishedPlayback.load();
    if (published != nullptr && *published == *next)
        return true;
    publishedPlayback.store (next.get());
    published = next.get();
    playbackSnapshots.push_back (std::move (next));

    // Copies still read stay until a later turn; the buffers of the others may be freed here.
    std::erase_if (playbackSnapshots, [&] (const std::unique_ptr<const PlaybackSnapshot>& s) {
        if (s.get() == published)
            return false;
        return std::none_of (playbackReaders.begin(), playbackReaders.end(),
                             [&] (const auto& reader) { return reader.load() == s.get(); });
    });
    return true;
}

void TimelineModel::renderTransportAudioBlock (juce::AudioBuffer<float>& buffer, double rate)
{
    if (! (rate > 0.0) || ! isPlaying.load())
        return;

    double p = playheadSeconds.load();
    double total = 0.0;
    buffer.clear();
    {
        // The document itself when nobody holds it (one hold for the mix and the length it wraps
        // at); else the copy published after its last edit: the audio thread never waits.
        const juce::ScopedTryLock sl (lock);
        if (sl.isLocked())
        {
            mixAudioClips (buffer, p, rate);
            total = totalDurationSeconds();
        }
        else if (! mixPublishedPlayback (buffer, p, rate, total))
            return;
    }

    double next = p + buffer.getNumSamples() / rate;
    bool reachedEnd = false;
    if (next >= total)
    {
        if (loopPlayback.load())
            next = std::fmod (next, std::max (total, 1.0));
        else
        {
            reachedEnd = true;
            next = total;
        }
    }

    // A stop, seek or reset made on another thread while this block was mixed wins over the advance.
    if (! isPlaying.load())
        return;
    if (playheadSeconds.compare_exchange_strong (p, next) && reachedEnd)
        isPlaying.store (false);
}

double TimelineModel::getDominantAudioSampleRate (double fallbackRate) const
{
    const juce::ScopedLock sl (lock);
    double highest = 0.0;
    for (const auto& c : audioClips)
        if (c.sampleRate > 8000.0)
            highest = std::max (highest, c.sampleRate);
    return highest > 0.0 ? highest : fallbackRate;
}

double TimelineModel::getEncodableAudioSampleRate (double rate) noexcept
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return 48000.0;
    // The lowest AAC rate at or above the timeline's: no clip is ever brought down to a lower rate.
    for (const double aacRate : { 7350.0, 8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0,
                                  48000.0, 64000.0, 88200.0, 96000.0 })
        if (rate <= aacRate)
            return aacRate;
    return 96000.0;
}

//==============================================================================
namespace
{
/** Renders [start, start + total samples) block by block into the writer, soft-clipped. False when
    a write failed or `shouldStop` asked for the end. */
bool writeMixdownBlocks (const TimelineModel& timeline, juce::AudioFormatWriter& writer, double startSeconds,
                         juce::int64 total, double rate, const std::function<bool()>& shouldStop)
{
    juce::AudioBuffer<float> block (2, TimelineModel::kMixdownBlockSize);
    for (juce::int64 done = 0; done < total;)
    {
        if (shouldStop && shouldStop())
            return false;
        const int n = (int) std::min<juce::int64> (total - done, TimelineModel::kMixdownBlockSize);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        timeline.renderOfflineAudioSlice (view, startSeconds + (double) done / rate, rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* d = view.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = softClip (d[i]);
        }
        if (! writer.writeFromAudioSampleBuffer (view, 0, n))
            return false;
        done += n;
    }
    return true;
}

/** Samples of the mixdown of [start, end) at `rate`; -1 when there is none. */
juce::int64 mixdownSampleCount (double startSeconds, double endSeconds, double rate)
{
    if (! (startSeconds < endSeconds) || ! (rate > 0.0))
        return -1;
    const double totalSamples = (endSeconds - startSeconds) * rate;
    if (! std::isfinite (totalSamples) || totalSamples >= 9.0e18)
        return -1;
    return (juce::int64) totalSamples;
}
} // namespace

bool TimelineModel::exportAudioMixdownToWavFile (const juce::File& file, double startSeconds, double endSeconds,
                                                 double rate) const
{
    const auto total = mixdownSampleCount (startSeconds, endSeconds, rate);
    if (total < 0)
        return false;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    auto* const fileStream = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (fileStream, rate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return false;
    }
    stream.release(); // the writer owns it now

    bool ok = writeMixdownBlocks (*this, *writer, startSeconds, total, rate, {});
    if (ok)
    {
        fileStream->flush();
        ok = fileStream->getStatus().wasOk();
    }
    writer.reset(); // finishes the header and closes the file

    if (! ok)
        file.deleteFile(); // never leave a truncated soundtrack behind a false result
    return ok;
}

bool TimelineModel::writeAudioMixdownAsWav (std::unique_ptr<juce::OutputStream> stream, double startSeconds,
                                            double endSeconds, double rate,
                                            const std::function<bool()>& shouldStop) const
{
    const auto total = mixdownSampleCount (startSeconds, endSeconds, rate);
    if (total < 0 || stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    auto* const out = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out, rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    const bool ok = writeMixdownBlocks (*this, *writer, startSeconds, total, rate, shouldStop);
    writer.reset(); // rewrites the header with the final sizes
    return ok;
}

juce::int64 TimelineModel::getMixdownFileSize (double startSeconds, double endSeconds, double rate)
{
    constexpr juce::int64 headerAllowance = 4096; // the WAV writer's header and chunks, with room to spare
    const auto total = mixdownSampleCount (startSeconds, endSeconds, rate);
    return total < 0 ? -1 : headerAllowance + total * 2 * 3; // the header, then 24-bit stereo frames
}

//==============================================================================
namespace
{
/** The first bytes of a file (fewer when it is shorter). */
juce::MemoryBlock readHead (const juce::File& file, size_t bytes)
{
    std::vector<std::uint8_t> head;
    if (! readRegularFileHead (file, bytes, head))
        return {};
    return juce::MemoryBlock (head.data(), head.size());
}

/** A WAV file's sample format from its "fmt " chunk (searched in the first bytes): the format
    tag (1 integer, 3 float; an extensible file's sub-format) and the bits per sample. */
bool readWavFormat (const juce::MemoryBlock& head, int& formatTag, int& bits)
{
    const auto* d = static_cast<const char*> (head.getData());
    const auto size = head.getSize();
    if (size < 12 || (std::memcmp (d, "RIFF", 4) != 0 && std::memcmp (d, "RF64", 4) != 0) || std::memcmp (d + 8, "WAVE", 4) != 0)
        return false;
    for (size_t position = 12; position + 8 <= size;)
    {
        const auto chunkSize = (size_t) juce::ByteOrder::littleEndianInt (d + position + 4);
        if (std::memcmp (d + position, "fmt ", 4) == 0 && position + 24 <= size)
        {
            formatTag = juce::ByteOrder::littleEndianShort (d + position + 8);
            bits = juce::ByteOrder::littleEndianShort (d + position + 22);
            if (formatTag == 0xfffe && position + 8 + 26 <= size) // WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                formatTag = juce::ByteOrder::littleEndianShort (d + position + 8 + 24);
            return true;
        }
        if (chunkSize > size)
            break;
        position += 8 + chunkSize + (chunkSize & 1);
    }
    return false;
}
} // namespace

juce::String TimelineModel::describeUnreadableAudioFile (const juce::File& file) const
{
    if (const auto why = describeUnopenableFile (file); why.isNotEmpty())
        return why;

    const auto notRead = [] (const juce::String& format) { return format + " is a format the studio does not read"; };
    const auto head = readHead (file, 4096);
    const auto* d = static_cast<const char*> (head.getData());
    const auto size = head.getSize();

    // Formats named by their contents first: a file's name may say otherwise.
    int formatTag = 0, bits = 0;
    if (readWavFormat (head, formatTag, bits))
    {
        if (formatTag == 3 && bits == 64)
            return notRead ("64-bit float WAV");
        if (formatTag != 1 && formatTag != 3)
            return notRead ("WAV audio in format " + juce::String (formatTag) + " (only PCM and float WAV are read)");
    }
    if (size >= 12 && std::memcmp (d + 4, "ftyp", 4) == 0)
    {
        const auto extension = file.getFileExtension().trimCharactersAtStart (".").toUpperCase();
        return notRead ((extension.isNotEmpty() ? extension : juce::String ("MP4")) + " audio (MP4 container)");
    }
    if (size >= 36 && std::memcmp (d, "OggS", 4) == 0 && std::memcmp (d + 28, "OpusHead", 8) == 0)
        return notRead ("Opus audio");

    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        // A reader of its own: the model's format manager belongs to the message thread's loads.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
    }
    if (reader == nullptr)
    {
        const auto extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
        for (const auto* unsupported : { "m4a", "aac", "alac", "opus", "wma", "caf", "ape", "wv", "mka", "ac3", "dts", "amr" })
            if (extension == unsupported)
                return notRead (extension.toUpperCase() + " audio");
        return "it is not audio the studio reads (WAV, AIFF, FLAC, Ogg Vorbis or MP3), or it is damaged";
    }
    if (reader->lengthInSamples < 1)
        return "it holds no samples";
    if (! (reader->sampleRate > 0.0) || reader->numChannels < 1)
        return "it is damaged (no sample rate or no channels)";
    if (reader->numChannels > 8)
        return "it has " + juce::String ((int) reader->numChannels)
               + " channels: the studio mixes at most eight (7.1) into its stereo";
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
        return "it is longer than the studio can load";
    return "it is damaged or too large to load";
}
} // namespace gwk
