#include "engine/hid_iap.h"

#include "engine/clock.h"
#include "engine/image_file.h"
#include "engine/port_lock.h"
#include "engine/trace.h"
#include "engine/utf8_text.h"
#include "os/platform.h"
#include "os/hid_devices.h"
#include "os/text.h"

#include <hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

void ensure_hid_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
}

std::string error_text(hid_device* device)
{
    const wchar_t* text = hid_error(device);
    if (text == nullptr || *text == L'\0') return "unknown error";
    return os::utf8_from_wide(text);
}

// hidapi's enumeration (Windows' listing of devices), its opening and closing of devices and its
// error of no device share state across the library (the last error above all): a station's
// workers and its main thread take turns at them. Reads and writes of one open device need no turn.
std::mutex& hid_library_turn()
{
    static std::mutex turn;
    return turn;
}

struct HidCloser {
    void operator()(hid_device* device) const
    {
        std::lock_guard turn(hid_library_turn());
        hid_close(device);
    }
};
using DeviceHandle = std::unique_ptr<hid_device, HidCloser>;

// Opens a device by its path; when that fails, `denied` tells whether the system refused this
// user access (a missing device rule) rather than failing for another reason, and `error` says
// what hidapi said.
DeviceHandle open_device(const HidDeviceRecord& record, bool* denied = nullptr, std::string* error = nullptr)
{
    std::lock_guard turn(hid_library_turn());
    os::clear_last_error();
    DeviceHandle device(hid_open_path(record.path.c_str()));
    if (!device && denied != nullptr) *denied = os::last_error_was_access_denied();
    if (!device && error != nullptr) *error = error_text(nullptr);
    return device;
}

std::string hex_byte(std::uint8_t byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// One received-packet line of the trace: "[HH:MM:SS] RX LABEL: what".
void trace_rx(std::string_view label, std::string_view what)
{
    if constexpr (DEBUG) {
        std::string line = "[" + local_time_hhmmss() + "] RX ";
        line += label;
        line += ": ";
        line += what;
        write_trace_line(line);
    }
}

// A read of one reply: the bytes, empty on timeout, or nullopt when the read failed.
std::optional<std::vector<std::uint8_t>> read_reply(hid_device* device, int milliseconds)
{
    std::vector<std::uint8_t> reply(REPLY_LENGTH);
    int got = hid_read_timeout(device, reply.data(), reply.size(), milliseconds);
    if (got < 0) return std::nullopt;
    reply.resize(static_cast<std::size_t>(got));
    return reply;
}

bool write_report(hid_device* device, const Report& report)
{
    return hid_write(device, report.data(), report.size()) >= 0;
}

std::string device_list_text(const std::vector<HidDeviceRecord>& devices)
{
    std::string text = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (i) text += ", ";
        text += "(" + std::to_string(d.vendor_id) + ", " + std::to_string(d.product_id) + ", ";
        text += d.product_string ? "'" + printable_text(*d.product_string) + "'" : std::string("None");
        text += ")";
    }
    return text + "]";
}

std::optional<HidDeviceRecord> first_chosen(const std::vector<HidDeviceRecord>& devices, const DeviceChoice& choice)
{
    for (const auto& d : devices)
        if (is_chosen(d, choice)) return d;
    return std::nullopt;
}

const HidDeviceRecord* other_unit_in(const std::vector<HidDeviceRecord>& devices, const DeviceChoice& choice)
{
    for (const auto& d : devices)
        if (is_other_unit(d, choice)) return &d;
    return nullptr;
}

// "serial A" or "no serial number", for the trace.
std::string serial_text(const std::optional<std::string>& serial)
{
    return serial && !serial->empty() ? "serial " + printable_text(*serial) : std::string("no serial number");
}

// An open device with the locks that keep other flashers out of it: its port's, through its
// reboots, and its node's, from every namespace.
struct OpenDevice {
    PortLock lock;
    NodeLock node_lock;
    DeviceHandle handle;
    std::string path;
    explicit operator bool() const { return handle != nullptr; }
};

