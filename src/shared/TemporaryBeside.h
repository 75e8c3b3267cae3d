// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace gwk
{
/** A new file written beside a target, which takes the target's place whole or not at all.

    The file is made exclusively in the target's folder, named "." + stem + ".part-" + 16 hex
    digits + extension (the stem shortened to keep the name within the file system's limit,
    the extension kept last so that programs that pick a format from it still do), and
    stays locked for as long as this object lives. Before it is made, what a killed earlier
    run left there for the same stem is removed: only files of that exact form, of this
    user, that no living run holds locked. moveOnto() writes it to the disk, asks a last check, renames it
    onto the target and writes the folder to the disk; anything else removes it when this
    object goes. The folder is held open, so the file is removed from it even when the folder
    was moved or renamed meanwhile. */
class TemporaryBeside
{
public:
    /** `permissions` are those of the new file (before the umask). */
    TemporaryBeside (const juce::File& folder, const juce::String& stem, const juce::String& extension,
                     int permissions = 0666);
    ~TemporaryBeside();

    /** False when no file could be made (see getError()). */
    bool isValid() const noexcept { return file != juce::File(); }
    const juce::String& getError() const noexcept { return error; }
    const juce::File& getFile() const noexcept { return file; }

    /** The descriptor the file was made through (open for writing, and holding the lock), or -1.
        Writing through it (a duplicate of it) reaches the file made, whatever its name leads to by
        then. Owned by this object. */
    int getDescriptor() const noexcept { return lockFd; }

    /** Puts the file in place of `target` (in the same folder) by one rename, after writing it
        to the disk and asking `lastCheck` (which may still stop it: its text says why); then
        writes the folder to the disk. On failure the target is as it was and `whyNot` says why. */
    bool moveOnto (const juce::File& target, const std::function<juce::String()>& lastCheck, juce::String& whyNot);

    /** Removes the file now (when it is still ours). Only a regular file at its name is removed,
        never a link or anything else put in its place. With `withoutWaiting`, a large file is
        removed by a process of its own, so the caller does not wait while the file system frees
        several GB. */
    void remove (bool withoutWaiting = false);

    /** Removes the files that runs killed before they were done left in `folder` for `stem`. */
    static void removeAbandoned (const juce::File& folder, const juce::String& stem, const juce::String& extension);

private:
    juce::File file;
    juce::String error;
    int lockFd = -1;
    int folderFd = -1; // the folder the file was made in, as it was then

    JUCE_DECLARE_NON_COPYABLE (TemporaryBeside)
};

/** Writes a file's data to the disk; false when that failed. */
bool syncFileToDisk (const juce::File& file);

/** Writes a folder (its names) to the disk, so that a rename in it lasts. */
void syncFolderToDisk (const juce::File& folder);

/** `text` cut to at most `maxBytes` bytes of UTF-8, never inside a character. */
juce::String truncateUtf8 (const juce::String& text, int maxBytes);

/** The longest file name (in bytes) that `folder`'s file system takes; the folder itself may
    not exist yet, so the nearest folder above it that does is asked. */
int maxFileNameBytes (const juce::File& folder);
} // namespace gwk
