// libtarnpoll for C++17: RAII handles, std::string_view texts and
// exceptions over the C interface of tarnpoll.h. Header-only, so the
// library's ABI stays the C one.
//
//   tarnpoll::session master("localhost:12451");
//   for (const tarnpoll::server& s : master.query("UT2004", "players>0"))
//       std::cout << s.hostname() << '\n';
//
// Errors throw tarnpoll::error with the C code and the session's message.
// Views (texts, bytes) are valid as long as the list they came from.
#ifndef TARNPOLL_TARNPOLL_HPP
#define TARNPOLL_TARNPOLL_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tarnpoll/tarnpoll.h"

namespace tarnpoll {

// Wraps the C handles for sessions and server lists in move-only owners that release them in their
// destructors, and turns failure codes into exceptions. A session is opened first; its query hands
// the resulting C list to a list object, which owns it from then on. Iterators and indexing on
// that list give out server objects, each just a pointer to a record. Iterators keep the C handle
// rather than the address of the list object, so they still work after the list is moved, until
// its new owner frees the handle.
class error : public std::runtime_error {
  public:
    // runtime_error keeps its own copy of the message, so the text stays readable after the
    // session it came from is closed.
    error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// A size of zero gives a default view whatever the data pointer holds, so a null pointer with no
// bytes is fine. Otherwise the size alone bounds the view and no terminator is looked for.
inline std::string_view view(tarnpoll_text text) noexcept {
    return text.size == 0 ? std::string_view() : std::string_view(text.data, text.size);
}

// One server record, a view into its list.
class server {
  public:
    // Stores the pointer without testing it. The accessors dereference it, so a server built on a
    // null record may be copied but not read.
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
    // Stays a number instead of a bool. Where uint8_t is a character type, streaming it prints a
    // character unless it is converted first.
    std::uint8_t password() const noexcept { return r_->password; }
    std::string_view gamename() const noexcept { return view(r_->gamename); }
    std::string_view hostname() const noexcept { return view(r_->hostname); }
    std::string_view mapname() const noexcept { return view(r_->mapname); }
    std::string_view gamemode() const noexcept { return view(r_->gamemode); }
    std::string_view gamemod() const noexcept { return view(r_->gamemod); }
    std::string_view gametype() const noexcept { return view(r_->gametype); }

