/*
 * Implements hidapi's C functions and the os device listings over scripted devices kept in memory,
 * timed by a virtual clock that moves when a test advances it or a read waits. Reports written
 * through hid_write are assembled into frames, recorded by stage and answered from the device's
 * script through a reply queue that hid_read_timeout drains. state_mutex guards the devices,
 * counters and clock, while a gate can hold library calls at their entry so that a test can look
 * at a transfer halfway. Devices come and go lazily: refresh applies what has fallen due when a
 * call next looks at them. Calls that may change what is on the bus then tell the registered
 * watches, after giving the state lock back.
 */
#include "tests/fake_hid/fake_hid.h"

#include "engine/clock.h"
#include "os/hid_devices.h"
#include "os/port_identity.h"
#include "os/text.h"
#include "engine/port_lock.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#ifndef _WIN32
#include <sys/mman.h>  // memfd_create, for DeviceScript::real_descriptor
#include <unistd.h>
#endif

// An open handle is tied to one stay of the device on the bus. If it was opened in generation 0,
// it stays dead once the unit is back as generation 1, as handle_live compares the two numbers.
struct hid_device_ {
    int index;
    int generation;
    std::wstring error;
};

namespace fake_hid {
namespace {

// The script says what should happen and the other fields say how far it has got. A device that is
// not present may come back; one that is removed does not.
struct Device {
    DeviceScript script;
    bool present = true;
    bool removed = false;
    bool told_present = false;  // what the watches were last told
    int generation = 0;         // bumped by every reboot; old handles go stale
    double gone_since = 0;
    double back_since = 0;
    int start_frames_seen = 0;
    bool pending_read_error = false;
    struct Reply {
        std::vector<std::uint8_t> bytes;
        double ready_at;
    };
    std::deque<Reply> replies;
    // This counter and those for writes, reads, data frames and start frames run on across
    // reboots, since refresh leaves them alone. Script positions such as fail_write_at therefore
    // count from the device's first use, starting at 0.
    int replies_made = 0;
    int writes = 0;
    int reads = 0;
    int data_frames = 0;
    std::uint32_t start_total = 0;
    std::uint32_t next_block = 0;
    std::vector<std::uint8_t> partial_frame;
    // Set when the last block arrives, and acted on by a read whose wait reaches this time;
    // refresh does not look at it.
    std::optional<double> disconnect_at;
    std::size_t statuses_sent = 0;
    std::vector<Stage> stages;
    bool pulled_once = false;        // a pull that DeviceScript::back_after_pull brings back is done
    std::optional<double> away_for;  // this time off the bus, not a reboot's
    std::optional<double> reset_at;  // the fixture resets the unit then (after a failed write)
};

std::mutex state_mutex;
std::condition_variable gate_changed;
bool gate_open = true;
std::vector<Device> devices;
std::vector<Delivery> delivered;
int live_handles = 0;
int opens = 0;
int enumerations = 0;
double clock_now = 0;
std::wstring global_error;

// Real descriptors, in their own block below.
void hold_descriptor(hid_device* handle);
void release_descriptor(hid_device* handle);
void release_all_descriptors();

// The wait gives state_mutex up while the gate is closed, so open_gate and the inspection
// functions can still get in. The gate is checked at entry alone: a call that is already past it
// runs to its end.
std::unique_lock<std::mutex> lock_past_gate()
{
    std::unique_lock lock(state_mutex);
    gate_changed.wait(lock, [] { return gate_open; });
    return lock;
}

// The generation stays as it is here and goes up when refresh brings the device back. Open handles
// are dead in the meantime because the device is not present.
void drop_off_bus(Device& d)
{
    d.present = false;
    d.gone_since = clock_now;
    d.disconnect_at.reset();
}

// The cable pulled: gone for good, or, with DeviceScript::back_after_pull, plugged in again once.
// False when the pull was done already.
bool pull_cable(Device& d)
{
    // One pull per device when it comes back, so a block sent again after the return is not met by
    // the same pull a second time.
    if (d.pulled_once) return false;
    if (d.script.back_after_pull >= 0) {
        d.pulled_once = true;
        d.away_for = d.script.back_after_pull;
    } else {
        d.removed = true;
    }
    drop_off_bus(d);
    return true;
}

// A device that left the bus to reboot comes back with its protocol state reset.
void refresh(Device& d)
{
    // A cable pulled at a set time is final, so it is handled before the returns below and
    // overrides a reboot in progress.
    if (!d.removed && d.script.vanish_at_time >= 0 && clock_now >= d.script.vanish_at_time) {
        d.removed = true;
        drop_off_bus(d);
    }
    if (d.present && d.reset_at && clock_now >= *d.reset_at) {
        const double when = *d.reset_at;
        d.reset_at.reset();
        drop_off_bus(d);
        // Dated back to the reset itself, not to the call that noticed it. With a reset due at 2.5
        // and one second away, a first call at 4.0 finds the unit gone since 2.5 and, as 3.5 has
        // passed, already back with a new generation.
        d.gone_since = when;
        d.away_for = d.script.back_after_pull;
    }
    // A time set for this absence wins over the script's reboot time. A negative result means that
    // the device stays away.
    const double away = d.away_for.value_or(d.script.reboot_seconds);
    if (d.present || d.removed || away < 0) return;
    if (clock_now < d.gone_since + away) return;
    d.away_for.reset();
    d.present = true;
    d.generation++;
    d.back_since = clock_now;
    // Replies and a half-received frame belong to the session before the reboot; left in place,
    // they would be read or completed by the next one.
    d.replies.clear();
    d.partial_frame.clear();
    d.pending_read_error = false;
    d.statuses_sent = 0;
}

// The node the device shows itself under now: a new one after each reboot when the script says so.
std::string current_path(const Device& d)
{
    if (!d.script.new_path_after_reboot || d.generation == 0) return d.script.path;
    return d.script.path + "." + std::to_string(d.generation);
}

// The watches of the test devices, told of each device that came or went, in order.
std::mutex watchers_mutex;  // taken before state_mutex, never after it
std::vector<std::pair<int, os::DeviceChanged>> watchers;
int last_watcher = 0;

// What came onto the bus or left it since the watches were last told; under state_mutex.
std::vector<os::PlaceEvent> changes_locked()
{
    // Compares the present state with what was last told, so a device that left and returned
    // between two tellings gives no event. The port names the place when the script has one, as it
    // stays the same where the node path may change.
    std::vector<os::PlaceEvent> events;
    for (auto& d : devices) {
        refresh(d);
        const bool there = d.present && !d.removed;
        if (there == d.told_present) continue;
        d.told_present = there;
        events.push_back({there, d.script.port.empty() ? "node " + current_path(d) : "port " + d.script.port});
    }
    return events;
}

// Made before a call takes the state's lock, so that it tells the watches once the lock is given
// back: what the call (or the time it let pass) made come or go.
struct TellWatches {
    TellWatches() = default;
    TellWatches(const TellWatches&) = delete;
    TellWatches& operator=(const TellWatches&) = delete;
    ~TellWatches();
};

// Runs after the caller's lock is released, because locals are destroyed in reverse order; a
// TellWatches declared after the lock would wait for a mutex its own thread holds. The callbacks
// run without state_mutex, so they may call now(), but watchers_mutex is still held: they must not
// list devices, advance the clock or destroy a watch.
TellWatches::~TellWatches()
{
    std::lock_guard telling(watchers_mutex);
    std::vector<os::PlaceEvent> events;
    {
        std::lock_guard lock(state_mutex);
        events = changes_locked();
    }
    for (const auto& event : events)
        for (const auto& [id, changed] : watchers) changed(event);
}

// The product string it reports now: its application's once it has rebooted into it.
const std::wstring* current_product(const Device& d)
{
    // With reboots_until_application at 1, generation 0 reports product and generation 1 reports
    // product_after. The pointer leads into the device's script, so use it under state_mutex.
    const bool application =
        d.script.reboots_until_application >= 0 && d.generation >= d.script.reboots_until_application;
    const auto& product = application ? d.script.product_after : d.script.product;
    return product ? &*product : nullptr;
}

// Refreshes the device first, so that a departure or return already due counts before the handle
// is judged. The index check covers handles kept over a reset, which empties the device list.
bool handle_live(hid_device* h)
{
    if (h == nullptr || h->index < 0 || static_cast<std::size_t>(h->index) >= devices.size()) return false;
    Device& d = devices[static_cast<std::size_t>(h->index)];
    refresh(d);
    return d.present && d.generation == h->generation;
}

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more would run
// into the sign bit of an int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// Adds the command byte, the two length bytes and the n payload bytes, modulo 256, leaving out the
// lead byte and the checksum's own place. A start frame with n = 4 and a total of 2 gives 0x30 + 4
// + 2 = 0x36. The frame must hold at least 5 + n bytes, so callers check n first.
std::uint8_t checksum(const std::uint8_t* frame, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 2; i < 5 + n; ++i) sum += frame[i];
    return static_cast<std::uint8_t>(sum);
}

// The last value repeats once the list runs out: {0, 2} at index 5 gives 2. Only an empty list
// yields the fallback.
template <typename T>
T pick(const std::vector<T>& values, std::size_t index, T otherwise)
{
    if (values.empty()) return otherwise;
    return values[std::min(index, values.size() - 1)];
}

// The delay is chosen by the reply's number and counted from now. Reads look at the front of the
// queue alone, so a reply with a short delay still waits behind a slower one queued before it.
void queue_reply(Device& d, std::vector<std::uint8_t> bytes)
{
    const double delay = pick(d.script.reply_delays, static_cast<std::size_t>(d.replies_made++), 0.0);
    d.replies.push_back({std::move(bytes), clock_now + delay});
}

// An empty result means no acknowledgement: the caller then queues nothing and the reader runs
// into its timeout.
std::vector<std::uint8_t> ack_bytes(AckReply kind, std::uint32_t block)
{
    switch (kind) {
        case AckReply::Normal:
            return {0x5A, 0x00, 0x31, 0x00};
        case AckReply::Short:
            return {0x5A};
        case AckReply::Garbage:
            return {static_cast<std::uint8_t>(block), 0xEE, 0xFF, 0x00, 0x11};
        case AckReply::None:
            break;
    }
    return {};
}

std::vector<std::uint8_t> start_reply_bytes(StartReply kind)
{
    switch (kind) {
        case StartReply::Accept:
            return {0x5A, 0x00, 0x30, 0x00};
        case StartReply::Short:
            return {0x5A, 0x00};
        case StartReply::WrongLead:
            return {0x5B, 0x00, 0x30};
        case StartReply::WrongCommand:
            return {0x5A, 0x00, 0x31};
        case StartReply::Timeout:
            return {};
    }
    return {};
}

// Returns false when the write fails.
bool receive_report(Device& d, hid_device* h, const std::uint8_t* data, std::size_t length)
{
    // A short write is padded with zeros and a long one is cut. The first byte is hidapi's report
    // number, so the protocol's 64 bytes start after it.
    Report report{};
    std::memcpy(report.data(), data, std::min(length, report.size()));
    const std::uint8_t* body = report.data() + 1;

    const int write = d.writes++;
    if (write == d.script.vanish_at_write && pull_cable(d)) {
        h->error = L"fake: device disconnected";
        return false;
    }
    if (write == d.script.fail_write_at) {
        // A fixture that resets its unit does so a moment later; until then the unit stays.
        if (d.script.back_after_pull >= 0 && !d.pulled_once) {
            // Marks the pull as spent, so that none of the script's other pull points takes the
            // unit off the bus again after this reset.
            d.pulled_once = true;
            d.reset_at = clock_now + 0.5;
        }
        h->error = L"fake: write failed";
        return false;
    }

    // A start frame is recognised only between data frames. Inside one, the same byte values are
    // image data and must go on to the assembly below.
    if (d.partial_frame.empty() && body[0] == 0xA5 && body[2] == 0x30) {
        d.stages.emplace_back();
        d.stages.back().reports.push_back(report);
        d.start_total = le32(body + 5);
        d.next_block = 0;
        // A start frame carries a length of 4, its checksum and the number of the last block, with
        // zeros from byte 9 on. A bad frame marks the stage invalid but is still answered, so the
        // sender's behaviour can be followed further.
        if ((body[3] | body[4] << 8) != 4 || checksum(body, 4) != body[1]) d.stages.back().valid = false;
        for (std::size_t i = 9; i < 64; ++i)
            if (body[i] != 0) d.stages.back().valid = false;
        // Failed attempts count as well. With two error attempts, the third start frame takes
        // start_replies[2], or the last entry when the list is shorter.
        const int attempt = d.start_frames_seen++;
        if (attempt < d.script.start_error_attempts && d.script.first_start_error != StartError::None) {
            if (d.script.vanish_on_start_error) drop_off_bus(d);
            if (d.script.first_start_error == StartError::Write) {
                h->error = L"fake: write failed";
                return false;
            }
            // The write succeeds and the error shows at the next read. If the device has also
            // dropped off, that read reports the disconnection instead.
            d.pending_read_error = true;
            return true;
        }
        const auto& replies = d.script.start_replies;
        StartReply kind =
            replies.empty() ? StartReply::Timeout : replies[std::min<std::size_t>(attempt, replies.size() - 1)];
        if (auto bytes = start_reply_bytes(kind); !bytes.empty()) queue_reply(d, bytes);
        return true;
    }

    if (d.stages.empty()) d.stages.emplace_back();  // data with no start frame: recorded as is
    Stage& stage = d.stages.back();
    // The block number stands at this offset in a frame's first report only; later reports have
    // payload there, hence the check for an empty partial frame. The pull comes before the report
    // is recorded.
    if (d.partial_frame.empty() && d.script.vanish_at_block >= 0 &&
        le32(body + 9) == static_cast<std::uint32_t>(d.script.vanish_at_block) && pull_cable(d)) {
        h->error = L"fake: device disconnected";
        return false;
    }
    if (d.partial_frame.empty() && d.script.hold_at_block >= 0 &&
        le32(body + 9) == static_cast<std::uint32_t>(d.script.hold_at_block))
        gate_open = false;  // this report goes in; the next call waits
    if (d.script.keep_received) stage.reports.push_back(report);
    d.partial_frame.insert(d.partial_frame.end(), body, body + 64);
    // A frame is 2048 bytes, that is 32 reports of 64. The first 31 just collect and get no reply.
    if (d.partial_frame.size() < 2048) return true;

    std::vector<std::uint8_t> frame;
    frame.swap(d.partial_frame);
    // n counts the total and block fields, 8 bytes, plus the image data. A full frame has n = 2043
    // and so carries 2035 image bytes, from byte 13 to the end at 2048.
    const std::size_t n = frame[3] | frame[4] << 8;
    const std::uint32_t total = le32(&frame[5]);
    const std::uint32_t block = le32(&frame[9]);
    if (d.script.keep_received) {  // a measurement keeps nothing and checks nothing
        // Blocks run from 0 to total inclusive, so a total of 2 means three frames, and only the
        // last may be shorter. The range of n is tested before the checksum, which would otherwise
        // read past the frame.
        const bool frame_valid = frame[0] == 0xA5 && frame[2] == 0x31 && total == d.start_total &&
                                 block == d.next_block && n >= 8 && n <= 2043 && (block == total || n == 2043) &&
                                 checksum(frame.data(), n) == frame[1];
        if (!frame_valid) stage.valid = false;
    }
    // Follows the block just received, even a wrong one, so the check resumes from there. The
    // stage stays invalid all the same.
    d.next_block = block + 1;
    if (d.script.keep_received) {
        // Invalid frames are recorded too, so the length is checked again here before it is used
        // as a range.
        if (n >= 8 && 5 + n <= frame.size())
            stage.image.insert(stage.image.end(), frame.begin() + 13, frame.begin() + 5 + static_cast<long>(n));
        stage.frames.push_back(std::move(frame));
    }
    const int frame_number = d.data_frames++;
    // Complete means that the last block came, whether or not the stage is valid. A delivery needs
    // both, and needs received data to be kept, since without that nothing was checked.
    if (block == total) {
        stage.complete = true;
        if (stage.valid && d.script.keep_received)
            delivered.push_back({static_cast<int>(&d - devices.data()), stage.image});
    }
    if (static_cast<int>(block) == d.script.vanish_after_block && pull_cable(d))
        return true;  // the frame arrived; the acknowledgement read will fail
    if (d.script.acknowledge_frames) {
        const auto kind = pick(d.script.ack_replies, static_cast<std::size_t>(frame_number), AckReply::Normal);
        if (auto bytes = ack_bytes(kind, block); !bytes.empty()) queue_reply(d, bytes);
    }
    if (block == total) {
        // Queued after the acknowledgement, so a reader gets that first and the statuses in script
        // order.
        for (const auto& status : d.script.post_transfer_statuses) queue_reply(d, status);
        if (d.script.disconnect_after_seconds >= 0) d.disconnect_at = clock_now + d.script.disconnect_after_seconds;
    }
    return true;
}

}  // namespace

