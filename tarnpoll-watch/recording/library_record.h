// A server record of libtarnpoll (tarnpoll_server) as a server of a list:
// the one place where a record's fields become the recorder's. The lists
// of the library are read with it (lib_source.cpp), and the tests' source
// of lists (testing/fake_source.cpp) makes records of its own and reads
// them with it too.
#pragma once

#include <tarnpoll/tarnpoll.h>

#include "model/server_state.h"

namespace tarnpoll::watch {

// The server of a record; its texts point where the record's do.
listed_server listed_from(const tarnpoll_server& record);

}  // namespace tarnpoll::watch
