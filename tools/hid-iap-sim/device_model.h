// The device's side of the HID IAP protocol, whatever carries its reports: it checks every byte
// of the frames it is sent, answers the start frame and each data frame, and keeps each image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

using Report = std::array<std::uint8_t, 64>;

// The report descriptor the host is given, whatever the transport: vendor-defined page, one
// application collection, 64-byte input and output reports, no report id.
std::span<const std::uint8_t> report_descriptor();

// What the device does wrong on purpose.
struct Behaviour {
    bool reject_start = false;  // answer the start frame with a wrong command byte
    bool silent = false;        // never acknowledge a data frame
    long vanish_at_block = -1;  // leave the bus for good when this block starts
};

// Prints a protocol violation and counts it: the emulator's exit status is 1 after any.
void violation(const std::string& what);
int violation_count();

struct Reply {
    enum class Next { more, stage_done, vanished };
    Next next = Next::more;
    std::optional<Report> answer;  // to send back to the host
    bool data_ack = false;         // the answer acknowledges a data frame (--ack-delay-ms applies)
};

class DeviceModel {
public:
    explicit DeviceModel(Behaviour behaviour) : behaviour_(behaviour) {}

    // One 64-byte output report from the host (the report id already taken off).
    Reply on_report(const Report& body);

    // After a reboot the device starts over, waiting for a start frame.
    void reboot();

    int stage_number() const { return stage_number_; }
    std::uint32_t stage_total() const { return total_; }
    const std::vector<std::uint8_t>& image() const { return image_; }

private:
    Reply on_start_frame(const Report& body);

    Behaviour behaviour_;
    int stage_number_ = 1;
    bool started_ = false;
    std::uint32_t total_ = 0;
    std::uint32_t next_block_ = 0;
    std::vector<std::uint8_t> frame_;  // the data frame being reassembled
    std::vector<std::uint8_t> image_;
};

}  // namespace sim
