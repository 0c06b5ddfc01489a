// The units' journal entries, sent by a thread of their own: whoever hands one over never waits
// for the journal. A journal that does not read (journald's queue full) holds that thread in its
// send, and nothing else: the queue is bounded, and an entry that does not fit is dropped and
// counted. At the end the queue is sent for a bounded time only.
#pragma once

#include "os/journal.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

// What goes wrong with the journal, told once for each outage.
enum class JournalTrouble {
    unreachable,  // the entries cannot be sent (no journal listens): they are lost with the outage
    not_reading,  // the queue is full, the journal takes nothing: entries are dropped and counted
};

class JournalQueue {
public:
    // Told on the thread that meets it, never after finish(); it must not call the queue.
    using Told = std::function<void(JournalTrouble trouble, const std::error_code& error)>;

    // Entries go to the journal listening on `socket` (empty: the system's).
    JournalQueue(std::string socket, std::size_t capacity, Told told);
    ~JournalQueue();  // finish(0) unless finished
    JournalQueue(const JournalQueue&) = delete;
    JournalQueue& operator=(const JournalQueue&) = delete;

    // Hands `entry` over without waiting; false when the queue is full and it was dropped.
    bool push(os::JournalFields entry);
    // Lets the queue be sent for up to `limit`, then stops: what is still queued, and the entry
    // being sent, are lost. Nothing is told afterwards.
    void finish(std::chrono::milliseconds limit);
    // Entries the journal did not take: dropped from a full queue, or left at finish().
    long long lost() const;

    struct State;

private:
    std::shared_ptr<State> state;
    std::thread sender;
};
