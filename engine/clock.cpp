/*
 * Sends time readings and sleeps through one replaceable set of function pointers, and builds on
 * it a sleep that another thread can cut short.
 */
#include "engine/clock.h"

#include <chrono>
#include <thread>
#include <utility>

namespace {

void real_sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

EngineClock engine_clock = {real_seconds, real_sleep, false};

}  // namespace

double real_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A plain assignment without a lock, hence no other thread may be using the clock yet.
void set_engine_clock(EngineClock clock) { engine_clock = clock; }

double monotonic_seconds() { return engine_clock.monotonic_seconds(); }

void sleep_seconds(double seconds) { engine_clock.sleep_seconds(seconds); }

bool engine_clock_is_virtual() { return engine_clock.virtual_time; }

void Wakeup::post()
{
    {
        std::lock_guard hold(mutex);
        posted = true;
    }
    changed.notify_all();
}

bool Wakeup::sleep(double seconds)
{
    if (engine_clock.virtual_time) {
        {
            // The lock is dropped before the virtual sleep, so a post() made during it can get
            // through and is taken afterwards.
            std::lock_guard hold(mutex);
            if (std::exchange(posted, false)) return true;
        }
        engine_clock.sleep_seconds(seconds);
        std::lock_guard hold(mutex);
        return std::exchange(posted, false);
    }
    std::unique_lock hold(mutex);
    // The predicate is tested before waiting, so an earlier post returns at once, and a spurious
    // wake-up doesn't end the sleep.
    changed.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return posted; });
    return std::exchange(posted, false);
}
