// The program: reads the command line, prepares the shell's state, registers the commands,
// the application scheme and the window events, runs the setup hook once the loop runs, and at
// the loop's end stops the recorder. Returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace ovist_desktop {

int run(const std::vector<std::string>& args);

// Whether one argument is exactly "--minimized".
bool minimized_flag(const std::vector<std::string>& args);

}  // namespace ovist_desktop
