// ovist-recorder: the recording service and its command-line client.
#include <cstdlib>
#include <iostream>

#include "recorder/entry.h"

int main(int argc, char** argv) {
  const ovist_recorder::EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return ovist_recorder::main::entry(argc, argv, env, std::cout, std::cerr);
}
