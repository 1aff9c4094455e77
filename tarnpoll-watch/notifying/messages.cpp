// The bodies the destinations send (see messages.h). The services' limits
// that shape them: Discord takes ten embeds a message, a title of 256
// characters, a field of 1024 and 6000 characters in all; Slack a section
// of 3000 characters and fifty blocks; Matrix an event of 64 KiB.
#include "notifying/messages.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <tarnpoll/tarnpoll.h>

#include <cstdio>

#include "tool/json_writer.h"

namespace tarnpoll::watch {

namespace {

// Builds the message bodies for Discord, Slack, Matrix and plain webhooks, and the standing status
// messages. For events, event_title and event_fields first produce plain text with the outside
// names shortened, and each service's builder then escapes that text for its own markup and writes
// it through the JSON writer. The three batch builders take events from the front of the span and
// report in the body's events how many went in, so a caller can tell where the rest begins.
// Escaping belongs in the builders alone: doing it earlier would show the escapes to readers or
// apply them twice.
constexpr std::size_t most_name = 100;   // a server's name in a message
constexpr std::size_t most_map = 64;     // a map's
constexpr std::size_t most_error = 300;  // a master's error
// Shared by the three batch builders, though only Discord's also stops on size.
constexpr std::size_t events_a_message = 10;
constexpr std::size_t discord_most_total = 5500;  // under the 6000 of a message

std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // High half first, in lower case: the byte 0x2f becomes "2f".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Our own texts (game names, master addresses, errors) may hold anything
// a user typed or a system said: printable ASCII and UTF-8 stay, control
// characters go.
std::string own_text(std::string_view text, std::size_t most) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) continue;
        out += c;
    }
    if (out.size() > most) {
        // Room is left for the three dots, so with a limit of 100 at most 97 bytes of text remain.
        // The limit must be at least 3, or the unsigned subtraction wraps.
        out.resize(most - 3);
        // Not inside a UTF-8 sequence.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80)
            out.pop_back();
        // Continuation bytes are gone by now, so this removes the lead byte they belonged to. A
        // multi-byte character that ended exactly at the cut is dropped as well, which costs one
        // character but never leaves a broken one.
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xc0) out.pop_back();
        out += "...";
    }
    return out;
}

// Discord's Markdown: every character that starts or ends a form is
// written escaped, so that a name shows as itself.
std::string discord_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
            case '*':
            case '_':
            case '~':
            case '`':
            case '|':
            case '>':
            case '<':
            case '[':
            case ']':
            case '(':
            case ')':
            case '#':
            case '-':
            case '@':
            case ':': out += '\\'; break;
            default: break;
        }
        // The character itself is added in either case; the switch only decides whether a
        // backslash goes before it. A text can therefore double in length, which is why
        // discord_message measures values after escaping.
        out += c;
    }
    return out;
}

// &, < and > as entities (Slack's mrkdwn takes them as markup: <!channel>
// pings everyone), and with quotes the quotes too (HTML, for Matrix).
std::string entities(std::string_view text, bool quotes) {
    std::string out;
    for (char c : text) {
        // One pass over the input, so the ampersand of an entity just written is not escaped
        // again: "<" gives "&lt;" and not "&amp;lt;".
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (quotes && c == '"')
            out += "&quot;";
        else if (quotes && c == '\'')
            out += "&#39;";
        else
            out += c;
    }
    return out;
}

std::string slack_escape(std::string_view text) { return entities(text, false); }
// Quotes are escaped too because the result is also placed inside href="...", where a bare quote
// would end the attribute.
std::string html_escape(std::string_view text) { return entities(text, true); }

struct field {
    std::string name;
    std::string value;  // plain text, escaped by each service
};

