// What needs no master: the game and country catalogues, the filter check,
// text cleaning, the library's texts for its codes, and the other forms of a
// list that a query gave.
#include <string>

#include "addon.h"
#include "columns.h"

namespace tarnpoll_node {

namespace {

Napi::Value latin1(Napi::Env env, const char* text, std::size_t size) {
    napi_value value;
    NAPI_THROW_IF_FAILED(env, napi_create_string_latin1(env, text, size, &value), Napi::Value());
    return Napi::Value(env, value);
}

Napi::Value latin1(Napi::Env env, const char* text) {
    return text == nullptr ? env.Null() : latin1(env, text, std::char_traits<char>::length(text));
}

Napi::Value latin1(Napi::Env env, tarnpoll_text text) {
    return latin1(env, text.size == 0 ? "" : text.data, text.size);
}

Napi::Value games(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::size_t count = tarnpoll_game_count();
    Napi::Array rows = Napi::Array::New(env, count);
    for (std::size_t i = 0; i < count; ++i) {
        const tarnpoll_game* game = tarnpoll_game_at(i);
        if (game == nullptr) break;
        Napi::Object row = Napi::Object::New(env);
        row.Set("name", latin1(env, game->name));
        row.Set("description", latin1(env, game->description));
        rows.Set(static_cast<std::uint32_t>(i), row);
    }
    return rows;
}

// The indexes of the rows that hold the pattern, in catalogue order.
Napi::Value find_games(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::string pattern = text_argument(info, 0);
    Napi::Array found = Napi::Array::New(env);
    std::uint32_t n = 0;
    for (std::size_t i = tarnpoll_game_find(pattern.c_str(), 0); i != static_cast<std::size_t>(-1);
         i = tarnpoll_game_find(pattern.c_str(), i + 1))
        found.Set(n++, Napi::Number::New(env, static_cast<double>(i)));
    return found;
}

Napi::Value countries(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::size_t count = tarnpoll_country_count();
    Napi::Array rows = Napi::Array::New(env, count);
    for (std::size_t i = 0; i < count; ++i) {
        const tarnpoll_country* country = tarnpoll_country_at(i);
        if (country == nullptr) break;
        Napi::Object row = Napi::Object::New(env);
        row.Set("code", latin1(env, country->code));
        row.Set("name", latin1(env, country->name));
        rows.Set(static_cast<std::uint32_t>(i), row);
    }
    return rows;
}

Napi::Value bound(Napi::Env env, std::int32_t value) {
    return value == -1 ? env.Null() : Napi::Number::New(env, value);
}

Napi::Value check_filter(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::string text = text_argument(info, 0);
    tarnpoll_filter* filter = tarnpoll_filter_check(text.c_str());
    if (filter == nullptr) throw library_error(env, TARNPOLL_ERR_MEMORY, nullptr, 0);
    Napi::Object result = Napi::Object::New(env);
    try {
        std::size_t count = tarnpoll_filter_part_count(filter);
        Napi::Array parts = Napi::Array::New(env, count);
        for (std::size_t i = 0; i < count; ++i) {
            const tarnpoll_filter_part* p = tarnpoll_filter_part_at(filter, i);
            Napi::Object part = Napi::Object::New(env);
            part.Set("applied", Napi::Boolean::New(env, p->applied != 0));
            part.Set("offset", Napi::Number::New(env, static_cast<double>(p->offset)));
            part.Set("length", Napi::Number::New(env, static_cast<double>(p->length)));
            part.Set("field", latin1(env, p->field));
            part.Set("reason", latin1(env, p->reason));
            parts.Set(static_cast<std::uint32_t>(i), part);
        }
        result.Set("parts", parts);
        const tarnpoll_filter_block* b = tarnpoll_filter_result(filter);
        result.Set("mod", latin1(env, b->mod));
        result.Set("map", latin1(env, b->map));
        result.Set("country", latin1(env, b->country));
        result.Set("version", latin1(env, b->version));
        result.Set("playersMin", bound(env, b->players_min));
        result.Set("playersMax", bound(env, b->players_max));
        result.Set("slotsMin", bound(env, b->slots_min));
        result.Set("slotsMax", bound(env, b->slots_max));
        result.Set("freeslotsMin", bound(env, b->freeslots_min));
        result.Set("freeslotsMax", bound(env, b->freeslots_max));
        result.Set("password", Napi::Number::New(env, b->password));
        result.Set("tvproxy", Napi::Number::New(env, b->tvproxy));
    } catch (...) {
        tarnpoll_filter_free(filter);
        throw;
    }
    tarnpoll_filter_free(filter);
    return result;
}

// clean(bytes, keepColours): the cleaned bytes, as a Buffer.
Napi::Value clean(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsBuffer())
        throw Napi::TypeError::New(env, "the text must be a Buffer");
    auto text = info[0].As<Napi::Buffer<char>>();
    bool keep = info.Length() > 1 && info[1].ToBoolean();
    std::string out(text.Length() + 1, '\0');
    std::size_t written = tarnpoll_clean(text.Length() == 0 ? "" : text.Data(), text.Length(),
                                         keep ? 1 : 0, out.data(), out.size());
    return Napi::Buffer<char>::Copy(env, out.data(), written);
}

Napi::Value version(const Napi::CallbackInfo& info) {
    return latin1(info.Env(), tarnpoll_version());
}

Napi::Value strerror(const Napi::CallbackInfo& info) {
    return latin1(info.Env(), tarnpoll_strerror(info[0].ToNumber().Int32Value()));
}

// listForm(handle, format): one of the list's other forms, as a Buffer of
// its own.
Napi::Value list_form(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    tarnpoll_list* list = info.Length() > 0 ? list_of(info[0]) : nullptr;
    if (list == nullptr) throw Napi::TypeError::New(env, "not a list handle");
    std::size_t size = 0;
    const unsigned char* bytes = tarnpoll_list_bytes(list, info[1].ToNumber().Int32Value(), &size);
    if (bytes == nullptr) throw library_error(env, TARNPOLL_ERR_MEMORY, nullptr, 0);
    return Napi::Buffer<unsigned char>::Copy(env, bytes, size);
}

}  // namespace

void add_catalogues(Napi::Env env, Napi::Object exports) {
    exports.Set("games", Napi::Function::New(env, games, "games"));
    exports.Set("findGames", Napi::Function::New(env, find_games, "findGames"));
    exports.Set("countries", Napi::Function::New(env, countries, "countries"));
    exports.Set("checkFilter", Napi::Function::New(env, check_filter, "checkFilter"));
    exports.Set("clean", Napi::Function::New(env, clean, "clean"));
    exports.Set("version", Napi::Function::New(env, version, "version"));
    exports.Set("strerror", Napi::Function::New(env, strerror, "strerror"));
    exports.Set("listForm", Napi::Function::New(env, list_form, "listForm"));
}

}  // namespace tarnpoll_node
