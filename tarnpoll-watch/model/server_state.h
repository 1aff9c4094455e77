// What tarnpoll-watch knows of one server: its identity within a game
// (address and query port) and one state (every field of its record). A
// state is kept packed in one string, so that a cycle compares the new
// record with the old one by their bytes and the recorder's memory holds
// one allocation per server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::watch {

struct server_key {
    std::uint32_t ip = 0;  // the first octet in the high byte
    std::uint16_t port = 0;
    friend bool operator==(const server_key&, const server_key&) = default;
};

struct server_key_hash {
    std::size_t operator()(const server_key& k) const noexcept {
        std::uint64_t v = (std::uint64_t{k.ip} << 16) | k.port;
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        v ^= v >> 33;
        return static_cast<std::size_t>(v);
    }
};

// "a.b.c.d"
std::string ip_text(std::uint32_t ip);
// Reads "a.b.c.d"; false when it is not one.
bool parse_ip(std::string_view text, std::uint32_t& ip);

// One state of a server; the texts are views of bytes held elsewhere (a
// list, a packed state, a database row).
struct server_view {
    std::uint16_t hostport = 0;
    std::uint16_t numplayers = 0;
    std::uint16_t maxplayers = 0;
    std::uint16_t spectators = 0;
    std::uint8_t password = 0;
    std::string_view gamename;
    std::string_view hostname;
    std::string_view mapname;
    std::string_view gamemode;
    std::string_view gamemod;
    std::string_view gametype;
};

// A server of a list: identity and state.
struct listed_server {
    server_key key;
    server_view state;
};

// A server's text as messages and embeds show it: cleaned as the client's
// detail lines clean it (colour codes, escape sequences and control bytes
// gone, accented letters plain), printable ASCII, blanks at its ends gone,
// at most most bytes ("..." at the end of one that was cut).
std::string shown_text(std::string_view raw, std::size_t most);

// Appends the packed form of a state to out (numbers, then each text with
// its length).
void pack_state(const server_view& state, std::string& out);
// The state a packed string holds; its texts point into packed.
server_view unpack_state(std::string_view packed);

// A game's list as a cycle keeps it from its query to its store: every
// server's key and packed state in one buffer of its own, some 70 bytes a
// server, so that the library's list (its records, more than twice that)
// is freed as soon as it is read. The views that at() gives point into the
// list: valid until it changes.
class server_list {
  public:
    void reserve(std::size_t servers, std::size_t bytes);
    void add(const listed_server& s);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    listed_server at(std::size_t i) const;
    void clear();

  private:
    struct entry {
        std::uint64_t offset;
        std::uint32_t ip;
        std::uint16_t port;
    };
    std::vector<entry> entries_;
    std::string bytes_;
};

}  // namespace tarnpoll::watch
