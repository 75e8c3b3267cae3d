// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioAnalyzer.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gwk
{
// Turns incoming stereo sound into the smoothed levels, spectrum, waveforms and beat state of one
// frame per step. The live path queues samples in a lock-free FIFO, and the consumer drains them
// into ring histories just before it analyses the newest block. The film path writes its stretch
// straight into the same histories and may merge several blocks. Both paths end in
// computeFeatures, which reads the spectrum left in fftBuffer, so analyseBlock has to run first.
// Smoothed values, beat statistics and peak holds carry over from step to step, so frames must be
// computed in order, once each.
LockFreeAudioFifo::LockFreeAudioFifo() : leftBuffer ((size_t) capacity, 0.0f), rightBuffer ((size_t) capacity, 0.0f) {}

namespace
{
/** Copies samples, a non-finite one (NaN, infinity) becoming silence: one such sample would
    otherwise turn every smoothed feature into NaN for good. */
void copyFinite (const float* src, float* dst, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float x = src[i];
        dst[i] = std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; // false for NaN too
    }
}
} // namespace

void LockFreeAudioFifo::pushStereoSamples (const float* left, const float* right, int count) noexcept
{
    if (count <= 0 || left == nullptr)
        return;
    if (right == nullptr)
        right = left;

    int start1, size1, start2, size2;
    // The free space may wrap past the buffer's end, so it comes as two runs. Writing 200 samples
    // at position 32700 gives size1 = 68 up to the end and size2 = 132 from index 0. When space is
    // short the two add up to less than count.
    abstractFifo.prepareToWrite (count, start1, size1, start2, size2);
    if (size1 > 0)
    {
        copyFinite (left, leftBuffer.data() + start1, size1);
        copyFinite (right, rightBuffer.data() + start1, size1);
    }
    if (size2 > 0)
    {
        copyFinite (left + size1, leftBuffer.data() + start2, size2);
        copyFinite (right + size1, rightBuffer.data() + start2, size2);
    }
    // Only this call makes the samples visible to the reader, so it must follow the copies. It
    // takes the sizes granted, not count, which may be larger.
    abstractFifo.finishedWrite (size1 + size2);
}

AudioAnalyzer::AudioAnalyzer()
    : monoHistory ((size_t) ringSize, 0.0f),
      leftHistory ((size_t) ringSize, 0.0f),
      rightHistory ((size_t) ringSize, 0.0f),
      fftBuffer ((size_t) fftSize * 2, 0.0f),
      strongestSpectrum ((size_t) fftSize / 2, 0.0f)
{
    currentFrame.peakDb = -100.0f;
    currentFrame.loudnessDb = -70.0f;
    currentFrame.correlation = 1.0f;
}

void AudioAnalyzer::prepare (double newSampleRate)
{
    if (newSampleRate > 8000.0)
        sampleRate = newSampleRate;

    std::fill (monoHistory.begin(), monoHistory.end(), 0.0f);
    std::fill (leftHistory.begin(), leftHistory.end(), 0.0f);
    std::fill (rightHistory.begin(), rightHistory.end(), 0.0f);
    historyWritePos = 0;
    onsetMean = 0.01f;
    onsetDeviation = 0.01f;
    prevLowEnergy = 0.0f;
    prevHighMidEnergy = 0.0f;
    // Any value of 4 or more lets the very first onset count as a beat.
    framesSinceBeat = 100;
}

void AudioAnalyzer::pushAudioBlock (const juce::AudioBuffer<float>& buffer, float gain) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || n <= 0)
        return;
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;

    if (std::abs (gain - 1.0f) < 0.0001f)
    {
        fifo.pushStereoSamples (left, right, n);
        return;
    }

    // Scaled in chunks through stack scratch: no allocation on the audio thread. A chunk that does not
    // fit loses its tail; the next chunk is still tried.
    constexpr int chunkSize = 256;
    float l[chunkSize], r[chunkSize];
    for (int pos = 0; pos < n; pos += chunkSize)
    {
        const int chunk = std::min (chunkSize, n - pos);
        for (int i = 0; i < chunk; ++i)
        {
            l[i] = left[pos + i] * gain;
            r[i] = right[pos + i] * gain;
        }
        fifo.pushStereoSamples (l, r, chunk);
    }
}

