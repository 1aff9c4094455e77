// Name lookups on a thread of their own (see lookup.h).
#include "protocol/lookup.h"

#include <mutex>
#include <new>
#include <thread>

namespace tarnpoll {

struct lookup_answer {
    std::mutex mutex;
    bool done = false;
    bool found = false;
    std::vector<net_address> addresses;
    socket_error error;
};

namespace {

// The thread's whole life: the lookup, the answer, then its end of the
// signal pair closed, which wakes whoever waits on the other end. The
// thread holds its own share of the answer, so an asker that has gone
// leaves it nothing to touch but memory it still owns.
void look_up(std::shared_ptr<lookup_answer> answer, std::string name, socket_handle done_end) {
    std::vector<net_address> addresses;
    socket_error error;
    bool found = false;
    try {
        found = lookup_addresses(name.c_str(), addresses, &error);
    } catch (const std::bad_alloc&) {
        addresses.clear();
        error = socket_error{10055, 0};  // no buffer space
    }
    {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->found = found;
        answer->addresses = std::move(addresses);
        answer->error = error;
        answer->done = true;
    }
    close_socket(done_end);
    // The socket library's start that start_lookup made for this thread.
    socket_cleanup();
}

}  // namespace

bool start_lookup(pending_lookup& lookup, const std::string& name, socket_error* error) {
    abandon_lookup(lookup);
    socket_handle ends[2] = {no_socket, no_socket};
    if (!open_signal_pair(ends, error)) return false;
    // The thread holds a start of the socket library of its own (Windows
    // counts them), so that the session's end, which may come first, does
    // not stop it under the thread's lookup.
    socket_startup();
    try {
        auto answer = std::make_shared<lookup_answer>();
        std::thread(look_up, answer, name, ends[1]).detach();
        lookup.answer = std::move(answer);
    } catch (const std::exception&) {
        // No memory, or no thread (std::system_error).
        close_socket(ends[0]);
        close_socket(ends[1]);
        socket_cleanup();
        if (error != nullptr) *error = socket_error{10055, 0};
        return false;
    }
    lookup.ready = ends[0];
    return true;
}

bool take_lookup_answer(pending_lookup& lookup, bool& found, std::vector<net_address>& addresses,
                        socket_error& error) {
    {
        std::lock_guard<std::mutex> lock(lookup.answer->mutex);
        if (!lookup.answer->done) return false;
        found = lookup.answer->found;
        addresses = std::move(lookup.answer->addresses);
        error = lookup.answer->error;
    }
    abandon_lookup(lookup);
    return true;
}

bool lookup_pending(const pending_lookup& lookup) { return lookup.answer != nullptr; }

void abandon_lookup(pending_lookup& lookup) {
    close_socket(lookup.ready);
    lookup.ready = no_socket;
    lookup.answer.reset();
}

}  // namespace tarnpoll
