// Files read whole or by their end: every shape at the name that isn't a regular file within the
// cap is refused at once, naming the path, before its bytes are held; a link is read through only
// where the caller asks for it, and then only to a regular file.
#include "runtime/files/read_file.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "runtime/files/footage_file.h"
#include "support/temp_dir.h"

namespace ovist_runtime::files {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The bytes read, or the error's text; fails the test when the read takes longer than a second
// (the reading thread is left behind).
template <class T>
std::string within_a_second(std::function<IoResult<T>()> read, std::function<std::string(const T&)> shown) {
  auto promise = std::make_shared<std::promise<IoResult<T>>>();
  auto result = promise->get_future();
  std::thread([promise, read = std::move(read)] { promise->set_value(read()); }).detach();
  if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "still reading after a second";
    return "hangs";
  }
  auto outcome = result.get();
  return outcome ? shown(*outcome) : "error: " + outcome.error().message;
}

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    put(dir_ / "small", "twelve bytes");
    put(dir_ / "at-cap", std::string(16, 'x'));
    put(dir_ / "past-cap", std::string(17, 'x'));
    // Sparse: 64 GiB that take no room and, read whole, would take all the memory there is.
    { std::ofstream(dir_ / "huge"); }
    ASSERT_EQ(::truncate((dir_ / "huge").c_str(), std::int64_t{64} << 30), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "small", dir_ / "link");
    fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
    fs::create_symlink(dir_ / "huge", dir_ / "link-to-huge");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  }
  fs::path path(const char* name) const { return dir_ / name; }

  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(RegularFile, EveryShapeAtTheNameIsReadOrRefusedAtOnce) {
  struct Row {
    const char* name;
    bool follow_link;
    std::string whole;  // read_regular_file with a cap of 16 bytes
  };
  const auto p = [&](const char* name) { return path(name).string(); };
  const Row rows[] = {
      {"small", false, "twelve bytes"},
      {"at-cap", false, std::string(16, 'x')},
      {"past-cap", false, "error: " + p("past-cap") + " is larger than 16 bytes"},
      {"huge", false, "error: " + p("huge") + " is larger than 16 bytes"},
      {"fifo", false, "error: " + p("fifo") + " is not a regular file"},
      {"fifo", true, "error: " + p("fifo") + " is not a regular file"},
      {"folder", false, "error: " + p("folder") + " is not a regular file"},
      {"missing", false, "error: No such file or directory (os error 2)"},
      {"link", false, "error: " + p("link") + " is not a regular file"},
      {"link", true, "twelve bytes"},
      {"link-to-fifo", true, "error: " + p("link-to-fifo") + " is not a regular file"},
      {"link-to-huge", true, "error: " + p("link-to-huge") + " is larger than 16 bytes"},
      {"dangling", true, "error: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.follow_link ? ", links followed" : ""));
    const fs::path at = path(row.name);
    const RegularFileRules rules{.max_bytes = 16, .follow_link = row.follow_link};
    EXPECT_EQ(within_a_second<std::string>([&] { return read_regular_file(at, rules); }, [](const std::string& s) { return s; }),
              row.whole);
  }
  const auto missing = read_regular_file(path("missing"), {.max_bytes = 16});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoError::Kind::not_found);
}

// Footage opened for ranged reads: a regular file (a large one too, and through a link unless
// links are refused) is a plain blocking descriptor; every other shape is refused at once, by
// what it is, and a FIFO with a writer as much as one without.
TEST_F(RegularFile, FootageOpensOnlyAsARegularFileAndNeverWaits) {
  fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
  const int writer = ::open(path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  struct Row {
    const char* name;
    bool follow_link;
    std::string opened;  // "flags" when opened: whether the descriptor still does not block
  };
  const Row rows[] = {
      {"small", true, "blocking"},
      {"huge", true, "blocking"},
      {"link", true, "blocking"},
      {"link", false, "error: Too many levels of symbolic links (os error 40)"},
      {"fifo", true, "error: a FIFO, not a regular file"},
      {"link-to-fifo", true, "error: a FIFO, not a regular file"},
      {"link-to-zero", true, "error: a character device, not a regular file"},
      {"folder", true, "error: Is a directory (os error 21)"},
      {"missing", true, "error: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.follow_link ? "" : ", links refused"));
    const fs::path at = path(row.name);
    EXPECT_EQ(within_a_second<int>(
                  [&]() -> IoResult<int> {
                    auto file = open_footage(at, {.follow_link = row.follow_link});
                    if (!file) return std::unexpected(file.error());
                    return ::fcntl(file->get(), F_GETFL);
                  },
                  [](const int& flags) { return std::string((flags & O_NONBLOCK) ? "non-blocking" : "blocking"); }),
              row.opened);
  }
  if (writer >= 0) ::close(writer);
  auto missing = open_footage(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoError::Kind::not_found);
}

// A log's end: the last bytes up to the cap and where they start, whatever its length; the same
// shapes refused as a whole read refuses them, except a length past the cap.
TEST_F(RegularFile, TheEndOfAFileIsItsLastBytesUpToTheCap) {
  std::string log;
  for (int i = 0; i < 1000; ++i) log += "line " + std::to_string(i) + "\n";
  put(path("log"), log);
  struct Row {
    const char* name;
    std::size_t cap;
    std::string tail;
  };
  const auto p = [&](const char* name) { return path(name).string(); };
  const Row rows[] = {
      {"log", 2048, std::to_string(log.size() - 2048) + ":" + log.substr(log.size() - 2048)},
      {"log", log.size() + 1, "0:" + log},
      {"small", 16, "0:twelve bytes"},
      {"small", 0, "12:"},
      {"huge", 16, std::to_string((std::uint64_t{64} << 30) - 16) + ":" + std::string(16, '\0')},
      {"fifo", 16, "error: " + p("fifo") + " is not a regular file"},
      {"link", 16, "error: " + p("link") + " is not a regular file"},
      {"folder", 16, "error: " + p("folder") + " is not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " by its last " + std::to_string(row.cap));
    const fs::path at = path(row.name);
    EXPECT_EQ(within_a_second<FileTail>([&] { return read_regular_file_tail(at, {.max_bytes = row.cap}); },
                                        [](const FileTail& t) { return std::to_string(t.offset) + ":" + t.bytes; }),
              row.tail);
  }
}

}  // namespace
}  // namespace ovist_runtime::files
