// What the two socket files share about socket addresses: the peer address
// of an IPv4 or IPv6 master, and the addresses of a name lookup's answer.
// Included only by socket_posix.cpp and socket_win32.cpp, after their
// system headers, which declare sockaddr_in, sockaddr_in6, sockaddr_storage
// and addrinfo alike.
#pragma once

#include <cstring>
#include <vector>

#include "platform/socket.h"

namespace tarnpoll::socket_addresses {

// The socket address of a peer, with its size in the system's own type.
template <class Size>
struct peer_address {
    sockaddr_storage storage{};
    Size size = 0;
};

template <class Size>
peer_address<Size> peer_of(const net_address& address, std::uint16_t port) {
    peer_address<Size> peer;
    if (address.family == address_family::ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
        peer.size = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&peer.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
        peer.size = sizeof(sockaddr_in);
    }
    return peer;
}

// The IPv4 and IPv6 addresses of a getaddrinfo answer, in its order.
inline void collect_addresses(const addrinfo* answer, std::vector<net_address>& out) {
    for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
        net_address found;
        if (a->ai_family == AF_INET) {
            std::memcpy(found.bytes.data(),
                        &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            found.family = address_family::ipv6;
            std::memcpy(found.bytes.data(),
                        &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(found);
    }
}

}  // namespace tarnpoll::socket_addresses
