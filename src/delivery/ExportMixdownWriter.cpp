// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/ExportMixdownWriter.h"

#include <cerrno>
#include <unistd.h>

namespace gwk
{
namespace
{
/** Writes straight into a file descriptor it owns, unbuffered, so each write reports a full
    disk at once; the error number of the first failure goes to `error`. */
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    // The error number and byte count are references into the MixdownWriter, so the stream must
    // not outlive it; the writer's destructor joins the thread before those members go.
    DescriptorOutputStream (int descriptor, int& errorNumber, std::atomic<juce::int64>& bytesWritten)
        : fd (descriptor), error (errorNumber), written (bytesWritten) {}
    ~DescriptorOutputStream() override { ::close (fd); }

    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        // `position` moves only after the seek succeeded, so a failed one leaves getPosition at
        // the old value.
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fault (errno);
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*> (data);
        // One call may take fewer bytes than asked: if 1000 of 4096 go out, the loop continues
        // with the remaining 3096.
        while (numBytes > 0)
        {
            const auto n = ::write (fd, bytes, numBytes);
            // A signal arrived before any byte was written, so the same range is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 sets no errno, so it is recorded as a full disk.
            if (n <= 0)
                return fault (n < 0 ? errno : ENOSPC);
            bytes += n;
            numBytes -= (size_t) n;
            position += n;
            // Counts bytes written, not the position: bytes rewritten after a seek count twice,
            // and getProgress caps the share at 1.
            written += n;
        }
        return true;
    }

private:
    bool fault (int e)
    {
        if (error == 0)
            error = e;
        return false;
    }

    const int fd;
    int& error;
    std::atomic<juce::int64>& written;
    juce::int64 position = 0;
};

} // namespace

VideoExportSession::MixdownWriter::MixdownWriter (const TimelineModel& timeline, int descriptor, double startSeconds,
                                                  double endSeconds, double rate, std::function<bool()> shouldStopAsked)
    : expectedBytes (TimelineModel::getMixdownFileSize (startSeconds, endSeconds, rate)),
      askStop (std::move (shouldStopAsked))
{
    // The timeline is captured by reference and must outlive this writer.
    thread = std::thread ([this, &timeline, descriptor, startSeconds, endSeconds, rate]
                          { run (timeline, descriptor, startSeconds, endSeconds, rate); });
}

VideoExportSession::MixdownWriter::~MixdownWriter()
{
    // Set before the join, which would otherwise last until the whole mixdown is written.
    abandoned = true;
    thread.join();
}

bool VideoExportSession::MixdownWriter::waitUntilDone (int timeoutMs)
{
    // `done` is tested under the lock, so an end that came before this call is not missed.
    std::unique_lock<std::mutex> lock (mutex);
    return ended.wait_for (lock, std::chrono::milliseconds (std::max (0, timeoutMs)), [this] { return done; });
}

void VideoExportSession::MixdownWriter::run (const TimelineModel& timeline, int descriptor, double startSeconds,
                                             double endSeconds, double rate)
{
    // Once true, `stopped` stays true and askStop is not called again.
    const auto stop = [this]
    { return stopped = stopped || abandoned.load() || (askStop && askStop()); };
    const bool ok = timeline.writeAudioMixdownAsWav (
        std::make_unique<DescriptorOutputStream> (descriptor, writeError, bytesWritten), startSeconds, endSeconds,
        rate, stop);
    // The results are set under the mutex waitUntilDone takes, so a caller that got true from it
    // reads finished values.
    const std::lock_guard<std::mutex> lock (mutex);
    written = ok;
    done = true;
    ended.notify_all();
}
} // namespace gwk
