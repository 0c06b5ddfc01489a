// hid-iap-sim: a device in HID IAP mode, emulated through Linux's uhid interface or as a USB
// gadget on a device controller (dummy_hcd's, in the end-to-end virtual machine).
//
// It shows itself as a HID device named "HID IAP" with 64-byte input and output reports,
// checks every byte of the frames it is sent, acknowledges the start frame and each data frame,
// keeps each received image, and after the last frame "reboots": the device leaves the bus,
// and comes back after a delay for the next stage. Needs root (/dev/uhid, or configfs).
//
//   hid-iap-sim [options]
//     --gadget NAME        a USB gadget /sys/kernel/config/usb_gadget/NAME instead of uhid;
//                          a reboot unbinds it from its controller and binds it again
//     --udc UDC            the gadget's device controller (default dummy_udc.0)
//     --out DIR            write each received image to DIR/stageN.bin
//     --stages N           exit after N complete stages (default: run until SIGTERM/SIGINT)
//     --app NAME           after the N stages of --stages, come back as the application under the
//                          product string NAME and stay until stopped (any report sent to it is a
//                          violation)
//     --reboot-ms N        time off the bus after a stage (default 1500)
//     --never-back         stay off the bus after the first stage
//     --reject-start       answer the start frame with a wrong command byte
//     --silent             never acknowledge a data frame
//     --ack-delay-ms N     wait N ms before each acknowledgement
//     --vanish-at-block K  leave the bus for good when block K starts (a pulled cable)
//     --plug-in-ms N       appear on the bus only N ms after the start
//     --plug-on-signal     appear on the bus only when SIGUSR1 comes
//     --vendor HEX --product HEX --name TEXT --serial TEXT
//
// "READY name vid:pid ..." once the device is up (the host has configured the gadget),
// "START stage n total=T" for each start frame, "STAGE n OK total=T bytes=B" for each stage,
// "VIOLATION: ..." for anything the protocol forbids; the exit status is 1 after any violation.
// The gadget is removed on exit.
#include "device_model.h"
#include "transport.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string gadget;  // empty: uhid
    std::string udc = "dummy_udc.0";
    std::string out_dir;
    int stages = -1;
    std::string app_name;  // empty: no application after the last stage
    int reboot_ms = 1500;
    bool never_back = false;
    int ack_delay_ms = 0;
    int plug_in_ms = 0;
    bool plug_on_signal = false;
    sim::Behaviour behaviour;
    sim::Identity identity;
};

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t plug_signal = 0;

// Sleeps up to `ms`, ending early when a stop is asked for.
void nap(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_signal && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
}

void save_image(const Options& o, int stage_number, const std::vector<std::uint8_t>& image)
{
    if (o.out_dir.empty()) return;
    const std::string path = o.out_dir + "/stage" + std::to_string(stage_number) + ".bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--never-back")
            o.never_back = true;
        else if (a == "--reject-start")
            o.behaviour.reject_start = true;
        else if (a == "--silent")
            o.behaviour.silent = true;
        else if (a == "--plug-on-signal")
            o.plug_on_signal = true;
        else if ((a == "--gadget") && (v = value()))
            o.gadget = v;
        else if ((a == "--udc") && (v = value()))
            o.udc = v;
        else if ((a == "--out") && (v = value()))
            o.out_dir = v;
        else if ((a == "--stages") && (v = value()))
            o.stages = std::atoi(v);
        else if ((a == "--app") && (v = value()))
            o.app_name = v;
        else if ((a == "--reboot-ms") && (v = value()))
            o.reboot_ms = std::atoi(v);
        else if ((a == "--ack-delay-ms") && (v = value()))
            o.ack_delay_ms = std::atoi(v);
        else if ((a == "--vanish-at-block") && (v = value()))
            o.behaviour.vanish_at_block = std::atol(v);
        else if ((a == "--plug-in-ms") && (v = value()))
            o.plug_in_ms = std::atoi(v);
        else if ((a == "--vendor") && (v = value()))
            o.identity.vendor = static_cast<unsigned>(std::strtoul(v, nullptr, 16));
        else if ((a == "--product") && (v = value()))
            o.identity.product = static_cast<unsigned>(std::strtoul(v, nullptr, 16));
        else if ((a == "--name") && (v = value()))
            o.identity.name = v;
        else if ((a == "--serial") && (v = value()))
            o.identity.serial = v;
        else {
            std::fprintf(stderr, "hid-iap-sim: unknown or incomplete option %s\n", a.c_str());
            return false;
        }
    }
    if (!o.app_name.empty() && o.stages <= 0) {
        std::fprintf(stderr, "hid-iap-sim: --app needs --stages\n");
        return false;
    }
    return true;
}

