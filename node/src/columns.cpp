// A library list as columns and the columns as JavaScript values.
#include "columns.h"

#include <limits>
#include <new>
#include <utility>

namespace tarnpoll_node {

namespace {

// The texts of a chunk. lib/servers.js makes each chunk one string when it
// comes to its servers, between turns of the loop (a string of a MiB takes
// V8 about a millisecond to make), and the servers' strings are slices of
// it, so a program that keeps a few servers of a long list keeps no more
// than a few chunks. A server whose texts are longer has a chunk of its own.
constexpr std::size_t chunk_limit = std::size_t{1} << 18;

void append_octet(std::string& text, unsigned octet) {
    if (octet >= 100) text.push_back(static_cast<char>('0' + octet / 100));
    if (octet >= 10) text.push_back(static_cast<char>('0' + octet / 10 % 10));
    text.push_back(static_cast<char>('0' + octet % 10));
}

void append_text(std::string& chunk, tarnpoll_text text) {
    if (text.size != 0) chunk.append(text.data, text.size);
}

// What the list handle holds in memory, for the collector's accounting.
std::int64_t list_memory(tarnpoll_list* list) {
    std::size_t list_size = 0;
    std::size_t payload_size = 0;
    tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LIST, &list_size);
    tarnpoll_list_bytes(list, TARNPOLL_FORMAT_PAYLOAD, &payload_size);
    std::size_t records = tarnpoll_list_count(list) * sizeof(tarnpoll_server);
    return static_cast<std::int64_t>(list_size + payload_size + records);
}

struct held_list {
    tarnpoll_list* list;
    std::int64_t memory;
};

// Marks the handles of lists, so that no other external value is taken for
// one.
constexpr napi_type_tag list_tag = {0x7461726e706f6c6cULL, 0x6c6973742d6e6f64ULL};

// A typed array over a vector's own memory when the runtime allows it (the
// vector lives as long as the array), a copy otherwise.
template <class Array, class T>
Array typed_array(Napi::Env env, std::vector<T>&& values) {
    std::size_t count = values.size();
    Napi::ArrayBuffer buffer;
    if (count == 0) {
        buffer = Napi::ArrayBuffer::New(env, 0);
    } else {
        auto* kept = new std::vector<T>(std::move(values));
        try {
            buffer = Napi::ArrayBuffer::New(
                env, kept->data(), count * sizeof(T),
                [](Napi::Env, void*, std::vector<T>* owned) { delete owned; }, kept);
        } catch (const Napi::Error&) {
            // External buffers not allowed here (napi_no_external_buffers_allowed).
            buffer = Napi::ArrayBuffer::New(env, count * sizeof(T));
            std::copy(kept->begin(), kept->end(), static_cast<T*>(buffer.Data()));
            delete kept;
        }
    }
    return Array::New(env, count, buffer, 0);
}

// A Buffer over a string's own bytes when the runtime allows it, a copy
// otherwise.
Napi::Buffer<char> buffer_of(Napi::Env env, std::string&& text) {
    if (text.empty()) return Napi::Buffer<char>::New(env, 0);
    auto* kept = new std::string(std::move(text));
    try {
        return Napi::Buffer<char>::New(
            env, kept->data(), kept->size(),
            [](Napi::Env, char*, std::string* owned) { delete owned; }, kept);
    } catch (const Napi::Error&) {
        Napi::Buffer<char> copy = Napi::Buffer<char>::Copy(env, kept->data(), kept->size());
        delete kept;
        return copy;
    }
}

}  // namespace

