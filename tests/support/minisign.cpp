/*
 * Runs the minisign program as a child process and turns its exit status, output and files into
 * key pairs, signatures and yes-or-no verdicts. The public functions build a list of arguments for
 * run_minisign, which has one body for Windows under Wine and one for other systems, and both give
 * back a Ran. Making keys and signing go through must_run, which throws on a nonzero status;
 * verifying reads the status itself, because a refused signature is an ordinary answer there.
 */
#include "tests/support/minisign.h"

#include "tests/support/temp_files.h"

#include "os/platform.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

// An argument for minisign: a path is handed over as minisign, a Linux program, names the file.
struct Argument {
    std::string text;
    // Only the Wine body reads this: a path left unmarked would reach minisign there under its
    // Windows name.
    bool path = false;
};

struct Ran {
    // Stays -1 in meaning for a child that a signal ended, which has no exit code.
    int status = -1;
    std::string output;  // standard output and error
};

std::string read_text(const fs::path& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty text,
    // not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file of its own for each run's output, in the test's temporary folder.
fs::path new_run_folder()
{
    // Atomic, so that runs on several threads get different numbers: minisign-0, then minisign-1.
    static std::atomic<int> counter{0};
    fs::path folder = os::path_from_utf8(temp_dir()) / ("minisign-" + std::to_string(counter++));
    fs::create_directories(folder);
    return folder;
}

// Shared by both wait loops, whose error texts say "a minute": change them together.
constexpr auto RUN_LIMIT = std::chrono::seconds(60);

#ifdef _WIN32

// Wine's own calls between its Windows paths and the Linux paths beneath them.
using UnixNameOf = char*(CDECL*)(LPCWSTR);
using DosNameOf = WCHAR*(CDECL*)(LPCSTR);

// Looked up at run time, as only Wine's kernel32 has these functions. The result has a placeholder
// type and must be cast to the function's real one before it is called.
void (*wine_call(const char* name))()
{
    const auto call = reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
    if (!call) throw std::runtime_error("the tests run Debian's minisign through Wine, and this is not Wine");
    return call;
}

std::string unix_path(const std::string& path)
{
    const auto unix_name_of = reinterpret_cast<UnixNameOf>(wine_call("wine_get_unix_file_name"));
    char* name = unix_name_of(os::path_from_utf8(path).c_str());
    if (!name) throw std::runtime_error("no Linux path for " + path);
    std::string text(name);
    // Wine allocates the name on the process heap, so it is copied into a string first and then
    // freed here.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

std::wstring dos_path(const char* path)
{
    const auto dos_name_of = reinterpret_cast<DosNameOf>(wine_call("wine_get_dos_file_name"));
    WCHAR* name = dos_name_of(path);
    if (!name) throw std::runtime_error(std::string("no Windows path for ") + path);
    std::wstring text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Within single quotes the shell takes everything literally except the quote itself, which has to
// close the string, stand escaped and open it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Wine starts a Linux program that CreateProcess is given, but hands back no handle to wait on:
// a shell runs minisign and leaves its exit status in a file, which appears whole once it is done.
Ran run_minisign(const std::vector<Argument>& arguments)
{
    const fs::path folder = new_run_folder();
    // The same folder under its Linux name: the script uses this one, while this process reads and
    // writes through `folder`.
    const std::string here = unix_path(os::utf8_from_path(folder));
    std::string command = "PATH=/usr/bin:/bin; minisign";
    for (const Argument& argument : arguments)
        command += " " + shell_quoted(argument.path ? unix_path(argument.text) : argument.text);
    // The status goes to s.tmp and is then renamed, so the loop below cannot find a status file
    // that is still empty, on which std::stoi would throw.
    command += " </dev/null >" + shell_quoted(here + "/output") + " 2>&1; echo $? >" + shell_quoted(here + "/s.tmp") +
               " && mv " + shell_quoted(here + "/s.tmp") + " " + shell_quoted(here + "/status") + "\n";
    // The temporary stream closes at the end of this statement, so the script is written out
    // before the shell starts.
    std::ofstream(folder / "run.sh", std::ios::binary) << command;

    const std::wstring shell = dos_path("/bin/sh");
    // CreateProcessW may write into its command line, hence a string of its own that is not const.
    std::wstring line = L"sh \"" + os::path_from_utf8(here + "/run.sh").wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        throw std::runtime_error("cannot start /bin/sh for minisign");
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    const auto until = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (!fs::exists(folder / "status")) {
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("minisign did not end within a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The status is written after minisign has ended, so the output is complete by now. std::stoi
    // stops at the newline echo adds.
    return {std::stoi(read_text(folder / "status")), read_text(folder / "output")};
}

#else

Ran run_minisign(const std::vector<Argument>& arguments)
{
    const fs::path output = new_run_folder() / "output";
    std::vector<std::string> texts = {"minisign"};
    for (const Argument& argument : arguments) texts.push_back(argument.text);
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    // argv points into the strings of `texts`, which must not change or grow from here until the
    // spawn.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added: standard output is already the file when
    // standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run minisign: test.sh installs Debian's minisign package");
    const auto until = std::chrono::steady_clock::now() + RUN_LIMIT;
    int status = 0;
    // With WNOHANG, waitpid returns 0 at once while the child still runs, which leaves the loop
    // free to watch the clock.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // A child over the limit is killed and then waited for, so that no zombie stays behind
        // when this throws.
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            throw std::runtime_error("minisign did not end within a minute");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 127: posix_spawnp found no minisign to run.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(output)};
}

#endif

// For runs that have to succeed: the exception carries minisign's own output, so a failed test
// shows the reason.
Ran must_run(const std::vector<Argument>& arguments)
{
    Ran ran = run_minisign(arguments);
    if (ran.status != 0)
        throw std::runtime_error("minisign exited with " + std::to_string(ran.status) + ": " + ran.output);
    return ran;
}

}  // namespace

MinisignKeyPair minisign_generate(const std::string& folder, const std::string& name)
{
    MinisignKeyPair key;
    key.public_key = os::utf8_from_path(os::path_from_utf8(folder) / (name + ".pub"));
    key.secret_key = os::utf8_from_path(os::path_from_utf8(folder) / (name + ".key"));
    must_run({{"-G"}, {"-W"}, {"-p"}, {key.public_key, true}, {"-s"}, {key.secret_key, true}});
    const std::string text = read_text(os::path_from_utf8(key.public_key));
    const std::string comment = "untrusted comment: minisign public key ";
    if (!text.starts_with(comment)) throw std::runtime_error("an unexpected public key file: " + text);
    // The id is the rest of the first line after the 39 characters of `comment`: with the newline
    // at 43, the 4 characters from 39 on.
    key.id = text.substr(comment.size(), text.find('\n') - comment.size());
    return key;
}

void minisign_sign(const MinisignKeyPair& key, const std::string& file, const std::string& trusted_comment,
                   SignatureForm form)
{
    std::vector<Argument> arguments = {{"-S"},       {"-s"}, {key.secret_key, true}, {"-m"},
                                       {file, true}, {"-t"}, {trusted_comment}};
    if (form == SignatureForm::legacy) arguments.push_back({"-l"});
    must_run(arguments);
}

// Every nonzero status counts as false, a file minisign cannot read as much as a wrong signature.
// A run over the time limit still throws.
bool minisign_verifies(const std::string& public_key, const std::string& file, const std::string& signature)
{
    return run_minisign({{"-V"}, {"-p"}, {public_key, true}, {"-m"}, {file, true}, {"-x"}, {signature, true}}).status ==
           0;
}
