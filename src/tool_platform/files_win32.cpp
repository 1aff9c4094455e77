// The client's files on Windows: attributes, a new file with a random name
// beside the old one, MoveFileEx to replace it, and the console handler that
// removes what is half-written on Ctrl-C or Ctrl-Break.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_platform/files.h"

namespace tarnpoll {

namespace {

// The registered temporaries. The console handler runs on a thread of its
// own, so every use takes the lock.
CRITICAL_SECTION registry_lock;
bool registry_ready = false;
std::vector<std::string>* registered = nullptr;

void ready_registry() {
    if (registry_ready) return;
    InitializeCriticalSection(&registry_lock);
    registered = new std::vector<std::string>;
    registry_ready = true;
}

void add_registration(const std::string& path) {
    ready_registry();
    EnterCriticalSection(&registry_lock);
    registered->push_back(path);
    LeaveCriticalSection(&registry_lock);
}

void drop_registration(const char* path) {
    if (!registry_ready) return;
    EnterCriticalSection(&registry_lock);
    for (auto i = registered->begin(); i != registered->end(); ++i) {
        if (*i == path) {
            registered->erase(i);
            break;
        }
    }
    LeaveCriticalSection(&registry_lock);
}

BOOL WINAPI remove_on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (registry_ready) {
        EnterCriticalSection(&registry_lock);
        for (const std::string& path : *registered) DeleteFileA(path.c_str());
        LeaveCriticalSection(&registry_lock);
    }
    // The default handler then ends the process as it would have.
    return FALSE;
}

// The C runtime's errno for the last Windows error of a file call.
int errno_of_last_error() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
        default: return EIO;
    }
}

}  // namespace

file_kind kind_of_file(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? file_kind::absent
                                                                              : file_kind::other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return file_kind::other;
    // Devices such as NUL and CON are not files on disk.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return file_kind::other;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? file_kind::regular : file_kind::other;
}

bool file_writable(const char* name, int& error) {
    int fd = _open(name, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = errno;
        return false;
    }
    _close(fd);
    return true;
}

bool create_if_absent(const char* name, int& error) {
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        error = errno;
        return false;
    }
    _close(fd);
    return true;
}

std::FILE* open_temporary_beside(const char* name, std::string& temporary, int& error) {
    std::string path(name);
    std::size_t slash = path.find_last_of("/\\:");
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name that no other run takes: the process, the tick count and a
    // counter, tried until one is free.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%lu.%lu.%u", GetCurrentProcessId(),
                      static_cast<unsigned long>(GetTickCount()), ++counter);
        std::string candidate = folder + "." + base + suffix;
        add_registration(candidate);
        int fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            int cause = errno;
            drop_registration(candidate.c_str());
            if (cause == EEXIST) continue;
            error = cause;
            return nullptr;
        }
        std::FILE* stream = _fdopen(fd, "wb");
        if (stream == nullptr) {
            error = errno;
            _close(fd);
            remove_temporary(candidate.c_str());
            return nullptr;
        }
        temporary = candidate;
        return stream;
    }
    error = EEXIST;
    return nullptr;
}

bool replace_with_temporary(const char* temporary, const char* name, int& error) {
    if (!MoveFileExA(temporary, name, MOVEFILE_REPLACE_EXISTING)) {
        error = errno_of_last_error();
        return false;
    }
    drop_registration(temporary);
    return true;
}

void remove_temporary(const char* temporary) {
    DeleteFileA(temporary);
    drop_registration(temporary);
}

void remove_temporaries_on_interrupt() {
    ready_registry();
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

}  // namespace tarnpoll
