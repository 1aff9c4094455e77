// The name of the temporary that a file is written under before it replaces
// the old one, and how a later run knows one left behind by a run that was
// killed. The same on every operating system; the files that use it
// (files_posix.cpp, files_win32.cpp) make, lock and remove the files.
//
// The form is ".NAME.PID.XXXXXX": hidden, beside NAME, the id of the
// process that made it, and six random letters or digits. It fits in the
// folder's longest name whenever NAME does: a NAME too long to take the
// rest whole is cut, and a hash of the whole NAME after a '~' keeps the
// temporaries of two long names that begin alike apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnpoll {

// The random part, for the caller to fill in (mkstemp's form).
constexpr std::string_view temporary_random_part = "XXXXXX";

// The temporary's name for the file name base (no folder) in a folder whose
// names have at most name_max bytes, made by process pid, ending in
// temporary_random_part. Empty when name_max leaves no room for any.
std::string temporary_name(std::string_view base, unsigned long pid, std::size_t name_max);

// Whether entry (a name in the same folder) has the form of a temporary of
// base, of any process.
bool is_temporary_of(std::string_view entry, std::string_view base, std::size_t name_max);

}  // namespace tarnpoll
