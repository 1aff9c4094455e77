// Writes the seed corpora of the fuzz targets, DIRECTORY/<target>/<name>,
// with the project's own builders of requests, frames, replies and server
// lists, so the seeds follow the layouts the client reads: the CoD4 query
// and its mode-2 frame, the scrambling example, the one-record server list
// (plain and bzip2-compressed), replies as they come off the wire (scrambled,
// cut, with a zero byte in a text), filter examples, colour-code texts,
// argument vectors and command templates. fuzz/run calls it with fuzz/corpus
// before every run; the files are kept in git, so a builder that changes a
// seed shows in the diff. Files of other names are left alone.
//
// Usage: make_seeds DIRECTORY
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/grow_buffer.h"
#include "protocol/frame.h"
#include "protocol/query_filter.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

std::filesystem::path corpus;

void write(std::string_view target, std::string_view name, const bytes& data) {
    std::filesystem::path directory = corpus / target;
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("can't write " + (directory / name).string());
}

bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

bytes counting(std::size_t n) {
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
    return out;
}

// The server of the one-record list: 10.0.0.1:1234, game1 on map01, 3 of
// 16 players.
server_entry plain_server() {
    server_entry e;
    e.ip = {10, 0, 0, 1};
    e.hostport = 7778;
    e.port = 1234;
    e.gamename = "game1";
    e.numplayers = 3;
    e.maxplayers = 16;
    e.mapname = "map01";
    return e;
}

// Every field at an extreme, and texts with what cleaning removes.
server_entry coloured_server() {
    server_entry e;
    e.ip = {255, 255, 255, 255};
    e.hostport = 65535;
    e.port = 65535;
    e.gamename = "UT2004";
    e.hostname = "^1Red^7 Team \x1b[1mx";
    e.numplayers = 65535;
    e.maxplayers = 0;
    e.spectators = 2;
    e.password = 255;
    e.mapname = "a\\b\nc\r";
    e.gamemode = "^^1x ^Bb abc^";
    e.gamemod = "\xe9\x7f\x88";
    e.gametype = "^1\n";
    return e;
}

bytes record(const server_entry& e) {
    bytes out;
    append_server_record(out, e);
    return out;
}

bytes server_list(std::uint32_t count, std::initializer_list<server_entry> entries) {
    bytes out;
    append_server_count(out, count);
    for (const server_entry& e : entries) append_server_record(out, e);
    return out;
}

bytes plain_reply(const bytes& list) {
    bytes out;
    append_plain_reply(out, list.data(), list.size());
    return out;
}

bytes compressed_reply(const bytes& list, std::uint32_t announced) {
    bytes out;
    if (!append_compressed_reply(out, list.data(), list.size(), announced))
        throw std::runtime_error("bzip2 failed");
    return out;
}

// The frame of a payload that already ends with the bytes the scrambling
// uses (mode 0: plain).
bytes frame(const bytes& payload, int mode, std::uint8_t random_byte) {
    bytes out(frame_header_size + payload.size());
    encode_frame(out, payload, static_cast<scramble_mode>(mode), random_byte);
    return out;
}

// The frame a sender makes of data that reserves nothing.
bytes padded_frame(const bytes& data, int mode, std::uint8_t random_byte) {
    bytes out;
    if (!append_padded_frame(out, data, static_cast<scramble_mode>(mode), random_byte))
        throw std::runtime_error("payload too large for a frame");
    return out;
}

bytes cod4_query() {
    byte_buffer buffer;
    std::span<const unsigned char> request =
        build_query(buffer, "CoD4", request_kind::query, query_filter{});
    bytes out(request.begin(), request.end());
    release_buffer(buffer);
    return out;
}

bytes scrambled(bytes payload, int mode, std::uint8_t random_byte) {
    scramble_payload(static_cast<scramble_mode>(mode), payload.data(), payload.size(), random_byte);
    return payload;
}

constexpr std::uint8_t example_random_byte = 0x5A;
// Six bytes of data and the two bytes the scrambling takes.
const bytes example_data = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

bytes example_plain() {
    bytes out = example_data;
    out.resize(out.size() + scramble_room(out.size()), 0);
    return out;
}

