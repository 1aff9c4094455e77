// Sessions for JavaScript: a library session driven by the environment's
// libuv loop through the library's non-blocking form.
//
// A query waits on one uv_poll_t for its socket and one uv_timer_t for the
// library's wait (tarnpoll_timeout_ms, which counts the query's deadline,
// TARNPOLL_OPT_DEADLINE_MS); no thread waits for it. Every step is taken on
// the loop's thread: a step does a bounded amount of work, a host name is
// looked up on a thread of the library's own (its socket is the one to
// wait on meanwhile), and a large reply is left undecoded by the step that
// receives it (TARNPOLL_OPT_DECODE_APART). That reply is decoded
// (tarnpoll_decode_received) and made into columns in the thread pool,
// under a second timer for what is left of the deadline: the library's
// does not count the decoding. The poll handle is closed before every step
// and opened again after it on the socket the library then names: a step
// may close its socket, and the number of a closed descriptor can come
// back at once for a socket of another query, which a handle left open on
// the old number would take out of the loop's epoll set when it closed.
//
// The JavaScript object (native_session) and what its query needs beyond it
// (session_core) are apart: the core lives until its handles are closed and
// the thread pool has given it back, whenever the object goes.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addon.h"
#include "columns.h"

namespace tarnpoll_node {

class native_session;

namespace {

// Replies whose payload, or compressed list, is larger than this are
// decoded in the thread pool (TARNPOLL_OPT_DECODE_APART): bzip2 and the
// records of some 2,000 servers and more.
constexpr long long apart_bytes = 64 * 1024;

enum class job { none, resolve, decode };

}  // namespace

struct session_core {
    addon_data* addon = nullptr;
    napi_env env = nullptr;
    uv_loop_t* loop = nullptr;
    tarnpoll_session* session = nullptr;
    // Held by a thread of the pool while it uses the session, and by the
    // calls of the loop's thread that may meet it there (setopt).
    std::mutex mutex;
    native_session* wrapper = nullptr;  // null once the JavaScript object is gone
    bool closed = false;                // freed once nothing of it is in flight
    int depth = 0;                      // calls of ours on the stack that use it

    // The query in flight: its deadline (0: none) from when it started, in
    // the loop's time, and the timer of what is left of it while its reply
    // is decoded in the pool.
    bool querying = false;
    std::uint64_t deadline_ms = 0;
    std::uint64_t started = 0;
    uv_poll_t* poll = nullptr;
    uv_timer_t* wait_timer = nullptr;
    uv_timer_t* deadline_timer = nullptr;
    Napi::FunctionReference callback;
    napi_async_context context = nullptr;
    int handles_open = 0;

    // Work in the thread pool: one job at a time. A job whose query ended
    // meanwhile (cancelled, past its deadline, session closed) is abandoned:
    // its outcome is dropped and the connection closed when it comes back.
    job running = job::none;
    bool abandoned = false;
    uv_work_t work{};
    int work_code = TARNPOLL_OK;
    std::string work_message;
    std::string work_detail;
    int work_syserr = 0;
    tarnpoll_list* work_list = nullptr;
    columns work_columns;
    bool work_columns_made = false;
    char address[46] = {};  // any address as text, terminated
    std::uint16_t port = 0;

    // resolve() on its own, and the calls waiting for the session to be idle.
    Napi::FunctionReference resolve_callback;
    napi_async_context resolve_context = nullptr;
    std::vector<Napi::FunctionReference> idle_waiters;
};

class native_session : public Napi::ObjectWrap<native_session> {
  public:
    explicit native_session(const Napi::CallbackInfo& info);
    ~native_session() override;

    session_core* core = nullptr;

