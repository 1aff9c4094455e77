// Power cuts for SQLite, as SQLite's own crash tests make them: a VFS over
// the system's that passes every call on and keeps, for each file, what a
// power cut would leave of it: the bytes as of its last sync, and the
// writes since. A snapshot taken at any instant is those bytes plus a
// random run of the writes since the sync, in their order, the last of
// them torn at a random byte, as a disk that loses power mid-write leaves
// a file.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace tarnpoll::watch {

class sqlite_power_cut {
  public:
    // Makes the VFS SQLite's default (every connection opened from now on
    // goes through it) until the object is destroyed.
    sqlite_power_cut();
    ~sqlite_power_cut();
    sqlite_power_cut(const sqlite_power_cut&) = delete;
    sqlite_power_cut& operator=(const sqlite_power_cut&) = delete;

    // Called before every write through the VFS, with the count of writes
    // so far (the test takes its snapshots there).
    void on_write(std::function<void(std::uint64_t)> hook);

    // Writes into folder the files of database (its path as opened: the
    // file, and its -wal when there is one) as a power cut now leaves them.
    void snapshot(const std::string& database, const std::string& folder, std::mt19937& random);
};

}  // namespace tarnpoll::watch
