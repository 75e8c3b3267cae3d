// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ModulationMatrix.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>

using namespace gwk;

namespace
{
// Fills a feature frame by hand, routes features through the modulation parameters of a real
// processor and checks the offsets the matrix computes from them. A test sets frame fields, writes
// routes with setSlot and calls eval, which reads the parameters, the frame and a time. An offset
// is the source's value times the slot's depth, summed over the slots that share a target. The
// fixture is built afresh for each test, but routes set earlier within one test stay in force
// until their slot is rewritten.
struct MatrixFixture : ::testing::Test
{
    GlowdeckProcessor proc;
    ModulationMatrix matrix;
    AudioFeatureFrame frame {};

    void setSlot (int slot, int source, int target, float depth)
    {
        const auto prefix = "mod" + juce::String (slot) + "_";
        setPlainParameterValue (proc.parameters, prefix + "source", (float) source);
        setPlainParameterValue (proc.parameters, prefix + "target", (float) target);
        setPlainParameterValue (proc.parameters, prefix + "depth", depth);
    }

    ModulationOffsets eval (double t = 0.0) { return matrix.evaluate (proc.parameters, frame, t); }
};

// Walks the whole offset array, so a stray write to an unrelated target fails too, and the message
// gives its index.
void expectAllZero (const ModulationOffsets& o)
{
    for (int i = 0; i < numModulationTargets; ++i)
        EXPECT_EQ (o[i], 0.0f) << "target " << i;
}
} // namespace

TEST_F (MatrixFixture, AllSourcesNoneGivesZeroOffsets)
{
    frame.bandBass = 1.5f;
    frame.beatEnvelope = 1.0f;
    expectAllZero (eval (0.5));

    // A target of "None" or a depth of 0 also leaves everything at 0.
    setSlot (1, modSourceBass, modTargetNone, 1.0f);
    // Slot 1 has a live source but no target, and slot 2 has both but no depth, so each of the two
    // ways to switch a slot off is tried with a non-zero feature behind it.
    setSlot (2, modSourceBeat, modTargetBloom, 0.0f);
    expectAllZero (eval (0.5));
}

TEST_F (MatrixFixture, SlotsOnOneTargetAddUpUnclamped)
{
    frame.bandBass = 1.2f;
    setSlot (1, modSourceBass, modTargetBloom, 0.5f);
    setSlot (3, modSourceBass, modTargetBloom, 0.5f);
    const auto o = eval();
    EXPECT_NEAR (o[modTargetBloom], 1.2f, 1e-5f); // the stage clamps bloom to 1, not the matrix
    for (int i = 0; i < numModulationTargets; ++i)
        if (i != modTargetBloom)
            EXPECT_EQ (o[i], 0.0f);
}

TEST_F (MatrixFixture, BeatToCameraDistanceWithNegativeDepth)
{
    frame.beatEnvelope = 1.0f;
    setSlot (2, modSourceBeat, modTargetCameraDistance, -1.0f);
    const auto o = eval();
    EXPECT_FLOAT_EQ (o[modTargetCameraDistance], -1.0f);
    // The stage applies cam_distance - 2 * o: two units further out.
    EXPECT_FLOAT_EQ (3.5f - 2.0f * o[modTargetCameraDistance], 5.5f);
}

TEST_F (MatrixFixture, EverySourceReadsItsFeature)
{
    frame.bandSub = 0.1f;
    frame.bandBass = 0.2f;
    frame.bandLowMid = 0.3f;
    frame.bandHighMid = 0.4f;
    frame.bandAir = 0.5f;
    frame.rms = 0.6f;
    frame.beatEnvelope = 0.7f;
    frame.stereoWidth = 0.8f;
    frame.spectralCentroid = 0.9f;
    const float expected[] = { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f };
    for (int s = 0; s < 10; ++s)
        EXPECT_FLOAT_EQ (matrix.getSourceValue (s, frame, 0.25), expected[s]) << "source " << s;
    // Source numbers past the end or below zero read as 0 and do not index anything.
    EXPECT_EQ (matrix.getSourceValue (12, frame, 0.25), 0.0f);
    EXPECT_EQ (matrix.getSourceValue (-3, frame, 0.25), 0.0f);

    // Through the parameters: each source on its own target, depth 1 (sources 1..9 onto targets 1..9 etc.).
    for (int s = 1; s <= 11; ++s)
    {
        // The same slot is rewritten on each pass, so the previous route is gone. The target is
        // one above the source: source 1 drives target 2 and source 11 drives target 12, which
        // keeps clear of target 0, "None".
        setSlot (1, s, 1 + (s % 12), 1.0f);
        const auto o = eval (0.25);
        EXPECT_FLOAT_EQ (o[1 + (s % 12)], matrix.getSourceValue (s, frame, 0.25)) << "source " << s;
    }
}

TEST_F (MatrixFixture, OscillatorsFollowTheClock)
{
    struct Case { double t; float sine, saw; };
    const Case cases[] = {
        { 0.0, 0.5f, 0.0f }, { 0.5, 1.0f, 0.25f }, { 1.0, 0.5f, 0.5f }, { 1.5, 0.0f, 0.75f },
        { 3.0, 0.5f, 0.5f }, { 1000.25, 0.5f + 0.5f * std::sin (juce::MathConstants<float>::pi * 0.25f), 0.125f },
        { -1.0, 0.5f, -0.5f }, // the saw keeps the sign of a negative time
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (ModulationMatrix::lfoSine (c.t), c.sine, 1e-5f) << "t=" << c.t;
        EXPECT_NEAR (ModulationMatrix::lfoSaw (c.t), c.saw, 1e-5f) << "t=" << c.t;
    }

    // At t = 0.5 the sine stands at 1 and the saw at 0.25, so depths 0.5 and 1 give 0.5 and 0.25.
    setSlot (1, modSourceLfoSine, modTargetHueShift, 0.5f);
    setSlot (2, modSourceLfoSaw, modTargetCameraYaw, 1.0f);
    const auto o = eval (0.5);
    EXPECT_NEAR (o[modTargetHueShift], 0.5f, 1e-6f);
    EXPECT_NEAR (o[modTargetCameraYaw], 0.25f, 1e-6f);
}

TEST_F (MatrixFixture, AllTargetsAreWrittenAndEvaluationIsRepeatable)
{
    frame.bandAir = 1.0f;
    for (int target = 1; target < numModulationTargets; ++target)
    {
        // Moving slot 4 on to the next target must also release the previous one, which the inner
        // loop checks by expecting 0 there.
        setSlot (4, modSourceAir, target, -0.25f);
        const auto a = eval (2.0);
        const auto b = eval (2.0);
        for (int i = 0; i < numModulationTargets; ++i)
        {
            EXPECT_FLOAT_EQ (a[i], i == target ? -0.25f : 0.0f) << "target " << target << " entry " << i;
            EXPECT_EQ (a[i], b[i]);
        }
    }
}
