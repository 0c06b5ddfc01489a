#include "engine/clock.h"

#include <chrono>
#include <thread>

namespace {

double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void real_sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

EngineClock engine_clock = {steady_seconds, real_sleep};

}  // namespace

void set_engine_clock(EngineClock clock) { engine_clock = clock; }

double monotonic_seconds() { return engine_clock.monotonic_seconds(); }

void sleep_seconds(double seconds) { engine_clock.sleep_seconds(seconds); }
