// Temporary names that fit the folder, and the test for a leftover one.
#include "tool_platform/temporary_name.h"

#include <cstdint>
#include <optional>

namespace tarnpoll {

namespace {

constexpr std::size_t pid_digits = 10;  // a 32-bit process id
// ".", ".", the id, ".", the random part.
constexpr std::size_t fixed_part = 3 + pid_digits + temporary_random_part.size();
constexpr std::size_t hash_part = 9;  // "~" and eight hex digits

std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// What stands for base in the temporary's name: base itself when it fits,
// else its beginning and the hash of the whole.
std::optional<std::string> stand_in(std::string_view base, std::size_t name_max) {
    if (name_max <= fixed_part) return std::nullopt;
    std::size_t room = name_max - fixed_part;
    if (base.size() <= room) return std::string(base);
    if (room < hash_part) return std::nullopt;
    std::size_t cut = room - hash_part;
    // Not inside a UTF-8 sequence: the name stays readable where it was.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    std::string text(base.substr(0, cut));
    text += '~';
    static constexpr char digits[] = "0123456789abcdef";
    std::uint32_t hash = fnv1a(base);
    for (int shift = 28; shift >= 0; shift -= 4) text += digits[(hash >> shift) & 0xF];
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alphanumeric(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string temporary_name(std::string_view base, unsigned long pid, std::size_t name_max) {
    std::optional<std::string> b = stand_in(base, name_max);
    if (!b) return {};
    std::string name = "." + *b + ".";
    name += std::to_string(pid % 10000000000ul);
    name += '.';
    name += temporary_random_part;
    return name;
}

bool is_temporary_of(std::string_view entry, std::string_view base, std::size_t name_max) {
    std::optional<std::string> b = stand_in(base, name_max);
    if (!b) return false;
    std::string lead = "." + *b + ".";
    if (!entry.starts_with(lead)) return false;
    entry.remove_prefix(lead.size());
    std::size_t digits = 0;
    while (digits < entry.size() && is_digit(entry[digits])) ++digits;
    if (digits == 0 || digits > pid_digits) return false;
    entry.remove_prefix(digits);
    if (entry.size() != 1 + temporary_random_part.size() || entry[0] != '.') return false;
    for (char c : entry.substr(1))
        if (!is_alphanumeric(c)) return false;
    return true;
}

}  // namespace tarnpoll
