// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeliveryTestSupport.h"
#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gwk::test::cloud
{
/** Sets environment variables for the life of the object and puts the old values back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second)
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
        }
    }

    void set (const char* name, const juce::String& value)
    {
        const char* old = std::getenv (name);
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        ::setenv (name, value.toRawUTF8(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

/** A temporary root with HOME and TMPDIR pointed at fresh folders inside it. */
struct TemporaryUser
{
    ScopedTempDir root;
    juce::File home = root / "home";
    juce::File tmp = root / "tmp";
    ScopedEnvironment environment;

    TemporaryUser()
    {
        home.createDirectory();
        tmp.createDirectory();
        environment.set ("HOME", home.getFullPathName());
        environment.set ("TMPDIR", tmp.getFullPathName());
    }

    juce::File localBin() const { return home.getChildFile (".local/bin"); }
    juce::File videos() const { return home.getChildFile ("Videos"); }
};

/** Writes an executable /bin/sh script. */
inline juce::File writeShellScript (const juce::File& file, const juce::String& body)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

/** A launcher that starts real programs and keeps every argument vector and child id. */
using RecordingLauncher = RecordingSystemLauncher;

/** Waits (bounded) until the condition holds; false when time ran out. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

/** True while a process with this id exists (also as an unreaped zombie). */
inline bool processExists (pid_t pid)
{
    return pid > 0 && (::kill (pid, 0) == 0 || errno != ESRCH);
}

/** Reads the process id a script wrote into a file. */
inline pid_t readPid (const juce::File& file)
{
    return (pid_t) file.loadFileAsString().trim().getIntValue();
}
} // namespace gwk::test::cloud
