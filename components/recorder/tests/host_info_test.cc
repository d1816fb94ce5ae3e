/*
 * Checks the machine and build identity the recorder reports against uname and fixed text.
 */
#include "recorder/host_info.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace ovist_recorder {
namespace {

TEST(HostInfo, NamesThisMachineAndThisBuild) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string os = os_description();
  // The part after the first space must equal uname's machine, such as x86_64.
  EXPECT_EQ(os.substr(os.find(' ') + 1), u.machine);
  EXPECT_EQ(os.substr(0, os.find(' ')).find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_NE(os, "windows x86_64");
  EXPECT_EQ(kAppVersion, "0.1.2");
}

}  // namespace
}  // namespace ovist_recorder