// Takes the locks of `target`'s port and node as `rule` says; false, with `why` set (and traced
// when `traced`), when another flasher holds either (or, for a named lock, when the port's cannot
// be made).
bool lock_device(const HidDeviceRecord& target, StageLock rule, OpenDevice& device, StageResult& why, bool traced)
{
    const bool named = rule != StageLock::quiet;
    std::string holder;
    device.node_lock = NodeLock::take(target.path, named ? &holder : nullptr);
    if (device.node_lock.state() != LockState::busy) {
        if (rule == StageLock::held) return true;
        holder.clear();
        const PortLock::NodeOf node_of = [&target] { return target.path; };
        device.lock = PortLock::take(port_lock_key(target), named ? &holder : nullptr, named ? node_of : nullptr);
        if (device.lock.held()) return true;
        if (!named && device.lock.state() == LockState::unavailable) return true;  // nobody can be kept out
    }
    const bool busy = device.node_lock.state() == LockState::busy || device.lock.state() == LockState::busy;
    device.node_lock = NodeLock();
    why.outcome = Outcome::in_use;
    if (!named) {
        why.detail = "in use by another flasher";
        if (traced) debug_print("HID IAP found but held by another flasher");
        return false;
    }
    if (!busy) why.outcome = Outcome::open_failed;
    why.detail = busy ? "in use by " + holder : "no lock: " + holder;
    if (traced)
        debug_print("HID IAP found but held by another flasher:",
                    holder + (target.port.empty() ? std::string() : " on port " + target.port));
    return false;
}

// Finds and opens the chosen "HID IAP" device, tracing what it found and whether it opened
// unless `traced` is false (the start's retry says nothing of its search). Without a handle,
// `why` says what kept it.
OpenDevice find_and_open(const std::vector<HidDeviceRecord>& devices, const DeviceChoice& choice, StageLock rule,
                         StageResult& why, bool traced = true)
{
    const auto trace = [traced](const auto&... parts) {
        if (traced) debug_print(parts...);
    };
    OpenDevice device;
    auto target = first_chosen(devices, choice);
    why.outcome = Outcome::no_device;
    if (!target) {
        if (const HidDeviceRecord* other = other_unit_in(devices, choice)) {
            why.outcome = Outcome::unit_changed;
            why.detail = "port " + choice.port + " holds a unit with " + serial_text(other->serial) + ", not " +
                         (choice.serial_less ? std::string("one with no serial number")
                                             : "serial " + printable_text(choice.serial));
            trace("HID IAP found on port", choice.port, "is another unit:", why.detail);
        }
    }
    if (target) {
        trace("Found HID IAP:", target->vendor_id, target->product_id, *target->product_string);
        if (lock_device(*target, rule, device, why, traced)) {
            bool denied = false;
            device.handle = open_device(*target, &denied, &why.detail);
            if (device.handle) {
                device.path = target->path;
                trace("Opened HID IAP successfully");
            } else {
                device.lock = PortLock();
                device.node_lock = NodeLock();
                why.outcome = denied ? Outcome::permission_denied : Outcome::open_failed;
                trace("HID IAP found but open failed:", why.detail);
            }
        }
    }
    if (!device) trace("No usable HID IAP device found.");
    return device;
}

