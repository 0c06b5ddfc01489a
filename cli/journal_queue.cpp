#include "cli/journal_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

struct JournalQueue::State {
    std::string socket;
    std::size_t capacity = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<os::JournalFields> entries;
    bool sending = false;   // the sender is in a send, which the journal may hold for as long as it likes
    bool finished = false;  // nothing more is sent
    // An outage of each kind is told once: one of no journal lasts until an entry is sent again;
    // one of a journal that does not read, from an entry dropped until the journal has taken one
    // and the queue has emptied.
    bool unreachable = false;
    bool not_reading = false;
    bool taken_since_drop = false;
    long long dropped = 0;
    long long left = 0;  // queued or being sent at finish()

    std::mutex told_mutex;  // held while `told` runs, so that finish() ends it
    Told told;
};

namespace {

void tell(JournalQueue::State& state, JournalTrouble trouble, const std::error_code& error)
{
    std::lock_guard hold(state.told_mutex);
    if (state.told) state.told(trouble, error);
}

// The sender's thread, which finish() may leave held in a send until the process ends: it keeps
// no thread-local object, whose destructor would run as it exits.
void send_entries(const std::shared_ptr<JournalQueue::State>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->finished || !state->entries.empty(); });
        if (state->finished) return;
        const os::JournalFields entry = std::move(state->entries.front());
        state->entries.pop_front();
        state->sending = true;
        lock.unlock();
        std::error_code error;
        const bool sent = os::send_journal_entry(entry, error, state->socket);
        lock.lock();
        state->sending = false;
        state->changed.notify_all();
        if (state->finished) return;
        if (sent) {
            state->unreachable = false;
            state->taken_since_drop = true;
            continue;
        }
        if (std::exchange(state->unreachable, true)) continue;
        lock.unlock();
        tell(*state, JournalTrouble::unreachable, error);
        lock.lock();
    }
}

}  // namespace

JournalQueue::JournalQueue(std::string socket, std::size_t capacity, Told told) : state(std::make_shared<State>())
{
    state->socket = std::move(socket);
    state->capacity = capacity;
    state->told = std::move(told);
    sender = std::thread([kept = state] { send_entries(kept); });
}

JournalQueue::~JournalQueue() { finish(std::chrono::milliseconds(0)); }

bool JournalQueue::push(os::JournalFields entry)
{
    std::unique_lock lock(state->mutex);
    if (!state->finished && state->entries.size() < state->capacity) {
        if (state->entries.empty() && state->taken_since_drop) state->not_reading = false;
        state->entries.push_back(std::move(entry));
        state->changed.notify_all();
        return true;
    }
    state->dropped++;
    state->taken_since_drop = false;
    const bool first = !std::exchange(state->not_reading, true);
    lock.unlock();
    if (first) tell(*state, JournalTrouble::not_reading, {});
    return false;
}

void JournalQueue::finish(std::chrono::milliseconds limit)
{
    if (!sender.joinable()) return;
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, limit, [&] { return state->entries.empty() && !state->sending; });
    state->left = static_cast<long long>(state->entries.size()) + (state->sending ? 1 : 0);
    state->entries.clear();
    state->finished = true;
    state->changed.notify_all();
    const bool held = state->sending;
    lock.unlock();
    {
        std::lock_guard hold(state->told_mutex);
        state->told = nullptr;
    }
    // An idle sender ends at once; one held in a send by the journal is left to end with it, or
    // with the process.
    if (held)
        sender.detach();
    else
        sender.join();
}

long long JournalQueue::lost() const
{
    std::lock_guard hold(state->mutex);
    return state->dropped + state->left;
}
