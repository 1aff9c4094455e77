// The client's files on Windows: attributes, a temporary beside the old file
// that its open handle keeps from other runs' clean-up, MoveFileEx with
// write-through to replace the old file, the spool of a file written in
// place, and the console handler that removes or cuts back what is
// half-written on Ctrl-C, Ctrl-Break or the closing of the console.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_platform/files.h"
#include "tool_platform/temporary_name.h"

namespace tarnpoll {

namespace {

// Windows names have at most 255 characters a part.
constexpr std::size_t longest_name = 255;

// What a console event must do to a file before the process ends.
struct registration {
    std::string path;         // removed (by its handle when there is one)
    HANDLE handle = nullptr;  // opened with DELETE access for that
    bool cut_back = false;    // or cut back to length (a file appended to)
    long long length = 0;
};

// The console handler runs on a thread of its own: every use takes the lock.
CRITICAL_SECTION registry_lock;
bool registry_ready = false;
std::vector<registration>* registered = nullptr;
HANDLE main_thread = nullptr;

void ready_registry() {
    if (registry_ready) return;
    InitializeCriticalSection(&registry_lock);
    registered = new std::vector<registration>;
    registry_ready = true;
}

struct registry_held {
    registry_held() {
        ready_registry();
        EnterCriticalSection(&registry_lock);
    }
    ~registry_held() { LeaveCriticalSection(&registry_lock); }
    registry_held(const registry_held&) = delete;
    registry_held& operator=(const registry_held&) = delete;
};

registration* find_handle(HANDLE handle) {
    for (registration& entry : *registered)
        if (entry.handle == handle) return &entry;
    return nullptr;
}

void drop_handle(HANDLE handle) {
    for (auto i = registered->begin(); i != registered->end(); ++i) {
        if (i->handle == handle) {
            registered->erase(i);
            return;
        }
    }
}

void drop_path(const std::string& path) {
    for (auto i = registered->begin(); i != registered->end(); ++i) {
        if (!i->cut_back && i->path == path) {
            registered->erase(i);
            return;
        }
    }
}

// With the lock held. Only system calls: the main thread may be stopped in
// the middle of the C runtime.
void clean_up_locked() {
    for (const registration& entry : *registered) {
        if (entry.cut_back) {
            LARGE_INTEGER at;
            at.QuadPart = entry.length;
            if (SetFilePointerEx(entry.handle, at, nullptr, FILE_BEGIN)) SetEndOfFile(entry.handle);
        } else if (entry.handle != nullptr) {
            // Gone when the process ends and the handle with it.
            FILE_DISPOSITION_INFO gone{TRUE};
            SetFileInformationByHandle(entry.handle, FileDispositionInfo, &gone, sizeof gone);
        } else {
            DeleteFileA(entry.path.c_str());
        }
    }
}

BOOL WINAPI clean_up_on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    // The main thread is stopped first, so that it writes nothing after a
    // file is cut back; never while it holds the lock.
    bool stopped = false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (main_thread != nullptr && SuspendThread(main_thread) != static_cast<DWORD>(-1)) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            GetThreadContext(main_thread, &context);  // waits until it is stopped
            stopped = true;
        }
        if (TryEnterCriticalSection(&registry_lock)) break;
        if (stopped) ResumeThread(main_thread);
        stopped = false;
        Sleep(1);
    }
    clean_up_locked();
    // Ended here, not by the default handler: its exit would flush the
    // runtime's buffers into the files just cut back.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// The C runtime's errno for the last Windows error of a file call.
int errno_of_last_error() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        default: return EIO;
    }
}

void split_name(const std::string& name, std::string& folder, std::string& base) {
    std::size_t slash = name.find_last_of("/\\:");
    folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
}

// A live run's temporary is open without FILE_SHARE_DELETE, so only those
// of runs that were killed can be deleted.
void remove_leftovers(const std::string& folder, const std::string& base) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + ".*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            is_temporary_of(found.cFileName, base, longest_name))
            DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// A stream on a Windows handle; closing it closes the handle. Null (and the
// handle closed) on failure.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode, int& error) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        error = errno;
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        error = errno;
        _close(fd);
    }
    return stream;
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool flushed(std::FILE* stream, int& error) {
    errno = 0;
    if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return true;
    error = errno != 0 ? errno : EIO;
    return false;
}

