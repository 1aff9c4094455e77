// A file that receives a whole list (or a whole run's output) and replaces
// the old file only once it is complete: it is written under a temporary
// name in the same folder and renamed over the real name at the end, so a
// reader sees the old whole content or the new whole content, never an
// empty or cut file. A run that fails leaves the old file as it was and no
// temporary behind. Names that are not regular files (a FIFO, /dev/stdout,
// a device) are written directly, as is a file whose folder takes no new
// file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarnpoll {

struct output_file {
    std::string name;       // as the user or the mode named it
    std::string temporary;  // where it is being written; empty: written directly
    std::FILE* stream = nullptr;
};

// How the name is treated before any content is written.
enum class absent_file {
    left_absent,  // a failed run leaves no file where there was none
    created,      // created empty at once (-o: what earlier options did stays done)
};

// Opens file for new content under name. False with the errno value of the
// refusal (the same refusal that opening name for writing would give).
bool open_output_file(output_file& file, std::string_view name, absent_file absent, int& error);

// The content is complete: flushed, closed and put in place. A file written
// directly is flushed and stays open when keep_open is set. False with the
// errno value of the first failure; the temporary is then removed and the
// old file stays.
bool commit_output_file(output_file& file, bool keep_open, int& error);

// After a commit, for a file that goes on receiving output (the file of -o
// between the cycles of -L): a new temporary that starts with the content
// just committed. False with the errno value.
bool continue_output_file(output_file& file, int& error);

// Closes the file and removes the temporary: the old file stays as it was.
void abandon_output_file(output_file& file);

}  // namespace tarnpoll
