#include "common/ipv4_text.h"

namespace tarnpoll {

namespace {

char* put_octet(char* out, unsigned value) {
    if (value >= 100) {
        *out++ = static_cast<char>('0' + value / 100);
        value %= 100;
        *out++ = static_cast<char>('0' + value / 10);
        *out++ = static_cast<char>('0' + value % 10);
    } else if (value >= 10) {
        *out++ = static_cast<char>('0' + value / 10);
        *out++ = static_cast<char>('0' + value % 10);
    } else {
        *out++ = static_cast<char>('0' + value);
    }
    return out;
}

}  // namespace

std::size_t format_ipv4(const ipv4_octets& ip, char* out) {
    char* p = put_octet(out, ip[0]);
    *p++ = '.';
    p = put_octet(p, ip[1]);
    *p++ = '.';
    p = put_octet(p, ip[2]);
    *p++ = '.';
    p = put_octet(p, ip[3]);
    return static_cast<std::size_t>(p - out);
}

ipv4_string ipv4_text(const ipv4_octets& ip) {
    ipv4_string text;
    text.length = format_ipv4(ip, text.bytes);
    return text;
}

}  // namespace tarnpoll
