// Clean shutdown of the local master (tools/tarnpoll-master): SIGTERM and
// SIGINT only raise a flag, which the master looks at between its waits, so
// it closes its sockets and frees its lists before it exits.
#pragma once

namespace tarnpoll {

// Installs the handlers. Interrupted waits return early (no restart), so
// the flag is seen within one wait.
void install_stop_signal_handlers();

// True once SIGTERM or SIGINT has arrived.
bool stop_requested();

}  // namespace tarnpoll
