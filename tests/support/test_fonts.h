// The fonts a window test measures with, whatever the machine has installed: before the
// application starts, fontconfig is pointed at a private configuration that holds only the
// chosen face.
#pragma once

#include <string>

// "liberation" (Liberation Sans, the stand-in for Helvetica on Linux, with Arial's metrics too)
// or "dejavu" (DejaVu Sans, a wider face a desktop may have instead). Returns an error text when
// the face is unknown or its files are missing, else an empty text.
std::string use_only_face(const std::string& face);
