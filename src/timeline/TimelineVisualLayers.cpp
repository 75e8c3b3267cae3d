// SPDX-License-Identifier: GPL-3.0-or-later
// The visual tracks of the timeline document as layers: which tracks are composited, the order
// the layering mode composites them in, and their layer numbers and labels.
#include "TimelineModel.h"
#include <algorithm>

namespace gwk
{
namespace
{
// Treats the tracks after the audio block as visual layers, and works out their drawing order,
// numbers and labels from their position there. Tracks of a type outside the composited four, such
// as FX, are left out of the drawing order but still count in numbers and labels. The layering
// mode reverses order and end labels together.
bool isCompositedType (TimelineTrackType type) noexcept
{
    return type == TimelineTrackType::Scene || type == TimelineTrackType::Lyrics || type == TimelineTrackType::Logo
           || type == TimelineTrackType::Media;
}
} // namespace

int TimelineModel::getFirstVisualTrackIndex() const { return getNumAudioTracks(); }

int TimelineModel::getNumVisualTracks() const
{
    // Held across both reads, so that the total and the audio count describe the same track list.
    const juce::ScopedLock sl (lock);
    return (int) tracks.size() - getNumAudioTracks();
}

bool TimelineModel::isVisualTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    return isValidTrack (track) && isCompositedType (tracks[(size_t) track].type);
}

std::vector<int> TimelineModel::getVisualTracksInCompositingOrder() const
{
    const juce::ScopedLock sl (lock);
    const int first = getNumAudioTracks();
    const int n = (int) tracks.size();
    std::vector<int> order;
    // A negative difference would turn into a huge size_t, hence the floor of 0.
    order.reserve ((size_t) std::max (0, n - first));
    auto consider = [&] (int i) {
        if (isCompositedType (tracks[(size_t) i].type))
            order.push_back (i);
    };
    // The list runs from back to front: in a non-zero mode the first visual track comes last and
    // so lies in front.
    if (visualLayeringMode.load() != 0)
        for (int i = n - 1; i >= first; --i)
            consider (i);
    else
        for (int i = first; i < n; ++i)
            consider (i);
    return order;
}

int TimelineModel::getVisualLayerNumberForTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    const int first = getNumAudioTracks();
    // Audio tracks and indices out of range give -1, as layer numbers start at 1.
    if (track < first || track >= (int) tracks.size())
        return -1;
    return track - first + 1;
}

juce::String TimelineModel::getVisualLayerLabelForTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    return visualLayerLabel (track, getNumAudioTracks(), (int) tracks.size(), visualLayeringMode.load() != 0);
}

juce::String TimelineModel::visualLayerLabel (int track, int firstVisualTrack, int numTracks, bool topInFront)
{
    const int first = firstVisualTrack;
    const int n = numTracks;
    if (track < first || track >= n)
        return {};

    juce::String label = "L" + juce::String (track - first + 1);
    // With tracks 2 to 4 visual and the top in front: "L1 [Front]", "L2", "L3 [Base]". A lone
    // visual track takes this first branch.
    if (track == first)
        label << (topInFront ? " [Front]" : " [Base]");
    else if (track == n - 1)
        label << (topInFront ? " [Base]" : " [Front]");
    return label;
}
} // namespace gwk
