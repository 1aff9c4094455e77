// A master server inside the test process, on 127.0.0.1 and an ephemeral
// port. It reads each request frame, unscrambles and decodes it, records it,
// and answers from a script: one step per request, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/record.h"
#include "protocol/request.h"
#include "support/test_platform.h"
#include "support/test_servers.h"

namespace tarnpoll::testing {

struct fake_step {
    enum class action {
        reply,        // a frame with payload, scrambled in scramble_mode (0: sent plain)
        raw,          // bytes as they are (a broken header, a cut frame, ...)
        close,        // close the connection without answering
        reset,        // close with an RST
        stay_silent,  // answer nothing, keep the connection until the client goes
    };
    action what = action::reply;
    std::vector<unsigned char> bytes;  // the payload, or the raw bytes
    int scramble_mode = 0;
    std::size_t piece_size = 0;  // send in pieces of this size (0: at once)
    int pause_ms = 0;            // between pieces
    int delay_ms = 0;            // before answering
    bool close_after = false;    // close the connection after this step
};

struct recorded_request {
    std::vector<unsigned char> frame;    // header and payload as received
    std::vector<unsigned char> payload;  // unscrambled
    bool decoded = false;
    std::string game_name, mod, map, country, version;
    decoded_request fields;  // texts point into nothing: use the strings above
};

// How the master takes in its requests; by default each as fast as it
// comes.
struct fake_reading {
    int receive_buffer = 0;      // bytes: a small receiver (0: the system's)
    int segment_size = 536;      // announced with a small receive_buffer
    int first_pause_ms = 0;      // before the first byte of each request
    std::size_t piece_size = 0;  // then in pieces of this size (0: at once)
    int pause_ms = 0;            // between pieces
};

// Where the master listens.
enum class fake_address { ipv4_loopback, ipv6_loopback };

class fake_master {
  public:
    // Steps are used in order across connections; when they run out the
    // master answers with an empty list. On ::1, listening() is false where
    // the system has no IPv6.
    explicit fake_master(std::vector<fake_step> steps, fake_reading reading = {},
                         fake_address address = fake_address::ipv4_loopback);
    ~fake_master();
    fake_master(const fake_master&) = delete;
    fake_master& operator=(const fake_master&) = delete;

    std::uint16_t port() const { return port_; }
    bool listening() const { return listener_ != no_socket; }
    // The master as a session names it: 127.0.0.1:PORT or [::1]:PORT.
    std::string address() const;
    std::vector<recorded_request> requests();
    int connections() const { return connections_.load(); }

  private:
    void serve();
    void serve_connection(socket_handle s);
    bool answer(socket_handle s, const fake_step& step);

    bool wait_for_request(socket_handle s);
    bool read_request(socket_handle s, recorded_request& request);

    std::vector<fake_step> steps_;
    fake_reading reading_;
    std::size_t next_step_ = 0;
    bool ipv6_ = false;
    socket_handle listener_ = no_socket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<recorded_request> requests_;
    std::thread thread_;
};

// Reply payload builders over the shared record layout.
std::vector<unsigned char> server_list(const std::vector<server_entry>& entries);
std::vector<unsigned char> server_list(const std::vector<server_entry>& entries,
                                       std::uint32_t count);
std::vector<unsigned char> plain_reply(const std::vector<unsigned char>& list);
std::vector<unsigned char> compressed_reply(const std::vector<unsigned char>& list,
                                            std::uint32_t announced);
std::vector<unsigned char> compressed_reply(const std::vector<unsigned char>& list);
fake_step reply_step(std::vector<unsigned char> payload, int scramble_mode = 2);
// Sent unscrambled, so that the payload arrives exactly as built here, which
// is what "Receiving:" counts and mode 6 dumps.
fake_step plain_step(std::vector<unsigned char> payload);
// Bytes as they are, the connection closed after them or kept.
fake_step raw_step(std::vector<unsigned char> bytes, bool close_after = true);
// The connection closed without an answer, in order or with an RST.
fake_step close_step();
fake_step reset_step();

// The master's address as -x takes it: 127.0.0.1:port (or [::1]:port).
std::string target(const fake_master& master);

}  // namespace tarnpoll::testing
