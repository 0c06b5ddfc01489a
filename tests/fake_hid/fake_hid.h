// A test device: a fake of the hidapi C API that speaks the device side of the HID IAP
// protocol. It is linked into test binaries in place of the real library, records every
// report written to it, and runs on a virtual clock that its reads advance.
#pragma once

#include "os/device_watch.h"

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>
#include <optional>
#include <string>
#include <vector>

namespace fake_hid {

enum class StartReply { Accept, Short, WrongLead, WrongCommand, Timeout };
enum class StartError { None, Write, Read };
enum class AckReply { Normal, Short, Garbage, None };  // what a data frame is answered with

struct DeviceScript {
    std::string path = "fake-hidraw0";
    std::uint16_t vendor_id = 0x0483;
    std::uint16_t product_id = 0x5750;
    std::optional<std::wstring> product = L"HID IAP";
    std::optional<std::wstring> serial = {};  // the serial number enumeration reports; none by default
    std::string port = {};                    // the USB port the device sits on; empty: not on USB
    bool new_path_after_reboot = false;       // each return from a reboot comes under a new node, "<path>.<n>"
    // After this many reboots the device comes back as something else (its application): it
    // reports `product_after` instead; negative: never.
    int reboots_until_application = -1;
    std::optional<std::wstring> product_after = L"Halvex App";
    int failing_opens = 0;     // this many opens fail before one succeeds
    bool opens_fail = false;   // every open fails
    bool open_denied = false;  // failing opens are refused for want of access (EACCES), not "not ready"
    StartError first_start_error = StartError::None;               // on the first start frame(s)
    int start_error_attempts = 1;                                  // how many start frames get it
    bool vanish_on_start_error = false;                            // and the device leaves the bus with that error
    std::vector<StartReply> start_replies = {StartReply::Accept};  // per start frame; last repeats
    bool acknowledge_frames = true;                                // false: silent, every ack read times out
    std::vector<AckReply> ack_replies = {};  // per data frame, the last repeating; empty: all Normal
    std::vector<double> reply_delays = {};   // seconds until each reply can be read, the last repeating
    int vanish_at_block = -1;                // cable pulled when this block's first report arrives
    int hold_at_block = -1;                  // the gate closes when this block's first report arrives
    int vanish_after_block = -1;             // cable pulled once this block has arrived, before its ack
    int vanish_at_write = -1;                // cable pulled at this write (counted from 0 over the device's life)
    double vanish_at_time = -1;              // cable pulled at this time of the virtual clock
    double arrive_at_time = -1;              // plugged in at this time of the virtual clock; negative: at once
    // A pull at a block or a write is undone once: the unit is plugged in again (in HID IAP, its
    // protocol state reset) this many seconds later; negative: it stays out. With fail_write_at,
    // the unit stays through the failed write and is reset half a second later, off the bus for
    // this long, as a fixture that resets its unit does.
    double back_after_pull = -1;
    int fail_write_at = -1;  // this write fails with an error; the device stays
    int fail_read_at = -1;   // this read fails with an error; the device stays
    // This write reaches the device, which takes it as any other, yet reports an error (a write
    // whose report went out before it timed out).
    int taken_write_fails_at = -1;
    std::vector<std::vector<std::uint8_t>> post_transfer_statuses = {};  // sent after the last frame
    double disconnect_after_seconds = 0.5;  // after the last frame; negative: never drops off
    double reboot_seconds = 3.0;            // back on the bus after this; negative: never
    double not_openable_seconds = 0.0;      // once back, visible but opens fail this long
    bool keep_received = true;              // false: record nothing (for measurements)
    // A handle holds a real descriptor, the lowest free one, as a hidraw node opened by the real
    // library does; the fake's own writes never touch it (POSIX only).
    bool real_descriptor = false;
};

using Report = std::array<std::uint8_t, 65>;

// What one device received between one start frame and the next.
struct Stage {
    std::vector<Report> reports;                    // every report written, start report first
    std::vector<std::vector<std::uint8_t>> frames;  // each 2048-byte data frame as received
    std::vector<std::uint8_t> image;                // payloads of the frames, concatenated
    bool complete = false;                          // the frame with block index == total arrived
    bool valid = true;  // every frame had its lead, command, total, next block index, length and checksum
};

// A stage that arrived complete and valid, on any device, in the order they arrived.
struct Delivery {
    int device;
    std::vector<std::uint8_t> image;
};

// A unit on a station's USB port, with its serial number, under a node of its own that changes
// with each reboot, as hidraw nodes do.
DeviceScript unit_on_port(const std::string& port, const std::wstring& serial);

void reset();                         // no devices, clock at 0, counters cleared, gate open
int add_device(DeviceScript script);  // appended to the enumeration order; returns its index
void remove_device(int index);        // leaves the bus for good

std::vector<Stage> stages(int index);
std::vector<Delivery> deliveries();  // since the last reset
int open_handles();                  // handles opened and not yet closed
int open_calls();
int enumerate_calls();

// With DeviceScript::real_descriptor: the descriptor of the device's open handle (-1 if none),
// and everything written to a descriptor of its handles by anyone else: text meant for a console
// that landed in the device.
int descriptor_of(int device_index);
std::string stray_bytes(int device_index);

// The virtual clock. install_virtual_clock() routes the engine's clock seam here.
void install_virtual_clock();
double now();
void advance_clock(double seconds);  // time that passes with no call made, as between two units

// A hot-plug watch on the test devices, as the system's is on real ones: an event for each device
// that comes onto the bus or leaves it (its port, or its node when it has none), told when the
// call or the time that made it so is over. Gone with the returned watch.
std::unique_ptr<os::DeviceWatch> watch_devices(os::DeviceChanged changed, std::error_code& error);
// Tells every watch of an event a test makes up (one the system would have told, or one it lost).
void fire(const os::PlaceEvent& event);

// While closed, every hidapi call blocks in real time, holding a run mid-stage.
void close_gate();
void open_gate();
bool gate_closed();

}  // namespace fake_hid
