#include "output/output.h"

#include <cstring>
#include <string>

#include "cli/fatal_error.h"
#include "common/ipv4_text.h"
#include "common/messages.h"
#include "common/number.h"
#include "output/detail_line.h"
#include "output/hex_dump.h"
#include "protocol/record.h"

namespace tarnpoll {

const std::string_view output_mode_help =
    "\n"
    "  1 = text output to a file for each game (ex: serioussam.kvt).\n"
    "      string: 1.2.3.4:1234 (plus a final line-feed)\n"
    "  2 = text output as above but to only one file (tarnpoll-out.kvt)\n"
    "  3 = binary output to a file for each game: 4 bytes IP, 2 port\n"
    "      example: (hex) 7F0000011E62 = 127.0.0.1 7778\n"
    "  4 = binary output as above but to only one file (tarnpoll-out.kvt)\n"
    "  5 = exactly like 1 but to stdout\n"
    "  6 = hexadecimal visualization of the raw servers list as is\n"
    "  FILENAME = if OUT is a filename all the screen output will be\n"
    "             dumped into the file FILENAME\n"
    "\n";

namespace {

bool mode_has_own_file(std::uint8_t mode) { return mode >= 1 && mode <= 4; }

// List lines and address records are gathered here and handed to the stream
// a block at a time: one call per server into the stream library costs more
// than formatting the line. The block is written out before a per-server
// command runs, at the end of every game name's list, and (through the
// message writer) before anything goes to standard error or the program
// ends.
struct list_block {
    char bytes[1 << 16];
    std::size_t used = 0;
    std::FILE* stream = nullptr;
};

list_block block;

void write_block() {
    if (block.used > 0) std::fwrite(block.bytes, 1, block.used, block.stream);
    block.used = 0;
}

// Room for one more line in the block for out.
char* block_room(std::FILE* out) {
    if (block.stream == nullptr) set_pending_output_writer(write_block);
    if (block.stream != out || block.used + list_line_max > sizeof block.bytes) {
        write_block();
        block.stream = out;
    }
    return block.bytes + block.used;
}

}  // namespace

std::size_t format_aligned_line(const server_entry& entry, char* out) {
    char address[ipv4_text_max];
    std::size_t length = format_ipv4(entry.ip, address);
    std::size_t pad = ipv4_text_max - length;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, address, length);
    std::memset(out + ipv4_text_max, ' ', 3);
    std::size_t n = ipv4_text_max + 3;
    n += format_decimal(entry.port, out + n);
    out[n++] = '\n';
    return n;
}

std::size_t format_plain_line(const server_entry& entry, char* out) {
    std::size_t n = format_ipv4(entry.ip, out);
    out[n++] = ':';
    n += format_decimal(entry.port, out + n);
    out[n++] = '\n';
    return n;
}

void format_address_record(const server_entry& entry, unsigned char out[6]) {
    std::memcpy(out, entry.ip.data(), 4);
    out[4] = static_cast<unsigned char>(entry.port >> 8);
    out[5] = static_cast<unsigned char>(entry.port & 0xFFu);
}

void open_game_output(query_settings& settings, std::string_view game_name) {
    std::string file_name;
    switch (settings.output_mode) {
        case 1:
        case 3:
            file_name.assign(game_name);
            file_name += ".kvt";
            break;
        case 2:
        case 4: file_name.assign(single_output_file); break;
        case 5:
        case 6: settings.output_stream = standard_output(); return;
        default: return;
    }
    reportf(message_kind::progress, "- output file: %s\n", file_name.c_str());
    std::FILE* file = std::fopen(file_name.c_str(), "wb");
    if (file == nullptr) fatal_socket_error();
    settings.output_stream = file;
}

void dump_raw_reply(query_settings& settings, const unsigned char* payload, std::size_t n) {
    if (settings.output_mode != 6) return;
    report(message_kind::always, "\n\n");  // also hands on any pending list lines
    hex_dump(payload, n, settings.output_stream);
    report(message_kind::always, "\n");
    settings.output_mode = 0;
}

void write_server_entry(query_settings& settings, const server_entry& entry) {
    std::FILE* out = settings.output_stream;
    if (settings.info_lines) {
        write_detail_line(entry, out, settings.colour_mode);
    } else {
        char* line = block_room(out);
        switch (settings.output_mode) {
            case 1:
            case 2:
            case 5: block.used += format_plain_line(entry, line); break;
            case 3:
            case 4:
                format_address_record(entry, reinterpret_cast<unsigned char*>(line));
                block.used += 6;
                break;
            default: block.used += format_aligned_line(entry, line); break;
        }
    }
    if (settings.command) {
        write_block();
        run_server_command(*settings.command, entry);
    }
}

void write_pending_server_lines() { write_block(); }

void close_game_output(query_settings& settings) {
    write_block();
    std::fflush(settings.output_stream);
    if (mode_has_own_file(settings.output_mode)) {
        std::fclose(settings.output_stream);
        // Nothing is written to it again; the next game name opens its own.
        settings.output_stream = settings.named_file != nullptr ? settings.named_file
                                                                : standard_output();
    }
}

}  // namespace tarnpoll