void AudioAnalyzer::triggerMidiNote (int, float velocity) noexcept
{
    // There is one slot, not a queue: a later note before the next step replaces the earlier
    // velocity. The note number plays no part.
    pendingMidiVelocity.store (juce::jlimit (0.0f, 1.0f, velocity));
}

void AudioAnalyzer::drainFifo() noexcept
{
    constexpr int scratchSize = 4096;
    float l[scratchSize], r[scratchSize];
    auto& af = fifo.abstractFifo;

    // The ready count is read again on each pass, so samples that arrive during the drain are
    // taken too. A full FIFO needs eight passes of at most 4096 samples.
    for (int ready = af.getNumReady(); ready > 0; ready = af.getNumReady())
    {
        const int n = std::min (ready, scratchSize);
        int start1, size1, start2, size2;
        af.prepareToRead (n, start1, size1, start2, size2);
        if (size1 > 0)
        {
            std::memcpy (l, fifo.leftBuffer.data() + start1, sizeof (float) * (size_t) size1);
            std::memcpy (r, fifo.rightBuffer.data() + start1, sizeof (float) * (size_t) size1);
        }
        if (size2 > 0)
        {
            // The wrapped run goes right behind the first one, so the scratch holds the samples in
            // time order.
            std::memcpy (l + size1, fifo.leftBuffer.data() + start2, sizeof (float) * (size_t) size2);
            std::memcpy (r + size1, fifo.rightBuffer.data() + start2, sizeof (float) * (size_t) size2);
        }
        const int got = size1 + size2;
        af.finishedRead (got);
        if (got <= 0)
            break;

        writeToHistory (l, r, got);
    }
}

void AudioAnalyzer::writeToHistory (const float* l, const float* r, int count) noexcept
{
    int w = historyWritePos;
    for (int i = 0; i < count; ++i)
    {
        leftHistory[(size_t) w] = l[i];
        rightHistory[(size_t) w] = r[i];
        monoHistory[(size_t) w] = (l[i] + r[i]) * 0.5f;
        // The mask wraps the position because ringSize is a power of two: 32767 + 1 becomes 0.
        w = (w + 1) & ringMask;
    }
    historyWritePos = w;
}

const AudioFeatureFrame& AudioAnalyzer::processNextVisualFrame (float reactivity, float smoothing,
                                                                float beatSensitivity, float subGain, float bassGain,
                                                                float lowMidGain, float highMidGain, float airGain,
                                                                float avSyncOffsetMs)
{
    drainFifo();
    performFFTAndComputeBands (reactivity, smoothing, beatSensitivity, subGain, bassGain, lowMidGain, highMidGain,
                               airGain, avSyncOffsetMs);
    return currentFrame;
}

