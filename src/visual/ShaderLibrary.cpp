// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/ShaderLibrary.h"
#include "visual/FrameScale.h"
#include "shared/RegularFiles.h"

namespace gwk
{
namespace
{
// Clamped to 0..1 first (NaN counts as 0), then truncated.
inline juce::uint8 toByte (float v) noexcept
{
    // A NaN fails v > 0.0f and so takes the 0 branch before the int cast. 0.5 gives 127.5 and is
    // stored as 127; only 1.0 and above reach 255.
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return (juce::uint8) (int) (c * 255.0f);
}

// Same clamping as toByte, but the result stays a float so that updateAudioFFTTextureImage can
// average two channels before rounding to a byte.
inline float clamp01 (float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
} // namespace

// The custom scene starts as the built-in one, so customFragmentSource holds a complete shader
// before any file is loaded. clearCustomFragmentShader returns to this same state.
ShaderLibrary::ShaderLibrary()
    : audioImage (juce::Image::ARGB, audioImageWidth, audioImageHeight, true, juce::SoftwareImageType()),
      customFragmentSource (getRaymarchedSDFShader()),
      customFragmentModTime (0)
{
}

//==============================================================================
juce::String ShaderLibrary::getDefaultVertexShader()
{
    // Positions pass through without a matrix, so aPos must already be in clip space (-1 to 1).
    // The name vUV has to match the input of the fragment shaders below. The line break before
    // #version is allowed, as only white space and comments may come before it.
    return R"(
#version 150 core
in vec2 aPos;
in vec2 aUV;
out vec2 vUV;

void main()
{
    vUV = aUV;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";
}

// Marches one ray per pixel through mapScene, which gives a signed distance estimate for the scene
// uSubMode picks; any value other than 1 or 2 gives the tunnel. The heights 0.25 and 0.75 are the
// centres of a two-row texture's rows, so linear filtering does not mix spectrum and waveform
// there. sampleWave undoes the 0.5 + 0.5 packing done in updateAudioFFTTextureImage.
juce::String ShaderLibrary::getRaymarchedSDFShader()
{
    // Each step goes only 0.75 of the estimate because the twisted and audio-driven shapes are not
    // exact distances, and full steps could jump through a surface. Glow is added before the exit
    // test, so the hit itself counts: at d = 0 it adds 0.016 / 0.02 = 0.8, at d = 1 only about
    // 0.016.
    return R"(
#version 150 core
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uAudioFFTTexture;
uniform vec2 uResolution;
uniform float uTime;
uniform float uSub;
uniform float uBass;
uniform float uMid;
uniform float uHigh;
uniform float uBeat;
uniform float uCamYaw;
uniform float uCamPitch;
uniform float uCamRoll;
uniform float uCamDist;
uniform int uSubMode;
uniform vec3 uPrimaryColor;
uniform vec3 uSecondaryColor;
uniform vec3 uAccentColor;

// Right-hand factor: (x, y) * rot2D(a) = (x cos a - y sin a, x sin a + y cos a).
mat2 rot2D(float a)
{
    float c = cos(a);
    float s = sin(a);
    return mat2(c, -s, s, c);
}

float sampleFFT(float f)
{
    return texture(uAudioFFTTexture, vec2(clamp(f, 0.0, 1.0), 0.25)).r;
}

float sampleWave(float x)
{
    return texture(uAudioFFTTexture, vec2(clamp(x, 0.0, 1.0), 0.75)).r * 2.0 - 1.0;
}

float mapScene(vec3 p)
{
    float fftVal = sampleFFT(abs(sin(p.z * 0.25 + uTime * 0.5)));

    if (uSubMode == 1)
    {
        // Liquid metaballs: three spheres in a smooth union.
        float d1 = length(p - vec3(sin(uTime * 1.3) * 0.9, cos(uTime * 0.9) * 0.6, 0.0))
                   - (0.52 + uBass * 0.25 + fftVal * 0.2);
        float d2 = length(p - vec3(cos(uTime * 1.1) * -0.8, sin(uTime * 1.5) * 0.7, sin(uTime) * 0.5))
                   - (0.45 + uSub * 0.25);
        float d3 = length(p - vec3(0.0, sin(uTime * 2.1) * 0.8, cos(uTime * 1.4) * 0.6))
                   - (0.38 + uHigh * 0.25);
        float k = 0.45;
        float h = clamp(0.5 + 0.5 * (d2 - d1) / k, 0.0, 1.0);
        float m = mix(d2, d1, h) - k * h * (1.0 - h);
        float h2 = clamp(0.5 + 0.5 * (d3 - m) / k, 0.0, 1.0);
        return mix(d3, m, h2) - k * h2 * (1.0 - h2);
    }

    if (uSubMode == 2)
    {
        // Lattice of crossing beams.
        vec3 q = mod(p + vec3(0.0, 0.0, uTime * (1.8 + uBass)), 1.6) - 0.8;
        vec3 b = abs(q) - vec3(0.32 + fftVal * 0.18);
        return min(max(b.x, b.y), min(max(b.y, b.z), max(b.x, b.z)));
    }

    // Neon tunnel.
    p.xy *= rot2D(p.z * 0.14 + uTime * 0.22);
    vec3 q = mod(p + vec3(0.0, 0.0, uTime * (2.5 + uBass * 2.0)), 2.0) - 1.0;
    float cyl = -(length(p.xy) - (1.25 + 0.25 * sin(p.z * 1.5 + uTime * 3.0) + uSub * 0.3 + fftVal * 0.25));
    float rings = length(q.xy) - (0.18 + uHigh * 0.15);
    return max(cyl, -rings);
}

void main()
{
    vec2 uv = vUV * 2.0 - 1.0;
    uv.x *= uResolution.x / max(1.0, uResolution.y);
    uv *= rot2D(radians(uCamRoll));

    vec3 ro = vec3(0.0, 0.0, -uCamDist + uBeat * 0.45);
    vec3 rd = normalize(vec3(uv.x, uv.y, 1.4));
    rd.yz *= rot2D(radians(uCamPitch * 0.35));
    rd.xz *= rot2D(radians(uCamYaw * 0.35));

    float t = 0.0;
    float glow = 0.0;
    for (int i = 0; i < 48; ++i)
    {
        float d = mapScene(ro + rd * t);
        glow += 0.016 / (0.02 + abs(d));
        if (abs(d) < 0.002 || t > 20.0)
            break;
        t += d * 0.75;
    }

    float waveLine = exp(-abs(uv.y - sampleWave(vUV.x) * 0.35) * 28.0) * (0.35 + uMid * 0.65);
    vec3 col = mix(uPrimaryColor, uSecondaryColor, clamp(t * 0.08, 0.0, 1.0)) * glow * 0.22
               + uAccentColor * (uBeat * 0.25 + waveLine);
    fragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
)";
}

// Blurs along uTexelStep only, so the direction is the caller's choice. The weights sum to 1
// (0.227027 + 2 * 0.316216 + 2 * 0.070270), which keeps the blur's brightness level; change them
// together. The fractional offsets let each tap blend two neighbouring texels when the texture is
// filtered linearly.
juce::String ShaderLibrary::getFeedbackAndGaussianBlurShader()
{
    // max, not a sum, joins the picture and its history, so a trail shows only where it is
    // brighter than the current frame. The history is read nearer the centre (vUV 1.0 reads
    // 0.996), so trails drift outwards.
    return R"(
#version 150 core
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uCurrentTex;
uniform sampler2D uHistoryTex;
uniform vec2 uTexelStep;
uniform float uFeedbackDecay;
uniform float uBloomWeight;

vec3 tap(vec2 uv)
{
    return texture(uCurrentTex, clamp(uv, 0.0, 1.0)).rgb;
}

void main()
{
    vec3 cur = texture(uCurrentTex, vUV).rgb;

    vec3 blur = cur * 0.227027
              + (tap(vUV + uTexelStep * 1.3846) + tap(vUV - uTexelStep * 1.3846)) * 0.316216
              + (tap(vUV + uTexelStep * 3.2307) + tap(vUV - uTexelStep * 3.2307)) * 0.070270;

    // The previous picture, slightly zoomed towards the centre, fades into the trails.
    vec3 hist = texture(uHistoryTex, clamp((vUV - 0.5) * 0.992 + 0.5, 0.0, 1.0)).rgb * uFeedbackDecay;

    fragColor = vec4(clamp(max(cur, hist) + blur * (uBloomWeight * 0.55), 0.0, 1.0), 1.0);
}
)";
}

// The coordinate effects change uv one after another before the scene is read, so their order
// shapes the picture; the vignette uses the untouched vUV and stays centred. With six kaleidoscope
// segments of 60 degrees, angles 10 and 50 both fold to 20, which makes the seams meet.
// REFERENCE_SHORT_SIDE is no GLSL name: it is replaced by the number with one decimal, so the
// division gets a float literal.
juce::String ShaderLibrary::getPostFXUberShader()
{
    // The scanline pitch is given in the reference frame's pixels, the one reference of every frame size.
    return juce::String (R"(
#version 150 core
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uSceneTex;
uniform sampler2D uAudioFFTTexture;
uniform vec2 uResolution;
uniform float uTime;
uniform float uBloom;
uniform float uGlitch;
uniform float uChromatic;
uniform float uCRT;
uniform float uPixelate;
uniform float uVignette;
uniform int uKaleidoscope;
uniform int uMirrorMode;

void main()
{
    vec2 uv = vUV;

    if (uPixelate > 0.01)
    {
        float cells = mix(256.0, 24.0, uPixelate);
        uv = floor(uv * cells) / cells;
    }

    if (uMirrorMode == 1 || uMirrorMode == 3)
        uv.x = 0.5 - abs(uv.x - 0.5);
    if (uMirrorMode == 2 || uMirrorMode == 3)
        uv.y = 0.5 - abs(uv.y - 0.5);

    if (uKaleidoscope > 1)
    {
        vec2 p = uv - 0.5;
        float r = length(p);
        float a = atan(p.y, p.x);
        float seg = 6.2831853 / float(uKaleidoscope);
        a = mod(a, seg);
        a = abs(a - seg * 0.5);
        uv = vec2(cos(a), sin(a)) * r + 0.5;
    }

    if (uGlitch > 0.02)
    {
        // Horizontal slices jump sideways, re-rolled 18 times a second.
        float band = floor(uv.y * 24.0);
        float n = fract(sin(band * 127.1 + floor(uTime * 18.0) * 311.7) * 43758.5453);
        if (n < uGlitch * 0.45)
            uv.x = fract(uv.x + (n - 0.25) * uGlitch * 0.35);
    }

    vec2 shift = (uv - 0.5) * (uChromatic * 0.028);
    vec3 col = vec3(texture(uSceneTex, clamp(uv + shift, 0.0, 1.0)).r,
                    texture(uSceneTex, clamp(uv, 0.0, 1.0)).g,
                    texture(uSceneTex, clamp(uv - shift, 0.0, 1.0)).b);

    if (uCRT > 0.01)
    {
        // Two reference pixels a line: the pitch follows the frame (as the software frames' sizes do).
        float pixelScale = max(1.0, min(uResolution.x, uResolution.y)) / REFERENCE_SHORT_SIDE;
        float scan = 0.5 + 0.5 * sin(uv.y * uResolution.y * 3.14159 / pixelScale);
        col *= mix(1.0, 0.62 + 0.38 * scan, uCRT);
    }

    // Falls from 1 at dist 0.32 to 0 at dist 1.18 (smoothstep with its edges in ascending order).
    float dist = length(vUV - 0.5) * 1.414;
    col *= mix(1.0, 1.0 - smoothstep(0.32, 1.18, dist), uVignette);

    fragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
)").replace ("REFERENCE_SHORT_SIDE", juce::String (kReferenceFrameShortSide, 1));
}

//==============================================================================
void ShaderLibrary::updateAudioFFTTextureImage (const AudioFeatureFrame& frame)
{
    // writeOnly means the old pixels need not be available, which holds because the two loops
    // below write every pixel of both rows.
    juce::Image::BitmapData pixels (audioImage, juce::Image::BitmapData::writeOnly);
    // One value for the whole of row 0, so a shader can read the beat at any x.
    const juce::uint8 beat = toByte (frame.beatEnvelope);

    for (int i = 0; i < audioImageWidth; ++i)
    {
        // Spreads 128 bands over 512 pixels so that both ends land exactly: i = 0 gives band 0 and
        // i = 511 gives band 127. In between, i = 256 gives x of about 63.62, a mix of bands 63
        // and 64.
        const float x = (float) i / 511.0f * 127.0f;
        const int i0 = juce::jlimit (0, 127, (int) x);
        // Keeps the upper neighbour inside the array: at x = 127, i0 and i1 are both 127 and t is
        // 0.
        const int i1 = std::min (i0, 126) + 1;
        const float t = x - (float) i0;
        const float s = (1.0f - t) * frame.spectrum[i0] + t * frame.spectrum[i1];
        // The peak is taken from band i0 without interpolation, so green changes in steps of about
        // four pixels while red runs smoothly.
        reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (i, 0))
            ->setARGB (255, toByte (s), toByte (frame.spectrumPeaks[i0]), beat);
    }

    // One sample per pixel without resampling, so both waveform arrays must hold at least
    // audioImageWidth samples.
    for (int j = 0; j < audioImageWidth; ++j)
    {
        // Packs -1..1 into 0..1, as a byte has no sign. Silence becomes 0.5 and is stored as 127,
        // which sampleWave turns back into about -0.004.
        const float l = clamp01 (frame.waveformLeft[j] * 0.5f + 0.5f);
        const float r = clamp01 (frame.waveformRight[j] * 0.5f + 0.5f);
        // l and r are already within 0..1, so these casts cannot leave the byte range and need no
        // toByte.
        reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (j, 1))
            ->setARGB (255, (juce::uint8) (int) ((l + r) * 0.5f * 255.0f), (juce::uint8) (int) (l * 255.0f),
                       (juce::uint8) (int) (r * 255.0f));
    }
}

juce::String ShaderLibrary::wrapShadertoySourceIfNeeded (const juce::String& source)
{
    // A plain text search, so the exact spelling "void main()" counts, even inside a comment.
    // Wrapped text contains it too, so wrapping a second time changes nothing.
    if (! source.contains ("mainImage") || source.contains ("void main()"))
        return source;

    juce::String wrapped;
    // The uniforms and defines must come before the source that uses them, and main after it
    // because it calls mainImage. mainImage expects pixel coordinates, hence vUV * uResolution:
    // the centre of a 1920 x 1080 frame is (960, 540). Alpha is forced to 1 whatever the source
    // writes.
    wrapped << "#version 150 core\n"
            << "in vec2 vUV;\n"
            << "out vec4 fragColor;\n"
            << "uniform sampler2D uAudioFFTTexture;\n"
            << "uniform vec2  uResolution;\n"
            << "uniform float uTime;\n"
            << "uniform float uSub;\n"
            << "uniform float uBass;\n"
            << "uniform float uMid;\n"
            << "uniform float uHigh;\n"
            << "uniform float uBeat;\n"
            << "#define iResolution vec3(uResolution, 1.0)\n"
            << "#define iTime uTime\n"
            << "#define iChannel0 uAudioFFTTexture\n"
            << source << "\n"
            << "void main() {\n"
            << "    vec4 col = vec4(0.0);\n"
            << "    mainImage(col, vUV * uResolution);\n"
            << "    fragColor = vec4(col.rgb, 1.0);\n"
            << "}\n";
    return wrapped;
}

void ShaderLibrary::setCustomFragmentShaderSource (const juce::String& source)
{
    // The remembered file and its time are left alone, so a later checkAndReloadIfModified that
    // finds the file changed replaces this text.
    customFragmentSource = wrapShadertoySourceIfNeeded (source);
}

bool ShaderLibrary::loadCustomFragmentShaderFromFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return false;