void scramble_seeds() {
    // Control (bit 0: mode 2), random byte, plain payload; the whole input
    // is also unscrambled as received.
    bytes query = cod4_query();
    write("scramble", "example_mode2", join({{0x01, example_random_byte}, example_plain()}));
    write("scramble", "example_mode1", join({{0x00, example_random_byte}, example_plain()}));
    write("scramble", "example_scrambled", scrambled(example_plain(), 2, example_random_byte));
    write("scramble", "cod4_query", join({{0x01, example_random_byte}, query}));
    write("scramble", "cod4_scrambled", scrambled(query, 2, example_random_byte));
    write("scramble", "one_chain_position", join({{0x01, 0x33}, counting(40)}));
    write("scramble", "three_chain_positions", join({{0x01, 0x77}, counting(131)}));
    write("scramble", "invalid_mode", join({{0x0E, 0x00}, example_plain()}));
}

void frame_seeds() {
    write("frame", "cod4_query", frame(cod4_query(), 2, example_random_byte));
    // Bytes 2 and 3 of the header are not looked at; a payload whose first
    // byte is 0 is plain.
    bytes ignored = frame({0x00, 0x61, 0x62}, 0, 0);
    ignored[2] = 0x12;
    ignored[3] = 0x34;
    write("frame", "ignored_header_bytes", ignored);
    write("frame", "empty_payload", frame({}, 2, example_random_byte));
    bytes bad_magic = frame({frame_magic, frame_magic}, 0, 0);
    bad_magic[1] = 0xCF;
    write("frame", "bad_magic", bad_magic);
    write("frame", "two_frames",
          join({frame({}, 2, example_random_byte),
                padded_frame(example_data, 2, example_random_byte)}));
    write("frame", "plain_reply", frame(plain_reply(server_list(1, {plain_server()})), 0, 0));
    bytes cut = padded_frame(example_data, 2, example_random_byte);
    cut.resize(cut.size() - 3);
    write("frame", "cut_payload", cut);
}

void reply_seeds() {
    bytes list = server_list(1, {plain_server()});
    auto announced = static_cast<std::uint32_t>(list.size());
    write("reply", "plain_one_record", plain_reply(list));
    write("reply", "compressed_one_record", compressed_reply(list, announced));
    // No flag: the bzip2 signature at offset 12 alone makes it compressed.
    bytes by_signature = compressed_reply(list, announced);
    by_signature[1] = 0;
    write("reply", "compressed_by_signature", by_signature);
    write("reply", "announced_too_small", compressed_reply(list, announced - 1));
    write("reply", "announced_zero", compressed_reply({}, 0));
    bytes eleven(11, 0);
    eleven[1] = reply_compressed_flag;
    write("reply", "eleven_bytes", eleven);
    write("reply", "twelve_bytes", plain_reply({0x01, 0x02, 0x03, 0x04}));
    write("reply", "plain_coloured",
          plain_reply(server_list(2, {coloured_server(), plain_server()})));
}

// A reply's payload as it comes off the wire: padded for the scrambling and
// scrambled in mode (0: plain).
bytes wire_payload(const bytes& reply, int mode) {
    bytes f = padded_frame(reply, mode, example_random_byte);
    return bytes(f.begin() + frame_header_size, f.end());
}

void library_reply_seeds() {
    server_entry zero_byte = plain_server();
    zero_byte.hostname = std::string_view("a\0b", 3);
    bytes two = server_list(2, {coloured_server(), zero_byte});
    auto announced = static_cast<std::uint32_t>(two.size());
    write("library_reply", "plain_two_records", plain_reply(two));
    write("library_reply", "plain_mode2", wire_payload(plain_reply(two), 2));
    write("library_reply", "compressed_mode2", wire_payload(compressed_reply(two, announced), 2));
    write("library_reply", "compressed_mode1", wire_payload(compressed_reply(two, announced), 1));
    write("library_reply", "truncated",
          plain_reply(server_list(3, {coloured_server(), zero_byte})));
    write("library_reply", "malformed_record", plain_reply(bytes(two.begin(), two.end() - 1)));
    write("library_reply", "malformed_count", plain_reply({0xFE, 0x01, 0x02, 0x03}));
    bytes bad_stream = compressed_reply(two, announced);
    bad_stream[bad_stream.size() / 2] ^= 0x55;
    write("library_reply", "bad_bzip2_stream", bad_stream);
}

