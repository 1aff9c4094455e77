#include "protocol/record.h"

#include "common/number.h"

namespace tarnpoll {

const unsigned char* read_server_count(const unsigned char* pos, const unsigned char* end,
                                       std::int32_t& count) {
    wire_reader r{pos, end};
    std::uint32_t value;
    if (!take_counted_length(r, value)) return nullptr;
    count = to_signed32(value);
    return r.pos;
}

const unsigned char* parse_server_entry(const unsigned char* pos, const unsigned char* end,
                                        server_entry& entry) {
    wire_reader r{pos, end};
    if (r.left() < 8) return nullptr;
    entry.ip = {r.pos[3], r.pos[2], r.pos[1], r.pos[0]};
    r.pos += 4;
    take_u16le(r, entry.hostport);
    take_u16le(r, entry.port);
    if (!read_counted_string(r, entry.gamename) || !read_counted_string(r, entry.hostname))
        return nullptr;
    if (r.left() < 9) return nullptr;
    take_u16le(r, entry.numplayers);
    take_u16le(r, entry.maxplayers);
    skip_bytes(r, 2);
    take_u16le(r, entry.spectators);
    take_u8(r, entry.password);
    if (!read_counted_string(r, entry.mapname) || !read_counted_string(r, entry.gamemode) ||
        !read_counted_string(r, entry.gamemod) || !read_counted_string(r, entry.gametype))
        return nullptr;
    if (!skip_bytes(r, 2)) return nullptr;
    return r.pos;
}

void append_server_record(std::vector<unsigned char>& out, const server_entry& entry) {
    out.push_back(entry.ip[3]);
    out.push_back(entry.ip[2]);
    out.push_back(entry.ip[1]);
    out.push_back(entry.ip[0]);
    append_u16le(out, entry.hostport);
    append_u16le(out, entry.port);
    append_counted_string(out, entry.gamename);
    append_counted_string(out, entry.hostname);
    append_u16le(out, entry.numplayers);
    append_u16le(out, entry.maxplayers);
    append_u16le(out, 0);
    append_u16le(out, entry.spectators);
    append_u8(out, entry.password);
    append_counted_string(out, entry.mapname);
    append_counted_string(out, entry.gamemode);
    append_counted_string(out, entry.gamemod);
    append_counted_string(out, entry.gametype);
    append_u16le(out, 0);
}

void append_server_count(std::vector<unsigned char>& out, std::uint32_t count) {
    append_counted_length(out, count);
}

}  // namespace tarnpoll
