#include "common/messages.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace tarnpoll {

namespace {

std::FILE* out_stream = nullptr;
std::FILE* err_stream = nullptr;
bool quiet_messages = false;
end_program_hook exit_hook = nullptr;
void (*pending_output_writer)() = nullptr;

// Big enough that a 10,000-server list costs a handful of writes.
constexpr std::size_t standard_output_buffer = 1 << 16;

}  // namespace

void setup_standard_streams() {
    // The buffer must be given: with none, the library ignores the size and
    // takes a small one of its own.
    static char buffer[standard_output_buffer];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::FILE* standard_output() { return out_stream != nullptr ? out_stream : stdout; }
std::FILE* standard_error() { return err_stream != nullptr ? err_stream : stderr; }

void redirect_standard_streams(std::FILE* out, std::FILE* err) {
    out_stream = out;
    err_stream = err;
}

void set_quiet_messages(bool quiet) { quiet_messages = quiet; }

void set_pending_output_writer(void (*writer)()) { pending_output_writer = writer; }

void flush_standard_output() {
    if (pending_output_writer != nullptr) pending_output_writer();
    std::fflush(standard_output());
}

void report(message_kind kind, std::string_view text) {
    if (kind == message_kind::progress && quiet_messages) return;
    flush_standard_output();
    std::fwrite(text.data(), 1, text.size(), standard_error());
}

void reportf(message_kind kind, const char* format, ...) {
    if (kind == message_kind::progress && quiet_messages) return;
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
        report(kind, std::string_view(small, static_cast<std::size_t>(length)));
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    report(kind, text);
}

void set_end_program_hook(end_program_hook hook) { exit_hook = hook; }

void end_program(int status) {
    if (pending_output_writer != nullptr) pending_output_writer();
    if (exit_hook != nullptr) exit_hook(status);
    std::exit(status);
}

void fail(std::string_view text) {
    report(message_kind::always, text);
    end_program(1);
}

}  // namespace tarnpoll
