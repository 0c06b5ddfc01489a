// The engine's one seam to time: every sleep and every reading of elapsed time in the
// transfer and the update run goes through here, so tests can run the 2 s pause, the
// 5000 ms reads and the 180 s waits on a virtual clock.
#pragma once

struct EngineClock {
    double (*monotonic_seconds)();  // seconds since an arbitrary fixed point
    void (*sleep_seconds)(double seconds);
};

// Replaces the clock; call before any worker starts (tests only).
void set_engine_clock(EngineClock clock);

double monotonic_seconds();
void sleep_seconds(double seconds);