  private:
    session_core& live(Napi::Env env);
    Napi::Value setopt(const Napi::CallbackInfo& info);
    Napi::Value query(const Napi::CallbackInfo& info);
    Napi::Value resolve(const Napi::CallbackInfo& info);
    Napi::Value cancel(const Napi::CallbackInfo& info);
    Napi::Value disconnect(const Napi::CallbackInfo& info);
    Napi::Value close(const Napi::CallbackInfo& info);
    Napi::Value busy(const Napi::CallbackInfo& info);
    Napi::Value when_idle(const Napi::CallbackInfo& info);

    friend Napi::Function define_session(Napi::Env env);
};

namespace {

void arm(session_core* c);
void free_if_done(session_core* c);

// Keeps a core while a call of ours uses it: a JavaScript callback it makes
// may close the session, which is then freed only when the call is done.
class hold {
  public:
    explicit hold(session_core* c) : c_(c) { ++c_->depth; }
    ~hold() {
        --c_->depth;
        free_if_done(c_);
    }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

  private:
    session_core* c_;
};

bool idle(const session_core* c) { return !c->querying && c->running == job::none; }

void free_if_done(session_core* c) {
    if (!c->closed || c->depth > 0 || !idle(c) || c->handles_open > 0) return;
    tarnpoll_close(c->session);
    c->session = nullptr;
    if (c->wrapper != nullptr) c->wrapper->core = nullptr;
    addon_data* addon = c->addon;
    addon->cores.erase(c);
    delete c;
    core_gone(*addon);
}

// Handles are made and freed as uv_any_handle, whatever their kind.
void handle_closed(uv_handle_t* handle) {
    auto* c = static_cast<session_core*>(handle->data);
    delete reinterpret_cast<uv_any_handle*>(handle);
    --c->handles_open;
    free_if_done(c);
}

template <class Handle>
void close_handle(Handle*& handle) {
    if (handle == nullptr) return;
    uv_close(reinterpret_cast<uv_handle_t*>(handle), handle_closed);
    handle = nullptr;
}

uv_timer_t* open_timer(session_core* c) {
    auto* timer = reinterpret_cast<uv_timer_t*>(new uv_any_handle);
    uv_timer_init(c->loop, timer);
    timer->data = c;
    ++c->handles_open;
    return timer;
}

Napi::Value latin1(Napi::Env env, const std::string& text) {
    napi_value value;
    napi_create_string_latin1(env, text.data(), text.size(), &value);
    return Napi::Value(env, value);
}

// Calls a callback of lib/ from the loop, as Node calls its own: in its
// async context, with the microtasks it queues run before we go on. An
// exception it throws becomes the process's uncaught exception.
void invoke(Napi::Env env, Napi::FunctionReference& function, napi_async_context context,
            const std::vector<napi_value>& args) {
    napi_value receiver;
    napi_get_global(env, &receiver);
    napi_value result;
    napi_make_callback(env, context, receiver, function.Value(), args.size(), args.data(), &result);
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        napi_value error;
        napi_get_and_clear_last_exception(env, &error);
        napi_fatal_exception(env, error);
    }
}

napi_async_context new_context(Napi::Env env, const char* name) {
    napi_value resource_name;
    napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name);
    napi_async_context context = nullptr;
    napi_async_init(env, Napi::Object::New(env), resource_name, &context);
    return context;
}

// What a finished query hands its callback: taken out of the core before
// the call, so that the callback may start the next query at once.
struct ending {
    Napi::FunctionReference callback;
    napi_async_context context = nullptr;
};

// Ends the query's state: its waits closed, the object no longer held.
ending end_query(session_core* c) {
    close_handle(c->poll);
    close_handle(c->wait_timer);
    close_handle(c->deadline_timer);
    if (c->querying) --c->addon->queries;
    c->querying = false;
    if (c->wrapper != nullptr) c->wrapper->Unref();
    ending e;
    e.callback = std::move(c->callback);
    e.context = c->context;
    c->context = nullptr;
    return e;
}