// The file of a loop after its first whole content, open at its end.
std::FILE* open_for_appending(const char* name, long long& length, int& error) {
    HANDLE h =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of_last_error();
        return nullptr;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    std::FILE* stream = stream_of(h, _O_WRONLY | _O_APPEND, "ab", error);
    if (stream == nullptr) return nullptr;
    length = size.QuadPart;
    registry_held held;
    registered->push_back({"", h, true, length});
    return stream;
}

std::FILE* open_spool(int& error) {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameA(folder, "tpl", 0, path) == 0) {
        error = errno_of_last_error();
        return nullptr;
    }
    HANDLE h =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of_last_error();
        DeleteFileA(path);
        return nullptr;
    }
    return stream_of(h, _O_RDWR, "w+b", error);
}

}  // namespace

bool kind_of_file(const char* name, file_kind& kind, int& error) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD cause = GetLastError();
        kind = cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND ? file_kind::absent
                                                                              : file_kind::other;
        return true;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind = file_kind::other;
        return true;
    }
    // Devices such as NUL and CON are not files on disk; a link is opened
    // through to what it names.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
            error = ENOENT;
            return false;
        }
        kind = file_kind::other;
        return true;
    }
    DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK)
        kind = file_kind::other;
    else
        kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? file_kind::linked
                                                                : file_kind::regular;
    return true;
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

bool create_new_file(const char* name, int& error) {
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of_last_error();
        return false;
    }
    CloseHandle(h);
    return true;
}

std::FILE* open_temporary_beside(const char* name, std::string& temporary, int& error) {
    std::string folder, base;
    split_name(name, folder, base);
    remove_leftovers(folder, base);
    std::string pattern = temporary_name(base, GetCurrentProcessId(), longest_name);
    if (pattern.empty()) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    static unsigned long long state =
        GetTickCount64() ^ (GetCurrentProcessId() * 0x9E3779B97F4A7C15ull);
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + pattern;
        for (std::size_t i = candidate.size() - temporary_random_part.size(); i < candidate.size();
             ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            candidate[i] = letters[(state >> 33) % (sizeof letters - 1)];
        }
        HANDLE h;
        {
            // Registered at once: the console handler may come any moment.
            registry_held held;
            h = CreateFileA(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                error = errno_of_last_error();
                return nullptr;
            }
            registered->push_back({candidate, h, false, 0});
        }
        std::FILE* stream = stream_of(h, _O_WRONLY, "wb", error);
        if (stream == nullptr) {
            registry_held held;
            drop_handle(h);
            DeleteFileA(candidate.c_str());
            return nullptr;
        }
        temporary = candidate;
        return stream;
    }
    error = EEXIST;
    return nullptr;
}

bool put_temporary_in_place(std::FILE*& stream, std::string& temporary, const char* name,
                            bool keep_open, std::int64_t& committed,
                            std::vector<std::string>& /*unsynced_folders*/, int& error) {
    bool ok = flushed(stream, error);
    if (ok && _commit(_fileno(stream)) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        remove_temporary(stream, temporary);
        return false;
    }
    {
        // Closed for the move: from here to the move it is known by name.
        registry_held held;
        if (registration* entry = find_handle(handle_of(stream))) entry->handle = nullptr;
    }
    std::fclose(stream);
    stream = nullptr;
    if (!MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = errno_of_last_error();
        remove_temporary(stream, temporary);
        return false;
    }
    {
        registry_held held;
        drop_path(temporary);
    }
    temporary.clear();
    if (!keep_open) return true;
    long long length = 0;
    stream = open_for_appending(name, length, error);
    if (stream == nullptr) return false;
    committed = length;
    return true;
}

// MoveFileEx wrote each rename through.
void sync_folders(std::vector<std::string>& folders) { folders.clear(); }

void remove_temporary(std::FILE*& stream, std::string& temporary) {
    if (stream != nullptr) {
        HANDLE h = handle_of(stream);
        {
            registry_held held;
            drop_handle(h);
        }
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        std::fclose(stream);
        stream = nullptr;
    } else if (!temporary.empty()) {
        registry_held held;
        DeleteFileA(temporary.c_str());
        drop_path(temporary);
    }
    temporary.clear();
}

