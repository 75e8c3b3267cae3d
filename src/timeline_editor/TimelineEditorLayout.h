// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline panel's fixed bands, for the panel's own sources only.
#pragma once

namespace gwk
{
inline constexpr int kToolbarHeight = 34;
inline constexpr int kHeaderWidth = 176;
inline constexpr int kRulerHeight = 20;
} // namespace gwk
