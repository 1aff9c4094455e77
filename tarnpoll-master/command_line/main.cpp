// tarnpoll-master: the project's own master server on this machine, for the
// demo, the end-to-end tests, the benchmarks and users who try their scripts.
// It answers tarnpoll's queries from a list file and/or synthetic servers,
// to many connections at once (master_loop.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "command_line/master_settings.h"
#include "event_loop/event_loop.h"
#include "log/master_log.h"
#include "replies/master_replies.h"
#include "servers/server_sources.h"
#include "system/master_platform.h"

namespace tarnpoll {

namespace {

// Generous, so that a burst of clients connecting together waits in the
// kernel's queue rather than having its SYNs dropped.
constexpr int listen_backlog = 1024;

// Fewer connections than --max-open when the limit of open files is lower:
// the loop's own descriptors and the server files need a few.
void fit_descriptor_limit(loop_settings& loop) {
    std::uint64_t descriptors = raise_descriptor_limit();
    constexpr std::uint64_t spare_descriptors = 32;
    if (descriptors == 0 || descriptors >= loop.max_open + spare_descriptors) return;
    std::uint64_t most =
        descriptors > 2 * spare_descriptors ? descriptors - spare_descriptors : descriptors / 2;
    if (most == 0) most = 1;
    loop.max_open = static_cast<std::uint32_t>(most);
    write_error_text("tarnpoll-master: the limit of open files is " + std::to_string(descriptors) +
                     ": at most " + std::to_string(most) + " connections at once\n");
}

// The servers of the files, in order, and their warnings. The exit status
// when they end the start, else 0.
int load_server_files(const master_settings& settings, master_catalog& catalog) {
    std::vector<std::string> warnings;
    for (const std::string& path : settings.server_files) {
        std::string load_error;
        if (!load_server_file(catalog.table, path, settings.max_servers, warnings, load_error)) {
            write_error_text("Error: " + load_error + "\n");
            return 2;
        }
    }
    std::string warning_text;
    for (const std::string& warning : warnings) warning_text += "Warning: " + warning + "\n";
    write_error_text(warning_text);
    if (settings.strict && !warnings.empty()) {
        write_error_text("Error: " + std::to_string(warnings.size()) +
                         (warnings.size() == 1 ? " warning" : " warnings") +
                         " about the server files, fatal with --strict\n");
        return 2;
    }
    return 0;
}

// Listens, builds the lists and serves until the loop ends.
int serve(const master_settings& settings, master_catalog& catalog,
          master_descriptor stop_signals) {
    // Before the lists are built, so a taken port is reported at once even
    // when building takes a while.
    int error = 0;
    master_descriptor listener =
        listen_nonblocking(settings.listen_address, settings.port, listen_backlog, error);
    if (listener == no_master_descriptor) {
        write_error_text("Error: cannot listen on " + settings.listen_text + ":" +
                         std::to_string(settings.port) + ": " + error_text(error) + "\n");
        return 1;
    }

    if (settings.generate_count > 0)
        generate_servers(catalog.table, settings.generate_game, settings.generate_count);
    std::string build_error;
    if (!prepare_catalog(catalog, static_cast<std::uint8_t>(std::rand()), build_error)) {
        write_error_text("Error: " + build_error + "\n");
        close_master_descriptor(listener);
        return 1;
    }

    std::uint16_t port = bound_port(listener);
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    write_error_text("tarnpoll-master: serving " + std::to_string(catalog.table.servers.size()) +
                     " servers (" + std::to_string(catalog.games.size()) + " game names) on " +
                     settings.listen_text + ":" + std::to_string(port) + "\n");
    return run_event_loop({listener, stop_signals}, settings.loop, catalog);
}

int run_master(int argc, char** argv) {
    master_settings settings;
    parse_master_command_line(settings, argc, argv);
    // Before any thread exists, so that every thread leaves the stop signals
    // to the loop's descriptor.
    int error = 0;
    master_descriptor stop_signals = open_stop_signals(error);
    if (stop_signals == no_master_descriptor) {
        write_error_text("Error: cannot watch for stop signals: " + error_text(error) + "\n");
        return 1;
    }
    fit_descriptor_limit(settings.loop);
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    master_catalog catalog;
    catalog.options.compress_above = settings.compress_above;
    catalog.options.scramble_mode = settings.scramble_mode;
    int status = load_server_files(settings, catalog);
    if (status == 0) status = serve(settings, catalog, stop_signals);
    close_master_descriptor(stop_signals);
    return status;
}

}  // namespace

}  // namespace tarnpoll

int main(int argc, char** argv) {
    try {
        return tarnpoll::run_master(argc, argv);
    } catch (const std::bad_alloc&) {
        tarnpoll::write_error_text("Error: out of memory while building the server lists\n");
        return 1;
    }
}