  private:
    const tarnpoll_server* r_;
};

// A server list; movable, freed with its last owner.
class list {
  public:
    // Takes ownership of the handle, so the caller must not free it afterwards. Null is also the
    // state that a move or release() leaves behind.
    explicit list(tarnpoll_list* handle = nullptr) noexcept : h_(handle) {}
    ~list() { tarnpoll_list_free(h_); }
    // Clearing the source leaves one owner, so the handle is not freed twice.
    list(list&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    list& operator=(list&& other) noexcept {
        // Without this test, a self-move would free the handle and then store the same dangling
        // pointer again for the destructor.
        if (this != &other) {
            tarnpoll_list_free(h_);
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    list(const list&) = delete;
    list& operator=(const list&) = delete;

    // A handle and an index. Dereferencing fetches the record anew and returns a server by value,
    // which is why reference is a plain server and pointer is void; there is no operator->, so
    // write (*it).hostname().
    class iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = server;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = server;

        iterator() noexcept = default;
        iterator(const tarnpoll_list* l, std::size_t i) noexcept : l_(l), i_(i) {}
        server operator*() const noexcept { return server(tarnpoll_list_at(l_, i_)); }
        // A negative n becomes a huge unsigned value, and the addition wraps round to the intended
        // index: i_ 5 with n -2 gives 3. The compound operators below rely on the same wrapping.
        server operator[](difference_type n) const noexcept {
            return server(tarnpoll_list_at(l_, i_ + static_cast<std::size_t>(n)));
        }
        iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator t = *this;
            ++i_;
            return t;
        }
        iterator& operator--() noexcept {
            --i_;
            return *this;
        }
        iterator operator--(int) noexcept {
            iterator t = *this;
            --i_;
            return t;
        }
        iterator& operator+=(difference_type n) noexcept {
            i_ += static_cast<std::size_t>(n);
            return *this;
        }
        iterator& operator-=(difference_type n) noexcept {
            i_ -= static_cast<std::size_t>(n);
            return *this;
        }
        // The iterator is taken by value, so += changes the copy and the caller's iterator stays
        // where it was.
        friend iterator operator+(iterator a, difference_type n) noexcept { return a += n; }
        friend iterator operator+(difference_type n, iterator a) noexcept { return a += n; }
        friend iterator operator-(iterator a, difference_type n) noexcept { return a -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) noexcept {
            // Both indexes turn signed before the subtraction, so positions 2 and 5 give -3 and
            // not a wrapped unsigned value.
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            // Compares indexes alone, so both iterators must come from the same list.
            return a.i_ == b.i_;
        }
        friend bool operator!=(const iterator& a, const iterator& b) noexcept {
            return a.i_ != b.i_;
        }
        friend bool operator<(const iterator& a, const iterator& b) noexcept { return a.i_ < b.i_; }

      private:
        const tarnpoll_list* l_ = nullptr;
        std::size_t i_ = 0;
    };

    iterator begin() const noexcept { return iterator(h_, 0); }
    // With no records the end index is 0, equal to begin(), and a range-for does nothing.
    iterator end() const noexcept { return iterator(h_, size()); }
    std::size_t size() const noexcept { return tarnpoll_list_count(h_); }
    bool empty() const noexcept { return size() == 0; }
    // Does no check of its own; at() is the variant that tests the record for null.
    server operator[](std::size_t i) const noexcept { return server(tarnpoll_list_at(h_, i)); }
    server at(std::size_t i) const {
        // The library decides whether the index is in range: a null record is taken to mean that
        // it is not.
        const tarnpoll_server* r = tarnpoll_list_at(h_, i);
        if (r == nullptr) throw std::out_of_range("tarnpoll::list::at");
        return server(r);
    }
    tarnpoll_end end_reason() const noexcept { return tarnpoll_list_end(h_); }
    std::int64_t announced() const noexcept { return tarnpoll_list_announced(h_); }
    bool compressed() const noexcept { return tarnpoll_list_compressed(h_) != 0; }
    // The list in one of the forms of tarnpoll_format, as bytes.
    std::string_view bytes(tarnpoll_format format) const {
        std::size_t size = 0;
        const unsigned char* b = tarnpoll_list_bytes(h_, format, &size);
        // A list has no session to ask for a message, so the general text for the code is used.
        if (b == nullptr) throw error(TARNPOLL_ERR_MEMORY, tarnpoll_strerror(TARNPOLL_ERR_MEMORY));
        // The length comes from the library, so zero bytes inside the data stay part of the view.
        // Use size(), not C string functions.
        return std::string_view(reinterpret_cast<const char*>(b), size);
    }
    tarnpoll_list* get() const noexcept { return h_; }
    // Gives up ownership: the caller must now pass the handle to tarnpoll_list_free, and this
    // object is left empty.
    tarnpoll_list* release() noexcept { return std::exchange(h_, nullptr); }

  private:
    tarnpoll_list* h_;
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
        // On failure check() throws before a list object exists, so a returned list comes from a
        // call that ended in TARNPOLL_OK.
        check(tarnpoll_query(h_, game.c_str(), filter.c_str(), &l));
        return list(l);
    }
    // The dotted address and the port of the master, resolved once.
    std::pair<std::string, std::uint16_t> resolve() {
        char address[16] = {0};
        std::uint16_t port = 0;
        check(tarnpoll_resolve(h_, address, &port));
        return {address, port};
    }
    // The handle remains owned after this, and the destructor still closes it.
    void disconnect() noexcept { tarnpoll_disconnect(h_); }
    int syserr() const noexcept { return tarnpoll_syserr(h_); }
    tarnpoll_session* get() const noexcept { return h_; }

  private:
    // Takes the message from the handle straight after the failing call, so wrap each C call
    // directly and put no other call in between.
    void check(int code) const {
        if (code != TARNPOLL_OK) throw error(code, tarnpoll_errmsg(h_));
    }
    tarnpoll_session* h_;
};

}  // namespace tarnpoll

#endif  // TARNPOLL_TARNPOLL_HPP
