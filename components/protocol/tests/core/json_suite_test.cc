// The JSONTestSuite parsing cases: every y_ file is accepted, every n_ file refused, and no file
// crashes or hangs the reader. Read from the shared test data when it is present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/json.h"

namespace ovist_protocol::json {
namespace {

namespace fs = std::filesystem;

TEST(JsonTestSuite, AcceptsAndRefusesAsTheSuiteSays) {
  const char* root = std::getenv("HALVANE_TESTDATA");
  if (!root) GTEST_SKIP() << "HALVANE_TESTDATA is not set";
  fs::path dir = fs::path(root) / "JSONTestSuite" / "test_parsing";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "JSONTestSuite not found at " << dir;
  int yes = 0, no = 0, either = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    auto r = from_json<Value>(text);
    if (name.starts_with("y_")) {
      ++yes;
      EXPECT_TRUE(r) << name << ": " << r.error().display();
    } else if (name.starts_with("n_")) {
      ++no;
      EXPECT_FALSE(r) << name << " was accepted";
    } else {
      ++either;  // implementation-defined: reading must only not crash
    }
  }
  EXPECT_GT(yes, 0);
  EXPECT_GT(no, 0);
  (void)either;
}

}  // namespace
}  // namespace ovist_protocol::json
