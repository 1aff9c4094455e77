// A host name looked up on a thread of its own, so that the thread that
// asked (an event loop's) never waits for the system's resolver: it waits on
// a socket that becomes readable once the answer is there, as on any other.
//
// The system's own lookup (getaddrinfo) does the work, so a name resolves
// exactly as it does for the blocking lookup and for every other program on
// the machine (the hosts file, DNS, whatever the system is set up with). A
// lookup that its asker gives up on runs to its end on its thread, which
// then frees what it held: the system's lookup cannot be cut short.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace tarnpoll {

struct lookup_answer;  // shared by the asker and the thread

struct pending_lookup {
    std::shared_ptr<lookup_answer> answer;
    socket_handle ready = no_socket;  // readable once the answer is there
};

// Starts looking name up. False when no thread or socket could be had
// (error says why); nothing is pending then.
bool start_lookup(pending_lookup& lookup, const std::string& name, socket_error* error);

// Whether the answer is there; looks without waiting. When it is, found
// tells whether the name has addresses, given in addresses, or else error
// why not, and the lookup is over (nothing is pending any more).
// REQUIRES: a lookup is pending.
bool take_lookup_answer(pending_lookup& lookup, bool& found, std::vector<net_address>& addresses,
                        socket_error& error);

bool lookup_pending(const pending_lookup& lookup);

// Gives the lookup up: its answer is dropped when it comes.
void abandon_lookup(pending_lookup& lookup);

}  // namespace tarnpoll
