// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/SoftwarePixels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#if JUCE_LINUX
 #include <sched.h>
#endif

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace gwk::softpixels
{
namespace
{
using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using StackContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState>;
using RectangleRegion = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;

/** Reads the software renderer's current saved state (the member is protected). */
struct StatePeek : StackContext
{
    static SoftwareState& current (StackContext& context) { return *(context.*(&StatePeek::stack)); }
};

std::atomic<bool> directPassesEnabled { true };
std::atomic<int> rowThreadLimit { 0 };
std::atomic<int> rowThreadMinimum { 0 };

//==============================================================================
/** A few threads that take bands of rows of one pass at a time.

    A pass hands out its bands through one counter tagged with the pass's number, so a worker
    still looking at a finished pass can never take a band of the next one. */
class RowWorkers
{
public:
    RowWorkers()
    {
        const int hardware = (int) std::thread::hardware_concurrency();
        numThreads = juce::jlimit (1, 4, hardware > 1 ? hardware / 2 : 1);

        // Wide passes (an export's frames) may use every core the process is allowed to run on.
        int allowed = hardware;
       #if JUCE_LINUX
        cpu_set_t set;
        CPU_ZERO (&set);
        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            allowed = CPU_COUNT (&set);
       #endif
        numWideThreads = juce::jlimit (numThreads, 16, allowed);
        // At least one worker is kept, so a pass can always be shared (see setMinimumRowThreads).
        numPoolThreads = juce::jmax (2, numWideThreads);

        for (int i = 1; i < numPoolThreads; ++i)
            threads.emplace_back ([this, i] { workerLoop (i); });
    }

    ~RowWorkers()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        wakeWide.notify_all();
        for (auto& t : threads)
            t.join();
    }

    int getNumThreads() const noexcept { return numThreads; }
    int getMaxThreads() const noexcept { return numWideThreads; }
    int getPoolThreads() const noexcept { return numPoolThreads; }

    /** The threads a pass started now is shared out to (the caller included). */
    int getThreadsToUse() const noexcept
    {
        const int share = widePasses.load() > 0 ? numWideThreads : numThreads;
        const int base = juce::jmax (share, juce::jmin (rowThreadMinimum.load(), numPoolThreads));
        const int limit = rowThreadLimit.load();
        return limit > 0 ? juce::jmin (limit, base) : base;
    }

    std::atomic<int> widePasses { 0 };

    void run (int numRows, int minRowsPerBand, void (*body) (void*, int, int), void* context)
    {
        if (numRows <= 0)
            return;

        const int threadsToUse = getThreadsToUse();
        const int bands = juce::jlimit (1, 4 * threadsToUse, numRows / juce::jmax (1, minRowsPerBand));
        std::unique_lock<std::mutex> exclusive (passMutex, std::try_to_lock);
        if (bands == 1 || threadsToUse == 1 || ! exclusive.owns_lock())
        {
            body (context, 0, numRows);
            return;
        }

        Job pass { body, context, numRows, bands, threadsToUse - 1 };
        std::uint32_t number = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            job = pass;
            number = ++passNumber;
            bandsLeft = bands;
            ticket.store ((std::uint64_t) number << 32);
        }
        wake.notify_all();
        if (pass.numHelpers >= numThreads)
            wakeWide.notify_all(); // only wide passes wake the workers beyond the stage's share

        doBands (pass, number);

        std::unique_lock<std::mutex> lock (mutex);
        finished.wait (lock, [this] { return bandsLeft == 0; });
    }

private:
    struct Job
    {
        void (*body) (void*, int, int) = nullptr;
        void* context = nullptr;
        int numRows = 0, numBands = 0;
        int numHelpers = 0; // workers 1..numHelpers take bands; the others sit this pass out
    };

    void doBands (const Job& pass, std::uint32_t number)
    {
        int done = 0;
        for (;;)
        {
            auto current = ticket.load();
            if ((std::uint32_t) (current >> 32) != number || (int) (current & 0xffffffffu) >= pass.numBands)
                break;
            if (! ticket.compare_exchange_weak (current, current + 1))
                continue;

            const int band = (int) (current & 0xffffffffu);
            const int begin = (int) ((juce::int64) pass.numRows * band / pass.numBands);
            const int end = (int) ((juce::int64) pass.numRows * (band + 1) / pass.numBands);
            if (end > begin)
                pass.body (pass.context, begin, end);
            ++done;
        }

        if (done > 0)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            bandsLeft -= done;
            if (bandsLeft == 0)
                finished.notify_all();
        }
    }

    void workerLoop (int index)
    {
        std::uint32_t seen = 0;
        for (;;)
        {
            Job pass;
            {
                std::unique_lock<std::mutex> lock (mutex);
                auto& signal = index < numThreads ? wake : wakeWide;
                signal.wait (lock, [&] { return quit || (passNumber != seen && index <= job.numHelpers); });
                if (quit)
                    return;
                seen = passNumber;
                pass = job;
            }
            doBands (pass, seen);
        }
    }

    int numThreads = 1;     // a pass's share on the live stage
    int numWideThreads = 1; // a wide pass's share
    int numPoolThreads = 2; // the number of threads kept (the caller's slot included)
    std::vector<std::thread> threads;
    std::mutex passMutex, mutex;
    std::condition_variable wake, wakeWide, finished;
    Job job;                                  // the current pass (guarded by mutex)
    std::atomic<std::uint64_t> ticket { 0 };  // pass number << 32 | next band
    int bandsLeft = 0;
    std::uint32_t passNumber = 0;
    bool quit = false;
};

RowWorkers& rowWorkers()
{
    static RowWorkers workers;
    return workers;
}

bool isWholePixels (juce::Rectangle<float> r) noexcept
{
    return r.getX() == std::floor (r.getX()) && r.getY() == std::floor (r.getY())
           && r.getRight() == std::floor (r.getRight()) && r.getBottom() == std::floor (r.getBottom());
}

/** The whole pixels a rectangle touches. */
juce::Rectangle<int> pixelCover (juce::Rectangle<float> r) noexcept
{
    const int x0 = (int) std::floor (r.getX()), y0 = (int) std::floor (r.getY());
    const int x1 = (int) std::ceil (r.getRight()), y1 = (int) std::ceil (r.getBottom());
    return { x0, y0, x1 - x0, y1 - y0 };
}

juce::PixelARGB* pixelAt (const juce::Image::BitmapData& data, int x, int y) noexcept
{
    return reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
}

//==============================================================================
// Runs of JUCE's PixelARGB::blend. Per channel that is min (255, src + ((dest * (256 - srcAlpha)) >> 8)),
// which SSE2 does four pixels at a time with the same integer steps.

/** dest[i].blend (colour) for every pixel of the run. */
void blendRunSolid (juce::PixelARGB* d, int n, juce::PixelARGB colour) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i source = _mm_set1_epi32 ((int) colour.getNativeARGB());
    const __m128i keep = _mm_set1_epi16 ((short) (256 - colour.getAlpha()));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4)
    {
        const __m128i dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
        const __m128i lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (dv, zero), keep), 8);
        const __m128i hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (dv, zero), keep), 8);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), _mm_adds_epu8 (_mm_packus_epi16 (lo, hi), source));
    }
#endif
    for (; i < n; ++i)
        d[i].blend (colour);
}

#if defined(__SSE2__)
/** (256 - alpha) of each of four pixels, in all four 16-bit channel slots of that pixel. */
inline void keepFactors (__m128i sourcePixels, __m128i& lo, __m128i& hi) noexcept
{
    const __m128i alpha = _mm_srli_epi32 (sourcePixels, 24);
    const __m128i pairs = _mm_or_si128 (alpha, _mm_slli_epi32 (alpha, 16));
    const __m128i all256 = _mm_set1_epi16 (256);
    lo = _mm_sub_epi16 (all256, _mm_unpacklo_epi32 (pairs, pairs));
    hi = _mm_sub_epi16 (all256, _mm_unpackhi_epi32 (pairs, pairs));
}

inline __m128i blendFour (__m128i dv, __m128i sv) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    __m128i keepLo, keepHi;
    keepFactors (sv, keepLo, keepHi);
    const __m128i lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (dv, zero), keepLo), 8);
    const __m128i hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (dv, zero), keepHi), 8);
    return _mm_adds_epu8 (_mm_packus_epi16 (lo, hi), sv);
}
#endif

/** dest[i].blend (source[i]) for every pixel of the run. */
void blendRun (juce::PixelARGB* d, const juce::PixelARGB* source, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m128i dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
        const __m128i sv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), blendFour (dv, sv));
    }
#endif
    for (; i < n; ++i)
        d[i].blend (source[i]);
}

/** dest[i].blend (source[i], extraAlpha) for every pixel of the run (extraAlpha below 256). */
void blendRunWithAlpha (juce::PixelARGB* d, const juce::PixelARGB* source, int n, juce::uint32 extraAlpha) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16 ((short) extraAlpha);
    for (; i + 4 <= n; i += 4)
    {
        const __m128i raw = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i));
        const __m128i lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (raw, zero), factor), 8);
        const __m128i hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (raw, zero), factor), 8);
        const __m128i dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), blendFour (dv, _mm_packus_epi16 (lo, hi)));
    }
#endif
    for (; i < n; ++i)
        d[i].blend (source[i], extraAlpha);
}

//==============================================================================
/** Per-pixel lookup-table indices of a radial gradient over a rectangle of an image: they depend
    only on the frame size, so they are worked out once and kept. */
struct RadialIndexMap
{
    double gx1 = 0, gy1 = 0, maxDist = 0, invScale = 0;
    int lastIndex = 0;
    juce::Rectangle<int> area;
    std::vector<std::uint16_t> indices;

    bool matches (double x, double y, double d, double s, int last, juce::Rectangle<int> a) const noexcept
    {
        return gx1 == x && gy1 == y && maxDist == d && invScale == s && lastIndex == last && area == a;
    }
};

class RadialMapCache
{
public:
    std::shared_ptr<const RadialIndexMap> get (double gx1, double gy1, double maxDist, double invScale, int lastIndex,
                                               juce::Rectangle<int> area)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = maps.begin(); it != maps.end(); ++it)
            {
                if ((*it)->matches (gx1, gy1, maxDist, invScale, lastIndex, area))
                {
                    auto found = *it;
                    maps.erase (it);
                    maps.insert (maps.begin(), found);
                    return found;
                }
            }
        }

        auto map = std::make_shared<RadialIndexMap>();
        map->gx1 = gx1;
        map->gy1 = gy1;
        map->maxDist = maxDist;
        map->invScale = invScale;
        map->lastIndex = lastIndex;
        map->area = area;
        map->indices.resize ((size_t) area.getWidth() * (size_t) area.getHeight());
        auto* m = map.get();
        forEachRowBand (area.getHeight(), 16, [m] (int begin, int end)
        {
            const int w = m->area.getWidth();
            for (int row = begin; row < end; ++row)
            {
                // The same arithmetic as JUCE's radial gradient iterator, pixel by pixel.
                double dy = (double) (m->area.getY() + row) - m->gy1;
                dy *= dy;
                auto* out = m->indices.data() + (size_t) row * (size_t) w;
                for (int i = 0; i < w; ++i)
                {
                    double x = (double) (m->area.getX() + i) - m->gx1;
                    x *= x;
                    x += dy;
                    const int index = x >= m->maxDist ? m->lastIndex : juce::roundToInt (std::sqrt (x) * m->invScale);
                    out[i] = (std::uint16_t) juce::jlimit (0, m->lastIndex, index);
                }
            }
        });

        const std::lock_guard<std::mutex> lock (mutex);
        maps.insert (maps.begin(), map);
        if (maps.size() > maxMaps)
            maps.pop_back();
        return map;
    }