DeviceScript unit_on_port(const std::string& port, const std::wstring& serial)
{
    DeviceScript script;
    script.path = "/dev/hidraw-" + port;
    script.port = port;
    script.serial = serial;
    script.new_path_after_reboot = true;
    return script;
}

// Gives a test a fresh bus with the clock at 0, and frees threads still held at the gate.
// Registered watches stay and are not told that the devices went; each leaves the list when its
// FakeWatch is destroyed.
void reset()
{
    // The fake devices are this process's own: so are the locks on them.
    static const std::string locks_of_this_process =
        "test " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + " ";
    set_port_lock_namespace(locks_of_this_process);
    std::lock_guard lock(state_mutex);
    release_all_descriptors();
    devices.clear();
    delivered.clear();
    live_handles = 0;
    opens = 0;
    enumerations = 0;
    clock_now = 0;
    gate_open = true;
    gate_changed.notify_all();
}

// The returned index stays good until reset, because devices are appended and not erased one by
// one.
int add_device(DeviceScript script)
{
    const TellWatches tell;
    std::lock_guard lock(state_mutex);
    Device device;
    device.script = std::move(script);
    // A late arrival is treated as an absence already under way, so refresh brings it in. Added at
    // time 1 with an arrival time of 4, it is away for 3 seconds. Its arrival raises the
    // generation to 1, which also counts for its path and product.
    if (device.script.arrive_at_time > clock_now) {
        device.present = false;
        device.away_for = device.script.arrive_at_time - clock_now;
        device.gone_since = clock_now;
    }
    devices.push_back(std::move(device));
    return static_cast<int>(devices.size() - 1);
}

