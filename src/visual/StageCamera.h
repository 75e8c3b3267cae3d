// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The camera record every tile draw receives (line width, face opacity and the camera) is the
// software 3D renderer's own record: the stage and the tile grid use that one definition.
#include "visual/Mesh3D.h"
