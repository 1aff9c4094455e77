// The text of a peer's address (master_platform.h): the same on every
// system, so it stands beside the platform files rather than in each.
#include <cstdio>

#include "system/master_platform.h"

namespace tarnpoll {

std::string peer_text(const peer_address& peer) {
    // The address is in network order: its first byte in memory is the first
    // octet, whatever the machine's byte order.
    const auto* octets = reinterpret_cast<const unsigned char*>(&peer.address);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", octets[0], octets[1], octets[2], octets[3],
                  static_cast<unsigned>(peer.port));
    return text;
}

}  // namespace tarnpoll
