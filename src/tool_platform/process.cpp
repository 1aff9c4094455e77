// The whole run of a command, the same on every system: built on the
// steps that each system's file gives.
#include "tool_platform/process.h"

#include "tool_platform/process_environment.h"

namespace tarnpoll {

namespace {

char upper(char c, bool fold_case) {
    return fold_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sets_name(std::string_view entry, std::string_view name, bool fold_case) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper(entry[i], fold_case) != upper(name[i], fold_case)) return false;
    return true;
}

}  // namespace

std::vector<std::string> child_environment(const char* const* inherited,
                                           std::span<const environment_entry> extra,
                                           bool fold_case) {
    std::vector<std::string> entries;
    for (const char* const* e = inherited; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const environment_entry& x : extra)
            replaced = replaced || sets_name(entry, x.name, fold_case);
        if (!replaced) entries.emplace_back(entry);
    }
    for (const environment_entry& x : extra) {
        std::string entry(x.name);
        entry += '=';
        entry += x.value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

process_outcome run_process(const process_options& options, int timeout_ms, process_end& end,
                            int& error) {
    end = process_end{};
    child_process child;
    if (!start_process(options, child, error)) return process_outcome::not_started;
    if (wait_process(child, timeout_ms, end)) return process_outcome::ended;
    terminate_process(child, end);
    return process_outcome::timed_out;
}

}  // namespace tarnpoll
