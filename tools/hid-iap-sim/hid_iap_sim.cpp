// hid-iap-sim: a device in HID IAP mode, emulated through Linux's uhid interface.
//
// It shows itself as a HID device named "HID IAP" with 64-byte input and output reports,
// checks every byte of the frames it is sent, acknowledges the start frame and each data frame,
// keeps each received image, and after the last frame "reboots": the device leaves the bus,
// and comes back after a delay for the next stage. Needs access to /dev/uhid (root).
//
//   hid-iap-sim [options]
//     --out DIR            write each received image to DIR/stageN.bin
//     --stages N           exit after N complete stages (default: run until SIGTERM/SIGINT)
//     --reboot-ms N        time off the bus after a stage (default 1500)
//     --never-back         stay off the bus after the first stage
//     --reject-start       answer the start frame with a wrong command byte
//     --silent             never acknowledge a data frame
//     --ack-delay-ms N     wait N ms before each acknowledgement
//     --vanish-at-block K  leave the bus for good when block K starts (a pulled cable)
//     --vendor HEX --product HEX --name TEXT
//
// One line per stage, "STAGE n OK total=T bytes=B", or "VIOLATION: ..." for anything the
// protocol forbids; the exit status is 1 after any violation.
#include <linux/uhid.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string out_dir;
    int stages = -1;
    int reboot_ms = 1500;
    bool never_back = false;
    bool reject_start = false;
    bool silent = false;
    int ack_delay_ms = 0;
    long vanish_at_block = -1;
    unsigned vendor = 0x0483;
    unsigned product = 0x5750;
    std::string name = "HID IAP";
};

// Vendor-defined page, one application collection, 64-byte input and output reports, no report id.
const std::uint8_t REPORT_DESCRIPTOR[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

volatile std::sig_atomic_t stop_requested = 0;
int violations = 0;

void violation(const std::string& what)
{
    std::printf("VIOLATION: %s\n", what.c_str());
    std::fflush(stdout);
    violations++;
}

bool send_event(int fd, const uhid_event& ev) { return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev); }

bool create_device(int fd, const Options& o)
{
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", o.name.c_str());
    std::memcpy(ev.u.create2.rd_data, REPORT_DESCRIPTOR, sizeof REPORT_DESCRIPTOR);
    ev.u.create2.rd_size = sizeof REPORT_DESCRIPTOR;
    ev.u.create2.bus = 0x03;  // USB
    ev.u.create2.vendor = o.vendor;
    ev.u.create2.product = o.product;
    return send_event(fd, ev);
}

bool destroy_device(int fd)
{
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    return send_event(fd, ev);
}

void send_input(int fd, std::vector<std::uint8_t> bytes)
{
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    bytes.resize(64, 0);
    std::memcpy(ev.u.input2.data, bytes.data(), 64);
    ev.u.input2.size = 64;
    send_event(fd, ev);
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

std::uint8_t checksum(const std::vector<std::uint8_t>& frame, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 2; i < 5 + n; ++i) sum += frame[i];
    return static_cast<std::uint8_t>(sum);
}

struct Stage {
    bool started = false;
    std::uint32_t total = 0;
    std::uint32_t next_block = 0;
    std::vector<std::uint8_t> frame;  // the data frame being reassembled
    std::vector<std::uint8_t> image;
};

enum class Outcome { more, stage_done, vanished };

