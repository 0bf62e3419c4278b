// The program's side of its start: its arguments as UTF-8 text and standard streams that reach
// the console or file it was started with.
#pragma once

#include <string>
#include <vector>

namespace vb::platform {

// The program's arguments without its own path, as UTF-8. On Windows they are read from the
// UTF-16 command line (the narrow `argv` holds them in the ANSI code page, which loses every
// letter outside it); elsewhere they are `argv` as given.
std::vector<std::string> program_arguments(int argc, char** argv);

// On Windows a window program (GUI subsystem) starts with no standard output or error: when
// they are not already open (redirected to a file or pipe, which is kept), they are
// connected to the console of the program that started it, if any, so its lines still
// appear there; console output is set to UTF-8. Does nothing on other systems.
void connect_standard_streams();

}  // namespace vb::platform
