// The web board's viewers, each with what it has yet to be sent: the newest state alone. A new
// state replaces one a viewer has not yet taken, so that a viewer who reads slowly, or not at
// all, holds one state and its connection's buffers, and holds up no one else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using BoardEvent = std::shared_ptr<const std::string>;  // one Server-Sent Event, whole

class ViewerQueue {
public:
    void offer(BoardEvent event);
    // The station is gone: the viewer is told so, and its stream ends.
    void close();

    struct Taken {
        BoardEvent event;  // none: nothing came in time
        bool closed = false;
    };
    // The newest event, waiting up to `most` for one.
    Taken take(std::chrono::milliseconds most);

private:
    std::mutex mutex;
    std::condition_variable offered;
    BoardEvent latest;
    bool closed = false;
};

class Viewers {
public:
    explicit Viewers(int most) : most(most) {}

    // A new viewer's queue; none when `most` are watching already.
    std::shared_ptr<ViewerQueue> join();
    void leave(const ViewerQueue* queue);
    void offer(const BoardEvent& event);
    // Closes every queue, and those of viewers who join later.
    void close();
    int count() const;

private:
    const int most;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<ViewerQueue>> queues;
    bool closed = false;
};
