// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "timeline/TimelineModel.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace gwk
{
class GlowdeckProcessor;

/** Knows whether the project changed since it was created, opened or saved.

    The document (timeline, custom assets, tile overrides) counts as changed when what a save would
    write of it differs from what it was at that moment, so an edit undone again is no change. The
    timeline is written out only when its records differ from those of the last look: while nothing
    changes, a look compares records and costs no text (the studio asks four times a second). A
    parameter counts as changed when something other than the timeline moved it (the user, the
    host) and it now differs from its value at that moment; values that the timeline's automation
    and scene clips write while it plays, and that an export puts back, are no edit. */
class ProjectChangeTracker : private juce::AudioProcessorParameter::Listener
{
public:
    /** Listens to the processor's parameters; build it after they exist. The processor calls
        markUnchanged once it is complete. */
    explicit ProjectChangeTracker (GlowdeckProcessor& processor);
    ~ProjectChangeTracker() override;

    /** The project as it is now is what its file holds (or a project just started). Message thread. */
    void markUnchanged();
    /** The project counts as changed until the next markUnchanged (a restored session that had
        changes). */
    void markChanged() noexcept { forcedChange = true; }
    /** Whether anything changed since markUnchanged. Message thread. */
    bool hasChanges() const;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    /** The custom assets and tile overrides as a save writes them. */
    juce::String assetsText() const;
    juce::String timelineText() const;
    /** Whether what a save writes of the timeline differs from the baseline (under the timeline's lock). */
    bool timelineChanged() const;

    GlowdeckProcessor& processor;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::unique_ptr<std::atomic<bool>[]> movedByUser;
    std::vector<float> baselineValues;
    juce::String baselineAssets, baselineTimelineText;
    int baselineLayering = 0;
    TimelineModel::TimelineSnapshot baselineTimeline;
    // The timeline records last found to differ from the baseline's, and whether their text did.
    mutable std::optional<TimelineModel::TimelineSnapshot> lookedAtTimeline;
    mutable int lookedAtLayering = 0;
    mutable bool lookedAtTimelineChanged = false;
    std::atomic<bool> forcedChange { false };

    JUCE_DECLARE_NON_COPYABLE (ProjectChangeTracker)
};
} // namespace gwk