private:
    static constexpr size_t maxMaps = 12;
    std::mutex mutex;
    std::vector<std::shared_ptr<RadialIndexMap>> maps;
};

RadialMapCache& radialMaps()
{
    static RadialMapCache cache;
    return cache;
}

//==============================================================================
/** JUCE's Bresenham stepper of the transformed-image filler. */
struct Stepper
{
    void set (int n1, int n2, int steps, int offsetInt) noexcept
    {
        numSteps = steps;
        step = (n2 - n1) / numSteps;
        remainder = modulo = (n2 - n1) % numSteps;
        n = n1 + offsetInt;

        if (modulo <= 0)
        {
            modulo += numSteps;
            remainder += numSteps;
            --step;
        }

        modulo -= numSteps;
    }

    void next() noexcept
    {
        modulo += remainder;
        n += step;
        if (modulo > 0)
        {
            modulo -= numSteps;
            ++n;
        }
    }

    int n = 0, numSteps = 1, step = 0, modulo = 0, remainder = 0;
};

/** Scratch space of one band of a stretched draw. */
struct BandScratch
{
    // The x steps of the last span (JUCE's Bresenham positions, in 1/256 pixel).
    std::vector<int> hiResX;
    int spanX = std::numeric_limits<int>::min(), spanWidth = -1;

    // The interior of the last span: the pixels whose two source columns both lie in the image.
    int interiorBegin = 0, interiorEnd = 0;

    // The horizontal half of the bilinear filter for two source rows of the last span: per pixel
    // and channel (256 - fx) * left + fx * right, less 32768 so it fits a signed 16-bit lane.
    std::vector<std::int16_t> horizontal[2];
    int horizontalRow[2] = { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() };

    std::vector<juce::PixelARGB> span;
};

/** Draws an ARGB image through an axis-aligned transform with JUCE's bilinear resampling and
    blending, driven by the edge table JUCE builds for the same draw. Rows outside [rowBegin,
    rowEnd) are skipped, so bands of rows can be drawn in parallel. */
struct StretchFiller
{
    const juce::Image::BitmapData& dest;
    const juce::Image::BitmapData& src;
    const juce::AffineTransform& inverse;
    int extraAlpha, maxX, maxY, rowBegin, rowEnd;
    BandScratch& scratch;
    int currentY = 0;
    bool rowActive = false;
    juce::PixelARGB* line = nullptr;

    void setEdgeTableYPos (int y) noexcept
    {
        currentY = y;
        rowActive = y >= rowBegin && y < rowEnd;
        line = rowActive ? pixelAt (dest, 0, y) : nullptr;
    }

    /** The span's source positions: x steps per pixel (kept while the span repeats) and the
        Bresenham stepper of y, exactly as JUCE's span interpolator sets them up. */
    Stepper startSpan (int x, int numPixels) noexcept
    {
        float sx = (float) x + 0.5f, sy = (float) currentY + 0.5f;
        float x1 = sx, y1 = sy;
        sx += (float) numPixels;
        inverse.transformPoints (x1, y1, sx, sy);

        if (x != scratch.spanX || numPixels != scratch.spanWidth)
        {
            // Without rotation the x steps depend on the span only, not on the row.
            Stepper xs;
            xs.set ((int) (x1 * 256.0f), (int) (sx * 256.0f), numPixels, -128);
            if ((int) scratch.hiResX.size() < numPixels)
                scratch.hiResX.resize ((size_t) numPixels);
            for (int i = 0; i < numPixels; ++i)
            {
                scratch.hiResX[(size_t) i] = xs.n;
                xs.next();
            }
            scratch.spanX = x;
            scratch.spanWidth = numPixels;
            scratch.horizontalRow[0] = scratch.horizontalRow[1] = std::numeric_limits<int>::min();

            // A stretch without mirroring steps x forwards, so the interior is one stretch of the span.
            int begin = 0, end = numPixels;
            while (begin < end && ! juce::isPositiveAndBelow (scratch.hiResX[(size_t) begin] >> 8, maxX))
                ++begin;
            while (end > begin && ! juce::isPositiveAndBelow (scratch.hiResX[(size_t) end - 1] >> 8, maxX))
                --end;
            for (int i = begin; i < end; ++i)
                if (! juce::isPositiveAndBelow (scratch.hiResX[(size_t) i] >> 8, maxX))
                    end = begin; // not one stretch: every pixel on its own
            scratch.interiorBegin = begin;
            scratch.interiorEnd = end;
        }

        Stepper ys;
        ys.set ((int) (y1 * 256.0f), (int) (sy * 256.0f), numPixels, -128);
        return ys;
    }

#if defined(__SSE2__)
    /** The horizontal filter of one source row over the interior of the current span. */
    const std::int16_t* horizontalRow (int row) noexcept
    {
        for (int k = 0; k < 2; ++k)
            if (scratch.horizontalRow[k] == row)
                return scratch.horizontal[k].data();

        const int slot = scratch.horizontalRow[0] == row - 1 ? 1 : 0;
        auto& out = scratch.horizontal[slot];
        const auto needed = (size_t) scratch.spanWidth * 4 + 8;
        if (out.size() < needed)
            out.resize (needed);
        const auto* pixels = reinterpret_cast<const std::uint32_t*> (src.getLinePointer (row));
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi32 (32768);
        const int begin = scratch.interiorBegin, end = scratch.interiorEnd;
        for (int i = begin; i < end; i += 2)
        {
            __m128i sums[2];
            for (int k = 0; k < 2; ++k)
            {
                const int hx = scratch.hiResX[(size_t) juce::jmin (i + k, end - 1)];
                const int fx = hx & 255;
                const __m128i pair = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pixels + (hx >> 8)));
                const __m128i interleaved = _mm_unpacklo_epi8 (_mm_unpacklo_epi8 (pair, _mm_srli_si128 (pair, 4)), zero);
                const __m128i weights = _mm_set1_epi32 ((fx << 16) | (256 - fx));
                sums[k] = _mm_sub_epi32 (_mm_madd_epi16 (interleaved, weights), bias);
            }
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out.data() + (size_t) i * 4), _mm_packs_epi32 (sums[0], sums[1]));
        }
        scratch.horizontalRow[slot] = row;
        return out.data();
    }
#endif

    void generate (juce::PixelARGB* out, int x, int numPixels) noexcept
    {
        auto ys = startSpan (x, numPixels);
        const bool constantY = ys.step == -1 && ys.remainder == ys.numSteps; // the stepper never moves
        const int loResY = ys.n >> 8;

#if defined(__SSE2__)
        if (constantY && juce::isPositiveAndBelow (loResY, maxY))
        {
            // The usual case, both source rows inside the image: JUCE's four-pixel average done as
            // a horizontal then a vertical pass (the same integer sums, regrouped).
            const int begin = scratch.interiorBegin, end = scratch.interiorEnd;
            for (int i = 0; i < begin; ++i)
                out[i] = sample (scratch.hiResX[(size_t) i], ys.n);
            for (int i = end; i < numPixels; ++i)
                out[i] = sample (scratch.hiResX[(size_t) i], ys.n);

            const auto* top = horizontalRow (loResY);
            const auto* bottom = horizontalRow (loResY + 1);
            const int fy = ys.n & 255;
            const __m128i weights = _mm_set1_epi32 ((fy << 16) | (256 - fy));
            const __m128i offset = _mm_set1_epi32 (32768 * 256 + 32768);
            auto channels = [&] (int i)
            {
                const __m128i t = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (top + (size_t) i * 4));
                const __m128i b = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (bottom + (size_t) i * 4));
                return _mm_srli_epi32 (_mm_add_epi32 (_mm_madd_epi16 (_mm_unpacklo_epi16 (t, b), weights), offset), 16);
            };
            int i = begin;
            for (; i + 4 <= end; i += 4)
            {
                const __m128i lo = _mm_packs_epi32 (channels (i), channels (i + 1));
                const __m128i hi = _mm_packs_epi32 (channels (i + 2), channels (i + 3));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_packus_epi16 (lo, hi));
            }
            for (; i < end; ++i)
            {
                const __m128i one = _mm_packus_epi16 (_mm_packs_epi32 (channels (i), _mm_setzero_si128()), _mm_setzero_si128());
                const auto value = (std::uint32_t) _mm_cvtsi128_si32 (one);
                out[i].setARGB ((juce::uint8) (value >> 24), (juce::uint8) (value >> 16), (juce::uint8) (value >> 8),
                                (juce::uint8) value);
            }
            return;
        }
#else
        juce::ignoreUnused (loResY, constantY);
