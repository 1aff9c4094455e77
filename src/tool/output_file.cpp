// Output files under a temporary name until they are complete.
#include "tool/output_file.h"

#include <cerrno>

#include "tool_platform/files.h"

namespace tarnpoll {

namespace {

// A folder that takes no new file (read-only, or not ours) but holds a
// file that can be written: written directly, as before temporaries.
bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool open_directly(output_file& file, int& error) {
    file.stream = std::fopen(file.name.c_str(), "wb");
    if (file.stream == nullptr) {
        error = errno;
        return false;
    }
    file.temporary.clear();
    return true;
}

}  // namespace

bool open_output_file(output_file& file, std::string_view name, absent_file absent, int& error) {
    file = output_file{};
    file.name.assign(name);
    const char* path = file.name.c_str();
    switch (kind_of_file(path)) {
        case file_kind::other: return open_directly(file, error);
        case file_kind::absent:
            if (absent == absent_file::created && !create_if_absent(path, error)) return false;
            break;
        case file_kind::regular:
            // A file that may not be written must not be replaced either.
            if (!file_writable(path, error)) return false;
            break;
    }
    file.stream = open_temporary_beside(path, file.temporary, error);
    if (file.stream != nullptr) return true;
    if (folder_refuses(error) && kind_of_file(path) == file_kind::regular)
        return open_directly(file, error);
    if (kind_of_file(path) == file_kind::absent && absent == absent_file::left_absent) {
        // Report what opening the name itself says (a missing folder, ...).
        std::FILE* probe = std::fopen(path, "wb");
        if (probe != nullptr) {
            // It could be made after all: write it directly.
            file.stream = probe;
            file.temporary.clear();
            return true;
        }
        error = errno;
    }
    return false;
}

bool commit_output_file(output_file& file, bool keep_open, int& error) {
    if (file.stream == nullptr) return true;
    errno = 0;
    bool written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
    if (!written) error = errno != 0 ? errno : EIO;
    if (file.temporary.empty()) {
        if (!keep_open) {
            if (std::fclose(file.stream) != 0 && written) {
                written = false;
                error = errno;
            }
            file.stream = nullptr;
        }
        return written;
    }
    if (std::fclose(file.stream) != 0 && written) {
        written = false;
        error = errno;
    }
    file.stream = nullptr;
    if (written && replace_with_temporary(file.temporary.c_str(), file.name.c_str(), error)) {
        file.temporary.clear();
        return true;
    }
    remove_temporary(file.temporary.c_str());
    file.temporary.clear();
    return false;
}

bool continue_output_file(output_file& file, int& error) {
    if (file.stream != nullptr) return true;  // written directly, still open
    std::string name = file.name;
    if (!open_output_file(file, name, absent_file::left_absent, error)) return false;
    if (file.temporary.empty()) return true;
    std::FILE* old = std::fopen(name.c_str(), "rb");
    if (old == nullptr) return true;
    char buffer[1 << 16];
    std::size_t got;
    bool copied = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, old)) > 0) {
        if (std::fwrite(buffer, 1, got, file.stream) != got) {
            copied = false;
            error = errno;
            break;
        }
    }
    std::fclose(old);
    if (!copied) abandon_output_file(file);
    return copied;
}

void abandon_output_file(output_file& file) {
    if (file.stream != nullptr) std::fclose(file.stream);
    file.stream = nullptr;
    if (!file.temporary.empty()) remove_temporary(file.temporary.c_str());
    file.temporary.clear();
}

}  // namespace tarnpoll
