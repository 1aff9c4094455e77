// `serve` and `record --serve` (see serve.h).
#include "serving/serve.h"

#include <cstdio>
#include <stdexcept>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "storing/database.h"
#include "storing/history.h"
#include "storing/schema.h"

namespace tarnpoll::watch {

// Both ways to fail, an address that cannot be parsed and a server that cannot be made, are logged
// here and give null; run_serve turns that into exit_listen.
std::unique_ptr<web_server> start_serving(const watch_settings& settings, bool counts_events) {
    web_server_options options;
    options.db = settings.db;
    options.max_connections = settings.max_connections;
    options.max_connections_per_address = settings.max_connections_per_address;
    options.allowed_hosts = settings.allowed_hosts;
    options.rate_limit = settings.rate_limit;
    options.access_log = settings.access_log;
    options.access_log_json = settings.access_log_format == "json";
    options.every = settings.every;
    options.counts_events = counts_events;
    options.embed_ancestors = settings.embed_ancestors;
    // This also fills in the host and port, so it has to come before the server is made from the
    // options.
    if (!split_listen(settings.listen, options.host, options.port)) {
        log_line("cannot listen on %s: not HOST:PORT", settings.listen.c_str());
        return nullptr;
    }
    std::unique_ptr<web_server> server;
    try {
        server = std::make_unique<web_server>(options);
    } catch (const std::exception& e) {
        log_line("%s", e.what());
        return nullptr;
    }
    server->start();
    // The first line of standard output, as every listening program of
    // this project writes it, so that a script started it on port 0.
    std::printf("%d\n", server->port());
    // Output to a pipe is buffered; without the flush a script waiting for the port would not see
    // it while the server runs.
    std::fflush(stdout);
    if (!settings.quiet) {
        bool v6 = options.host.find(':') != std::string::npos;
        log_line("serving http://%s%s%s:%d/ from %s", v6 ? "[" : "", options.host.c_str(),
                 v6 ? "]" : "", server->port(), redacted_target(settings.db).c_str());
    }
    return server;
}

int run_serve(const watch_settings& settings) {
    const std::string shown = redacted_target(settings.db);
    try {
        database_options options;
        options.read_only = true;
        // This connection is for the checks alone: it closes at the end of the try block, and the
        // server gets the database's target through the settings.
        std::unique_ptr<database> db = open_database(settings.db, options);
        int version = stored_schema_version(*db);
        // Tested before the older versions, since 0 is below the known version too and would
        // otherwise get the advice to upgrade.
        if (version == 0) {
            log_line("%s holds no recording of tarnpoll-watch (run tarnpoll-watch record first)",
                     shown.c_str());
            return exit_database;
        }
        if (version > schema_version_known()) {
            log_line("%s has schema version %d, newer than this program's %d", shown.c_str(),
                     version, schema_version_known());
            return exit_database;
        }
        // The database is open for reading only, so the upgrade is left to the recorder.
        if (version < schema_version_known()) {
            log_line(
                "%s has schema version %d, older than this program's %d: start the "
                "recorder once, which upgrades it",
                shown.c_str(), version, schema_version_known());
            return exit_database;
        }
    } catch (const database_error& e) {
        log_line("cannot read the database %s: %s", shown.c_str(), e.what());
        return exit_database;
    }
    // Installed before the server starts, so that a stop signal arriving during the start is not
    // lost to the loop below.
    install_signal_handlers();
    std::unique_ptr<web_server> server = start_serving(settings);
    if (!server) return exit_listen;
    while (stop_requests() == 0) sleep_until(steady_seconds() + 3600);
    server->stop();
    if (!settings.quiet) log_line("stopped");
    return exit_ok;
}

}  // namespace tarnpoll::watch