// "2026-05-01 12:00:00 UTC": what a person reads.
std::string shown_time(std::int64_t t) {
    std::string iso = iso_time(t);
    // Takes the date from positions 0 to 9 and the time from 11 to 18, skipping the separator
    // between them. It relies on iso_time giving that layout; substr throws when the text is
    // shorter than the start position.
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

server_view state_of(const event& e) { return unpack_state(e.state); }

std::string players_of(const server_view& s) {
    return std::to_string(s.numplayers) + "/" + std::to_string(s.maxplayers);
}

// What an event says beyond its title.
std::vector<field> event_fields(const event& e) {
    std::vector<field> out;
    out.push_back({"Game", own_text(e.game, 64)});
    // A packed state marks an event about one server; events about a master or a whole list have
    // none and skip address, players and map.
    if (!e.state.empty()) {
        server_view s = state_of(e);
        out.push_back({"Address", e.ip + ":" + std::to_string(e.port)});
        out.push_back({"Players", players_of(s)});
        std::string map = shown_text(s.mapname, most_map);
        // A map name can come out empty once it is made showable, and then the field is left out.
        if (!map.empty()) out.push_back({"Map", map});
    }
    if (e.type == "server_vanished" && e.last_seen != 0)
        out.push_back({"Last seen", shown_time(e.last_seen)});
    if (e.type == "master_down") out.push_back({"Error", own_text(e.error, most_error)});
    if (e.type == "master_up") {
        out.push_back({"Down since", shown_time(e.down_since)});
        out.push_back({"Failures", std::to_string(e.failures)});
    }
    if (e.type == "list_suspect") {
        out.push_back({"Servers", std::to_string(e.servers)});
        out.push_back({"Last trusted list", std::to_string(e.expected)});
        if (!e.master.empty()) out.push_back({"Master", own_text(e.master, 100)});
    }
    return out;
}

// Discord's colours of the kinds of events.
int colour_of(const event& e) {
    if (e.type == "server_appeared" || e.type == "master_up") return 0x2ecc71;
    if (e.type == "server_vanished" || e.type == "master_down") return 0xe74c3c;
    if (e.type == "list_suspect") return 0xf1c40f;
    if (e.type == "players_above" || e.type == "players_below") return 0xe67e22;
    // Also the colour for server_changed and for any type not named above.
    return 0x3498db;
}

std::string footer_of(const event& e) {
    // An id of zero means that the event has no number, and the footer then carries the program's
    // name alone.
    return "tarnpoll-watch" + (e.id != 0 ? " \xc2\xb7 event " + std::to_string(e.id) : "");
}

}  // namespace

std::string event_server_name(const event& e) {
    if (e.state.empty()) return e.ip + ":" + std::to_string(e.port);
    std::string name = shown_text(state_of(e).hostname, most_name);
    // A name with nothing showable in it falls back to address and port, so a title always has
    // something to identify the server by.
    return name.empty() ? e.ip + ":" + std::to_string(e.port) : name;
}

std::string event_title(const event& e) {
    const std::string name = event_server_name(e);
    if (e.type == "server_appeared") return "Server up: " + name;
    if (e.type == "server_vanished") return "Server gone: " + name;
    if (e.type == "server_changed") {
        // Three fields get a friendlier word and any other appears under its own name. A mapname
        // going from dm-a to dm-b on server X reads "X: map dm-a → dm-b".
        std::string what = e.field == "mapname"    ? "map"
                           : e.field == "hostname" ? "name"
                           : e.field == "gametype" ? "game type"
                                                   : e.field;
        std::size_t most = e.field == "hostname" ? most_name : most_map;
        return name + ": " + what + " " + shown_text(e.old_value, most) + " \xe2\x86\x92 " +
               shown_text(e.new_value, most);
    }
    if (e.type == "players_above" || e.type == "players_below") {
        const server_view s = state_of(e);
        // With a threshold of 10, twelve players read "12 players (above 10)" and ten read "10
        // players (back to at most 10)".
        return name + ": " + std::to_string(s.numplayers) + " players (" +
               (e.type == "players_above" ? "above " : "back to at most ") +
               std::to_string(e.threshold) + ")";
    }
    if (e.type == "master_down") return "Master down: " + own_text(e.master, 100);
    if (e.type == "master_up") return "Master back: " + own_text(e.master, 100);
    if (e.type == "list_suspect")
        return "Suspect list of " + own_text(e.game, 64) + ": " + std::to_string(e.servers) +
               " servers, " + std::to_string(e.expected) + " expected";
    // A type without a wording of its own is shown as it is, so a new kind of event still gets a
    // title.
    return e.type;
}

