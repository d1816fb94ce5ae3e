// The runtime file on disk: written whole, read back, removed.
#include "recorder/config/runtime_file.h"

#include <gtest/gtest.h>

#include "recorder/data_dir.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using testing::put;
using testing::slurp;
using testing::TempDir;

// Runs write and read against a real folder, starting with a file that holds other text, so the
// write has to replace content and not just create it.
TEST(RuntimeFile, WritesTheIndentedRecordOverAnOldOneAndReadsItBack) {
  TempDir tmp;
  files::PosixFileOps ops;
  const auto path = data_dir::runtime_file_path(tmp.path());
  EXPECT_EQ(path, tmp.path() / "daemon.json");
  put(path, "left over from a crashed run, longer than the new text will be .............");
  const runtime_info::RuntimeInfo info{.port = 51234, .pid = 999, .api_version = 1,
                                       .started_at = ovist_protocol::UnixMillis{1765900000000}};
  ASSERT_TRUE(runtime_info::write(ops, path, info).has_value());
  // Compared byte for byte: field order, two-space indent and no newline after the closing brace.
  EXPECT_EQ(slurp(path),
            "{\n  \"port\": 51234,\n  \"pid\": 999,\n  \"apiVersion\": 1,\n  \"startedAt\": 1765900000000\n}");
  EXPECT_EQ(runtime_info::read(path), info);
}

TEST(RuntimeFile, ReadFailuresKeepTheirKindAndText) {
  TempDir tmp;
  const auto path = tmp.path() / "daemon.json";
  struct Case {
    std::optional<std::string> content;
    files::IoError::Kind kind;
    std::string message;
  };
  // The columns count from 1. Without `pid` the object is 39 characters long, so the error points
  // at its closing brace; in the next case the object ends at column 47 and the extra brace is
  // column 48. The byte \xff is rejected as text, so that message carries no position.
  const std::vector<Case> cases{
      {std::nullopt, files::IoError::Kind::not_found, "No such file or directory (os error 2)"},
      {R"({"port":1,"apiVersion":1,"startedAt":2})", files::IoError::Kind::invalid_data,
       "missing field `pid` at line 1 column 39"},
      {R"({"port":1,"pid":2,"apiVersion":1,"startedAt":2}{})", files::IoError::Kind::invalid_data,
       "trailing characters at line 1 column 48"},
      {"\xff", files::IoError::Kind::invalid_data, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote; a case without content then really finds no file.
    std::filesystem::remove(path);
    if (c.content) put(path, *c.content);
    auto read = runtime_info::read(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(RuntimeFile, RemoveOfAMissingFileIsNoError) {
  TempDir tmp;
  files::PosixFileOps ops;
  const auto path = tmp.path() / "daemon.json";
  put(path, "{}");
  EXPECT_TRUE(runtime_info::remove(ops, path).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The file is already gone, and a repeated removal must still succeed, so a caller need not
  // check for it first.
  EXPECT_TRUE(runtime_info::remove(ops, path).has_value());
  auto blocked = runtime_info::remove(ops, tmp.path());  // a folder is not unlinked
  EXPECT_FALSE(blocked.has_value());
}

}  // namespace
}  // namespace ovist_recorder