#endif

        for (int i = 0; i < numPixels; ++i)
        {
            out[i] = sample (scratch.hiResX[(size_t) i], ys.n);
            ys.next();
        }
    }

    /** One source sample, with JUCE's handling of the image's edges. */
    juce::PixelARGB sample (int hiResX, int hiResY) const noexcept
    {
        int loResX = hiResX >> 8, loResY = hiResY >> 8;
        juce::PixelARGB result;

        if (juce::isPositiveAndBelow (loResX, maxX))
        {
            if (juce::isPositiveAndBelow (loResY, maxY))
                return average4 (src.getPixelPointer (loResX, loResY), (juce::uint32) (hiResX & 255),
                                 (juce::uint32) (hiResY & 255));
            return average2 (src.getPixelPointer (loResX, loResY < 0 ? 0 : maxY), src.pixelStride,
                             (juce::uint32) (hiResX & 255));
        }
        if (juce::isPositiveAndBelow (loResY, maxY))
            return average2 (src.getPixelPointer (loResX < 0 ? 0 : maxX, loResY), src.lineStride,
                             (juce::uint32) (hiResY & 255));

        loResX = juce::jlimit (0, maxX, loResX);
        loResY = juce::jlimit (0, maxY, loResY);
        result.set (*reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (loResX, loResY)));
        return result;
    }

    juce::PixelARGB average4 (const juce::uint8* s, juce::uint32 subX, juce::uint32 subY) const noexcept
    {
        juce::uint32 c[4] = { 256 * 128, 256 * 128, 256 * 128, 256 * 128 };
        auto weight = (256 - subX) * (256 - subY);
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        s += src.pixelStride;
        weight = subX * (256 - subY);
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        s += src.lineStride;
        weight = subX * subY;
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        s -= src.pixelStride;
        weight = (256 - subX) * subY;
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];

        juce::PixelARGB p;
        p.setARGB ((juce::uint8) (c[juce::PixelARGB::indexA] >> 16), (juce::uint8) (c[juce::PixelARGB::indexR] >> 16),
                   (juce::uint8) (c[juce::PixelARGB::indexG] >> 16), (juce::uint8) (c[juce::PixelARGB::indexB] >> 16));
        return p;
    }

    static juce::PixelARGB average2 (const juce::uint8* s, int stride, juce::uint32 sub) noexcept
    {
        juce::uint32 c[4] = { 128, 128, 128, 128 };
        for (int k = 0; k < 4; ++k) c[k] += (256 - sub) * s[k];
        s += stride;
        for (int k = 0; k < 4; ++k) c[k] += sub * s[k];
        juce::PixelARGB p;
        p.setARGB ((juce::uint8) (c[juce::PixelARGB::indexA] >> 8), (juce::uint8) (c[juce::PixelARGB::indexR] >> 8),
                   (juce::uint8) (c[juce::PixelARGB::indexG] >> 8), (juce::uint8) (c[juce::PixelARGB::indexB] >> 8));
        return p;
    }

    void handleEdgeTablePixel (int x, int alphaLevel) noexcept
    {
        if (! rowActive)
            return;
        juce::PixelARGB p;
        generateOne (p, x);
        line[x].blend (p, (juce::uint32) (alphaLevel * extraAlpha) >> 8);
    }

    void handleEdgeTablePixelFull (int x) noexcept
    {
        if (! rowActive)
            return;
        juce::PixelARGB p;
        generateOne (p, x);
        line[x].blend (p, (juce::uint32) extraAlpha);
    }

    /** A single-pixel span; its x step is its own, so it leaves the kept span alone. */
    void generateOne (juce::PixelARGB& out, int x) noexcept
    {
        float sx = (float) x + 0.5f, sy = (float) currentY + 0.5f;
        float x1 = sx, y1 = sy;
        sx += 1.0f;
        inverse.transformPoints (x1, y1, sx, sy);
        Stepper xs, ys;
        xs.set ((int) (x1 * 256.0f), (int) (sx * 256.0f), 1, -128);
        ys.set ((int) (y1 * 256.0f), (int) (sy * 256.0f), 1, -128);
        out = sample (xs.n, ys.n);
    }

    void handleEdgeTableLine (int x, int width, int alphaLevel) noexcept
    {
        if (! rowActive)
            return;
        if ((int) scratch.span.size() < width)
            scratch.span.resize ((size_t) width);
        auto* span = scratch.span.data();
        generate (span, x, width);
        auto* d = line + x;
        alphaLevel = (alphaLevel * extraAlpha) >> 8;
        if (alphaLevel < 0xfe)
            blendRunWithAlpha (d, span, width, (juce::uint32) alphaLevel);
        else
            blendRun (d, span, width);
    }

    void handleEdgeTableLineFull (int x, int width) noexcept { handleEdgeTableLine (x, width, 255); }

    void handleEdgeTableRectangle (int x, int y, int width, int height, int alphaLevel) noexcept
    {
        while (--height >= 0)
        {
            setEdgeTableYPos (y++);
            handleEdgeTableLine (x, width, alphaLevel);
        }
    }

    void handleEdgeTableRectangleFull (int x, int y, int width, int height) noexcept
    {
        handleEdgeTableRectangle (x, y, width, height, 255);
    }
};

/** The edge table JUCE clips a transformed image draw to, kept while the draw's geometry repeats,
    with scratch space for every band. */
struct StretchPlan
{
    juce::Rectangle<int> clip;
    juce::Rectangle<int> imageBounds;
    juce::AffineTransform transform;
    std::unique_ptr<juce::EdgeTable> table;
    std::mutex scratchMutex;
    std::vector<BandScratch> bands;
};

bool sameTransform (const juce::AffineTransform& a, const juce::AffineTransform& b) noexcept
{
    return a.mat00 == b.mat00 && a.mat01 == b.mat01 && a.mat02 == b.mat02 && a.mat10 == b.mat10
           && a.mat11 == b.mat11 && a.mat12 == b.mat12;
}

class StretchPlanCache
{
public:
    std::shared_ptr<StretchPlan> get (juce::Rectangle<int> clip, juce::Rectangle<int> imageBounds,
                                      const juce::AffineTransform& t)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = plans.begin(); it != plans.end(); ++it)
            {
                if ((*it)->clip == clip && (*it)->imageBounds == imageBounds && sameTransform ((*it)->transform, t))
                {
                    auto found = *it;
                    plans.erase (it);
                    plans.insert (plans.begin(), found);
                    return found;
                }
            }
        }

        auto plan = std::make_shared<StretchPlan>();
        plan->clip = clip;
        plan->imageBounds = imageBounds;
        plan->transform = t;

        // As the software renderer does it: the clip as an edge table, cut down to the image's
        // transformed outline.
        juce::Path outline;
        outline.addRectangle (imageBounds);
        plan->table = std::make_unique<juce::EdgeTable> (juce::RectangleList<int> (clip));
        const juce::EdgeTable shape (plan->table->getMaximumBounds(), outline, t);
        plan->table->clipToEdgeTable (shape);

        const std::lock_guard<std::mutex> lock (mutex);
        plans.insert (plans.begin(), plan);
        if (plans.size() > maxPlans)
            plans.pop_back();
        return plan;
    }

private:
    static constexpr size_t maxPlans = 12;
    std::mutex mutex;
    std::vector<std::shared_ptr<StretchPlan>> plans;
};

StretchPlanCache& stretchPlans()
{
    static StretchPlanCache cache;
    return cache;
}
} // namespace

//==============================================================================
void setDirectPassesEnabled (bool enabled) noexcept { directPassesEnabled.store (enabled); }
bool areDirectPassesEnabled() noexcept { return directPassesEnabled.load(); }

int getMaxRowBands() noexcept { return 4 * rowWorkers().getPoolThreads(); }

int getNumRowThreads() noexcept { return rowWorkers().getThreadsToUse(); }

int getNumWideRowThreads() noexcept
{
    const int limit = rowThreadLimit.load();
    const int wide = rowWorkers().getMaxThreads();
    return limit > 0 ? juce::jmin (limit, wide) : wide;
}

ScopedWideRowPasses::ScopedWideRowPasses() { ++rowWorkers().widePasses; }
ScopedWideRowPasses::~ScopedWideRowPasses() { --rowWorkers().widePasses; }

void setRowThreadLimit (int maxThreads) noexcept { rowThreadLimit.store (juce::jmax (0, maxThreads)); }

void setMinimumRowThreads (int minThreads) noexcept { rowThreadMinimum.store (juce::jmax (0, minThreads)); }

void forEachRowBand (int numRows, int minRowsPerBand, void (*body) (void*, int, int), void* context)
{
    rowWorkers().run (numRows, minRowsPerBand, body, context);
}

bool findSurface (juce::Graphics& g, Surface& out)
{
    if (! areDirectPassesEnabled())
        return false;

    auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (software == nullptr)
        return false;

    auto& state = StatePeek::current (*software);
    if (! state.transform.isOnlyTranslated || ! state.image.isValid() || state.image.getFormat() != juce::Image::ARGB)
        return false;

    out.image = state.image;
    out.offset = state.transform.offset;
    out.fillAlpha = state.fillType.colour.getAlpha();
    out.quality = state.interpolationQuality;
    if (state.clip == nullptr)
    {
        out.clipEmpty = true;
        out.clip = {};
        return true;
    }

    auto* rectangles = dynamic_cast<const RectangleRegion*> (state.clip.get());
    if (rectangles == nullptr || rectangles->clip.getNumRectangles() != 1)
        return false;

    out.clip = rectangles->clip.getRectangle (0).getIntersection (state.image.getBounds());
    out.clipEmpty = out.clip.isEmpty();
    return true;
}

//==============================================================================
bool fillRectWithColour (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    Surface s;
    if (! findSurface (g, s))
        return false;
    if (s.clipEmpty)
        return true;

    const auto target = area + s.offset.toFloat();
    if (! isWholePixels (target))
        return false;
    const auto cover = s.clip.getIntersection (pixelCover (target));
    if (cover.isEmpty())
        return true;

    const auto pixel = colour.getPixelARGB();
    const juce::Image::BitmapData pixels (s.image, juce::Image::BitmapData::readWrite);
    forEachRowBand (cover.getHeight(), 16, [&] (int begin, int end)
    {
        for (int row = begin; row < end; ++row)
        {
            auto* d = pixelAt (pixels, cover.getX(), cover.getY() + row);
            if (pixel.getAlpha() >= 0xff)
                std::fill (d, d + cover.getWidth(), pixel);
            else
                blendRunSolid (d, cover.getWidth(), pixel);
        }
    });
    return true;
}

bool fillRectWithRadialGradient (juce::Graphics& g, juce::Rectangle<float> area, const juce::ColourGradient& gradient)
{
    Surface s;
    if (! gradient.isRadial || gradient.getNumColours() < 2 || ! findSurface (g, s))
        return false;
    if (s.clipEmpty)
        return true;

    const auto target = area + s.offset.toFloat();
    const auto clipped = s.clip.toFloat().getIntersection (target);
    if (clipped.isEmpty())
        return true;

    // The gradient as the renderer sees it: moved by the origin and half a pixel.
    const auto t = juce::AffineTransform::translation ((float) s.offset.x, (float) s.offset.y).translated (-0.5f, -0.5f);
    auto p1 = gradient.point1, p2 = gradient.point2;
    p1.applyTransform (t);
    p2.applyTransform (t);

    if (gradient.getNumColours() > 16)
        return false;
    const int numEntries = juce::jlimit (1, juce::jmax (1, (gradient.getNumColours() - 1) << 8),
                                         3 * (int) p1.getDistanceFrom (p2));
    juce::PixelARGB lookup[(16 - 1) << 8];

    // ColourGradient::createLookupTable, on the moved points.
    {
        auto pix1 = gradient.getColour (0).getPixelARGB();
        int index = 0;
        for (int j = 1; j < gradient.getNumColours(); ++j)
        {
            const auto numToDo = juce::roundToInt (gradient.getColourPosition (j) * (numEntries - 1)) - index;
            const auto pix2 = gradient.getColour (j).getPixelARGB();
            for (int i = 0; i < numToDo; ++i)
            {
                lookup[index] = pix1;
                lookup[index].tween (pix2, (juce::uint32) ((i << 8) / numToDo));
                ++index;
            }
            pix1 = pix2;
        }
        while (index < numEntries)
            lookup[index++] = pix1;
    }

    const int lastIndex = numEntries - 1;
    const auto diff = p1 - p2;
    const double maxDist = diff.x * diff.x + diff.y * diff.y;
    const double invScale = lastIndex / std::sqrt (maxDist);
    const double gx1 = p1.x, gy1 = p1.y;
    if (! (maxDist > 0.0) || ! std::isfinite (invScale))
        return false;

    const auto cover = pixelCover (clipped);
    if (! isWholePixels (clipped))
    {
        // Partly covered edge pixels only come out right here when they lie wholly outside the
        // gradient's circle, where it paints its transparent outer colour.
        if (lookup[lastIndex].getNativeARGB() != 0)
            return false;
        auto outside = [maxDist] (double d) { return d * d >= maxDist; };
        if (clipped.getX() != (float) cover.getX() && ! outside ((double) cover.getX() - gx1))
            return false;
        if (clipped.getRight() != (float) cover.getRight() && ! outside ((double) (cover.getRight() - 1) - gx1))
            return false;
        if (clipped.getY() != (float) cover.getY() && ! outside ((double) cover.getY() - gy1))
            return false;
        if (clipped.getBottom() != (float) cover.getBottom() && ! outside ((double) (cover.getBottom() - 1) - gy1))
            return false;
    }

    const auto map = radialMaps().get (gx1, gy1, maxDist, invScale, lastIndex, cover);
    const juce::Image::BitmapData pixels (s.image, juce::Image::BitmapData::readWrite);
    const auto* lut = lookup;
    forEachRowBand (cover.getHeight(), 16, [&] (int begin, int end)
    {
        const int w = cover.getWidth();
        for (int row = begin; row < end; ++row)
        {
            auto* d = pixelAt (pixels, cover.getX(), cover.getY() + row);
            const auto* idx = map->indices.data() + (size_t) row * (size_t) w;
            constexpr int chunk = 256;
            juce::PixelARGB colours[chunk];
            for (int start = 0; start < w; start += chunk)
            {
                const int n = juce::jmin (chunk, w - start);
                for (int i = 0; i < n; ++i)
                    colours[i] = lut[idx[start + i]];
                blendRun (d + start, colours, n); // a transparent entry leaves its pixel as it is
            }
        }
    });
    return true;
}

