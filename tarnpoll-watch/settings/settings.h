// The settings of tarnpoll-watch, from its command line and its
// configuration file. `record` and `serve` read the same file: each takes
// the settings it knows the meaning of (serve: db, listen, every,
// quiet and those of the web server).
//
// The configuration file has one setting a line, "name = value", with the
// names of the long options (without their dashes) and the same values:
//
//     # /etc/tarnpoll-watch.conf
//     master = master.example.net:12451
//     master = backup.example.net
//     games = UT2004,CoD4
//     every = 60
//     db = /var/lib/tarnpoll-watch/watch.db
//
// Blank lines and lines starting with '#' are skipped; "master" may be
// given more than once (the masters in order of preference). A setting
// given on the command line wins over the file; --master given there
// replaces the file's masters.
//
// The destinations of the events beyond --events and --on-event (Discord,
// Matrix, Slack, any webhook) are sections of the file only, each from a
// line "[destination NAME]" to the next section or the end:
//
//     [destination community]
//     type = discord
//     url-file = /etc/tarnpoll-watch/discord-url
//     events = server_appeared,server_vanished
//     games = UT2004
//
// Secrets (a webhook URL that is its own key, an access token, a signing
// key) come from a file (name-file) or an environment variable (name-env),
// never from the file's text or the command line, and are never shown.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnpoll::watch {

// One destination of the events (a section of the configuration file).
struct destination_settings {
    std::string name;
    std::string type;        // discord, matrix, slack, webhook
    std::string url;         // discord, slack, webhook: where to post (a secret for the first two)
    std::string homeserver;  // matrix
    std::string room;
    std::string token;    // matrix: the access token (a secret)
    std::string secret;   // webhook: the key of the HMAC-SHA256 signature (a secret), or ""
    std::string ca_file;  // certificates to trust instead of the system's, or ""
    // Which events: their kinds, games and servers ("IP:PORT"); empty: all.
    std::vector<std::string> events;
    std::vector<std::string> games;
    std::vector<std::string> servers;
    int min_interval = 0;         // seconds between two events of one server (or master); 0: none
    bool status_message = false;  // discord, matrix: one message kept up to date
    int status_interval = 60;     // seconds between two edits of it at least
    int backlog = -1;             // -1: the run's event_backlog
    int attempts = 8;             // tries of one message before it is given up
    int where_line = 0;           // the line of the file that began it, for messages
};

struct watch_settings {
    enum class command { record, status, serve, help, version };
    command what = command::record;

    std::vector<std::string> masters;  // empty: localhost:12451
    std::vector<std::string> games;    // as given; "all" is expanded by the caller
    std::string filter;
    int every = 60;  // seconds
    std::string db = "tarnpoll-watch.db";
    bool once = false;
    std::string events;    // a file, "-" for standard output, "" for none
    std::string on_event;  // a command, "" for none
    int gone_after = 3;
    int players_above = -1;  // -1: no players events
    // Events not yet taken that a destination may hold before the oldest
    // are dropped (and counted).
    int event_backlog = 10000;
    int hook_timeout_ms = 10000;  // one run of --on-event
    std::string public_url;       // the pages' address, for links in messages
    std::vector<destination_settings> destinations;
    // How the masters serve each game: "fallback" (alternatives, in order)
    // or "merge" (every master asked, the lists merged). The default, then
    // games by name as given (GAME:MODE).
    std::string master_mode = "fallback";
    std::vector<std::pair<std::string, std::string>> game_master_modes;
    // A complete list below this share of the last trusted one is suspect
    // until as many lists in a row have been.
    int suspect_share = 50;  // percent; 0: none is
    int suspect_cycles = 180;
    int keep_raw = 30;           // days; 0: forever
    int keep_totals = 400;       // days; 0: forever
    int keep_hourly = 90;        // days of the servers' hourly rollups; 0: forever
    int keep_daily = 0;          // days of their daily rollups; 0: forever
    int connect_timeout_ms = 0;  // 0: the library's own (21 s)
    int read_timeout_ms = 0;     // 0: the library's own (10 s)
    bool quiet = false;          // log only what went wrong
    std::string config;          // the file read, if any

    // The web page, the JSON API and the metrics (serve, record --serve).
    bool serve = false;                        // record: serve as well
    std::string listen = "127.0.0.1:8080";     // HOST:PORT; port 0 picks a free one
    int max_connections = 256;                 // HTTP connections served at once
    int max_connections_per_address = 128;     // 0: no limit
    std::vector<std::string> allowed_hosts;    // empty: the listening host and localhost
    int rate_limit = 0;                        // requests a second per address; 0: none
    std::string access_log;                    // a file, "-" for standard output, "" for none
    std::string access_log_format = "common";  // or json
    // The pages that may frame the embeds' cards (the sources of CSP's
    // frame-ancestors), "*" for any.
    std::string embed_ancestors = "*";
};

// True when the lists of game (as the catalogue spells it) are merged.
bool merges_game(const watch_settings& s, const std::string& game);

// Game names as settings give them: the same ignoring the case of A-Z.
bool same_game_name(std::string_view a, std::string_view b);

// Splits "HOST:PORT" ("127.0.0.1:8080", "[::1]:8080", "localhost:0") into
// the host (without brackets) and the port. False for anything else.
bool split_listen(std::string_view text, std::string& host, int& port);

// Reads argv (a command, then options) and, when --config is among them,
// the file it names, which text_of reads (it returns false when it cannot,
// with the reason in text). On an error returns false with a message
// ("unknown option '--evry'", "watch.conf:3: every must be a number from 1
// to 86400").
bool read_settings(int argc, const char* const* argv, watch_settings& out, std::string& error,
                   bool (*text_of)(const std::string& path, std::string& text));

// The text of --help.
const char* usage_text();

}  // namespace tarnpoll::watch
