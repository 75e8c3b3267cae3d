// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-compressor: re-encodes one video with ffmpeg, from the command line or
// from its window.
#include "compressor/CompressorApplication.h"

START_JUCE_APPLICATION (gwk::CompressorApplication)
