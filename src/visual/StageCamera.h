// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The camera record every tile draw receives. It belongs to the software 3D renderer's
// shared records; until that header is part of the build the stage carries the same
// record here so the tile grid can hand line width, face opacity and the camera on.
#if __has_include("visual/Mesh3D.h")
 #include "visual/Mesh3D.h"
#else
namespace gwk
{
struct Camera3DSettings
{
    float yaw = 25.0f;
    float pitch = 18.0f;
    float roll = 0.0f;
    float distance = 3.6f;
    float fov = 65.0f;
    float beatZoom = 0.0f;
    float shake = 0.0f;
    float autoRotate = 0.0f;
    float depthShade = 0.0f;
    bool wireframe = true;
    float deform = 0.0f;
    float lineWidth = 2.0f;
    float faceOpacity = 0.45f;
};
} // namespace gwk
#endif
