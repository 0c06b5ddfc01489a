// Windows' location paths, read by hand: no packaged library parses them, and the grammar is
// the handful of "NAME(ARGUMENT)" steps below.
#include "os/port_identity.h"

#include <cstddef>
#include <vector>

namespace {

// One step of a location path: "USB(4)" is the name "USB" and the argument "4".
struct Step {
    std::wstring_view name;
    std::wstring_view argument;
};

std::optional<Step> split_step(std::wstring_view text)
{
    const auto open = text.find(L'(');
    if (open == std::wstring_view::npos || open == 0 || text.size() < open + 3 || text.back() != L')') {
        return std::nullopt;
    }
    const Step step{text.substr(0, open), text.substr(open + 1, text.size() - open - 2)};
    if (step.argument.find_first_of(L"()") != std::wstring_view::npos) return std::nullopt;
    return step;
}

std::vector<std::wstring_view> split_steps(std::wstring_view path)
{
    std::vector<std::wstring_view> steps;
    for (;;) {
        const auto hash = path.find(L'#');
        steps.push_back(path.substr(0, hash));
        if (hash == std::wstring_view::npos) return steps;
        path.remove_prefix(hash + 1);
    }
}

int digit_value(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// A number of at most `max_digits` digits in `base`.
std::optional<unsigned> number(std::wstring_view digits, unsigned base, std::size_t max_digits)
{
    if (digits.empty() || digits.size() > max_digits) return std::nullopt;
    unsigned value = 0;
    for (const wchar_t c : digits) {
        const int digit = digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

// PCI(ddff): the device dd (up to 1f) and function ff (up to 7) on the bus above, as "dd.f".
std::optional<std::string> pci_step(std::wstring_view argument)
{
    if (argument.size() != 4) return std::nullopt;
    const auto device = number(argument.substr(0, 2), 16, 2);
    const auto function = number(argument.substr(2, 2), 16, 2);
    if (!device || !function || *device > 0x1F || *function > 7) return std::nullopt;
    return std::string{hex_digit(*device >> 4), hex_digit(*device), '.', hex_digit(*function)};
}

// ACPI(NAME): a name of up to four letters, digits and "_", padded with "_".
std::optional<std::string> acpi_step(std::wstring_view argument)
{
    if (argument.size() > 4) return std::nullopt;
    std::string name;
    for (const wchar_t c : argument) {
        if (c >= L'A' && c <= L'Z') {
            name += static_cast<char>(c - L'A' + 'a');
        } else if ((c >= L'0' && c <= L'9') || c == L'_') {
            name += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    const auto first = name.find_first_not_of('_');
    if (first == std::string::npos) return std::nullopt;
    return name.substr(first, name.find_last_not_of('_') - first + 1);
}

std::optional<std::string> controller_step(const Step& step)
{
    if (step.name == L"PCIROOT") {
        const auto root = number(step.argument, 10, 3);
        if (!root) return std::nullopt;
        return "pci" + std::to_string(*root);
    }
    if (step.name == L"PCI") return pci_step(step.argument);
    if (step.name == L"ACPI") return acpi_step(step.argument);
    return std::nullopt;
}

}  // namespace

namespace os {

std::optional<std::string> usb_port_from_location_path(std::wstring_view location_path)
{
    std::string controller;
    std::string ports;
    bool past_root = false;
    bool interface_seen = false;
    for (const auto text : split_steps(location_path)) {
        const auto step = split_step(text);
        if (!step || interface_seen) return std::nullopt;  // nothing may follow an interface
        if (!past_root) {
            if (step->name == L"USBROOT") {
                const auto hub = number(step->argument, 10, 3);
                if (!hub || controller.empty()) return std::nullopt;
                if (*hub != 0) controller += "/root" + std::to_string(*hub);
                past_root = true;
                continue;
            }
            const auto part = controller_step(*step);
            if (!part || (step->name == L"PCI" && controller.empty()))
                return std::nullopt;  // a bridge hangs off a root
            if (!controller.empty()) controller += '/';
            controller += *part;
        } else if (step->name == L"USB") {
            const auto port = number(step->argument, 10, 3);
            if (!port || *port == 0 || *port > 255) return std::nullopt;
            if (!ports.empty()) ports += '.';
            ports += std::to_string(*port);
        } else if (step->name == L"USBMI" && !ports.empty() && number(step->argument, 10, 3)) {
            interface_seen = true;  // the interface's device is what sits on the port
        } else {
            return std::nullopt;
        }
    }
    if (ports.empty()) return std::nullopt;
    return controller + "-" + ports;
}

}  // namespace os
