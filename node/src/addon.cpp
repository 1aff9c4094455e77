// The addon's entry: its functions, the Session class, and the end of an
// environment, which waits for the sessions' handles and work to be gone so
// that a worker thread ends cleanly in the middle of a query.
#include "addon.h"

namespace tarnpoll_node {

namespace {

void end_environment(napi_async_cleanup_hook_handle hook, void* arg) {
    auto* data = static_cast<addon_data*>(arg);
    data->ending = true;
    data->cleanup_hook = hook;
    data->make_error.Reset();
    if (data->cores.empty()) {
        data->cleanup_hook = nullptr;
        napi_remove_async_cleanup_hook(hook);
        return;
    }
    end_sessions(*data);
}

// setup(makeError): lib/native.js hands over the constructor of its errors.
Napi::Value setup(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsFunction())
        throw Napi::TypeError::New(info.Env(), "setup takes the error factory");
    data_of(info.Env()).make_error = Napi::Persistent(info[0].As<Napi::Function>());
    return info.Env().Undefined();
}

// counters(): the jobs sent to the thread pool so far, the queries in
// flight and the most there were at once.
Napi::Value counters(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    addon_data& data = data_of(env);
    Napi::Object result = Napi::Object::New(env);
    result.Set("decodedApart", Napi::Number::New(env, data.decoded_apart));
    result.Set("abandonedApart", Napi::Number::New(env, data.abandoned_apart));
    result.Set("queries", Napi::Number::New(env, data.queries));
    result.Set("queriesMost", Napi::Number::New(env, data.queries_most));
    return result;
}

}  // namespace

}  // namespace tarnpoll_node

Napi::Object tarnpoll_init(Napi::Env env, Napi::Object exports) {
    using namespace tarnpoll_node;
    auto* data = new addon_data;
    data->env = env;
    if (napi_get_uv_event_loop(env, &data->loop) != napi_ok) {
        delete data;
        throw Napi::Error::New(env, "tarnpoll: no event loop");
    }
    env.SetInstanceData<addon_data>(data);
    napi_async_cleanup_hook_handle hook = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_add_async_cleanup_hook(env, end_environment, data, &hook),
                         exports);
    exports.Set("setup", Napi::Function::New(env, setup, "setup"));
    exports.Set("counters", Napi::Function::New(env, counters, "counters"));
    exports.Set("Session", define_session(env));
    add_catalogues(env, exports);
    return exports;
}

NODE_API_MODULE(tarnpoll, tarnpoll_init)