void finish(Napi::Env env, ending& e, const std::vector<napi_value>& args) {
    if (!e.callback.IsEmpty()) invoke(env, e.callback, e.context, args);
    if (e.context != nullptr) napi_async_destroy(env, e.context);
}

void drop(Napi::Env env, ending& e) {
    e.callback.Reset();
    if (e.context != nullptr) napi_async_destroy(env, e.context);
}

// The calls waiting for the session to be idle, once it is.
void wake_idle_waiters(session_core* c) {
    if (!idle(c) || c->idle_waiters.empty() || c->addon->ending) return;
    std::vector<Napi::FunctionReference> waiters = std::move(c->idle_waiters);
    c->idle_waiters.clear();
    Napi::Env env(c->env);
    Napi::HandleScope scope(env);
    for (Napi::FunctionReference& waiter : waiters) {
        napi_async_context context = new_context(env, "tarnpoll.idle");
        invoke(env, waiter, context, {});
        napi_async_destroy(env, context);
    }
}

// callback(code, message, syserr, detail): the query failed.
void fail_query(session_core* c, int code, const std::string& message, int syserr,
                const std::string& detail) {
    ending e = end_query(c);
    if (c->addon->ending) return drop(Napi::Env(c->env), e);
    Napi::Env env(c->env);
    Napi::HandleScope scope(env);
    finish(env, e,
           {Napi::Number::New(env, code), latin1(env, message), Napi::Number::New(env, syserr),
            latin1(env, detail.empty() ? message : detail)});
}

void fail_with_session_error(session_core* c, int code) {
    fail_query(c, code, tarnpoll_errmsg(c->session), tarnpoll_syserr(c->session),
               tarnpoll_errdetail(c->session));
}

void fail_for_memory(session_core* c) {
    fail_query(c, TARNPOLL_ERR_MEMORY, tarnpoll_strerror(TARNPOLL_ERR_MEMORY), 0, {});
}

// The words of the library's TARNPOLL_ERR_DEADLINE, for the part of the
// deadline that the binding keeps.
std::string deadline_detail(const session_core* c, const char* doing) {
    return "the query's deadline of " + std::to_string(c->deadline_ms) + " ms passed " + doing;
}

// callback(0, "", 0, "", list): the query's list, which the value takes
// over.
void deliver_list(session_core* c, tarnpoll_list* list, columns&& made) {
    if (c->addon->ending) {
        tarnpoll_list_free(list);
        ending e = end_query(c);
        return drop(Napi::Env(c->env), e);
    }
    Napi::Env env(c->env);
    Napi::HandleScope scope(env);
    Napi::Value value;
    try {
        value = list_value(env, list, std::move(made));
    } catch (const Napi::Error&) {
        // No memory for the values (the list is gone with them).
        return fail_for_memory(c);
    }
    ending e = end_query(c);
    finish(env, e,
           {Napi::Number::New(env, TARNPOLL_OK), latin1(env, ""), Napi::Number::New(env, 0),
            latin1(env, ""), value});
}

void after_job(uv_work_t* work, int status);

void run_job(uv_work_t* work) {
    auto* c = static_cast<session_core*>(work->data);
    std::lock_guard<std::mutex> lock(c->mutex);
    switch (c->running) {
        case job::resolve:
            c->work_code =
                tarnpoll_resolve_address(c->session, c->address, sizeof c->address, &c->port);
            break;
        case job::decode:
            c->work_code = tarnpoll_decode_received(c->session, &c->work_list);
            if (c->work_code == TARNPOLL_OK)
                c->work_columns_made = make_columns(c->work_list, c->work_columns);
            break;
        case job::none: return;
    }
    // The message is the session's until its next call, which the loop's
    // thread may make (setopt) before this job is handed back.
    c->work_message = tarnpoll_errmsg(c->session);
    c->work_detail = tarnpoll_errdetail(c->session);
    c->work_syserr = tarnpoll_syserr(c->session);
}

