#include "cli/run_loop.h"

#include <cerrno>
#include <ctime>
#include <string_view>

#include "catalog/game_catalog.h"
#include "common/ipv4_text.h"
#include "filter/filter.h"
#include "output/hex_dump.h"
#include "output/output.h"
#include "output/output_sink.h"
#include "platform/socket.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "protocol/session.h"
#include "tool/fatal_error.h"
#include "tool/program_exit.h"
#include "tool_platform/system.h"

namespace tarnpoll {

namespace {

// The filter is parsed once per run and goes into every request. The context is only borrowed and
// has to outlive this.
struct run_state {
    run_context& context;
    query_filter filter;
};

[[noreturn]] void fail(output_sink& sink, std::string_view message) {
    report(sink, message_kind::always, message);
    end_program(1);
}

constexpr std::string_view send_failed =
    "\nError: connection closed during the sending of the data\n";
constexpr std::string_view no_reply = "\nError: connection lost, no reply received\n";
// The client keeps to the library's default limit, which the text names.
static_assert(default_max_list_bytes == std::size_t{512} << 20);
constexpr std::string_view list_too_large = "\nError: server list larger than 512 MiB\n";

// How the run ends when an exchange with the master fails.
[[noreturn]] void exchange_failed(output_sink& sink, const exchange_outcome& outcome) {
    switch (outcome.failure) {
        case exchange_failure::send: fail(sink, send_failed);
        case exchange_failure::send_timeout:
        case exchange_failure::read_timeout:
        case exchange_failure::closed:
        case exchange_failure::receive:
        case exchange_failure::protocol:
        case exchange_failure::deadline: fail(sink, no_reply);
        case exchange_failure::memory: fatal_system_error(ENOMEM);
        case exchange_failure::too_large: fail(sink, list_too_large);
        case exchange_failure::none:
        case exchange_failure::resolve:
        case exchange_failure::socket:
        case exchange_failure::connect:
        case exchange_failure::connect_timeout: break;
    }
    fatal_socket_error(outcome.error);
}

// Starting the connect can already fail, so run_exchange goes on only from a good start, and one
// check at the end covers both steps.
void connect_to_master(master_session& master, output_sink& sink) {
    exchange_outcome outcome = begin_connect(master);
    if (outcome.ok()) outcome = run_exchange(master);
    if (!outcome.ok()) exchange_failed(sink, outcome);
}

void query_game(run_state& run, std::string_view game_name) {
    run_context& context = run.context;
    query_settings& settings = context.settings;
    output_sink& sink = context.sink;
    master_session& master = context.master;
    reportf(sink, message_kind::progress, "Gamename:    %.*s\n", static_cast<int>(game_name.size()),
            game_name.data());
    if (master.connection == no_socket) connect_to_master(master, sink);
    output_run output{settings.output, sink, context.detail_line,
                      context.command ? &*context.command : nullptr};
    open_game_output(output, game_name);

    request_kind kind =
        settings.action == query_action::update ? request_kind::update : request_kind::query;
    std::span<const unsigned char> request =
        build_query(context.request, game_name, kind, run.filter);
    // A reply too large to hold a list within the limit is refused at its
    // header, before any of it is read.
    master.limits.max_payload = payload_bound_for(default_max_list_bytes);
    exchange_outcome outcome = begin_exchange(master, request);
    if (outcome.ok()) outcome = run_exchange(master);
    if (!outcome.ok()) exchange_failed(sink, outcome);

    std::span<unsigned char> reply = received_payload(master);
    reportf(sink, message_kind::progress, "Receiving:   %llu bytes\n-----------------------\n",
            static_cast<unsigned long long>(reply.size()));
    dump_raw_reply(output, reply.data(), reply.size());
    // Decompressed on every processor (up to 8), with the bytes and codes of
    // one; a list beyond the limit stops unpacking there.
    decoded_reply list = decode_reply(reply.data(), reply.size(), context.server_list,
                                      default_decode_threads(), default_max_list_bytes);
    if (list.too_large) fail(sink, list_too_large);
    if (list.bz_error != 0) {
        reportf(sink, message_kind::always, "\nError: invalid bz2 compressed data (%d)\n",
                list.bz_error);
        end_program(1);
    }

    if (kind == request_kind::update) {
        report(sink, message_kind::always,
               "\n- update not yet implemented (only for debug), hex dump follows:\n");
        hex_dump(list.data, list.length, sink.standard_output);
        end_program(1);
    }

    std::uint32_t found = write_server_list(output, list.data, list.length);
    reportf(sink, message_kind::progress, "\n%u servers found\n\n", found);
    close_game_output(output);
}

// Splits at commas and keeps empty parts: "a,,b" queries "a", "" and "b", and an empty text
// queries one empty name. For "a,b" the first comma is at 1, which gives "a" and start 2; the next
// find fails, so the rest, "b", is the last name.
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
    // Closed before the pause between cycles, so the next cycle connects anew instead of relying
    // on a connection that sat idle.
    close_connection(run.context.master);
}

// The master of the settings, resolved once for the whole run.
void prepare_master(run_context& context) {
    master_session& master = context.master;
    const query_settings& settings = context.settings;
    master.host = settings.master_host;
    master.port = settings.master_port;
    // The random byte of every request comes from a generator seeded from
    // the time, as it was with the C runtime's rand.
    master.random.state = static_cast<std::uint32_t>(std::time(nullptr));
    // A host that can't be resolved ends the run before any game is reported; later cycles use the
    // address found here.
    if (!resolve_master(master).ok()) {
        reportf(context.sink, message_kind::always, "\nError: Unable to resolv hostname (%s)\n",
                master.host.c_str());
        end_program(1);
    }
}

}  // namespace

int run_queries(run_context& context) {
    query_settings& settings = context.settings;
    output_sink& sink = context.sink;

    std::string_view names;
    switch (settings.action) {
        case query_action::list:
            sink_write(sink, settings.output.output_stream,
                       game_listing(sink.quiet, settings.search_pattern));
            context.keep_output_files = true;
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

    run_state run{context, {}};
    parse_filters(run.filter, settings.filter_text);
    prepare_master(context);
    const unsigned char* a = master_address(context.master).bytes.data();
    ipv4_string target = ipv4_text({a[0], a[1], a[2], a[3]});
    reportf(sink, message_kind::always, "- target   %.*s : %hu\n", static_cast<int>(target.length),
            target.bytes, settings.master_port);

    while (true) {
        run_cycle(run, names);
        // The file of -o holds every cycle's lists so far, whole.
        output_run output{settings.output, sink, context.detail_line, nullptr};
        commit_named_files(output, settings.loop_seconds != 0);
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