void remove_device(int index)
{
    const TellWatches tell;
    std::lock_guard lock(state_mutex);
    Device& d = devices.at(static_cast<std::size_t>(index));
    d.removed = true;
    drop_off_bus(d);
}

// Returns a copy taken under the lock. Like the other inspection functions it does not wait at the
// gate, so a test can call it while a transfer is held there.
std::vector<Stage> stages(int index)
{
    std::lock_guard lock(state_mutex);
    return devices.at(static_cast<std::size_t>(index)).stages;
}

std::vector<Delivery> deliveries()
{
    std::lock_guard lock(state_mutex);
    return delivered;
}

int open_handles()
{
    std::lock_guard lock(state_mutex);
    return live_handles;
}

int open_calls()
{
    std::lock_guard lock(state_mutex);
    return opens;
}

int enumerate_calls()
{
    std::lock_guard lock(state_mutex);
    return enumerations;
}

double now()
{
    std::lock_guard lock(state_mutex);
    return clock_now;
}

// Only the time moves here; what it makes due is worked out when the TellWatches is destroyed. One
// long step therefore reports the net change for each device, not its stops on the way.
void advance_clock(double seconds)
{
    const TellWatches tell;
    std::lock_guard lock(state_mutex);
    clock_now += seconds;
}

// Gives the engine this clock for its time and its waits: the second function moves the time on
// and returns at once, so long timeouts cost a test no real time.
void install_virtual_clock()
{
    set_engine_clock({[] { return now(); },
                      [](double seconds) {
                          const TellWatches tell;
                          std::lock_guard lock(state_mutex);
                          clock_now += seconds;
                      },
                      true});
}