bool drawImageStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target)
{
    if (! image.isValid())
        return true;

    Surface s;
    if (image.getFormat() != juce::Image::ARGB || ! findSurface (g, s)
        || s.quality == juce::Graphics::lowResamplingQuality)
        return false;
    if (s.clipEmpty)
        return true;

    const auto t = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit (image.getBounds().toFloat(), target)
                       .translated (s.offset);

    const float tolerance = 0.002f;
    if (std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance
        && std::abs (t.mat11 - 1.0f) < tolerance)
        return false; // a plain blit in JUCE
    if (t.isSingularity())
        return true;
    if (t.mat01 != 0.0f || t.mat10 != 0.0f)
        return false;

    auto plan = stretchPlans().get (s.clip, image.getBounds(), t);
    if (plan->table->isEmpty())
        return true;

    const juce::Image::BitmapData destData (s.image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData srcData (image, juce::Image::BitmapData::readOnly);
    const auto inverse = t.inverted();
    const int extraAlpha = s.fillAlpha + 1;
    const auto rows = plan->table->getMaximumBounds();

    std::lock_guard<std::mutex> scratchLock (plan->scratchMutex);
    const auto maxBands = (size_t) getMaxRowBands();
    if (plan->bands.size() < maxBands)
        plan->bands.resize (maxBands);

    std::atomic<int> nextScratch { 0 };
    forEachRowBand (rows.getHeight(), 16, [&] (int begin, int end)
    {
        const auto slot = (size_t) nextScratch.fetch_add (1);
        auto& scratch = plan->bands[slot];
        scratch.horizontalRow[0] = scratch.horizontalRow[1] = std::numeric_limits<int>::min(); // a new source image
        StretchFiller filler { destData, srcData, inverse, extraAlpha, srcData.width - 1, srcData.height - 1,
                               rows.getY() + begin, rows.getY() + end, scratch };
        plan->table->iterate (filler);
    });
    return true;
}

bool drawImageAt (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    if (! image.isValid())
        return true;

    Surface s;
    if (image.getFormat() != juce::Image::ARGB || ! findSurface (g, s))
        return false;
    if (s.clipEmpty || s.fillAlpha == 0)
        return true; // JUCE draws nothing with an empty clip or a transparent colour

    const auto cover = s.clip.getIntersection (image.getBounds() + juce::Point<int> (x, y) + s.offset);
    if (cover.isEmpty())
        return true;

    const juce::Image::BitmapData destData (s.image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData srcData (image, juce::Image::BitmapData::readOnly);
    if (destData.data == srcData.data)
        return false; // an image onto itself: left to JUCE

    // The renderer's untransformed image fill over a rectangular clip: each row's first pixel
    // is blended with the extra alpha (opacity + 1), the rest of the row with its level-255
    // share, which at full opacity is a plain blend.
    const int extraAlpha = s.fillAlpha + 1;
    const int restAlpha = (255 * extraAlpha) >> 8;
    const int srcX = cover.getX() - x - s.offset.x, srcY = cover.getY() - y - s.offset.y;
    forEachRowBand (cover.getHeight(), 32, [&] (int begin, int end)
    {
        const int w = cover.getWidth();
        for (int row = begin; row < end; ++row)
        {
            auto* d = pixelAt (destData, cover.getX(), cover.getY() + row);
            const auto* src = reinterpret_cast<const juce::PixelARGB*> (srcData.getPixelPointer (srcX, srcY + row));
            if (extraAlpha >= 256)
            {
                blendRun (d, src, w);
                continue;
            }
            d[0].blend (src[0], (juce::uint32) extraAlpha);
            if (restAlpha < 0xfe)
                blendRunWithAlpha (d + 1, src + 1, w - 1, (juce::uint32) restAlpha);
            else
                blendRun (d + 1, src + 1, w - 1);
        }
    });
    return true;
}

void clearImage (juce::Image& image)
{
    if (! image.isValid())
        return;
    if (image.getFormat() != juce::Image::ARGB)
    {
        image.clear (image.getBounds());
        return;
    }
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    forEachRowBand (data.height, 64, [&] (int begin, int end)
    {
        for (int row = begin; row < end; ++row)
            std::memset (data.getLinePointer (row), 0, (size_t) data.width * 4);
    });
}

//==============================================================================
bool PathFiller::bind (juce::Graphics& g)
{
    bound = false;
    pixels = nullptr;
    if (! findSurface (g, surface))
        return false;
    limit = surface.clipEmpty ? juce::Rectangle<int>() : surface.clip;
    if (! limit.isEmpty())
    {
        // A software image's bitmap data points straight at its pixels and stays valid while the
        // image lives (the surface holds it).
        const juce::Image::BitmapData data (surface.image, juce::Image::BitmapData::readWrite);
        pixels = data.data;
        lineStride = data.lineStride;
    }
    bound = true;
    return true;
}

void PathFiller::bindLike (const PathFiller& other)
{
    surface = other.surface;
    limit = other.limit;
    pixels = other.pixels;
    lineStride = other.lineStride;
    bound = other.bound;
}

void PathFiller::limitRows (int top, int bottom) noexcept
{
    const auto clip = surface.clipEmpty ? juce::Rectangle<int>() : surface.clip;
    limit = clip.getIntersection ({ clip.getX(), top, clip.getWidth(), juce::jmax (0, bottom - top) });
}

namespace
{
/** The bits first to last (inclusive, first <= last) of rows of 64-bit words: the words and
    masks worked out once for any number of rows. */
struct BitSpan
{
    int firstWord, lastWord;
    juce::uint64 firstMask, lastMask;

    BitSpan (int first, int last) noexcept
        : firstWord (first >> 6), lastWord (last >> 6),
          firstMask (~juce::uint64 (0) << (first & 63)), lastMask (~juce::uint64 (0) >> (63 - (last & 63)))
    {
        if (firstWord == lastWord)
            firstMask = lastMask = firstMask & lastMask;
    }

    /** Whether any of the bits is set in the row. */
    bool anyIn (const juce::uint64* bits) const noexcept
    {
        if ((bits[firstWord] & firstMask) != 0 || (bits[lastWord] & lastMask) != 0)
            return true;
        for (int word = firstWord + 1; word < lastWord; ++word)
            if (bits[word] != 0)
                return true;
        return false;
    }
};

/** Whether any of the bits first to last (inclusive, first <= last) of a row of 64-bit words is set. */
bool anyBitSet (const juce::uint64* bits, int first, int last) noexcept
{
    return BitSpan (first, last).anyIn (bits);
}

/** JUCE's solid-colour edge-table filler (blending, not replacing). */
struct SolidFiller
{
    static constexpr bool passesOverRows = false;

    juce::uint8* data;
    int lineStride;
    juce::PixelARGB colour;
    juce::PixelARGB* line = nullptr;

    void setEdgeTableYPos (int y) noexcept { line = reinterpret_cast<juce::PixelARGB*> (data + (size_t) y * (size_t) lineStride); }
    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept { line[x].blend (colour, (juce::uint32) alphaLevel); }
    void handleEdgeTablePixelFull (int x) const noexcept { line[x].blend (colour); }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        auto p = colour;
        p.multiplyAlpha (alphaLevel);
        fillLine (line + x, p, width);
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept { fillLine (line + x, colour, width); }

    void handleEdgeTableRectangle (int x, int y, int width, int height, int alphaLevel) noexcept
    {
        auto p = colour;
        p.multiplyAlpha (alphaLevel);
        while (--height >= 0)
        {
            setEdgeTableYPos (y++);
            fillLine (line + x, p, width);
        }
    }

    void handleEdgeTableRectangleFull (int x, int y, int width, int height) noexcept
    {
        while (--height >= 0)
        {
            setEdgeTableYPos (y++);
            fillLine (line + x, colour, width);
        }
    }

    static void fillLine (juce::PixelARGB* d, juce::PixelARGB p, int width) noexcept
    {
        if (p.getAlpha() >= 0xff)
            std::fill (d, d + width, p);
        else
            blendRunSolid (d, width, p);
    }
};

constexpr int kBlockShift = 2; // blocks of 4 x 4 pixels
constexpr int kBlockSize = 1 << kBlockShift;

/** The edge-table filler of the front-to-back drawing: the same coverage levels and scaled
    colours as SolidFiller, collected under what each pixel has so far instead of blended over
    the image. Its handlers are made part of the walk over the rows (a pixel costs little, and
    there are millions of them). */
#if defined(__GNUC__)
 #define GWK_UNDER_INLINE __attribute__ ((always_inline)) inline
#else
 #define GWK_UNDER_INLINE inline
#endif
struct UnderFiller
{
    using Block = PathFiller::UnderBlock;
    static_assert (kBlockSize == 4 && sizeof (Block::keep) / sizeof (float) == kBlockSize * kBlockSize);

    juce::PixelARGB colour;
    juce::Rectangle<int> limit;
    Block* blocks;              // per block of the limit
    int* open;                  // per block
    juce::uint8* touched;       // per block
    int* touchedList;           // the blocks reached so far
    int* numTouched;            // and how many
    int blocksAcross;
    const juce::uint8* openRows; // per row of blocks from firstBlockRow on
    int firstBlockRow;
    float opaque[3];            // the colour's channels at full alpha
    juce::uint64* openPixels;   // per row of the limit, a bit for each pixel still showing through
    int wordsPerRow;
    const juce::uint8* pixels;  // the image, as it is before the shapes
    int lineStride;
    juce::uint64* openBlocks;   // per row of blocks, a bit for each block still showing through
    int blockWordsPerRow;

   #if defined(__SSE2__)
    __m128 opaqueColour = _mm_setr_ps (opaque[0], opaque[1], opaque[2], 0.0f);
   #endif

    // The row being filled (set by setEdgeTableYPos); columns are relative to the limit.
    bool active = false;
    int row = 0;
    int blockRow = 0;
    int pixelInBlock = 0;                 // the row's first pixel in each of its blocks
    size_t firstBlock = 0;                // the row's first block
    const juce::uint32* line = nullptr;   // the image's row, from the limit's left
    juce::uint64* rowOpenPixels = nullptr;

    static constexpr bool passesOverRows = true;

    /** What a shape's colour at one coverage puts under a pixel, worked out once for a run. */
    struct Paint
    {
       #if defined(__SSE2__)
        __m128 source, share;
       #else
        float source[4], share;
       #endif
        float keepFactor;
        bool roundsDown, replaces;
    };

    static GWK_UNDER_INLINE Paint paintFor (juce::uint32 packed, bool replaces) noexcept
    {
        // Blending over the image rounds what lies behind (d) down at every shape that takes some
        // of it away (by alpha a): d - ceil (d * a / 256) is left of it, not d * (256 - a) / 256.
        Paint p;
        const int alpha = (int) (packed >> 24);
        p.roundsDown = ! replaces && alpha != 0;
        p.replaces = replaces;
        p.keepFactor = (float) (256 - alpha) * (1.0f / 256.0f);
        const float share = (float) alpha * (1.0f / 256.0f);
       #if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        p.source = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) packed), zero), zero));
        p.share = _mm_set1_ps (share);
       #else
        for (int channel = 0; channel < 4; ++channel)
            p.source[channel] = (float) ((packed >> (8 * channel)) & 0xff);
        p.share = share;
       #endif
        return p;
    }

    /** False when every pixel of row y from x0 to x1 is covered up already. */
    GWK_UNDER_INLINE bool wantsRow (int y, int x0, int x1) const noexcept
    {
        const int r = y - limit.getY();
        if (openRows[(r >> kBlockShift) - firstBlockRow] == 0)
            return false;
        const int first = juce::jmax (x0, limit.getX()) - limit.getX();
        const int last = juce::jmin (x1, limit.getRight() - 1) - limit.getX();
        if (last < first)
            return false;
        const auto* bits = openPixels + (size_t) r * (size_t) wordsPerRow;
        if ((first >> 6) == (last >> 6)) // most rows of a shape lie within one word
            return (bits[first >> 6] & (~juce::uint64 (0) << (first & 63)) & (~juce::uint64 (0) >> (63 - (last & 63)))) != 0;
        return anyBitSet (bits, first, last);
    }

    GWK_UNDER_INLINE void setEdgeTableYPos (int y) noexcept
    {
        row = y - limit.getY();
        blockRow = row >> kBlockShift;
        active = openRows[blockRow - firstBlockRow] != 0;
        if (! active)
            return;
        line = reinterpret_cast<const juce::uint32*> (pixels + (size_t) y * (size_t) lineStride) + limit.getX();
        pixelInBlock = (row & (kBlockSize - 1)) << kBlockShift;
        firstBlock = (size_t) blockRow * (size_t) blocksAcross;
        rowOpenPixels = openPixels + (size_t) row * (size_t) wordsPerRow;
    }

    /** Whether a pixel of the row still shows through (its share kept is at least kCoveredKeep). */
    GWK_UNDER_INLINE bool isOpen (int column) const noexcept
    {
        return (rowOpenPixels[column >> 6] & (juce::uint64 (1) << (column & 63))) != 0;
    }

    /** Puts the paint under a pixel of the row that still shows through. */
    GWK_UNDER_INLINE void collect (int column, const Paint& p) const noexcept
    {
        const int blockColumn = column >> kBlockShift;
        const size_t blockIndex = firstBlock + (size_t) blockColumn;
        if (touched[blockIndex] == 0)
            startBlock (blockIndex, blockColumn);
        auto& block = blocks[blockIndex];
        const int i = pixelInBlock + (column & (kBlockSize - 1));
        const float k = block.keep[i];
        // What lies behind is not known yet: it is taken to be what is in front so far over more
        // of the same colour (with the image's own alpha).
        float* c = block.colour[i];
       #if defined(__SSE2__)
        __m128 source = p.source;
        const __m128 collectedSoFar = _mm_load_ps (c);
        const __m128 keepNow = _mm_set1_ps (k);
        if (p.roundsDown)
        {
            const __m128 behindAlpha = _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (_mm_set_ss ((float) (line[column] >> 24))), 12));
            const __m128 guess = _mm_or_ps (opaqueColour, behindAlpha);
            const __m128 taken = _mm_mul_ps (_mm_add_ps (collectedSoFar, _mm_mul_ps (keepNow, guess)), p.share);
            const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (taken));
            const __m128 up = _mm_and_ps (_mm_cmplt_ps (whole, taken), _mm_set1_ps (1.0f));
            source = _mm_sub_ps (source, _mm_sub_ps (_mm_add_ps (whole, up), taken));
        }
        _mm_store_ps (c, _mm_add_ps (collectedSoFar, _mm_mul_ps (keepNow, source)));
       #else
        for (int channel = 0; channel < 4; ++channel)
        {
            float source = p.source[channel];
            if (p.roundsDown)
            {
                const float guess = channel == 3 ? (float) (line[column] >> 24) : opaque[channel];
                const float taken = (c[channel] + k * guess) * p.share;
                source -= std::ceil (taken) - taken;
            }
            c[channel] += k * source;
        }
       #endif
        const float kept = p.replaces ? 0.0f : k * p.keepFactor;
        block.keep[i] = kept;
        if (kept < kCoveredKeep)
        {
            // Covered up now.
            if (--open[blockIndex] == 0)
                openBlocks[(size_t) blockRow * (size_t) blockWordsPerRow + (size_t) (blockColumn >> 6)]
                    &= ~(juce::uint64 (1) << (blockColumn & 63));
            rowOpenPixels[column >> 6] &= ~(juce::uint64 (1) << (column & 63));
        }
    }

    /** The paint under the pixels [column, column + width) of the row. */
    GWK_UNDER_INLINE void under (int column, int width, const Paint& p) const noexcept
    {
        for (const int end = column + width; column < end; ++column)
            if (isOpen (column))
                collect (column, p);
    }

    /** Nothing collected yet, everything behind showing, in every pixel of a block of the row. */
    void startBlock (size_t blockIndex, int blockColumn) const noexcept
    {
        touched[blockIndex] = 1;
        touchedList[(*numTouched)++] = (int) blockIndex;
        auto& block = blocks[blockIndex];
       #if defined(__SSE2__)
        for (auto& c : block.colour)
            _mm_store_ps (c, _mm_setzero_ps());
        const __m128 whole = _mm_set1_ps (1.0f);
        for (int i = 0; i < kBlockSize * kBlockSize; i += 4)
            _mm_store_ps (block.keep + i, whole);
       #else
        for (auto& c : block.colour)
            std::fill (c, c + 4, 0.0f);
        std::fill (block.keep, block.keep + kBlockSize * kBlockSize, 1.0f);
       #endif
        const int x0 = blockColumn << kBlockShift, y0 = blockRow << kBlockShift;
        open[blockIndex] = juce::jmin (kBlockSize, limit.getWidth() - x0) * juce::jmin (kBlockSize, limit.getHeight() - y0);
    }

    /** colour as PixelARGB::blend (colour, alphaLevel) scales it. */
    GWK_UNDER_INLINE juce::uint32 scaledForPixel (int alphaLevel) const noexcept
    {
        const auto level = (juce::uint32) alphaLevel;
        const juce::uint32 rb = (level * colour.getEvenBytes() >> 8) & 0x00ff00ff;
        const juce::uint32 ag = (level * colour.getOddBytes() >> 8) & 0x00ff00ff;
        return rb | (ag << 8);
    }

    GWK_UNDER_INLINE void handleEdgeTablePixel (int x, int alphaLevel) const noexcept
    {
        if (! active)
            return;
        const int column = x - limit.getX();
        if (isOpen (column))
            collect (column, paintFor (scaledForPixel (alphaLevel), false));
    }

    GWK_UNDER_INLINE void handleEdgeTablePixelFull (int x) const noexcept
    {
        if (! active)
            return;
        const int column = x - limit.getX();
        if (isOpen (column))
            collect (column, paintFor (colour.getNativeARGB(), false));
    }

    GWK_UNDER_INLINE void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        if (! active)
            return;
        auto p = colour;
        p.multiplyAlpha (alphaLevel);
        const bool replaces = p.getAlpha() >= 0xff; // SolidFiller copies opaque runs
        under (x - limit.getX(), width, paintFor (p.getNativeARGB(), replaces));
    }

    GWK_UNDER_INLINE void handleEdgeTableLineFull (int x, int width) const noexcept
    {
        if (! active)
            return;
        under (x - limit.getX(), width, paintFor (colour.getNativeARGB(), colour.getAlpha() >= 0xff));
    }
};
#undef GWK_UNDER_INLINE
} // namespace

