// The port's lock is a listening socket in Linux's abstract namespace, named after the key: the
// name exists while its process has the socket open, no file is made, and a process that ends,
// however it ends, frees it. Whoever finds the name taken, and wants to know who holds it,
// connects to it and asks the kernel for the credentials of the socket's owner. Anyone may bind a
// name, so a holder who could not open the device it is asked about is passed over.
//
// The node's lock is flock() on the device node, opened for reading: only a user the node lets
// in can take it, and it is the same lock from every namespace.
#include "os/port_lock.h"

#include "os/errors.h"

#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace {

constexpr std::string_view NAME_PREFIX = "halvex-hid-iap-lock/";

sockaddr_un address_of(const std::string& key, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = std::string(NAME_PREFIX) + key;
    const std::size_t room = sizeof address.sun_path - 1;  // after the leading NUL
    if (name.size() > room) name.resize(room);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

std::string program_of(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// "process 1234 (halvex-flash)": the program's name is the holder's to choose, the number is not.
std::string process_text(pid_t pid)
{
    std::string who = "process " + std::to_string(pid);
    const std::string program = program_of(pid);
    if (!program.empty()) who += " (" + program + ")";
    return who;
}

// The groups a process is in: its own and its supplementary ones; none when they cannot be read
// (another user's process where /proc hides it).
std::optional<std::vector<gid_t>> groups_of(pid_t pid, gid_t gid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Groups:")) continue;
        std::vector<gid_t> groups{gid};
        std::istringstream list(line.substr(7));
        for (long long g = 0; list >> g;) groups.push_back(static_cast<gid_t>(g));
        return groups;
    }
    return std::nullopt;
}

// Whether a process of `uid`, in `groups`, may open `node` for reading and writing: by its mode
// and, where it has one, its access control list (a desktop's rule grants the logged-in user
// access that way). True when that cannot be told: a lock is obeyed unless it plainly protects
// nothing.
bool may_open(const std::string& node, uid_t uid, const std::optional<std::vector<gid_t>>& known_groups)
{
    struct stat facts {};
    if (uid == 0 || !known_groups || ::stat(node.c_str(), &facts) != 0) return true;
    const std::vector<gid_t>& groups = *known_groups;
    constexpr unsigned READ_WRITE = 6;
    const auto in_group = [&](gid_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    // The list's binary form: a 4-byte version, then entries of tag, permissions and id.
    std::uint8_t acl[1024];
    const ssize_t size = ::getxattr(node.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (size < 4 || (size - 4) % 8 != 0) {
        const unsigned mode = facts.st_mode;
        const unsigned granted = uid == facts.st_uid ? mode >> 6 : in_group(facts.st_gid) ? mode >> 3 : mode;
        return (granted & READ_WRITE) == READ_WRITE;
    }
    enum : std::uint16_t { USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, GROUP = 8, MASK = 16, OTHER = 32 };
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    std::vector<Entry> entries;
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        Entry e{};
        std::memcpy(&e.tag, acl + at, 2);
        std::memcpy(&e.perm, acl + at + 2, 2);
        std::memcpy(&e.id, acl + at + 4, 4);
        entries.push_back(e);
    }
    unsigned mask = 7;
    for (const auto& e : entries)
        if (e.tag == MASK) mask = e.perm;
    const auto grants = [](unsigned perm) { return (perm & READ_WRITE) == READ_WRITE; };
    if (uid == facts.st_uid) {
        for (const auto& e : entries)
            if (e.tag == USER_OBJ) return grants(e.perm);
        return false;
    }
    for (const auto& e : entries)
        if (e.tag == USER && e.id == uid) return grants(e.perm & mask);
    bool matched = false;
    for (const auto& e : entries) {
        const bool member = (e.tag == GROUP_OBJ && in_group(facts.st_gid)) || (e.tag == GROUP && in_group(e.id));
        if (!member) continue;
        matched = true;
        if (grants(e.perm & mask)) return true;
    }
    if (matched) return false;
    for (const auto& e : entries)
        if (e.tag == OTHER) return grants(e.perm);
    return false;
}

// Who listens on a taken name, and, for a holder of another user, whether it may open the node.
void ask_holder(const sockaddr_un& address, socklen_t length, const std::function<std::string()>& node_of,
                os::LockTaken& taken)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0) {
            taken.holder = process_text(credentials.pid) + " of user " + std::to_string(credentials.uid);
            const bool foreign = credentials.uid != 0 && credentials.uid != ::geteuid();
            const std::string node = foreign && node_of ? node_of() : std::string();
            taken.holder_locked_out =
                !node.empty() && !may_open(node, credentials.uid, groups_of(credentials.pid, credentials.gid));
        }
    }
    ::close(probe);
}

// The process that holds a flock() on the file with this device and inode, from /proc/locks.
std::string flock_holder(const struct stat& facts)
{
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(facts.st_dev), minor(facts.st_dev),
                  static_cast<unsigned long long>(facts.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, file;
        fields >> number >> kind >> advisory >> access >> pid >> file;
        if (kind == "FLOCK" && file == wanted) return process_text(static_cast<pid_t>(std::stol(pid)));
    }
    return {};
}

}  // namespace

namespace os {

LockTaken take_port_name(const std::string& key, bool ask, const std::function<std::string()>& node_of)
{
    LockTaken taken;
    socklen_t length = 0;
    const sockaddr_un address = address_of(key, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        taken.error = last_error();
        return taken;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 64) == 0) {
        taken.handle = fd;
        return taken;
    }
    const int error = errno;
    ::close(fd);
    taken.busy = error == EADDRINUSE;
    if (!taken.busy)
        taken.error = errno_error(error);
    else if (ask)
        ask_holder(address, length, node_of, taken);
    return taken;
}

LockTaken lock_device_node(const std::string& node, bool ask)
{
    LockTaken taken;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        taken.error = last_error();
        return taken;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        taken.handle = fd;
        return taken;
    }
    taken.busy = errno == EWOULDBLOCK;
    struct stat facts {};
    if (!taken.busy) taken.error = last_error();
    if (taken.busy && ask && ::fstat(fd, &facts) == 0) taken.holder = flock_holder(facts);
    ::close(fd);
    return taken;
}

void release_lock(long long handle)
{
    if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace os
