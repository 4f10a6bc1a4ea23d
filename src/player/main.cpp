#include "player/command_line.hpp"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tunelet::player::run(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