void queue_job(session_core* c, job kind) {
    c->running = kind;
    c->abandoned = false;
    c->work_code = TARNPOLL_OK;
    c->work_message.clear();
    c->work_detail.clear();
    c->work_syserr = 0;
    c->work_columns = columns{};
    c->work_columns_made = false;
    c->work.data = c;
    if (kind == job::decode) ++c->addon->decoded_apart;
    if (c->wrapper != nullptr) c->wrapper->Ref();
    int r = uv_queue_work(c->loop, &c->work, run_job, after_job);
    if (r != 0) {
        // Only for a loop that is closing. A reply waiting to be decoded
        // goes with the connection.
        c->running = job::none;
        if (c->wrapper != nullptr) c->wrapper->Unref();
        if (kind == job::decode) tarnpoll_disconnect(c->session);
        if (c->querying) fail_query(c, TARNPOLL_ERR_MISUSE, uv_strerror(r), 0, {});
    }
}

void deadline_passed(uv_timer_t* timer);

// A step gave TARNPOLL_DECODE: the reply is decoded in the pool, within
// what is left of the deadline.
void decode_apart(session_core* c) {
    if (c->deadline_ms != 0) {
        std::uint64_t ends = c->started + c->deadline_ms;
        std::uint64_t now = uv_now(c->loop);
        if (now >= ends) {
            tarnpoll_disconnect(c->session);
            return fail_query(c, TARNPOLL_ERR_DEADLINE, tarnpoll_strerror(TARNPOLL_ERR_DEADLINE), 0,
                              deadline_detail(c, "before the reply was decoded"));
        }
        c->deadline_timer = open_timer(c);
        uv_timer_start(c->deadline_timer, deadline_passed, ends - now, 0);
    }
    queue_job(c, job::decode);
}

// The list of a step of the loop's thread: a small one (a large one is
// decoded apart), made into columns here.
void list_arrived(session_core* c, tarnpoll_list* list) {
    columns made;
    if (!make_columns(list, made)) {
        tarnpoll_list_free(list);
        return fail_for_memory(c);
    }
    deliver_list(c, list, std::move(made));
}

void take_step(session_core* c) {
    hold kept(c);
    close_handle(c->poll);
    uv_timer_stop(c->wait_timer);
    tarnpoll_list* list = nullptr;
    int code = tarnpoll_step(c->session, &list);
    if (code == TARNPOLL_AGAIN) return arm(c);
    if (code == TARNPOLL_DECODE) return decode_apart(c);
    if (code != TARNPOLL_OK) return fail_with_session_error(c, code);
    list_arrived(c, list);
}

void socket_ready(uv_poll_t* poll, int, int) {
    // An error on the socket (status < 0) is the library's to find and name.
    take_step(static_cast<session_core*>(poll->data));
}

void wait_passed(uv_timer_t* timer) { take_step(static_cast<session_core*>(timer->data)); }

// Waits for the socket and the events the library names, or for its wait to
// pass.
void arm(session_core* c) {
    tarnpoll_socket_t socket = tarnpoll_socket(c->session);
    int events = tarnpoll_events(c->session);
    int wait_ms = tarnpoll_timeout_ms(c->session);
    if (socket != TARNPOLL_NO_SOCKET && events != 0) {
        auto* poll = reinterpret_cast<uv_poll_t*>(new uv_any_handle);
        int r = uv_poll_init(c->loop, poll, socket);
        if (r != 0) {
            delete reinterpret_cast<uv_any_handle*>(poll);
            tarnpoll_disconnect(c->session);
            return fail_query(c, TARNPOLL_ERR_SOCKET, uv_strerror(r), 0, {});
        }
        poll->data = c;
        ++c->handles_open;
        c->poll = poll;
        uv_poll_start(poll,
                      ((events & TARNPOLL_WAIT_READ) != 0 ? UV_READABLE : 0) |
                          ((events & TARNPOLL_WAIT_WRITE) != 0 ? UV_WRITABLE : 0),
                      socket_ready);
    }
    uv_timer_start(c->wait_timer, wait_passed, static_cast<std::uint64_t>(std::max(wait_ms, 0)), 0);
}

