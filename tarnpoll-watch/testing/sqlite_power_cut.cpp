// The power-cut VFS of the tests (see sqlite_power_cut.h), on SQLite's VFS
// interface: every method passes to the system's VFS ("unix"); writes,
// truncations and syncs are also noted per file.
#include "testing/sqlite_power_cut.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tarnpoll::watch {

namespace {

// What a power cut would leave of one file.
struct shadow {
    std::string durable;  // the bytes as of the last sync
    struct change {
        bool truncate = false;
        std::int64_t offset = 0;  // of a write, or the size of a truncation
        std::string bytes;
    };
    std::vector<change> pending;  // since the last sync, in order
};

std::mutex lock;
std::map<std::string, shadow> shadows;
std::function<void(std::uint64_t)> write_hook;
std::uint64_t writes = 0;
sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs{};

void apply(std::string& content, const shadow::change& c, std::size_t keep) {
    if (c.truncate) {
        content.resize(static_cast<std::size_t>(c.offset));
        return;
    }
    const auto at = static_cast<std::size_t>(c.offset);
    const std::size_t n = std::min(keep, c.bytes.size());
    if (content.size() < at + n) content.resize(at + n);
    std::memcpy(content.data() + at, c.bytes.data(), n);
}

struct wrapped {
    sqlite3_file base;
    sqlite3_file* file;  // the system's, right after this struct
    std::string* path;   // null for a file that has no name (temporary)
};

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<wrapped*>(f)->file; }

int w_close(sqlite3_file* f) {
    auto* w = reinterpret_cast<wrapped*>(f);
    int rc = w->file->pMethods != nullptr ? w->file->pMethods->xClose(w->file) : SQLITE_OK;
    delete w->path;
    w->path = nullptr;
    return rc;
}
int w_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
    return inner(f)->pMethods->xRead(inner(f), out, n, at);
}
int w_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    auto* w = reinterpret_cast<wrapped*>(f);
    std::function<void(std::uint64_t)> hook;
    std::uint64_t count = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        count = ++writes;
        hook = write_hook;
    }
    if (hook) hook(count);
    int rc = w->file->pMethods->xWrite(w->file, data, n, at);
    if (rc == SQLITE_OK && w->path != nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        shadows[*w->path].pending.push_back(
            {false, at, std::string(static_cast<const char*>(data), static_cast<std::size_t>(n))});
    }
    return rc;
}
int w_truncate(sqlite3_file* f, sqlite3_int64 size) {
    auto* w = reinterpret_cast<wrapped*>(f);
    int rc = w->file->pMethods->xTruncate(w->file, size);
    if (rc == SQLITE_OK && w->path != nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        shadows[*w->path].pending.push_back({true, size, {}});
    }
    return rc;
}
int w_sync(sqlite3_file* f, int flags) {
    auto* w = reinterpret_cast<wrapped*>(f);
    int rc = w->file->pMethods->xSync(w->file, flags);
    if (rc == SQLITE_OK && w->path != nullptr) {
        std::lock_guard<std::mutex> guard(lock);
        shadow& s = shadows[*w->path];
        for (const shadow::change& c : s.pending) apply(s.durable, c, c.bytes.size());
        s.pending.clear();
    }
    return rc;
}
int w_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return inner(f)->pMethods->xFileSize(inner(f), size);
}
int w_lock(sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); }
int w_unlock(sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); }
int w_check_reserved(sqlite3_file* f, int* out) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int w_file_control(sqlite3_file* f, int op, void* arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int w_sector_size(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int w_device(sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); }
int w_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
}
int w_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void w_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int w_shm_unmap(sqlite3_file* f, int remove) {
    return inner(f)->pMethods->xShmUnmap(inner(f), remove);
}

