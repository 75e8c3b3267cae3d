// SPDX-License-Identifier: GPL-3.0-or-later
// A host restoring a plug-in state of about 1 MB made of one element repeated 40000 times (where the
// plug-in looks for and drops such elements), on the host's thread: the budget is under a second.
// And a session of many clips: the host's thread reads its document, not its media.
#include "core/PluginProcessor.h"
#include "shared/ProcessRunner.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

juce::MemoryBlock hostileState (const char* repeated)
{
    gwk::GlowdeckProcessor source;
    juce::MemoryBlock good;
    source.getStateInformation (good);
    auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    // Written as text: adding the elements one by one would search the list of children each time.
    const juce::String tag (repeated);
    const auto element = "<" + tag + " id=\"" + juce::String::repeatedString ("x", juce::jmax (1, 17 - tag.length())) + "\"/>";
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto end = text.lastIndexOf ("</");
    juce::MemoryOutputStream out;
    out << text.substring (0, end);
    for (int i = 0; i < 40000; ++i)
        out << element;
    out << text.substring (end);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (out.toString()), block);
    return block;
}

void restoreHostileState (benchmark::State& state, const char* repeated)
{
    // Left alive until the process ends: shutting JUCE down from a static destructor
    // races the destruction of other statics at exit.
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);
    const auto block = hostileState (repeated);
    gwk::GlowdeckProcessor proc;
    for (auto _ : state)
        proc.setStateInformation (block.getData(), (int) block.getSize());
    state.counters["bytes"] = (double) block.getSize();
}

/** A session of 40 clips of one video (each of another length, so each has its own thumbnail) and
    two audio files, stored by a host. */
juce::MemoryBlock sessionOfFortyVideoClips (const juce::File& folder)
{
    const auto video = folder.getChildFile ("film.mp4");
    gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                        { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=320x180:rate=30:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", video.getFullPathName() },
                        gwk::ProcessOptions::captureOutput(), 120000);
    gwk::GlowdeckProcessor source;
    auto& m = source.timelineModel;
    m.resetToBlankProject();
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto wav = folder.getChildFile ("song" + juce::String ((int) rate) + ".wav");
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> b (2, (int) rate * 60);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.25f * std::sin ((float) i * 0.03f));
        b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
        writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        writer.reset();
        m.importAudioFile (wav, 0.0, -1);
    }
    for (int i = 0; i < 40; ++i)
    {
        m.importVideoFile (video, i * 6.0, -1, false);
        m.trimMediaClip ((int) m.mediaClips.size() - 1, i * 6.0, 1.0 + 0.1 * i, 0.0, false);
    }
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

/** The time a host's thread spends in setStateInformation for that session (a fresh instance each time). */
void restoreSessionOfFortyVideoClips (benchmark::State& state)
{
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);
    const auto folder = juce::File::createTempFile ("auralith-restore-bench");
    folder.createDirectory();
    const auto block = sessionOfFortyVideoClips (folder);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto proc = std::make_unique<gwk::GlowdeckProcessor>();
        state.ResumeTiming();
        proc->setStateInformation (block.getData(), (int) block.getSize());
        state.PauseTiming();
        proc.reset();
        state.ResumeTiming();
    }
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (restoreSessionOfFortyVideoClips)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreHostileState, tile_overrides_40k, "ModularTileOverrides")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreHostileState, sessions_40k, "AuralithSession")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreHostileState, params_40k, "PARAM")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN();
