/*
 * Writes server records and counts in their wire form and reads the count back. The field order in
 * append_server_record has to match parse_server_entry, because nothing in a record names its
 * fields.
 */
#include "protocol/record.h"

#include "common/number.h"

namespace tarnpoll {

const unsigned char* read_server_count(const unsigned char* pos, const unsigned char* end,
                                       std::int32_t& count) {
    wire_reader r{pos, end};
    std::uint32_t value;
    if (!take_counted_length(r, value)) return nullptr;
    // Counts from 0x80000000 up turn negative here, and walk_server_records then yields no
    // records.
    count = to_signed32(value);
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
    // These zeros fill bytes 4 and 5 of the nine-byte block; without them spectators and password
    // would be read from the wrong offsets.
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
