// Ports from Windows' device tree. A HID interface names its device node (HID\...), whose parent
// is the USB device, or the USB interface of a composite device, and that node's location path
// names the port.
#include "os/port_identity.h"
#include "os/windows/hid_interface_port.h"

#include "os/text.h"

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <initguid.h>
#include <devpkey.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using os::usb_port_from_location_path;
using os::utf8_from_wide;
using os::wide_from_utf8;

// Windows 8 and later. Found when first needed rather than linked, so that a system without it
// (Wine, for one) still starts the program, which then cannot tell ports.
using InterfacePropertyReader = CONFIGRET(WINAPI*)(LPCWSTR interface_path, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                                   PBYTE buffer, PULONG size, ULONG flags);

InterfacePropertyReader interface_property_reader()
{
    static const InterfacePropertyReader reader = [] {
        HMODULE library = ::GetModuleHandleW(L"cfgmgr32.dll");
        if (library == nullptr) library = ::LoadLibraryW(L"cfgmgr32.dll");
        if (library == nullptr) return InterfacePropertyReader{};
        // Through void (*)(), which converts to any function type without a warning.
        const auto found = reinterpret_cast<void (*)()>(::GetProcAddress(library, "CM_Get_Device_Interface_PropertyW"));
        return reinterpret_cast<InterfacePropertyReader>(found);
    }();
    return reader;
}

// The strings of a list each ended by a NUL, the list by one more (a string is a list of one).
std::vector<std::wstring> split_list(std::wstring_view list)
{
    std::vector<std::wstring> strings;
    while (!list.empty()) {
        const auto end = list.find(L'\0');
        if (end == 0) break;  // the empty string that ends the list
        strings.emplace_back(list.substr(0, end));
        if (end == std::wstring_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return strings;
}

// A text property, asked once for its size and once for its value. Empty when it is missing or
// of another type.
template <class Read>
std::vector<std::wstring> read_strings(Read read, DEVPROPTYPE wanted)
{
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (read(&type, nullptr, &size) != CR_BUFFER_SMALL || size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (read(&type, buffer.data(), &size) != CR_SUCCESS || type != wanted) return {};
    std::wstring all(size / sizeof(wchar_t), L'\0');
    std::memcpy(all.data(), buffer.data(), all.size() * sizeof(wchar_t));
    return split_list(all);
}

// The port a USB node (a device, or an interface of one) sits on: its first location path that
// names one.
std::string port_of_usb_node(DEVINST node)
{
    const auto locations = read_strings(
        [&](DEVPROPTYPE* type, PBYTE buffer, PULONG size) {
            return ::CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, type, buffer, size, 0);
        },
        DEVPROP_TYPE_STRING_LIST);
    for (const auto& location : locations) {
        if (auto port = usb_port_from_location_path(location)) return *port;
    }
    return {};
}

bool is_usb_node(DEVINST node)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) return false;
    return ::_wcsnicmp(id, L"USB\\", 4) == 0;
}

}  // namespace

namespace os {

std::string port_of_hid_interface(const std::string& hid_path)
{
    const InterfacePropertyReader interface_property = interface_property_reader();
    if (interface_property == nullptr || hid_path.empty()) return {};
    const std::wstring interface_path = wide_from_utf8(hid_path);
    const auto instance = read_strings(
        [&](DEVPROPTYPE* type, PBYTE buffer, PULONG size) {
            return interface_property(interface_path.c_str(), &DEVPKEY_Device_InstanceId, type, buffer, size, 0);
        },
        DEVPROP_TYPE_STRING);
    if (instance.empty()) return {};

    DEVINST hid_node = 0;
    DEVINST usb_node = 0;
    if (::CM_Locate_DevNodeW(&hid_node, const_cast<DEVINSTID_W>(instance[0].c_str()), CM_LOCATE_DEVNODE_NORMAL) !=
            CR_SUCCESS ||
        ::CM_Get_Parent(&usb_node, hid_node, 0) != CR_SUCCESS || !is_usb_node(usb_node)) {
        return {};  // gone meanwhile, or HID over something else (Bluetooth, I2C)
    }
    return port_of_usb_node(usb_node);
}

std::vector<std::string> usb_ports_in_use()
{
    // Every USB node present: devices, hubs, the interfaces of composite devices (on their
    // device's port) and root hubs (on none).
    const ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
    std::wstring ids;
    for (int attempt = 0; attempt < 3 && ids.empty(); ++attempt) {  // again if it grew meanwhile
        ULONG size = 0;
        if (::CM_Get_Device_ID_List_SizeW(&size, L"USB", flags) != CR_SUCCESS || size == 0) return {};
        ids.assign(size, L'\0');
        const CONFIGRET result = ::CM_Get_Device_ID_ListW(L"USB", ids.data(), size, flags);
        if (result == CR_BUFFER_SMALL) {
            ids.clear();
        } else if (result != CR_SUCCESS) {
            return {};
        }
    }
    std::vector<std::string> ports;
    for (const auto& id : split_list(ids)) {
        DEVINST node = 0;
        if (::CM_Locate_DevNodeW(&node, const_cast<DEVINSTID_W>(id.c_str()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
            continue;  // gone meanwhile
        }
        const std::string port = port_of_usb_node(node);
        if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    return ports;
}

}  // namespace os
