#include "engine/run_service_unit.h"

#include "engine/trace.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// How long a unit just plugged in may take before this user may open it, while the system applies
// its rules, and how often it is looked at meanwhile.
constexpr double SETTLE_SECONDS = 5;
constexpr double SETTLE_LOOK_SECONDS = 0.25;

// The trace line that names why a unit's run failed, beside the lines its stages wrote.
void trace_failure(const RunResult& result)
{
    for (std::size_t s = 0; s < result.results.size(); ++s) {
        if (!result.results[s] || result.results[s]->outcome == Outcome::completed) continue;
        const StageResult& failed = *result.results[s];
        std::string line = "Stage " + std::to_string(s + 1) + " of " + std::to_string(result.stages.size()) +
                           " failed: " + std::string(outcome_word(failed.outcome));
        if (at_block(failed.outcome))
            line += " at block " + std::to_string(failed.block) + "/" + std::to_string(failed.total);
        if (!failed.detail.empty()) line += " (" + failed.detail + ")";
        debug_print(line);
    }
}

// A unit just plugged in may not open for a moment, while the system applies its rules; its node's
// event says when they are.
void settle(Unit& unit, const WaitPause& pause)
{
    for (double waited = 0; waited < SETTLE_SECONDS; waited += SETTLE_LOOK_SECONDS) {
        if (os::may_open_now(unit.device->path)) return;
        pause(SETTLE_LOOK_SECONDS);
    }
}

// A unit that reports no serial number cannot be told from the next one on its port: it is tried
// again only where it never left, a start that went unanswered while it stayed at the node it was
// flashed at with no removal heard where it is; where no event would tell, never.
RunContext::RetryRule retry_rule_without_serial(const std::shared_ptr<Unit>& unit, ServiceClient& client, bool events)
{
    return [&client, unit, events](const StageInfo& stage, const StageResult& failed) {
        const char* why = nullptr;
        if (!events)
            why = "no device events here tell whether it stayed on its port";
        else if (failed.outcome != Outcome::start_no_reply)
            why = "it left its port, and what comes back cannot be told from another unit";
        else if (unit->departures != unit->departures_at_stage)
            why = "a device left its port since the stage began";
        else if (const auto now = find_hid_iap_device(unit->choice); !now || now->path != failed.node)
            why = "it is no longer at the node it was flashed at";
        if (why == nullptr) return true;
        debug_print("Stage", stage.stage, "of", stage.stages, "is not tried again: the unit reports no serial number;",
                    why);
        client.stage_not_retried(unit->id, stage, failed);
        return false;
    };
}

// What the unit's run tells: each step to the client, in order, on the unit's worker; what it has
// done so far kept for an abandoned unit's record; and its end posted to the inbox.
RunContext unit_context(const std::shared_ptr<Unit>& unit, const ServiceRequest& request, ServiceClient& client,
                        ServiceInbox& inbox, bool events, bool locked)
{
    RunContext run;
    run.device = unit->choice;
    run.lock = locked ? StageLock::held : StageLock::named;
    run.images = request.images;
    run.reboot_timeout_seconds = request.reboot_timeout_seconds;
    run.retries = request.retries;
    // A look is worth it when the unit's port has seen a device come or go; where no event tells,
    // every time.
    run.pause = [unit, events](double seconds) {
        if (!events) {
            sleep_seconds(seconds);
            return true;
        }
        return unit->wakeup.sleep(seconds);
    };
    if (unit->device && !has_serial(*unit->device)) run.may_retry = retry_rule_without_serial(unit, client, events);
    ServiceClient* to = &client;
    const UnitId id = unit->id;
    run.observer.status = [to, id](const Status& status) { to->status(id, status); };
    run.observer.stage_started = [to, id, unit, images = request.images](const StageInfo& stage) {
        const std::uint64_t bytes = images[stage.row] ? images[stage.row]->size() : 0;
        {
            std::lock_guard hold(unit->so_far.mutex);
            unit->so_far.running = stage;
            unit->so_far.progress = {0, 0, 0, bytes};
        }
        unit->departures_at_stage = unit->departures;
        to->stage_started(id, stage, bytes);
    };
    run.observer.progress = [to, id, unit](const Progress& progress) {
        {
            std::lock_guard hold(unit->so_far.mutex);
            unit->so_far.progress = progress;
        }
        to->progress(id, progress);
    };
    run.observer.stage_finished = [to, id, unit](const StageInfo& stage, const StageResult& result) {
        {
            std::lock_guard hold(unit->so_far.mutex);
            auto& finished = unit->so_far.finished;
            if (finished.size() < static_cast<std::size_t>(stage.stage)) finished.resize(stage.stage);
            finished[stage.stage - 1] = {stage, result};
            unit->so_far.running.reset();
        }
        to->stage_finished(id, stage, result);
    };
    run.observer.retrying = [to, id](const StageInfo& next, const StageResult& failed) {
        to->stage_retried(id, next, failed);
    };
    run.observer.finished = [unit, inbox = &inbox](const RunResult& result) {
        if (!result.completed()) trace_failure(result);
        {
            std::lock_guard hold(unit->mutex);
            unit->result = result;
            unit->ended_at = monotonic_seconds();
            unit->finished = true;
        }
        ServiceInbox::Message message;
        message.kind = ServiceInbox::Message::Kind::unit_ended;
        message.unit = unit->id;
        inbox->post(std::move(message));
    };
    return run;
}

