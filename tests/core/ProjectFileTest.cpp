// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "core/SafeXmlReader.h"
#include "core/VisualModes.h"
#include "support/TestSupport.h"
#include "timeline/TimelineTestHelpers.h"
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gwk;
using gwk::test::ScopedTempDir;
using gwk::test::setTracks;
using TT = TimelineTrackType;

namespace
{
float plain (GlowdeckProcessor& p, const char* id) { return getPlainParameterValue (p.parameters, id, -999.0f); }

juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text);
    return file;
}

juce::File writeWav (const juce::File& file, int numSamples, double rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    juce::AudioBuffer<float> b (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, 0.25f * std::sin ((float) i * 0.01f));
    writer->writeFromAudioSampleBuffer (b, 0, numSamples);
    return file;
}

/** A processor with a little of everything a project holds. */
void fillProject (GlowdeckProcessor& p, const juce::File& folder)
{
    setPlainParameterValue (p.parameters, "visual_mode", 42.0f);
    setPlainParameterValue (p.parameters, "grid_rows", 3.0f);
    setPlainParameterValue (p.parameters, "fx_bloom", 0.8f);
    p.setTileOverride (0, true, 17, 4);
    p.setTileOverride (35, true, 79, -1);
    p.overlayTitleText = "Night <Drive> & \"Co\"";
    p.logoFile = folder.getChildFile ("logo.png");
    p.objFile = folder.getChildFile ("model.obj");
    p.fragFile = juce::File();

    auto& m = p.timelineModel;
    setTracks (m, { TT::Audio, TT::Scene, TT::Lyrics, TT::FX });
    const juce::ScopedLock sl (m.lock);
    m.tracks[1].lanes = { { "fx_bloom", { { 0.0, 0.2f, 0.0f }, { 4.0, 0.9f, 0.5f } } } };
    m.tracks[1].activeAutomationParamID = m.tracks[1].automationParamID = "fx_bloom";
    m.tracks[1].points = m.tracks[1].lanes[0].keyframes;
    m.tracks[3].targetRouteTrack = 1;
    m.sceneClips.push_back ({ "Scene A", 1, 0.0, 8.0, -1, 33, 2, 2, 0.5f, 0.5f, 1.0f, 1.0f, TimelineModel::newSceneClipId() });
    m.lyricClips.push_back ({ 2, 1.0, 3.0, "hello" });
    m.fxClips.push_back ({ "Glitch", 3, 2.0, 1.0, FXFilterType::Glitch, 0.5f });
    m.automationLanes.push_back ({ "cam_yaw", { { 1.0, 0.3f, 0.0f } } });
}
} // namespace

//==============================================================================
TEST (ProjectFile, SaveLoadSaveGivesTheIdenticalFile)
{
    ScopedTempDir dir;
    const auto file = dir / "show.alproj";

    GlowdeckProcessor a;
    fillProject (a, dir.get());
    ASSERT_TRUE (a.saveProjectToFile (file, "Demo", 1920, 1080, 60));
    EXPECT_EQ (a.currentProjectFile, file.getFullPathName());
    const auto firstText = file.loadFileAsString();
    EXPECT_TRUE (firstText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("AuralithProject"));
    juce::StringArray order;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        order.add (xml->getAttributeName (i));
    EXPECT_EQ (order.joinIntoString (","), "version,name,width,height,fps,appliedSceneClip");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1.0");
    juce::StringArray children;
    for (auto* c : xml->getChildIterator())
        children.add (c->getTagName());
    EXPECT_EQ (children.joinIntoString (","), "AuralithState,CustomAssets,Timeline");
    EXPECT_EQ (xml->getChildByName ("AuralithState")->getChildByName ("ModularTileOverrides")->getNumChildElements(), 2);

    GlowdeckProcessor b;
    juce::String name;
    int w = 1, h = 2, fps = 3;
    ASSERT_TRUE (b.loadProjectFromFile (file, &name, &w, &h, &fps));
    EXPECT_EQ (name, "Demo");
    EXPECT_EQ (w, 1920);
    EXPECT_EQ (h, 1080);
    EXPECT_EQ (fps, 60);
    EXPECT_EQ (b.currentProjectFile, file.getFullPathName());
    EXPECT_EQ (plain (b, "visual_mode"), 42.0f);
    EXPECT_EQ (plain (b, "grid_rows"), 3.0f);
    EXPECT_NEAR (plain (b, "fx_bloom"), 0.8f, 1e-6f);
    EXPECT_EQ (b.getTileOverride (0).mode, 17);
    EXPECT_EQ (b.getTileOverride (0).palette, 4);
    EXPECT_TRUE (b.getTileOverride (35).enabled);
    EXPECT_FALSE (b.getTileOverride (1).enabled);
    EXPECT_EQ (b.overlayTitleText, a.overlayTitleText);
    EXPECT_EQ (b.logoFile, a.logoFile);
    EXPECT_EQ (b.objFile, a.objFile);
    EXPECT_EQ (b.fragFile, juce::File());
    EXPECT_EQ (b.timelineModel.captureSnapshot(), a.timelineModel.captureSnapshot());

    const auto again = dir / "again.alproj";
    ASSERT_TRUE (b.saveProjectToFile (again, name, w, h, fps));
    EXPECT_EQ (again.loadFileAsString(), firstText);
}

