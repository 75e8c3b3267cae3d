// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include "timeline/FXFilterType.h"
#include <juce_graphics/juce_graphics.h>

namespace gwk
{
/** The global post effects of one frame, filled from the "fx_" parameters (plus modulation). */
struct PostFXSettings
{
    float bloom = 0.0f;       // glow amount 0..1
    float glitch = 0.0f;      // glitch amount 0..1
    float chromatic = 0.0f;   // colour-split amount 0..1
    float crt = 0.0f;         // scanline amount
    int kaleidoscope = 1;     // kaleidoscope segments 1..12
    int mirror = 0;           // 0 off, 1 horizontal, 2 vertical, 3 quad
    float pixelate = 0.0f;    // retro grid amount
    float feedback = 0.0f;    // motion-trail amount 0..0.95 (passed to the underlay by the compositor)
    float vignette = 0.0f;    // vignette amount
    float pixelScale = 1.0f;  // frame pixels per reference pixel (framePixelScale): line widths, offsets,
                              // scanline pitch and grid steps are given in reference pixels
};

/** The stage's software post pass.

    Keeps a half-size copy of the last composed frame (the feedback image) and draws the motion-trail
    underlay, the global post effects and the snap filters over the picture with juce::Graphics. On a
    plain image context the full-frame washes, radial gradients and feedback copies go straight to
    the pixels instead (SoftwarePixels.h), byte for byte as juce::Graphics would draw them. Every
    effect is a wash, line, rectangle, gradient or copy of the feedback image drawn on top; none reads
    or rewrites the pixels of the frame being drawn. Every operation leaves the context's opacity at 1
    and its transform unchanged.
*/
class PostProcessingFX
{
public:
    /** Draws the previous frame, enlarged by 0.8 % on every side, under the new one. */
    void renderFeedbackTrailUnderlay (juce::Graphics& g, juce::Rectangle<float> bounds, float amount);

    /** Keeps a half-size copy (at least 64 x 64) of the finished frame for the next trail. */
    void captureFrameForFeedback (const juce::Image& frame);

    /** The global "fx_" effects (settings.feedback is not used here). */
    void applyPostFX (juce::Graphics& g, juce::Rectangle<float> bounds, const PostFXSettings& settings,
                      const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds);

    /** One snap filter (an FXFilterType value 0..11) at the given intensity (clamped to 1). Its
        sizes in pixels are reference pixels times pixelScale, the whole frame's (bounds may be a
        layer's rectangle). */
    void applySnapFilter (juce::Graphics& g, juce::Rectangle<float> bounds, int filter, float intensity,
                          const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds,
                          float pixelScale = 1.0f);

    juce::Image feedbackImage;
};
} // namespace gwk
