#include "engine/line_writer.h"

#include "engine/platform.h"

#include <utility>
#include <vector>

std::string dropped_lines_text(std::uint64_t count) { return "[" + std::to_string(count) + " trace lines dropped]"; }

LineWriter::LineWriter(std::function<int()> open, std::size_t max_pending_bytes,
                       std::function<void(const std::string& reason)> give_up)
    : open(std::move(open)),
      give_up(std::move(give_up)),
      max_pending_bytes(max_pending_bytes),
      thread([this] { run(); })
{
}

LineWriter::~LineWriter()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void LineWriter::push(std::string_view line)
{
    {
        std::lock_guard lock(mutex);
        if (pending_bytes + line.size() + 1 > max_pending_bytes) {
            dropped_waiting++;
            dropped_total++;
            return;
        }
        queue.push_back({std::string(line), dropped_waiting});
        dropped_waiting = 0;
        pending_bytes += line.size() + 1;
    }
    changed.notify_all();
}

bool LineWriter::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return queue.empty() && !writing && dropped_waiting == 0; });
}

std::uint64_t LineWriter::dropped() const
{
    std::lock_guard lock(mutex);
    return dropped_total;
}

bool LineWriter::write_text(const std::string& text)
{
    if (open) {
        fd = open();
        open = nullptr;
    }
    if (fd < 0) return false;
    std::string reason;
    if (platform::write_all(fd, text, &reason)) return true;
    if (give_up) {
        fd = -1;
        auto call = std::exchange(give_up, nullptr);
        call(reason);
    }
    return false;
}

void LineWriter::run()
{
    std::uint64_t unreported = 0;  // lost lines whose stand-in line has not been written yet
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty() || dropped_waiting > 0; });
        if (queue.empty() && dropped_waiting == 0) return;  // stopping, and nothing is left
        std::deque<Entry> batch;
        batch.swap(queue);
        pending_bytes = 0;
        const std::uint64_t trailing = dropped_waiting;  // dropped after the last line taken
        dropped_waiting = 0;
        writing = true;
        lock.unlock();

        std::string text;
        std::uint64_t lines = 0;     // lines of the batch in `text`
        std::uint64_t stand_in = 0;  // lost lines the stand-in lines of `text` report
        auto report_losses = [&](std::uint64_t count) {
            if (count == 0) return;
            text += dropped_lines_text(count);
            text += '\n';
            stand_in += count;
        };
        for (const Entry& entry : batch) {
            report_losses(unreported + entry.dropped_before);
            unreported = 0;
            text += entry.line;
            text += '\n';
            lines++;
        }
        report_losses(unreported + trailing);
        unreported = 0;
        const bool written = write_text(text);

        lock.lock();
        if (!written) {
            dropped_total += lines;  // the stand-ins' lines were counted when they were dropped
            unreported = stand_in + lines;
        }
        writing = false;
        changed.notify_all();
    }
}
