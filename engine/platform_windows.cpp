#include "engine/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

struct ReadableFile {
    int fd;
};

void ReadableFileCloser::operator()(ReadableFile* file) const
{
    ::_close(file->fd);
    delete file;
}

namespace {

std::string utf8_from_wide(const wchar_t* wide)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

ReadableFileHandle open_for_reading(const std::string& path, std::string& error)
{
    // Binary: in text mode the C runtime would turn CR LF into LF and stop at a 0x1A byte.
    const int fd = ::_wopen(path_from_utf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return ReadableFileHandle(new ReadableFile{fd});
}

bool file_facts(ReadableFile& file, FileFacts& facts, std::string& error)
{
    struct _stat64 info {};
    if (::_fstat64(file.fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    facts.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    facts.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
}

long long read_some(ReadableFile& file, std::uint8_t* into, std::size_t size, std::string& error)
{
    const auto chunk = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
    const int got = ::_read(file.fd, into, chunk);
    if (got < 0) error = std::strerror(errno);
    return got;
}

std::filesystem::path path_from_utf8(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8_from_path(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

int create_new_file(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void close_fd(int fd) { ::_close(fd); }

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const auto chunk = static_cast<unsigned>(text.size() < INT_MAX ? text.size() : INT_MAX);
        const int wrote = ::_write(fd, text.data(), chunk);
        if (wrote <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::tm local_time(std::time_t when)
{
    std::tm local{};
    ::localtime_s(&local, &when);
    return local;
}

std::filesystem::path user_state_directory()
{
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') return {};
    return std::filesystem::path(local);
}

void ignore_broken_pipes() {}  // Windows raises no signal for a broken pipe

bool is_terminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

void use_utf8_console() { ::SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

namespace {
void (*interrupt_handler)() = nullptr;
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupt_handler();
    return TRUE;
}
}  // namespace

void on_interrupt(void (*handler)())
{
    interrupt_handler = handler;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
