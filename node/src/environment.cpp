// What every file of the addon uses of its environment: the environment's
// data, texts from arguments, and the library's errors as JavaScript
// errors. Apart from the entry (addon.cpp), so that the entry calls down
// into the Session and the catalogues and they call down into this, never
// back up.
#include "addon.h"

#include <cstring>

namespace tarnpoll_node {

addon_data& data_of(Napi::Env env) { return *env.GetInstanceData<addon_data>(); }

void core_gone(addon_data& data) {
    if (data.ending && data.cores.empty() && data.cleanup_hook != nullptr) {
        napi_async_cleanup_hook_handle hook = data.cleanup_hook;
        data.cleanup_hook = nullptr;
        napi_remove_async_cleanup_hook(hook);
    }
}

std::string text_argument(const Napi::CallbackInfo& info, std::size_t index) {
    Napi::Env env = info.Env();
    if (index >= info.Length() || !info[index].IsBuffer())
        throw Napi::TypeError::New(env, "a text must come as a Buffer");
    auto bytes = info[index].As<Napi::Buffer<char>>();
    std::string text(bytes.Data() == nullptr ? "" : bytes.Data(), bytes.Length());
    if (text.find('\0') != std::string::npos)
        throw library_error(env, TARNPOLL_ERR_ARGUMENT, "a text holds a zero byte", 0);
    return text;
}

std::optional<std::string> optional_text_argument(const Napi::CallbackInfo& info,
                                                  std::size_t index) {
    if (index >= info.Length() || info[index].IsNull() || info[index].IsUndefined())
        return std::nullopt;
    return text_argument(info, index);
}

Napi::Error library_error(Napi::Env env, int code, const char* message, int syserr,
                          const char* detail) {
    addon_data& data = data_of(env);
    if (message == nullptr || *message == '\0') message = tarnpoll_strerror(code);
    if (detail == nullptr || *detail == '\0') detail = message;
    napi_value text;
    napi_create_string_latin1(env, message, std::strlen(message), &text);
    napi_value more;
    napi_create_string_latin1(env, detail, std::strlen(detail), &more);
    if (data.make_error.IsEmpty()) return Napi::Error::New(env, message);
    Napi::Value error = data.make_error.Call(
        {Napi::Number::New(env, code), text, Napi::Number::New(env, syserr), more});
    return Napi::Error(env, error);
}

}  // namespace tarnpoll_node