void close_gate()
{
    std::lock_guard lock(state_mutex);
    gate_open = false;
}

namespace {

class FakeWatch : public os::DeviceWatch {
public:
    explicit FakeWatch(int id) : id(id) {}
    // Takes the mutex that callbacks run under, so once the destructor is done the callback is
    // neither running nor called again. For the same reason a watch must not be destroyed from
    // within a callback.
    ~FakeWatch() override
    {
        std::lock_guard telling(watchers_mutex);
        std::erase_if(watchers, [this](const auto& w) { return w.first == id; });
    }

private:
    int id;
};

}  // namespace

// watchers_mutex is held from noting the present devices to adding the callback, so no telling can
// fall between the two. The error code is left untouched.
std::unique_ptr<os::DeviceWatch> watch_devices(os::DeviceChanged changed, std::error_code&)
{
    std::lock_guard telling(watchers_mutex);
    // What is there already counts as told: a watch hears of changes from its start on.
    {
        std::lock_guard lock(state_mutex);
        for (auto& d : devices) {
            refresh(d);
            d.told_present = d.present && !d.removed;
        }
    }
    watchers.emplace_back(++last_watcher, std::move(changed));
    return std::make_unique<FakeWatch>(last_watcher);
}

// Sends the event as given, without changing a device or what counts as told.
void fire(const os::PlaceEvent& event)
{
    std::lock_guard telling(watchers_mutex);
    for (const auto& [id, changed] : watchers) changed(event);
}

