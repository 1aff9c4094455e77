// A source of lists for the tests: each master has, per game, the list it
// answers with or the error it fails with, and counts what it was asked. A
// master that was given no answer at all refuses the connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recording/source.h"

namespace tarnpoll::watch {

// A server for a test list, texts owned.
struct test_server {
    std::string ip = "192.0.2.1";
    std::uint16_t port = 7777;
    std::uint16_t numplayers = 0;
    std::uint16_t maxplayers = 16;
    std::string hostname = "a server";
    std::string mapname = "DM-Deck16";
    std::string gametype = "DM";
    std::string gamename = "UT2004";
    std::string gamemod;
    std::string gamemode;
    std::uint8_t password = 0;
    std::uint16_t spectators = 0;
};

struct fake_answer {
    fake_answer(std::vector<test_server> s = {}, list_end e = list_end::complete,
                std::string failure = {})
        : servers(std::move(s)), end(e), error(std::move(failure)) {}
    std::vector<test_server> servers;
    list_end end;
    std::string error;  // not empty: the query fails with it
};

class fake_source final : public master_source {
  public:
    // The answer of master for game from now on.
    void set(const std::string& master, const std::string& game, fake_answer answer) {
        answers_[master][game] = std::move(answer);
    }
    // Every game of master fails with error (until set again).
    void fail(const std::string& master, const std::string& error) { down_[master] = error; }
    void heal(const std::string& master) { down_.erase(master); }

    std::unique_ptr<master_connection> open(const std::string& master, bool probe) override;

    // "master:game" for every query, in order; the masters opened as
    // probes.
    std::vector<std::string> asked;
    std::vector<std::string> probed;
    int connections = 0;

  private:
    friend class fake_connection;
    std::map<std::string, std::map<std::string, fake_answer>> answers_;
    std::map<std::string, std::string> down_;
};

// A list of n servers 10.0.x.y:7777, every field from i and the round.
std::vector<test_server> numbered_servers(int n, int round = 0);

}  // namespace tarnpoll::watch
