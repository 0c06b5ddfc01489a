// The engine's one seam to time: every sleep and every reading of elapsed time in the transfer,
// the update run and the run service goes through here, so tests can run the 2 s pause, the
// 5000 ms reads and the 180 s waits on a virtual clock. Only real_seconds reads the system's
// clock whatever the seam, for how long something took in the world.
#pragma once

#include <condition_variable>
#include <mutex>

struct EngineClock {
    double (*monotonic_seconds)();  // seconds since an arbitrary fixed point
    void (*sleep_seconds)(double seconds);
    bool virtual_time = false;  // sleeps pass at once; nothing real can be waited for meanwhile
};

// Replaces the clock; call before any worker starts (tests only).
void set_engine_clock(EngineClock clock);

double monotonic_seconds();
// The system's steady clock in seconds, whatever the engine's clock is: how long something took in
// the world, as people are told it (a unit's duration, the time between two stop signals).
double real_seconds();
void sleep_seconds(double seconds);
bool engine_clock_is_virtual();

// A sleep on the engine's clock that another thread can end early: a device came to the port a
// unit waits on. A post is kept until a sleep takes it.
class Wakeup {
public:
    void post();
    // Sleeps up to `seconds`, or until a post (one that came before counts); true when a post
    // ended it. On a virtual clock the time passes at once, and a post waiting is taken after it.
    bool sleep(double seconds);

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool posted = false;
};