// Lets a test find out that hold_at_block has taken effect before it looks at the halted transfer.
bool gate_closed()
{
    std::lock_guard lock(state_mutex);
    return !gate_open;
}

void open_gate()
{
    std::lock_guard lock(state_mutex);
    gate_open = true;
    gate_changed.notify_all();
}

}  // namespace fake_hid

// ---- Real descriptors -------------------------------------------------------------------------
// A handle of a device with real_descriptor holds a memory file opened as the lowest free
// descriptor, as opening a hidraw node does. The fake's hid_write never writes to it, so whatever
// can be read back from it was written there by someone else.

namespace fake_hid {
namespace {

struct HeldDescriptors {
    std::vector<std::pair<hid_device*, int>> open;  // its open handles' descriptors, the latest last
    std::string closed_stray;                       // what the descriptors of its closed handles received
};
// An entry outlives its handles, so bytes collected at closing can be asked for until reset.
std::map<int, HeldDescriptors> held;  // by device index; under state_mutex

std::string read_back(int fd)
{
    std::string text;
#ifndef _WIN32
    char buffer[4096];
    // Reads at explicit offsets, which leaves the descriptor's own position alone: a writer is not
    // disturbed, and a second call gives the same bytes again.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
#else
    (void)fd;
#endif
    return text;
}

void hold_descriptor(hid_device* handle)
{
#ifndef _WIN32
    const int fd = ::memfd_create("fake-hidraw", 0);  // the lowest free descriptor, as open() takes
    // If no memory file can be made, the handle still opens and simply has no descriptor.
    if (fd >= 0) held[handle->index].open.emplace_back(handle, fd);
#else
    (void)handle;
#endif
}

// A handle from before a reset holds nothing any more: reset closed its descriptor.
void release_descriptor(hid_device* handle)
{
    const auto device = held.find(handle->index);
    if (device == held.end()) return;
    auto& open = device->second.open;
    const auto found = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == handle; });
    if (found == open.end()) return;
    // Must come before the close, because the memory file's contents are gone with its last
    // descriptor.
    device->second.closed_stray += read_back(found->second);
#ifndef _WIN32
    ::close(found->second);
#endif
    open.erase(found);
}

