#include "cli/run_loop.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "catalog/game_catalog.h"
#include "common/fatal_error.h"
#include "common/ipv4_text.h"
#include "common/output_sink.h"
#include "common/program_exit.h"
#include "filter/filter.h"
#include "output/hex_dump.h"
#include "output/output.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "protocol/transport.h"

namespace tarnpoll {

namespace {

struct run_state {
    run_context& context;
    query_filter filter;
    std::uint32_t master_address = 0;
    socket_handle connection = no_socket;
};

[[noreturn]] void fail(output_sink& sink, std::string_view message) {
    report(sink, message_kind::always, message);
    end_program(1);
}

void connect_to_master(run_state& run) {
    run.connection = open_tcp_socket();
    if (run.connection == no_socket) fatal_socket_error();
    if (connect_socket(run.connection, run.master_address, run.context.settings.master_port) != 0)
        fatal_socket_error();
}

void query_game(run_state& run, std::string_view game_name) {
    run_context& context = run.context;
    query_settings& settings = context.settings;
    output_sink& sink = context.sink;
    reportf(sink, message_kind::progress, "Gamename:    %.*s\n", static_cast<int>(game_name.size()),
            game_name.data());
    if (run.connection == no_socket) connect_to_master(run);
    output_run output{settings.output, sink, context.detail_line,
                      context.command ? &*context.command : nullptr};
    open_game_output(output, game_name);

    std::span<const unsigned char> request =
        build_query(context.request, game_name, settings.action, run.filter);
    if (send_frame(context.frames, run.connection, 2, request.data(), request.size()) != 0)
        fail(sink, "\nError: connection closed during the sending of the data\n");

    frame_payload reply = receive_frame(context.frames, run.connection);
    if (reply.length < 0) fail(sink, "\nError: connection lost, no reply received\n");
    std::size_t n = static_cast<std::size_t>(reply.length);
    reportf(sink, message_kind::progress, "Receiving:   %lld bytes\n-----------------------\n",
            reply.length);
    dump_raw_reply(output, reply.data, n);
    decoded_reply list = decode_reply(reply.data, n, context.server_list, sink);

    if (settings.action == query_action::update) {
        report(sink, message_kind::always,
               "\n- update not yet implemented (only for debug), hex dump follows:\n");
        hex_dump(list.data, list.length, sink.standard_output);
        end_program(1);
    }

    std::uint32_t found = write_server_list(output, list.data, list.length);
    reportf(sink, message_kind::progress, "\n%u servers found\n\n", found);
    close_game_output(output);
}

void run_cycle(run_state& run, std::string_view names) {
    std::size_t start = 0;
    while (true) {
        std::size_t comma = names.find(',', start);
        std::string_view name = names.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        query_game(run, name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    close_socket(run.connection);
    run.connection = no_socket;
}

}  // namespace

std::uint32_t resolve_host(output_sink& sink, const char* host) {
    std::uint32_t address;
    if (parse_numeric_ipv4(host, &address)) return address;
    if (lookup_ipv4(host, &address)) return address;
    reportf(sink, message_kind::always, "\nError: Unable to resolv hostname (%s)\n", host);
    end_program(1);
}

int run_queries(run_context& context) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    query_settings& settings = context.settings;
    output_sink& sink = context.sink;

    std::string_view names;
    switch (settings.action) {
        case query_action::list:
            list_games(settings.output.output_stream, sink.quiet, settings.search_pattern);
            release_run_buffers(context);
            return 0;
        case query_action::update: names = ""; break;
        case query_action::query:
            if (!settings.game_names)
                fail(sink,
                     "\nError: The game is not available or has not been specified.\n"
                     "       Use -n to specify a gamename\n\n");
            names = *settings.game_names;
            break;
    }

    run_state run{context, {}, 0, no_socket};
    parse_filters(run.filter, settings.filter_text);
    run.master_address = resolve_host(sink, settings.master_host);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&run.master_address);
    ipv4_string target = ipv4_text({a[0], a[1], a[2], a[3]});
    reportf(sink, message_kind::always, "- target   %.*s : %hu\n", static_cast<int>(target.length),
            target.bytes, settings.master_port);

    while (true) {
        run_cycle(run, names);
        if (settings.loop_seconds == 0) break;
        if (settings.loop_seconds > 0) {
            flush_standard_output(sink);
            for (std::int32_t i = 0; i < settings.loop_seconds; ++i) sleep_one_second();
        }
    }
    release_run_buffers(context);
    return 0;
}

}  // namespace tarnpoll
