// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include <juce_graphics/juce_graphics.h>

namespace gwk
{
/** Everything the OpenGL pipeline compiles and uploads: the four built-in GLSL sources, the custom
    scene source (the ray-marched scene until the user loads a fragment shader file, plain GLSL or
    a mainImage body) and the 512 x 2 audio image that carries one feature frame into the shaders.

    Makes no OpenGL call. Belongs to the thread that owns it: the stage's library lives on the
    message thread; the OpenGL thread fills and uploads an audio image of its own. */
class ShaderLibrary
{
public:
    static constexpr int audioImageWidth = 512;
    static constexpr int audioImageHeight = 2;

    ShaderLibrary();

    static juce::String getDefaultVertexShader();
    static juce::String getRaymarchedSDFShader();
    static juce::String getFeedbackAndGaussianBlurShader();
    static juce::String getPostFXUberShader();

    /** Rewrites all 1024 pixels of audioImage: row 0 the spectrum (R), the lower bar's peak (G)
        and the beat envelope (B); row 1 the waveforms (R mid, G left, B right). */
    void updateAudioFFTTextureImage (const AudioFeatureFrame& frame);

    /** A mainImage body without its own "void main()" is wrapped into a complete GLSL 1.50
        fragment shader; any other source comes back unchanged. */
    static juce::String wrapShadertoySourceIfNeeded (const juce::String& source);

    /** Replaces the custom scene source (stored wrapped); the remembered file stays. */
    void setCustomFragmentShaderSource (const juce::String& source);

    /** Loads a regular, non-empty file as the custom scene source and remembers it with its
        modification time. False, and nothing changes, for anything else. */
    bool loadCustomFragmentShaderFromFile (const juce::File& file);

    /** Reloads the remembered file when its modification time moved (either way); true when a
        reload succeeded. */
    bool checkAndReloadIfModified();

    /** Forgets the loaded file: the custom scene is the built-in ray-marched scene again. */
    void clearCustomFragmentShader();

    /** True while a shader file loaded from disk is the custom scene. */
    bool hasCustomFragmentFile() const { return customFragmentFile != juce::File(); }

    juce::Image audioImage;
    juce::File customFragmentFile;
    juce::String customFragmentSource;
    juce::Time customFragmentModTime;
};
} // namespace gwk
