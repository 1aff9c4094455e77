#include "cli/run_loop.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "catalog/game_catalog.h"
#include "cli/fatal_error.h"
#include "common/grow_buffer.h"
#include "common/ipv4_text.h"
#include "common/messages.h"
#include "filter/filter.h"
#include "output/detail_line.h"
#include "output/hex_dump.h"
#include "output/output.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/frame.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "protocol/request.h"

namespace tarnpoll {

namespace {

struct run_state {
    query_settings& settings;
    query_filter filter;
    std::uint32_t master_address = 0;
    socket_handle connection = no_socket;
    byte_buffer server_list;
};

void connect_to_master(run_state& run) {
    run.connection = open_tcp_socket();
    if (run.connection == no_socket) fatal_socket_error();
    if (connect_socket(run.connection, run.master_address, run.settings.master_port) != 0)
        fatal_socket_error();
}

void query_game(run_state& run, std::string_view game_name) {
    query_settings& settings = run.settings;
    reportf(message_kind::progress, "Gamename:    %.*s\n", static_cast<int>(game_name.size()),
            game_name.data());
    if (run.connection == no_socket) connect_to_master(run);
    open_game_output(settings, game_name);

    std::span<const unsigned char> request = build_query(game_name, settings.action, run.filter);
    if (send_frame(run.connection, 2, request.data(), request.size()) != 0)
        fail("\nError: connection closed during the sending of the data\n");

    frame_payload reply = receive_frame(run.connection);
    if (reply.length < 0) fail("\nError: connection lost, no reply received\n");
    std::size_t n = static_cast<std::size_t>(reply.length);
    reportf(message_kind::progress, "Receiving:   %lld bytes\n-----------------------\n",
            reply.length);
    dump_raw_reply(settings, reply.data, n);
    decoded_reply list = decode_reply(reply.data, n, run.server_list);

    if (settings.action == query_action::update) {
        report(message_kind::always,
               "\n- update not yet implemented (only for debug), hex dump follows:\n");
        hex_dump(list.data, list.length, standard_output());
        end_program(1);
    }

    std::uint32_t found = walk_server_list(
        list.data, list.length, [&](const server_entry& entry) { write_server_entry(settings, entry); });
    reportf(message_kind::progress, "\n%u servers found\n\n", found);
    close_game_output(settings);
}

void run_cycle(run_state& run, std::string_view names) {
    std::size_t start = 0;
    while (true) {
        std::size_t comma = names.find(',', start);
        std::string_view name =
            names.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                : comma - start);
        query_game(run, name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    close_socket(run.connection);
    run.connection = no_socket;
}

void release_command_buffer(query_settings& settings) {
    if (settings.command) release_buffer(settings.command->command);
}

void release_run_buffers(run_state& run) {
    release_buffer(run.server_list);
    release_frame_buffers();
    release_request_buffer();
    release_detail_buffers();
    release_command_buffer(run.settings);
}

}  // namespace

std::uint32_t resolve_host(const char* host) {
    std::uint32_t address;
    if (parse_numeric_ipv4(host, &address)) return address;
    if (lookup_ipv4(host, &address)) return address;
    reportf(message_kind::always, "\nError: Unable to resolv hostname (%s)\n", host);
    end_program(1);
}

int run_queries(query_settings& settings) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::string_view names;
    switch (settings.action) {
        case query_action::list:
            list_games(settings, settings.search_pattern);
            release_command_buffer(settings);
            return 0;
        case query_action::update: names = ""; break;
        case query_action::query:
            if (!settings.game_names)
                fail(
                    "\nError: The game is not available or has not been specified.\n"
                    "       Use -n to specify a gamename\n\n");
            names = *settings.game_names;
            break;
    }

    run_state run{settings, {}, 0, no_socket, {}};
    parse_filters(run.filter, settings.filter_text);
    run.master_address = resolve_host(settings.master_host);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&run.master_address);
    ipv4_octets octets{a[0], a[1], a[2], a[3]};
    reportf(message_kind::always, "- target   %.*s : %hu\n",
            static_cast<int>(ipv4_text(octets).size()), ipv4_text(octets).data(),
            settings.master_port);

    while (true) {
        run_cycle(run, names);
        if (settings.loop_seconds == 0) break;
        if (settings.loop_seconds > 0) {
            flush_standard_output();
            for (std::int32_t i = 0; i < settings.loop_seconds; ++i) sleep_one_second();
        }
    }
    release_run_buffers(run);
    return 0;
}

}  // namespace tarnpoll