bool open_in_place(in_place_file& file, const char* name, in_place_name how, int& error) {
    file = in_place_file{};
    bool create = how == in_place_name::created;
    HANDLE h;
    {
        registry_held held;
        h = CreateFileA(name, GENERIC_WRITE | (create ? DELETE : 0),
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = errno_of_last_error();
            return false;
        }
        if (create) registered->push_back({name, h, false, 0});
    }
    file.target = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (file.target < 0) {
        error = errno;
        registry_held held;
        drop_handle(h);
        if (create) {
            FILE_DISPOSITION_INFO gone{TRUE};
            SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        }
        CloseHandle(h);
        return false;
    }
    if (create) file.created = name;
    file.spool = open_spool(error);
    if (file.spool == nullptr) {
        drop_in_place(file);
        return false;
    }
    return true;
}

bool write_in_place(in_place_file& file, bool keep_open, std::FILE*& stream,
                    std::int64_t& committed, int& error) {
    if (!flushed(file.spool, error)) return false;
    int from = _fileno(file.spool);
    long long length = _lseeki64(from, 0, SEEK_END);
    if (length < 0 || _lseeki64(from, 0, SEEK_SET) < 0 || _lseeki64(file.target, 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    char buffer[1 << 16];
    for (long long at = 0; at < length;) {
        int got = _read(from, buffer, sizeof buffer);
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            return false;
        }
        if (_write(file.target, buffer, static_cast<unsigned>(got)) != got) {
            error = errno != 0 ? errno : ENOSPC;
            return false;
        }
        at += got;
    }
    if (_chsize_s(file.target, length) != 0 || _commit(file.target) != 0) {
        error = errno;
        return false;
    }
    std::fclose(file.spool);
    file.spool = nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file.target));
    if (!file.created.empty()) {
        registry_held held;
        drop_handle(h);
        file.created.clear();
    }
    int target = file.target;
    file.target = -1;
    if (!keep_open) {
        _close(target);
        stream = nullptr;
        return true;
    }
    stream = _fdopen(target, "wb");
    if (stream == nullptr) {
        error = errno;
        _close(target);
        return false;
    }
    {
        registry_held held;
        registered->push_back({"", h, true, length});
    }
    committed = length;
    return true;
}

void drop_in_place(in_place_file& file) {
    if (file.spool != nullptr) std::fclose(file.spool);
    file.spool = nullptr;
    if (file.target >= 0) {
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file.target));
        if (!file.created.empty()) {
            registry_held held;
            drop_handle(h);
            FILE_DISPOSITION_INFO gone{TRUE};
            SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        }
        _close(file.target);
    }
    file.created.clear();
    file.target = -1;
}

bool commit_appended(std::FILE* stream, std::int64_t& committed, int& error) {
    if (!flushed(stream, error)) return false;
    int fd = _fileno(stream);
    if (_commit(fd) != 0) {
        error = errno;
        return false;
    }
    long long length = _filelengthi64(fd);
    if (length < 0) {
        error = errno;
        return false;
    }
    registry_held held;
    if (registration* entry = find_handle(handle_of(stream))) entry->length = length;
    committed = length;
    return true;
}

void cut_back_appended(std::FILE*& stream, std::int64_t committed) {
    if (stream == nullptr) return;
    registry_held held;
    // The bytes still in the stream's buffer are written by the close: the
    // file is cut after it, through a second descriptor.
    int copy = _dup(_fileno(stream));
    drop_handle(handle_of(stream));
    std::fclose(stream);
    stream = nullptr;
    if (copy >= 0) {
        _chsize_s(copy, committed);
        _commit(copy);
        _close(copy);
    }
}

void close_appended(std::FILE*& stream) {
    if (stream == nullptr) return;
    {
        registry_held held;
        drop_handle(handle_of(stream));
    }
    std::fclose(stream);
    stream = nullptr;
}

std::FILE* open_directly(const char* name, int& error) {
    std::FILE* stream = std::fopen(name, "wb");
    if (stream == nullptr) error = errno;
    return stream;
}

void remove_temporaries_on_interrupt() {
    ready_registry();
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
    SetConsoleCtrlHandler(clean_up_on_console_event, TRUE);
}

void clean_up_registered_files() {
    registry_held held;
    clean_up_locked();
}

}  // namespace tarnpoll
