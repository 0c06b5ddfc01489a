#include "engine/line_writer.h"

#include "os/platform.h"

#include <utility>

struct BoundedWriter::State {
    Render render;
    Write write;
    std::size_t max_pending_bytes;

    std::mutex mutex;
    // Signals both new work for the thread and idleness for waiters, hence notify_all throughout:
    // notify_one could wake the wrong side.
    std::condition_variable changed;
    std::deque<Entry> queue;
    std::size_t pending_bytes = 0;
    std::uint64_t dropped_waiting = 0;  // dropped since the last queued entry
    std::uint64_t dropped_total = 0;
    std::optional<std::string> latest;
    bool latest_changed = false;
    bool writing = false;
    bool stopping = false;

    // `writing` covers a batch that has left the queue but is not out yet.
    bool idle() const { return queue.empty() && !writing && !latest_changed && dropped_waiting == 0; }

    // Called with the mutex held.
    bool push(Entry entry)
    {
        // The 1 is for the newline. With a limit of 100 and 95 pending, a 4-character line just
        // fits (95 + 5) and a 5-character one is dropped (95 + 6).
        const std::size_t size = entry.text.size() + 1;
        if (pending_bytes + size > max_pending_bytes) {
            dropped_waiting++;
            dropped_total++;
            return false;
        }
        // The entry takes the count over, so the gap is reported once, right before it.
        entry.dropped_before = dropped_waiting;
        dropped_waiting = 0;
        pending_bytes += size;
        queue.push_back(std::move(entry));
        return true;
    }

    void run()
    {
        // Kept apart from `dropped_waiting`, which would wake the loop at once and have a dead
        // stream tried over and over; it waits for the next batch instead.
        std::uint64_t unreported = 0;  // lost lines whose stand-in has not been written yet
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty() || latest_changed || dropped_waiting > 0; });
            if (queue.empty() && !latest_changed && dropped_waiting == 0) return;  // stopping, and nothing is left
            std::deque<Entry> batch;
            batch.swap(queue);
            // A batch being written no longer counts against the limit, so as much again can
            // gather meanwhile.
            pending_bytes = 0;
            std::uint64_t after = dropped_waiting;
            dropped_waiting = 0;
            std::optional<std::string> wanted;
            // Empty when the value was set and then ended before the thread got to it.
            if (latest_changed) wanted = latest.value_or(std::string());
            latest_changed = false;
            writing = true;
            lock.unlock();

            // Lines lost in an earlier batch are said before this one's first line.
            if (!batch.empty())
                batch.front().dropped_before += std::exchange(unreported, 0);
            else
                after += std::exchange(unreported, 0);
            std::uint64_t refused = 0;
            for (const Chunk& chunk : render(batch, after, wanted)) {
                if (write(chunk)) continue;
                unreported += chunk.lines + chunk.reported;
                refused += chunk.lines;
            }

            lock.lock();
            dropped_total += refused;
            writing = false;
            changed.notify_all();
        }
    }
};

BoundedWriter::BoundedWriter(Render render, Write write, std::size_t max_pending_bytes)
    : shared(std::make_shared<State>())
{
    shared->render = std::move(render);
    shared->write = std::move(write);
    shared->max_pending_bytes = max_pending_bytes;
    // The thread reads `render` and `write` without the mutex, so they are set before it starts.
    thread = std::thread([shared = shared] { shared->run(); });
}

BoundedWriter::~BoundedWriter()
{
    wait_idle(patience);
    bool stuck;
    {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
        // When idle, the thread returns as soon as it wakes, so the join below is short.
        stuck = !shared->idle();
    }
    shared->changed.notify_all();
    // A stream that takes nothing (a paused terminal) keeps its writer, which holds the state it
    // needs; the process ends it.
    if (stuck)
        thread.detach();
    else
        thread.join();
}

bool BoundedWriter::push(Entry entry)
{
    bool queued;
    {
        std::lock_guard lock(shared->mutex);
        queued = shared->push(std::move(entry));
    }
    shared->changed.notify_all();
    return queued;
}

void BoundedWriter::set_latest(std::string value)
{
    {
        std::lock_guard lock(shared->mutex);
        shared->latest = std::move(value);
        shared->latest_changed = true;
    }
    shared->changed.notify_all();
}

bool BoundedWriter::end_latest(int kind)
{
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->latest) return false;  // none, or already ended
        shared->push({kind, 0, *shared->latest});
        shared->latest.reset();
    }
    shared->changed.notify_all();
    return true;
}

bool BoundedWriter::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(shared->mutex);
    return shared->changed.wait_for(lock, limit, [this] { return shared->idle(); });
}

std::uint64_t BoundedWriter::dropped() const
{
    std::lock_guard lock(shared->mutex);
    return shared->dropped_total;
}

std::string dropped_lines_text(std::uint64_t count) { return "[" + std::to_string(count) + " trace lines dropped]"; }

// The write callback shares ownership of the stream, which therefore outlives this object if the
// writer is detached. `stream` must stay declared before `writer`, whose callback copies it.
LineWriter::LineWriter(std::function<int()> open, std::size_t max_pending_bytes,
                       std::function<void(const std::string& reason)> give_up)
    : stream(std::make_shared<Stream>(Stream{std::move(open), std::move(give_up)})),
      writer(
          [](const std::deque<BoundedWriter::Entry>& batch, std::uint64_t after, const std::optional<std::string>&) {
              // The whole batch is one chunk, so a refusal counts all its lines as lost.
              BoundedWriter::Chunk chunk;
              const auto say_lost = [&chunk](std::uint64_t count) {
                  if (count == 0) return;
                  chunk.text += dropped_lines_text(count);
                  chunk.text += '\n';
                  chunk.reported += count;
              };
              for (const auto& entry : batch) {
                  say_lost(entry.dropped_before);
                  chunk.text += entry.text;
                  chunk.text += '\n';
                  chunk.lines++;
              }
              say_lost(after);
              return std::vector<BoundedWriter::Chunk>{std::move(chunk)};
          },
          [stream = stream](const BoundedWriter::Chunk& chunk) {
              Stream& s = *stream;
              // Emptied as it is called, so `open` runs once even if it gives a negative
              // descriptor.
              if (s.open) s.fd = std::exchange(s.open, nullptr)();
              if (s.fd < 0) return false;
              std::error_code error;
              if (os::write_all(s.fd, chunk.text, &error)) return true;
              if (s.give_up) {
                  // Without `give_up` the descriptor is kept, and the next batch tries it again.
                  s.fd = -1;
                  std::exchange(s.give_up, nullptr)(error.message());
              }
              return false;
          },
          max_pending_bytes)
{
}

void LineWriter::push(std::string_view line) { writer.push({0, 0, std::string(line)}); }
