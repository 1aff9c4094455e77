// libtarnpoll for C++17: RAII handles, std::string_view texts and
// exceptions over the C interface of tarnpoll.h. Header-only, so the
// library's ABI stays the C one.
//
//   tarnpoll::session master("localhost:12451");
//   for (const tarnpoll::server& s : master.query("UT2004", "players>0"))
//       std::cout << s.hostname() << '\n';
//
// Errors throw tarnpoll::error with the C code, the session's message and
// its detail. Views (texts, bytes, servers) are valid as long as the list
// they came from. A list may be read by several threads at once (every
// const member); a session is one thread's at a time.
#ifndef TARNPOLL_TARNPOLL_HPP
#define TARNPOLL_TARNPOLL_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnpoll/tarnpoll.h"

namespace tarnpoll {

class error : public std::runtime_error {
  public:
    error(int code, const std::string& message, std::string detail = std::string())
        : std::runtime_error(message), code_(code), detail_(std::move(detail)) {}
    int code() const noexcept { return code_; }
    // What the message leaves out (tarnpoll_errdetail): the master, the wait
    // that ran out, the system's text. The message itself when there is
    // nothing to add.
    const std::string& detail() const noexcept { return detail_; }

  private:
    int code_;
    std::string detail_;
};

// A size of zero gives a default view whatever the data pointer holds, so a null pointer with no
// bytes is fine. Otherwise the size alone bounds the view and no terminator is looked for.
inline std::string_view view(tarnpoll_text text) noexcept {
    return text.size == 0 ? std::string_view() : std::string_view(text.data, text.size);
}

// The fixed text of a code, the library's version.
inline std::string_view strerror(int code) noexcept { return tarnpoll_strerror(code); }
inline std::string_view version() noexcept { return tarnpoll_version(); }

// One server record, a view into its list.
class server {
  public:
    server() noexcept = default;
    explicit server(const tarnpoll_server* record) noexcept : r_(record) {}
    const tarnpoll_server& raw() const noexcept { return *r_; }
    // "a.b.c.d"
    std::string address() const {
        return std::to_string(r_->ip[0]) + '.' + std::to_string(r_->ip[1]) + '.' +
               std::to_string(r_->ip[2]) + '.' + std::to_string(r_->ip[3]);
    }
    std::uint16_t hostport() const noexcept { return r_->hostport; }
    std::uint16_t port() const noexcept { return r_->port; }
    std::uint16_t numplayers() const noexcept { return r_->numplayers; }
    std::uint16_t maxplayers() const noexcept { return r_->maxplayers; }
    std::uint16_t spectators() const noexcept { return r_->spectators; }
    // A number (not 0: the server has a password), printed as one.
    unsigned password() const noexcept { return r_->password; }
    std::string_view gamename() const noexcept { return view(r_->gamename); }
    std::string_view hostname() const noexcept { return view(r_->hostname); }
    std::string_view mapname() const noexcept { return view(r_->mapname); }
    std::string_view gamemode() const noexcept { return view(r_->gamemode); }
    std::string_view gamemod() const noexcept { return view(r_->gamemod); }
    std::string_view gametype() const noexcept { return view(r_->gametype); }

  private:
    const tarnpoll_server* r_ = nullptr;
};

// A server list; movable, freed with its last owner. Its servers are a
// contiguous range of views (made on the first begin(), once, whichever
// thread asks), so that range-for, <algorithm> and copies work on it:
//
//   std::vector<tarnpoll::server> by_players(servers.begin(), servers.end());
//   std::sort(by_players.begin(), by_players.end(), fuller);
class list {
  public:
    using value_type = server;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using const_reference = const server&;
    using reference = const_reference;
    using const_iterator = const server*;
    using iterator = const_iterator;

    explicit list(tarnpoll_list* handle = nullptr) : h_(handle) {
        try {
            views_ = std::make_unique<views>();
        } catch (...) {
            tarnpoll_list_free(handle);
            throw;
        }
    }
    ~list() { tarnpoll_list_free(h_); }
    list(list&& other) noexcept
        : h_(std::exchange(other.h_, nullptr)), views_(std::move(other.views_)) {}
    list& operator=(list&& other) noexcept {
        if (this != &other) {
            tarnpoll_list_free(h_);
            h_ = std::exchange(other.h_, nullptr);
            views_ = std::move(other.views_);
        }
        return *this;
    }
    list(const list&) = delete;
    list& operator=(const list&) = delete;

