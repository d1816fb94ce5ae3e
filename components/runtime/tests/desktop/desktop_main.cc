// The main of test binaries that need a display and an audio server: unless it already runs on
// one, the binary runs itself again under the desktop wrapper named by HALVANE_WITH_DESKTOP.
// Listing the cases needs no desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* wrapper = std::getenv("HALVANE_WITH_DESKTOP");
  if (std::getenv("HALVANE_DESKTOP") == nullptr && wrapper != nullptr && *wrapper != '\0' && !listing(argc, argv)) {
    std::vector<char> self(4096);
    const auto n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
      self[static_cast<std::size_t>(n)] = '\0';
      std::vector<char*> args{const_cast<char*>(wrapper), self.data()};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      execv(wrapper, args.data());
      std::perror("cannot start the test desktop");
      return 1;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
