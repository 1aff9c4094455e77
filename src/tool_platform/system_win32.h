// What the Windows files of this layer share among themselves.
#pragma once

namespace tarnpoll {

// The error mode the process had before process_startup turned the error
// dialogs off: a child gets it back, as it would have had without us.
unsigned startup_error_mode();

}  // namespace tarnpoll