    iterator begin() const {
        const std::vector<server>& all = servers();
        return all.data();
    }
    iterator end() const {
        const std::vector<server>& all = servers();
        return all.data() + all.size();
    }
    std::size_t size() const noexcept { return tarnpoll_list_count(h_); }
    bool empty() const noexcept { return size() == 0; }
    server operator[](std::size_t i) const noexcept { return server(tarnpoll_list_at(h_, i)); }
    server at(std::size_t i) const {
        const tarnpoll_server* r = tarnpoll_list_at(h_, i);
        if (r == nullptr) throw std::out_of_range("tarnpoll::list::at");
        return server(r);
    }
    tarnpoll_end end_reason() const noexcept { return tarnpoll_list_end(h_); }
    std::int64_t announced() const noexcept { return tarnpoll_list_announced(h_); }
    bool compressed() const noexcept { return tarnpoll_list_compressed(h_) != 0; }
    // The list in one of the forms of tarnpoll_format, as bytes; made once,
    // also when several threads ask at once.
    std::string_view bytes(tarnpoll_format format) const {
        std::size_t size = 0;
        const unsigned char* b = tarnpoll_list_bytes(h_, format, &size);
        if (b == nullptr) throw error(TARNPOLL_ERR_MEMORY, tarnpoll_strerror(TARNPOLL_ERR_MEMORY));
        return std::string_view(reinterpret_cast<const char*>(b), size);
    }
    tarnpoll_list* get() const noexcept { return h_; }
    tarnpoll_list* release() noexcept { return std::exchange(h_, nullptr); }

  private:
    struct views {
        std::once_flag once;
        std::vector<server> servers;
    };

    const std::vector<server>& servers() const {
        static const std::vector<server> none;
        if (h_ == nullptr || !views_) return none;
        std::call_once(views_->once, [this] {
            std::vector<server> made;
            made.reserve(size());
            for (std::size_t i = 0; i < size(); ++i) {
                const tarnpoll_server* r = tarnpoll_list_at(h_, i);
                if (r == nullptr) throw std::bad_alloc();
                made.emplace_back(r);
            }
            views_->servers = std::move(made);
        });
        return views_->servers;
    }

