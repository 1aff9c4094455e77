// Helper of bench/run: sends one real query to a local master and keeps what
// came back, so the end-to-end benchmark can set the client beside the
// cheapest ways of doing its work on the very same data.
//
//   tarnpoll_fetch_reply PORT GAME DIR
//       writes DIR/list.bin (the server list as decoded), DIR/list.bz2 (its
//       bzip2 stream, for compressed replies), DIR/reply.bin (the frame's
//       payload as received) and DIR/expected.txt (the mode-0 text, made
//       with printf's "%15s   %hu\n" so it checks the client's own
//       formatting), and prints "servers list_bytes payload_bytes
//       compressed".
//   tarnpoll_fetch_reply --sink PORT GAME
//       receives the reply frame and throws it away: moving the reply's bytes
//       over the same socket and nothing more.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_tool.h"
#include "common/grow_buffer.h"
#include "common/ipv4_text.h"
#include "filter/filter.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "protocol/session.h"
#include "protocol/transport.h"
#include "support/test_platform.h"

namespace tarnpoll {

const char* const tool_name = "tarnpoll_fetch_reply";

namespace {

constexpr int reply_wait_ms = 60'000;

byte_buffer request_buffer;

std::span<const unsigned char> query_of(std::string_view game) {
    query_filter filter;
    parse_filters(filter, std::nullopt);
    return build_query(request_buffer, game, request_kind::query, filter);
}

// The query as the client frames it, sent on a blocking socket of our own.
socket_handle send_query(std::uint16_t port, std::string_view game) {
    socket_handle s = open_tcp_socket();
    if (s == no_socket || connect_socket(s, loopback_address, port) != 0)
        give_up("cannot connect to 127.0.0.1:" + std::to_string(port));
    std::span<const unsigned char> request = query_of(game);
    std::vector<unsigned char> frame(frame_header_size + request.size());
    encode_frame(frame, request, scramble_mode::rotate_and_xor, 0x5A);
    for (std::size_t at = 0; at < frame.size();) {
        long sent = send_bytes(s, frame.data() + at, frame.size() - at);
        if (sent <= 0) give_up("the query was not sent");
        at += static_cast<std::size_t>(sent);
    }
    return s;
}

void write_file(const std::string& path, const void* data, std::size_t n) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) give_up("cannot create " + path);
    bool written = n == 0 || std::fwrite(data, 1, n, file) == n;
    if (std::fclose(file) != 0 || !written) give_up("cannot write " + path);
}

// Reads the header of the reply frame: the length of its payload.
std::uint32_t reply_length(socket_handle s) {
    unsigned char header[frame_header_size];
    std::uint32_t length;
    if (recv_exact(s, header, sizeof header, reply_wait_ms) !=
            static_cast<long long>(sizeof header) ||
        !parse_frame_header(header, length))
        give_up("no reply frame");
    return length;
}

int sink(std::uint16_t port, std::string_view game) {
    socket_handle s = send_query(port, game);
    std::uint32_t length = reply_length(s);
    std::vector<unsigned char> scratch(std::size_t{1} << 20);
    std::size_t left = length;
    while (left > 0) {
        if (wait_readable_ms(s, reply_wait_ms) != 0) give_up("the reply stopped");
        long got = recv_bytes(s, scratch.data(), std::min(left, scratch.size()));
        if (got <= 0) give_up("the reply was cut short");
        left -= static_cast<std::size_t>(got);
    }
    close_socket(s);
    return 0;
}

// The least a client that holds the reply can do: receive it whole into one
// buffer, as the client does, then write the expected output, read from a
// file, to standard output.
int whole(std::uint16_t port, std::string_view game, const std::string& output) {
    socket_handle s = send_query(port, game);
    std::uint32_t length = reply_length(s);
    // The same kind of buffer as the client's: not cleared first, with the
    // same hint for large buffers.
    byte_buffer reply;
    grow_buffer(reply, length);
    if (recv_exact(s, reply.data, length, reply_wait_ms) != static_cast<long long>(length))
        give_up("the reply was cut short");
    close_socket(s);
    release_buffer(reply);
    std::FILE* in = std::fopen(output.c_str(), "rb");
    if (in == nullptr) give_up("cannot read " + output);
    std::vector<char> chunk(std::size_t{1} << 16);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
        std::fwrite(chunk.data(), 1, got, stdout);
    std::fclose(in);
    return 0;
}

int fetch(std::uint16_t port, std::string_view game, const std::string& dir) {
    // Received as the client receives it.
    master_session session;
    session.host = "127.0.0.1";
    session.port = port;
    session.limits.read_ms = reply_wait_ms;
    exchange_outcome outcome = begin_exchange(session, query_of(game));
    if (outcome.ok()) outcome = run_exchange(session);
    if (!outcome.ok()) give_up("no reply frame");
    std::span<unsigned char> payload = received_payload(session);
    struct {
        const unsigned char* data;
        std::size_t length;
    } reply{payload.data(), payload.size()};
    std::size_t n = reply.length;
    write_file(dir + "/reply.bin", reply.data, n);

    byte_buffer list;
    decoded_reply decoded = decode_reply(reply.data, n, list);
    if (decoded.bz_error != 0)
        give_up("the reply does not decompress (" + std::to_string(decoded.bz_error) + ")");
    write_file(dir + "/list.bin", decoded.data, decoded.length);

    bool compressed = reply_is_compressed(reply.data, n);
    if (compressed) {
        // The same library and block size as the master give the same
        // stream; checking that keeps the baseline honest.
        std::vector<unsigned char> stream;
        if (!bzip2_compress(decoded.data, decoded.length, stream)) give_up("bzip2 failed");
        if (n < compressed_reply_header_size + stream.size() ||
            std::memcmp(stream.data(), reply.data + compressed_reply_header_size, stream.size()) !=
                0)
            give_up("the recompressed list differs from the master's stream");
        write_file(dir + "/list.bz2", stream.data(), stream.size());
    }

    std::string expected;
    expected.reserve(decoded.length / 2);
    char line[64];
    std::uint32_t servers =
        walk_server_list(decoded.data, decoded.length, [&](const server_entry& e) {
            char address[ipv4_text_max + 1];
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", e.ip[0], e.ip[1], e.ip[2],
                          e.ip[3]);
            int k = std::snprintf(line, sizeof line, "%15s   %hu\n", address, e.port);
            expected.append(line, static_cast<std::size_t>(k));
        });
    write_file(dir + "/expected.txt", expected.data(), expected.size());
    release_buffer(list);
    std::printf("%u %zu %zu %d\n", servers, decoded.length, n, compressed ? 1 : 0);
    return 0;
}

}  // namespace

}  // namespace tarnpoll

int main(int argc, char** argv) {
    using namespace tarnpoll;
    if (argc == 4 && std::string_view(argv[1]) == "--sink") return sink(port_of(argv[2]), argv[3]);
    if (argc == 5 && std::string_view(argv[1]) == "--whole")
        return whole(port_of(argv[2]), argv[3], argv[4]);
    if (argc == 4) return fetch(port_of(argv[1]), argv[2], argv[3]);
    std::fputs(
        "usage: tarnpoll_fetch_reply PORT GAME DIR\n"
        "       tarnpoll_fetch_reply --sink PORT GAME\n"
        "       tarnpoll_fetch_reply --whole PORT GAME OUTPUT\n",
        stderr);
    return 2;
}