TEST (ProjectFile, AttributesAndPartsThatAreMissingKeepTheCurrentValues)
{
    ScopedTempDir dir;
    GlowdeckProcessor p;
    p.overlayTitleText = "Keep me";
    p.logoFile = dir / "keep.png";
    setPlainParameterValue (p.parameters, "fx_glitch", 0.4f);
    p.setTileOverride (3, true, 5, 5);
    const auto before = p.timelineModel.captureSnapshot();

    const auto file = writeText (dir / "My Show.alproj", "<AuralithProject version='7.3' width='640'/>");
    juce::String name = "old";
    int w = 1, h = 2, fps = 30;
    ASSERT_TRUE (p.loadProjectFromFile (file, &name, &w, &h, &fps));
    EXPECT_EQ (name, "My Show");
    EXPECT_EQ (w, 640);
    EXPECT_EQ (h, 2);
    EXPECT_EQ (fps, 30);
    EXPECT_EQ (p.overlayTitleText, "Keep me");
    EXPECT_EQ (p.logoFile, dir / "keep.png");
    EXPECT_NEAR (plain (p, "fx_glitch"), 0.4f, 1e-6f);
    EXPECT_TRUE (p.getTileOverride (3).enabled);
    EXPECT_EQ (p.timelineModel.captureSnapshot(), before);

    // Null pointers are fine; an empty asset list clears the assets, and a relative path names a
    // file beside the project (kept, and listed as unread, while it is missing).
    writeText (file, "<AuralithProject><CustomAssets logoFile='' objFile='models/relative.obj' fragFile='x.frag'/></AuralithProject>");
    ASSERT_TRUE (p.loadProjectFromFile (file, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE (p.overlayTitleText.isEmpty());
    EXPECT_EQ (p.logoFile, juce::File());
    EXPECT_EQ (p.objFile, (dir / "models").getChildFile ("relative.obj"));
    ASSERT_EQ (p.unreadProjectInputs.size(), 1u); // the model is the stage's to read
    EXPECT_EQ (p.unreadProjectInputs[0].describe(), "Cannot read the custom shader " + (dir / "x.frag").getFullPathName()
                                                        + ": it does not exist");
}

TEST (ProjectFile, LogoClipsProvideTheLogoWhenTheProjectHasNone)
{
    ScopedTempDir dir;
    const auto logo = (dir / "brand.png").getFullPathName();
    const auto file = writeText (dir / "p.alproj",
                                 "<AuralithProject><CustomAssets logoFile=''/><Timeline><Tracks><Track type='3'/></Tracks>"
                                 "<LogoClips><LogoClip sourceFile='" + logo + "'/><LogoClip sourceFile='/other.png'/></LogoClips>"
                                 "</Timeline></AuralithProject>");
    GlowdeckProcessor p;
    ASSERT_TRUE (p.loadProjectFromFile (file, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ (p.logoFile.getFullPathName(), logo);
}

TEST (ProjectFile, LegacyParameterStateBecomesOneScene)
{
    ScopedTempDir dir;
    const auto file = writeText (dir / "old preset.xml",
                                 "<AuralithState><PARAM id='visual_mode' value='200'/><PARAM id='grid_rows' value='0'/>"
                                 "<PARAM id='grid_cols' value='4'/><PARAM id='fx_bloom' value='0.25'/>"
                                 "<ModularTileOverrides><Tile index='40' mode='3'/><Tile index='2' mode='95'/></ModularTileOverrides>"
                                 "</AuralithState>");

    // With audio on the timeline the audio stays and only the scenes are replaced.
    {
        GlowdeckProcessor p;
        auto& m = p.timelineModel;
        setTracks (m, { TT::Audio, TT::Scene });
        {
            const juce::ScopedLock sl (m.lock);
            AudioClip a;
            a.name = "Mine";
            a.duration = 30.0;
            m.audioClips.push_back (a);
            m.sceneClips.push_back ({ "Old", 1 });
            m.sceneClips.push_back ({ "Older", 1 });
        }
        p.currentProjectFile = "/earlier/show.alproj";
        juce::String name;
        int w = 11, h = 22, fps = 33;
        ASSERT_TRUE (p.loadProjectFromFile (file, &name, &w, &h, &fps));
        EXPECT_EQ (name, "old preset");
        EXPECT_EQ (w, 11);
        EXPECT_EQ (h, 22);
        EXPECT_EQ (fps, 33);
        const juce::ScopedLock sl (m.lock);
        ASSERT_EQ (m.audioClips.size(), 1u);
        EXPECT_EQ (m.audioClips[0].name, "Mine");
        ASSERT_EQ (m.sceneClips.size(), 1u);
        EXPECT_EQ (m.sceneClips[0].visualMode, 79);
        EXPECT_EQ (m.sceneClips[0].gridRows, 1);
        EXPECT_EQ (m.sceneClips[0].gridCols, 4);
        EXPECT_EQ (m.sceneClips[0].duration, 30.0);
        EXPECT_EQ (plain (p, "visual_mode"), 79.0f);
        EXPECT_NEAR (plain (p, "fx_bloom"), 0.25f, 1e-6f);
        EXPECT_FALSE (p.getTileOverride (35).enabled);
        EXPECT_EQ (p.getTileOverride (2).mode, 79);
        EXPECT_EQ (p.getTileOverride (2).palette, -1);
        // Neither the parameter state nor the project before it is the project's own file now.
        EXPECT_TRUE (p.currentProjectFile.isEmpty()) << p.currentProjectFile;
    }

    // Without audio the demo project comes first, then its scenes give way to the one scene.
    {
        GlowdeckProcessor p;
        setTracks (p.timelineModel, { TT::Scene });
        ASSERT_TRUE (p.loadProjectFromFile (file, nullptr, nullptr, nullptr, nullptr));
        auto& m = p.timelineModel;
        const juce::ScopedLock sl (m.lock);
        ASSERT_EQ (m.audioClips.size(), 1u);
        EXPECT_EQ (m.audioClips[0].name, TimelineModel::kDemoLoopName);
        EXPECT_EQ (m.tracks.size(), 4u);
        ASSERT_EQ (m.sceneClips.size(), 1u);
        EXPECT_EQ (m.sceneClips[0].visualMode, 79);
        EXPECT_EQ (m.sceneClips[0].name, getVisualModeNames()[79]);
        EXPECT_EQ (m.sceneClips[0].track, m.getFirstTrackOfType (TT::Scene));
        EXPECT_EQ (m.sceneClips[0].duration, 16.0);
        EXPECT_EQ (m.lyricClips.size(), 2u);
        EXPECT_FALSE (m.undo());
        // The file's parameters win over what the demo reset set.
        EXPECT_NEAR (plain (p, "fx_bloom"), 0.25f, 1e-6f);
        EXPECT_EQ (plain (p, "grid_cols"), 4.0f);
    }
}

TEST (ProjectFile, BadFilesReturnFalseAndChangeNothing)
{
    ScopedTempDir dir;
    juce::String deep; // well formed, only too deep
    for (int i = 0; i < 5000; ++i)
        deep << "<Tracks>";
    for (int i = 0; i < 5000; ++i)
        deep << "</Tracks>";

    const std::vector<std::pair<const char*, juce::String>> cases = {
        { "empty.alproj", "" },
        { "byte-order mark only.alproj", juce::String::fromUTF8 ("\xef\xbb\xbf") },
        { "text.alproj", "not xml at all" },
        { "truncated.alproj", "<?xml version=\"1.0\"?>\n<AuralithProject name=\"x\"><AuralithState><PARAM id=\"fx_bloom\" va" },
        { "foreign.alproj", "<SomethingElse name='x'/>" },
        { "entities.alproj", "<!DOCTYPE a [<!ENTITY a \"&a;&a;\">]><AuralithProject name='&a;'/>" },
        { "instruction.alproj", "<?xml version=\"1.0\"?><AuralithProject><Timeline><?pi data?>text</Timeline></AuralithProject>" },
        { "mismatched.alproj", "<AuralithProject><Timeline></AuralithProject>" },
        { "angle in value.alproj", "<AuralithProject name=\"</x>\"><Timeline/></AuralithProject>" },
        { "deep.alproj", "<AuralithProject><Timeline>" + deep + "</Timeline></AuralithProject>" },
        { "bare ampersand.alproj", "<AuralithState>&</AuralithState>;<??>*" }, // hung the parser
    };

    GlowdeckProcessor p;
    p.currentProjectFile = "/previous.alproj";
    setPlainParameterValue (p.parameters, "fx_bloom", 0.6f);
    const auto before = p.timelineModel.captureSnapshot();
    for (const auto& [fileName, text] : cases)
    {
        const auto file = writeText (dir / fileName, text);
        juce::String name = "unchanged";
        int w = 5;
        EXPECT_FALSE (p.loadProjectFromFile (file, &name, &w, nullptr, nullptr)) << fileName;
        EXPECT_EQ (name, "unchanged") << fileName;
        EXPECT_EQ (w, 5) << fileName;
    }
    EXPECT_FALSE (p.loadProjectFromFile (dir / "missing.alproj", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE (p.loadProjectFromFile (dir.get(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE (p.loadProjectFromFile (juce::File ("/dev/zero"), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ (p.currentProjectFile, "/previous.alproj");
    EXPECT_NEAR (plain (p, "fx_bloom"), 0.6f, 1e-6f);
    EXPECT_EQ (p.timelineModel.captureSnapshot(), before);
}

// The parser's cost grows with references times the length of the value holding them, and with the
// square of an element's attributes in the parameter state: such files are refused before parsing.
TEST (ProjectFile, ReferencesAndAttributesBeyondAnyProjectAreRefusedQuickly)
{
    ScopedTempDir dir;
    auto project = [] (const juce::String& rootAttributes, const juce::String& title, const juce::String& body = {}) {
        return "<?xml version=\"1.0\"?>\n<AuralithProject name=\"x\"" + rootAttributes + "><CustomAssets overlayTitleText=\""
               + title + "\"/>" + body + "</AuralithProject>";
    };
    auto repeated = [] (const char* text, int count) {
        juce::MemoryOutputStream out;
        for (int i = 0; i < count; ++i)
            out << text;
        return out.toString();
    };
    auto attributes = [] (int count) {
        juce::MemoryOutputStream out;
        for (int i = 0; i < count; ++i)
            out << " a" << i << "=\"1\"";
        return out.toString();
    };

    // Well-formed, but beyond what a project holds: refused with that reason, not as damage.
    const auto references = "it holds more escaped characters (references such as &amp;) than a project file can";
    const auto tooManyAttributes = "an element holds more attributes than a project file's can (at most 1024)";
    struct Case { const char* name; juce::String text; juce::String why; };
    const Case refused[] = {
        { "a million references in one value", project ({}, repeated ("&amp;&#65;", 500000)), references },
        { "a million references in text", project ({}, {}, "<Timeline>" + repeated ("&lt;", 1000000) + "</Timeline>"), references },
        { "references in a long value", project ({}, repeated ("&amp;", 2000) + repeated ("x", 200000)), references },
        { "200000 attributes", project (attributes (200000), {}), tooManyAttributes },
        { "1025 attributes", project (attributes (1025), {}), tooManyAttributes },
        { "elements 65 deep", project ({}, {}, repeated ("<a>", 65) + repeated ("</a>", 65)),
          "it nests elements deeper than a project file can (at most 64 levels)" },
    };
    GlowdeckProcessor p;
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeText (dir / "hostile.alproj", c.text);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (p.loadProjectFromFile (file, nullptr, nullptr, nullptr, nullptr));
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (15)); // a hang guard
        juce::String why;
        EXPECT_EQ (parseXmlFileSafely (file, &why), nullptr);
        EXPECT_EQ (why, c.why);
    }

    // Real texts with references load, and so does an element with as many attributes as allowed.
    const auto title = repeated ("Rock &amp; Roll &quot;Live&quot; &#10;", 500);
    ASSERT_TRUE (p.loadProjectFromFile (writeText (dir / "fine.alproj", project (attributes (1023), title)),
                                        nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ (p.overlayTitleText, repeated ("Rock & Roll \"Live\" \n", 500));
}

TEST (ProjectFile, FilesBeyondAProjectsSizeOrElementBudgetAreRefusedWithTheReason)
{
    ScopedTempDir dir;
    const auto peakKilobytes = [] {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return (long) usage.ru_maxrss;
    };
    const auto elements = [&] (const char* name, int count) {
        juce::FileOutputStream out (dir / name);
        out << "<AuralithProject name=\"x\">";
        for (int i = 1; i < count; ++i)
            out << "<a/>";
        out << "</AuralithProject>";
        out.flush();
        return dir / name;
    };

    // 100 MB of "<a/>" (the parser would hold 1.35 GB), refused from its size before it is read;
    // 16 MB of them, four million elements, refused by their count before the parser sees them.
    const auto large = elements ("large.alproj", 25 * 1024 * 1024);
    const auto crowded = elements ("crowded.alproj", 4 * 1024 * 1024 - 16);
    struct Case { juce::File file; const char* why; };
    const Case refused[] = {
        { large, "it is larger than a project file can be (100.0 MB; at most 16.0 MB)" },
        { crowded, "it holds more elements than a project file can (at most 250,000)" },
    };
    GlowdeckProcessor p;
    const auto peakBefore = peakKilobytes();
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (p.loadProjectFromFile (c.file, nullptr, nullptr, nullptr, nullptr));
        juce::String why;
        EXPECT_EQ (parseXmlFileSafely (c.file, &why), nullptr);
        EXPECT_EQ (why, c.why);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (15)); // a hang guard
    }
    // Text, its copies and the check: well under what parsing either file would take.
    EXPECT_LT (peakKilobytes() - peakBefore, 200 * 1024);

    // As many elements as the budget allows load; a failure of another kind gives no reason.
    EXPECT_TRUE (p.loadProjectFromFile (elements ("full.alproj", 250000), nullptr, nullptr, nullptr, nullptr));
    juce::String why;
    EXPECT_EQ (parseXmlFileSafely (writeText (dir / "broken.alproj", "<AuralithProject>"), &why), nullptr);
    EXPECT_TRUE (why.isEmpty());
}

TEST (ProjectFile, HostileValuesAreClampedOrDropped)
{
    ScopedTempDir dir;
    const auto file = writeText (dir / "h.alproj",
                                 "<AuralithProject width='1e99' height='-2147483648' fps='nan'>"
                                 "<AuralithState><PARAM id='fx_bloom' value='nan'/><PARAM id='visual_mode' value='1e300'/>"
                                 "<PARAM id='grid_cols' value='-inf'/><PARAM/><PARAM id='nope' value='3'/>"
                                 "<ModularTileOverrides><Tile index='-2147483648'/><Tile index='4' mode='-9' palette='99'/></ModularTileOverrides>"
                                 "</AuralithState><Unknown/></AuralithProject>");
    GlowdeckProcessor p;
    int w = 0, h = 0, fps = 25;
    ASSERT_TRUE (p.loadProjectFromFile (file, nullptr, &w, &h, &fps));
    EXPECT_EQ (w, INT_MAX);
    EXPECT_EQ (h, INT_MIN);
    EXPECT_EQ (fps, 25);
    EXPECT_TRUE (std::isfinite (plain (p, "fx_bloom")));
    EXPECT_EQ (plain (p, "visual_mode"), 79.0f);
    EXPECT_EQ (plain (p, "grid_cols"), 1.0f);
    EXPECT_EQ (p.getTileOverride (4).mode, 0);
    EXPECT_EQ (p.getTileOverride (4).palette, 9);
}

TEST (ProjectFile, TransportStopsAndAudioIsReadAgainOnLoad)
{
    ScopedTempDir dir;
    const auto wav = writeWav (dir / "beat.wav", 24000, 48000.0);
    const auto file = writeText (dir / "a.alproj",
                                 "<AuralithProject><Timeline><Tracks><Track/></Tracks><AudioClips>"
                                 "<AudioClip sourceFile='" + wav.getFullPathName() + "'/></AudioClips></Timeline></AuralithProject>");
    GlowdeckProcessor p;
    p.timelineModel.isPlaying = true;
    p.timelineModel.playheadSeconds = 3.0;
    ASSERT_TRUE (p.loadProjectFromFile (file, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE (p.timelineModel.isPlaying.load());
    EXPECT_EQ (p.timelineModel.playheadSeconds.load(), 0.0);
    const juce::ScopedLock sl (p.timelineModel.lock);
    ASSERT_EQ (p.timelineModel.audioClips.size(), 1u);
    EXPECT_EQ (p.timelineModel.audioClips[0].duration, 0.5);
    EXPECT_EQ (p.timelineModel.audioClips[0].name, "beat");
}

TEST (ProjectFile, FailedSaveKeepsThePreviousFile)
{
    ScopedTempDir dir;
    const auto file = dir / "keep.alproj";
    GlowdeckProcessor p;
    fillProject (p, dir.get());
    ASSERT_TRUE (p.saveProjectToFile (file, "First", 1280, 720, 30));
    const auto original = file.loadFileAsString();

    // A file size limit makes the write fail part-way, as a full disk would.
    {
        const juce::ScopedLock sl (p.timelineModel.lock);
        for (int i = 0; i < 200; ++i)
            p.timelineModel.lyricClips.push_back ({ 2, (double) i, i + 0.5, "a much longer project than before" });
        const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit old {};
        getrlimit (RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = (rlim_t) original.getNumBytesAsUTF8() + 100;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
        const bool saved = p.saveProjectToFile (file, "Second", 1280, 720, 30);
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
        EXPECT_FALSE (saved);
    }
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (p.currentProjectFile, file.getFullPathName());
    EXPECT_EQ (dir.get().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left behind";

    // A folder that does not exist, or a folder in place of the file.
    EXPECT_FALSE (p.saveProjectToFile ((dir / "missing").getChildFile ("x.alproj"), "x", 1, 1, 1));
    EXPECT_FALSE (p.saveProjectToFile (dir.get(), "x", 1, 1, 1));
    EXPECT_EQ (p.currentProjectFile, file.getFullPathName());

    // A pipe, or a link to one, is never replaced by a regular file.
    const auto fifo = dir / "pipe.alproj";
    const auto toFifo = dir / "to-pipe.alproj";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::symlink ("pipe.alproj", toFifo.getFullPathName().toRawUTF8()), 0);
    for (const auto& f : { fifo, toFifo })
        EXPECT_FALSE (p.saveProjectToFile (f, "x", 1, 1, 1)) << f.getFileName();
    struct stat info {};
    ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_EQ (p.currentProjectFile, file.getFullPathName());
    fifo.deleteFile();
    toFifo.deleteFile();

    // And the next good save replaces the file.
    ASSERT_TRUE (p.saveProjectToFile (file, "Second", 1280, 720, 30));
    juce::String name;
    ASSERT_TRUE (p.loadProjectFromFile (file, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ (name, "Second");
}

TEST (ProjectFile, SavingThroughASymbolicLinkReplacesItsTargetAndKeepsItsPermissions)
{
    ScopedTempDir dir;
    ASSERT_TRUE ((dir / "real").createDirectory());
    ASSERT_TRUE ((dir / "links").createDirectory());
    const auto target = dir / "real/show.alproj";
    GlowdeckProcessor p;
    fillProject (p, dir.get());
    ASSERT_TRUE (p.saveProjectToFile (target, "Original", 1280, 720, 30));
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    // A relative link, and an absolute link to that link.
    const auto relative = dir / "links/relative.alproj";
    const auto absolute = dir / "links/absolute.alproj";
    ASSERT_EQ (::symlink ("../real/show.alproj", relative.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (relative.getFullPathName().toRawUTF8(), absolute.getFullPathName().toRawUTF8()), 0);

    int saves = 0;
    for (const auto& link : { relative, absolute })
    {
        SCOPED_TRACE (link.getFileName());
        const auto name = "Through a link " + juce::String (++saves);
        ASSERT_TRUE (p.saveProjectToFile (link, name, 1920, 1080, 60));
        EXPECT_TRUE (link.isSymbolicLink());
        struct stat info {};
        ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0640u);
        EXPECT_EQ (p.currentProjectFile, link.getFullPathName());

        GlowdeckProcessor q;
        juce::String loaded;
        ASSERT_TRUE (q.loadProjectFromFile (target, &loaded, nullptr, nullptr, nullptr));
        EXPECT_EQ (loaded, name);
    }
    // Nothing else appeared beside the links or the target.
    EXPECT_EQ ((dir / "links").getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_EQ ((dir / "real").getNumberOfChildFiles (juce::File::findFiles), 1);

    // A link to a file that does not exist yet creates that file; a loop of links is refused.
    const auto dangling = dir / "links/new.alproj";
    ASSERT_EQ (::symlink ("../real/new.alproj", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (p.saveProjectToFile (dangling, "New", 640, 360, 25));
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_TRUE ((dir / "real/new.alproj").existsAsFile());
    const auto loopA = dir / "links/a.alproj", loopB = dir / "links/b.alproj";
    ASSERT_EQ (::symlink ("b.alproj", loopA.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("a.alproj", loopB.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (p.saveProjectToFile (loopA, "Loop", 640, 360, 25));
}

TEST (ProjectFile, TheFileNamesTheSceneClipItsValuesBelongTo)
{
    // The demo's clips: Intro 0-4 s (at the playhead on opening), Drop 4-8 s. A file keeps the
    // studio's record; opening it takes the record back when its clip is still there, and a file
    // written before the record was kept adopts the clip at the playhead.
    ScopedTempDir dir;
    const auto file = dir / "record.alproj";
    GlowdeckProcessor studio;
    const auto intro = studio.timelineModel.sceneClips[0].id;
    const auto drop = studio.timelineModel.sceneClips[1].id;

    struct Case { const char* what; juce::String stored; juce::int64 expected; };
    const Case cases[] = {
        { "the Drop's values", juce::String (drop), drop },
        { "the Intro's values", juce::String (intro), intro },
        { "no clip's values", "0", 0 },
        { "a clip that is gone", "987654321", 0 },
        { "written before the record: the clip at the playhead", {}, intro },
        { "not a number: as before the record", "-3", intro },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        studio.appliedSceneClipId = drop;
        ASSERT_TRUE (studio.saveProjectToFile (file, "Record", 320, 180, 10));
        auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("appliedSceneClip"), juce::String (drop));
        if (c.stored.isEmpty())
            xml->removeAttribute ("appliedSceneClip");
        else
            xml->setAttribute ("appliedSceneClip", c.stored);
        ASSERT_TRUE (xml->writeTo (file));

        GlowdeckProcessor opened;
        opened.appliedSceneClipId = 42;
        ASSERT_TRUE (opened.loadProjectFromFile (file, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ (opened.appliedSceneClipId, c.expected);
    }

    // A record naming no clip of the document is saved as none.
    studio.appliedSceneClipId = 987654321;
    ASSERT_TRUE (studio.saveProjectToFile (file, "Record", 320, 180, 10));
    EXPECT_EQ (juce::parseXML (file)->getStringAttribute ("appliedSceneClip"), "0");

    // The session a host or a restart brings back keeps it the same way.
    studio.appliedSceneClipId = drop;
    juce::MemoryBlock state;
    studio.getStateInformation (state);
    GlowdeckProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.appliedSceneClipId, drop);
}