void PathFiller::fillPolygon (const juce::Point<float>* points, int numPoints, juce::PixelARGB colour)
{
    SolidFiller filler { pixels, lineStride, colour };
    walkPolygon (points, numPoints, filler, limit.getY(), limit.getBottom());
}

namespace
{
/** The edge table's step down an edge of this slope (dx / dy): 256 / (1 + the slope's whole
    part), at least 1 sub-row; from a table rather than a division per edge. */
inline int stepSizeForSlope (double slope) noexcept
{
    static const auto steps = []
    {
        std::array<juce::uint16, 255> table {};
        for (int whole = 0; whole < 255; ++whole)
            table[(size_t) whole] = (juce::uint16) (256 / (1 + whole));
        return table;
    }();
    const double size = std::abs (slope);
    return size < 255.0 ? (int) steps[(size_t) (int) size] : 1; // flatter (or not a number): 1
}

/** Edges flatter than this cross a row in several steps. */
constexpr int kFewStepsInRow = 64;
} // namespace

inline int PathFiller::crossingX (const PolygonEdge& e, int from, int step, int leftLimit, int rightLimit) noexcept
{
    const auto x = juce::roundToInt (e.startX + e.multiplier * ((from + (step >> 1)) - e.startY));
    return x < leftLimit ? leftLimit : (x >= rightLimit ? rightLimit - 1 : x);
}

