// Who may open a file, as the tests check it for the files only their owner may read.
#pragma once

#include <filesystem>
#include <string>

namespace vb::test {

// "owner only" when the file can be opened by its owner alone: mode 0600 on POSIX systems; on
// Windows a protected access list (nothing inherited) with one entry, allowing full access
// to the current user. Otherwise a description of what is there (the mode in octal, or the
// access list in the system's descriptor notation), or why it could not be read.
std::string file_access(const std::filesystem::path& file);

// Whether the file system keeps the access lists the program sets: false under Wine, which
// reports a list made up from the Unix mode whatever was set.
bool access_lists_kept();

// A variable of the process's environment set to `value`, or removed when `value` is null.
void set_environment(const char* name, const char* value);

}  // namespace vb::test
