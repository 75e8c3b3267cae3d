// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeliveryTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include "visual/VisualizerCanvas.h"

#include <gtest/gtest.h>

namespace gwk::test
{
/** What an export session against a scripted encoder needs: the demo project, its stage (not
    drawing on its own), the launcher, a probe that found no GPU family and a folder for the files. */
struct ExportSessionFixture : ::testing::Test
{
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    FakeProcessLauncher launcher;
    HardwareCodecRecommendation probe; // no GPU family
    ScopedTempDir dir;

    void SetUp() override { stage.stopTimer(); }

    float plain (const char* id) { return getPlainParameterValue (processor.parameters, id); }
};
} // namespace gwk::test