template <typename Filler>
void PathFiller::walkPolygon (const juce::Point<float>* points, int numPoints, Filler& filler, int rowTop, int rowBottom)
{
    // JUCE's EdgeTable for a closed polygon of straight lines (non-zero winding) and its iteration
    // into the solid-colour filler, step for step, without the table's allocation: the points
    // are in image coordinates already. Only rows [rowTop, rowBottom) are walked; each row comes
    // out the same whichever rows are walked.
    if (pixels == nullptr || limit.isEmpty() || numPoints < 2)
        return;

    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < numPoints; ++i)
    {
        minX = juce::jmin (minX, points[i].x);
        maxX = juce::jmax (maxX, points[i].x);
        minY = juce::jmin (minY, points[i].y);
        maxY = juce::jmax (maxY, points[i].y);
    }
    const auto container = juce::Rectangle<float>::leftTopRightBottom (minX, minY, maxX, maxY).getSmallestIntegerContainer();
    if (! container.intersects (surface.clip))
        return; // the renderer skips these outright

    const auto area = juce::Rectangle<int> (limit.getX(), container.getY() - 1, limit.getWidth(), container.getHeight() + 2)
                          .getIntersection (limit)
                          .getIntersection ({ limit.getX(), rowTop, limit.getWidth(), juce::jmax (0, rowBottom - rowTop) });
    if (area.isEmpty())
        return;

    constexpr int scale = 256;
    const int leftLimit = scale * area.getX(), rightLimit = scale * area.getRight();
    const int topLimit = scale * area.getY(), heightLimit = scale * area.getHeight();

    // Every edge's crossings, row by row, as the table records them: a sub-row step of the edge
    // adds direction * step to the winding from its x on. The rows are taken one at a time, each
    // with every edge's crossings in it: every row after an edge's first starts at a row boundary,
    // so an edge's steps in a row do not depend on which rows before it were worked out. Each
    // crossing is packed into one key (x, then the level), so sorting a row's keys puts its
    // crossings in order; crossings at the same x are summed, so their order is moot.
    constexpr int levelBits = 10;
    PolygonEdge edges[8];
    int numEdges = 0;
    int firstRow = std::numeric_limits<int>::max(), endRow = 0;
    for (int i = 0; i < numPoints && numEdges < 8; ++i)
    {
        const auto& from = points[i];
        const auto& to = points[i + 1 < numPoints ? i + 1 : 0];
        auto y1 = juce::roundToInt (from.y * 256.0f);
        auto y2 = juce::roundToInt (to.y * 256.0f);
        if (y1 == y2)
            continue;

        y1 -= topLimit;
        y2 -= topLimit;
        const auto startY = y1;
        int direction = -1;
        if (y1 > y2)
        {
            std::swap (y1, y2);
            direction = 1;
        }
        if (y1 < 0)
            y1 = 0;
        if (y2 > heightLimit)
            y2 = heightLimit;
        if (y1 >= y2)
            continue;

        const double multiplier = (to.x - from.x) / (to.y - from.y);
        edges[numEdges++] = { y1, y2, startY, stepSizeForSlope (multiplier), direction,
                              256.0f * from.x, multiplier };
        firstRow = juce::jmin (firstRow, y1 >> 8);
        endRow = juce::jmax (endRow, ((y2 - 1) >> 8) + 1);
    }
    if (numEdges == 0)
        return;

    // A row has at most one crossing per step of each edge (256 / stepSize, rounded up).
    constexpr size_t mostKeysInRow = 8 * 256;
    if (edgeKeys.size() < mostKeysInRow)
    {
        edgeKeys.resize (mostKeysInRow);
        mergedKeys.resize (mostKeysInRow);
    }

    for (int row = firstRow; row < endRow; ++row)
    {
        const int rowEnd = (row + 1) * scale;
        const int y = area.getY() + row;
        const auto crossesRow = [rowEnd] (const PolygonEdge& e) { return e.y1 < rowEnd && e.y1 < e.y2; };

        if constexpr (Filler::passesOverRows)
        {
            // A row crossed by a flat edge has many crossings: its first and last are worked out
            // first (each edge's first and last step), and a row the filler would pass over is
            // passed over before the rest.
            bool flat = false;
            for (int i = 0; i < numEdges; ++i)
                flat = flat || (edges[i].stepSize < kFewStepsInRow && crossesRow (edges[i]));
            if (flat)
            {
                int lowX = std::numeric_limits<int>::max(), highX = std::numeric_limits<int>::min(), active = 0;
                for (int i = 0; i < numEdges; ++i)
                {
                    const auto& e = edges[i];
                    if (! crossesRow (e))
                        continue;
                    const int stop = juce::jmin (e.y2, rowEnd);
                    const int lastStart = e.y1 + ((stop - e.y1 - 1) / e.stepSize) * e.stepSize;
                    const int a = crossingX (e, e.y1, juce::jmin (e.stepSize, stop - e.y1), leftLimit, rightLimit);
                    const int b = crossingX (e, lastStart, stop - lastStart, leftLimit, rightLimit);
                    lowX = juce::jmin (lowX, a, b);
                    highX = juce::jmax (highX, a, b);
                    ++active;
                }
                if (active > 1 && ! filler.wantsRow (y, lowX / scale, highX / scale))
                {
                    for (int i = 0; i < numEdges; ++i)
                        if (crossesRow (edges[i]))
                            edges[i].y1 = juce::jmin (edges[i].y2, rowEnd);
                    continue;
                }
            }
        }

        // Each edge's crossings in the row (ascending: an edge whose x falls as y rises has its
        // row's crossings turned round), one run per edge; and the row's first and last x.
        auto* keys = edgeKeys.data();
        size_t runEnds[8];
        int numRuns = 0;
        size_t numKeys = 0;
        int firstX = std::numeric_limits<int>::max(), lastX = std::numeric_limits<int>::min();
        for (int i = 0; i < numEdges; ++i)
        {
            auto& e = edges[i];
            if (! crossesRow (e))
                continue;
            const int stop = juce::jmin (e.y2, rowEnd);
            const size_t begin = numKeys;
            if (e.stepSize == scale)
            {
                // A steep edge crosses a row in one step.
                const auto step = stop - e.y1;
                const auto x = crossingX (e, e.y1, step, leftLimit, rightLimit);
                keys[numKeys++] = ((juce::uint64) x << levelBits) | (juce::uint64) (e.direction * step + scale);
                e.y1 = stop;
                firstX = juce::jmin (firstX, x);
                lastX = juce::jmax (lastX, x);
                runEnds[numRuns++] = numKeys;
                continue;
            }
            do
            {
                const auto step = juce::jmin (e.stepSize, stop - e.y1);
                const auto x = crossingX (e, e.y1, step, leftLimit, rightLimit);
                keys[numKeys++] = ((juce::uint64) x << levelBits) | (juce::uint64) (e.direction * step + scale);
                e.y1 += step;
            }
            while (e.y1 < stop);

            if (e.multiplier < 0.0)
                std::reverse (keys + begin, keys + numKeys);
            firstX = juce::jmin (firstX, (int) (keys[begin] >> levelBits));
            lastX = juce::jmax (lastX, (int) (keys[numKeys - 1] >> levelBits));
            runEnds[numRuns++] = numKeys;
        }

        if (numKeys < 2)
            continue; // a lone crossing draws nothing

        if constexpr (Filler::passesOverRows)
        {
            // The row's pixels lie between its first and last crossing: a filler may pass it over.
            if (! filler.wantsRow (y, firstX / scale, lastX / scale))
                continue;
        }

        // Into one ascending run: a few keys are sorted in place, longer rows merged run by run.
        if (numKeys <= 16)
        {
            for (size_t i = 1; i < numKeys; ++i)
            {
                const auto key = keys[i];
                size_t j = i;
                for (; j > 0 && keys[j - 1] > key; --j)
                    keys[j] = keys[j - 1];
                keys[j] = key;
            }
        }
        else
        {
            auto* from = keys;
            auto* into = mergedKeys.data();
            while (numRuns > 1)
            {
                int merged = 0;
                size_t begin = 0;
                for (int r = 0; r < numRuns; r += 2)
                {
                    const size_t mid = runEnds[r], end = r + 1 < numRuns ? runEnds[r + 1] : mid;
                    std::merge (from + begin, from + mid, from + mid, from + end, into + begin);
                    runEnds[merged++] = end;
                    begin = end;
                }
                numRuns = merged;
                std::swap (from, into);
            }
            keys = from;
        }

        constexpr juce::uint64 levelMask = (1u << levelBits) - 1;
        if (numKeys == 2)
        {
            // Most rows of a thin shape: one run between two crossings, walked as below.
            const int xA = (int) (keys[0] >> levelBits), xB = (int) (keys[1] >> levelBits);
            if (xA == xB)
                continue; // the crossings cancel out
            int runLevel = std::abs ((int) (keys[0] & levelMask) - scale);
            if (runLevel / scale)
                runLevel = 255;
            filler.setEdgeTableYPos (y);
            int levelAccumulator;
            const int endOfRun = xB / scale;
            if (endOfRun == xA / scale)
            {
                levelAccumulator = (xB - xA) * runLevel;
            }
            else
            {
                const int px = xA / scale;
                const int first = ((0x100 - (xA & 0xff)) * runLevel) / scale;
                if (first > 0)
                {
                    if (first >= 255)
                        filler.handleEdgeTablePixelFull (px);
                    else
                        filler.handleEdgeTablePixel (px, first);
                }
                if (runLevel > 0 && endOfRun - (px + 1) > 0)
                    filler.handleEdgeTableLine (px + 1, endOfRun - (px + 1), runLevel);
                levelAccumulator = (xB & 0xff) * runLevel;
            }
            levelAccumulator /= scale;
            if (levelAccumulator > 0)
            {
                if (levelAccumulator >= 255)
                    filler.handleEdgeTablePixelFull (endOfRun);
                else
                    filler.handleEdgeTablePixel (endOfRun, levelAccumulator);
            }
            continue;
        }

        // The table's levels (windings summed from the left, any non-zero winding fully inside)
        // fed straight into EdgeTable::iterate's walk: each run is drawn once the next run's x is
        // known, and the last run of a row only ends the one before it.
        int level = 0, runX = 0, runLevel = 0, levelAccumulator = 0;
        bool started = false, drawnAny = false;
        size_t k = 0;
        while (k < numKeys)
        {
            const int x = (int) (keys[k] >> levelBits);
            do
                level += (int) (keys[k++] & levelMask) - scale;
            while (k < numKeys && (keys[k] >> levelBits) == (keys[k - 1] >> levelBits));

            auto corrected = std::abs (level);
            if (corrected / scale)
                corrected = 255;

            if (! started)
            {
                started = true;
                runX = x;
                runLevel = corrected;
                continue;
            }

            if (! drawnAny)
            {
                drawnAny = true;
                filler.setEdgeTableYPos (y);
            }

            const int endX = x;
            const int endOfRun = endX / scale;
            if (endOfRun == runX / scale)
            {
                levelAccumulator += (endX - runX) * runLevel;
            }
            else
            {
                levelAccumulator += (0x100 - (runX & 0xff)) * runLevel;
                levelAccumulator /= scale;
                int px = runX / scale;
                if (levelAccumulator > 0)
                {
                    if (levelAccumulator >= 255)
                        filler.handleEdgeTablePixelFull (px);
                    else
                        filler.handleEdgeTablePixel (px, levelAccumulator);
                }
                if (runLevel > 0)
                {
                    const int numPix = endOfRun - ++px;
                    if (numPix > 0)
                        filler.handleEdgeTableLine (px, numPix, runLevel);
                }
                levelAccumulator = (endX & 0xff) * runLevel;
            }
            runX = endX;
            runLevel = corrected;
        }

        if (! drawnAny)
            continue;
        levelAccumulator /= scale;
        if (levelAccumulator > 0)
        {
            const int px = runX / scale;
            if (levelAccumulator >= 255)
                filler.handleEdgeTablePixelFull (px);
            else
                filler.handleEdgeTablePixel (px, levelAccumulator);
        }
    }
}

void PathFiller::lineCorners (juce::Line<float> line, float thickness, juce::Point<float> (&corners)[4],
                              bool exactLength) const noexcept
{
    lineCornersAt (line, thickness, surface.offset, corners, exactLength);
}