StageResult failure(Outcome outcome, std::string detail = {})
{
    StageResult result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

// The one retry of the start exchange, after the first attempt failed with an error. Its search
// and open trace nothing, and its write's result is not examined: the reply read follows, and
// is traced whatever came of it ("<None>" for a read that failed).
OpenDevice retry_start(const Report& start, const DeviceChoice& choice, StageLock rule, StageResult& why)
{
    sleep_seconds(RETRY_PAUSE_SECONDS);
    OpenDevice device = find_and_open(enumerate_hid_devices(), choice, rule, why, false);
    if (!device) return {};
    std::optional<std::string> write_error;
    if (!write_report(device.handle.get(), start)) write_error = error_text(device.handle.get());
    const auto reply = read_reply(device.handle.get(), REPLY_WAIT_MS);
    if (reply)
        debug_hid_rx("RETRY_START_ACK", *reply);
    else
        debug_hid_rx("RETRY_START_ACK", std::nullopt);
    if (reply && start_reply_accepted(*reply)) {
        debug_print("MCU accepted update start after retry");
        return device;
    }
    debug_print("MCU rejected/ignored retry start");
    // Typed, for halvex-flash: a write that failed, unless the device answered all the same.
    if (write_error && (!reply || reply->empty()))
        why = failure(Outcome::write_failed, *write_error);
    else if (!reply)
        why = failure(Outcome::start_no_reply, error_text(device.handle.get()));
    else
        why = failure(reply->empty() ? Outcome::start_no_reply : Outcome::start_refused);
    return {};
}

// The start exchange with its one retry; returns the device to stream the data on, or none with
// `why` set. A reply that times out comes back empty: the device did not answer.
OpenDevice start_exchange(OpenDevice device, const Report& start, const DeviceChoice& choice, StageLock rule,
                          StageResult& why)
{
    std::optional<std::string> error;
    if (!write_report(device.handle.get(), start)) {
        error = error_text(device.handle.get());
    } else {
        sleep_seconds(START_PAUSE_SECONDS);
        if (auto reply = read_reply(device.handle.get(), REPLY_WAIT_MS)) {
            debug_hid_rx("START_ACK", *reply);
            if (start_reply_accepted(*reply)) {
                debug_print("MCU accepted update start");
                return device;
            }
            debug_print("MCU rejected/ignored update start");
            why = failure(reply->empty() ? Outcome::start_no_reply : Outcome::start_refused);
            return {};
        }
        error = error_text(device.handle.get());
    }
    debug_print("Update start failed:", *error);
    device = OpenDevice();
    return retry_start(start, choice, rule, why);
}

// Whether a device still shows itself at `path`: after a failed write, it tells a write error
// from a device that has gone.
bool still_there(const std::string& path)
{
    const auto devices = enumerate_hid_devices();
    return std::any_of(devices.begin(), devices.end(), [&](const HidDeviceRecord& d) { return d.path == path; });
}

enum class DataPhase { failed, sent, sent_then_disconnected };

// The row's bar and its typed twin: the bar is driven exactly as the window shows it, and each of
// its steps is told as frames and bytes.
struct StageProgress {
    const ProgressSink& bar;
    const ProgressObserver& typed;
    int row;
    std::uint32_t frames;  // `total` + 1
    std::uint64_t bytes;   // the image's

    void start(std::uint32_t total) const
    {
        if (bar.set_maximum) bar.set_maximum(row, static_cast<int>(total));
        if (bar.set_value) bar.set_value(row, 0);
        if (typed) typed({0, frames, 0, bytes});
    }
    // Frame `block` (from 0) was acknowledged.
    void acknowledged(std::uint32_t block) const
    {
        if (bar.add_one) bar.add_one(row);
        const std::uint64_t carried = std::uint64_t{block + 1} * send_file_count;
        if (typed) typed({block + 1, frames, std::min(carried, bytes), bytes});
    }
};

// Streams blocks 0..total. A write or an acknowledgement read that fails with an error means
// the device has gone, so the image did not arrive; except for the last acknowledgement: every
// report has been written by then, and a device that drops off there is rebooting.
DataPhase send_data_frames(hid_device* device, const std::string& path, SendBuffer& send_buf,
                           std::span<const std::uint8_t> image, std::uint32_t total, const StageProgress& progress,
                           StageResult& why)
{
    Report report{};
    for (std::uint32_t j = 0; j <= total; ++j) {
        const std::string block = std::to_string(j) + "/" + std::to_string(total);
        build_data_frame(send_buf, image, total, j);
        for (std::size_t r = 0; r < REPORTS_PER_FRAME; ++r) {
            frame_report(send_buf, r, report);
            if (!write_report(device, report)) {
                why.detail = error_text(device);
                debug_print("Write failed during block " + block + ":", why.detail);
                why.outcome = still_there(path) ? Outcome::write_failed : Outcome::device_lost;
                why.block = j;
                why.total = total;
                return DataPhase::failed;
            }
        }
        auto ack = read_reply(device, REPLY_WAIT_MS);
        if (!ack && j == total) {
            debug_print("Device disconnected/rebooting before acknowledging block " + block + ":", error_text(device));
            progress.acknowledged(j);
            return DataPhase::sent_then_disconnected;
        }
        if (!ack) {
            why.detail = error_text(device);
            debug_print("Acknowledgement read failed during block " + block + ":", why.detail);
            why.outcome = Outcome::device_lost;
            why.block = j;
            why.total = total;
            return DataPhase::failed;
        }
        debug_hid_rx("DATA_ACK block=" + block, *ack);
        progress.acknowledged(j);
    }
    return DataPhase::sent;
}

// Watches for the device dropping off the bus to reboot; true when it did.
bool watch_for_disconnect(hid_device* device)
{
    const double began = monotonic_seconds();
    while (monotonic_seconds() - began < POST_TRANSFER_DISCONNECT_TIMEOUT_SECONDS) {
        auto reply = read_reply(device, WATCH_READ_WAIT_MS);
        if (!reply) {
            trace_rx("POST_TRANSFER_STATUS", "device disconnected/rebooting: " + error_text(device));
            return true;
        }
        if (reply->empty())
            trace_rx("POST_TRANSFER_STATUS", "timeout");
        else
            debug_hid_rx("POST_TRANSFER_STATUS", *reply);
    }
    return false;
}

}  // namespace