    tarnpoll_list* h_;
    std::unique_ptr<views> views_;
};

// What tarnpoll::session::step found.
enum class step_status {
    again,   // wait for socket() to be ready for events(), at most timeout_ms(), and step again
    decode,  // a large reply is whole: decode_received(), on any thread
    done,    // the list is there
};

// A session with one master; movable, closed with its last owner.
class session {
  public:
    explicit session(const char* master = nullptr) : h_(tarnpoll_open(master)) {
        // check() needs a handle to fetch a message from, so this failure uses the general text.
        // Throwing here leaves the session unconstructed, and its destructor does not run.
        if (h_ == nullptr) throw error(TARNPOLL_ERR_MEMORY, tarnpoll_strerror(TARNPOLL_ERR_MEMORY));
    }
    // Delegates so that the null test above covers this form too. The text is passed as a C string
    // and ends at its first zero byte.
    explicit session(const std::string& master) : session(master.c_str()) {}
    ~session() { tarnpoll_close(h_); }
    session(session&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    session& operator=(session&& other) noexcept {
        if (this != &other) {
            tarnpoll_close(h_);
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void set(tarnpoll_option option, long long value) { check(tarnpoll_setopt(h_, option, value)); }
    list query(const std::string& game, const std::string& filter = std::string()) {
        tarnpoll_list* l = nullptr;
        check(tarnpoll_query(h_, game.c_str(), filter.c_str(), &l));
        return list(l);
    }
    // The update request's list bytes, valid until the next call on the
    // session.
    std::string_view update() {
        const unsigned char* bytes = nullptr;
        std::size_t size = 0;
        check(tarnpoll_update(h_, &bytes, &size));
        return std::string_view(reinterpret_cast<const char*>(bytes), size);
    }

    // The non-blocking form: start, then step whenever socket() is ready for
    // events() or timeout_ms() has passed, until step gives done (the list
    // in servers) or decode.
    void start(const std::string& game, const std::string& filter = std::string()) {
        check(tarnpoll_query_start(h_, game.c_str(), filter.c_str()));
    }
    tarnpoll_socket_t socket() const noexcept { return tarnpoll_socket(h_); }
    int events() const noexcept { return tarnpoll_events(h_); }
    int timeout_ms() const noexcept { return tarnpoll_timeout_ms(h_); }
    step_status step(list& servers) {
        tarnpoll_list* l = nullptr;
        int code = tarnpoll_step(h_, &l);
        if (code == TARNPOLL_AGAIN) return step_status::again;
        if (code == TARNPOLL_DECODE) return step_status::decode;
        check(code);
        servers = list(l);
        return step_status::done;
    }
    // After step gave decode: the list, decoded on the calling thread. Until
    // it returns, the session's other members but socket(), events() and
    // timeout_ms() are not to be used.
    list decode_received() {
        tarnpoll_list* l = nullptr;
        check(tarnpoll_decode_received(h_, &l));
        return list(l);
    }

    // The address the session connects to (IPv4 or IPv6 text) and the port,
    // resolved once; may block for the lookup.
    std::pair<std::string, std::uint16_t> resolve() {
        char address[64] = {0};
        std::uint16_t port = 0;
        check(tarnpoll_resolve_address(h_, address, sizeof address, &port));
        return {address, port};
    }
    void disconnect() noexcept { tarnpoll_disconnect(h_); }
    int errcode() const noexcept { return tarnpoll_errcode(h_); }
    std::string_view errmsg() const noexcept { return tarnpoll_errmsg(h_); }
    std::string_view errdetail() const noexcept { return tarnpoll_errdetail(h_); }
    int syserr() const noexcept { return tarnpoll_syserr(h_); }
    tarnpoll_session* get() const noexcept { return h_; }

  private:
    void check(int code) const {
        if (code != TARNPOLL_OK) throw error(code, tarnpoll_errmsg(h_), tarnpoll_errdetail(h_));
    }
    tarnpoll_session* h_;
};

// What a filter expression means to the master (tarnpoll_filter_check).
class filter_check {
  public:
    struct part {
        bool applied;
        std::string_view text;    // the part as it stands in the expression
        std::string_view field;   // applied: "players", "country", ...
        std::string_view reason;  // dropped: "unknown key" or "no operator"
    };

    explicit filter_check(std::string_view expression)
        : text_(expression), h_(tarnpoll_filter_check(text_.c_str())) {
        if (h_ == nullptr) throw std::bad_alloc();
    }
    ~filter_check() { tarnpoll_filter_free(h_); }
    filter_check(const filter_check&) = delete;
    filter_check& operator=(const filter_check&) = delete;

    std::size_t size() const noexcept { return tarnpoll_filter_part_count(h_); }
    part operator[](std::size_t i) const {
        const tarnpoll_filter_part* p = tarnpoll_filter_part_at(h_, i);
        if (p == nullptr) throw std::out_of_range("tarnpoll::filter_check");
        return part{p->applied != 0, std::string_view(text_).substr(p->offset, p->length),
                    p->field != nullptr ? p->field : "", p->reason != nullptr ? p->reason : ""};
    }
    // The parts that the request leaves out.
    std::vector<part> dropped() const {
        std::vector<part> out;
        for (std::size_t i = 0; i < size(); ++i)
            if (!(*this)[i].applied) out.push_back((*this)[i]);
        return out;
    }
    // The filter block that a request carries; valid as long as this.
    const tarnpoll_filter_block& block() const noexcept { return *tarnpoll_filter_result(h_); }

  private:
    std::string text_;
    tarnpoll_filter* h_;
};

// A row of the game catalogue, in the order of tarnpoll -l.
struct game {
    std::string_view name;  // as -l lists it
    std::string_view description;
    bool any_game;  // the row of every game's servers, listed as ""
    // The game to query for this row: the empty name for any_game.
    std::string_view query_name() const noexcept { return any_game ? std::string_view() : name; }
};

inline std::vector<game> games() {
    std::vector<game> out;
    for (std::size_t i = 0; i < tarnpoll_game_count(); ++i) {
        const tarnpoll_game* g = tarnpoll_game_at(i);
        if (g == nullptr) throw std::bad_alloc();
        out.push_back(game{g->name, g->description, g->any_game != 0});
    }
    return out;
}

// The first row at or after from whose name or description holds pattern
// (A to Z in any case), if there is one.
inline std::optional<std::size_t> find_game(const std::string& pattern, std::size_t from = 0) {
    std::size_t row = tarnpoll_game_find(pattern.c_str(), from);
    if (row == static_cast<std::size_t>(-1)) return std::nullopt;
    return row;
}

// The country codes of the country filter, in the order of tarnpoll -c.
struct country {
    std::string_view code;
    std::string_view name;
};

inline std::vector<country> countries() {
    std::vector<country> out;
    for (std::size_t i = 0; i < tarnpoll_country_count(); ++i) {
        const tarnpoll_country* c = tarnpoll_country_at(i);
        if (c == nullptr) throw std::bad_alloc();
        out.push_back(country{c->code, c->name});
    }
    return out;
}

// A server text as the detail lines of tarnpoll show it (tarnpoll_clean):
// colour codes, escapes and control bytes gone, accented letters plain;
// with keep_colours, only backslashes and line breaks replaced.
inline std::string clean(std::string_view text, bool keep_colours = false) {
    std::string out(text.size() + 1, '\0');
    out.resize(tarnpoll_clean(text.data(), text.size(), keep_colours ? 1 : 0, &out[0], out.size()));
    return out;
}

}  // namespace tarnpoll

#endif  // TARNPOLL_TARNPOLL_HPP
