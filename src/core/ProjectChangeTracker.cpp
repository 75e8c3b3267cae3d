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

juce::String ProjectChangeTracker::documentText() const
{
    juce::XmlElement document ("Document");
    processor.writeCustomAssetsXml (document);
    processor.appendTileOverridesXml (document);
    if (auto timeline = processor.timelineModel.saveToXml())
        document.addChildElement (timeline.release());
    return document.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

void ProjectChangeTracker::markUnchanged()
{
    baselineDocument = documentText();
    baselineValues.clear();
    for (int i = 0; i < parameters.size(); ++i)
    {
        baselineValues.push_back (parameters[i]->getValue());
        movedByUser[(size_t) i] = false;
    }
    forcedChange = false;
}

bool ProjectChangeTracker::hasChanges() const
{
    if (forcedChange.load())
        return true;
    for (int i = 0; i < parameters.size() && i < (int) baselineValues.size(); ++i)
        if (movedByUser[(size_t) i].load()
            && std::abs (parameters[i]->getValue() - baselineValues[(size_t) i]) > valueTolerance)
            return true;
    return documentText() != baselineDocument;
}

void ProjectChangeTracker::parameterValueChanged (int parameterIndex, float)
{
    if (ScopedTimelineParameterWrites::isActive())
        return;
    if (parameterIndex >= 0 && parameterIndex < parameters.size())
        movedByUser[(size_t) parameterIndex] = true;
}
} // namespace gwk
