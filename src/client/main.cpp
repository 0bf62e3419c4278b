// Volbrand 2D: the program's entry.
#include <iostream>
#include <string_view>
#include <vector>

#include "client/app/startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return vb::app::run_startup(args, std::cout, std::cerr);
}
