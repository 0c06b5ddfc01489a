#include "engine/run_service_client.h"

#include "engine/clock.h"

#include <chrono>
#include <iterator>

void ServiceInbox::post(os::StopSignal signal)
{
    Message message;
    message.kind = Message::Kind::signal;
    message.signal = signal;
    post(std::move(message));
}

void ServiceInbox::post(Message message)
{
    // Told under the lock: a unit's end may be the run's last message, and once it is taken the
    // inbox may be gone, while this detached worker would still be in the notification.
    std::lock_guard hold(mutex);
    waiting.push_back(std::move(message));
    changed.notify_all();
}

std::vector<ServiceInbox::Message> ServiceInbox::take(double seconds, bool engine_time)
{
    std::unique_lock hold(mutex);
    if (waiting.empty()) {
        if (engine_time && engine_clock_is_virtual()) {
            // The time passes at once; what came meanwhile is taken, as after a real wait.
            hold.unlock();
            sleep_seconds(seconds);
            hold.lock();
        } else {
            changed.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return !waiting.empty(); });
        }
    }
    std::vector<Message> taken(std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    waiting.clear();
    return taken;
}
