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
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::watch {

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
    int players_above = -1;      // -1: no players events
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
};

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