std::vector<HidDeviceRecord> enumerate_hid_devices()
{
    ensure_hid_initialised();
    std::lock_guard turn(hid_library_turn());  // on Windows the listing is hidapi's
    return os::hid_devices();
}

bool is_hid_iap(const HidDeviceRecord& device)
{
    return device.product_string && *device.product_string == HID_IAP_PRODUCT;
}

bool has_serial(const HidDeviceRecord& device) { return device.serial && !device.serial->empty(); }

namespace {
// Whether `device` reports the serial number the choice asks for: any, none, or that one.
bool serial_fits(const HidDeviceRecord& device, const DeviceChoice& choice)
{
    if (choice.serial_less) return !has_serial(device);
    return choice.serial.empty() || device.serial == choice.serial;
}
}  // namespace

bool is_chosen(const HidDeviceRecord& device, const DeviceChoice& choice)
{
    return is_hid_iap(device) && (choice.port.empty() || device.port == choice.port) && serial_fits(device, choice) &&
           (choice.path.empty() || device.path == choice.path);
}

bool is_other_unit(const HidDeviceRecord& device, const DeviceChoice& choice)
{
    const bool followed = !choice.serial.empty() || choice.serial_less;
    return is_hid_iap(device) && !choice.port.empty() && followed && device.port == choice.port &&
           !serial_fits(device, choice);
}

DeviceChoice following(const HidDeviceRecord& unit)
{
    if (unit.port.empty()) return {"", "", unit.path};
    if (!has_serial(unit)) return {unit.port, "", "", true};
    return {unit.port, *unit.serial};
}

std::string port_lock_key(const HidDeviceRecord& device)
{
    return device.port.empty() ? "node " + device.path : port_lock_key_of_port(device.port);
}

std::string port_lock_key_of_port(std::string_view port) { return "port " + std::string(port); }

std::vector<HidDeviceRecord> hid_iap_devices()
{
    std::vector<HidDeviceRecord> devices = enumerate_hid_devices();
    std::erase_if(devices, [](const HidDeviceRecord& d) { return !is_hid_iap(d); });
    return devices;
}

std::optional<HidDeviceRecord> find_hid_iap_device(const DeviceChoice& choice)
{
    return first_chosen(enumerate_hid_devices(), choice);
}