void server_list_seeds() {
    server_entry other_port = plain_server();
    other_port.port = 1;
    server_entry other_address = plain_server();
    other_address.ip = {1, 2, 3, 4};
    bytes one = server_list(1, {plain_server()});
    write("server_list", "one_record", one);
    write("server_list", "one_record_cut", bytes(one.begin(), one.end() - 1));
    write("server_list", "count_zero", server_list(0, {plain_server()}));
    write("server_list", "count_one_two_records", server_list(1, {plain_server(), other_port}));
    write("server_list", "count_three_two_records", server_list(3, {plain_server(), other_port}));
    write("server_list", "count_16_bit", server_list(0x0102, {plain_server()}));
    write("server_list", "count_negative", server_list(0x80000000u, {plain_server()}));
    // The game name in the 16-bit counted form and the empty host name in
    // the 32-bit one.
    bytes r = record(plain_server());
    const std::size_t after_ports = 8;
    const std::size_t after_hostname = after_ports + 1 + plain_server().gamename.size() + 1;
    bytes long_forms;
    append_server_count(long_forms, 1);
    long_forms.insert(long_forms.end(), r.begin(), r.begin() + after_ports);
    append_u8(long_forms, counted_length_16);
    append_u16le(long_forms, static_cast<std::uint16_t>(plain_server().gamename.size()));
    long_forms.insert(long_forms.end(), plain_server().gamename.begin(),
                      plain_server().gamename.end());
    append_u8(long_forms, counted_length_32);
    append_u32le(long_forms, 0);
    long_forms.insert(long_forms.end(), r.begin() + static_cast<std::ptrdiff_t>(after_hostname),
                      r.end());
    write("server_list", "long_prefix_forms", long_forms);
    write("server_list", "coloured", server_list(2, {coloured_server(), other_address}));
}

void filter_request_seeds() {
    // Flags (bit 0: update, bit 1: no filter, bits 2 to 4: a long game
    // name), the filter text, a zero byte, the game name.
    const std::string_view examples[] = {
        "players>0 country=IT password=0",
        "players>3 players<5",
        "players>=3",
        "players<=5",
        "players==4",
        "players:=4",
        "players>>3",
        "players=>3",
        "players<>3",
        "players>3players<5",
        "players> 3",
        "players>= 3",
        "players>",
        "slots=",
        "players> ,country=IT",
        "password=-1 tv=1 tv=0",
        "tvproxy=1",
        "tv_proxy=5 free_slots>2 freeslots<=9",
        "PLAYERS>3 MaP=X",
        "mapname=dm1",
        "password=1,map=bloodgulch,mod=CTF",
        "a b c password=1",
        "map=x|y",
        "map=a:b",
        "mod=\"a b\"",
        "version=1.7;(slots<32)'country=\xe9'",
        "players>2147483647 slots<-2147483648",
    };
    int i = 0;
    for (std::string_view example : examples) {
        char name[16];
        std::snprintf(name, sizeof name, "example_%02d", i++);
        write("filter_request", name, join({{0x00}, text(example), {0x00}, text("UT2004")}));
    }
    write("filter_request", "no_filter_cod4", join({{0x02, 0x00}, text("CoD4")}));
    write("filter_request", "update", {0x03});
    write("filter_request", "long_name", join({{0x00}, text("mod=x"), {0x00}, bytes(300, 'N')}));
    write("filter_request", "name_past_65534", join({{0x1C}, text("mod=x"), {0x00}, text("CoD4")}));
}

void clean_text_seeds() {
    // Flags (bit 0: colour mode 2, bit 1: negative count, bit 2: in place),
    // the 16-bit count, the text.
    using namespace std::string_view_literals;
    const std::string_view texts[] = {
        "^1Red^7 Team"sv, "a\\b"sv,           "^^1x"sv,
        "^Bb"sv,          "abc^"sv,           "\x1b[1mx"sv,
        "ab\x1b[1"sv,     "\xe9\x7f\x88^1"sv, "line\nfeed\rand\ttab"sv,
        "zero\0after"sv,  "\x1b[\0mx"sv,
    };
    int i = 0;
    for (std::string_view t : texts) {
        bytes count;
        append_u16le(count, static_cast<std::uint16_t>(t.size()));
        char name[16];
        std::snprintf(name, sizeof name, "mode2_%02d", i);
        write("clean_text", name, join({{0x01}, count, text(t)}));
        std::snprintf(name, sizeof name, "mode0_%02d", i);
        write("clean_text", name, join({{0x00}, count, text(t)}));
        ++i;
    }
    write("clean_text", "terminated", join({{0x03, 0x00, 0x00}, text("^1Red^7 Team")}));
    write("clean_text", "in_place", join({{0x05, 0x0C, 0x00}, text("^1Red^7 Team")}));
    write("clean_text", "in_place_terminated",
          join({{0x07, 0x00, 0x00}, text("a\\b"), {0x00}, text("c")}));
    write("clean_text", "short_count", join({{0x01, 0x03, 0x00}, text("ab^1")}));
}

