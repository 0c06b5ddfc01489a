// The lock is a named mutex whose existence is the lock: the process that creates the name holds
// it, and Windows drops the name when the last handle to it closes, which the end of a process
// does however it ends. Nobody owns or waits on the mutex: ownership belongs to a thread, and a
// run may take its port on one thread and give it back on another. Windows does not say which
// process made a name, so the refusal cannot name the holder.
#include "os/port_lock.h"

#include "os/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// A backslash would make a folder of the object namespace out of part of the key.
std::wstring object_name(const wchar_t* name_space, const std::string& key)
{
    std::string safe = key;
    std::replace(safe.begin(), safe.end(), '\\', '/');
    return name_space + (L"halvex-flash-port-" + os::wide_from_utf8(safe));
}

// The handle when this call made the name; null when it was there already or could not be made,
// with `error` saying which.
HANDLE create_name(const std::wstring& name, DWORD& error)
{
    ::SetLastError(ERROR_SUCCESS);
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, name.c_str());
    error = ::GetLastError();
    if (handle != nullptr && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

// Whether the name is there, made by a process whose object this one may not open, say.
bool name_exists(const std::wstring& name)
{
    HANDLE handle = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (handle != nullptr) {
        ::CloseHandle(handle);
        return true;
    }
    return ::GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

namespace os {

LockTaken take_port_name(const std::string& key, bool, const std::function<std::string()>&)
{
    // Global: one lock for every session on the machine; this session's own when Global refuses.
    LockTaken taken;
    DWORD error = ERROR_SUCCESS;
    for (const wchar_t* name_space : {L"Global\\", L"Local\\"}) {
        const std::wstring name = object_name(name_space, key);
        if (HANDLE handle = create_name(name, error)) {
            taken.handle = static_cast<long long>(reinterpret_cast<std::intptr_t>(handle));
            return taken;
        }
        if (error == ERROR_ALREADY_EXISTS || name_exists(name)) {
            taken.busy = true;
            return taken;
        }
    }
    taken.error = std::error_code(static_cast<int>(error), std::system_category());
    return taken;
}

// A HID device's path is no file to lock on Windows: the named mutex is the lock.
LockTaken lock_device_node(const std::string&, bool) { return {}; }

void release_lock(long long handle)
{
    if (handle >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)));
}

}  // namespace os