const AudioFeatureFrame& AudioAnalyzer::processFilmFrame (const juce::AudioBuffer<float>& stretch, float gain,
                                                          float reactivity, float smoothing, float beatSensitivity,
                                                          float subGain, float bassGain, float lowMidGain,
                                                          float highMidGain, float airGain)
{
    const int n = stretch.getNumChannels() > 0 ? stretch.getNumSamples() : 0;
    const float* left = n > 0 ? stretch.getReadPointer (0) : nullptr;
    const float* right = stretch.getNumChannels() > 1 ? stretch.getReadPointer (1) : left;
    const bool unscaled = std::abs (gain - 1.0f) < 0.0001f;

    // Into the history as the FIFO would have taken it: scaled, a sample that is not a finite
    // number becoming silence.
    int written = 0;
    // Appends the samples from `written` up to `upTo` and remembers how far it got, so the caller
    // can stop at a block's end, analyse, and carry on from there.
    const auto writeUpTo = [&] (int upTo)
    {
        constexpr int chunkSize = 256;
        float l[chunkSize], r[chunkSize], scaledL[chunkSize], scaledR[chunkSize];
        while (written < upTo)
        {
            const int chunk = std::min (chunkSize, upTo - written);
            const float* srcL = left + written;
            const float* srcR = right + written;
            if (! unscaled)
            {
                for (int i = 0; i < chunk; ++i)
                {
                    scaledL[i] = srcL[i] * gain;
                    scaledR[i] = srcR[i] * gain;
                }
                srcL = scaledL;
                srcR = scaledR;
            }
            // The check comes after scaling, so a product that overflows to infinity is silenced
            // as well.
            copyFinite (srcL, l, chunk);
            copyFinite (srcR, r, chunk);
            writeToHistory (l, r, chunk);
            written += chunk;
        }
    };

    if (n <= fftSize)
    {
        // A block needs 2048 samples, so a shorter stretch is analysed together with the older
        // samples still in the history.
        writeUpTo (n);
        performFFTAndComputeBands (reactivity, smoothing, beatSensitivity, subGain, bassGain, lowMidGain, highMidGain,
                                   airGain, 0.0f);
        return currentFrame;
    }

    // Blocks ending every half block back from the stretch's end, until the oldest one's middle
    // reaches the stretch's first sample; taken oldest first, as the stretch is written.
    constexpr int hop = fftSize / 2, numBins = fftSize / 2;
    // The division rounds up. For n = 3000 it gives 1 + 2999 / 1024 = 3 blocks, ending at samples
    // 952, 1976 and 3000. The oldest is centred at -72, before the first sample, so the window's
    // faded edge does not hide the start of the stretch.
    const int blocks = 1 + (n - fftSize / 2 + hop - 1) / hop;
    std::fill (strongestSpectrum.begin(), strongestSpectrum.end(), 0.0f);
    BlockSums loudest, sums;
    bool first = true;
    for (int k = blocks - 1; k >= 0; --k)
    {
        writeUpTo (n - k * hop);
        // Each block is analysed as soon as its last sample is written. A stretch longer than the
        // ring would otherwise overwrite its early samples before they were looked at.
        sums = analyseBlock (historyWritePos);
        for (int b = 0; b < numBins; ++b)
            strongestSpectrum[(size_t) b] = std::max (strongestSpectrum[(size_t) b], fftBuffer[(size_t) b]);
        // The peak is kept apart from the other sums: it is the highest of all blocks, even when
        // the loudest block is a different one.
        const float peak = std::max (loudest.peak, sums.peak);
        // `first` takes the oldest block unconditionally. If left and right cancel out, mono2 is 0
        // in every block and the comparison alone would never pick up the stereo sums.
        if (first || sums.mono2 > loudest.mono2)
            loudest = sums;
        loudest.peak = peak;
        first = false;
    }
    // computeFeatures reads fftBuffer, which still holds the last block's spectrum, so the merged
    // one must replace it. Calling it once for the whole stretch advances smoothing and beat
    // detection by a single step.
    std::copy (strongestSpectrum.begin(), strongestSpectrum.end(), fftBuffer.begin());
    computeFeatures (loudest, historyWritePos, reactivity, smoothing, beatSensitivity, subGain, bassGain, lowMidGain,
                     highMidGain, airGain, 0.0f);
    return currentFrame;
}

namespace
{
// The coefficient is the share of the old value that stays: 0.8 with stored 1 and target 0 gives
// 0.8, so a larger coefficient moves more slowly.
inline float smoothTowards (float stored, float target, float coefficient) noexcept
{
    return coefficient * stored + (1.0f - coefficient) * target;
}
} // namespace

void AudioAnalyzer::performFFTAndComputeBands (float reactivity, float smoothing, float beatSensitivity,
                                               float subGain, float bassGain, float lowMidGain, float highMidGain,
                                               float airGain, float avSyncOffsetMs) noexcept
{
    // Analysis position: a positive A/V offset analyses older audio.
    int delay = 0;
    {
        const float offset = avSyncOffsetMs > 0.0f ? avSyncOffsetMs : 0.0f;
        // At 48000 Hz an offset of 100 ms is 4800 samples. The limit is compared as float, before
        // the conversion, so a huge offset cannot overflow the int. The longest delay plus one
        // block is 30719 + 2048 = 32767 samples, which still fits in the ring.
        const float d = (float) sampleRate * offset / 1000.0f;
        if (d > (float) maxDelaySamples)
            delay = maxDelaySamples;
        else if (d > 0.0f)
            delay = std::clamp ((int) std::nearbyint (d), 0, maxDelaySamples);
    }
    const int end = historyWritePos - delay; // one past the newest analysed sample (unmasked)
    const auto sums = analyseBlock (end);
    computeFeatures (sums, end, reactivity, smoothing, beatSensitivity, subGain, bassGain, lowMidGain, highMidGain,
                     airGain, avSyncOffsetMs);
}

