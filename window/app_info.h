#pragma once

inline constexpr const char* APP_VERSION = "1.0.3";
inline constexpr const char* APP_COPYRIGHT = "© Halvex Devices Ltd.";
inline constexpr int WINDOW_WIDTH = 840;
inline constexpr int WINDOW_HEIGHT = 820;
