// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "visual/FrameScale.h"

#include <vector>

namespace gwk
{
/** A point or direction in scene units. */
struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

/** A line between two entries of a mesh's positions. */
struct Edge3D
{
    int a = 0, b = 0;
};

/** A triangle over three entries of a mesh's positions. */
struct Face3D
{
    int a = 0, b = 0, c = 0;
};

/** A triangle/line mesh, moved around as a whole.

    Every index in edges and faces names an entry of positions, and normals holds one
    unit vector per position (the audio deformation pushes each vertex along its normal).
*/
struct Mesh3D
{
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Edge3D> edges;
    std::vector<Face3D> faces;
};

/** One particle of the software 3D renderer's swarm (of velocity only z is read). */
struct Particle3D
{
    Vec3 position;
    Vec3 velocity;
    float colourMix = 0.0f;
    float size = 0.0f;
};

/** The camera every software 3D draw goes through. Angles are degrees. */
struct Camera3DSettings
{
    float yaw = 25.0f;          // rotation about the vertical axis
    float pitch = 18.0f;        // rotation about the horizontal axis
    float roll = 0.0f;          // rotation about the view axis
    float distance = 3.6f;      // scene units
    float fov = 65.0f;          // vertical field of view, used clamped to 25..130
    float beatZoom = 0.0f;      // punch-in on beats
    float shake = 0.0f;         // bass-driven shake
    float autoRotate = 0.0f;    // 1 adds 45 degrees of yaw per second
    float depthShade = 0.0f;    // depth fog
    bool wireframe = true;      // draw mesh edges
    float deform = 0.0f;        // audio deformation, 0..3
    float lineWidth = 2.0f;     // base line thickness in reference pixels
    float faceOpacity = 0.45f;  // opacity of filled faces
    float pixelScale = 1.0f;    // frame pixels per reference pixel (framePixelScale of the whole frame):
                                // line widths and every other size given in pixels are multiplied by it
};
} // namespace gwk
