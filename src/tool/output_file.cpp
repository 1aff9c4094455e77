// Output files: which way a name is written, and the commit and abandonment
// of each way.
#include "tool/output_file.h"

#include <cerrno>

namespace tarnpoll {

namespace {

bool open_in_place_road(output_file& file, in_place_name how, int& error) {
    if (!open_in_place(file.in_place, file.name.c_str(), how, error)) return false;
    file.stream = file.in_place.spool;
    file.road = output_road::in_place;
    return true;
}

bool open_beside(output_file& file, int& error) {
    file.stream = open_temporary_beside(file.name.c_str(), file.temporary, error);
    if (file.stream == nullptr) return false;
    file.road = output_road::temporary;
    return true;
}

bool flush_direct(output_file& file, bool keep_open, int& error) {
    errno = 0;
    bool written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
    if (!written) error = errno != 0 ? errno : EIO;
    if (!keep_open) {
        if (std::fclose(file.stream) != 0 && written) {
            written = false;
            error = errno;
        }
        file.stream = nullptr;
        file.road = output_road::closed;
    }
    return written;
}

}  // namespace

bool open_output_file(output_file& file, std::string_view name, absent_file absent, int& error) {
    file = output_file{};
    file.name.assign(name);
    const char* path = file.name.c_str();
    file_kind kind;
    if (!kind_of_file(path, kind, error)) return false;
    switch (kind) {
        case file_kind::fifo:
        case file_kind::other:
            file.stream = open_directly(path, error);
            if (file.stream == nullptr) {
                file.unread_fifo = kind == file_kind::fifo && error == ENXIO;
                return false;
            }
            file.road = output_road::directly;
            return true;
        case file_kind::linked: return open_in_place_road(file, in_place_name::through_link, error);
        case file_kind::absent:
            if (absent == absent_file::created) {
                if (!create_new_file(path, error)) return false;
                break;
            }
            if (open_beside(file, error)) return true;
            // No temporary: the file itself, made now and removed again if
            // the run fails; its refusal is the one to report.
            return open_in_place_road(file, in_place_name::created, error);
        case file_kind::regular: break;
    }
    // A file that may not be written must not be replaced either.
    if (!file_writable(path, error)) return false;
    if (open_beside(file, error)) return true;
    return open_in_place_road(file, in_place_name::existing, error);
}

bool commit_output_file(output_file& file, bool keep_open,
                        std::vector<std::string>& unsynced_folders, int& error) {
    bool done = true;
    switch (file.road) {
        case output_road::closed: return true;
        case output_road::directly: return flush_direct(file, keep_open, error);
        case output_road::temporary:
            done = put_temporary_in_place(file.stream, file.temporary, file.name.c_str(), keep_open,
                                          file.committed, unsynced_folders, error);
            break;
        case output_road::in_place:
            done = write_in_place(file.in_place, keep_open, file.stream, file.committed, error);
            if (!done) {
                drop_in_place(file.in_place);
                file.stream = nullptr;
            }
            break;
        case output_road::appended:
            if (!commit_appended(file.stream, file.committed, error)) {
                cut_back_appended(file.stream, file.committed);
                done = false;
            } else if (!keep_open) {
                close_appended(file.stream);
            }
            break;
    }
    file.road = done && file.stream != nullptr ? output_road::appended : output_road::closed;
    return done;
}

void abandon_output_file(output_file& file) {
    switch (file.road) {
        case output_road::closed: break;
        case output_road::directly: std::fclose(file.stream); break;
        case output_road::temporary: remove_temporary(file.stream, file.temporary); break;
        case output_road::in_place: drop_in_place(file.in_place); break;
        case output_road::appended: cut_back_appended(file.stream, file.committed); break;
    }
    file.stream = nullptr;
    file.road = output_road::closed;
}

}  // namespace tarnpoll
