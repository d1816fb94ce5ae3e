// The token and the runtime file are read only when they are private regular files of ours in a
// private folder: planted links, FIFOs, devices, folders, oversized files and open folders are
// refused at once with an error naming the path, and nothing outside the folder changes.
#include "runtime/files/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "recorder/client/connection_info.h"
#include "recorder/config/runtime_file.h"
#include "recorder/config/token.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using testing::mode_of;
using testing::put;
using testing::slurp;
using testing::TempDir;

constexpr std::string_view kRecord = R"({"port":1,"pid":2,"apiVersion":1,"startedAt":3})";

// The error text of `read`, or "read" when it succeeds; fails the test when it takes longer
// than a second (the reading thread is left behind).
std::string error_within_a_second(std::function<files::IoResult<std::string>()> read) {
  auto promise = std::make_shared<std::promise<files::IoResult<std::string>>>();
  auto result = promise->get_future();
  std::thread([promise, read = std::move(read)] { promise->set_value(read()); }).detach();
  if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "still reading after a second";
    return "hangs";
  }
  auto outcome = result.get();
  return outcome ? "read" : outcome.error().message;
}

struct Reader {
  const char* name;
  const char* file;
  std::size_t limit;
  std::function<files::IoResult<std::string>(const std::filesystem::path&)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all{
      {"token::read", "token", 1024, [](const std::filesystem::path& p) { return token::read(p); }},
      {"token::read_or_create", "token", 1024,
       [](const std::filesystem::path& p) { return token::read_or_create(p); }},
      {"runtime_info::read", "daemon.json", 65536,
       [](const std::filesystem::path& p) -> files::IoResult<std::string> {
         auto info = runtime_info::read(p);
         if (!info) return std::unexpected(info.error());
         return std::string("record");
       }},
  };
  return all;
}

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(data());
    ::chmod(data().c_str(), 0700);
    put(secret(), "outside secret");
    ::chmod(secret().c_str(), 0644);
  }
  std::filesystem::path data() const { return temp_.path() / "data"; }
  std::filesystem::path secret() const { return temp_.path() / "secret.txt"; }

  TempDir temp_;
};

TEST_F(PrivateFile, PlantedEntriesAreRefusedAtOnceAndNothingOutsideChanges) {
  struct Plant {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string expected;  // {} stands for the path
  };
  const std::vector<Plant> plants{
      {"a link to a file outside", [&](const auto& p) { std::filesystem::create_symlink("../secret.txt", p); },
       "{} is not a regular file"},
      {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "{} is not a regular file"},
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "{} is not a regular file"},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, "{} is not a regular file"},
  };
  for (const auto& reader : readers()) {
    for (const auto& plant : plants) {
      SCOPED_TRACE(std::string(reader.name) + " on " + plant.what);
      const auto path = data() / reader.file;
      std::filesystem::remove_all(path);
      plant.make(path);
      std::string expected = plant.expected;
      expected.replace(0, 2, path.string());
      EXPECT_EQ(error_within_a_second([&] { return reader.read(path); }), expected);
      EXPECT_EQ(mode_of(secret()), 0644u);
      EXPECT_EQ(slurp(secret()), "outside secret");
      EXPECT_EQ(mode_of(data()), 0700u);
    }
    std::filesystem::remove_all(data() / reader.file);
  }
}

TEST_F(PrivateFile, SizeIsCappedAtTheLimitOfEachFile) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    const auto path = data() / reader.file;
    const std::string fits = std::string(kRecord) + std::string(reader.limit - kRecord.size(), ' ');
    put(path, fits);
    EXPECT_EQ(error_within_a_second([&] { return reader.read(path); }), "read");
    put(path, fits + " ");
    EXPECT_EQ(error_within_a_second([&] { return reader.read(path); }),
              path.string() + " is larger than " + std::to_string(reader.limit) + " bytes");
    EXPECT_EQ(slurp(path), fits + " ");
  }
}

TEST_F(PrivateFile, AFolderOthersCanWriteIsRefusedBeforeAnythingIsRead) {
  ::chmod(data().c_str(), 0777);
  put(data() / "token", "secret");
  put(data() / "daemon.json", std::string(kRecord));
  const std::string refusal =
      "the data directory " + data().string() + " can be written by other users; make it private with chmod 700";
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(error_within_a_second([&] { return reader.read(data() / reader.file); }), refusal);
  }
  // Through the `token` command too, and its folder is left as it was.
  std::ostringstream out;
  auto shown = client::print_connection_info(data(), false, out);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "cannot read token: " + refusal);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(mode_of(data()), 0777u);
  EXPECT_EQ(slurp(data() / "token"), "secret");
}

TEST_F(PrivateFile, OpenModesAreTightenedOnTheFileItself) {
  put(data() / "token", "secret");
  ::chmod((data() / "token").c_str(), 0664);
  put(data() / "daemon.json", std::string(kRecord));
  ::chmod((data() / "daemon.json").c_str(), 0666);
  EXPECT_EQ(token::read(data() / "token"), "secret");
  EXPECT_EQ(mode_of(data() / "token"), 0600u);
  EXPECT_TRUE(runtime_info::read(data() / "daemon.json").has_value());
  EXPECT_EQ(mode_of(data() / "daemon.json"), 0644u);
}

// Needs the right to give a file away, which root has.
TEST_F(PrivateFile, EntriesOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  constexpr uid_t kNobody = 65534;
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    const auto path = data() / reader.file;
    put(path, std::string(kRecord));
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(error_within_a_second([&] { return reader.read(path); }), path.string() + " is owned by another user");
    std::filesystem::remove(path);
  }
  put(data() / "token", "secret");
  ASSERT_EQ(::chown(data().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(error_within_a_second([&] { return token::read(data() / "token"); }),
            "the data directory " + data().string() + " is owned by another user");
}

}  // namespace
}  // namespace ovist_recorder
