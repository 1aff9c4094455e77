#include "output/output_sink.h"

#include <cerrno>
#include <cstdarg>
#include <string>

#include "tool_platform/system.h"

namespace tarnpoll {

void note_write(output_sink& sink, std::FILE* stream, bool ok) {
    if (ok || sink.failed_stream != nullptr) return;
    int error = errno;
    // A closed pipe, or no stream at all (a closed descriptor): there is no
    // reader to miss anything.
    if (reader_has_gone(error)) return;
    sink.failed_stream = stream;
    sink.failed_error = error != 0 ? error : EIO;
}

void write_pending_block(output_sink& sink) {
    if (sink.block_used > 0) {
        errno = 0;
        std::size_t n = sink.block_used;
        note_write(sink, sink.block_stream,
                   std::fwrite(sink.block.data, 1, n, sink.block_stream) == n);
    }
    sink.block_used = 0;
}

void sink_write(output_sink& sink, std::FILE* stream, const void* data, std::size_t n) {
    if (sink.block_stream == stream) write_pending_block(sink);
    if (n == 0) return;
    errno = 0;
    note_write(sink, stream, std::fwrite(data, 1, n, stream) == n);
}

char* block_room_slow(output_sink& sink, std::FILE* stream, std::size_t n) {
    if (sink.block.capacity == 0) grow_buffer(sink.block, list_block_size);
    if (sink.block_stream != stream || sink.block_used + n > list_block_size) {
        write_pending_block(sink);
        sink.block_stream = stream;
    }
    return reinterpret_cast<char*>(sink.block.data) + sink.block_used;
}

void flush_standard_output(output_sink& sink) {
    write_pending_block(sink);
    errno = 0;
    note_write(sink, sink.standard_output, std::fflush(sink.standard_output) == 0);
}

void report(output_sink& sink, message_kind kind, std::string_view text) {
    if (kind == message_kind::progress && sink.quiet) return;
    flush_standard_output(sink);
    std::fwrite(text.data(), 1, text.size(), sink.standard_error);
}

void reportf(output_sink& sink, message_kind kind, const char* format, ...) {
    if (kind == message_kind::progress && sink.quiet) return;
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        report(sink, kind, std::string_view(small, static_cast<std::size_t>(length)));
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    report(sink, kind, text);
}

}  // namespace tarnpoll
