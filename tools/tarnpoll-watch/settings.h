// The settings of tarnpoll-watch, from its command line and its
// configuration file.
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
#include <vector>

namespace tarnpoll::watch {

struct watch_settings {
    enum class command { record, status, help, version };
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
    int connect_timeout_ms = 0;  // 0: the library's own (21 s)
    int read_timeout_ms = 0;     // 0: the library's own (10 s)
    bool quiet = false;          // log only what went wrong
    std::string config;          // the file read, if any
};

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