// Starts the library's query under the query's deadline: TARNPOLL_OK, or
// its code with the message in the session.
int begin(session_core* c, const std::string& game, const std::optional<std::string>& filter) {
    int code = tarnpoll_setopt(c->session, TARNPOLL_OPT_DEADLINE_MS,
                               static_cast<long long>(c->deadline_ms));
    if (code == TARNPOLL_OK)
        code = tarnpoll_query_start(c->session, game.c_str(), filter ? filter->c_str() : nullptr);
    if (code == TARNPOLL_OK) arm(c);
    return code;
}

// Ends the query in flight without its reply: at once, its socket closed,
// unless the thread pool has the session, which then closes it when it gives
// the session back.
ending abandon_query(session_core* c) {
    if (c->running != job::none) {
        c->abandoned = true;
    } else {
        close_handle(c->poll);
        tarnpoll_disconnect(c->session);
    }
    return end_query(c);
}

// The deadline passed while the reply is decoded in the pool: the query
// ends now, in the library's words, and the list is dropped when it comes.
void deadline_passed(uv_timer_t* timer) {
    auto* c = static_cast<session_core*>(timer->data);
    hold kept(c);
    std::string detail = deadline_detail(c, "while the reply was decoded");
    ending e = abandon_query(c);
    Napi::Env env(c->env);
    Napi::HandleScope scope(env);
    finish(env, e,
           {Napi::Number::New(env, TARNPOLL_ERR_DEADLINE),
            latin1(env, tarnpoll_strerror(TARNPOLL_ERR_DEADLINE)), Napi::Number::New(env, 0),
            latin1(env, detail)});
}

void after_job(uv_work_t* work, int) {
    auto* c = static_cast<session_core*>(work->data);
    hold kept(c);
    job done = c->running;
    c->running = job::none;
    if (c->wrapper != nullptr) c->wrapper->Unref();
    tarnpoll_list* list = c->work_list;
    c->work_list = nullptr;
    columns made = std::move(c->work_columns);
    c->work_columns = columns{};

    if (c->abandoned || c->addon->ending) {
        if (c->abandoned) ++c->addon->abandoned_apart;
        c->abandoned = false;
        tarnpoll_list_free(list);
        // The query was cut short: its connection goes, as when it waits.
        if (c->session != nullptr) tarnpoll_disconnect(c->session);
        if (c->querying) {
            // Only when the environment ends with the query in flight.
            ending e = end_query(c);
            drop(Napi::Env(c->env), e);
        }
        if (done == job::resolve && !c->resolve_callback.IsEmpty()) {
            c->resolve_callback.Reset();
            napi_async_destroy(c->env, c->resolve_context);
            c->resolve_context = nullptr;
        }
        return wake_idle_waiters(c);
    }

    switch (done) {
        case job::resolve:
            if (!c->resolve_callback.IsEmpty()) {
                ending e;
                e.callback = std::move(c->resolve_callback);
                e.context = c->resolve_context;
                c->resolve_context = nullptr;
                Napi::Env env(c->env);
                Napi::HandleScope scope(env);
                bool ok = c->work_code == TARNPOLL_OK;
                finish(env, e,
                       {Napi::Number::New(env, c->work_code),
                        latin1(env, ok ? std::string() : c->work_message),
                        Napi::Number::New(env, ok ? 0 : c->work_syserr),
                        latin1(env, ok ? std::string(c->address) : std::string()),
                        Napi::Number::New(env, ok ? c->port : 0),
                        latin1(env, ok ? std::string() : c->work_detail)});
            }
            return wake_idle_waiters(c);
        case job::decode:
            close_handle(c->deadline_timer);
            if (c->work_code != TARNPOLL_OK)
                return fail_query(c, c->work_code, c->work_message, c->work_syserr, c->work_detail);
            if (!c->work_columns_made) {
                tarnpoll_list_free(list);
                return fail_for_memory(c);
            }
            return deliver_list(c, list, std::move(made));
        case job::none: return;
    }
}

}  // namespace

