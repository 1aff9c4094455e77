// A file that receives a whole list (or a whole run's output) and replaces
// the old file only once it is complete. By what the name is:
//
// - a regular file, or none: written under a temporary name in the same
//   folder and renamed over the real name at the end, so a reader sees the
//   old whole content or the new whole content, never an empty or cut file;
//   the new file has the old one's owner, group and permissions less the
//   set-ID and sticky bits. A run that fails leaves the old file as it was
//   and no temporary behind.
// - a regular file that no temporary can replace (its folder takes no new
//   file, or the new file could not have its owner and group), or one named
//   through a symbolic link: the new content is gathered aside and written
//   over the file once complete, so only a failure or an interruption of
//   that last write can cut it.
// - a FIFO, a device, /dev/stdout: written directly; a FIFO that no program
//   reads is an error at once.
//
// A file kept open for more (the file of -o between the cycles of -L)
// takes the later content at its end: each commit syncs it and marks the
// end of a whole part, and a failure or a signal cuts it back there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tool_platform/files.h"

namespace tarnpoll {

enum class output_road {
    closed,     // nothing open
    temporary,  // a temporary beside the name, renamed over it at the commit
    in_place,   // a spool, written over the file at the commit
    directly,   // the name itself (a FIFO, a device)
    appended,   // the file itself after a commit, taking more at its end
};

struct output_file {
    std::string name;  // as the user or the mode named it
    std::FILE* stream = nullptr;
    output_road road = output_road::closed;
    std::string temporary;       // road temporary: where it is being written
    in_place_file in_place;      // road in_place
    std::int64_t committed = 0;  // road appended: the end of the last whole part
    bool unread_fifo = false;    // the open failed: a FIFO that no program reads
};

// How the name is treated before any content is written.
enum class absent_file {
    left_absent,  // a failed run leaves no file where there was none
    created,      // created empty at once (-o: what earlier options did stays done)
};

// Opens file for new content under name. False with the errno value of the
// refusal (what opening name for writing would give; unread_fifo set for a
// FIFO that no program reads).
bool open_output_file(output_file& file, std::string_view name, absent_file absent, int& error);

// The content so far is complete: put in place (synced) and closed, or, with
// keep_open, kept open to take more at its end. A folder whose renames are
// not yet on disk goes to unsynced_folders (see sync_folders). False with the errno value
// of the first failure; the file is then closed and as it was before this
// content (the temporary removed, the file cut back), unless the failure
// came while a file was written in place.
bool commit_output_file(output_file& file, bool keep_open,
                        std::vector<std::string>& unsynced_folders, int& error);

// Closes the file and drops what was written since the last commit: the old
// file stays as it was.
void abandon_output_file(output_file& file);

}  // namespace tarnpoll