void PathFiller::lineCornersAt (juce::Line<float> line, float thickness, juce::Point<int> offset,
                                juce::Point<float> (&corners)[4], bool exactLength) noexcept
{
    // Path::addLineSegment's four corners: Line::getPointAlongLine (0, +-half) from each end, with
    // the line's length worked out once (the reversed line's is the same).
    const float half = thickness * 0.5f;
    const auto start = line.getStart(), end = line.getEnd();
    const auto delta = end - start, back = start - end;
    const double dx = delta.x, dy = delta.y;
    if (! exactLength)
    {
        // The same corners from one step across the line, without the divisions.
        const double length = std::sqrt (dx * dx + dy * dy);
        if (length <= 0)
        {
            corners[0] = corners[1] = start;
            corners[2] = corners[3] = end;
        }
        else
        {
            const double scale = half / length;
            const auto across = juce::Point<float> ((float) (-dy * scale), (float) (dx * scale));
            corners[0] = start + across;
            corners[1] = start - across;
            corners[2] = end - across;
            corners[3] = end + across;
        }
        toImageAt (offset, corners, 4);
        return;
    }
    const double length = juce::juce_hypot (dx, dy);
    auto corner = [length] (juce::Point<float> from, juce::Point<float> d, float perpendicular)
    {
        if (length <= 0)
            return from;
        return juce::Point<float> { from.x + static_cast<float> ((d.x * 0.0f - d.y * perpendicular) / length),
                                    from.y + static_cast<float> ((d.y * 0.0f + d.x * perpendicular) / length) };
    };
    corners[0] = corner (start, delta, half);
    corners[1] = corner (start, delta, -half);
    corners[2] = corner (end, back, half);
    corners[3] = corner (end, back, -half);
    toImageAt (offset, corners, 4);
}

void PathFiller::toImage (juce::Point<float>* points, int numPoints) const noexcept
{
    toImageAt (surface.offset, points, numPoints);
}

void PathFiller::toImageAt (juce::Point<int> offset, juce::Point<float>* points, int numPoints) noexcept
{
    if (offset.isOrigin())
        return;
    const auto t = juce::AffineTransform::translation (offset);
    for (int i = 0; i < numPoints; ++i)
        t.transformPoint (points[i].x, points[i].y);
}

void PathFiller::drawLine (juce::Line<float> line, float thickness, juce::Colour colour)
{
    juce::Point<float> corners[4];
    lineCorners (line, thickness, corners, true);
    fillPolygon (corners, 4, colour.getPixelARGB());
}

void PathFiller::fillTriangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour)
{
    juce::Point<float> corners[3] = { a, b, c };
    toImage (corners, 3);
    fillPolygon (corners, 3, colour.getPixelARGB());
}

void PathFiller::beginFrontToBack()
{
    // A block's pixels are set up when a shape first reaches it.
    const int w = limit.getWidth(), h = juce::jmax (0, limit.getHeight());
    underBlocksAcross = (w + kBlockSize - 1) >> kBlockShift;
    const int blocksDown = (h + kBlockSize - 1) >> kBlockShift;
    const size_t numBlocks = (size_t) underBlocksAcross * (size_t) blocksDown;
    if (underBlocks.size() < numBlocks)
    {
        underBlocks.resize (numBlocks);
        underTouchedList.resize (numBlocks);
    }
    underOpen.resize (numBlocks); // each block's count is set when the block is
    underTouched.assign (numBlocks, 0);
    underNumTouched = 0;
    underBlockWordsPerRow = (underBlocksAcross + 63) >> 6;
    underOpenBlocks.assign ((size_t) underBlockWordsPerRow * (size_t) blocksDown, ~juce::uint64 (0));
    underWordsPerRow = (w + 63) >> 6;
    underOpenPixels.assign ((size_t) underWordsPerRow * (size_t) h, ~juce::uint64 (0));
}

void PathFiller::endFrontToBack()
{
    if (pixels == nullptr || limit.isEmpty() || underOpen.empty())
        return;
    const int w = limit.getWidth(), h = limit.getHeight();
    for (int t = 0; t < underNumTouched; ++t)
    {
        const int index = underTouchedList[(size_t) t];
        const auto& block = underBlocks[(size_t) index];
        const int x0 = (index % underBlocksAcross) << kBlockShift, y0 = (index / underBlocksAcross) << kBlockShift;
        const int across = juce::jmin (kBlockSize, w - x0), down = juce::jmin (kBlockSize, h - y0);
        for (int y = 0; y < down; ++y)
        {
            auto* line = reinterpret_cast<juce::uint32*> (pixels + (size_t) (limit.getY() + y0 + y) * (size_t) lineStride)
                         + limit.getX() + x0;
            for (int x = 0; x < across; ++x)
            {
                const int i = (y << kBlockShift) + x;
                const float keep = block.keep[i];
                if (keep >= 1.0f)
                    continue; // nothing reached this pixel
                // A covered pixel left the shapes behind it out: they are taken to look like
                // the ones in front, so the pixel is what it collected, scaled up to whole.
                const bool covered = keep < kCoveredKeep;
               #if defined(__SSE2__)
                const __m128 collected = _mm_load_ps (block.colour[i]);
                __m128 v;
                if (covered)
                {
                    v = _mm_mul_ps (collected, _mm_set1_ps (1.0f / (1.0f - keep)));
                }
                else
                {
                    const __m128i zero = _mm_setzero_si128();
                    const __m128 behind = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) line[x]), zero), zero));
                    v = _mm_add_ps (collected, _mm_mul_ps (_mm_set1_ps (keep), behind));
                }
                // (int) (v + 0.5f) limited to 0..255: the saturating packs take whatever the
                // conversion gives out of range (or for not a number) where the limit would.
                const __m128i whole = _mm_cvttps_epi32 (_mm_add_ps (v, _mm_set1_ps (0.5f)));
                const __m128i bytes = _mm_packus_epi16 (_mm_packs_epi32 (whole, whole), _mm_setzero_si128());
                line[x] = (juce::uint32) _mm_cvtsi128_si32 (bytes);
               #else
                const float* collected = block.colour[i];
                const juce::uint32 behind = line[x];
                const float scale = covered ? 1.0f / (1.0f - keep) : 1.0f;
                juce::uint32 out = 0;
                for (int c = 0; c < 4; ++c)
                {
                    const float v = covered ? collected[c] * scale
                                            : collected[c] + keep * (float) ((behind >> (8 * c)) & 0xff);
                    out |= (juce::uint32) juce::jlimit (0, 255, (int) (v + 0.5f)) << (8 * c);
                }
                line[x] = out;
               #endif
            }
        }
    }
}

namespace
{
/** The edge table works out an edge's crossings from its corners rounded to 1/256 of a row,
    measured from the first corner (even when the edge runs upwards): a flat edge's crossings may
    lie beyond its ends across, by up to its slope times 1/256 of a row, and more for an edge so
    flat that rounding stretches it to a whole 1/256. At most this far (with some to spare): */
float sidewaysSlack (juce::Point<float> p, juce::Point<float> q) noexcept
{
    const float dx = std::abs (q.x - p.x), dy = std::abs (q.y - p.y);
    if (! (dy > 0.0f))
        return 0.0f; // both ends round to the same 1/256: the edge table leaves it out
    return juce::jmin (1.0e6f, dx / dy * (2.0f / 256.0f));
}

/** sidewaysSlack of an edge that is not flat, from its slope (dx / dy, whose size is the same). */
float slackForSlope (float slope) noexcept
{
    return juce::jmin (1.0e6f, std::abs (slope) * (2.0f / 256.0f));
}

/** The pixels of a box of floating-point corners widened by slack across and a pixel all round. */
juce::Rectangle<int> pixelsAround (float minX, float minY, float maxX, float maxY, float slack) noexcept
{
    if (! (std::isfinite (minX) && std::isfinite (maxX) && std::isfinite (minY) && std::isfinite (maxY) && std::isfinite (slack)))
        return {}; // such shapes are not drawn
    const auto clampToInt = [] (float v) { return (int) juce::jlimit (-1.0e9f, 1.0e9f, v); };
    return juce::Rectangle<int>::leftTopRightBottom (clampToInt (std::floor (minX - slack)) - 1, clampToInt (std::floor (minY)) - 1,
                                                     clampToInt (std::ceil (maxX + slack)) + 1, clampToInt (std::ceil (maxY)) + 1);
}
} // namespace

juce::Rectangle<int> PathFiller::polygonReach (const juce::Point<float>* points, int numPoints) noexcept
{
    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY, slack = 0.0f;
    for (int i = 0; i < numPoints; ++i)
    {
        minX = juce::jmin (minX, points[i].x);
        maxX = juce::jmax (maxX, points[i].x);
        minY = juce::jmin (minY, points[i].y);
        maxY = juce::jmax (maxY, points[i].y);
        slack = juce::jmax (slack, sidewaysSlack (points[i], points[i + 1 < numPoints ? i + 1 : 0]));
    }
    return pixelsAround (minX, minY, maxX, maxY, slack);
}

namespace
{
/** polygonReach of four corners (a triangle's first twice over: an edge of no height adds
    nothing), with the same arithmetic, the edges taken four at a time. Empty when a corner is not
    a finite number: the caller then works it out one corner at a time. */
bool fourCornerReach (const juce::Point<float> (&corners)[4], juce::Rectangle<int>& reach) noexcept
{
   #if defined(__SSE2__)
    const __m128 x = _mm_setr_ps (corners[0].x, corners[1].x, corners[2].x, corners[3].x);
    const __m128 y = _mm_setr_ps (corners[0].y, corners[1].y, corners[2].y, corners[3].y);
    if (_mm_movemask_ps (_mm_cmpord_ps (_mm_sub_ps (x, x), _mm_sub_ps (y, y))) != 15)
        return false;

    // Each edge's sideways slack (none for an edge of no height), and the largest.
    const __m128 sign = _mm_set1_ps (-0.0f);
    const __m128 dx = _mm_andnot_ps (sign, _mm_sub_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (0, 3, 2, 1)), x));
    const __m128 dy = _mm_andnot_ps (sign, _mm_sub_ps (_mm_shuffle_ps (y, y, _MM_SHUFFLE (0, 3, 2, 1)), y));
    __m128 slack = _mm_min_ps (_mm_mul_ps (_mm_div_ps (dx, dy), _mm_set1_ps (2.0f / 256.0f)), _mm_set1_ps (1.0e6f));
    slack = _mm_and_ps (slack, _mm_cmpgt_ps (dy, _mm_setzero_ps()));
    slack = _mm_max_ps (slack, _mm_shuffle_ps (slack, slack, _MM_SHUFFLE (2, 3, 0, 1)));
    slack = _mm_max_ps (slack, _mm_shuffle_ps (slack, slack, _MM_SHUFFLE (1, 0, 3, 2)));

    // The box, as (left, top, -right, -bottom) before rounding outwards: the least of each
    // corner's (x, y, -x, -y), the slack taken off across.
    __m128 c0 = x, c1 = y, c2 = _mm_xor_ps (x, sign), c3 = _mm_xor_ps (y, sign);
    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
    __m128 box = _mm_min_ps (_mm_min_ps (c0, c1), _mm_min_ps (c2, c3));
    box = _mm_sub_ps (box, _mm_and_ps (slack, _mm_castsi128_ps (_mm_setr_epi32 (-1, 0, -1, 0))));
    box = _mm_min_ps (_mm_max_ps (box, _mm_set1_ps (-1.0e9f)), _mm_set1_ps (1.0e9f));
    __m128i whole = _mm_cvttps_epi32 (box);
    whole = _mm_add_epi32 (whole, _mm_castps_si128 (_mm_cmpgt_ps (_mm_cvtepi32_ps (whole), box))); // down to the floor
    alignas (16) int edges[4];
    _mm_store_si128 ((__m128i*) edges, whole);
    reach = juce::Rectangle<int>::leftTopRightBottom (edges[0] - 1, edges[1] - 1, 1 - edges[2], 1 - edges[3]);
    return true;
   #else
    juce::ignoreUnused (corners, reach);
    return false;
   #endif
}
} // namespace