bool make_columns(const tarnpoll_list* list, columns& out) {
    std::size_t count = tarnpoll_list_count(list);
    if (count == 0) return true;
    try {
        out.ends.resize(count * texts_per_server);
        out.numbers.resize(count * numbers_per_server);
        out.chunks.emplace_back();
        out.chunk_servers.push_back(0);
        out.chunks.back().reserve(std::min(count * 64, chunk_limit));
        for (std::size_t i = 0; i < count; ++i) {
            const tarnpoll_server* s = tarnpoll_list_at(list, i);
            if (s == nullptr) return false;
            std::size_t size = 15 + s->gamename.size + s->hostname.size + s->mapname.size +
                               s->gamemode.size + s->gamemod.size + s->gametype.size;
            // One server's texts past what a string or the offsets can hold:
            // no JavaScript program could be given them.
            if (size >= std::numeric_limits<std::uint32_t>::max()) return false;
            if (out.chunks.back().size() + size > chunk_limit && out.chunk_servers.back() != 0) {
                out.chunks.emplace_back();
                out.chunk_servers.push_back(0);
            }
            std::string& chunk = out.chunks.back();
            std::uint32_t* ends = &out.ends[i * texts_per_server];
            for (int octet = 0; octet < 4; ++octet) {
                if (octet != 0) chunk.push_back('.');
                append_octet(chunk, s->ip[octet]);
            }
            const tarnpoll_text texts[] = {s->gamename, s->hostname, s->mapname,
                                           s->gamemode, s->gamemod,  s->gametype};
            ends[0] = static_cast<std::uint32_t>(chunk.size());
            for (std::size_t t = 0; t < 6; ++t) {
                append_text(chunk, texts[t]);
                ends[t + 1] = static_cast<std::uint32_t>(chunk.size());
            }
            std::uint16_t* numbers = &out.numbers[i * numbers_per_server];
            numbers[0] = s->hostport;
            numbers[1] = s->port;
            numbers[2] = s->numplayers;
            numbers[3] = s->maxplayers;
            numbers[4] = s->spectators;
            numbers[5] = s->password;
            ++out.chunk_servers.back();
        }
    } catch (const std::bad_alloc&) {
        out = columns{};
        return false;
    }
    return true;
}

Napi::Object list_value(Napi::Env env, tarnpoll_list* list, columns&& made) {
    // The handle first: from then on the list is the collector's to free,
    // whatever fails.
    auto* held = new held_list{list, list_memory(list)};
    Napi::External<held_list> handle;
    try {
        handle = Napi::External<held_list>::New(env, held, [](Napi::Env e, held_list* h) {
            Napi::MemoryManagement::AdjustExternalMemory(e, -h->memory);
            tarnpoll_list_free(h->list);
            delete h;
        });
    } catch (...) {
        tarnpoll_list_free(list);
        delete held;
        throw;
    }
    Napi::MemoryManagement::AdjustExternalMemory(env, held->memory);
    Napi::Object value = Napi::Object::New(env);
    NAPI_THROW_IF_FAILED(env, napi_type_tag_object(env, handle, &list_tag), value);
    value.Set("handle", handle);
    Napi::Array texts = Napi::Array::New(env, made.chunks.size());
    for (std::size_t i = 0; i < made.chunks.size(); ++i)
        texts.Set(static_cast<std::uint32_t>(i), buffer_of(env, std::move(made.chunks[i])));
    value.Set("texts", texts);
    value.Set("counts", typed_array<Napi::Uint32Array>(env, std::move(made.chunk_servers)));
    value.Set("ends", typed_array<Napi::Uint32Array>(env, std::move(made.ends)));
    value.Set("numbers", typed_array<Napi::Uint16Array>(env, std::move(made.numbers)));
    value.Set("end", Napi::Number::New(env, tarnpoll_list_end(list)));
    value.Set("announced",
              Napi::Number::New(env, static_cast<double>(tarnpoll_list_announced(list))));
    value.Set("compressed", Napi::Boolean::New(env, tarnpoll_list_compressed(list) != 0));
    return value;
}

tarnpoll_list* list_of(const Napi::Value& handle) {
    if (!handle.IsExternal()) return nullptr;
    bool tagged = false;
    if (napi_check_object_type_tag(handle.Env(), handle, &list_tag, &tagged) != napi_ok || !tagged)
        return nullptr;
    return handle.As<Napi::External<held_list>>().Data()->list;
}

}  // namespace tarnpoll_node
