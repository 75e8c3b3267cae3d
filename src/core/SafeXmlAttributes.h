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
} // namespace gwk
