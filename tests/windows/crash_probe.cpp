// A program that crashes at once, for the Windows test prefix: a crash there must end its program
// with a backtrace, never wait for someone to answer a debugger.
#include <cstdio>

int main()
{
    std::puts("crash probe: about to write through a null pointer");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
