// Where a cycle's server lists come from: a master, asked for one game
// after another over one connection, each answer a game_reply
// (model/cycle_result.h). The recorder sees only this interface;
// lib_source.cpp implements it on libtarnpoll and the tests give it lists
// of their own (testing/fake_source.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/cycle_result.h"

namespace tarnpoll::watch {

// How long a probe's connection attempt may take at most.
constexpr int probe_connect_ms = 3000;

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
    // the network before its first query. A probe (a master asked while it
    // rests, to find it back) gives up connecting after probe_connect_ms.
    virtual std::unique_ptr<master_connection> open(const std::string& master, bool probe) = 0;
};

}  // namespace tarnpoll::watch
