// The events file of --events: JSON Lines appended, each line written whole
// and on disk (fsync) before the cursor that covers it moves; standard
// output for "-". Opened again on SIGHUP, for log rotation.
//
// A kill between the write and the cursor would repeat the lines at the
// next start; the file itself says how far it got instead: when it is
// opened, its last whole line gives the newest id written (lines begin
// with {"id":N), and a line the kill cut short is cut off, so that every
// event is in the file once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnpoll::watch {

class events_file {
  public:
    ~events_file() { close(); }
    // Opens target ("-": standard output) for appending, the end of the
    // file mended as above; false with the reason in error.
    bool open(const std::string& target, std::string& error);
    // The newest id that the file held when it was opened (0: none).
    std::int64_t newest_id() const { return newest_id_; }
    // Opens the file again (after SIGHUP); false with the reason.
    bool reopen(std::string& error);
    // Appends lines whole, flushed and synced; false with the reason.
    bool append(const std::string& lines, std::string& error);

  private:
    void close();
    std::string target_;
    std::FILE* out_ = nullptr;
    std::int64_t newest_id_ = 0;
};

// The id that the last whole line of text begins with ({"id":N,...), 0
// when it has none, and where that line ends (the length to keep: a part
// line after it is cut off).
struct file_tail {
    std::int64_t id = 0;
    std::size_t keep = 0;
};
file_tail read_tail(const std::string& text_end, std::size_t offset);

}  // namespace tarnpoll::watch
