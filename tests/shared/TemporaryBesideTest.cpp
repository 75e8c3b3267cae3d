// SPDX-License-Identifier: GPL-3.0-or-later
// The temporary file written beside a target: which leftovers of earlier runs it removes, the
// replace by rename, a failed replace, and its removal (also from a folder moved meanwhile).
#include "shared/TemporaryBeside.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using gwk::TemporaryBeside;
using gwk::test::ScopedTempDir;

namespace
{
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false)) // hidden ones too
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

bool writeAll (int fd, const juce::String& text)
{
    return ::write (fd, text.toRawUTF8(), text.getNumBytesAsUTF8()) == (ssize_t) text.getNumBytesAsUTF8();
}
} // namespace

TEST (TemporaryBeside, OnlyAKilledRunsOwnUnlockedLeftoverOfThisTargetIsRemoved)
{
    const ScopedTempDir dir;
    const bool root = ::geteuid() == 0;

    // A living run holds its file locked.
    const auto held = dir / ".film.part-1111111111111111.mp4";
    ASSERT_TRUE (held.replaceWithText ("a running export's"));
    const int holder = ::open (held.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (holder, 0);
    ASSERT_EQ (::flock (holder, LOCK_EX | LOCK_NB), 0);

    struct Case { const char* name; bool removed; };
    const Case cases[] = {
        { ".film.part-0123456789abcdef.mp4", true },       // a killed run's
        { ".film.part-1111111111111111.mp4", false },      // held by a living run
        { ".film.part-2222222222222222.mp4", false },      // another user's (when the test may give it away)
        { ".film.part-0123456789ABCDEF.mp4", false },      // not a name this writer makes
        { ".film.part-notours.mp4", false },
        { ".film.part-0123456789abcdef.mov", false },      // another target's (its extension)
        { ".other.part-0123456789abcdef.mp4", false },     // another target's (its stem)
        { "film.part-0123456789abcdef.mp4", false },
        { "film.mp4", false },                             // the target itself
    };
    for (const auto& c : cases)
        if (! (dir / c.name).exists())
            ASSERT_TRUE ((dir / c.name).replaceWithText ("left")) << c.name;
    if (root)
        ASSERT_EQ (::chown ((dir / ".film.part-2222222222222222.mp4").getFullPathName().toRawUTF8(), 65534, 65534), 0);
    // A link of the right form, whatever it leads to, is never followed nor removed.
    const auto victim = dir / "victim.txt";
    ASSERT_TRUE (victim.replaceWithText ("someone's"));
    ASSERT_TRUE (victim.createSymbolicLink (dir / ".film.part-3333333333333333.mp4", true));

    {
        TemporaryBeside temp (dir.get(), "film", ".mp4");
        ASSERT_TRUE (temp.isValid()) << temp.getError();
        const auto names = namesIn (dir.get());
        for (const auto& c : cases)
            if (root || juce::String (c.name) != ".film.part-2222222222222222.mp4")
                EXPECT_EQ (! names.contains (c.name), c.removed) << c.name;
        EXPECT_TRUE (names.contains (".film.part-3333333333333333.mp4"));
        EXPECT_EQ (victim.loadFileAsString(), "someone's");

        // Its own file has the same form, and is locked while it lives: another writer for the
        // same target leaves it.
        const auto name = temp.getFile().getFileName();
        EXPECT_TRUE (name.startsWith (".film.part-") && name.endsWith (".mp4") && name.length() == 31) << name;
        TemporaryBeside other (dir.get(), "film", ".mp4");
        EXPECT_TRUE (temp.getFile().existsAsFile());
        EXPECT_NE (other.getFile(), temp.getFile());
    }
    ::close (holder);
    // Once the run holding it is gone, its file is a leftover like any other.
    TemporaryBeside later (dir.get(), "film", ".mp4");
    EXPECT_FALSE (held.exists());
}

TEST (TemporaryBeside, TheFileTakesTheTargetsPlaceWholeOrTheTargetStaysAsItWas)
{
    const ScopedTempDir dir;
    const auto target = dir / "film.mp4";
    ASSERT_TRUE (target.replaceWithText ("the earlier film"));

    // A last check that says no: the target stays, and the temporary goes with its writer.
    {
        TemporaryBeside temp (dir.get(), "film", ".mp4", 0600);
        ASSERT_TRUE (temp.isValid());
        ASSERT_TRUE (writeAll (temp.getDescriptor(), "half a film"));
        juce::String whyNot;
        EXPECT_FALSE (temp.moveOnto (target, [] { return juce::String ("the original changed"); }, whyNot));
        EXPECT_EQ (whyNot, "the original changed");
        EXPECT_EQ (target.loadFileAsString(), "the earlier film");
    }
    EXPECT_EQ (namesIn (dir.get()), juce::StringArray ("film.mp4"));

    // A rename that cannot be done (the target is a folder with something in it).
    const auto folderTarget = dir / "folder.mp4";
    ASSERT_TRUE (folderTarget.getChildFile ("inside").create());
    {
        TemporaryBeside temp (dir.get(), "folder", ".mp4");
        juce::String whyNot;
        EXPECT_FALSE (temp.moveOnto (folderTarget, {}, whyNot));
        EXPECT_FALSE (whyNot.isEmpty());
        EXPECT_TRUE (folderTarget.getChildFile ("inside").exists());
    }
    ASSERT_TRUE (folderTarget.deleteRecursively());

    // Written through its descriptor and moved: the target is the new file, with the permissions
    // it was made with, and nothing else is left.
    TemporaryBeside temp (dir.get(), "film", ".mp4", 0600);
    ASSERT_TRUE (writeAll (temp.getDescriptor(), "the new film"));
    juce::String whyNot;
    ASSERT_TRUE (temp.moveOnto (target, [] { return juce::String(); }, whyNot)) << whyNot;
    EXPECT_EQ (target.loadFileAsString(), "the new film");
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_FALSE (temp.isValid());
    temp.remove(); // no longer its file: the film stays
    EXPECT_EQ (namesIn (dir.get()), juce::StringArray ("film.mp4"));
}

TEST (TemporaryBeside, RemovalFindsTheFileInAMovedFolderAndLeavesWhatTookItsName)
{
    // The folder renamed while the file is written: the file goes from where it is now.
    const ScopedTempDir dir;
    const auto before = dir / "before";
    const auto after = dir / "after";
    ASSERT_TRUE (before.createDirectory());
    {
        TemporaryBeside temp (before, "film", ".mp4");
        ASSERT_TRUE (temp.isValid());
        ASSERT_TRUE (before.moveFileTo (after));
        ASSERT_EQ (namesIn (after).size(), 1);
        ASSERT_TRUE (before.createDirectory());
        ASSERT_TRUE (before.getChildFile (temp.getFile().getFileName()).replaceWithText ("a new folder's file"));
    }
    EXPECT_TRUE (namesIn (after).isEmpty());
    EXPECT_EQ (namesIn (before).size(), 1) << "a file in the new folder of that name is not the writer's";

    // A link put in its place is not removed (nor what it leads to); without waiting, likewise.
    for (const bool withoutWaiting : { false, true })
    {
        const auto folder = dir / (withoutWaiting ? "link-without-waiting" : "link");
        ASSERT_TRUE (folder.createDirectory());
        const auto victim = folder.getChildFile ("victim.txt");
        ASSERT_TRUE (victim.replaceWithText ("someone's"));
        TemporaryBeside temp (folder, "film", ".mp4");
        const auto name = temp.getFile();
        ASSERT_TRUE (name.deleteFile());
        ASSERT_TRUE (victim.createSymbolicLink (name, true));
        temp.remove (withoutWaiting);
        EXPECT_TRUE (name.isSymbolicLink());
        EXPECT_EQ (victim.loadFileAsString(), "someone's");
    }
}

TEST (TemporaryBeside, RunsRemovingLeftoversWhileOthersMakeTheirFilesNeverRemoveALiveOne)
{
    // Saves and exports of other runs clear their leftovers while this run makes its files: no
    // file is ever to be seen there unlocked, so none of them goes.
    const ScopedTempDir dir;
    std::atomic<bool> making { true };
    std::vector<std::thread> removers;
    for (int i = 0; i < 2; ++i)
        removers.emplace_back ([&] {
            while (making)
                TemporaryBeside::removeAbandoned (dir.get(), "song", ".wav");
        });

    std::atomic<int> made { 0 }, lost { 0 };
    std::vector<std::thread> makers;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0; // a bound, not a figure
    for (int i = 0; i < 3; ++i)
        makers.emplace_back ([&] {
            for (int n = 0; n < 4000 && juce::Time::getMillisecondCounterHiRes() < end; ++n)
            {
                TemporaryBeside temporary (dir.get(), "song", ".wav", 0600);
                if (! temporary.isValid())
                    continue;
                ++made;
                struct stat info {};
                if (::fstat (temporary.getDescriptor(), &info) != 0 || info.st_nlink == 0)
                    ++lost;
            }
        });
    for (auto& t : makers)
        t.join();
    making = false;
    for (auto& t : removers)
        t.join();
    EXPECT_GT (made.load(), 1000);
    EXPECT_EQ (lost.load(), 0) << "of " << made.load() << " temporaries";
}

TEST (TemporaryBeside, ATemporaryRemovedMeanwhileIsSaidToBeSoAndTheTargetStays)
{
    const ScopedTempDir dir;
    const auto target = dir / "song.wav";
    ASSERT_TRUE (target.replaceWithText ("earlier"));
    TemporaryBeside temporary (dir.get(), "song", ".wav");
    ASSERT_TRUE (temporary.isValid());
    ASSERT_TRUE (writeAll (temporary.getDescriptor(), "new"));
    ASSERT_EQ (::unlink (temporary.getFile().getFullPathName().toRawUTF8()), 0);

    juce::String whyNot;
    EXPECT_FALSE (temporary.moveOnto (target, {}, whyNot));
    EXPECT_TRUE (whyNot.contains ("was removed by another program")) << whyNot;
    EXPECT_EQ (target.loadFileAsString(), "earlier");
}
