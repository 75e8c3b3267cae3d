// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"
#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's Linux message loop step (defined in juce_events); tests pump the queue with it
// instead of enabling modal loops in the whole library.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace gwk::test
{
ScopedTempDir::ScopedTempDir()
    : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("auralith-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
{
    dir.createDirectory();
}

ScopedTempDir::~ScopedTempDir() { dir.deleteRecursively(); }

juce::File renderOutputFolder (const juce::String& subfolder)
{
    auto dir = juce::File (AURALITH_TEST_RENDER_DIR);
    if (subfolder.isNotEmpty())
        dir = dir.getChildFile (subfolder);
    dir.createDirectory();
    return dir;
}

void pumpMessages (int milliseconds)
{
    // What is queued already is handled whatever the time: on a busy machine this thread may get
    // its core back only after the time asked for has gone by.
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }
} // namespace gwk::test