DeviceProbe probe_hid_iap(const DeviceChoice& choice)
{
    const auto devices = enumerate_hid_devices();
    auto target = first_chosen(devices, choice);
    if (!target) return other_unit_in(devices, choice) ? DeviceProbe::other_unit : DeviceProbe::absent;
    bool denied = false;
    std::string error;
    DeviceHandle device = open_device(*target, &denied, &error);
    if (!device) {
        debug_print("HID IAP visible but not ready to open yet:", error);
        return denied ? DeviceProbe::permission_denied : DeviceProbe::not_openable;
    }
    return DeviceProbe::openable;  // the test handle closes here
}

bool can_open_hid_iap(const DeviceChoice& choice) { return probe_hid_iap(choice) == DeviceProbe::openable; }

std::string format_hid_packet(std::optional<std::span<const std::uint8_t>> packet)
{
    if (!packet) return "<None>";
    if (packet->empty()) return "<empty>";
    // Formatted by hand: it runs for every acknowledgement, on the transfer's own thread.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(packet->size() * 3 - 1, ' ');
    for (std::size_t i = 0; i < packet->size(); ++i) {
        text[3 * i] = digits[(*packet)[i] >> 4];
        text[3 * i + 1] = digits[(*packet)[i] & 0x0F];
    }
    return text;
}

void debug_hid_rx(std::string_view label, std::optional<std::span<const std::uint8_t>> packet)
{
    trace_rx(label, format_hid_packet(packet));
}

StageResult flash_image(const std::string& file, const SharedImage& preloaded, int progressindex,
                        const ProgressSink& bar, const DeviceChoice& choice, StageLock lock,
                        const ProgressObserver& progressed)
{
    const auto devices = enumerate_hid_devices();
    debug_print("HID devices:", device_list_text(devices));
    StageResult result;
    OpenDevice device = find_and_open(devices, choice, lock, result);
    if (!device) return result;
    const std::string node = device.path;

    std::vector<std::uint8_t> read;
    if (!preloaded) {
        std::error_code error;
        if (const ImageProblem problem = read_image_file(file, read, error); problem != ImageProblem::none) {
            debug_print("Cannot read firmware file", file + ":", error.message());
            StageResult unread = failure(Outcome::file_unreadable, error.message());
            unread.file_problem = problem;
            return unread;
        }
    }
    const std::span<const std::uint8_t> image = preloaded ? std::span<const std::uint8_t>(*preloaded) : read;
    if (!image.empty()) debug_print(hex_byte(image[0]));
    debug_print(image.size());
    if (image.empty()) {
        StageResult empty = failure(Outcome::file_unreadable, "the file is empty");
        empty.file_problem = ImageProblem::empty;
        return empty;
    }

    const std::uint32_t total = block_total(image.size());
    const StageProgress progress{bar, progressed, progressindex, total + 1, image.size()};
    progress.start(total);

    auto send_buf = std::make_unique<SendBuffer>();  // zero-filled, fresh for every stage
    build_start_frame(*send_buf, total);
    device = start_exchange(std::move(device), start_report(*send_buf), choice, lock, result);
    result.node = node;
    if (!device) return result;

    const DataPhase sent =
        send_data_frames(device.handle.get(), device.path, *send_buf, image, total, progress, result);
    if (sent == DataPhase::failed) return result;

    debug_print("Firmware transfer complete. Waiting for device USB disconnect/reboot...");
    const bool disconnected = sent == DataPhase::sent_then_disconnected || watch_for_disconnect(device.handle.get());
    device.handle.reset();
    if (disconnected)
        debug_print("Device reboot/disconnect detected after firmware transfer.");
    else
        debug_print(
            "No USB disconnect detected before timeout; treating transfer as complete but continuing cautiously.");
    debug_print("Update complete.");
    StageResult done;
    done.node = node;
    return done;
}

bool updatefw(const std::string& file, int progressindex, const ProgressSink& progress)
{
    return flash_image(file, nullptr, progressindex, progress).outcome == Outcome::completed;
}

std::string place_name(const HidDeviceRecord& device)
{
    return device.port.empty() ? printable_text(device.path) : printable_text(device.port);
}

std::string place_names(const std::vector<HidDeviceRecord>& devices)
{
    std::string list;
    for (const auto& d : devices) list += (list.empty() ? "" : ", ") + place_name(d);
    return list;
}
