/*
 * Gives no watch on Windows: the reason goes into `problem`, and the callback is dropped.
 */
#include "cli/device_watch.h"

std::unique_ptr<DeviceWatch> watch_devices(DeviceChanged, std::string& problem)
{
    problem = "hot plug is not available on Windows";
    return nullptr;
}