std::string url_segment(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // Explicit ranges keep the test independent of the locale. Everything else is encoded byte
        // by byte: a space becomes %20 and a slash %2F, so a game name cannot add a path segment.
        bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                    b == '-' || b == '.' || b == '_' || b == '~';
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

std::string event_link(const event& e, const message_context& ctx) {
    // Without a public address or a game there is no page to point at; the builders take the empty
    // string as "no link".
    if (ctx.public_url.empty() || e.game.empty()) return "";
    // The path is appended as it stands, so public_url should come without a trailing slash.
    std::string link = ctx.public_url + "/game/" + url_segment(e.game);
    if (!e.state.empty()) link += "/server/" + e.ip + ":" + std::to_string(e.port);
    return link;
}

message_body discord_message(std::span<const event> events, const message_context& ctx) {
    message_body body;
    json::writer j(body.json);
    j.begin_object();
    // Nothing in a message may ping anyone, whatever a name says.
    j.key("allowed_mentions").begin_object().key("parse").begin_array().end_array().end_object();
    j.key("embeds").begin_array();
    std::size_t total = 0;
    for (const event& e : events) {
        // Stops instead of skipping, here and at the size check, so the events taken are always an
        // unbroken run from the front.
        if (body.events == events_a_message) break;
        std::string title = discord_escape(event_title(e));
        std::vector<field> fields = event_fields(e);
        // Counts the bytes of the title, the field names and the escaped values, plus a flat 40,
        // since link, timestamp and footer are not measured. Bytes are never fewer than
        // characters, so text beyond ASCII is overestimated and not underestimated.
        std::size_t size = title.size() + 40;
        for (const field& f : fields) size += f.name.size() + discord_escape(f.value).size();
        // The first event goes in whatever its size; otherwise a single large one would give an
        // empty message and a caller would never get past it. After that, 5000 bytes so far and
        // 600 more make 5600, over 5500, and the event is left out.
        if (body.events > 0 && total + size > discord_most_total) break;
        total += size;
        j.begin_object();
        j.key("title").text(title);
        if (std::string link = event_link(e, ctx); !link.empty()) j.key("url").text(link);
        j.key("color").number(colour_of(e));
        j.key("timestamp").text(iso_time(e.time));
        j.key("fields").begin_array();
        for (const field& f : fields) {
            // A field's value must not be empty.
            std::string value = f.value.empty() ? "-" : discord_escape(f.value);
            j.begin_object().key("name").text(f.name).key("value").text(value);
            // An error can be long, so it gets a row of its own while the short fields sit side by
            // side.
            j.key("inline").boolean(f.name != "Error").end_object();
        }
        j.end_array();
        j.key("footer").begin_object().key("text").text(footer_of(e)).end_object();
        j.end_object();
        ++body.events;
    }
    j.end_array().end_object();
    return body;
}

message_body slack_message(std::span<const event> events, const message_context& ctx) {
    message_body body;
    json::writer j(body.json);
    std::string fallback;
    // Sections are collected before any JSON is written, because the fallback text comes first in
    // the object and needs the final count.
    std::vector<std::string> sections;
    for (const event& e : events) {
        if (sections.size() == events_a_message) break;
        std::string title = slack_escape(event_title(e));
        std::string link = event_link(e, ctx);
        // Slack writes a link as <address|text>. The title is already escaped, so an angle bracket
        // in a name cannot close the link early.
        std::string text = link.empty() ? "*" + title + "*" : "*<" + link + "|" + title + ">*";
        std::string details;
        for (const field& f : event_fields(e)) {
            if (!details.empty()) details += " \xc2\xb7 ";
            details += f.name + ": " + slack_escape(f.value);
        }
        sections.push_back(text + "\n" + details);
        if (fallback.empty()) fallback = event_title(e);
    }
    body.events = sections.size();
    // The fallback names the first event and counts the others: three events give the first title
    // followed by "(and 2 more)".
    if (body.events > 1) fallback += " (and " + std::to_string(body.events - 1) + " more)";
    j.begin_object();
    // The fallback was built from the unescaped title, so it is escaped here, once.
    j.key("text").text(slack_escape(fallback));
    j.key("blocks").begin_array();
    for (const std::string& s : sections) {
        j.begin_object().key("type").text("section").key("text").begin_object();
        j.key("type").text("mrkdwn").key("text").text(s).end_object().end_object();
    }
    j.end_array().end_object();
    return body;
}

message_body matrix_message(std::span<const event> events, const message_context& ctx) {
    message_body body;
    // Two versions grow side by side: plain takes the texts as they are, and html takes the same
    // texts escaped.
    std::string plain;
    std::string html;
    for (const event& e : events) {
        if (body.events == events_a_message) break;
        std::string title = event_title(e);
        std::string link = event_link(e, ctx);
        std::string details;
        for (const field& f : event_fields(e)) {
            if (!details.empty()) details += " \xc2\xb7 ";
            details += f.name + ": " + f.value;
        }
        if (!plain.empty()) plain += "\n";
        plain += title + "\n" + details;
        html += "<p><b>";
        html += link.empty()
                    ? html_escape(title)
                    : "<a href=\"" + html_escape(link) + "\">" + html_escape(title) + "</a>";
        // The details are escaped once, after joining, which works because the separators contain
        // no markup. Tags must be added outside this call.
        html += "</b><br>" + html_escape(details) + "</p>";
        ++body.events;
    }
    json::writer j(body.json);
    j.begin_object();
    j.key("msgtype").text("m.notice").key("body").text(plain);
    j.key("format").text("org.matrix.custom.html").key("formatted_body").text(html);
    j.end_object();
    return body;
}

std::string webhook_body(const event& e) {
    std::string line;
    append_event_json(e, line);
    // The event's JSON may end in a line feed, which is not part of the body. Sign and send this
    // same returned string, since one byte of difference changes the signature.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string webhook_signature(std::string_view key, std::int64_t timestamp, std::string_view body) {
    // The time is signed along with the body, so neither can be changed alone: time 1767225600 and
    // body {} sign "1767225600.{}". A receiver has to join the same two parts and use the body's
    // raw bytes.
    std::string signed_text = std::to_string(timestamp) + "." + std::string(body);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest,
         &size);
    // HMAC sets size to the bytes it wrote, 32 for SHA-256, so 64 hex digits follow the prefix.
    return "sha256=" + hex(digest, size);
}

