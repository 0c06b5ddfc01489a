// A client of the run service that tells a UnitSink of each unit's life, as halvex-flash tells its
// sinks: what the board's driver and its benchmark run the real run service with.
#pragma once

#include "cli/unit_sink.h"

#include "engine/run_service.h"
#include "engine/update_run.h"

#include <map>
#include <mutex>
#include <string>

// Passes what the run service reports about a unit on to one UnitSink, on the calling thread, and
// keeps the port each unit started on so that port_of can answer later. Waiting notices, serial
// clashes and a refused sleep lock go no further, and a stop request is answered with abandon. The
// sink is held by reference and must outlive the client; the mutex covers the port map alone.
class ForwardingClient : public ServiceClient {
public:
    explicit ForwardingClient(UnitSink& sink) : sink(sink) {}

    void waiting_for_device(double) override {}
    void waiting_for_units() override {}
    void serial_shared(const std::string&, const std::vector<HidDeviceRecord>&, const HidDeviceRecord&) override {}
    void unit_started(UnitId unit, const std::optional<HidDeviceRecord>& device) override
    {
        // A unit without a device record is not announced and gets no port entry, though its later
        // events are still forwarded.
        if (!device) return;
        {
            // Released before the sink is called, so the sink may call port_of from unit_started
            // without a deadlock and finds the port stored.
            std::lock_guard hold(mutex);
            ports[unit] = device->port;
        }
        sink.unit_started(unit, *device);
    }
    void status(UnitId unit, const Status& status) override { sink.status(unit, status, status_text(status)); }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        sink.stage_started(unit, stage, bytes);
    }
    void progress(UnitId unit, const Progress& progress) override { sink.progress(unit, progress); }
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override
    {
        sink.stage_finished(unit, stage, result);
    }
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override
    {
        sink.stage_retried(unit, next, failed);
    }
    void stage_not_retried(UnitId unit, const StageInfo& stage, const StageResult& failed) override
    {
        sink.stage_not_retried(unit, stage, failed);
    }
    void unit_finished(UnitId unit, const UnitEnd& end) override { sink.unit_finished(unit, end); }
    void unit_not_told_apart(const HidDeviceRecord&) override {}
    StopAction stop_requested(os::StopSignal, int) override { return StopAction::abandon; }
    void sleep_lock_refused(const std::error_code&) override {}

    std::string port_of(UnitId unit)
    {
        std::lock_guard hold(mutex);
        // An unknown unit gives an empty string, and operator[] leaves an entry for it.
        return ports[unit];
    }

private:
    UnitSink& sink;
    std::mutex mutex;
    std::map<UnitId, std::string> ports;
};