    // The time is taken before the text: an edit landing while we read shows as a newer time.
    const juce::Time modTime = file.getLastModificationTime();
    // Read into a local first, so a failed or empty read leaves the current scene as it was.
    juce::String text;
    if (! readRegularTextFile (file, maxShaderFileBytes, text) || text.isEmpty())
        return false;

    // On a reload, file refers to customFragmentFile itself, so that member must not be cleared or
    // changed earlier in this method.
    customFragmentFile = file;
    customFragmentSource = wrapShadertoySourceIfNeeded (text);
    customFragmentModTime = modTime;
    return true;
}

bool ShaderLibrary::checkAndReloadIfModified()
{
    // With the remembered file gone, the source loaded from it stays in use.
    if (! isRegularFile (customFragmentFile))
        return false;
    if (customFragmentFile.getLastModificationTime() == customFragmentModTime)
        return false;
    // A failed load keeps the old time, so the next call tries again; a file caught empty in the
    // middle of a save is picked up once its text is there.
    return loadCustomFragmentShaderFromFile (customFragmentFile);
}

void ShaderLibrary::clearCustomFragmentShader()
{
    // File, source and time are reset together; with no file remembered, checkAndReloadIfModified
    // has nothing to bring back.
    customFragmentFile = juce::File();
    customFragmentSource = getRaymarchedSDFShader();
    customFragmentModTime = juce::Time (0);
}
} // namespace gwk
