/*
 * Takes the sleep lock on a detached thread and keeps it in a State shared with that thread, so
 * the hold can be destroyed while a request is still running. The mutex guards every field but
 * `why`, which is set once before the first request.
 */
#include "cli/sleep_inhibitor.h"

#include "engine/trace.h"

#include <mutex>
#include <thread>
#include <utility>

struct SleepHold::State {
    std::mutex mutex;
    std::string why;
    SleepInhibitor lock;
    bool asking = false;
    bool refused = false;
    bool released = false;  // the hold has ended: an answer still to come is let go at once
};

namespace {

void ask(const std::shared_ptr<SleepHold::State>& state)
{
    {
        std::lock_guard hold(state->mutex);
        if (state->asking || state->released) return;
        state->asking = true;
    }
    std::thread([state] {
        std::string problem;
        SleepInhibitor taken = SleepInhibitor::take(state->why, &problem);
        std::lock_guard hold(state->mutex);
        state->asking = false;
        if (state->released) return;  // `taken` lets go here
        // Not held with no problem told, as on Windows, is no refusal, so it is not asked for
        // again.
        state->refused = !taken.held() && !problem.empty();
        if (taken.held())
            state->lock = std::move(taken);
        else if (!problem.empty())
            debug_print("The machine may sleep during the update: no sleep inhibitor:", problem);
    }).detach();
}

}  // namespace

SleepHold::SleepHold(std::string why) : state(std::make_shared<State>())
{
    state->why = std::move(why);
    ask(state);
}

SleepHold::~SleepHold()
{
    std::lock_guard hold(state->mutex);
    state->released = true;
    state->lock = SleepInhibitor();
}

void SleepHold::ask_again_if_refused()
{
    bool again = false;
    {
        std::lock_guard hold(state->mutex);
        again = state->refused && !state->asking;
        // Cleared under the same lock as the test, so of two callers only one asks again.
        if (again) state->refused = false;
    }
    if (again) ask(state);
}
