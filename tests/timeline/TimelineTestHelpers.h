// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "timeline/TimelineModel.h"
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>

namespace gwk::test
{
/** Replaces the document with tracks of the given types (Audio tracks go to the top block),
    named by their codes, and clears the undo history. */
inline void setTracks (TimelineModel& m, std::initializer_list<TimelineTrackType> types)
{
    const juce::ScopedLock sl (m.lock);
    m.tracks.clear();
    m.audioClips.clear();
    m.sceneClips.clear();
    m.lyricClips.clear();
    m.logoClips.clear();
    m.mediaClips.clear();
    m.fxClips.clear();
    m.automationLanes.clear();
    // In the listed order: with the base at the top, a new Lyrics track is appended like the others.
    const int layering = m.visualLayeringMode.exchange (0);
    for (auto t : types)
        m.addTrack (t);
    m.visualLayeringMode = layering;
    for (int i = 0; i < (int) m.tracks.size(); ++i)
        m.tracks[(size_t) i].name = m.getTrackCode (i);
    m.undoManager.clearUndoHistory();
}

/** A stereo buffer whose left channel holds the given ramp value per sample index. */
inline SharedAudioBuffer makeBuffer (int numSamples, float (*left) (int) = nullptr)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (2, std::max (numSamples, 0));
    b->clear();
    for (int i = 0; i < numSamples; ++i)
    {
        const float v = left != nullptr ? left (i) : 0.001f * (float) (i % 1000);
        b->setSample (0, i, v);
        b->setSample (1, i, -v);
    }
    return b;
}

/** Appends an audio clip record directly (no undo step), as an import would build it. */
inline int appendAudioClip (TimelineModel& m, int track, double start, double duration, const juce::String& name = "Loop",
                            double sampleRate = 1000.0, int numSamples = 20000)
{
    AudioClip c;
    c.name = name;
    c.track = track;
    c.timelineStart = start;
    c.duration = duration;
    c.sampleRate = sampleRate;
    c.buffer = makeBuffer (numSamples);
    TimelineModel::computeWaveformPeaks (c);
    const juce::ScopedLock sl (m.lock);
    m.audioClips.push_back (c);
    return (int) m.audioClips.size() - 1;
}

inline juce::String lastUndoName (TimelineModel& m) { return m.undoManager.getUndoDescription(); }

inline int undoCount (TimelineModel& m) { return m.undoManager.getUndoDescriptions().size(); }

/** The document saved and opened again in a model of its own; null when it would not open. */
inline std::unique_ptr<TimelineModel> reopened (const TimelineModel& m)
{
    const auto xml = m.saveToXml();
    auto copy = std::make_unique<TimelineModel>();
    if (xml == nullptr || ! copy->loadFromXml (*xml))
        return nullptr;
    return copy;
}
} // namespace gwk::test