juce::Rectangle<int> PathFiller::triangleReach (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                                                juce::Point<int> offset) noexcept
{
    juce::Point<float> corners[4] = { a, b, c, a };
    toImageAt (offset, corners, 4);
    juce::Rectangle<int> reach;
    return fourCornerReach (corners, reach) ? reach : polygonReach (corners, 3);
}

juce::Rectangle<int> PathFiller::lineReach (juce::Line<float> line, float thickness, juce::Point<int> offset) noexcept
{
    juce::Point<float> corners[4];
    lineCornersAt (line, thickness, offset, corners, false);
    juce::Rectangle<int> reach;
    return fourCornerReach (corners, reach) ? reach : polygonReach (corners, 4);
}

bool PathFiller::isCoveredFrontToBack (juce::Rectangle<int> area) const noexcept
{
    if (underOpen.empty())
        return false;
    area = area.getIntersection (limit);
    if (area.isEmpty())
        return true;
    const int first = area.getX() - limit.getX(), last = area.getRight() - 1 - limit.getX();
    const int top = area.getY() - limit.getY(), bottom = area.getBottom() - limit.getY();
    const BitSpan blocks (first >> kBlockShift, last >> kBlockShift);
    const auto* blockRow = underOpenBlocks.data() + (size_t) (top >> kBlockShift) * (size_t) underBlockWordsPerRow;
    const auto* endBlockRow = underOpenBlocks.data() + (size_t) (((bottom - 1) >> kBlockShift) + 1) * (size_t) underBlockWordsPerRow;
    bool anyOpenBlock = false;
    for (; blockRow != endBlockRow && ! anyOpenBlock; blockRow += underBlockWordsPerRow)
        anyOpenBlock = blocks.anyIn (blockRow);
    if (! anyOpenBlock)
        return true;

    // Pixel by pixel, then.
    const BitSpan columns (first, last);
    const auto* row = underOpenPixels.data() + (size_t) top * (size_t) underWordsPerRow;
    for (int y = top; y < bottom; ++y, row += underWordsPerRow)
        if (columns.anyIn (row))
            return false;
    return true;
}

void PathFiller::drawLineFrontToBack (juce::Line<float> line, float thickness, juce::Colour colour,
                                     juce::Rectangle<int> knownOpenReach)
{
    juce::Point<float> corners[4];
    lineCorners (line, thickness, corners, false);
    fillPolygonFrontToBack (corners, 4, colour.getPixelARGB(), knownOpenReach);
}

void PathFiller::fillTriangleFrontToBack (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour,
                                         juce::Rectangle<int> knownOpenReach)
{
    juce::Point<float> corners[3] = { a, b, c };
    toImage (corners, 3);
    fillPolygonFrontToBack (corners, 3, colour.getPixelARGB(), knownOpenReach);
}

void PathFiller::fillPolygonFrontToBack (const juce::Point<float>* points, int numPoints, juce::PixelARGB colour,
                                        juce::Rectangle<int> knownOpenReach)
{
    if (pixels == nullptr || limit.isEmpty() || numPoints < 2 || underBlocks.empty())
        return;

    // Nothing to do when every pixel the shape may reach is covered up (or it is not a number).
    // The reach is the same box whoever works it out; the caller's is checked against this
    // filler's limit already.
    juce::Rectangle<int> reach;
    if (knownOpenReach.isEmpty())
    {
        reach = polygonReach (points, numPoints).getIntersection (limit);
        if (reach.isEmpty() || isCoveredFrontToBack (reach))
            return;
    }
    else
    {
        reach = knownOpenReach.getIntersection (limit);
        if (reach.isEmpty())
            return;
    }
    const int left = reach.getX(), right = reach.getRight(), top = reach.getY(), bottom = reach.getBottom();

    // Only the rows of blocks where the shape reaches a block still showing through are
    // rasterised (covered pixels would take nothing from it); none at all, often. Each edge is
    // taken top down, with its slope and the edge table's sideways slack worked out once.
    struct EdgeSpan { float top, bottom, x, otherX, slope, slack; bool flat; };
    EdgeSpan spans[8];
    int numSpans = 0;
    for (int i = 0; i < numPoints && numSpans < 8; ++i)
    {
        auto p = points[i], q = points[i + 1 < numPoints ? i + 1 : 0];
        if (p.y > q.y)
            std::swap (p, q);
        auto& e = spans[numSpans++];
        e.top = p.y;
        e.bottom = q.y;
        e.x = p.x;
        e.otherX = q.x;
        e.flat = ! (q.y - p.y > 0.0f);
        e.slope = e.flat ? 0.0f : (q.x - p.x) / (q.y - p.y);
        e.slack = e.flat ? 0.0f : slackForSlope (e.slope); // sidewaysSlack (p, q), without dividing again
    }
    const int blockRow0 = (top - limit.getY()) >> kBlockShift, blockRow1 = (bottom - 1 - limit.getY()) >> kBlockShift;
    const int numBlockRows = blockRow1 - blockRow0 + 1;
    if ((int) openBlockRows.size() < numBlockRows)
        openBlockRows.resize ((size_t) numBlockRows);
    int firstOpen = numBlockRows, lastOpen = -1;
    for (int r = 0; r < numBlockRows; ++r)
    {
        // The shape's reach across this row of blocks (and the 1/256 of a row either side that
        // the edge table's rounding of the corners may move an edge by).
        const float bandTop = (float) (limit.getY() + ((blockRow0 + r) << kBlockShift)) - 1.0f / 256.0f;
        const float bandBottom = bandTop + (float) kBlockSize + 2.0f / 256.0f;
        float reachLeft = std::numeric_limits<float>::max(), reachRight = std::numeric_limits<float>::lowest();
        for (int i = 0; i < numSpans; ++i)
        {
            const auto& e = spans[i];
            if (e.bottom < bandTop || e.top > bandBottom)
                continue;
            if (e.flat)
            {
                reachLeft = juce::jmin (reachLeft, e.x, e.otherX);
                reachRight = juce::jmax (reachRight, e.x, e.otherX);
                continue;
            }
            const float xa = e.x + (juce::jmax (e.top, bandTop) - e.top) * e.slope;
            const float xb = e.x + (juce::jmin (e.bottom, bandBottom) - e.top) * e.slope;
            reachLeft = juce::jmin (reachLeft, juce::jmin (xa, xb) - e.slack);
            reachRight = juce::jmax (reachRight, juce::jmax (xa, xb) + e.slack);
        }
        bool open = false;
        if (reachLeft <= reachRight)
        {
            const int bx0 = (juce::jlimit (left, right - 1, (int) std::floor (reachLeft) - 1) - limit.getX()) >> kBlockShift;
            const int bx1 = (juce::jlimit (left, right - 1, (int) std::ceil (reachRight) + 1) - limit.getX()) >> kBlockShift;
            open = anyBitSet (&underOpenBlocks[(size_t) (blockRow0 + r) * (size_t) underBlockWordsPerRow], bx0, bx1);
        }
        openBlockRows[(size_t) r] = open ? 1 : 0;
        if (open)
        {
            firstOpen = juce::jmin (firstOpen, r);
            lastOpen = r;
        }
    }
    if (lastOpen < 0)
        return;
    auto unpremultiplied = colour;
    unpremultiplied.unpremultiply();
    const auto opaqueColour = unpremultiplied.getNativeARGB();
    UnderFiller filler { colour, limit, underBlocks.data(), underOpen.data(), underTouched.data(), underTouchedList.data(),
                         &underNumTouched, underBlocksAcross, openBlockRows.data(), blockRow0,
                         { (float) (opaqueColour & 0xff), (float) ((opaqueColour >> 8) & 0xff), (float) ((opaqueColour >> 16) & 0xff) },
                         underOpenPixels.data(), underWordsPerRow, pixels, lineStride,
                         underOpenBlocks.data(), underBlockWordsPerRow };
    walkPolygon (points, numPoints, filler, limit.getY() + ((blockRow0 + firstOpen) << kBlockShift),
                 limit.getY() + ((blockRow0 + lastOpen + 1) << kBlockShift));
}

namespace
{
/** The solid filler over the rows [begin, end) of an edge table only. */
struct BandSolidFiller
{
    SolidFiller filler;
    int begin, end;
    bool active = false;

    void setEdgeTableYPos (int y) noexcept
    {
        active = y >= begin && y < end;
        if (active)
            filler.setEdgeTableYPos (y);
    }
    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept { if (active) filler.handleEdgeTablePixel (x, alphaLevel); }
    void handleEdgeTablePixelFull (int x) const noexcept { if (active) filler.handleEdgeTablePixelFull (x); }
    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept { if (active) filler.handleEdgeTableLine (x, width, alphaLevel); }
    void handleEdgeTableLineFull (int x, int width) const noexcept { if (active) filler.handleEdgeTableLineFull (x, width); }

    void handleEdgeTableRectangle (int x, int y, int width, int height, int alphaLevel) noexcept
    {
        for (; height > 0; --height, ++y)
        {
            setEdgeTableYPos (y);
            handleEdgeTableLine (x, width, alphaLevel);
        }
    }

    void handleEdgeTableRectangleFull (int x, int y, int width, int height) noexcept
    {
        handleEdgeTableRectangle (x, y, width, height, 255);
    }
};
} // namespace

bool fillPathWithColour (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    Surface s;
    if (! findSurface (g, s))
        return false;

    g.setColour (colour); // the context is left as the drawing calls would leave it
    if (s.clipEmpty || path.isEmpty())
        return true;

    // As the software renderer fills a path: an edge table over the clip's bounds, clipped to
    // the clip, iterated with the solid-colour filler; here in bands of rows.
    const auto transform = juce::AffineTransform::translation (s.offset);
    if (! path.getBoundsTransformed (transform).getSmallestIntegerContainer().intersects (s.clip))
        return true;
    juce::EdgeTable table (s.clip, path, transform);
    if (table.isEmpty())
        return true;

    const auto rows = table.getMaximumBounds();
    const juce::Image::BitmapData pixels (s.image, juce::Image::BitmapData::readWrite);
    const auto pixel = colour.getPixelARGB();
    forEachRowBand (rows.getHeight(), 16, [&] (int begin, int end)
    {
        BandSolidFiller band { SolidFiller { pixels.data, pixels.lineStride, pixel }, rows.getY() + begin, rows.getY() + end };
        table.iterate (band);
    });
    return true;
}
} // namespace gwk::softpixels
