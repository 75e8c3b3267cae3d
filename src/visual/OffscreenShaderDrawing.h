// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include "visual/Mesh3D.h"

#include <juce_graphics/juce_graphics.h>
#include <functional>

namespace gwk
{
/** What one picture of a scene shader is drawn from: the values the stage's OpenGL scene pass
    gives its uniforms (uResolution is the picture's size). */
struct SceneShaderInputs
{
    int width = 1, height = 1;
    int subMode = 0;
    double time = 0.0;
    AudioFeatureFrame frame {};
    Camera3DSettings camera;
    ColorPalette palette;
};

/** Draws fragment shaders into software images through an OpenGL 3.2 core context of its own,
    made offscreen with EGL (Mesa's surfaceless platform, else the default display with a small
    pbuffer). libEGL is opened at run time, so a machine without it runs everything else and
    only these drawings are refused, with the reason.

    All OpenGL work happens on one thread of this module's own, which holds the context for the
    life of the process: callers on any thread (the message thread, the OpenGL thread of a stage
    whose own context is current there, an export) hand it a job and wait. Programs are kept per
    source, so a shader is compiled once however many frames draw it. */
namespace offscreenshader
{
/** Draws `source` (a plain fragment shader, or a mainImage body, wrapped as the stage wraps it)
    over the palette's background as a width x height opaque ARGB picture into `picture`, row 0
    at the top. On failure returns false with `whyNot` in words for the user (the driver's
    compile log, or why no OpenGL context could be made). `shouldStop`, when given, is asked while
    the caller waits: a drawing that never ends is then given up (and the drawing thread stays
    refused until it comes back). */
bool draw (const juce::String& source, const SceneShaderInputs& inputs, juce::Image& picture, juce::String& whyNot,
           const std::function<bool()>& shouldStop = {});

/** Empty when shaders can be drawn here; otherwise why not. Opens the context on first use. */
juce::String whyUnavailable();
} // namespace offscreenshader
} // namespace gwk
