// Where a cycle's server lists come from: a master, asked for one game
// after another over one connection. The recorder sees only this
// interface; lib_source.cpp implements it on libtarnpoll and the tests
// give it lists of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server_state.h"

namespace tarnpoll::watch {

enum class list_end { complete, truncated, malformed };

// One game's reply, or why there was none.
struct game_reply {
    bool answered = false;
    // When answered: the servers in the order of the list, how the list
    // ended, the count it announced, and the reply's size.
    std::vector<listed_server> servers;
    list_end end = list_end::complete;
    std::int64_t announced = 0;
    std::int64_t bytes = 0;
    // Owns the bytes that the servers' texts point into.
    std::shared_ptr<const void> keep;
    // When not answered: the error in the client's own wording
    // ("Connection refused", "connection lost, no reply received").
    std::string error;
    // The query was given up because the recorder is stopping at once.
    bool interrupted = false;
};

// One connection to one master, for one cycle; closed when destroyed.
class master_connection {
  public:
    virtual ~master_connection() = default;
    // Asks for the servers of game with filter (may be empty). The first
    // query opens the connection; the next ones use it.
    virtual game_reply query(const std::string& game, const std::string& filter) = 0;
    // The master's address and port once known (after a query), else "".
    virtual std::string ip() const = 0;
    virtual std::uint16_t port() const = 0;
};

class master_source {
  public:
    virtual ~master_source() = default;
    // A connection to master ("host" or "host:port"); nothing happens on
    // the network before its first query.
    virtual std::unique_ptr<master_connection> open(const std::string& master) = 0;
};

}  // namespace tarnpoll::watch