Outcome on_report(int fd, const Options& o, Stage& s, const std::uint8_t* body, int stage_number)
{
    if (s.frame.empty() && body[0] == 0xA5 && body[2] == 0x30) {  // a start frame
        std::vector<std::uint8_t> start(body, body + 64);
        const std::size_t n = start[3] | start[4] << 8;
        if (n != 4) violation("start frame length " + std::to_string(n) + ", expected 4");
        if (checksum(start, 4) != start[1]) violation("start frame checksum");
        for (std::size_t i = 9; i < 64; ++i)
            if (start[i] != 0) {
                violation("start report byte " + std::to_string(i) + " not zero");
                break;
            }
        if (s.started && s.next_block > 0) violation("start frame in the middle of a transfer");
        s = Stage{};
        s.started = true;
        s.total = le32(&start[5]);
        send_input(fd, {0x5A, 0x00, static_cast<std::uint8_t>(o.reject_start ? 0x31 : 0x30)});
        if (o.reject_start) s.started = false;
        return Outcome::more;
    }
    if (!s.started) {
        violation("data before an accepted start frame");
        return Outcome::more;
    }
    if (s.frame.empty() && o.vanish_at_block >= 0 && le32(body + 9) == static_cast<std::uint32_t>(o.vanish_at_block)) {
        destroy_device(fd);
        std::printf("VANISHED at block %ld of stage %d\n", o.vanish_at_block, stage_number);
        std::fflush(stdout);
        return Outcome::vanished;
    }
    s.frame.insert(s.frame.end(), body, body + 64);
    if (s.frame.size() < 2048) return Outcome::more;

    std::vector<std::uint8_t> f;
    f.swap(s.frame);
    const std::size_t n = f[3] | f[4] << 8;
    const std::uint32_t total = le32(&f[5]);
    const std::uint32_t block = le32(&f[9]);
    const std::string where = "stage " + std::to_string(stage_number) + " block " + std::to_string(block);
    if (f[0] != 0xA5) violation(where + ": lead byte");
    if (f[2] != 0x31) violation(where + ": command byte");
    if (total != s.total) violation(where + ": total " + std::to_string(total) + " != " + std::to_string(s.total));
    if (block != s.next_block) violation(where + ": expected block " + std::to_string(s.next_block));
    if (n < 8 || n > 2043) {
        violation(where + ": length " + std::to_string(n));
        return Outcome::more;
    }
    if (block < total && n != 2043) violation(where + ": a full block must carry 2035 bytes");
    if (checksum(f, n) != f[1]) violation(where + ": checksum");
    s.image.insert(s.image.end(), f.begin() + 13, f.begin() + 5 + static_cast<long>(n));
    s.next_block = block + 1;
    if (!o.silent) {
        if (o.ack_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.ack_delay_ms));
        send_input(fd, {0x5A, 0x00, 0x31, static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8)});
    }
    return block == total ? Outcome::stage_done : Outcome::more;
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
            o.reject_start = true;
        else if (a == "--silent")
            o.silent = true;
        else if ((a == "--out") && (v = value()))
            o.out_dir = v;
        else if ((a == "--stages") && (v = value()))
            o.stages = std::atoi(v);
        else if ((a == "--reboot-ms") && (v = value()))
            o.reboot_ms = std::atoi(v);
        else if ((a == "--ack-delay-ms") && (v = value()))
            o.ack_delay_ms = std::atoi(v);
        else if ((a == "--vanish-at-block") && (v = value()))
            o.vanish_at_block = std::atol(v);
        else if ((a == "--vendor") && (v = value()))
            o.vendor = static_cast<unsigned>(std::strtoul(v, nullptr, 16));
        else if ((a == "--product") && (v = value()))
            o.product = static_cast<unsigned>(std::strtoul(v, nullptr, 16));
        else if ((a == "--name") && (v = value()))
            o.name = v;
        else {
            std::fprintf(stderr, "hid-iap-sim: unknown or incomplete option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::signal(SIGTERM, [](int) { stop_requested = 1; });
    std::signal(SIGINT, [](int) { stop_requested = 1; });

    // uhid queues at most a few dozen output events and drops the rest, where a real device
    // would hold the host back. Run ahead of the writer so that no report of a frame is lost.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        std::fprintf(stderr, "hid-iap-sim: no real-time priority (%s); fast hosts may lose reports\n",
                     std::strerror(errno));

    int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "hid-iap-sim: cannot open /dev/uhid: %s (load the uhid module, run as root)\n",
                     std::strerror(errno));
        return 2;
    }
    if (!create_device(fd, o)) {
        std::fprintf(stderr, "hid-iap-sim: cannot create the device: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("READY %s %04x:%04x\n", o.name.c_str(), o.vendor, o.product);
    std::fflush(stdout);

    Stage stage;
    int stage_number = 1;
    bool on_bus = true;
    while (!stop_requested) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        uhid_event ev{};
        if (read(fd, &ev, sizeof ev) <= 0) continue;
        if (ev.type != UHID_OUTPUT || !on_bus) continue;
        // hidraw hands over the report id byte first: 0x00, then the 64-byte body.
        const std::uint8_t* body = ev.u.output.data;
        std::size_t size = ev.u.output.size;
        if (size == 65 && body[0] == 0) {
            body++;
            size--;
        }
        if (size != 64) {
            violation("output report of " + std::to_string(size) + " bytes");
            continue;
        }
        Outcome outcome = on_report(fd, o, stage, body, stage_number);
        if (outcome == Outcome::vanished) {
            on_bus = false;
            break;
        }
        if (outcome != Outcome::stage_done) continue;

        save_image(o, stage_number, stage.image);
        std::printf("STAGE %d OK total=%u bytes=%zu\n", stage_number, stage.total, stage.image.size());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the device finishes writing flash
        destroy_device(fd);                                           // and reboots
        stage = Stage{};
        if (o.stages > 0 && stage_number >= o.stages) {
            on_bus = false;
            break;
        }
        stage_number++;
        if (o.never_back) {
            on_bus = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(o.reboot_ms));
        create_device(fd, o);
    }
    // Without the device on the bus there is nothing left to do but wait to be stopped.
    while (!stop_requested && !on_bus && o.stages < 0) pause();
    if (on_bus) destroy_device(fd);
    close(fd);
    std::printf("DONE violations=%d\n", violations);
    return violations ? 1 : 0;
}
