// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageTestFrames.h"
#include "support/TestSupport.h"
#include "visual/ShaderLibrary.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace gwk;

namespace
{
// Reads the bytes exactly as stored, with colour still premultiplied by alpha, so the tests
// compare what the library wrote and not a converted colour. The cast needs a four-byte ARGB
// image, and x and y must lie inside it.
juce::PixelARGB pixel (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
}

// Bars and peaks get the same value in an otherwise silent frame, so one number drives both the
// red and the green of the spectrum row.
AudioFeatureFrame frameWithBars (float value)
{
    auto f = test::makeSilentFrame();
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = f.spectrumPeaks[i] = value;
    return f;
}
} // namespace

TEST (ShaderLibrary, WrapsAMainImageBodyIntoACompleteShader)
{
    const juce::String body = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.0, 1.0); }";
    // The whole text is compared, so a changed uniform name, spacing or line order in the wrapper
    // fails here. The body must sit after the defines it uses and before the main() that calls it.
    const juce::String expected = "#version 150 core\n"
                                  "in vec2 vUV;\n"
                                  "out vec4 fragColor;\n"
                                  "uniform sampler2D uAudioFFTTexture;\n"
                                  "uniform vec2  uResolution;\n"
                                  "uniform float uTime;\n"
                                  "uniform float uSub;\n"
                                  "uniform float uBass;\n"
                                  "uniform float uMid;\n"
                                  "uniform float uHigh;\n"
                                  "uniform float uBeat;\n"
                                  "#define iResolution vec3(uResolution, 1.0)\n"
                                  "#define iTime uTime\n"
                                  "#define iChannel0 uAudioFFTTexture\n"
                                  "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.0, 1.0); }\n"
                                  "void main() {\n"
                                  "    vec4 col = vec4(0.0);\n"
                                  "    mainImage(col, vUV * uResolution);\n"
                                  "    fragColor = vec4(col.rgb, 1.0);\n"
                                  "}\n";
    const auto wrapped = ShaderLibrary::wrapShadertoySourceIfNeeded (body);
    EXPECT_EQ (wrapped, expected);
    // The wrapped text now holds its own "void main()", which is what makes a second pass leave it
    // alone.
    EXPECT_EQ (ShaderLibrary::wrapShadertoySourceIfNeeded (wrapped), wrapped) << "wrapping twice changes nothing";
}

TEST (ShaderLibrary, WrapsOnlyMainImageSourcesWithoutTheirOwnMain)
{
    struct Case { const char* source; bool wrapped; };
    // Each row pairs a source with whether it should change. The first has both functions and
    // stays as it is: an existing "void main()" outranks a mainImage.
    const Case cases[] = {
        { "void mainImage(out vec4 c, in vec2 p) {}\nvoid main() { fragColor = vec4(1.0); }", false },
        { "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }", false },
        { "", false },
        { "void mainImage(out vec4 c, in vec2 p) {}\nvoid main () {}", true }, // a space: still wrapped
        { "void MAINIMAGE(out vec4 c, in vec2 p) {}", false },                 // case-sensitive
    };
    for (const auto& c : cases)
    {
        const auto out = ShaderLibrary::wrapShadertoySourceIfNeeded (c.source);
        // Wrapping is detected as any change to the text, so a source that must not be wrapped has
        // to come back character for character.
        EXPECT_EQ (out != juce::String (c.source), c.wrapped) << c.source;
        if (c.wrapped)
        {
            EXPECT_TRUE (out.startsWith ("#version 150 core\n") && out.contains (c.source));
        }
    }
}

TEST (ShaderLibrary, BuiltInSourcesAreGlsl150Core)
{
    // The leading newline is part of the expected text; GLSL allows white space before #version,
    // but no other code.
    for (const auto& source : { ShaderLibrary::getDefaultVertexShader(), ShaderLibrary::getRaymarchedSDFShader(),
                                ShaderLibrary::getFeedbackAndGaussianBlurShader(), ShaderLibrary::getPostFXUberShader() })
        EXPECT_TRUE (source.startsWith ("\n#version 150 core\n")) << source;

    ShaderLibrary library;
    EXPECT_EQ (library.customFragmentSource, ShaderLibrary::getRaymarchedSDFShader());
    EXPECT_EQ (library.customFragmentFile, juce::File());
    EXPECT_EQ (library.customFragmentModTime.toMilliseconds(), 0);
    ASSERT_EQ (library.audioImage.getWidth(), 512);
    ASSERT_EQ (library.audioImage.getHeight(), 2);
    // Zero in all four bytes tells an image that was never filled from one updated with silence,
    // whose waveform row would hold 127 with alpha 255.
    EXPECT_EQ (pixel (library.audioImage, 300, 1).getNativeARGB(), 0u) << "starts transparent black";
}

