#include "player/command_line.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = tunelet::player::run(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // A next song or a reload may still be rendering on a thread of its own; its result is not
    // wanted any more. Ending without destroying the program's static objects means that it
    // never reads one that has gone; everything the run opened has been closed by now.
    std::_Exit(status);
}
