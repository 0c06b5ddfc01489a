/*
 * Passes events to viewers through one-slot queues that `offer` fills and `take` empties.
 * `Viewers` holds its own lock while taking a queue's, and a queue never calls back, so the two
 * are always locked in that order.
 */
#include "cli/board/viewers.h"

#include <algorithm>
#include <utility>

void ViewerQueue::offer(BoardEvent event)
{
    {
        std::lock_guard hold(mutex);
        latest = std::move(event);
    }
    offered.notify_one();
}

void ViewerQueue::close()
{
    {
        std::lock_guard hold(mutex);
        closed = true;
    }
    offered.notify_one();
}

ViewerQueue::Taken ViewerQueue::take(std::chrono::milliseconds most)
{
    std::unique_lock hold(mutex);
    offered.wait_for(hold, most, [&] { return closed || latest; });
    // Emptying the slot delivers an event once; a last event can come together with `closed`.
    return {std::exchange(latest, nullptr), closed};
}

std::shared_ptr<ViewerQueue> Viewers::join()
{
    auto queue = std::make_shared<ViewerQueue>();
    std::lock_guard hold(mutex);
    if (static_cast<int>(queues.size()) >= most) return nullptr;
    // Closed before it is handed out, so the late viewer's first `take` does not wait.
    if (closed) queue->close();
    queues.push_back(queue);
    return queue;
}

void Viewers::leave(const ViewerQueue* queue)
{
    std::lock_guard hold(mutex);
    std::erase_if(queues, [&](const auto& q) { return q.get() == queue; });
}

void Viewers::offer(const BoardEvent& event)
{
    std::lock_guard hold(mutex);
    for (const auto& queue : queues) queue->offer(event);
}

void Viewers::close()
{
    std::lock_guard hold(mutex);
    closed = true;
    for (const auto& queue : queues) queue->close();
}

int Viewers::count() const
{
    std::lock_guard hold(mutex);
    return static_cast<int>(queues.size());
}
