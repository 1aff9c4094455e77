// Child processes on Windows. A command is started as the C runtime's
// system() starts it: COMSPEC /c COMMAND through _spawnve, or cmd.exe found
// on the PATH when COMSPEC is missing or can't be run. A child whose
// standard streams are redirected (fed input, output to standard error) is
// started with CreateProcess and handles of its own; the input pipe does
// not wait (PIPE_NOWAIT).
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_platform/process.h"
#include "tool_platform/process_environment.h"
#include "tool_platform/system_win32.h"

namespace tarnpoll {

namespace {

// How often a wait that feeds input looks at the child.
constexpr DWORD look_interval_ms = 5;

HANDLE handle_of(std::intptr_t id) { return reinterpret_cast<HANDLE>(id); }

// The start that system() makes, without its wait.
std::intptr_t spawn_like_system(const std::string& command, const char* const* envp) {
    const char* comspec = std::getenv("COMSPEC");
    const char* argv[] = {comspec, "/c", command.c_str(), nullptr};
    if (comspec != nullptr) {
        std::intptr_t started = _spawnve(_P_NOWAIT, comspec, argv, envp);
        if (started != -1 || (errno != ENOENT && errno != EACCES)) return started;
    }
    argv[0] = "cmd.exe";
    return _spawnvpe(_P_NOWAIT, "cmd.exe", argv, envp);
}

HANDLE inheritable(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

struct redirected_start {
    HANDLE streams[3] = {nullptr, nullptr, nullptr};
    HANDLE input_write = nullptr;
    ~redirected_start() {
        for (HANDLE h : streams)
            if (h != nullptr) CloseHandle(h);
    }
};

// With handles of its own for the standard streams.
bool create_redirected(const process_options& options, const std::string& command,
                       std::vector<char>& block, child_process& child, int& error) {
    redirected_start start;
    if (options.feed_input) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&start.streams[0], &start.input_write, &inherit, 0)) {
            error = EMFILE;
            return false;
        }
        // Only the child's end is inherited.
        SetHandleInformation(start.input_write, HANDLE_FLAG_INHERIT, 0);
        DWORD no_wait = PIPE_NOWAIT;
        SetNamedPipeHandleState(start.input_write, &no_wait, nullptr, nullptr);
    } else {
        start.streams[0] = inheritable(GetStdHandle(STD_INPUT_HANDLE));
    }
    HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
    start.streams[1] =
        inheritable(options.output_to_error ? error_stream : GetStdHandle(STD_OUTPUT_HANDLE));
    start.streams[2] = inheritable(error_stream);
    const char* comspec = std::getenv("COMSPEC");
    std::string shell = comspec != nullptr ? comspec : "cmd.exe";
    std::string line = shell + " /c " + command;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = start.streams[0];
    startup.hStdOutput = start.streams[1];
    startup.hStdError = start.streams[2];
    PROCESS_INFORMATION info{};
    BOOL created =
        CreateProcessA(comspec != nullptr ? comspec : nullptr, line.data(), nullptr, nullptr, TRUE,
                       0, block.empty() ? nullptr : block.data(), nullptr, &startup, &info);
    if (!created) {
        if (start.input_write != nullptr) CloseHandle(start.input_write);
        error = ENOENT;
        return false;
    }
    CloseHandle(info.hThread);
    child.id = reinterpret_cast<std::intptr_t>(info.hProcess);
    if (start.input_write != nullptr)
        child.input = reinterpret_cast<std::intptr_t>(start.input_write);
    return true;
}

void close_input(child_process& child) {
    if (child.input != -1) CloseHandle(handle_of(child.input));
    child.input = -1;
    child.pending.clear();
    child.fed = 0;
}

bool ended(child_process& child, DWORD wait_ms, process_end& end) {
    HANDLE process = handle_of(child.id);
    if (WaitForSingleObject(process, wait_ms) == WAIT_TIMEOUT) return false;
    DWORD code = 0;
    end = process_end{};
    if (GetExitCodeProcess(process, &code)) end.exit_code = static_cast<int>(code);
    CloseHandle(process);
    child.id = -1;
    close_input(child);
    return true;
}

}  // namespace

bool start_process(const process_options& options, child_process& child, int& error) {
    child = child_process{};
    std::string command(options.command);
    std::vector<std::string> entries;
    if (!options.environment.empty())
        entries = child_environment(_environ, options.environment, true);
    // The child inherits the error mode the program started with.
    UINT own_mode = SetErrorMode(startup_error_mode());
    bool started;
    if (options.feed_input || options.output_to_error) {
        std::vector<char> block;
        for (const std::string& e : entries)
            block.insert(block.end(), e.c_str(), e.c_str() + e.size() + 1);
        if (!block.empty()) block.push_back('\0');
        started = create_redirected(options, command, block, child, error);
    } else {
        std::vector<const char*> envp;
        for (const std::string& e : entries) envp.push_back(e.c_str());
        envp.push_back(nullptr);
        std::intptr_t id = spawn_like_system(command, entries.empty() ? nullptr : envp.data());
        started = id != -1;
        if (started)
            child.id = id;
        else
            error = errno;
    }
    SetErrorMode(own_mode);
    if (!started) return false;
    if (child.input != -1) {
        child.pending.assign(options.input);
        feed_process_input(child);
    }
    return true;
}

bool feed_process_input(child_process& child) {
    if (child.input == -1) return false;
    while (child.fed < child.pending.size()) {
        DWORD written = 0;
        std::size_t left = child.pending.size() - child.fed;
        DWORD n = left > 65536 ? 65536 : static_cast<DWORD>(left);
        if (!WriteFile(handle_of(child.input), child.pending.data() + child.fed, n, &written,
                       nullptr))
            break;  // the child has closed its end: what is left is not read
        if (written == 0) return true;
        child.fed += written;
    }
    close_input(child);
    return false;
}

bool wait_process(child_process& child, int timeout_ms, process_end& end) {
    if (child.id == -1) {
        end = process_end{};
        return true;
    }
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    while (true) {
        bool feeding = feed_process_input(child);
        DWORD step = feeding ? look_interval_ms : INFINITE;
        if (timeout_ms >= 0) {
            ULONGLONG now = GetTickCount64();
            DWORD left = now >= until ? 0 : static_cast<DWORD>(until - now);
            if (left < step) step = left;
        }
        if (ended(child, step, end)) return true;
        if (timeout_ms >= 0 && GetTickCount64() >= until) return false;
    }
}

void terminate_process(child_process& child, process_end& end) {
    if (child.id == -1) {
        end = process_end{};
        return;
    }
    TerminateProcess(handle_of(child.id), 1);
    ended(child, INFINITE, end);
}

bool stop_process(child_process& child, int, process_end& end) {
    // A console child has no request to end that it must heed (a Ctrl-Break
    // event reaches a whole console group): it is ended by force.
    bool running = child.id != -1;
    terminate_process(child, end);
    return !running;
}

}  // namespace tarnpoll
