// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <vector>

namespace gwk
{
class GlowdeckProcessor;

/** Knows whether the project changed since it was created, opened or saved.

    The document (timeline, custom assets, tile overrides) counts as changed when what a save would
    write of it differs from what it was at that moment, so an edit undone again is no change. A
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
    juce::String documentText() const;

    GlowdeckProcessor& processor;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::unique_ptr<std::atomic<bool>[]> movedByUser;
    std::vector<float> baselineValues;
    juce::String baselineDocument;
    std::atomic<bool> forcedChange { false };

    JUCE_DECLARE_NON_COPYABLE (ProjectChangeTracker)
};
} // namespace gwk