void print_ready(const char* what, const Options& o, const sim::Identity& who)
{
    std::printf("%s %s %04x:%04x", what, who.name.c_str(), who.vendor, who.product);
    if (!who.serial.empty()) std::printf(" serial=%s", who.serial.c_str());
    if (!o.gadget.empty()) std::printf(" udc=%s", o.udc.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// Serves the protocol until the device leaves the bus for good or a stop comes. True while the
// device is still on the bus at the end.
bool serve(const Options& o, sim::Transport& transport)
{
    sim::DeviceModel model(o.behaviour);
    bool as_application = false;
    while (!stop_signal) {
        sim::Report body{};
        std::size_t size = 0;
        const auto got = transport.read_report(body, size, 200);
        if (got == sim::Transport::Read::nothing) continue;
        if (as_application) {
            sim::violation("a report sent to the application");
            continue;
        }
        if (got == sim::Transport::Read::wrong_size) {
            sim::violation("output report of " + std::to_string(size) + " bytes");
            continue;
        }
        const sim::Reply reply = model.on_report(body);
        if (reply.next == sim::Reply::Next::vanished) {
            transport.pull_out();
            return false;
        }
        if (reply.answer) {
            if (reply.data_ack && o.ack_delay_ms) nap(o.ack_delay_ms);
            if (!transport.send_report(*reply.answer)) {
                std::printf("ANSWER NOT TAKEN by the host in stage %d\n", model.stage_number());
                std::fflush(stdout);
            }
        }
        if (reply.next != sim::Reply::Next::stage_done) continue;

        save_image(o, model.stage_number(), model.image());
        std::printf("STAGE %d OK total=%u bytes=%zu\n", model.stage_number(), model.stage_total(),
                    model.image().size());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the device finishes writing flash
        transport.pull_out();                                         // and reboots
        const bool last = o.stages > 0 && model.stage_number() >= o.stages;
        if ((last && o.app_name.empty()) || o.never_back) return false;
        model.reboot();
        nap(o.reboot_ms);
        if (stop_signal) return false;
        sim::Identity who = o.identity;
        if (last) who.name = o.app_name;
        if (!transport.plug_in(who)) {
            std::printf("NOT BACK: the device could not come back on the bus\n");
            std::fflush(stdout);
            return false;
        }
        if (last) {
            print_ready("APPLICATION", o, who);
            as_application = true;
        }
    }
    return true;
}

}  // namespace

namespace sim {
bool stop_requested() { return stop_signal != 0; }
}  // namespace sim

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::signal(SIGTERM, [](int) { stop_signal = 1; });
    std::signal(SIGINT, [](int) { stop_signal = 1; });
    std::signal(SIGUSR1, [](int) { plug_signal = 1; });

    // uhid queues at most a few dozen output events and drops the rest, where a real device
    // would hold the host back; and a real device answers at once, however busy the host is.
    // Run ahead of the writer.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        std::fprintf(stderr, "hid-iap-sim: no real-time priority (%s); fast hosts may lose reports\n",
                     std::strerror(errno));

    auto transport = o.gadget.empty() ? sim::make_uhid_transport() : sim::make_gadget_transport(o.gadget, o.udc);
    if (!transport) return 2;

    // A unit plugged in later: after a delay, or when told.
    nap(o.plug_in_ms);
    while (o.plug_on_signal && !plug_signal && !stop_signal) nap(20);
    if (stop_signal) {
        std::printf("DONE violations=0 (never plugged in)\n");
        return 0;
    }
    if (!transport->plug_in(o.identity)) return 2;
    print_ready("READY", o, o.identity);

    const bool on_bus = serve(o, *transport);
    // Without the device on the bus there is nothing left to do but wait to be stopped.
    while (!stop_signal && !on_bus && o.stages < 0) nap(100);
    transport.reset();  // off the bus, and the gadget removed
    std::printf("DONE violations=%d\n", sim::violation_count());
    return sim::violation_count() ? 1 : 0;
}
