// A HID interface's USB port, from Windows' device tree: the interface names its device node (HID\...),
// whose parent is the USB device, or the USB interface of a composite device, and that node's
// location path names the port.
#include "engine/device_port.h"

#include "engine/location_path.h"

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <initguid.h>
#include <devpkey.h>
// clang-format on

#include <cstring>
#include <string_view>
#include <vector>

namespace {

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

std::wstring wide_from_utf8(const std::string& text)
{
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// A text property, asked once for its size and once for its value: its strings, each of them (a
// string is a list of one). Empty when it is missing or of another type.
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
    std::vector<std::wstring> strings;
    for (std::wstring_view rest = all; !rest.empty();) {
        const auto end = rest.find(L'\0');
        if (end == 0) break;  // the empty string that ends a list
        strings.emplace_back(rest.substr(0, end));
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return strings;
}

bool is_usb_node(DEVINST node)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) return false;
    return ::_wcsnicmp(id, L"USB\\", 4) == 0;
}

}  // namespace

std::string usb_port_of_hid_path(const std::string& hid_path)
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
    const auto locations = read_strings(
        [&](DEVPROPTYPE* type, PBYTE buffer, PULONG size) {
            return ::CM_Get_DevNode_PropertyW(usb_node, &DEVPKEY_Device_LocationPaths, type, buffer, size, 0);
        },
        DEVPROP_TYPE_STRING_LIST);
    for (const auto& location : locations) {
        if (auto port = usb_port_from_location_path(location)) return *port;
    }
    return {};
}
