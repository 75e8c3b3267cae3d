// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostcheck/PluginHost.h"

namespace gwk::host
{
// Failure is reported in the result: instance stays null and error holds a text. When only the
// instantiation fails, description is already filled in.
LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadedPlugin result;
    if (! bundle.exists())
    {
        result.error = "No plug-in at " + bundle.getFullPathName();
        return result;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        result.error = "No VST3 plug-in found in " + bundle.getFullPathName();
        return result;
    }

    // Copied by value, because the array owns the descriptions and deletes them on return.
    result.description = *found.getFirst();
    result.instance = format.createInstanceFromDescription (result.description, sampleRate, blockSize, result.error);
    if (result.instance == nullptr && result.error.isEmpty())
        result.error = "The plug-in could not be instantiated";
    return result;
}

juce::StringArray getParameterNames (juce::AudioPluginInstance& instance)
{
    juce::StringArray names;
    // The parameters belong to the instance; 256 is the longest name length asked for.
    for (auto* p : instance.getParameters())
        names.add (p->getName (256));
    return names;
}

juce::String describe (const LoadedPlugin& plugin)
{
    const auto& d = plugin.description;
    juce::String s;
    s << "Name:       " << d.name << "\n"
      << "Vendor:     " << d.manufacturerName << "\n"
      << "Version:    " << d.version << "\n"
      << "Category:   " << d.category << "\n"
      << "Format:     " << d.pluginFormatName << "\n";
    // After a failed load the fields above may be empty, and the error text ends the summary.
    if (plugin.instance == nullptr)
        return s + "Error:      " + plugin.error + "\n";

    auto& inst = *plugin.instance;
    const auto names = getParameterNames (inst);
    // The VST3 wrapper appends its own "Bypass" and "Program" parameters after the plug-in's.
    int own = names.size();
    // Counts back from the end only, so a parameter with one of these names further up still
    // counts. Ten names ending in "Bypass", "Program" give own = 8.
    while (own > 0 && (names[own - 1] == "Bypass" || names[own - 1] == "Program"))
        --own;
    s << "MIDI in:    " << (inst.acceptsMidi() ? "yes" : "no") << "\n"
      << "MIDI out:   " << (inst.producesMidi() ? "yes" : "no") << "\n"
      << "Buses:      " << inst.getTotalNumInputChannels() << " in, " << inst.getTotalNumOutputChannels() << " out\n"
      << "Parameters: " << own << " of its own (" << names.size() << " in all)\n";
    // The list shows all names, including the wrapper's, numbered from 1.
    for (int i = 0; i < names.size(); ++i)
        s << "  " << juce::String (i + 1).paddedLeft (' ', 3) << ". " << names[i] << "\n";
    s << "Programs:   " << inst.getNumPrograms() << "\n";
    // Programs are numbered from 0, matching the index passed to getProgramName.
    for (int i = 0; i < inst.getNumPrograms(); ++i)
        s << "  " << juce::String (i).paddedLeft (' ', 3) << ". " << inst.getProgramName (i) << "\n";
    return s;
}
} // namespace gwk::host
