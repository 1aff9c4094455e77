#include "common/ipv4_text.h"

namespace tarnpoll {

ipv4_string ipv4_text(const ipv4_octets& ip) {
    ipv4_string text;
    text.length = format_ipv4(ip, text.bytes);
    return text;
}

}  // namespace tarnpoll