// The attempts of a unit abandoned mid-run: those its stages had begun, a stage being tried again
// counted once.
int attempts_so_far(UnitSoFar& so_far)
{
    std::lock_guard hold(so_far.mutex);
    int attempts = 1;
    for (std::size_t s = 0; s < so_far.finished.size(); ++s) {
        int attempt = so_far.finished[s].first.attempt;
        const auto& running = so_far.running;
        if (running && running->stage == static_cast<int>(s) + 1) attempt = std::max(attempt, running->attempt);
        attempts += std::max(attempt - 1, 0);
    }
    const auto& running = so_far.running;
    if (running && static_cast<std::size_t>(running->stage) > so_far.finished.size()) attempts += running->attempt - 1;
    return attempts;
}

}  // namespace

void UnitRegistry::add(const std::shared_ptr<Unit>& unit)
{
    std::lock_guard hold(mutex);
    units[unit->id] = unit;
}

void UnitRegistry::forget(UnitId id)
{
    std::lock_guard hold(mutex);
    units.erase(id);
}

std::shared_ptr<Unit> UnitRegistry::find(UnitId id) const
{
    std::lock_guard hold(mutex);
    const auto found = units.find(id);
    return found == units.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Unit>> UnitRegistry::all() const
{
    std::lock_guard hold(mutex);
    std::vector<std::shared_ptr<Unit>> every;
    for (const auto& [id, unit] : units) every.push_back(unit);
    return every;
}

int UnitRegistry::running() const
{
    std::lock_guard hold(mutex);
    return static_cast<int>(
        std::count_if(units.begin(), units.end(), [](const auto& u) { return !u.second->collected; }));
}

void collect(UnitRegistry& units, Unit& unit)
{
    unit.collected = true;
    units.forget(unit.id);                           // a continuous station's units would pile up all day
    if (unit.worker.joinable()) unit.worker.join();  // it has told its end, its last act
}

std::shared_ptr<Unit> new_unit(UnitId id, const std::optional<HidDeviceRecord>& device, PortLock lock)
{
    auto unit = std::make_shared<Unit>();
    unit->id = id;
    unit->device = device;
    unit->lock = std::move(lock);
    unit->start = std::chrono::system_clock::now();
    unit->started_at = real_seconds();
    return unit;
}

bool hears(Unit& unit, const os::PlaceEvent& event)
{
    const bool its = !unit.device || unit.device->port.empty() || port_lock_key(*unit.device) == event.place;
    if (!its) return false;
    if (!event.arrived) unit.departures++;
    unit.wakeup.post();
    return true;
}

void start_unit_worker(const std::shared_ptr<Unit>& unit, const ServiceRequest& request, ServiceClient& client,
                       ServiceInbox& inbox, bool events, bool locked, bool prefixed)
{
    RunContext run = unit_context(unit, request, client, inbox, events, locked);
    const std::string prefix = prefixed && unit->device ? "[" + place_name(*unit->device) + "] " : "";
    unit->worker = std::thread([unit, run = std::move(run), files = request.files, prefix] {
        set_trace_prefix_for_this_thread(prefix);
        if (unit->device) settle(*unit, run.pause);
        process_file(files, run);
        set_trace_prefix_for_this_thread({});
    });
}

UnitEnd unit_end(Unit& unit, const ServiceRequest& request, const std::optional<RunResult>& result, bool abandoned)
{
    UnitEnd end;
    UnitRecord& record = end.record;
    record.start = unit.start;
    record.end = std::chrono::system_clock::now();
    const HidDeviceRecord& device = *unit.device;
    record.port = device.port.empty() ? device.path : device.port;
    record.serial = device.serial;
    record.images = request.facts;
    record.stages = stage_ends(request.files, result, abandoned ? &unit.so_far : nullptr);
    record.outcome = abandoned ? Outcome::abandoned : result ? result->outcome : Outcome::failed;
    record.duration_ms = std::llround((real_seconds() - unit.started_at) * 1000);
    record.attempts = result ? 1 + result->retries : attempts_so_far(unit.so_far);
    if (result && !abandoned)
        if (const StageResult* failure = result->failing_stage()) end.failure = *failure;
    return end;
}

UnitEnd in_use_end(Unit& unit, const ServiceRequest& request, const std::string& holder)
{
    UnitEnd end = unit_end(unit, request, std::nullopt);
    end.record.outcome = Outcome::in_use;
    end.failure = StageResult{Outcome::in_use, 0, 0, holder};
    return end;
}

std::vector<UnitId> abandon_units(UnitRegistry& units, const ServiceRequest& request, ServiceClient& client)
{
    std::vector<UnitId> ended_before;
    for (const auto& unit : units.all()) {
        if (unit->collected) continue;
        bool finished = false;
        {
            std::lock_guard hold(unit->mutex);
            finished = unit->finished;
            unit->finished = true;  // whatever it does now, nobody hears of it
        }
        if (finished) {
            ended_before.push_back(unit->id);
            continue;
        }
        unit->collected = true;
        if (unit->device) client.unit_finished(unit->id, unit_end(*unit, request, std::nullopt, true));
    }
    return ended_before;
}

std::vector<StageEnd> stage_ends(const FileList& files, const std::optional<RunResult>& result, UnitSoFar* so_far)
{
    std::vector<StageEnd> ends;
    const auto ended_as = [](StageEnd& end, const StageInfo& info, const StageResult& stage) {
        end.attempt = info.attempt;
        end.state = stage.outcome == Outcome::completed ? StageState::complete : StageState::failed;
        if (stage.outcome == Outcome::completed) return;
        end.reason = stage.outcome;
        if (at_block(stage.outcome)) {
            end.block = stage.block;
            end.total = stage.total;
        }
    };
    std::unique_lock<std::mutex> hold;
    if (so_far) hold = std::unique_lock(so_far->mutex);
    std::size_t stage = 0;
    for (int row = 0; row < ROW_COUNT; ++row) {
        if (files[row].empty()) continue;
        StageEnd end{row, files[row]};
        if (result) {
            for (std::size_t s = 0; s < result->stages.size(); ++s)
                if (result->stages[s].row == row && result->results[s])
                    ended_as(end, result->stages[s], *result->results[s]);
        } else if (so_far) {
            if (so_far->running && so_far->running->row == row) {
                end.attempt = so_far->running->attempt;
                end.state = StageState::failed;  // abandoned while its image was being sent
                end.reason = Outcome::abandoned;
                end.block = so_far->progress.frames_sent;
                end.total = so_far->progress.frames > 0 ? so_far->progress.frames - 1 : 0;
            } else if (stage < so_far->finished.size()) {
                ended_as(end, so_far->finished[stage].first, so_far->finished[stage].second);
            }
        }
        ++stage;
        ends.push_back(std::move(end));
    }
    return ends;
}
