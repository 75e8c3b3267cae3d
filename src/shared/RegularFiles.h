// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading files named by outside input (project files, drops, imports): only regular files are
// opened, so a named pipe, a device or a socket never blocks or streams for ever.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gwk
{
/** True when the path names an existing regular file (following symbolic links). */
bool isRegularFile (const juce::File& file);

/** Reads a whole file, refusing anything that is not a regular file (directories, FIFOs,
    devices, sockets) and anything larger than maxBytes. Never blocks on a FIFO. */
bool readRegularFile (const juce::File& file, std::size_t maxBytes, std::vector<std::uint8_t>& out);

/** Reads the first headBytes bytes of a regular file (all of it when shorter; the file itself
    may be of any size), with the same refusals as readRegularFile. False when headBytes is 0. */
bool readRegularFileHead (const juce::File& file, std::size_t headBytes, std::vector<std::uint8_t>& out);

/** Reads a regular file of at most maxBytes as text, as juce::File::loadFileAsString does (UTF-8, or
    UTF-16 with its byte-order mark); false, leaving `text` empty, for anything readRegularFile refuses. */
bool readRegularTextFile (const juce::File& file, std::size_t maxBytes, juce::String& text);

/** The most a custom fragment shader's file may hold: far beyond any real shader, far below what
    would take the machine's memory. */
constexpr std::size_t maxShaderFileBytes = 4 * 1024 * 1024;

/** Why a file named as an input cannot be read at all, in words for the user ("it does not
    exist", "it is a folder", "it is empty", ...); empty for a regular file with something in it
    that this process may open for reading. */
juce::String describeUnopenableFile (const juce::File& file);

/** The file a path finally names, following symbolic links (also to a file that does not exist
    yet); none for a loop of links. */
juce::File resolveSymbolicLinks (const juce::File& file);
} // namespace gwk
