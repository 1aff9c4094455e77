// The outbox's reads and the cursors' writes (see outbox.h).
#include "storing/outbox.h"

namespace tarnpoll::watch {

namespace {

constexpr const char* event_columns =
    "id, time, event, game, ip, port, hostport, numplayers, maxplayers, spectators, password, "
    "gamename, hostname, mapname, gamemode, gamemod, gametype, field, old_value, new_value, "
    "threshold, last_seen, master, error, down_since, failures, servers, expected";

constexpr const char* cursor_columns =
    "destination, kind, active, delivered_id, delivered, skipped, dropped, failed, timeouts, "
    "state, since, last_ok, last_error, nonce, status_message, status_digest, status_updated";

std::optional<std::int64_t> optional_integer(const row& r, int column) {
    if (r.is_null(column)) return std::nullopt;
    return r.integer(column);
}

event read_event(const row& r) {
    event e;
    e.id = r.integer(0);
    e.time = r.integer(1);
    e.type = std::string(r.bytes(2));
    e.game = std::string(r.bytes(3));
    e.ip = std::string(r.bytes(4));
    e.port = static_cast<std::uint16_t>(r.integer(5));
    if (!r.is_null(6)) {
        server_view v;
        v.hostport = static_cast<std::uint16_t>(r.integer(6));
        v.numplayers = static_cast<std::uint16_t>(r.integer(7));
        v.maxplayers = static_cast<std::uint16_t>(r.integer(8));
        v.spectators = static_cast<std::uint16_t>(r.integer(9));
        v.password = static_cast<std::uint8_t>(r.integer(10));
        v.gamename = r.bytes(11);
        v.hostname = r.bytes(12);
        v.mapname = r.bytes(13);
        v.gamemode = r.bytes(14);
        v.gamemod = r.bytes(15);
        v.gametype = r.bytes(16);
        pack_state(v, e.state);
    }
    e.field = std::string(r.bytes(17));
    e.old_value = std::string(r.bytes(18));
    e.new_value = std::string(r.bytes(19));
    e.threshold = r.is_null(20) ? -1 : static_cast<int>(r.integer(20));
    e.last_seen = r.integer(21);
    e.master = std::string(r.bytes(22));
    e.error = std::string(r.bytes(23));
    e.down_since = r.integer(24);
    e.failures = static_cast<int>(r.integer(25));
    e.servers = r.is_null(26) ? -1 : r.integer(26);
    e.expected = r.is_null(27) ? -1 : r.integer(27);
    return e;
}

cursor_row read_cursor(const row& r) {
    cursor_row c;
    c.destination = std::string(r.bytes(0));
    c.kind = std::string(r.bytes(1));
    c.active = r.integer(2) != 0;
    c.delivered_id = r.integer(3);
    c.delivered = r.integer(4);
    c.skipped = r.integer(5);
    c.dropped = r.integer(6);
    c.failed = r.integer(7);
    c.timeouts = r.integer(8);
    c.state = std::string(r.bytes(9));
    c.since = optional_integer(r, 10);
    c.last_ok = optional_integer(r, 11);
    c.last_error = std::string(r.bytes(12));
    c.nonce = std::string(r.bytes(13));
    c.status_message = std::string(r.bytes(14));
    c.status_digest = std::string(r.bytes(15));
    c.status_updated = optional_integer(r, 16);
    return c;
}

param optional(const std::optional<std::int64_t>& v) { return v ? param(*v) : param(); }
param text_or_null(const std::string& t) { return t.empty() ? param() : param(t); }

}  // namespace

std::vector<event> outbox_after(database& db, std::int64_t after, std::size_t limit) {
    std::vector<event> out;
    db.query(db.prepare(std::string("SELECT ") + event_columns +
                        " FROM outbox_events WHERE id > $1 ORDER BY id LIMIT $2"),
             {after, static_cast<std::int64_t>(limit)},
             [&](const row& r) { out.push_back(read_event(r)); });
    return out;
}

std::int64_t outbox_newest_id(database& db) {
    std::int64_t id = 0;
    db.query(db.prepare("SELECT COALESCE(MAX(id), 0) FROM outbox_events"), {},
             [&](const row& r) { id = r.integer(0); });
    return id;
}

cursor_row open_cursor(database& db, const std::string& destination, const std::string& kind,
                       const std::string& nonce, std::int64_t now) {
    db.begin();
    try {
        std::optional<cursor_row> found;
        db.query(db.prepare(std::string("SELECT ") + cursor_columns +
                            " FROM outbox_cursors WHERE destination = $1"),
                 {destination}, [&](const row& r) { found = read_cursor(r); });
        if (!found) {
            cursor_row c;
            c.destination = destination;
            c.kind = kind;
            c.delivered_id = outbox_newest_id(db);
            c.nonce = nonce;
            db.run(db.prepare("INSERT INTO outbox_cursors (destination, kind, active, "
                              "delivered_id, delivered, skipped, dropped, failed, timeouts, "
                              "state, nonce, updated) VALUES ($1, $2, 1, $3, 0, 0, 0, 0, 0, "
                              "'ok', $4, $5)"),
                   {destination, kind, c.delivered_id, nonce, now});
            found = c;
        } else {
            db.run(db.prepare("UPDATE outbox_cursors SET active = 1, kind = $2, updated = $3 "
                              "WHERE destination = $1"),
                   {destination, kind, now});
            found->kind = kind;
        }
        found->active = true;
        db.commit();
        return *found;
    } catch (...) {
        db.rollback();
        throw;
    }
}

void keep_only_cursors(database& db, const std::vector<std::string>& destinations) {
    db.begin();
    try {
        std::vector<std::string> names;
        db.query(db.prepare("SELECT destination FROM outbox_cursors WHERE active = 1"), {},
                 [&](const row& r) { names.emplace_back(r.bytes(0)); });
        statement off = db.prepare("UPDATE outbox_cursors SET active = 0 WHERE destination = $1");
        for (const std::string& n : names) {
            bool kept = false;
            for (const std::string& d : destinations) kept = kept || d == n;
            if (!kept) db.run(off, {n});
        }
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

void save_cursor(database& db, const cursor_row& c, std::int64_t now) {
    db.run(db.prepare("UPDATE outbox_cursors SET delivered_id = $2, delivered = $3, skipped = $4, "
                      "dropped = $5, failed = $6, timeouts = $7, state = $8, since = $9, "
                      "last_ok = $10, last_error = $11, status_message = $12, status_digest = "
                      "$13, status_updated = $14, updated = $15 WHERE destination = $1"),
           {c.destination, c.delivered_id, c.delivered, c.skipped, c.dropped, c.failed, c.timeouts,
            c.state, optional(c.since), optional(c.last_ok), text_or_null(c.last_error),
            text_or_null(c.status_message), text_or_null(c.status_digest),
            optional(c.status_updated), now});
}

std::vector<cursor_row> list_cursors(database& db) {
    std::vector<cursor_row> out;
    db.query(db.prepare(std::string("SELECT ") + cursor_columns +
                        " FROM outbox_cursors ORDER BY destination"),
             {}, [&](const row& r) { out.push_back(read_cursor(r)); });
    return out;
}

}  // namespace tarnpoll::watch
