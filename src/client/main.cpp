// Volbrand 2D: the program's entry.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/startup.hpp"
#include "platform/process.hpp"

// Hands the program's arguments and the standard streams to the startup routine, whose result
// becomes the exit code; the views in `args` borrow from `arguments`, which outlives them.
int main(int argc, char** argv) {
    vb::platform::connect_standard_streams();
    const std::vector<std::string> arguments = vb::platform::program_arguments(argc, argv);
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    return vb::app::run_startup(args, std::cout, std::cerr);
}
