// SPDX-License-Identifier: GPL-3.0-or-later
// Particle swarms of the software 3D renderer.
#include "visual/Mesh3DDrawing.h"

namespace gwk
{
using namespace mesh3d;

// Moves the stored particles on by one paint and draws those in view as dots or, in mode 5, as
// upright streaks. The mode picks one of eight motions: 0, 3 and 5 step the stored position by dt,
// the others work it out afresh from the time and the particle's index. The position then goes
// through project with one shared basis, and the depth that comes back sets size and opacity.
// Positions and lastParticleTime outlive the call, so a stepping motion starts from wherever the
// previous motion left the particles.
void Mesh3DRenderer::render3DParticleSwarm (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                            const AudioFeatureFrame& f, const Camera3DSettings& camera,
                                            const ColorPalette& palette, double time)
{
    const float px = camera.pixelScale;
    // The swarm advances with the clock, not with the number of paints: a second tile (or a
    // repeated render) at the same time sees no time pass. A step back in time moves a little.
    float dt = 0.0f;
    if (time != lastParticleTime)
    {
        dt = (float) (time - lastParticleTime);
        // A non-finite step is replaced before the clamp. A step of 1/60 s then passes unchanged,
        // a pause of 2 s counts as 0.05 s, and a negative step becomes 0.001 s.
        dt = isFinite (dt) ? juce::jlimit (0.001f, 0.05f, dt) : 0.001f;
    }
    lastParticleTime = time;

    const float t = (float) time;
    const float speed = f.beatEnvelope * 3.0f + f.bandBass * 2.5f + 1.0f;
    // The remainder keeps the sign of mode, so -3 gives -3 and is sent to motion 7, while 10 gives
    // 2 and -8 gives 0.
    const int motion = mode % 8 < 0 ? 7 : mode % 8;
    const int n = (int) particles.size();
    const int diskCount = (3 * n) / 4;
    const auto basis = makeBasis (bounds, camera, f, time);

    const auto baseColourFor = [&] (float mix)
    {
        return palette.primary.interpolatedWith (palette.secondary, mix)
                              .interpolatedWith (palette.accent, f.beatEnvelope * 0.5f);
    };

    softpixels::SolidPathBatch dots (g); // the round particles, drawn together (the streaks are not)
    for (int i = 0; i < n; ++i)
    {
        auto& particle = particles[(size_t) i];
        auto& pos = particle.position;
        const float v = (float) i / (float) n;
        const float fi = (float) i;

        switch (motion)
        {
            case 0:
                pos.z += particle.velocity.z * dt * speed;
                // Adding 7.5 rather than setting a fixed depth keeps the overshoot: -2.6 becomes
                // 4.9, so particles that cross in the same paint don't bunch up at the far end.
                if (pos.z < -2.5f)
                    pos.z += 7.5f;
                break;

            case 1:
            {
                pos.y = 1.8f * (2.0f * v - 1.0f);
                const float rho = ((pos.y + 1.8f) * 0.45f + 0.25f) * (f.bandBass * 0.35f + 1.0f);
                const float angle = (2.5f - 0.5f * pos.y) * t + 0.35f * fi;
                pos.x = rho * std::cos (angle);
                pos.z = rho * std::sin (angle);
                break;
            }

            case 2:
            {
                const int arm = i % 3;
                const float rho = 2.4f * v + 0.15f;
                // The arms start a third of a turn (2.0943952 rad) apart, and the 2.5 * rho term
                // bends each one into a spiral.
                const float angle = (float) arm * 2.0943952f + 2.5f * rho - 0.9f * t;
                pos = { rho * std::cos (angle), f.bandSub * 0.15f * std::sin (4.0f * rho + t), rho * std::sin (angle) };
                break;
            }

            case 3:
                pos.x += std::sin (1.5f * t + fi) * dt * speed * 0.5f;
                pos.y += std::cos (1.2f * t + 0.7f * fi) * dt * speed * 0.5f;
                break;

            case 4:
                if (i < diskCount)
                {
                    const float rho = 1.9f * v + 0.55f;
                    const float angle = 2.2f / rho * t + fi;
                    pos = { rho * std::cos (angle), 0.05f * std::sin (3.0f * angle), rho * std::sin (angle) };
                }
                else
                {
                    float h = std::fmod (3.5f * t + 4.0f * v, 2.2f);
                    if ((i & 1) != 0)
                        h = -h;
                    pos = { 0.08f * std::cos (fi), h * (f.bandBass * 0.4f + 1.0f), 0.08f * std::sin (fi) };
                }
                break;

            case 5:
                pos.y -= (particle.colourMix * 2.0f + 1.5f) * dt * speed;
                if (pos.y < -2.2f)
                    pos.y += 4.4f;
                break;

            case 6:
            {
                // Equal steps in the cosine of the angle spread the particles evenly over the
                // sphere's area. As v runs from 0 to just below 1, the argument stays within the
                // range of acos.
                const float polar = std::acos (1.0f - 2.0f * v);
                const float azimuth = 10.166408f * fi + 0.5f * t;
                const float radius = f.spectrum[i % AudioFeatureFrame::numBars] * 0.65f + f.bandBass * 0.75f + 1.1f;
                pos = { radius * std::sin (polar) * std::cos (azimuth), radius * std::cos (polar),
                        radius * std::sin (polar) * std::sin (azimuth) };
                break;
            }

            default:
            {
                const float phase = frac (0.85f * t + 2.0f * v);
                // With no sub bass the height climbs from -1.2 to about -0.29 at phase 0.57 and
                // falls to -0.8 at phase 1, where the particle starts again at the centre.
                const float rho = (f.bandBass * 0.8f + 1.6f) * phase;
                const float angle = 0.45f * fi;
                pos = { rho * std::cos (angle),
                        (f.bandSub * 0.4f + 1.0f) * (3.2f * phase - 2.8f * phase * phase) - 1.2f,
                        rho * std::sin (angle) };
                break;
            }
        }

        const auto p = project (basis, pos);
        if (! p.visible)
            continue;

        // The scale is 1 at depth 3.2; nearer than 1.28 it stays at 2.5, farther than 16 at 0.2.
        const float scale = juce::jlimit (0.2f, 2.5f, 3.2f / p.depth);
        const float radius = (f.bandHighMid * 3.5f + particle.size) * scale * px;
        if (! (isFinite (radius) && radius > 0.0f))
            continue;

        const auto colour = baseColourFor (particle.colourMix).withAlpha (juce::jlimit (0.15f, 1.0f, 0.65f * scale));
        if (mode == 5)
        {
            g.setColour (colour);
            g.fillRect (juce::Rectangle<float> (p.screen.x - 0.4f * radius, p.screen.y - 2.5f * radius,
                                                0.8f * radius, 5.0f * radius));
        }
        else
        {
            dots.fillEllipse ({ p.screen.x - radius, p.screen.y - radius, 2.0f * radius, 2.0f * radius }, colour);
        }
    }
}
} // namespace gwk
