// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestSupport.h"
#include <juce_opengl/juce_opengl.h>
#include <gtest/gtest.h>
#include <atomic>

namespace gwk::test
{
/** A small on-screen window with an OpenGL 3.2 core context whose thread runs work items for the
    test. The context's own target is the window's back buffer, which readBack returns. */
class GLTestWindow : public juce::Component, private juce::OpenGLRenderer
{
public:
    GLTestWindow (int width, int height)
    {
        setOpaque (true);
        setSize (width, height);
        if (! hasDisplay())
            return;

        context.setRenderer (this);
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        addToDesktop (0);
        setTopLeftPosition (0, 0);
        setVisible (true);
        context.attachTo (*this);

        for (int waited = 0; waited < 15000 && ! created.wait (0); waited += 10)
            pumpMessages (10);
    }

    ~GLTestWindow() override { context.detach(); }

    /** Empty when a 3.2 core context runs; otherwise why the GL tests cannot run here. */
    juce::String whyUnavailable() const
    {
        if (! hasDisplay())
            return "no X display (run under xvfb-run)";
        if (! created.wait (0))
            return "no OpenGL context was created";
        if (! (major > 3 || (major == 3 && minor >= 2)) || ! coreProfile)
            return "the driver gave \"" + version + "\" without a 3.2 core profile";
        return {};
    }

    juce::String describe() const { return version; }

    /** Runs f on the OpenGL thread with the context active and waits for it. */
    template <typename Fn>
    void run (Fn&& f)
    {
        context.executeOnGLThread ([&f] (juce::OpenGLContext&) { f(); }, true);
    }

    /** The context's own target (call on the OpenGL thread), top row first, as opaque ARGB. */
    juce::Image readBack (int width, int height)
    {
        using namespace juce::gl;
        juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        std::vector<juce::uint8> rgba ((size_t) (width * height * 4));
        glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto* p = rgba.data() + ((size_t) (height - 1 - y) * (size_t) width + (size_t) x) * 4;
                out.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2], p[3]));
            }
        return image;
    }

    juce::OpenGLContext context;

private:
    void newOpenGLContextCreated() override
    {
        using namespace juce::gl;
        if (const auto* text = glGetString (GL_VERSION))
            version = juce::String ((const char*) text);
        glGetIntegerv (GL_MAJOR_VERSION, &major);
        glGetIntegerv (GL_MINOR_VERSION, &minor);
        GLint mask = 0;
        glGetIntegerv (GL_CONTEXT_PROFILE_MASK, &mask);
        coreProfile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        created.signal();
    }
    void renderOpenGL() override {}
    void openGLContextClosing() override {}

    juce::WaitableEvent created { true };
    juce::String version;
    GLint major = 0, minor = 0;
    bool coreProfile = false;
};

/** Empty when this machine gives a 3.2 core context (probed once with a small window). */
inline juce::String openGLCoreUnavailableReason()
{
    static const juce::String reason = [] { GLTestWindow probe (32, 32); return probe.whyUnavailable(); }();
    return reason;
}

/** Skips the current test, with the reason, where a 3.2 core context cannot be made. */
#define AURALITH_REQUIRE_GL_CORE(window)                                                                   \
    if (const auto why = (window).whyUnavailable(); why.isNotEmpty())                                      \
        GTEST_SKIP() << "OpenGL 3.2 core context unavailable: " << why.toStdString()

/** The mean of each channel over an image, 0..255. */
inline juce::Colour meanColour (const juce::Image& image)
{
    double r = 0, g = 0, b = 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    const double n = (double) image.getWidth() * image.getHeight();
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

/** The number of pixels whose channels differ by more than tolerance between a and b. */
inline int countDifferentPixels (const juce::Image& a, const juce::Image& b, int tolerance = 8)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance)
                ++count;
        }
    return count;
}

/** The number of pixels brighter than a near-black threshold. */
inline int countLitPixels (const juce::Image& image, int threshold = 24)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > threshold)
                ++count;
        }
    return count;
}

/** Writes a frame for looking at into gl_renders beside the test program (inside the build folder). */
inline void savePng (const juce::Image& image, const juce::String& name)
{
    auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("gl_renders");
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace gwk::test