void release_all_descriptors()
{
#ifndef _WIN32
    for (auto& [index, h] : held)
        for (const auto& [handle, fd] : h.open) ::close(fd);
#endif
    held.clear();
}

}  // namespace

// Gives the descriptor of the handle opened last, or -1 when the device has none open.
int descriptor_of(int device_index)
{
    std::lock_guard lock(state_mutex);
    const auto found = held.find(device_index);
    return found == held.end() || found->second.open.empty() ? -1 : found->second.open.back().second;
}

std::string stray_bytes(int device_index)
{
    std::lock_guard lock(state_mutex);
    const auto found = held.find(device_index);
    if (found == held.end()) return {};
    std::string stray = found->second.closed_stray;
    for (const auto& [handle, fd] : found->second.open) stray += read_back(fd);
    return stray;
}

}  // namespace fake_hid
// ---- End of real descriptors ------------------------------------------------------------------

using namespace fake_hid;

// The system's listing of HID devices and where devices are plugged in, which the real device
// library gives.
namespace os {

// A unit is listed as soon as it is back on the bus, even while hid_open_path still refuses it as
// booting. An absent or empty serial leaves the listed one unset.
std::vector<HidDevice> hid_devices()
{
    const TellWatches tell;
    auto lock = lock_past_gate();
    enumerations++;
    std::vector<HidDevice> listed;
    for (auto& d : devices) {
        refresh(d);
        if (!d.present) continue;
        HidDevice device;
        device.path = current_path(d);
        device.vendor_id = d.script.vendor_id;
        device.product_id = d.script.product_id;
        if (const auto* product = current_product(d)) device.product_string = utf8_from_wide(*product);
        if (d.script.serial && !d.script.serial->empty()) device.serial = utf8_from_wide(*d.script.serial);
        device.port = d.script.port;
        listed.push_back(std::move(device));
    }
    return listed;
}

std::vector<std::string> usb_ports_in_use()
{
    // Watches are not told from here. A change that refresh makes in this call still differs from
    // told_present, so the next call that tells them reports it.
    auto lock = lock_past_gate();
    std::vector<std::string> ports;
    for (auto& d : devices) {
        refresh(d);
        if (d.present && !d.script.port.empty()) ports.push_back(d.script.port);
    }
    return ports;
}

}  // namespace os

