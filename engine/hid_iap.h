// Flashing one firmware image into a device in its HID IAP mode: device discovery, the
// frame format with its checksum, the start exchange with its one retry, the data frames
// and the watch for the device's reboot.
#pragma once

#include "engine/frame.h"
#include "engine/run_events.h"
#include "os/hid_devices.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One HID device as enumeration yields it.
using HidDeviceRecord = os::HidDevice;

// Which "HID IAP" device a run flashes. With none set, the first one enumeration yields (the
// window's rule); with a port, only the device on that port, through every reboot; with a
// serial number, only a device that reports it; with a path, only the device at that node. A
// unit is followed by its port and serial number together: another serial number on its port is
// another unit, which is never written to. A unit that reports no serial number is followed as
// one that has none: a device on its port that reports one is another unit.
struct DeviceChoice {
    std::string port;
    std::string serial;  // empty: any serial number, unless `serial_less`
    std::string path = {};
    bool serial_less = false;  // only a device that reports no serial number
};

// How a stage keeps other flashers out of the device it has open: two writers would interleave
// their frames in it.
enum class StageLock {
    // The stage takes its port's lock; a refusal says only that another flasher holds the device,
    // and a lock the system cannot make at all lets the stage go ahead without one (the window).
    quiet,
    // The stage takes its port's lock and a refusal names the holder; no lock, no stage.
    named,
    // Whoever runs the stage holds the port's lock already (halvex-flash's units): the stage
    // takes its node's, and a refusal names the holder.
    held,
};

bool is_hid_iap(const HidDeviceRecord& device);
bool is_chosen(const HidDeviceRecord& device, const DeviceChoice& choice);
// Whether `device` is a "HID IAP" device on the chosen port that is not the chosen unit: it
// reports another serial number (or none) where the unit had one, or one where the unit had none.
bool is_other_unit(const HidDeviceRecord& device, const DeviceChoice& choice);
// Whether a device reports a serial number; an empty one is none.
bool has_serial(const HidDeviceRecord& device);
// The choice that follows `unit` from now on: its port and serial number, or its node when it is
// not on a USB port.
DeviceChoice following(const HidDeviceRecord& unit);

// The name of the lock of one device: its USB port, which stays while the device reboots; a
// device with no known port is locked by its path.
std::string port_lock_key(const HidDeviceRecord& device);
// A device as a person is told where it is: its USB port, else its node, escaped for a terminal;
// and several of them, "1-1, 2-1".
std::string place_name(const HidDeviceRecord& device);
std::string place_names(const std::vector<HidDeviceRecord>& devices);
// The name of the lock of a USB port ("1-1"), whatever device is on it.
std::string port_lock_key_of_port(std::string_view port);

// The "HID IAP" devices there are, in enumeration order.
std::vector<HidDeviceRecord> hid_iap_devices();

inline constexpr std::string_view HID_IAP_PRODUCT = "HID IAP";

// The waits of a stage.
inline constexpr double START_PAUSE_SECONDS = 2.0;
inline constexpr int REPLY_WAIT_MS = 5000;
inline constexpr double RETRY_PAUSE_SECONDS = 1.0;
inline constexpr int POST_TRANSFER_DISCONNECT_TIMEOUT_SECONDS = 180;
inline constexpr int WATCH_READ_WAIT_MS = 1000;

// The progress bar of each file row, driven on the worker thread; the window carries the
// calls onto its own thread. Each run hands the transfer its own.
struct ProgressSink {
    std::function<void(int row, int maximum)> set_maximum;
    std::function<void(int row, int value)> set_value;
    std::function<void(int row)> add_one;
};

// The stage's progress, typed, as the bar is driven: once as the bar is set to its start, then
// for each frame acknowledged (halvex-flash words and records it).
using ProgressObserver = std::function<void(const Progress& progress)>;

// A firmware image read once and shared by every stage and device that flashes it.
using SharedImage = std::shared_ptr<const std::vector<std::uint8_t>>;

std::vector<HidDeviceRecord> enumerate_hid_devices();
std::optional<HidDeviceRecord> find_hid_iap_device(const DeviceChoice& choice = {});
bool can_open_hid_iap(const DeviceChoice& choice = {});

// What a look for the device finds: none, one that opens, one this user may not open, one that
// would not open for another reason, or another unit in the followed unit's place.
enum class DeviceProbe { absent, openable, permission_denied, not_openable, other_unit };
DeviceProbe probe_hid_iap(const DeviceChoice& choice = {});

// Flashes one image, showing progress on row `progressindex` of `progress` and telling it typed
// to `progressed`: the bytes of `image` when it is given, else the file at `file` (a UTF-8 path),
// read once the device is open. Blocks for the whole stage, holding the device's port lock, as
// `lock` says, while it has it open: a device that another process holds fails the stage as one
// that would not open.
StageResult flash_image(const std::string& file, const SharedImage& image, int progressindex,
                        const ProgressSink& progress, const DeviceChoice& choice = {},
                        StageLock lock = StageLock::quiet, const ProgressObserver& progressed = {});

// The file at `file`; true when the stage completed.
bool updatefw(const std::string& file, int progressindex, const ProgressSink& progress);

// "<None>", "<empty>" or the bytes as uppercase hex pairs separated by spaces.
std::string format_hid_packet(std::optional<std::span<const std::uint8_t>> packet);
void debug_hid_rx(std::string_view label, std::optional<std::span<const std::uint8_t>> packet);