// Condenses what a status message shows into a short text, so that two views can be compared
// without keeping either. The update time is left out on purpose of the comparison: views that
// differ only in it give the same digest. A new visible part of an item must be added here too, or
// a change in it would go unnoticed.
std::string status_digest(const status_view& view) {
    std::string text = view.title;
    for (const status_item& i : view.items) {
        text += '\n';
        // The tabs keep neighbouring parts apart, so label "a" with value "bc" differs from "ab"
        // with "c".
        text += i.label + '\t' + i.value + '\t' + (i.up ? "up" : "down") + '\t' + i.link;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Only the first 16 of the 32 bytes are used, which gives 32 hex digits.
    return hex(digest, 16);
}

std::string discord_status_message(const status_view& view) {
    std::string out;
    json::writer j(out);
    bool all_up = true;
    // Looks at every item, including those past the 25 that are shown, so one that is down still
    // changes the colour. An empty list counts as up.
    for (const status_item& i : view.items) all_up = all_up && i.up;
    j.begin_object();
    j.key("allowed_mentions").begin_object().key("parse").begin_array().end_array().end_object();
    j.key("embeds").begin_array().begin_object();
    j.key("title").text(discord_escape(view.title));
    j.key("color").number(all_up ? 0x2ecc71 : 0xe74c3c);
    j.key("fields").begin_array();
    // An embed takes 25 fields.
    for (std::size_t k = 0; k < view.items.size() && k < 25; ++k) {
        const status_item& i = view.items[k];
        std::string value =
            (i.up ? "\xf0\x9f\x9f\xa2 " : "\xf0\x9f\x94\xb4 ") + discord_escape(i.value);
        // The link is added after escaping, since its brackets have to work as Markdown.
        if (!i.link.empty()) value += " \xc2\xb7 [page](" + i.link + ")";
        j.begin_object().key("name").text(discord_escape(i.label)).key("value").text(value);
        j.key("inline").boolean(false).end_object();
    }
    j.end_array();
    // Zero means that no update time is known, and the timestamp is left out.
    if (view.updated != 0) j.key("timestamp").text(iso_time(view.updated));
    j.key("footer").begin_object().key("text").text("tarnpoll-watch \xc2\xb7 kept up to date");
    j.end_object().end_object().end_array().end_object();
    return out;
}

std::string matrix_status_message(const status_view& view, const std::string& replaces) {
    std::string plain = view.title;
    std::string html = "<b>" + html_escape(view.title) + "</b><ul>";
    for (const status_item& i : view.items) {
        plain += "\n" + std::string(i.up ? "up  " : "DOWN ") + i.label + ": " + i.value;
        html += "<li>" + std::string(i.up ? "\xf0\x9f\x9f\xa2 " : "\xf0\x9f\x94\xb4 ");
        html += i.link.empty() ? "<b>" + html_escape(i.label) + "</b>"
                               : "<a href=\"" + html_escape(i.link) + "\"><b>" +
                                     html_escape(i.label) + "</b></a>";
        html += ": " + html_escape(i.value) + "</li>";
    }
    html += "</ul>";
    if (view.updated != 0) plain += "\nas of " + iso_time(view.updated);
    std::string out;
    json::writer j(out);
    // Writes the four content keys into whichever object is open at the time. It captures by
    // reference, so plain and html must be complete before the first call; the prefix goes on the
    // plain body only.
    auto content = [&](const std::string& prefix) {
        j.key("msgtype").text("m.notice").key("body").text(prefix + plain);
        j.key("format").text("org.matrix.custom.html").key("formatted_body").text(html);
    };
    j.begin_object();
    if (replaces.empty()) {
        content("");
    } else {
        // The replacement: a fallback for clients that do not know edits,
        // the new content, and the event it replaces.
        content("* ");
        j.key("m.new_content").begin_object();
        // The new content repeats the message without the "* " mark, which belongs only to the
        // outer fallback.
        content("");
        j.end_object();
        j.key("m.relates_to").begin_object().key("rel_type").text("m.replace");
        j.key("event_id").text(replaces).end_object();
    }
    j.end_object();
    return out;
}

}  // namespace tarnpoll::watch