extern "C" {

int HID_API_EXPORT hid_init(void) { return 0; }
int HID_API_EXPORT hid_exit(void) { return 0; }

hid_device* HID_API_EXPORT hid_open_path(const char* path)
{
    const TellWatches tell;
    auto lock = lock_past_gate();
    opens++;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Device& d = devices[i];
        refresh(d);
        if (!d.present || current_path(d) != path) continue;
        // A unit back at 3.0 with not_openable_seconds at 0.5 refuses to open before 3.5. This
        // does not apply to generation 0, which has been there from the start.
        const bool still_booting = clock_now < d.back_since + d.script.not_openable_seconds && d.generation > 0;
        if (d.script.opens_fail || d.script.failing_opens > 0 || still_booting) {
            if (d.script.failing_opens > 0) d.script.failing_opens--;
            // As hidraw's open(2) fails: access refused by a missing rule, or the node not ready.
            global_error = d.script.open_denied ? L"fake: permission denied" : L"fake: device not ready";
            errno = d.script.open_denied ? EACCES : ENXIO;
            return nullptr;
        }
        live_handles++;
        auto* handle = new hid_device_{static_cast<int>(i), d.generation, {}};
        if (d.script.real_descriptor) hold_descriptor(handle);
        return handle;
    }
    global_error = L"fake: no such device";
    return nullptr;
}

