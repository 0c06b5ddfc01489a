// Captures console trace lines for a test.
#pragma once

#include <string>
#include <vector>

namespace trace_capture {

void start();  // clears and routes the trace here
void stop();   // back to standard output
void clear();  // forgets the lines captured so far
std::vector<std::string> lines();
bool contains(const std::string& line);  // an exact line
// Lines with the "[HH:MM:SS] " prefix of received packets removed, for exact comparisons.
std::vector<std::string> lines_without_time();

}  // namespace trace_capture
