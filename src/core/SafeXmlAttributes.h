// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SafeXmlReader.h" // parseXmlFileSafely and the other readers of outside XML
#include <juce_core/juce_core.h>
#include <cfloat>
#include <climits>
#include <cmath>

namespace gwk
{
/** Readers for attributes of XML that comes from outside (project files, host state): a number
    that is missing or not finite gives the fallback, integers saturate instead of overflowing and
    floats stay within float range. */

inline double readRealAttributeSafely (const juce::XmlElement& e, const char* name, double fallback)
{
    if (! e.hasAttribute (name))
        return fallback;
    const double v = e.getStringAttribute (name).getDoubleValue();
    return std::isfinite (v) ? v : fallback;
}

inline float readFloatAttributeSafely (const juce::XmlElement& e, const char* name, float fallback)
{
    return (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, readRealAttributeSafely (e, name, (double) fallback));
}

/** The file a stored path names; none for an empty or relative path. */
inline juce::File fileFromStoredPath (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

/** A path stored in a project: an absolute path as it is, a relative one read against the
    project's folder (none without a folder); none for an empty path. */
inline juce::File fileFromStoredPath (const juce::String& path, const juce::File& projectFolder)
{
    if (path.isEmpty())
        return {};
    if (juce::File::isAbsolutePath (path))
        return juce::File (path);
    return projectFolder == juce::File() ? juce::File() : projectFolder.getChildFile (path);
}

inline int readIntAttributeSafely (const juce::XmlElement& e, const char* name, int fallback)
{
    if (! e.hasAttribute (name))
        return fallback;
    const double v = e.getStringAttribute (name).getDoubleValue();
    if (std::isnan (v))
        return fallback;
    return (int) std::trunc (juce::jlimit ((double) INT_MIN, (double) INT_MAX, v));
}

/** The frames a project may state: those an export takes (each side 2 to 8192 pixels, at most
    8192 x 4320 pixels in all, 1 to 240 frames per second). */
struct ProjectFrameLimits
{
    static constexpr int minSide = 2, maxSide = 8192;
    static constexpr juce::int64 maxPixels = (juce::int64) 8192 * 4320;
    static constexpr int minFps = 1, maxFps = 240;
};

/** Whether a stored frame rate is written as a whole number of frames per second. */
inline bool isWholeFrameRateText (const juce::String& text)
{
    const auto digits = text.trim().trimCharactersAtStart ("+-");
    return digits.isNotEmpty() && digits.length() <= 9 && digits.containsOnly ("0123456789");
}

/** Why a frame rate stored in a file is not one a film can have, naming it as written ("29.97",
    "29,97", "inf"); empty for a whole number, or when none is stored (empty text). */
inline juce::String describeUnusableFrameRate (const juce::String& storedText)
{
    if (storedText.isEmpty() || isWholeFrameRateText (storedText))
        return {};
    return "The project's frame rate \"" + storedText.substring (0, 40) + "\" is not a whole number of frames per second";
}

/** A project's frame as a session stores it ("width", "height", "fps"), brought within what an
    export takes: each side 2 to 8192 and at most 8192 x 4320 pixels in all, the rate 1 to 240.
    A missing value, or a rate that is not a whole number, leaves the one given. */
inline void readProjectFrame (const juce::XmlElement& e, int& width, int& height, int& fps)
{
    using Limits = ProjectFrameLimits;
    width = juce::jlimit (Limits::minSide, Limits::maxSide, readIntAttributeSafely (e, "width", width));
    height = juce::jlimit (Limits::minSide, Limits::maxSide, readIntAttributeSafely (e, "height", height));
    if ((juce::int64) width * height > Limits::maxPixels)
        height = (int) (Limits::maxPixels / width);
    if (isWholeFrameRateText (e.getStringAttribute ("fps")))
        fps = readIntAttributeSafely (e, "fps", fps);
    fps = juce::jlimit (Limits::minFps, Limits::maxFps, fps);
}
} // namespace gwk