AudioAnalyzer::BlockSums AudioAnalyzer::analyseBlock (int end) noexcept
{
    // One pass over the analysis block.
    float peak = 0.0f, sumMono2 = 0.0f, sumMid2 = 0.0f, sumSide2 = 0.0f, sumLR = 0.0f, sumL2 = 0.0f, sumR2 = 0.0f;
    float* fftData = fftBuffer.data();
    for (int i = 0; i < fftSize; ++i)
    {
        // The index may be negative before masking: end = 100 and i = 0 give -1948, which the mask
        // turns into 30820, the matching place near the ring's end.
        const auto idx = (size_t) ((end - fftSize + i) & ringMask);
        const float L = leftHistory[idx], R = rightHistory[idx], M = monoHistory[idx];
        fftData[i] = M;
        // The transform works in place and needs twice fftSize floats. The upper half is cleared
        // because it may hold remains of the previous transform.
        fftData[fftSize + i] = 0.0f;
        peak = std::max (peak, std::max (std::abs (L), std::abs (R)));
        sumMono2 += M * M;
        const float mid = (L + R) * 0.5f, side = (L - R) * 0.5f;
        sumMid2 += mid * mid;
        sumSide2 += side * side;
        sumLR += L * R;
        sumL2 += L * L;
        sumR2 += R * R;
    }

    // Spectrum.
    window.multiplyWithWindowingTable (fftData, (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData);
    return { peak, sumMono2, sumMid2, sumSide2, sumLR, sumL2, sumR2 };
}

void AudioAnalyzer::computeFeatures (const BlockSums& sums, int end, float reactivity, float smoothing,
                                     float beatSensitivity, float subGain, float bassGain, float lowMidGain,
                                     float highMidGain, float airGain, float avSyncOffsetMs) noexcept
{
    auto& f = currentFrame;
    const float peak = sums.peak, sumMono2 = sums.mono2, sumMid2 = sums.mid2, sumSide2 = sums.side2, sumLR = sums.lr,
                sumL2 = sums.l2, sumR2 = sums.r2;
    const float* fftData = fftBuffer.data();

    // Waveforms: the newest 512 samples of the analysis block.
    for (int k = 0; k < AudioFeatureFrame::waveformSize; ++k)
    {
        const auto idx = (size_t) ((end - AudioFeatureFrame::waveformSize + k) & ringMask);
        f.waveformLeft[k] = leftHistory[idx] * reactivity;
        f.waveformRight[k] = rightHistory[idx] * reactivity;
    }

    // Staying below 1 keeps every smoothed value moving towards its target, whatever the setting.
    const float s = juce::jlimit (0.05f, 0.97f, smoothing);

    // Level, peak and loudness.
    f.rms = s * f.rms + (1.0f - s) * (std::sqrt (sumMono2 / (float) fftSize) * reactivity);
    // The peak is neither smoothed nor scaled by reactivity. The small addend keeps the logarithm
    // finite: silence gives -120 dB, raised to -100.
    f.peakDb = peak + 0.000001f > 0.0f ? std::max (20.0f * std::log10 (peak + 0.000001f), -100.0f) : -100.0f;
    {
        // Built on the smoothed RMS, so it follows the smoothing and reactivity settings. An RMS
        // of 0.1 gives about -20.7.
        const float x = f.rms + 0.00001f;
        const float v = x > 0.0f ? std::max (20.0f * std::log10 (x), -70.0f) - 0.691f : -70.691f;
        f.loudnessDb = juce::jlimit (-70.0f, 0.0f, v);
    }

    // Stereo image.
    {
        // Equal channels give 0. Sound in one channel only has equal mid and side energy, so 1.6 *
        // 0.707 = 1.13 is clamped to 1, while its correlation is 0. The small addends avoid 0 / 0
        // in silence.
        const float width = 1.6f * std::sqrt (sumSide2 / (sumMid2 + sumSide2 + 0.0000001f));
        const float corr = sumLR / (std::sqrt (sumL2 * sumR2) + 0.0000001f);
        f.stereoWidth = 0.85f * f.stereoWidth + 0.15f * juce::jlimit (0.0f, 1.0f, width);
        f.correlation = 0.85f * f.correlation + 0.15f * juce::jlimit (-1.0f, 1.0f, corr);
    }

    // The width of one bin in Hz: 48000 / 2048 = 23.44, so the lowest band holds bins 1 and 2 and
    // the next one bins 3 to 10.
    const float bw = (float) sampleRate / (float) fftSize;
    constexpr int numBins = fftSize / 2; // bins 1..1023 are used
    float bandSum[5] = {}, bandCount[5] = {};
    float total = 0.000001f, weighted = 0.0f;
    for (int k = 1; k < numBins; ++k)
    {
        const float freq = (float) k * bw;
        const float m = fftData[k] / 1024.0f;
        int band = -1;
        if (freq < 60.0f) band = 0;
        else if (freq < 250.0f) band = 1;
        else if (freq < 2000.0f) band = 2;
        else if (freq < 6000.0f) band = 3;
        else if (freq <= 20000.0f) band = 4;
        if (band >= 0)
        {
            bandSum[band] += m;
            bandCount[band] += 1.0f;
        }
        // Bins above 20 kHz belong to no band but still count towards the centroid.
        total += m;
        weighted += freq * m;
    }

    // Band targets and smoothing.
    constexpr float bandScale[5] = { 18.0f, 22.0f, 38.0f, 65.0f, 110.0f };
    const float gains[5] = { subGain, bassGain, lowMidGain, highMidGain, airGain };
    float target[5];
    for (int b = 0; b < 5; ++b)
    {
        // A band can be without bins: at 192000 Hz a bin is 93.75 Hz wide, so none lies below 60
        // Hz.
        if (bandCount[b] > 0.0f)
        {
            // The mean keeps wide bands from winning by their number of bins. The power of 0.75
            // lifts quiet values: 0.1 becomes about 0.18.
            const float x = gains[b] * (bandSum[b] / bandCount[b]) * bandScale[b] * reactivity;
            target[b] = juce::jlimit (0.0f, 2.0f, std::pow (std::max (x, 0.0f), 0.75f));
        }
        else
        {
            target[b] = 0.0f;
        }
    }
    float* levels[5] = { &f.bandSub, &f.bandBass, &f.bandLowMid, &f.bandHighMid, &f.bandAir };
    for (int b = 0; b < 5; ++b)
    {
        // Levels rise faster than they fall. With s = 0.8 a rise keeps 0.36 of the old value and a
        // fall keeps 0.8.
        const float c = *levels[b] < target[b] ? 0.45f * s : s;
        *levels[b] = smoothTowards (*levels[b], target[b], c);
    }

    // Spectral centroid on a log scale, 40 Hz .. 12 kHz.
    {
        const float c = weighted / total;
        // The divisor is log10 (300), the span from 40 to 12000 Hz. A centroid of 400 Hz gives 1 /
        // 2.477, about 0.4.
        const float x = std::log10 (std::max (c, 40.0f) / 40.0f) / 2.4771214f;
        f.spectralCentroid = 0.85f * f.spectralCentroid + 0.15f * juce::jlimit (0.0f, 1.0f, x);
    }

    // Onset flux and beat detection.
    {
        // Uses the raw targets, not the smoothed levels, so an attack keeps its sharp edge. Only
        // rises add to the flux.
        const float low = target[0] + target[1];
        const float high = target[3];
        const float flux = 0.65f * std::max (low - prevLowEnergy, 0.0f) + 0.45f * std::max (high - prevHighMidEnergy, 0.0f);
        prevLowEnergy = low;
        prevHighMidEnergy = high;

        // The statistics include the current flux before the threshold is formed. From the
        // starting values, a flux of 1 gives a mean of 0.129, a deviation of 0.113 and, at
        // sensitivity 1, a threshold of 0.31, so it counts as a beat.
        onsetMean = 0.88f * onsetMean + 0.12f * flux;
        onsetDeviation = 0.88f * onsetDeviation + 0.12f * std::abs (flux - onsetMean);

        const int stepsSinceBeat = framesSinceBeat;
        framesSinceBeat = stepsSinceBeat + 1;

        const float threshold = onsetMean + onsetDeviation * 1.6f / std::max (beatSensitivity, 0.15f);
        // The fixed floor of 0.04 ignores tiny changes in near silence. The step count starts
        // again at 0 after a beat, so beats are at least five steps apart.
        if (flux > threshold && flux > 0.04f && stepsSinceBeat >= 4)
        {
            f.beatEnvelope = 1.0f;
            f.isBeat = true;
            ++f.beatCount;
            framesSinceBeat = 0;
        }
        else
        {
            f.isBeat = false;
            // The envelope halves in about four steps.
            f.beatEnvelope *= 0.84f;
        }
        f.onsetFlux = flux;
        f.avSyncOffsetMs = avSyncOffsetMs;
    }

    // MIDI trigger.
    {
        // Reading and clearing in one atomic step uses each velocity once and loses no note stored
        // in between. It runs after the beat block so the fresh envelope is not damped in the same
        // step. isBeat and beatCount stay untouched.
        const float p = pendingMidiVelocity.exchange (0.0f);
        if (p > 0.0f)
        {
            f.midiTrigger = std::max (p, f.midiTrigger);
            f.beatEnvelope = std::max (p, f.beatEnvelope);
        }
        else
        {
            f.midiTrigger *= 0.88f;
        }
    }

    // Logarithmic spectrum bars, 20 Hz .. 18 kHz, with peak hold.
    for (int b = 0; b < AudioFeatureFrame::numBars; ++b)
    {
        // The constants are log10 (900) and log10 (20), so the bars divide 20 Hz to 18 kHz into
        // equal ratios. Bar 64 starts at 20 * 30 = 600 Hz.
        const float lo = std::pow (10.0f, (float) b / 128.0f * 2.9542422f + 1.30103f);
        const float hi = std::pow (10.0f, (float) (b + 1) / 128.0f * 2.9542422f + 1.30103f);
        // Bin 0 is left out, as it holds the constant part of the signal. Low bars are narrower
        // than a bin, so neighbours may read the same one. At low sample rates the top bars all
        // read the last bin.
        int first = (int) (lo / bw);
        if (first < 2)
            first = 1;
        first = std::min (first, numBins - 1);
        const int last = std::min (std::max ((int) (hi / bw), first), numBins - 1);

        float v = 0.0f;
        // The strongest bin counts, so a narrow tone is not thinned out in a wide bar.
        for (int k = first; k <= last; ++k)
            v = std::max (v, fftData[k]);

        // The power term raises higher bars relative to 100 Hz, by about 1.9 at 1000 Hz. The next
        // step maps -72..0 dB to 0..1, so -36 dB becomes 0.5.
        const float q = v / 1024.0f * 18.0f * std::pow (((lo + hi) * 0.5f) / 100.0f, 0.28f) * reactivity + 0.00001f;
        const float level = q > 0.0f ? juce::jlimit (0.0f, 1.0f, (std::max (20.0f * std::log10 (q), -72.0f) + 72.0f) / 72.0f)
                                     : 0.0f;
        float& bar = f.spectrum[b];
        const float c = bar < level ? 0.4f * s : s;
        bar = smoothTowards (bar, level, c);

        float& peakHold = f.spectrumPeaks[b];
        // The peak mark sinks by 0.008 a step, so a full one needs 125 steps to reach 0 unless the
        // bar meets it earlier.
        peakHold = peakHold > bar ? std::max (peakHold - 0.008f, 0.0f) : bar;
    }

    // Spectrum history: row 0 is the newest.
    std::memmove (&f.spectrumHistory[1][0], &f.spectrumHistory[0][0],
                  sizeof (float) * (size_t) ((AudioFeatureFrame::historyRows - 1) * AudioFeatureFrame::historyCols));
    // The older rows must have moved down before row 0 is overwritten. Each column averages two
    // bars: column 5 takes bars 10 and 11.
    for (int j = 0; j < AudioFeatureFrame::historyCols; ++j)
        f.spectrumHistory[0][j] = (f.spectrum[2 * j] + f.spectrum[2 * j + 1]) * 0.5f;
}
} // namespace gwk
