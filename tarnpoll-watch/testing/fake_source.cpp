// The tests' source of lists (see fake_source.h).
#include "testing/fake_source.h"

#include "recording/library_record.h"

namespace tarnpoll::watch {

namespace {

tarnpoll_text text_of(const std::string& s) { return {s.data(), s.size()}; }

// The server as the library gives it; its texts point into t.
tarnpoll_server record_of(const test_server& t) {
    tarnpoll_server r{};
    std::uint32_t ip = 0;
    parse_ip(t.ip, ip);
    for (int i = 0; i < 4; ++i) r.ip[i] = static_cast<std::uint8_t>(ip >> (24 - 8 * i));
    r.port = t.port;
    r.hostport = static_cast<std::uint16_t>(t.port + 1);
    r.numplayers = t.numplayers;
    r.maxplayers = t.maxplayers;
    r.spectators = t.spectators;
    r.password = t.password;
    r.gamename = text_of(t.gamename);
    r.hostname = text_of(t.hostname);
    r.mapname = text_of(t.mapname);
    r.gamemode = text_of(t.gamemode);
    r.gamemod = text_of(t.gamemod);
    r.gametype = text_of(t.gametype);
    return r;
}

}  // namespace

class fake_connection final : public master_connection {
  public:
    fake_connection(fake_source& source, std::string master)
        : source_(source), master_(std::move(master)) {}

    game_reply query(const std::string& game, const std::string&) override {
        source_.asked.push_back(master_ + ":" + game);
        game_reply reply;
        auto down = source_.down_.find(master_);
        if (down != source_.down_.end()) {
            reply.error = down->second;
            return reply;
        }
        auto known = source_.answers_.find(master_);
        if (known == source_.answers_.end()) {
            reply.error = "Connection refused";
            return reply;
        }
        // A game it was not given is an empty list, as a master answers.
        const fake_answer& a = known->second[game];
        if (!a.error.empty()) {
            reply.error = a.error;
            return reply;
        }
        reply.answered = true;
        reply.end = a.end;
        reply.announced = static_cast<std::int64_t>(a.servers.size());
        reply.bytes = 8 + 50 * reply.announced;
        for (const test_server& t : a.servers) reply.servers.add(listed_from(record_of(t)));
        return reply;
    }
    std::string ip() const override { return "127.0.0.1"; }
    std::uint16_t port() const override { return 12451; }

  private:
    fake_source& source_;
    std::string master_;
};

std::unique_ptr<master_connection> fake_source::open(const std::string& master, bool probe) {
    ++connections;
    if (probe) probed.push_back(master);
    return std::make_unique<fake_connection>(*this, master);
}

std::vector<test_server> numbered_servers(int n, int round) {
    std::vector<test_server> out;
    for (int i = 0; i < n; ++i) {
        test_server t;
        t.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        t.numplayers = static_cast<std::uint16_t>((i + round) % 17);
        t.hostname = "server " + std::to_string(i);
        t.mapname = "map" + std::to_string((i + round) % 5);
        out.push_back(t);
    }
    return out;
}

}  // namespace tarnpoll::watch