// Does not ask whether the handle is live, as a handle of a departed device must be closed too.
// Null returns before the gate and is not counted.
void HID_API_EXPORT hid_close(hid_device* dev)
{
    if (dev == nullptr) return;
    const TellWatches tell;
    auto lock = lock_past_gate();
    live_handles--;
    release_descriptor(dev);
    delete dev;
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    const TellWatches tell;
    auto lock = lock_past_gate();
    if (!handle_live(dev)) {
        if (dev) dev->error = L"fake: device disconnected";
        return -1;
    }
    Device& d = devices[static_cast<std::size_t>(dev->index)];
    // Worked out beforehand, because receive_report raises the write count. The device then takes
    // the report in full while the caller is told that the write failed.
    const bool fails_once_taken = d.writes == d.script.taken_write_fails_at;
    if (!receive_report(d, dev, data, length)) return -1;
    if (fails_once_taken) {
        dev->error = L"fake: write failed";
        return -1;
    }
    return static_cast<int>(length);
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    const TellWatches tell;
    auto lock = lock_past_gate();
    if (!handle_live(dev)) {
        if (dev) dev->error = L"fake: device disconnected";
        return -1;
    }
    Device& d = devices[static_cast<std::size_t>(dev->index)];
    const int read = d.reads++;
    if (d.pending_read_error || read == d.script.fail_read_at) {
        d.pending_read_error = false;
        dev->error = L"fake: read failed";
        return -1;
    }
    // Whichever comes first within the wait: a reply, the device dropping off, the cable pulled.
    const double wait = std::max(milliseconds, 0) / 1000.0;
    // A reply that is already due counts as ready now, so the clock cannot run backwards.
    const double reply_at = d.replies.empty() ? INFINITY : std::max(clock_now, d.replies.front().ready_at);
    double gone_at = d.disconnect_at ? std::max(clock_now, *d.disconnect_at) : INFINITY;
    // The refresh in handle_live has dealt with a pull time already reached, so this one still
    // lies ahead.
    const bool pulled = d.script.vanish_at_time >= 0 && d.script.vanish_at_time < gone_at;
    if (pulled) gone_at = std::max(clock_now, d.script.vanish_at_time);
    // On a tie the reply wins. At 5.0 with a wait of 1000 ms, a reply due at 5.4 and a disconnect
    // at 5.2, the device goes first: the clock moves to 5.2 and the read fails.
    if (reply_at <= clock_now + wait && reply_at <= gone_at) {
        clock_now = reply_at;
        auto reply = std::move(d.replies.front().bytes);
        d.replies.pop_front();
        // A reply longer than the buffer is cut and the rest is lost, since the whole reply has
        // left the queue.
        const std::size_t n = std::min(length, reply.size());
        std::memcpy(data, reply.data(), n);
        return static_cast<int>(n);
    }
    if (gone_at <= clock_now + wait) {
        clock_now = gone_at;
        // A pull at a set time is final, whereas a scripted disconnect leaves the device free to
        // return after its reboot time.
        if (pulled) d.removed = true;
        drop_off_bus(d);
        dev->error = L"fake: device disconnected";
        return -1;
    }
    // Nothing came within the wait: the clock moves on by all of it and 0 reports the timeout.
    clock_now += wait;
    return 0;
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    // The negative timeout is raised to zero, so this takes a reply that is ready now or returns 0
    // without moving the clock.
    return hid_read_timeout(dev, data, length, -1);
}

// Without a handle it gives the text of the last failed open, since such an open has no handle to
// keep it. The pointer holds until that text changes or the handle is closed.
const wchar_t* HID_API_EXPORT hid_error(hid_device* dev)
{
    if (dev == nullptr) return global_error.c_str();
    return dev->error.c_str();
}

}  // extern "C"
