// halvane: the desktop application.
#include <string>
#include <vector>

#include "shell/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return ovist_desktop::run(args);
}