TEST (ShaderLibrary, SpectrumRowInterpolatesBarsAndClampsBytes)
{
    ShaderLibrary library;

    // Unclamped, 1.2 * 255 = 306 would wrap to 50 in a byte. The columns include both ends, where
    // interpolation could reach past the bars.
    library.updateAudioFFTTextureImage (frameWithBars (1.2f));
    for (int i : { 0, 1, 255, 510, 511 })
        EXPECT_EQ (pixel (library.audioImage, i, 0).getRed(), 255) << i;

    // The lower bound matters as much: -0.4 * 255 = -102 would turn into 154 in a byte.
    library.updateAudioFFTTextureImage (frameWithBars (-0.4f));
    for (int i : { 0, 256, 511 })
        EXPECT_EQ (pixel (library.audioImage, i, 0).getRed(), 0) << i;

    // A ramp over the bars: column 0 is bar 0, column 511 bar 127 exactly, column 256 sits at 63.6243.
    auto f = test::makeSilentFrame();
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
    {
        f.spectrum[i] = (float) i / 127.0f;
        f.spectrumPeaks[i] = 1.0f - (float) i / 127.0f;
    }
    // A wide step between these two neighbours makes the blend visible: bar 63 alone gives 51, bar
    // 64 alone 229, and the mix at column 256 gives 162. On the plain ramp the three results would
    // be almost equal.
    f.spectrum[63] = 0.2f;
    f.spectrum[64] = 0.9f;
    f.beatEnvelope = 0.5f;
    library.updateAudioFFTTextureImage (f);

    const auto c0 = pixel (library.audioImage, 0, 0);
    const auto c511 = pixel (library.audioImage, 511, 0);
    const auto c256 = pixel (library.audioImage, 256, 0);
    EXPECT_EQ (c0.getRed(), 0);
    EXPECT_EQ (c0.getGreen(), 255);
    EXPECT_EQ (c511.getRed(), 255);
    EXPECT_EQ (c511.getGreen(), (int) (f.spectrumPeaks[127] * 255.0f));
    // Column i sits at i / 511 * 127 on the bar axis, so t is about 0.624: 0.376 * 0.2 + 0.624 *
    // 0.9 = 0.637, and times 255 that truncates to 162.
    const float x = 256.0f / 511.0f * 127.0f, t = x - 63.0f;
    EXPECT_EQ (c256.getRed(), (int) (((1.0f - t) * 0.2f + t * 0.9f) * 255.0f));
    // Peaks are not blended. Bar 63 gives 128 and bar 64 gives 126, so taking the nearest bar,
    // which is 64 here, would fail.
    EXPECT_EQ (c256.getGreen(), (int) (f.spectrumPeaks[63] * 255.0f)) << "the lower bar's peak";
    for (int i : { 0, 256, 511 })
    {
        // Bytes are truncated, not rounded: 0.5 * 255 = 127.5 becomes 127.
        EXPECT_EQ (pixel (library.audioImage, i, 0).getBlue(), 127) << "beat envelope in every column";
        EXPECT_EQ (pixel (library.audioImage, i, 0).getAlpha(), 255);
    }
}

// Green carries the left channel, blue the right and red their mean, each mapped by (v + 1) / 2 *
// 255. The last case fixes the order of steps: 3 and -7 are clamped to 1 and -1 first and average
// to 0, hence red 127; averaging first would give -2 and red 0.
TEST (ShaderLibrary, WaveformRowMapsMinusOneToOneOntoBytes)
{
    struct Case { float left, right; int r, g, b; };
    const Case cases[] = {
        { 1.0f, 1.0f, 255, 255, 255 },
        { 0.0f, 0.0f, 127, 127, 127 },
        { -1.0f, -1.0f, 0, 0, 0 },
        { 1.0f, -1.0f, 127, 255, 0 },
        { 3.0f, -7.0f, 127, 255, 0 }, // clamped
    };
    ShaderLibrary library;
    auto f = test::makeSilentFrame();
    // One update serves all five cases, set 100 samples apart. In this row column i shows sample i
    // directly, without the stretching used for the bars.
    for (int j = 0; j < 5; ++j)
    {
        f.waveformLeft[j * 100] = cases[j].left;
        f.waveformRight[j * 100] = cases[j].right;
    }
    library.updateAudioFFTTextureImage (f);
    for (int j = 0; j < 5; ++j)
    {
        const auto p = pixel (library.audioImage, j * 100, 1);
        EXPECT_EQ (p.getRed(), cases[j].r) << j;
        EXPECT_EQ (p.getGreen(), cases[j].g) << j;
        EXPECT_EQ (p.getBlue(), cases[j].b) << j;
        EXPECT_EQ (p.getAlpha(), 255);
    }
}