void end_sessions(addon_data& data) {
    std::vector<session_core*> cores(data.cores.begin(), data.cores.end());
    for (session_core* c : cores) {
        hold kept(c);
        c->closed = true;
        if (c->querying) {
            ending e = abandon_query(c);
            drop(Napi::Env(c->env), e);
        }
        c->resolve_callback.Reset();
        c->idle_waiters.clear();
    }
}

native_session::native_session(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<native_session>(info) {
    Napi::Env env = info.Env();
    std::string master = text_argument(info, 0);
    addon_data& data = data_of(env);
    tarnpoll_session* session = tarnpoll_open(master.c_str());
    if (session == nullptr) throw library_error(env, TARNPOLL_ERR_MEMORY, nullptr, 0);
    // Every step runs on the loop's thread; a large reply is decoded apart.
    tarnpoll_setopt(session, TARNPOLL_OPT_DECODE_APART, apart_bytes);
    auto* c = new session_core;
    c->addon = &data;
    c->env = env;
    c->loop = data.loop;
    c->session = session;
    c->wrapper = this;
    data.cores.insert(c);
    core = c;
}

native_session::~native_session() {
    if (core == nullptr) return;
    // The object is collected only when nothing of its own is in flight (a
    // query or a job holds it), except when the environment ends.
    session_core* c = core;
    core = nullptr;
    c->wrapper = nullptr;
    hold kept(c);
    c->closed = true;
    if (c->querying) {
        ending e = abandon_query(c);
        drop(Napi::Env(c->env), e);
    }
}

session_core& native_session::live(Napi::Env env) {
    if (core == nullptr || core->closed)
        throw library_error(env, TARNPOLL_ERR_MISUSE, "the session is closed", 0);
    return *core;
}

Napi::Value native_session::setopt(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    session_core& c = live(env);
    int option = info[0].ToNumber().Int32Value();
    long long value;
    if (info[1].IsBigInt()) {
        bool lossless = true;
        value = static_cast<long long>(info[1].As<Napi::BigInt>().Int64Value(&lossless));
    } else {
        value = info[1].ToNumber().Int64Value();
    }
    int code;
    std::string message;
    std::string detail;
    int syserr;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        code = tarnpoll_setopt(c.session, option, value);
        message = tarnpoll_errmsg(c.session);
        detail = tarnpoll_errdetail(c.session);
        syserr = tarnpoll_syserr(c.session);
    }
    if (code != TARNPOLL_OK)
        throw library_error(env, code, message.c_str(), syserr, detail.c_str());
    return env.Undefined();
}

// query(game, filter, deadlineMs, callback): starts a query; callback(code,
// message, syserr, detail[, list]) once it ends, unless it is cancelled
// first. Throws when it can't start (the session busy or closed, a deadline
// the library does not take, a connection refused at once).
Napi::Value native_session::query(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    session_core& c = live(env);
    if (!idle(&c))
        throw library_error(env, TARNPOLL_ERR_MISUSE, "a query of this session is in progress", 0);
    std::string game = text_argument(info, 0);
    std::optional<std::string> filter = optional_text_argument(info, 1);
    double deadline = info[2].ToNumber().DoubleValue();
    if (!info[3].IsFunction()) throw Napi::TypeError::New(env, "query takes a callback");
    hold kept(&c);
    c.deadline_ms = deadline >= 1 ? static_cast<std::uint64_t>(std::min(deadline, 1e15)) : 0;
    c.started = uv_now(c.loop);
    c.querying = true;
    c.addon->queries_most = std::max(c.addon->queries_most, ++c.addon->queries);
    c.callback = Napi::Persistent(info[3].As<Napi::Function>());
    c.context = new_context(env, "tarnpoll.query");
    Ref();
    c.wait_timer = open_timer(&c);
    int code = begin(&c, game, filter);
    if (code != TARNPOLL_OK) {
        Napi::Error error =
            library_error(env, code, tarnpoll_errmsg(c.session), tarnpoll_syserr(c.session),
                          tarnpoll_errdetail(c.session));
        ending e = end_query(&c);
        drop(env, e);
        throw error;
    }
    return env.Undefined();
}

