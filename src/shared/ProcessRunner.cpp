// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/ProcessRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gwk
{
namespace
{
using Clock = std::chrono::steady_clock;

/** A deadline on the monotonic clock; a negative time-out means none. */
class Deadline
{
public:
    explicit Deadline (int timeoutMs)
        : unlimited (timeoutMs < 0),
          end (Clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs)) {}

    bool unlimitedTime() const noexcept { return unlimited; }
    bool passed() const { return ! unlimited && Clock::now() >= end; }

    /** Milliseconds left for poll(): -1 without a limit, never below 0, at most `cap` when cap >= 0. */
    int remainingMs (int cap = -1) const
    {
        int left = -1;
        if (! unlimited)
        {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
            // Round up so a poll never ends a millisecond early and spins.
            left = ms <= 0 ? (Clock::now() < end ? 1 : 0) : (int) ms;
        }
        if (cap >= 0)
            left = left < 0 ? cap : std::min (left, cap);
        return left;
    }

private:
    bool unlimited;
    Clock::time_point end;
};

void closeFd (int& fd) noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool setNonBlocking (int fd) noexcept
{
    const int flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

/** Moves a descriptor to 3 or above (so it can never collide with the child's
    standard streams while they are rearranged), keeping close-on-exec. */
bool liftAboveStandardStreams (int& fd) noexcept
{
    if (fd > 2)
        return true;
    const int lifted = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
    ::close (fd);
    fd = lifted;
    return fd >= 0;
}

/** A close-on-exec pipe whose ends are both above the standard streams. */
bool makePipe (int ends[2]) noexcept
{
    ends[0] = ends[1] = -1;
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return false;
    if (liftAboveStandardStreams (ends[0]) && liftAboveStandardStreams (ends[1]))
        return true;
    closeFd (ends[0]);
    closeFd (ends[1]);
    return false;
}

int openPidFd (pid_t pid) noexcept
{
#ifdef SYS_pidfd_open
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
#else
    juce::ignoreUnused (pid);
    return -1;
#endif
}

juce::String describeErrno (int error)
{
    return juce::String (std::strerror (error));
}

/** Opens `path` onto descriptor `target`. Async-signal-safe (used between fork and exec). */
bool openOnto (const char* path, int flags, int target) noexcept
{
    const int fd = ::open (path, flags);
    if (fd < 0)
        return false;
    if (fd == target)
        return true;
    const bool ok = ::dup2 (fd, target) >= 0;
    ::close (fd);
    return ok;
}

/** Closes the descriptors from `first` to `last`, or to the very last with `last` < 0 (then
    those up to `openMax` where the kernel cannot close a range). Async-signal-safe. */
void closeRange (int first, int last, int openMax) noexcept
{
    if (last >= 0 && first > last)
        return;
#ifdef SYS_close_range
    if (::syscall (SYS_close_range, (unsigned) first, last < 0 ? ~0u : (unsigned) last, 0u) == 0)
        return;
#endif
    for (int fd = first, end = last < 0 ? openMax - 1 : last; fd <= end; ++fd)
        ::close (fd);
}

/** Starts a child as posix_spawnp does (same streams, signal defaults, working folder, no
    descriptor but the standard streams), and also ties it to the calling thread: the child gets
    `options.parentDeathSignal` when this thread ends. posix_spawn has no way to ask for that, so
    this forks; between fork and exec the child makes only async-signal-safe calls, with
    everything it needs prepared here beforehand. Returns 0 or the error number. */
int spawnTiedToThread (const std::string& program, char* const* argv, char* const* envp, const ProcessOptions& options,
                       int inputReadEnd, int outputWriteEnd, pid_t& childPid)
{
    using Stream = ProcessOptions::Stream;

    // Where exec looks for the program: the parent's search path, as posix_spawnp does.
    std::vector<std::string> candidates;
    if (program.find ('/') != std::string::npos)
    {
        candidates.push_back (program);
    }
    else
    {
        const char* searchPath = ::getenv ("PATH");
        const std::string path = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
        for (size_t start = 0;;)
        {
            const auto colon = path.find (':', start);
            const auto folder = path.substr (start, colon == std::string::npos ? std::string::npos : colon - start);
            candidates.push_back ((folder.empty() ? std::string (".") : folder) + "/" + program);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    std::vector<const char*> candidatePaths;
    for (const auto& c : candidates)
        candidatePaths.push_back (c.c_str());

    const std::string workingFolder = options.workingDirectory != juce::File()
                                          ? options.workingDirectory.getFullPathName().toStdString()
                                          : std::string();
    const bool captureOut = options.standardOutput == Stream::capture || options.standardOutput == Stream::mergeIntoOutput;
    const bool discardOut = options.standardOutput == Stream::discard;
    const bool mergeErrors = options.standardError == Stream::mergeIntoOutput || options.standardError == Stream::capture;
    const bool discardErrors = options.standardError == Stream::discard;
    const int deathSignal = options.parentDeathSignal;
    const bool ownGroup = options.ownProcessGroup;
    const pid_t parentPid = ::getpid();
    long openMax = ::sysconf (_SC_OPEN_MAX);
    if (openMax < 0 || openMax > 65536)
        openMax = 65536;

    // The child reports a failure before its program runs through this pipe; exec closes it.
    int report[2] = { -1, -1 };
    if (! makePipe (report))
        return errno != 0 ? errno : EMFILE;

    // No handler of ours may run in the child before exec.
    sigset_t all, previousMask;
    sigfillset (&all);
    pthread_sigmask (SIG_SETMASK, &all, &previousMask);

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const auto failWith = [&] (int error)
        {
            while (::write (report[1], &error, sizeof (error)) < 0 && errno == EINTR) {}
            ::_exit (127);
        };

        if (::prctl (PR_SET_PDEATHSIG, (unsigned long) deathSignal) != 0)
            failWith (errno);
        // The program may have ended between fork and prctl: then no signal would ever come.
        if (::getppid() != parentPid)
            ::_exit (127);
        if (ownGroup && ::setpgid (0, 0) != 0)
            failWith (errno);

        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset (&defaultAction.sa_mask);
        for (const int s : { SIGPIPE, SIGXFSZ, deathSignal })
            ::sigaction (s, &defaultAction, nullptr);

        if (inputReadEnd >= 0 ? ::dup2 (inputReadEnd, STDIN_FILENO) < 0 : ! openOnto ("/dev/null", O_RDONLY, STDIN_FILENO))
            failWith (errno);
        if (captureOut ? ::dup2 (outputWriteEnd, STDOUT_FILENO) < 0
                       : (discardOut && ! openOnto ("/dev/null", O_WRONLY, STDOUT_FILENO)))
            failWith (errno);
        if (mergeErrors ? ::dup2 (STDOUT_FILENO, STDERR_FILENO) < 0
                        : (discardErrors && ! openOnto ("/dev/null", O_WRONLY, STDERR_FILENO)))
            failWith (errno);
        if (! workingFolder.empty() && ::chdir (workingFolder.c_str()) != 0)
            failWith (errno);

        // Nothing but the three standard streams reaches the program (the report pipe closes at exec).
        closeRange (3, report[1] - 1, (int) openMax);
        closeRange (report[1] + 1, -1, (int) openMax);

        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        // As execvp: a folder without the program or without access is passed over.
        int error = 0;
        bool denied = false;
        for (const char* candidate : candidatePaths)
        {
            ::execve (candidate, argv, envp);
            if (errno == EACCES)
                denied = true;
            else if (errno != ENOENT && errno != ENOTDIR)
            {
                error = errno;
                break;
            }
        }
        failWith (error != 0 ? error : denied ? EACCES : ENOENT);
    }

    const int forkError = errno;
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    closeFd (report[1]);
    if (pid < 0)
    {
        closeFd (report[0]);
        return forkError;
    }

    int childError = 0;
    ssize_t n;
    do
        n = ::read (report[0], &childError, sizeof (childError));
    while (n < 0 && errno == EINTR);
    closeFd (report[0]);

    if (n == (ssize_t) sizeof (childError))
    {
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
        return childError != 0 ? childError : ENOEXEC;
    }
    childPid = pid;
    return 0;
}
} // namespace

//==============================================================================
juce::String ProcessExitStatus::describe() const
{
    switch (kind)
    {
        case Kind::notStarted: return "not started";
        case Kind::running:    return "running";
        case Kind::exited:     return exitCode < 0 ? juce::String ("exit status lost")
                                                   : "exit code " + juce::String (exitCode);
        case Kind::signalled:
        {
            const char* name = ::strsignal (signalNumber);
            return "killed by signal " + juce::String (signalNumber)
                   + (name != nullptr ? " (" + juce::String (name) + ")" : juce::String());
        }
    }
    return {};
}

//==============================================================================
ProcessRunner::ProcessRunner() = default;

ProcessRunner::~ProcessRunner()
{
    if (pid > 0 && ! status.hasEnded())
        kill();
    closeFd (inputFd);
    closeOutput();
    closeFd (pidFd);
}

bool ProcessRunner::start (const juce::StringArray& arguments, const ProcessOptions& options)
{
    if (pid > 0 || status.kind != ProcessExitStatus::Kind::notStarted)
    {
        startError = "This process object has already been used.";
        return false;
    }
    if (arguments.isEmpty() || arguments[0].isEmpty())
    {
        startError = "No program given.";
        return false;
    }

    const std::string program = arguments[0].toStdString();

    // The argument vector, every argument kept (empty ones too).
    std::vector<std::string> argStorage;
    argStorage.reserve ((size_t) arguments.size());
    for (const auto& a : arguments)
        argStorage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : argStorage)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // The environment: the parent's, with the overrides replacing or adding variables.
    std::vector<std::string> envStorage;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (options.environmentOverrides.size() > 0)
    {
        const auto& keys = options.environmentOverrides.getAllKeys();
        const auto& values = options.environmentOverrides.getAllValues();
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto eq = entry.find ('=');
            const juce::String name (entry.substr (0, eq));
            if (! keys.contains (name, false))
                envStorage.push_back (entry);
        }
        for (int i = 0; i < keys.size(); ++i)
            envStorage.push_back ((keys[i] + "=" + values[i]).toStdString());
        for (auto& e : envStorage)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        childEnvironment = envp.data();
    }

    using Stream = ProcessOptions::Stream;
    const bool captureOut = options.standardOutput == Stream::capture
                            || options.standardOutput == Stream::mergeIntoOutput;
    const bool discardOut = options.standardOutput == Stream::discard;

    int outPipe[2] = { -1, -1 };
    int inPipe[2] = { -1, -1 };
    auto closeAll = [&]
    {
        closeFd (outPipe[0]); closeFd (outPipe[1]);
        closeFd (inPipe[0]);  closeFd (inPipe[1]);
    };

    if ((captureOut && ! makePipe (outPipe)) || (options.writableInput && ! makePipe (inPipe)))
    {
        startError = arguments[0] + ": cannot create a pipe: " + describeErrno (errno);
        closeAll();
        return false;
    }

    pid_t child = -1;
    int rc = 0;
    if (options.parentDeathSignal != 0)
    {
        rc = spawnTiedToThread (program, argv.data(), childEnvironment, options, inPipe[0], outPipe[1], child);
    }
    else
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);

        // Standard input: our pipe, or nothing to read.
        if (options.writableInput)
            posix_spawn_file_actions_adddup2 (&actions, inPipe[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        // Standard output.
        if (captureOut)
            posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
        else if (discardOut)
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        // Standard error: merged into whatever standard output became, discarded or inherited.
        switch (options.standardError)
        {
            case Stream::mergeIntoOutput:
            case Stream::capture:
                posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
                break;
            case Stream::discard:
                posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
                break;
            case Stream::inherit:
                break;
        }

        if (options.workingDirectory != juce::File())
            posix_spawn_file_actions_addchdir_np (&actions, options.workingDirectory.getFullPathName().toRawUTF8());

        // Nothing but the three standard streams reaches the program.
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);

        // Default signal handling in the child (a host may ignore SIGPIPE, and an
        // ignored disposition would survive exec), and no blocked signals.
        sigset_t defaults;
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGPIPE);
        sigaddset (&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        sigset_t noMask;
        sigemptyset (&noMask);
        posix_spawnattr_setsigmask (&attributes, &noMask);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (options.ownProcessGroup)
        {
            posix_spawnattr_setpgroup (&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags (&attributes, flags);

        rc = ::posix_spawnp (&child, program.c_str(), &actions, &attributes, argv.data(), childEnvironment);

        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }

    if (rc != 0)
    {
        startError = arguments[0] + ": " + describeErrno (rc);
        closeAll();
        return false;
    }

    pid = child;
    leadsGroup = options.ownProcessGroup;
    status.kind = ProcessExitStatus::Kind::running;
    pidFd = openPidFd (pid);

    // Keep only our ends.
    closeFd (outPipe[1]);
    closeFd (inPipe[0]);
    outputFd = outPipe[0];
    inputFd = inPipe[1];
    outputEnded = outputFd < 0;
    if (outputFd >= 0)
        setNonBlocking (outputFd);
    if (inputFd >= 0)
    {
        setNonBlocking (inputFd);
#if defined(F_SETPIPE_SZ)
        if (options.inputPipeBytes > 0)
            (void) ::fcntl (inputFd, F_SETPIPE_SZ, options.inputPipeBytes); // a refusal keeps the default
#endif
#if defined(F_GETPIPE_SZ)
        if (const int capacity = ::fcntl (inputFd, F_GETPIPE_SZ); capacity > 0)
            inputPipeCapacity = (size_t) capacity;
#endif
    }
    return true;
}

void ProcessRunner::closeOutput()
{
    closeFd (outputFd);
    outputEnded = true;
}

int ProcessRunner::readOutput (void* destBuffer, int maxBytes)
{
    if (outputFd < 0 || maxBytes <= 0 || destBuffer == nullptr)
        return 0;

    for (;;)
    {
        const ssize_t n = ::read (outputFd, destBuffer, (size_t) maxBytes);
        if (n > 0)
            return (int) n;
        if (n == 0)
        {
            closeOutput();
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        closeOutput();
        return 0;
    }
}

bool ProcessRunner::hasOutputEnded() const
{
    return outputEnded;
}

bool ProcessRunner::waitForOutput (int timeoutMs)
{
    if (outputEnded)
        return true;

    const Deadline deadline (timeoutMs);
    for (;;)
    {
        pollfd p { outputFd, POLLIN, 0 };
        const int r = ::poll (&p, 1, deadline.remainingMs());
        if (r > 0)
            return true; // data, end of output or an error: readOutput() will tell
        if (r == 0 || (r < 0 && errno != EINTR))
            return false;
        if (deadline.passed())
            return false;
    }
}

bool ProcessRunner::writeInput (const void* data, size_t numBytes, int timeoutMs)
{
    return writeSomeInput (data, numBytes, timeoutMs) == (long) numBytes;
}

long ProcessRunner::writeSomeInput (const void* data, size_t numBytes, int timeoutMs)
{
    return putSomeInput (data, numBytes, timeoutMs, false);
}

long ProcessRunner::lendSomeInput (const void* data, size_t numBytes, int timeoutMs)
{
    return putSomeInput (data, numBytes, timeoutMs, true);
}

long ProcessRunner::putSomeInput (const void* data, size_t numBytes, int timeoutMs, bool lend)
{
    if (inputFd < 0)
        return -1;
    if (numBytes == 0)
        return 0;

    // A reader that went away must not kill us with SIGPIPE: block it on this
    // thread while writing and swallow one that our write raised.
    sigset_t pipeSet, oldMask;
    sigemptyset (&pipeSet);
    sigaddset (&pipeSet, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSet, &oldMask);
    sigset_t pending;
    sigemptyset (&pending);
    sigpending (&pending);
    const bool pipeWasPending = sigismember (&pending, SIGPIPE) == 1;

    const Deadline deadline (timeoutMs);
    auto* bytes = static_cast<const char*> (data);
    size_t left = numBytes;
    bool failed = false;
    bool broken = false;

    while (left > 0)
    {
        ssize_t n = -1;
        if (lend && inputPipeCapacity > 0)
        {
            iovec part { const_cast<char*> (bytes), left };
            n = ::vmsplice (inputFd, &part, 1, SPLICE_F_NONBLOCK);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != EPIPE)
            {
                inputPipeCapacity = 0; // not taken here: copied from now on
                continue;
            }
        }
        else
        {
            n = ::write (inputFd, bytes, left);
        }
        if (n > 0)
        {
            bytes += n;
            left -= (size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (deadline.passed())
                break;
            pollfd p { inputFd, POLLOUT, 0 };
            const int r = ::poll (&p, 1, deadline.remainingMs());
            if (r < 0 && errno != EINTR) { failed = true; break; }
            if (r == 0 && deadline.passed())
                break;
            continue;
        }
        failed = true;
        broken = (n < 0 && errno == EPIPE);
        break;
    }

    if (broken && ! pipeWasPending)
    {
        const timespec zero { 0, 0 };
        while (::sigtimedwait (&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    pthread_sigmask (SIG_SETMASK, &oldMask, nullptr);

    if (broken)
        closeFd (inputFd);
    return failed ? -1 : (long) (numBytes - left);
}

void ProcessRunner::closeInput()
{
    closeFd (inputFd);
    inputPipeCapacity = 0;
}

bool ProcessRunner::reap (bool block)
{
    if (pid <= 0)
        return true;
    if (status.hasEnded())
        return true;

    if (leadsGroup)
    {
        // Look without reaping: while the child is a zombie its id still names its group, so
        // what is left of the group can be ended without hitting an unrelated process.
        siginfo_t info {};
        int w;
        do
            w = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        while (w < 0 && errno == EINTR);
        if (w == 0 && info.si_pid == 0)
            return false;
        if (w == 0)
            ::kill (-pid, SIGKILL);
    }

    int rawStatus = 0;
    pid_t r;
    do
        r = ::waitpid (pid, &rawStatus, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);

    if (r == 0)
        return false;

    if (r == pid)
    {
        if (WIFEXITED (rawStatus))
        {
            status.kind = ProcessExitStatus::Kind::exited;
            status.exitCode = WEXITSTATUS (rawStatus);
        }
        else if (WIFSIGNALED (rawStatus))
        {
            status.kind = ProcessExitStatus::Kind::signalled;
            status.signalNumber = WTERMSIG (rawStatus);
        }
        else
        {
            return false; // stopped or continued: still alive
        }
    }
    else
    {
        // Someone else reaped it (e.g. SIGCHLD ignored by the host): the status is
        // lost, which must never read as success.
        status.kind = ProcessExitStatus::Kind::exited;
        status.exitCode = -1;
    }

    closeFd (pidFd);
    return true;
}

juce::int64 ProcessRunner::getProcessorTimeMs()
{
    if (pid <= 0 || status.hasEnded())
        return -1;

    // /proc/<pid>/stat: the command name (field 2) is in parentheses and may hold spaces, so the
    // fields are counted from its closing one; utime and stime are fields 14 and 15.
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    ssize_t n;
    do
        n = ::read (fd, text, sizeof (text) - 1);
    while (n < 0 && errno == EINTR);
    ::close (fd);
    if (n <= 0)
        return -1;
    text[n] = 0;

    const char* p = std::strrchr (text, ')');
    if (p == nullptr)
        return -1;
    ++p;
    unsigned long long ticks[2] = {};
    // After the name: state (3), then fields 4..13, then utime (14) and stime (15).
    for (int field = 3, got = 0; field <= 15 && *p != 0; ++field)
    {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p != ' ' && *p != 0)
            ++p;
        if (field >= 14)
            ticks[got++] = std::strtoull (start, nullptr, 10);
    }
    const long perSecond = ::sysconf (_SC_CLK_TCK);
    if (perSecond <= 0)
        return -1;
    return (juce::int64) ((ticks[0] + ticks[1]) * 1000ull / (unsigned long long) perSecond);
}

bool ProcessRunner::isRunning()
{
    return pid > 0 && ! reap (false);
}

bool ProcessRunner::waitForExit (int timeoutMs)
{
    if (pid <= 0)
        return true;
    if (reap (false))
        return true;
    if (timeoutMs < 0)
        return reap (true);

    const Deadline deadline (timeoutMs);
    int sleepMs = 1;
    for (;;)
    {
        if (reap (false))
            return true;
        if (deadline.passed())
            return false;

        if (pidFd >= 0)
        {
            pollfd p { pidFd, POLLIN, 0 };
            ::poll (&p, 1, deadline.remainingMs (50));
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (deadline.remainingMs (sleepMs)));
            sleepMs = std::min (sleepMs * 2, 10);
        }
    }
}

void ProcessRunner::kill()
{
    if (pid > 0 && ! status.hasEnded())
    {
        if (! reap (false))
        {
            ::kill (leadsGroup ? -pid : pid, SIGKILL);
            reap (true);
        }
    }
    closeFd (inputFd);
}

ProcessExitStatus ProcessRunner::getExitStatus()
{
    reap (false);
    return status;
}

//==============================================================================
ProcessLauncher& ProcessLauncher::getSystem()
{
    static SystemProcessLauncher launcher;
    return launcher;
}

std::atomic<ProcessLauncher::LaunchObserver> ProcessLauncher::launchObserverForTests { nullptr };

std::unique_ptr<Subprocess> SystemProcessLauncher::launch (const juce::StringArray& arguments,
                                                           const ProcessOptions& options,
                                                           juce::String& errorText)
{
    if (auto observe = launchObserverForTests.load())
        observe (arguments);
    auto runner = std::make_unique<ProcessRunner>();
    if (! runner->start (arguments, options))
    {
        errorText = runner->getStartError();
        return nullptr;
    }
    errorText.clear();
    return runner;
}

//==============================================================================
//==============================================================================
namespace
{
    juce::int64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now().time_since_epoch()).count();
    }
}

StallLimit::StallLimit (Subprocess& c, int limit)
    : child (c), limitMs (limit), lastProgressMs (nowMs()), processorMs (c.getProcessorTimeMs())
{
}

void StallLimit::noteOutput()
{
    lastProgressMs = nowMs();
}

bool StallLimit::passed()
{
    if (limitMs < 0)
        return false;
    const auto now = nowMs();
    if (now - lastProgressMs <= limitMs)
        return false;

    // The processor time is read only when the output has been quiet for a whole limit: a child
    // that used any since the last look made progress, and gets another limit.
    const auto used = child.getProcessorTimeMs();
    if (used >= 0 && used >= (juce::int64) limitMs * processorBudgetFactor)
        return true;
    if (used > processorMs)
    {
        processorMs = used;
        lastProgressMs = now;
        return false;
    }
    return true;
}

int StallLimit::remainingMs (int cap) const
{
    if (limitMs < 0)
        return cap;
    const auto left = std::max ((juce::int64) 1, limitMs - (nowMs() - lastProgressMs));
    return (int) (cap >= 0 ? std::min ((juce::int64) cap, left) : left);
}

CapturedRun runAndCapture (ProcessLauncher& launcher,
                           const juce::StringArray& arguments,
                           const ProcessOptions& options,
                           int timeoutMs,
                           const std::function<bool()>& shouldStop)
{
    CapturedRun run;
    auto child = launcher.launch (arguments, options, run.errorText);
    if (child == nullptr)
        return run;

    run.started = true;
    if (options.writableInput && options.inputText.isNotEmpty())
    {
        // Far less than a pipe holds: the write does not wait on the child. A child that has
        // already gone fails on its own below.
        const auto text = options.inputText.toStdString();
        child->writeInput (text.data(), text.size(), 1000);
    }
    child->closeInput(); // a short job gets no other input from us

    const Deadline deadline (options.limitStallsOnly ? -1 : timeoutMs);
    StallLimit stall (*child, options.limitStallsOnly ? timeoutMs : -1);
    auto timeRanOut = [&] { return deadline.passed() || stall.passed(); };
    constexpr int pollStepMs = 20;
    char buffer[16384];
    const size_t limit = options.maxCapturedBytes;

    auto drain = [&]
    {
        for (;;)
        {
            const int n = child->readOutput (buffer, (int) sizeof (buffer));
            if (n <= 0)
                break;
            stall.noteOutput();
            const auto kept = run.output.getSize();
            if (limit > 0 && (size_t) n > limit - kept)
            {
                run.output.append (buffer, limit - kept);
                run.outputTooLarge = true;
                break;
            }
            run.output.append (buffer, (size_t) n);
        }
    };

    for (;;)
    {
        drain();

        if (run.outputTooLarge)
        {
            child->kill();
            break;
        }

        if (! child->isRunning())
        {
            // The child is gone; what it wrote is already in the pipe. A grandchild
            // that inherited the pipe may keep it open, so wait only briefly for the end.
            const Deadline grace (100);
            while (! child->hasOutputEnded() && ! grace.passed() && ! timeRanOut())
            {
                if (child->waitForOutput (grace.remainingMs (pollStepMs)))
                    drain();
            }
            drain();
            break;
        }

        const bool outOfTime = timeRanOut();
        if (outOfTime || (shouldStop && shouldStop()))
        {
            run.timedOut = outOfTime;
            run.stopped = ! run.timedOut;
            child->kill();
            drain();
            break;
        }

        if (! child->hasOutputEnded())
            child->waitForOutput (deadline.remainingMs (pollStepMs));
        else
            child->waitForExit (deadline.remainingMs (pollStepMs));
    }

    run.status = child->getExitStatus();
    return run;
}
} // namespace gwk
