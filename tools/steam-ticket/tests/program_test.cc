// The built ovist-steam-ticket over the stand-in Steam client library: the reply line, the exit,
// the Steam calls in the stand-in's log and the hold until the input ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/process.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace ovist_steam_ticket {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ovist_runtime::Task;
using ovist_runtime::process::Child;

constexpr std::size_t kLineCap = 1 << 20;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool holds(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

struct Outcome {
  std::string reply;
  std::optional<int> status;
};

class SteamTicketProgram : public ::testing::Test {
 protected:
  // The stand-in's settings, the log line added.
  void configure(const std::vector<std::string>& settings) {
    std::ofstream out(dir_ / "steam.conf");
    for (const auto& s : settings) out << s << '\n';
    out << "log=" << log_path().string() << '\n';
  }
  fs::path log_path() const { return dir_ / "steam.log"; }
  std::vector<std::string> log() const { return lines_of(log_path()); }

  Child start(bool with_library = true) {
    std::vector<std::string> args{"-u", "LD_LIBRARY_PATH", "OVIST_STEAM_STAND_IN=" + (dir_ / "steam.conf").string()};
    if (with_library) args.push_back("LD_LIBRARY_PATH=" + (build_dir() / "lib" / "steam-stand-in").string());
    args.push_back((build_dir() / "bin" / "ovist-steam-ticket").string());
    auto child = Child::spawn(rt_.executor(), "/usr/bin/env", args);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // Writes `input`, closes the input, reads the reply line and waits for the exit.
  Outcome run(std::string input, bool with_library = true) {
    return rt_.block_on([&]() -> Task<Outcome> {
      Child child = start(with_library);
      auto in = child.take_stdin();
      auto out = child.take_stdout();
      (void)co_await in->write_all(input);
      in->close();
      auto line = co_await out->read_line(kLineCap);
      Outcome outcome;
      if (line) outcome.reply = line->bytes;
      outcome.status = co_await child.wait_for(ovist_runtime::testing::kHangGuard);
      co_return outcome;
    }());
  }

  // The reply of a run whose exit status is 0.
  std::string reply_of(std::string input, bool with_library = true) {
    const Outcome outcome = run(std::move(input), with_library);
    EXPECT_TRUE(outcome.status && WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 0) << input;
    return outcome.reply;
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  ovist_runtime::testing::TempDir dir_;
};

constexpr std::string_view kSession = "{\"appId\":480,\"ticket\":{\"type\":\"session\"}}\n";

TEST_F(SteamTicketProgram, ASessionTicketIsAnsweredAndHeldUntilTheInputEnds) {
  configure({});
  auto held = rt_.block_on([&]() -> Task<std::pair<std::string, std::vector<std::string>>> {
    Child child = start();
    auto in = child.take_stdin();
    auto out = child.take_stdout();
    (void)co_await in->write_all(kSession);
    auto line = co_await out->read_line(kLineCap);
    // The ticket is out and still held: nothing is cancelled while the input stays open.
    const auto during = log();
    in->close();
    EXPECT_TRUE(co_await child.wait_for(ovist_runtime::testing::kHangGuard));
    co_return std::pair{line ? line->bytes : std::string(), during};
  }());
  EXPECT_EQ(held.first, "{\"type\":\"ticket\",\"ticket\":\"01AB\",\"steamId\":\"76561197960287930\"}\n");
  EXPECT_FALSE(holds(held.second, "CancelAuthTicket"));
  const auto calls = log();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), "SteamAPI_InitFlat SteamAppId=480 SteamGameId=480");
  EXPECT_EQ(calls[calls.size() - 2], "SteamAPI_ISteamUser_CancelAuthTicket");
  EXPECT_EQ(calls.back(), "SteamAPI_Shutdown");
}

TEST_F(SteamTicketProgram, AWebApiTicketComesFromSteamsAnswer) {
  configure({"ticket=00FF10", "steam_id=76561198000000001"});
  EXPECT_EQ(reply_of("{\"appId\":7,\"ticket\":{\"type\":\"webApi\",\"identity\":\"corvane\"}}\n"),
            "{\"type\":\"ticket\",\"ticket\":\"00FF10\",\"steamId\":\"76561198000000001\"}\n");
  EXPECT_TRUE(holds(log(), "SteamAPI_ISteamUser_GetAuthTicketForWebApi identity=corvane"));
  EXPECT_FALSE(holds(log(), "GetAuthSessionTicket"));
}

TEST_F(SteamTicketProgram, RequestsThatCannotBeReadAreAnsweredWithoutSteam) {
  configure({});
  struct Case {
    std::string input;
    std::string prefix;
  };
  const Case cases[] = {
      {"", "bad request: "},
      {"\xFF\xFE\n", "no request: "},
      {"{\"appId\":-1,\"ticket\":{\"type\":\"session\"}}\n", "bad request: "},
      {"{\"appId\":4294967296,\"ticket\":{\"type\":\"session\"}}\n", "bad request: "},
      {"{\"appId\":\"480\",\"ticket\":{\"type\":\"session\"}}\n", "bad request: "},
      {"{\"appId\":480.5,\"ticket\":{\"type\":\"session\"}}\n", "bad request: "},
      {"{\"appId\":1,\"ticket\":{\"type\":\"webApi\",\"identity\":3}}\n", "bad request: "},
      {"{\n  \"appId\": 480,\n  \"ticket\": {\"type\": \"session\"}\n}\n", "bad request: "},
  };
  for (const auto& c : cases) {
    const std::string reply = reply_of(c.input);
    EXPECT_TRUE(reply.starts_with("{\"type\":\"failed\",\"reason\":\"other\",\"detail\":\"" + c.prefix)) << reply;
    EXPECT_TRUE(reply.ends_with("\"}\n")) << reply;
  }
  EXPECT_TRUE(log().empty());
  // The largest app id is a request; only the first line is read as one.
  EXPECT_TRUE(reply_of("{\"appId\":4294967295,\"ticket\":{\"type\":\"session\"}}\nnot json\n").starts_with(
      "{\"type\":\"ticket\""));
}

TEST_F(SteamTicketProgram, SteamsRefusalsGiveTheirReasons) {
  struct Case {
    std::vector<std::string> settings;
    std::string reply;
    bool shut_down;
  };
  const Case cases[] = {
      {{"init=1", "message=no licence for 480"},
       R"({"type":"failed","reason":"notOwned","detail":"no licence for 480"})", false},
      {{"init=2", "message=Steam is not running"},
       R"({"type":"failed","reason":"steamNotRunning","detail":"Steam is not running"})", false},
      {{"init=3"}, R"({"type":"failed","reason":"other","detail":"Steam client appears to be out of date"})", false},
      {{"logged_on=0"}, R"({"type":"failed","reason":"steamNotRunning","detail":"Steam is offline"})", true},
      {{"result=2"}, R"({"type":"failed","reason":"other","detail":"a generic failure from the steamworks API"})",
       true},
  };
  for (const auto& c : cases) {
    fs::remove(log_path());
    configure(c.settings);
    EXPECT_EQ(reply_of(std::string(kSession)), c.reply + "\n");
    EXPECT_EQ(holds(log(), "SteamAPI_Shutdown"), c.shut_down) << c.reply;
  }
}

TEST_F(SteamTicketProgram, NoAnswerFromSteamEndsAfterTheLimit) {
  configure({"answer=never"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reply_of(std::string(kSession)),
            "{\"type\":\"failed\",\"reason\":\"other\",\"detail\":\"Steam produced no ticket in time\"}\n");
  EXPECT_GT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(log().back(), "SteamAPI_Shutdown");
}

TEST_F(SteamTicketProgram, WithoutTheLibraryTheReplySaysSteamIsNotRunning) {
  configure({});
  const std::string reply = reply_of(std::string(kSession), false);
  EXPECT_TRUE(reply.starts_with(
      "{\"type\":\"failed\",\"reason\":\"steamNotRunning\",\"detail\":\"the Steam client library libsteam_api.so "
      "can't be loaded: libsteam_api.so"))
      << reply;
}

}  // namespace
}  // namespace ovist_steam_ticket