// Version 2: shared memory for WAL, no memory-mapped reads.
const sqlite3_io_methods methods = {
    2,           w_close,   w_read,     w_write,          w_truncate,     w_sync,
    w_file_size, w_lock,    w_unlock,   w_check_reserved, w_file_control, w_sector_size,
    w_device,    w_shm_map, w_shm_lock, w_shm_barrier,    w_shm_unmap,    nullptr,
    nullptr,
};

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* w = reinterpret_cast<wrapped*>(f);
    w->base.pMethods = nullptr;
    w->file = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(wrapped));
    w->path = nullptr;
    int rc = real->xOpen(real, name, w->file, flags, out_flags);
    if (rc != SQLITE_OK) return rc;
    w->base.pMethods = &methods;
    if (name == nullptr) return rc;
    w->path = new std::string(name);
    std::lock_guard<std::mutex> guard(lock);
    if (shadows.find(*w->path) == shadows.end()) {
        // A file there before: as durable as it is now.
        shadow& s = shadows[*w->path];
        sqlite3_int64 size = 0;
        if (w->file->pMethods->xFileSize(w->file, &size) == SQLITE_OK && size > 0) {
            s.durable.resize(static_cast<std::size_t>(size));
            w->file->pMethods->xRead(w->file, s.durable.data(), static_cast<int>(size), 0);
        }
    }
    return rc;
}
int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    {
        std::lock_guard<std::mutex> guard(lock);
        shadows.erase(name);
    }
    return real->xDelete(real, name, sync_dir);
}
int v_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return real->xAccess(real, name, flags, out);
}
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return real->xFullPathname(real, name, n, out);
}
void* v_dl_open(sqlite3_vfs*, const char* name) { return real->xDlOpen(real, name); }
void v_dl_error(sqlite3_vfs*, int n, char* out) { real->xDlError(real, n, out); }
void (*v_dl_sym(sqlite3_vfs*, void* h, const char* name))(void) {
    return real->xDlSym(real, h, name);
}
void v_dl_close(sqlite3_vfs*, void* h) { real->xDlClose(real, h); }
int v_randomness(sqlite3_vfs*, int n, char* out) { return real->xRandomness(real, n, out); }
int v_sleep(sqlite3_vfs*, int us) { return real->xSleep(real, us); }
int v_current_time(sqlite3_vfs*, double* out) { return real->xCurrentTime(real, out); }
int v_last_error(sqlite3_vfs*, int n, char* out) { return real->xGetLastError(real, n, out); }
int v_current_time_64(sqlite3_vfs*, sqlite3_int64* out) {
    return real->xCurrentTimeInt64(real, out);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

sqlite_power_cut::sqlite_power_cut() {
    real = sqlite3_vfs_find("unix");
    if (real == nullptr) throw std::runtime_error("no unix VFS");
    vfs = sqlite3_vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(wrapped)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = "tarnpoll-power-cut";
    vfs.xOpen = v_open;
    vfs.xDelete = v_delete;
    vfs.xAccess = v_access;
    vfs.xFullPathname = v_full_pathname;
    vfs.xDlOpen = v_dl_open;
    vfs.xDlError = v_dl_error;
    vfs.xDlSym = v_dl_sym;
    vfs.xDlClose = v_dl_close;
    vfs.xRandomness = v_randomness;
    vfs.xSleep = v_sleep;
    vfs.xCurrentTime = v_current_time;
    vfs.xGetLastError = v_last_error;
    vfs.xCurrentTimeInt64 = v_current_time_64;
    {
        std::lock_guard<std::mutex> guard(lock);
        shadows.clear();
        writes = 0;
        write_hook = nullptr;
    }
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) throw std::runtime_error("no VFS");
}

sqlite_power_cut::~sqlite_power_cut() {
    sqlite3_vfs_unregister(&vfs);
    std::lock_guard<std::mutex> guard(lock);
    write_hook = nullptr;
    shadows.clear();
}

void sqlite_power_cut::on_write(std::function<void(std::uint64_t)> hook) {
    std::lock_guard<std::mutex> guard(lock);
    write_hook = std::move(hook);
}

void sqlite_power_cut::snapshot(const std::string& database, const std::string& folder,
                                std::mt19937& random) {
    std::lock_guard<std::mutex> guard(lock);
    for (const char* suffix : {"", "-wal"}) {
        auto found = shadows.find(database + suffix);
        if (found == shadows.end()) continue;
        const shadow& s = found->second;
        std::string content = s.durable;
        // A run of the writes since the sync, the last one torn.
        const std::size_t kept =
            std::uniform_int_distribution<std::size_t>(0, s.pending.size())(random);
        for (std::size_t i = 0; i < kept; ++i) {
            const shadow::change& c = s.pending[i];
            std::size_t bytes = c.bytes.size();
            if (i + 1 == kept && !c.truncate)
                bytes = std::uniform_int_distribution<std::size_t>(0, bytes)(random);
            apply(content, c, bytes);
        }
        const std::string name = database.substr(database.find_last_of('/') + 1);
        write_file(folder + "/" + name + suffix, content);
    }
}

}  // namespace tarnpoll::watch
