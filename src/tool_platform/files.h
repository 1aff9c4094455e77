// The files the client writes, as the operating system sees them: what a
// name is, the temporary beside it that new content is written into and
// that replaces the old file in one step, the file written in place when
// no temporary can stand beside it, and the file of a loop that later
// cycles append to. One file per operating system behind this header
// (files_posix.cpp, files_win32.cpp); the policy that chooses between them
// is tool/output_file.cpp.
//
// Every temporary, every file a run has made and not yet filled, and every
// file appended to is registered while it is so: a signal that would end
// the process (Ctrl-C, Ctrl-Break or the closing of the console on
// Windows) removes the first two and cuts the last back to the end of its
// last whole cycle, then ends the process as the signal would have. This is
// the only process-wide state of the layer, and only the programs, never
// the library, use it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnpoll {

enum class file_kind {
    absent,   // nothing has the name
    regular,  // a regular file
    linked,   // a symbolic link to a regular file
    fifo,     // a FIFO, or a link to one
    other,    // a device, a folder, a socket, ..., or a link to one
};

// What name is. False with the errno value for a symbolic link that is not
// followed: ENOENT for one that names nothing (no file is ever made through
// a link), EACCES for one that belongs to neither the user who runs the
// program nor root (another user's link could point anywhere).
bool kind_of_file(const char* name, file_kind& kind, int& error);

// Whether an existing file may be written (without opening it); false with
// the errno value of the refusal.
bool file_writable(const char* name, int& error);

// Makes name, empty, with the permissions of a new file; never through a
// symbolic link and never over anything that has the name. False with the
// errno value.
bool create_new_file(const char* name, int& error);

// A temporary beside name (same folder), open for binary writing: locked
// while it lives, with the owner, group and permission bits of name less
// set-user-ID, set-group-ID and sticky (or those of a new file when name
// does not exist). Temporaries of name left by runs that were killed go
// first. Null with the errno value when none can be made, or when name's
// owner and group cannot be given to it.
std::FILE* open_temporary_beside(const char* name, std::string& temporary, int& error);

// The temporary is complete: flushed, synced, and renamed over name in one
// step. The rename reaches the disk with its folder: the folder goes to
// unsynced_folders for sync_folders (where the system needs it; Windows
// writes the rename through). keep_open: the stream then writes name at its
// end (appending, see below); otherwise it is closed. False with the errno
// value: the temporary is then removed and the stream closed.
bool put_temporary_in_place(std::FILE*& stream, std::string& temporary, const char* name,
                            bool keep_open, std::int64_t& committed,
                            std::vector<std::string>& unsynced_folders, int& error);

// Syncs each folder once and empties the list. Until then a crash may undo
// the renames in them, which leaves the old whole files: one sync of a
// folder after the files of a cycle costs less than one after each.
void sync_folders(std::vector<std::string>& folders);

// Closes the stream and removes the temporary.
void remove_temporary(std::FILE*& stream, std::string& temporary);

// A file written in place: the new content is gathered in a spool (an
// unnamed file in the system's temporary folder) while the file keeps its
// old content, and written over it once complete.
struct in_place_file {
    int target = -1;             // the file, open for writing (C runtime descriptor)
    std::FILE* spool = nullptr;  // where the new content goes
    std::string created;         // the name, when this run made the file
};

// Which name open_in_place opens.
enum class in_place_name {
    existing,      // a regular file, not through a link
    through_link,  // a link that kind_of_file follows: checked again once open
    created,       // made now (never through a link): removed if the run fails
};

// Opens name and a spool for it. False with the errno value (EACCES for a
// link that changed since kind_of_file looked); nothing is left open.
bool open_in_place(in_place_file& file, const char* name, in_place_name how, int& error);

// Writes the spool over the file: room for it taken first (a full disk then
// fails with the old content still whole), written from the start, cut to
// its length and synced. keep_open: stream then writes the file at its end
// (appending); otherwise the file is closed. The spool goes in either case.
// False with the errno value.
bool write_in_place(in_place_file& file, bool keep_open, std::FILE*& stream,
                    std::int64_t& committed, int& error);

// Closes both and removes the file when this run made it.
void drop_in_place(in_place_file& file);

// Appending: the stream of a file after its first whole content, receiving
// the next cycle at its end. Flushed and synced; committed becomes its
// length. False with the errno value (the caller then cuts it back).
bool commit_appended(std::FILE* stream, std::int64_t& committed, int& error);

// Cuts the file back to committed bytes and closes the stream.
void cut_back_appended(std::FILE*& stream, std::int64_t committed);

// Closes the stream of a file appended to, whose content is whole.
void close_appended(std::FILE*& stream);

// A name that is not a regular file (a FIFO, a device, /dev/stdout),
// opened for writing as it is. A FIFO that no program reads is ENXIO at
// once, not a wait. Null with the errno value.
std::FILE* open_directly(const char* name, int& error);

// From now on every signal that ends the process by default (and that is
// not ignored) first does what a failed run does to the registered files.
void remove_temporaries_on_interrupt();

// What the signal does to the registered files, without ending the
// process: for the tests.
void clean_up_registered_files();

}  // namespace tarnpoll
