#include "engine/hid_iap.h"

#include "engine/clock.h"
#include "engine/image_file.h"
#include "engine/trace.h"

#include <hidapi.h>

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

// hidapi hands out wide strings: UTF-32 on Linux, UTF-16 on Windows. The device's product string
// is compared as UTF-8.
std::string utf8_from_wide(const wchar_t* wide)
{
    std::string out;
    for (; *wide != L'\0'; ++wide) {
        auto c = static_cast<char32_t>(*wide);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            const auto next = static_cast<char32_t>(wide[1]) & 0xFFFF;
            if (c >= 0xD800 && c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++wide;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string error_text(hid_device* device)
{
    const wchar_t* text = hid_error(device);
    if (text == nullptr || *text == L'\0') return "unknown error";
    return utf8_from_wide(text);
}

struct HidCloser {
    void operator()(hid_device* device) const { hid_close(device); }
};
using DeviceHandle = std::unique_ptr<hid_device, HidCloser>;

DeviceHandle open_device(const HidDeviceRecord& record) { return DeviceHandle(hid_open_path(record.path.c_str())); }

std::string hex_byte(std::uint8_t byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// One received-packet line of the trace: "[HH:MM:SS] RX LABEL: what".
void trace_rx(std::string_view label, std::string_view what)
{
    if constexpr (DEBUG_TRACE) {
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

void put_u16(SendBuffer& buf, std::size_t at, std::uint16_t value)
{
    buf[at] = static_cast<std::uint8_t>(value & 0xFF);
    buf[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(SendBuffer& buf, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) buf[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string device_list_text(const std::vector<HidDeviceRecord>& devices)
{
    std::string text = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (i) text += ", ";
        text += "(" + std::to_string(d.vendor_id) + ", " + std::to_string(d.product_id) + ", ";
        text += d.product_string ? "'" + *d.product_string + "'" : std::string("None");
        text += ")";
    }
    return text + "]";
}

std::optional<HidDeviceRecord> first_hid_iap(const std::vector<HidDeviceRecord>& devices)
{
    for (const auto& d : devices)
        if (d.product_string && *d.product_string == HID_IAP_PRODUCT) return d;
    return std::nullopt;
}

// Finds and opens the first "HID IAP" device, tracing what it found and whether it opened.
DeviceHandle find_and_open(const std::vector<HidDeviceRecord>& devices, bool* found = nullptr)
{
    DeviceHandle device;
    auto target = first_hid_iap(devices);
    if (found != nullptr) *found = target.has_value();
    if (target) {
        debug_print("Found HID IAP:", target->vendor_id, target->product_id, *target->product_string);
        device = open_device(*target);
        if (device)
            debug_print("Opened HID IAP successfully");
        else
            debug_print("HID IAP found but open failed:", error_text(nullptr));
    }
    if (!device) debug_print("No usable HID IAP device found.");
    return device;
}

// The one retry of the start exchange, after the first attempt failed with an error.
DeviceHandle retry_start(const Report& start)
{
    sleep_seconds(RETRY_PAUSE_SECONDS);
    DeviceHandle device = find_and_open(enumerate_hid_devices());
    if (!device) return nullptr;
    if (!write_report(device.get(), start)) {
        debug_print("Start write failed on retry:", error_text(device.get()));
        debug_print("MCU rejected/ignored retry start");
        return nullptr;
    }
    auto reply = read_reply(device.get(), REPLY_WAIT_MS);
    if (!reply) {
        debug_print("Start reply read failed on retry:", error_text(device.get()));
        debug_print("MCU rejected/ignored retry start");
        return nullptr;
    }
    debug_hid_rx("RETRY_START_ACK", *reply);
    if (!start_reply_accepted(*reply)) {
        debug_print("MCU rejected/ignored retry start");
        return nullptr;
    }
    debug_print("MCU accepted update start after retry");
    return device;
}

// The start exchange with its one retry; returns the handle to stream the data on.
DeviceHandle start_exchange(DeviceHandle device, const Report& start)
{
    std::optional<std::string> failure;
    if (!write_report(device.get(), start)) {
        failure = error_text(device.get());
    } else {
        sleep_seconds(START_PAUSE_SECONDS);
        if (auto reply = read_reply(device.get(), REPLY_WAIT_MS)) {
            debug_hid_rx("START_ACK", *reply);
            if (start_reply_accepted(*reply)) {
                debug_print("MCU accepted update start");
                return device;
            }
            debug_print("MCU rejected/ignored update start");
            return nullptr;
        }
        failure = error_text(device.get());
    }
    debug_print("Update start failed:", *failure);
    device.reset();
    return retry_start(start);
}

enum class DataPhase { failed, sent, sent_then_disconnected };

// Streams blocks 0..total. A write or an acknowledgement read that fails with an error means
// the device has gone, so the image did not arrive; except for the last acknowledgement: every
// report has been written by then, and a device that drops off there is rebooting.
DataPhase send_data_frames(hid_device* device, SendBuffer& send_buf, std::span<const std::uint8_t> image,
                           std::uint32_t total, int row, const ProgressSink& progress)
{
    Report report{};
    for (std::uint32_t j = 0; j <= total; ++j) {
        const std::string block = std::to_string(j) + "/" + std::to_string(total);
        build_data_frame(send_buf, image, total, j);
        for (std::size_t r = 0; r < REPORTS_PER_FRAME; ++r) {
            frame_report(send_buf, r, report);
            if (!write_report(device, report)) {
                debug_print("Write failed during block " + block + ":", error_text(device));
                return DataPhase::failed;
            }
        }
        auto ack = read_reply(device, REPLY_WAIT_MS);
        if (!ack && j == total) {
            debug_print("Device disconnected/rebooting before acknowledging block " + block + ":", error_text(device));
            if (progress.add_one) progress.add_one(row);
            return DataPhase::sent_then_disconnected;
        }
        if (!ack) {
            debug_print("Acknowledgement read failed during block " + block + ":", error_text(device));
            return DataPhase::failed;
        }
        debug_hid_rx("DATA_ACK block=" + block, *ack);
        if (progress.add_one) progress.add_one(row);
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

std::uint8_t ChecksumFunc(const SendBuffer& send_buf, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 2; i < 5 + n; ++i) sum += send_buf[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::uint32_t block_total(std::size_t bufsize) { return static_cast<std::uint32_t>(bufsize / send_file_count); }

void build_start_frame(SendBuffer& send_buf, std::uint32_t total)
{
    send_buf[0] = FRAME_LEAD;
    send_buf[2] = COMMAND_START;
    put_u16(send_buf, 3, START_FRAME_LENGTH);
    put_u32(send_buf, 5, total);
    send_buf[1] = ChecksumFunc(send_buf, START_FRAME_LENGTH);
}

std::size_t build_data_frame(SendBuffer& send_buf, std::span<const std::uint8_t> image, std::uint32_t total,
                             std::uint32_t j)
{
    const std::size_t offset = std::size_t{j} * send_file_count;
    const std::size_t payload = j < total ? send_file_count : image.size() - offset;
    if (payload) std::memcpy(send_buf.data() + FRAME_HEADER_LENGTH, image.data() + offset, payload);
    const std::size_t n = 8 + payload;
    send_buf[0] = FRAME_LEAD;
    send_buf[2] = COMMAND_DATA;
    put_u16(send_buf, 3, static_cast<std::uint16_t>(n));
    put_u32(send_buf, 5, total);
    put_u32(send_buf, 9, j);
    send_buf[1] = ChecksumFunc(send_buf, n);
    return n;
}

void frame_report(const SendBuffer& send_buf, std::size_t r, Report& report)
{
    report[0] = 0x00;
    std::memcpy(report.data() + 1, send_buf.data() + REPORT_BODY_LENGTH * r, REPORT_BODY_LENGTH);
}

Report start_report(const SendBuffer& send_buf)
{
    Report report{};
    std::memcpy(report.data() + 1, send_buf.data(), 9);
    return report;
}

bool start_reply_accepted(std::span<const std::uint8_t> reply)
{
    return reply.size() >= 3 && reply[0] == REPLY_LEAD && reply[2] == COMMAND_START;
}

std::vector<HidDeviceRecord> enumerate_hid_devices()
{
    ensure_hid_initialised();
    std::vector<HidDeviceRecord> devices;
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d != nullptr; d = d->next) {
        HidDeviceRecord record;
        record.path = d->path ? d->path : "";
        record.vendor_id = d->vendor_id;
        record.product_id = d->product_id;
        if (d->product_string) record.product_string = utf8_from_wide(d->product_string);
        devices.push_back(std::move(record));
    }
    hid_free_enumeration(all);
    return devices;
}

std::optional<HidDeviceRecord> find_hid_iap_device() { return first_hid_iap(enumerate_hid_devices()); }

bool can_open_hid_iap()
{
    auto target = find_hid_iap_device();
    if (!target) return false;
    DeviceHandle device = open_device(*target);
    if (!device) {
        debug_print("HID IAP visible but not ready to open yet:", error_text(nullptr));
        return false;
    }
    return true;  // the test handle closes here
}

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

StageOutcome flash_image(const std::string& file, int progressindex, const ProgressSink& progress)
{
    const auto devices = enumerate_hid_devices();
    debug_print("HID devices:", device_list_text(devices));
    bool found = false;
    DeviceHandle device = find_and_open(devices, &found);
    if (!device) return found ? StageOutcome::failed : StageOutcome::no_device;  // found: it would not open

    std::vector<std::uint8_t> image;
    std::string error;
    if (!FiletoBinary(file, image, error)) {
        debug_print("Cannot read firmware file", file + ":", error);
        return StageOutcome::failed;
    }
    if (!image.empty()) debug_print(hex_byte(image[0]));
    debug_print(image.size());
    if (image.empty()) {
        debug_print("Firmware file is empty; nothing sent:", file);
        return StageOutcome::failed;
    }

    const std::uint32_t total = block_total(image.size());
    // The bar counts frames, so it reads full exactly when the last frame is acknowledged.
    if (progress.set_maximum) progress.set_maximum(progressindex, static_cast<int>(total) + 1);
    if (progress.set_value) progress.set_value(progressindex, 0);

    auto send_buf = std::make_unique<SendBuffer>();  // zero-filled, fresh for every stage
    build_start_frame(*send_buf, total);
    device = start_exchange(std::move(device), start_report(*send_buf));
    if (!device) return StageOutcome::failed;

    const DataPhase sent = send_data_frames(device.get(), *send_buf, image, total, progressindex, progress);
    if (sent == DataPhase::failed) return StageOutcome::failed;

    debug_print("Firmware transfer complete. Waiting for device USB disconnect/reboot...");
    const bool disconnected = sent == DataPhase::sent_then_disconnected || watch_for_disconnect(device.get());
    device.reset();
    if (disconnected)
        debug_print("Device reboot/disconnect detected after firmware transfer.");
    else
        debug_print(
            "No USB disconnect detected before timeout; treating transfer as complete but continuing cautiously.");
    debug_print("Update complete.");
    return StageOutcome::complete;
}

bool updatefw(const std::string& file, int progressindex, const ProgressSink& progress)
{
    return flash_image(file, progressindex, progress) == StageOutcome::complete;
}