// resolve(callback): looks the host up in the pool; callback(code, message,
// syserr, address, port, detail).
Napi::Value native_session::resolve(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    session_core& c = live(env);
    if (!idle(&c))
        throw library_error(env, TARNPOLL_ERR_MISUSE, "a query of this session is in progress", 0);
    if (!info[0].IsFunction()) throw Napi::TypeError::New(env, "resolve takes a callback");
    c.resolve_callback = Napi::Persistent(info[0].As<Napi::Function>());
    c.resolve_context = new_context(env, "tarnpoll.resolve");
    queue_job(&c, job::resolve);
    return env.Undefined();
}

// cancel(): ends the query in flight without calling its callback, its
// socket closed.
Napi::Value native_session::cancel(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (core != nullptr && core->querying) {
        hold kept(core);
        ending e = abandon_query(core);
        drop(env, e);
    }
    return env.Undefined();
}

Napi::Value native_session::disconnect(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    session_core& c = live(env);
    if (!idle(&c))
        throw library_error(env, TARNPOLL_ERR_MISUSE, "a query of this session is in progress", 0);
    tarnpoll_disconnect(c.session);
    return env.Undefined();
}

// close(): abandons what is in flight; the library session is freed once the
// pool has given it back. Closing twice is allowed.
Napi::Value native_session::close(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (core == nullptr || core->closed) return env.Undefined();
    session_core* c = core;
    hold kept(c);
    c->closed = true;
    if (c->querying) {
        ending e = abandon_query(c);
        drop(env, e);
    } else if (c->running != job::none) {
        c->abandoned = true;
    }
    // Whatever waits for the session goes on, to find it closed.
    std::vector<Napi::FunctionReference> waiters = std::move(c->idle_waiters);
    c->idle_waiters.clear();
    for (Napi::FunctionReference& waiter : waiters) waiter.Call({});
    return env.Undefined();
}

Napi::Value native_session::busy(const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), core != nullptr && !idle(core));
}

// whenIdle(callback): callback() once nothing of the session is in flight
// (an abandoned job still in the pool); false, without a call, when it is
// idle already.
Napi::Value native_session::when_idle(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (core == nullptr || idle(core) || core->closed) return Napi::Boolean::New(env, false);
    if (!info[0].IsFunction()) throw Napi::TypeError::New(env, "whenIdle takes a callback");
    core->idle_waiters.push_back(Napi::Persistent(info[0].As<Napi::Function>()));
    return Napi::Boolean::New(env, true);
}

Napi::Function define_session(Napi::Env env) {
    return native_session::DefineClass(
        env, "NativeSession",
        {
            native_session::InstanceMethod<&native_session::setopt>("setopt"),
            native_session::InstanceMethod<&native_session::query>("query"),
            native_session::InstanceMethod<&native_session::resolve>("resolve"),
            native_session::InstanceMethod<&native_session::cancel>("cancel"),
            native_session::InstanceMethod<&native_session::disconnect>("disconnect"),
            native_session::InstanceMethod<&native_session::close>("close"),
            native_session::InstanceMethod<&native_session::busy>("busy"),
            native_session::InstanceMethod<&native_session::when_idle>("whenIdle"),
        });
}

}  // namespace tarnpoll_node
