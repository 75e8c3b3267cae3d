// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ProjectChangeTracker.h"
#include "core/PluginProcessor.h"
#include <cmath>

namespace gwk
{
namespace
{
// A value set back by hand comes back through the plain-value conversion, a rounding step away.
constexpr float valueTolerance = 1.0e-5f;
} // namespace

// The flag array is sized from `parameters`, so that member has to be initialised first. Its size
// is fixed here, with at least one slot, and slot i belongs to `parameters[i]`.
ProjectChangeTracker::ProjectChangeTracker (GlowdeckProcessor& p)
    : processor (p),
      parameters (p.getParameters()),
      movedByUser (std::make_unique<std::atomic<bool>[]> ((size_t) juce::jmax (1, parameters.size())))
{
    for (auto* parameter : parameters)
        parameter->addListener (this);
}

ProjectChangeTracker::~ProjectChangeTracker()
{
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

// Uses the same two writers as saveProjectToFile, so equal text here means a save would write the
// same assets and tiles.
juce::String ProjectChangeTracker::assetsText() const
{
    juce::XmlElement document ("Document");
    processor.writeCustomAssetsXml (document);
    processor.appendTileOverridesXml (document);
    return document.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String ProjectChangeTracker::timelineText() const
{
    const auto timeline = processor.timelineModel.saveToXml();
    return timeline != nullptr ? timeline->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : juce::String();
}

void ProjectChangeTracker::markUnchanged()
{
    {
        auto& timeline = processor.timelineModel;
        // Held across all three reads, so the records, the layering mode and the text describe one
        // and the same timeline.
        const juce::ScopedLock sl (timeline.lock);
        baselineTimeline = timeline.captureSnapshot();
        baselineLayering = timeline.visualLayeringMode.load();
        baselineTimelineText = timelineText();
    }
    // The remembered answer was judged against the old baseline and would be wrong for the new
    // one.
    lookedAtTimeline.reset();
    baselineAssets = assetsText();
    baselineValues.clear();
    for (int i = 0; i < parameters.size(); ++i)
    {
        baselineValues.push_back (parameters[i]->getValue());
        movedByUser[(size_t) i] = false;
    }
    forcedChange = false;
}

bool ProjectChangeTracker::timelineChanged() const
{
    // A save writes the timeline from its records and its layering mode alone: the same records
    // write the same text.
    auto& timeline = processor.timelineModel;
    const juce::ScopedLock sl (timeline.lock);
    const int layering = timeline.visualLayeringMode.load();
    if (layering == baselineLayering && timeline.documentEquals (baselineTimeline))
        return false;
    // Same records as at the last look: its answer still holds, and no text is written.
    if (lookedAtTimeline.has_value() && layering == lookedAtLayering && timeline.documentEquals (*lookedAtTimeline))
        return lookedAtTimelineChanged;

    // Other records may still write the baseline's text (an edit undone by hand, a value set back).
    lookedAtTimeline = timeline.captureSnapshot();
    lookedAtLayering = layering;
    lookedAtTimelineChanged = timelineText() != baselineTimelineText;
    return lookedAtTimelineChanged;
}

bool ProjectChangeTracker::hasChanges() const
{
    // Cheapest checks first: the assets are written out only when no parameter counts as changed,
    // the timeline compared only when the assets match.
    if (forcedChange.load())
        return true;
    // Both conditions are needed: a flag stays set until markUnchanged, but a value moved from 0.5
    // to 0.7 and back to 0.500004 is within the tolerance and counts as unchanged.
    for (int i = 0; i < parameters.size() && i < (int) baselineValues.size(); ++i)
        if (movedByUser[(size_t) i].load()
            && std::abs (parameters[i]->getValue() - baselineValues[(size_t) i]) > valueTolerance)
            return true;
    return assetsText() != baselineAssets || timelineChanged();
}

void ProjectChangeTracker::parameterValueChanged (int parameterIndex, float)
{
    // Leaves an earlier flag as it is: a parameter the user moved stays marked when the timeline
    // writes it afterwards.
    if (ScopedTimelineParameterWrites::isActive())
        return;
    if (parameterIndex >= 0 && parameterIndex < parameters.size())
        movedByUser[(size_t) parameterIndex] = true;
}
} // namespace gwk
