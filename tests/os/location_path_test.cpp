// Windows location paths to USB port names: one name per physical port, none for what names no
// port.
#include "os/port_identity.h"
#include "os/text.h"

#include <gtest/gtest.h>

namespace {

struct LocationCase {
    std::wstring path;
    std::optional<std::string> port;
};

TEST(LocationPath, NamesThePortOfEachUsbPath)
{
    const std::vector<LocationCase> cases = {
        // On a root port of the chipset's controller, and behind hubs.
        {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", "pci0/14.0-2"},
        {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)", "pci0/14.0-2.4"},
        {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)#USB(1)#USB(3)", "pci0/14.0-2.4.1.3"},
        {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(12)#USB(255)", "pci0/14.0-12.255"},
        // A controller behind PCI bridges, a second function, a second root complex.
        {L"PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(1)", "pci0/1c.0/00.0-1"},
        {L"PCIROOT(0)#PCI(0801)#PCI(0003)#USBROOT(0)#USB(3)#USB(1)", "pci0/08.1/00.3-3.1"},
        {L"PCIROOT(0)#PCI(1D07)#USBROOT(0)#USB(1)", "pci0/1d.7-1"},
        {L"PCIROOT(1)#PCI(0300)#USBROOT(0)#USB(2)", "pci1/03.0-2"},
        {L"PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(2)", "pci0/14.0/root1-2"},
        // A controller that is an ACPI device (no PCI).
        {L"ACPI(_SB_)#ACPI(URS0)#ACPI(USB0)#USBROOT(0)#USB(1)", "sb/urs0/usb0-1"},
        // An interface of a composite device is on its device's port.
        {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)#USBMI(0)", "pci0/14.0-2.4"},
        {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "pci0/14.0-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(os::utf8_from_wide(c.path));
        EXPECT_EQ(os::usb_port_from_location_path(c.path), c.port);
    }
}

TEST(LocationPath, GivesNoneForWhatNamesNoPort)
{
    const std::vector<std::wstring> paths = {
        L"",
        L"#",
        // The ACPI form Windows lists beside the PCI one: no root hub, no port numbers.
        L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)",
        // Not on USB, or only as far as the controller or its root hub.
        L"PCIROOT(0)#PCI(1700)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)",
        // Malformed steps.
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#",
        L"PCIROOT(0)#PCI(1400)##USBROOT(0)#USB(2)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB()",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB2)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB((2))",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(x)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(-2)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(0)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(256)",
        L"PCIROOT(0)#PCI(140)#USBROOT(0)#USB(2)",
        L"PCIROOT(0)#PCI(14000)#USBROOT(0)#USB(2)",
        L"PCIROOT(0)#PCI(2000)#USBROOT(0)#USB(2)",  // device past 1f
        L"PCIROOT(0)#PCI(1408)#USBROOT(0)#USB(2)",  // function past 7
        L"pciroot(0)#pci(1400)#usbroot(0)#usb(2)",  // Windows writes the names in capitals
        L"PCIROOT(0)#PCI(14G0)#USBROOT(0)#USB(2)",
        L"PCIROOT(A)#PCI(1400)#USBROOT(0)#USB(2)",
        L"ACPI(____)#USBROOT(0)#USB(1)",
        L"ACPI(USB01)#USBROOT(0)#USB(1)",
        // Steps out of order: a bridge with no root, ports before the root hub, two root hubs,
        // anything after an interface, an interface with no port.
        L"PCI(1400)#USBROOT(0)#USB(2)",
        L"USBROOT(0)#USB(2)",
        L"PCIROOT(0)#PCI(1400)#USB(2)#USBROOT(0)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USBROOT(0)#USB(2)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)#USB(1)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)#USBMI(1)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USBMI(0)",
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#PCI(0000)",
        // A character beyond ASCII.
        L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(\u0662)",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(os::utf8_from_wide(path));
        EXPECT_EQ(os::usb_port_from_location_path(path), std::nullopt);
    }
}

}  // namespace