void command_line_seeds() {
    // The arguments after argv[0], separated by zero bytes.
    const std::vector<std::vector<std::string_view>> vectors = {
        {"-n", "UT2004", "-f", "players>0,country=IT", "-o", "1"},
        {"-o", "out.txt", "-c"},
        {"-o", "out.txt", "-f", "?"},
        {"-o", "out.txt", "-o", "3", "-f", "help"},
        {"-x", "example:99", "-h"},
        {"-x", "a:99", "-x", "b"},
        {"-x", "10.0.0.1:70000"},
        {"-x", "host:"},
        {"-L", "abc"},
        {"-L", "10s"},
        {"-L"},
        {"-f"},
        {"-o"},
        {"-o", "257"},
        {"-o", "-250"},
        {"-o", "256"},
        {"-o", "2list.txt"},
        {"-o", "12list.txt"},
        {"-z", "--help"},
        {"-n", "--help"},
        {"-x--help"},
        {"-nq"},
        {"-H"},
        {"/n", "CoD4", "-q", "-X", "none", "-C", "-r", "ping #IP:#PORT"},
        {"-s", "quake", "-u"},
        {"-u", "-l"},
        {"-l", "-U"},
        {"-N", "a,b", "/?"},
        {"-r", "a", "-r", "b #PORT"},
        {"-X"},
        {"-n"},
        {"-s"},
        {"-r"},
        {"-x"},
        {"--"},
        {"-/"},
        {"/h"},
        {""},
        {"-"},
    };
    int i = 0;
    for (const std::vector<std::string_view>& vector : vectors) {
        bytes joined;
        for (std::size_t k = 0; k < vector.size(); ++k) {
            if (k > 0) joined.push_back(0);
            joined.insert(joined.end(), vector[k].begin(), vector[k].end());
        }
        char name[16];
        std::snprintf(name, sizeof name, "vector_%02d", i++);
        write("command_line", name, joined);
    }
}

void server_command_seeds() {
    // Four address octets, the port (16 bits, little-endian), templates
    // separated by zero bytes.
    auto server = [](const bytes& octets, std::uint16_t port) {
        bytes out = octets;
        append_u16le(out, port);
        return out;
    };
    const std::string_view templates[] = {"ping #IP",
                                          "connect #IP:#PORT now",
                                          "x #PORT y #IP z",
                                          "a #IP b #IP",
                                          "run #IPX",
                                          "go #ip",
                                          "list",
                                          "#PORT#IP#PORT",
                                          ""};
    int i = 0;
    for (std::string_view t : templates) {
        char name[16];
        std::snprintf(name, sizeof name, "template_%02d", i++);
        write("server_command", name, join({server({1, 2, 3, 4}, 7778), text(t)}));
    }
    write("server_command", "replaced_templates",
          join({server({255, 255, 255, 255}, 65535),
                text("connect #IP:#PORT now"),
                {0x00},
                text("list"),
                {0x00},
                bytes(200, 'L'),
                text(" #IP"),
                {0x00},
                text("#PORT")}));
}

}  // namespace
}  // namespace tarnpoll

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_seeds DIRECTORY\n");
        return 2;
    }
    try {
        tarnpoll::corpus = argv[1];
        tarnpoll::scramble_seeds();
        tarnpoll::frame_seeds();
        tarnpoll::reply_seeds();
        tarnpoll::library_reply_seeds();
        tarnpoll::server_list_seeds();
        tarnpoll::filter_request_seeds();
        tarnpoll::clean_text_seeds();
        tarnpoll::command_line_seeds();
        tarnpoll::server_command_seeds();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "make_seeds: %s\n", failure.what());
        return 1;
    }
    return 0;
}
