// The events file (see events_file.h).
#include "notifying/events_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/watch_platform.h"

namespace tarnpoll::watch {

file_tail read_tail(const std::string& text_end, std::size_t offset) {
    file_tail tail;
    std::size_t last = text_end.rfind('\n');
    if (last == std::string::npos) return tail;  // no whole line in it
    tail.keep = offset + last + 1;
    std::size_t begin = last == 0 ? std::string::npos : text_end.rfind('\n', last - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    if (begin == 0 && offset != 0) {
        tail.keep = 0;  // the line begins before the text: not enough was read
        return tail;
    }
    std::string_view line(text_end.data() + begin, last - begin);
    constexpr std::string_view head = "{\"id\":";
    if (!line.starts_with(head)) return tail;
    std::int64_t id = 0;
    const char* digits = line.data() + head.size();
    auto [end, ec] = std::from_chars(digits, line.data() + line.size(), id);
    if (ec == std::errc() && end != digits && end < line.data() + line.size() && *end == ',')
        tail.id = id;
    return tail;
}

namespace {

// The end of the file at path: the newest id of its last whole line, and
// its length without a line cut short. False when it cannot be read.
bool mend_end(const std::string& path, std::int64_t& newest, std::string& error) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    file_tail tail;
    std::size_t chunk = 64 * 1024;
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(chunk, static_cast<std::size_t>(size));
        const std::size_t offset = static_cast<std::size_t>(size) - n;
        std::string text(n, '\0');
        std::fseek(in, static_cast<long>(offset), SEEK_SET);
        if (std::fread(text.data(), 1, n, in) != n) break;
        tail = read_tail(text, offset);
        if (tail.keep != 0 || offset == 0) break;
        chunk *= 4;
    }
    std::fclose(in);
    newest = tail.id;
    if (size > 0 && tail.keep < static_cast<std::size_t>(size))
        return cut_file(path, tail.keep, error);
    return true;
}

}  // namespace

bool events_file::open(const std::string& target, std::string& error) {
    target_ = target;
    if (target == "-") {
        out_ = stdout;
        return true;
    }
    if (!mend_end(target, newest_id_, error)) return false;
    out_ = std::fopen(target.c_str(), "ab");
    if (out_ == nullptr) {
        error = target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool events_file::reopen(std::string& error) {
    if (target_ == "-") {
        out_ = stdout;
        return true;
    }
    if (target_.empty()) return true;
    close();
    out_ = std::fopen(target_.c_str(), "ab");
    if (out_ == nullptr) {
        error = target_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool events_file::append(const std::string& lines, std::string& error) {
    if (out_ == nullptr && !reopen(error)) return false;
    if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() ||
        std::fflush(out_) != 0) {
        error = "cannot write to " + target_ + ": " + std::strerror(errno);
        // What was written of it stays; the next try writes all of it after
        // a mended end.
        close();
        std::string why;
        if (target_ != "-") mend_end(target_, newest_id_, why);
        return false;
    }
    if (out_ != stdout && !sync_file(out_, error)) {
        error = target_ + ": " + error;
        return false;
    }
    return true;
}

void events_file::close() {
    if (out_ != nullptr && out_ != stdout) std::fclose(out_);
    out_ = nullptr;
}

}  // namespace tarnpoll::watch
