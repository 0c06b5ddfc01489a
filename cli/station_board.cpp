// A station's share of the console: one lane per device. Lines go out whole with the device's
// port before them; on a terminal each lane's live line is one line of a block that the console
// redraws as one, so that N devices show N live lines, in the order they joined.
#include "cli/console.h"
#include "cli/report.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

struct StationBoard::State {
    explicit State(Console& console) : console(console) {}

    Console& console;
    std::mutex mutex;
    struct Lane {
        std::string prefix;  // "[1-1] "
        std::optional<std::string> live;
    };
    std::vector<Lane> lanes;

    // Under `mutex`.
    void redraw()
    {
        std::string block;
        for (const auto& lane : lanes) {
            if (!lane.live) continue;
            if (!block.empty()) block += '\n';
            block += lane.prefix + *lane.live;
        }
        if (block.empty())
            console.clear_live();
        else
            console.live(block);
    }
};

namespace {

class BoardLane : public ReportOutput {
public:
    BoardLane(std::shared_ptr<StationBoard::State> board, std::size_t index) : board(std::move(board)), index(index) {}

    bool live_terminal() const override { return board->console.live_terminal(); }
    int columns() const override
    {
        std::lock_guard lock(board->mutex);
        return std::max(board->console.columns() - display_width(board->lanes[index].prefix), 10);
    }
    void line(Stream stream, std::string_view text) override
    {
        std::lock_guard lock(board->mutex);
        board->console.line(stream, board->lanes[index].prefix + std::string(text));
    }
    void live(std::string_view text) override
    {
        if (!live_terminal()) return;
        std::lock_guard lock(board->mutex);
        board->lanes[index].live = std::string(text);
        board->redraw();
    }
    // The lane's live line stays as an ordinary line above the block.
    void end_live() override
    {
        std::lock_guard lock(board->mutex);
        auto& lane = board->lanes[index];
        if (!lane.live) return;
        const std::string kept = lane.prefix + *lane.live;
        lane.live.reset();
        board->console.line(Stream::out, kept);
        board->redraw();
    }
    void clear_live() override
    {
        std::lock_guard lock(board->mutex);
        if (!board->lanes[index].live) return;
        board->lanes[index].live.reset();
        board->redraw();
    }

private:
    std::shared_ptr<StationBoard::State> board;
    std::size_t index;
};

}  // namespace

StationBoard::StationBoard(Console& console) : state(std::make_shared<State>(console)) {}

StationBoard::~StationBoard() = default;

std::unique_ptr<ReportOutput> StationBoard::lane(const std::string& port)
{
    std::lock_guard lock(state->mutex);
    // A port's next unit takes its lane again: a line that runs for days keeps one lane a port.
    const std::string prefix = "[" + port + "] ";
    for (std::size_t i = 0; i < state->lanes.size(); ++i)
        if (state->lanes[i].prefix == prefix) return std::make_unique<BoardLane>(state, i);
    state->lanes.push_back({prefix, std::nullopt});
    return std::make_unique<BoardLane>(state, state->lanes.size() - 1);
}
