// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EffectsLibraryTestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace gwk::test::studio
{
/** An editor that keeps its alerts and overwrite questions instead of showing them. */
struct RecordingEditor : GlowdeckEditor
{
    using GlowdeckEditor::GlowdeckEditor;

    struct Failure
    {
        juce::String title, message;
    };
    std::vector<Failure> failures;
    std::vector<juce::File> overwriteQuestions;

    void showFailure (const juce::String& title, const juce::String& message) override
    {
        failures.push_back ({ title, message });
    }
    void askToOverwrite (const juce::File& target) override { overwriteQuestions.push_back (target); }

    /** "Save changes to <name>?" asked: the names, in order. Answered at once with autoAnswer when
        it is set (Don't Save unless a test says otherwise), else left for the test to answer. */
    std::vector<juce::String> saveChangesQuestions;
    std::optional<SaveChangesAnswer> autoAnswer = SaveChangesAnswer::dontSave;
    void askToSaveChanges (const juce::String& projectName) override
    {
        saveChangesQuestions.push_back (projectName);
        if (autoAnswer)
            saveChangesAnswered (*autoAnswer);
    }
};

/** Makes processors built meanwhile believe they run under the given plug-in wrapper. */
class ScopedWrapperType
{
public:
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type)
        : old (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    }
    ~ScopedWrapperType()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = old;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }

private:
    juce::AudioProcessor::WrapperType old;
};

/** A processor under a private home, and an editor built for it in a plug-in host (or, with
    standalone(), under the standalone wrapper). The stages' timers are stopped: tests drive them. */
struct EditorFixture : ::testing::Test
{
    ScopedHome home;
    std::unique_ptr<ScopedWrapperType> wrapper;
    std::unique_ptr<GlowdeckProcessor> processor;
    std::unique_ptr<RecordingEditor> editor;

    EditorFixture() { build (juce::AudioProcessor::wrapperType_VST3); }
    ~EditorFixture() override
    {
        editor.reset();
        processor.reset();
    }

    void build (juce::AudioProcessor::WrapperType type)
    {
        editor.reset();
        processor.reset();
        wrapper.reset();
        wrapper = std::make_unique<ScopedWrapperType> (type);
        processor = std::make_unique<GlowdeckProcessor>();
        editor = std::make_unique<RecordingEditor> (*processor);
        editor->mainCanvas.stopTimer();
    }
    void standalone() { build (juce::AudioProcessor::wrapperType_Standalone); }

    TimelineModel& model() { return processor->timelineModel; }
    float plain (const char* id) const { return getPlainParameterValue (processor->parameters, id, -999.0f); }
};

/** Does what a user's click does on a button whose state the editor sets. */
inline void click (juce::Button& b)
{
    ASSERT_TRUE (b.onClick != nullptr) << b.getButtonText();
    b.onClick();
}

/** Picks a combo item as a user would (with change notification). */
inline void pick (juce::ComboBox& combo, int itemId) { combo.setSelectedId (itemId, juce::sendNotificationSync); }

inline juce::KeyPress key (int code, int mods = 0) { return juce::KeyPress (code, juce::ModifierKeys (mods), 0); }

/** A left-button drag sent straight to a component: press at from, one move per point, release at
    the last point. */
inline void leftDrag (juce::Component& target, juce::Point<int> from, std::initializer_list<juce::Point<int>> path)
{
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);
    const auto down = from.toFloat();
    auto event = [&] (juce::Point<int> at, juce::ModifierKeys mods, bool dragged) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &target, &target, juce::Time::getCurrentTime(), down,
                                 juce::Time::getCurrentTime(), 1, dragged);
    };
    target.mouseDown (event (from, held, false));
    auto last = from;
    for (const auto& p : path)
    {
        target.mouseDrag (event (p, held, true));
        last = p;
    }
    target.mouseUp (event (last, juce::ModifierKeys(), true));
}
} // namespace gwk::test::studio
