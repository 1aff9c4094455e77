// tarnpoll-master: the project's own master server on this machine, for the
// demo, the end-to-end tests and the benchmarks. It answers tarnpoll's
// queries from a list file and/or synthetic servers, one connection at a
// time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "master_platform.h"
#include "master_replies.h"
#include "master_session.h"
#include "master_settings.h"
#include "platform/socket.h"
#include "server_sources.h"

namespace tarnpoll {

namespace {

int run_master(int argc, char** argv) {
    master_settings settings;
    parse_master_command_line(settings, argc, argv);
    install_stop_signal_handlers();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    master_catalog catalog;
    catalog.options.compress_above = settings.compress_above;
    catalog.options.scramble_mode = settings.scramble_mode;
    for (const std::string& path : settings.server_files) {
        std::string error;
        if (!load_server_file(catalog.table, path, error)) {
            master_log("Error: %s\n", error.c_str());
            return 2;
        }
    }

    // Before the lists are built, so a taken port is reported at once even
    // when building takes a while.
    socket_handle listener = listen_tcp(settings.listen_address, settings.port, 64);
    if (listener == no_socket) {
        master_log("Error: cannot listen on %s:%u: %s\n",
                settings.listen_text.c_str(), static_cast<unsigned>(settings.port),
                std::strerror(errno));
        return 1;
    }

    if (settings.generate_count > 0)
        generate_servers(catalog.table, settings.generate_game, settings.generate_count);
    std::string error;
    if (!prepare_catalog(catalog, error)) {
        master_log("Error: %s\n", error.c_str());
        close_socket(listener);
        return 1;
    }

    std::uint16_t port = local_port(listener);
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    master_log(
            "tarnpoll-master: serving %zu servers (%zu game names) on %s:%u\n",
            catalog.table.servers.size(), catalog.games.size(), settings.listen_text.c_str(),
            static_cast<unsigned>(port));

    session_buffers buffers;
    std::uint32_t served = 0;
    while (!stop_requested()) {
        // Short waits, so a stop signal is seen at once.
        if (wait_readable_ms(listener, 250) != 0) continue;
        socket_handle s = accept_connection(listener);
        if (s == no_socket) continue;
        serve_connection(s, settings, catalog, buffers);
        ++served;
        if (settings.max_connections != 0 && served >= settings.max_connections) break;
    }
    close_socket(listener);
    return 0;
}

}  // namespace

}  // namespace tarnpoll

int main(int argc, char** argv) {
    try {
        return tarnpoll::run_master(argc, argv);
    } catch (const std::bad_alloc&) {
        tarnpoll::master_log("%s",
                         "Error: out of memory while building the server lists\n");
        return 1;
    }
}
