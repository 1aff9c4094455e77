// What the end-to-end tests of tarnpoll-master share: the master as a child
// process on 127.0.0.1 and a free port, and a small client made of the
// protocol code itself, cheap enough that a test can run hundreds of them on
// threads at once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filter/filter.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "protocol/transport.h"
#include "support/child_process.h"
#include "support/listening_program.h"
#include "support/test_platform.h"

namespace tarnpoll::testing {

// A master started for one test with these arguments (--port 0 among
// them), stopped when it goes out of scope.
class master_process : public listening_program {
  public:
    explicit master_process(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment = {})
        : listening_program(with_program(args), environment) {}

  private:
    static std::vector<std::string> with_program(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TARNPOLL_MASTER_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// How many lines of text contain needle.
inline std::size_t lines_with(const std::string& text, std::string_view needle) {
    std::size_t count = 0, begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(begin, end - begin).find(needle) != std::string::npos)
            ++count;
        begin = end + 1;
    }
    return count;
}

// A --log line from 127.0.0.1: checks the time stamp's form
// (2026-12-22T04:08:11.123Z) and splits off the peer port and the rest.
inline bool split_log_line(const std::string& line, std::string& port, std::string& rest) {
    const std::string_view form = "dddd-dd-ddTdd:dd:dd.dddZ 127.0.0.1:";
    if (line.size() <= form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
    }
    std::size_t space = line.find(' ', form.size());
    if (space == std::string::npos || space == form.size()) return false;
    port = line.substr(form.size(), space - form.size());
    rest = line.substr(space + 1);
    return port.find_first_not_of("0123456789") == std::string::npos && port[0] != '0';
}

// The rest of each --log fault line from 127.0.0.1 ("fault kind=...
// reason=..."), in order.
inline std::vector<std::string> faults_of(const std::string& log) {
    std::vector<std::string> faults;
    std::size_t begin = 0;
    while (begin < log.size()) {
        std::size_t end = log.find('\n', begin);
        if (end == std::string::npos) end = log.size();
        std::string port, rest;
        if (split_log_line(log.substr(begin, end - begin), port, rest) &&
            rest.starts_with("fault "))
            faults.push_back(rest);
        begin = end + 1;
    }
    return faults;
}

// How many of those hold needle.
inline std::size_t faults_with(const std::string& log, std::string_view needle) {
    std::size_t n = 0;
    for (const std::string& fault : faults_of(log))
        if (fault.find(needle) != std::string::npos) ++n;
    return n;
}

// The whole frame the client would send for one game name and a filter
// expression.
inline std::vector<unsigned char> request_frame(std::string_view game, std::string_view filter_text,
                                                request_kind action = request_kind::query) {
    query_filter filter;
    parse_filters(
        filter, filter_text.empty() ? std::nullopt : std::optional<std::string_view>(filter_text));
    byte_buffer request;
    std::span<const unsigned char> payload = build_query(request, game, action, filter);
    std::vector<unsigned char> frame(frame_header_size + payload.size());
    encode_frame(frame, payload, scramble_mode::rotate_and_xor, 0x5A);
    release_buffer(request);
    return frame;
}

// One client connection, from 127.0.0.1 or another loopback address
// (network order); closed when it goes out of scope.
class master_client {
  public:
    explicit master_client(std::uint16_t port, std::uint32_t from = loopback_address) {
        socket_ = open_tcp_socket();
        if (socket_ != no_socket && from != loopback_address &&
            bind_local_address(socket_, from) != 0)
            close();
        if (socket_ != no_socket && connect_socket(socket_, loopback_address, port) != 0) close();
    }
    ~master_client() { close(); }
    master_client(const master_client&) = delete;
    master_client& operator=(const master_client&) = delete;

    bool connected() const { return socket_ != no_socket; }
    socket_handle socket() const { return socket_; }

    bool send(std::span<const unsigned char> bytes) {
        while (!bytes.empty()) {
            long sent = send_bytes(socket_, bytes.data(), bytes.size());
            if (sent <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads one reply frame and unscrambles it into payload. False on a
    // time-out, a bad header or a closed connection.
    bool receive(std::vector<unsigned char>& payload, int wait_ms = 30000) {
        unsigned char header[frame_header_size];
        if (!receive_header(header, wait_ms)) return false;
        return receive_payload(header, payload, wait_ms);
    }
    bool receive_header(unsigned char* header, int wait_ms = 30000) {
        return recv_exact(socket_, header, frame_header_size, wait_ms) ==
               static_cast<long long>(frame_header_size);
    }
    bool receive_payload(const unsigned char* header, std::vector<unsigned char>& payload,
                         int wait_ms = 30000) {
        frame_view view = inspect_frame({header, frame_header_size});
        if (view.state == frame_state::bad_magic) return false;
        payload.resize(view.payload_length);
        if (recv_exact(socket_, payload.data(), payload.size(), wait_ms) !=
            static_cast<long long>(payload.size()))
            return false;
        decode_frame_payload(payload);
        return true;
    }

    // True when the master closed (or reset) the connection within wait_ms,
    // after whatever it had sent.
    bool closed_by_master(int wait_ms) {
        unsigned char sink[1 << 16];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (wait_readable_ms(socket_, 100) != 0) continue;
            if (recv_bytes(socket_, sink, sizeof sink) <= 0) return true;
        }
        return false;
    }

    void close() {
        if (socket_ != no_socket) close_socket(socket_);
        socket_ = no_socket;
    }

  private:
    socket_handle socket_ = no_socket;
};

}  // namespace tarnpoll::testing
