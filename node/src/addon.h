// What the addon's files share: the data of one Node.js environment (the
// main thread's or a worker's), texts from arguments, and the library's
// errors as the JavaScript errors of lib/errors.js.
#pragma once

#include <napi.h>
#include <uv.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "tarnpoll/tarnpoll.h"

namespace tarnpoll_node {

struct session_core;

// One environment's own: nothing of the addon is shared between the
// environments of one process (worker threads each have theirs).
struct addon_data {
    napi_env env = nullptr;
    uv_loop_t* loop = nullptr;
    // Makes a TarnpollError of (code, message, syserr, detail); set by
    // lib/native.js.
    Napi::FunctionReference make_error;
    // Every session whose library session is not yet freed.
    std::unordered_set<session_core*> cores;
    // The environment is ending: nothing calls into JavaScript any more, and
    // the environment waits until every session's handles and work are gone.
    bool ending = false;
    napi_async_cleanup_hook_handle cleanup_hook = nullptr;
    // Jobs sent to the thread pool (the tests read them): large replies
    // decoded there (tarnpoll_decode_received), and those whose query ended
    // while the pool had them.
    double decoded_apart = 0;
    double abandoned_apart = 0;
    // Queries in flight now, and the most there were at once.
    double queries = 0;
    double queries_most = 0;
};

addon_data& data_of(Napi::Env env);

// Called when a session is freed (taken out of data.cores): the end of an
// ending environment waits for the last.
void core_gone(addon_data& data);

// A text argument for the library: a Buffer (lib/ gives texts as Latin-1
// bytes) without zero bytes. Throws a TarnpollError otherwise.
std::string text_argument(const Napi::CallbackInfo& info, std::size_t index);
// The same, or nothing for null and undefined.
std::optional<std::string> optional_text_argument(const Napi::CallbackInfo& info,
                                                  std::size_t index);

// A TarnpollError of the library's code with message (null: the library's
// fixed text for the code), the system's code and the detail (null or "":
// the message).
Napi::Error library_error(Napi::Env env, int code, const char* message, int syserr,
                          const char* detail = nullptr);

void add_catalogues(Napi::Env env, Napi::Object exports);
Napi::Function define_session(Napi::Env env);
// Ends every session of an ending environment: queries abandoned without a
// word, handles closed, sessions freed once the thread pool gives them back.
void end_sessions(addon_data& data);

}  // namespace tarnpoll_node
