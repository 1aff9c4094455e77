// New connections to tarnpoll-master's event loop (loop_state.h): accepting
// them in bounded batches, and the room made for them at the limits of
// --max-open, --max-per-address and the process's descriptors.
#include "event_loop/loop_state.h"

#include <string>

namespace tarnpoll::master_loop {

namespace {

std::string address_text(std::uint32_t address) {
    std::string text = peer_text({address, 0});
    return text.substr(0, text.rfind(':'));
}

}  // namespace

void event_loop::accept_connections() {
    // A bounded batch, so a flood of connections can't starve the others.
    for (int i = 0; i < 64 && accepting_ && !accept_paused_; ++i) {
        master_descriptor s = no_master_descriptor;
        peer_address peer;
        int error = 0;
        accept_outcome outcome = accept_nonblocking(listener_, s, peer, error);
        if (outcome == accept_outcome::none_waiting) return;
        if (outcome == accept_outcome::failed) continue;
        if (outcome == accept_outcome::out_of_descriptors) {
            // An idle connection gives its descriptor to the one waiting.
            if (evict_idle("the process is out of descriptors")) continue;
            write_line(accept_line_kind,
                       "tarnpoll-master: cannot accept a connection: " + error_text(error) +
                           "; waiting for connections to end\n");
            accept_paused_ = true;
            accept_resume_ = clock_type::now() + accept_pause;
            change_interest(events_, listener_, listener_key, false, false);
            return;
        }
        auto from_address = per_address_.find(peer.address);
        if (from_address != per_address_.end() &&
            from_address->second >= settings_.max_per_address) {
            // The address makes room from its own connections.
            std::string limit = std::to_string(from_address->second) + " connections open from " +
                                address_text(peer.address) + ", the limit for one address";
            if (!evict_idle(limit, peer.address)) {
                refuse(peer, limit);
                close_master_descriptor(s);
                continue;
            }
        }
        if (connections_.size() >= settings_.max_open &&
            !evict_idle(std::to_string(settings_.max_open) + " connections open, the limit")) {
            refuse(peer, std::to_string(settings_.max_open) + " connections open, the limit");
            close_master_descriptor(s);
            continue;
        }
        auto c = std::make_unique<connection>();
        c->key = next_key_++;
        c->socket = s;
        c->address = peer.address;
        c->peer = peer_text(peer);
        connection& added = *c;
        if (!watch_descriptor(events_, s, added.key, true, false, true)) {
            close_master_descriptor(s);
            continue;
        }
        // Looked up again: an eviction above may have changed the map.
        ++per_address_[peer.address];
        added.watching_read = true;
        added.watching_end = true;
        connections_.emplace(added.key, std::move(c));
        time_point now = clock_type::now();
        added.accepted = now;
        enter_idle(added, now);
        set_timer(added, now + settings_.first_byte_wait);
        ++accepted_;
        if (settings_.max_connections != 0 && accepted_ >= settings_.max_connections) {
            stop_accepting();
            return;
        }
    }
}

bool event_loop::evict_idle(const std::string& why, std::optional<std::uint32_t> address) {
    std::optional<std::uint64_t> choice = address ? idle_.first_of(*address) : idle_.first();
    if (!choice) return false;
    connection& victim = *connections_.at(*choice);
    std::string idle = tenths_text(clock_type::now() - victim.idle_since);
    fault(victim, fault_kind::evicted,
          "closed for a new connection: " + why + " (idle " + idle +
              (victim.replies == 0 ? ", no reply yet)" : ")"));
    return true;
}

void event_loop::enter_idle(connection& c, time_point now) {
    c.idle_since = now;
    idle_.add(c.key, c.address,
              idle_rank(now, c.accepted, c.replies > 0, settings_.new_connection_grace));
}

void event_loop::leave_idle(connection& c) { idle_.remove(c.key); }

void event_loop::refuse(const peer_address& peer, const std::string& reason) {
    if (settings_.log_requests) {
        write_error_text(fault_log_line(log_time(std::chrono::system_clock::now()), peer_text(peer),
                                        fault_kind::over_limit, reason));
    } else {
        write_line(static_cast<std::size_t>(fault_kind::over_limit),
                   "tarnpoll-master: " + reason + "; connection from " + peer_text(peer) +
                       " closed at once\n");
    }
}

}  // namespace tarnpoll::master_loop
