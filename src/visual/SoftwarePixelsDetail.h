// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pieces the software passes share: small pixel helpers, runs of JUCE's blend, and JUCE's
// solid-colour edge-table filler. For the passes' own files only.

#include "visual/SoftwarePixels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace gwk::softpixels::detail
{
inline bool isWholePixels (juce::Rectangle<float> r) noexcept
{
    return r.getX() == std::floor (r.getX()) && r.getY() == std::floor (r.getY())
           && r.getRight() == std::floor (r.getRight()) && r.getBottom() == std::floor (r.getBottom());
}

/** The whole pixels a rectangle touches. */
inline juce::Rectangle<int> pixelCover (juce::Rectangle<float> r) noexcept
{
    const int x0 = (int) std::floor (r.getX()), y0 = (int) std::floor (r.getY());
    const int x1 = (int) std::ceil (r.getRight()), y1 = (int) std::ceil (r.getBottom());
    return { x0, y0, x1 - x0, y1 - y0 };
}

inline juce::PixelARGB* pixelAt (const juce::Image::BitmapData& data, int x, int y) noexcept
{
    return reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
}

//==============================================================================
// Runs of JUCE's PixelARGB::blend. Per channel that is min (255, src + ((dest * (256 - srcAlpha)) >> 8)),
// which SSE2 does four pixels at a time with the same integer steps.

/** Every pixel of the run set to colour (an opaque one: what blending it would give), four at a time. */
inline void fillRunOpaque (juce::PixelARGB* d, int n, juce::PixelARGB colour) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i source = _mm_set1_epi32 ((int) colour.getNativeARGB());
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), source);
#endif
    for (; i < n; ++i)
        d[i] = colour;
}

/** dest[i].blend (colour) for every pixel of the run. */
inline void blendRunSolid (juce::PixelARGB* d, int n, juce::PixelARGB colour) noexcept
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
inline void blendRun (juce::PixelARGB* d, const juce::PixelARGB* source, int n) noexcept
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
inline void blendRunWithAlpha (juce::PixelARGB* d, const juce::PixelARGB* source, int n, juce::uint32 extraAlpha) noexcept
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
/** The few set-ups (lookup maps, edge tables) that depend only on a draw's geometry, kept from
    frame to frame, most recently used first; shared by every thread that draws. */
template <typename Item, size_t capacity>
class RecentSetUps
{
public:
    /** The kept item that matches, made the most recent; or a new one from make(), made outside
        the lock and kept. */
    template <typename Matches, typename Make>
    std::shared_ptr<Item> get (Matches&& matches, Make&& make)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = items.begin(); it != items.end(); ++it)
            {
                if (matches (**it))
                {
                    auto found = *it;
                    items.erase (it);
                    items.insert (items.begin(), found);
                    return found;
                }
            }
        }

        std::shared_ptr<Item> item = make();
        const std::lock_guard<std::mutex> lock (mutex);
        items.insert (items.begin(), item);
        if (items.size() > capacity)
            items.pop_back();
        return item;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<Item>> items;
};

//==============================================================================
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
inline bool anyBitSet (const juce::uint64* bits, int first, int last) noexcept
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
            fillRunOpaque (d, width, p);
        else
            blendRunSolid (d, width, p);
    }
};
} // namespace gwk::softpixels::detail
