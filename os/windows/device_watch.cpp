/*
 * Device watching is declined here: callers get null plus Error::not_on_this_system, never a
 * callback.
 */
#include "os/device_watch.h"

#include "os/errors.h"

namespace os {

std::unique_ptr<DeviceWatch> watch_devices(DeviceChanged, std::error_code& error)
{
    error = make_error_code(Error::not_on_this_system);
    return nullptr;
}

}  // namespace os
