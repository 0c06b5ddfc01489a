// How many files this process has open, to check that nothing is left open.
#pragma once

// The number of open file descriptors (handles, on Windows), or -1 where the system does not tell.
int open_file_count();