TEST (ShaderLibrary, LoadsRegularNonEmptyFilesOnly)
{
    test::ScopedTempDir dir;
    ShaderLibrary library;
    const auto before = library.customFragmentSource;

    const auto empty = dir / "empty.frag";
    ASSERT_TRUE (empty.create());
    const auto pipe = dir / "pipe.frag";
    // Opening a pipe for reading blocks until a writer appears, so a loader that opened it before
    // checking its type would hang this test instead of failing it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = dir / "folder.glsl";
    ASSERT_TRUE (folder.createDirectory());

    // A refusal must leave no trace: source and remembered file are checked after each bad path,
    // so a partial update cannot hide behind the next attempt.
    for (const auto& bad : { juce::File(), dir / "missing.frag", folder, empty, pipe })
    {
        EXPECT_FALSE (library.loadCustomFragmentShaderFromFile (bad)) << bad.getFullPathName();
        EXPECT_EQ (library.customFragmentSource, before);
        EXPECT_EQ (library.customFragmentFile, juce::File());
    }

    const auto good = dir / "good.frag";
    const juce::String body = "void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }";
    ASSERT_TRUE (good.replaceWithText (body));
    // A fixed time in whole seconds survives file systems that drop fractions, and it cannot be
    // mistaken for the moment of writing.
    const juce::Time stamp (2024, 3, 5, 10, 20, 30);
    ASSERT_TRUE (good.setLastModificationTime (stamp));

    ASSERT_TRUE (library.loadCustomFragmentShaderFromFile (good));
    EXPECT_EQ (library.customFragmentFile, good);
    EXPECT_EQ (library.customFragmentSource, ShaderLibrary::wrapShadertoySourceIfNeeded (body));
    EXPECT_EQ (library.customFragmentModTime, stamp);

    // The added space makes this source differ from the loaded one, so the check cannot pass on
    // the old text.
    library.setCustomFragmentShaderSource (body + " ");
    EXPECT_EQ (library.customFragmentSource, ShaderLibrary::wrapShadertoySourceIfNeeded (body + " "));
    EXPECT_EQ (library.customFragmentFile, good) << "setting a source keeps the remembered file";
    EXPECT_EQ (library.customFragmentModTime, stamp);
}

TEST (ShaderLibrary, ReloadsWhenTheModificationTimeMovesEitherWay)
{
    test::ScopedTempDir dir;
    ShaderLibrary library;
    EXPECT_FALSE (library.checkAndReloadIfModified()) << "no file loaded yet";

    const auto file = dir / "scene.frag";
    // Both versions have their own main() and are therefore stored unwrapped, which lets the
    // source be compared with them directly.
    const juce::String v1 = "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }";
    const juce::String v2 = "out vec4 fragColor;\nvoid main() { fragColor = vec4(0.5); }";
    const juce::Time t0 (2024, 1, 1, 12, 0, 0), later (2024, 1, 1, 12, 0, 5), earlier (2023, 6, 1, 8, 0, 0);
    // The "\n" argument stops JUCE from writing its default "\r\n", which would make the loaded
    // text differ from v1. Writing also moves the modification time, so the stamp has to be set
    // after each write.
    ASSERT_TRUE (file.replaceWithText (v1, false, false, "\n"));
    ASSERT_TRUE (file.setLastModificationTime (t0));
    ASSERT_TRUE (library.loadCustomFragmentShaderFromFile (file));

    EXPECT_FALSE (library.checkAndReloadIfModified()) << "unchanged";

    // Touched only: the same text comes back and still counts as a reload.
    ASSERT_TRUE (file.setLastModificationTime (later));
    EXPECT_TRUE (library.checkAndReloadIfModified());
    EXPECT_EQ (library.customFragmentSource, v1);
    EXPECT_EQ (library.customFragmentModTime, later);
    // The reload remembered the new time, so the same change is not reported twice.
    EXPECT_FALSE (library.checkAndReloadIfModified());

    ASSERT_TRUE (file.replaceWithText (v2, false, false, "\n"));
    // This stamp is older than the remembered one, as when a backup is restored; a check for
    // "newer than" would miss it.
    ASSERT_TRUE (file.setLastModificationTime (earlier));
    EXPECT_TRUE (library.checkAndReloadIfModified());
    EXPECT_EQ (library.customFragmentSource, v2);

    // Emptied: refused, the old time is kept, so it is read again until it has content.
    ASSERT_TRUE (file.replaceWithText ("", false, false, "\n"));
    ASSERT_TRUE (file.setLastModificationTime (later));
    EXPECT_FALSE (library.checkAndReloadIfModified());
    // Asked twice because a refusal that recorded the new time would show only in what follows,
    // not in this return value.
    EXPECT_FALSE (library.checkAndReloadIfModified());
    EXPECT_EQ (library.customFragmentSource, v2);
    EXPECT_EQ (library.customFragmentModTime, earlier);
    ASSERT_TRUE (file.replaceWithText (v1, false, false, "\n"));
    // The refilled file carries the same stamp the empty one had. It reloads only because the
    // refusal kept the earlier time; otherwise the stamps would match and the new text would go
    // unnoticed.
    ASSERT_TRUE (file.setLastModificationTime (later));
    EXPECT_TRUE (library.checkAndReloadIfModified());
    EXPECT_EQ (library.customFragmentSource, v1);

    // Deleted: no reload, the last source stays.
    ASSERT_TRUE (file.deleteFile());
    // A deleted file must not count as modified, though its time can no longer match the
    // remembered one.
    EXPECT_FALSE (library.checkAndReloadIfModified());
    EXPECT_EQ (library.customFragmentSource, v1);
}
