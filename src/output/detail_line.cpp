#include "output/detail_line.h"

#include <cstring>
#include <string_view>

#include "common/grow_buffer.h"
#include "common/ipv4_text.h"
#include "common/number.h"
#include "protocol/record.h"
#include "text/clean_text.h"

namespace tarnpoll {

namespace {

// Longest key ("\\spectators\\") plus a 16-bit number, with room to spare.
constexpr std::size_t number_part = 32;

struct line_writer {
    unsigned char* out;

    void text(std::string_view s) {
        std::memcpy(out, s.data(), s.size());
        out += s.size();
    }
    void number(unsigned value) { out += format_decimal(value, reinterpret_cast<char*>(out)); }
    void key_number(std::string_view key, unsigned value) {
        text(key);
        number(value);
    }
    void key_text(std::string_view key, std::string_view value, colour_mode colours) {
        if (value.empty()) return;
        text(key);
        out += clean_text(out, reinterpret_cast<const unsigned char*>(value.data()),
                          static_cast<long long>(value.size()), colours);
    }
};

}  // namespace

void write_detail_line(const server_entry& entry, std::FILE* out, colour_mode colours,
                       byte_buffer& line_buffer, output_sink* sink) {
    // The line is written at once. Cleaning writes straight into it: a
    // cleaned text is never longer than its source.
    std::size_t texts = entry.gamename.size() + entry.hostname.size() + entry.mapname.size() +
                        entry.gamemode.size() + entry.gamemod.size() + entry.gametype.size();
    std::size_t size = ipv4_text_max + 6 * number_part + 6 * (12 + 1) + texts + 2;
    grow_buffer(line_buffer, size);
    line_writer w{line_buffer.data};
    char address[ipv4_format_room];
    w.text(std::string_view(address, format_ipv4(entry.ip, address)));
    w.key_number(":", entry.port);
    w.key_number(" \\hostport\\", entry.hostport);
    w.key_text("\\gamename\\", entry.gamename, colours);
    w.key_text("\\hostname\\", entry.hostname, colours);
    w.key_number("\\numplayers\\", entry.numplayers);
    w.key_number("\\maxplayers\\", entry.maxplayers);
    if (entry.spectators != 0) w.key_number("\\spectators\\", entry.spectators);
    w.key_number("\\password\\", entry.password);
    w.key_text("\\mapname\\", entry.mapname, colours);
    w.key_text("\\gamemode\\", entry.gamemode, colours);
    w.key_text("\\gamemod\\", entry.gamemod, colours);
    w.key_text("\\gametype\\", entry.gametype, colours);
    *w.out++ = '\n';
    std::size_t n = static_cast<std::size_t>(w.out - line_buffer.data);
    if (sink != nullptr) {
        sink_write(*sink, out, line_buffer.data, n);
    } else {
        std::fwrite(line_buffer.data, 1, n, out);
    }
}

}  // namespace tarnpoll
