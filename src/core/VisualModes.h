// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace gwk
{
/** Number of visual modes, categories and modes per category. */
constexpr int kNumVisualModes = 80;
constexpr int kNumVisualCategories = 10;
constexpr int kModesPerCategory = 8;

/** Clamps a stored visual mode to 0..79. */
constexpr int clampVisualMode (int mode) noexcept { return mode < 0 ? 0 : (mode > kNumVisualModes - 1 ? kNumVisualModes - 1 : mode); }

/** The 80 display names ("1.1 Neon FFT Bars" ... "10.8 Studio Demo Showcase"), built afresh on each call. */
juce::StringArray getVisualModeNames();

/** The short, category-free name of mode 0..79 ("Neon FFT Bars"); empty outside the range. */
juce::String getVisualModeShortName (int mode);

/** Labels of the "visual_category" parameter. */
juce::StringArray getVisualCategoryNames();
} // namespace gwk
