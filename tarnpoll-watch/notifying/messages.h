// What the destinations send, as each service documents it: Discord's
// webhook messages with embeds, Slack's incoming webhooks with blocks,
// Matrix's m.room.message (and its replacement, for a status message), and
// the generic webhook's event JSON with its HMAC-SHA256 signature.
//
// Every text of a master (host names, maps) is cleaned as the client's
// detail lines clean it (colour codes, control bytes gone, ASCII), cut to
// a length the service takes, and escaped for the markup the service reads
// (Discord's Markdown, Slack's &<>, Matrix's HTML), so that it shows as
// the text it is: no mention pings, no link hides behind a name. Bodies are
// written by the programs' one JSON writer (tool/json_writer.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/events.h"

namespace tarnpoll::watch {

struct message_context {
    std::string public_url;  // "" for no links
};

// The name of an event's server (its cleaned host name, or its address).
std::string event_server_name(const event& e);

// One line that says what happened ("Server appeared: Foo").
std::string event_title(const event& e);

// The page of the event's server or game, or "" without a public URL.
std::string event_link(const event& e, const message_context& ctx);

// A message for the first events (at least one): its JSON body, and how
// many of them it holds (a message has room for some ten).
struct message_body {
    std::string json;
    std::size_t events = 0;
};
message_body discord_message(std::span<const event> events, const message_context& ctx);
message_body slack_message(std::span<const event> events, const message_context& ctx);
message_body matrix_message(std::span<const event> events, const message_context& ctx);

// The generic webhook: the event as the events file has it (without the
// line feed), and the value of its X-Tarnpoll-Signature header:
// "sha256=" and the HMAC-SHA256 of "TIMESTAMP.BODY" with key, in hex.
std::string webhook_body(const event& e);
std::string webhook_signature(std::string_view key, std::int64_t timestamp, std::string_view body);

// A status message: what it shows, one item a game or server.
struct status_item {
    std::string label;  // "UT2004", or a server's name
    std::string value;  // "40 servers, 285 players", "12/16 on DM-Rankin"
    bool up = true;
    std::string link;  // its page, or ""
};
struct status_view {
    std::string title;
    std::vector<status_item> items;
    std::int64_t updated = 0;  // the newest cycle shown
};
// A digest of what a status message shows (not of when): an edit is made
// only when it changes.
std::string status_digest(const status_view& view);
std::string discord_status_message(const status_view& view);
// Matrix: the first message, or (replaces: its event id) its replacement.
std::string matrix_status_message(const status_view& view, const std::string& replaces);

// Percent-encoded for a URL's path segment (RFC 3986 unreserved kept).
std::string url_segment(std::string_view text);

}  // namespace tarnpoll::watch
