// The JSONTestSuite parsing cases: every y_ file is accepted, every n_ file refused, and no file
// crashes or hangs the reader. Read from the shared test data: skipped when it is missing, except
// on CI, where a missing suite is a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::json {
namespace {

namespace fs = std::filesystem;

// On a CI runner (CI=true) the suite must be there: a missing suite fails instead of skipping.
bool on_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

TEST(JsonTestSuite, AcceptsAndRefusesAsTheSuiteSays) {
  const char* root = std::getenv("HALVANE_TESTDATA");
  std::string missing;
  fs::path dir;
  if (!root) {
    missing = "HALVANE_TESTDATA is not set";
  } else {
    dir = fs::path(root) / "JSONTestSuite" / "test_parsing";
    if (!fs::is_directory(dir)) missing = "JSONTestSuite not found at " + dir.string();
  }
  if (!missing.empty()) {
    if (on_ci()) FAIL() << missing << " (CI=true needs the suite)";
    GTEST_SKIP() << missing;
  }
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
