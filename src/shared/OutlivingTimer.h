// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>
#include <functional>
#include <memory>
#include <mutex>

namespace gwk
{
/** A timer on the message thread whose owner may go on any thread, also while a tick runs.

    Closing it (its pointer going) waits for a tick in progress and stops the ticks at once: the
    owner may go right after. The timer itself goes on the message thread, where its ticks run: at
    once when closed there (or where there is no message thread), otherwise with a message posted
    to it, which deletes it whether it runs or is dropped (at once when it cannot be posted). */
class OutlivingTimer final : private juce::Timer
{
public:
    struct Closer
    {
        void operator() (OutlivingTimer* timer) const { close (timer); }
    };
    using Ptr = std::unique_ptr<OutlivingTimer, Closer>;

    /** Ticks every `intervalMs` on the message thread; null where there is no message manager. */
    static Ptr start (int intervalMs, std::function<void()> tick)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return nullptr;
        Ptr timer (new OutlivingTimer (std::move (tick)));
        timer->startTimer (intervalMs);
        return timer;
    }

    ~OutlivingTimer() override { stopTimer(); }

private:
    explicit OutlivingTimer (std::function<void()> tickIn) : tick (std::move (tickIn)) {}

    static void close (OutlivingTimer* timer)
    {
        if (timer == nullptr)
            return;
        {
            const std::lock_guard<std::mutex> closing (timer->lock);
            timer->tick = nullptr;
        }
        timer->stopTimer();
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || juce::MessageManager::existsAndIsCurrentThread())
        {
            delete timer;
            return;
        }
        juce::MessageManager::callAsync ([owned = std::shared_ptr<OutlivingTimer> (timer)] {});
    }

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> running (lock);
        if (tick != nullptr)
            tick();
    }

    std::mutex lock;
    std::function<void()> tick;

    JUCE_DECLARE_NON_COPYABLE (OutlivingTimer)
};
} // namespace gwk
