// The window's start-up short of the event loop, shared by the entry point, the tests and the tools.
#pragma once

#include "window/main_window.h"

#include <memory>

// Keeps Qt's dialogs from keeping anything, builds the window in the current language, connects
// every handler, centres and shows it, with the keyboard focus on the first row's Select Firmware.
std::unique_ptr<MainForm> start_main_window();
