// corvane-stand-in: the stand-in Corvane service as a program. Prints its token and API
// addresses, one a line, and serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "stand_in/stand_in.h"

int main() {
  ovist_corvane::testing::StandInCorvane corvane;
  std::cout << "token_url=" << corvane.token_url() << "\napi_url=" << corvane.api_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
