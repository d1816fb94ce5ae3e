// The Steam ticket runner against shell scripts standing in for the helper: the request it
// writes, each way an answer can go wrong, and the helper's end after a ticket is dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "recorder/corvane/steam_tickets.h"
#include "runtime/runtime.h"
#include "support/pinned_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::corvane {
namespace {

using namespace std::chrono_literals;
using ovist_protocol::api::SteamSignIn;
using ovist_protocol::api::SteamTicketKind;
using ovist_runtime::Task;
using ovist_recorder::testing::slurp;
using ovist_runtime::testing::PinnedProcess;

// Helpers that answer get the program's own limits (a loaded machine may start a shell slowly);
// the limits under test are short.
constexpr HelperLimits kRoomy{};
constexpr HelperLimits kShort{300ms, 300ms};
constexpr HelperLimits kShortExit{kRoomy.answer, 300ms};

// Pins the next run of a watched helper as it starts. The run writes its pid, then waits at the
// gate until this thread has pinned it as a child of this process: its end is then judged by its
// pidfd, even once the runner has reaped it and the pid has passed to another program.
class NextRun {
 public:
  explicit NextRun(std::filesystem::path dir) : dir_(std::move(dir)), thread_([this] { pin(); }) {}
  ~NextRun() {
    if (thread_.joinable()) thread_.join();
  }
  std::optional<PinnedProcess> take() {
    thread_.join();
    return std::move(pinned_);
  }

 private:
  void pin() {
    const auto pid_file = dir_ / "pid";
    if (!ovist_runtime::testing::wait_until([&] { return std::filesystem::exists(pid_file); }, 1ms)) return;
    pinned_ = PinnedProcess::child(std::stoi(slurp(pid_file)));
    std::filesystem::remove(pid_file);
    // The gate opens for writing once the run waits on it.
    int gate = -1;
    ovist_runtime::testing::wait_until(
        [&] { return (gate = ::open((dir_ / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0 || errno != ENXIO; }, 1ms);
    if (gate < 0) return;
    (void)!::write(gate, "\n", 1);
    ::close(gate);
  }

  std::filesystem::path dir_;
  std::optional<PinnedProcess> pinned_;
  std::thread thread_;
};

class SteamTicketRunner : public ::testing::Test {
 protected:
  // As ovist-recorder does at start: a helper that exits before reading is a failed write, never
  // the end of the process.
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::mkfifo((dir_ / "gate").c_str(), 0600), 0);
  }

  // A helper script: `body` after the shebang. A watched one first gives its pid to a NextRun
  // of the test and waits until it is pinned.
  std::filesystem::path helper(const std::string& body, bool watched = false) {
    const auto path = dir_ / ("helper-" + std::to_string(++count_));
    const std::string pid = (dir_ / "pid").string();
    const std::string start = watched ? "echo $$ > " + pid + ".new && mv " + pid + ".new " + pid + " && read go < " + (dir_ / "gate").string() + "\n" : "";
    ovist_recorder::testing::put(path, "#!/bin/sh\n" + start + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  NextRun next_run() const { return NextRun(dir_.path()); }

  TicketResult ask(const std::filesystem::path& path, HelperLimits limits = kRoomy) {
    SteamHelperProgram program(path, limits);
    return ticket_of(program);
  }
  TicketResult ticket_of(SteamTickets& source) {
    // A result that has no default value comes back wrapped.
    auto got = rt_.block_on([&]() -> Task<std::optional<TicketResult>> { co_return co_await source.ticket(sign_in_); }());
    return std::move(*got);
  }
  std::string failure(const std::filesystem::path& path, HelperLimits limits = kRoomy) {
    auto got = ask(path, limits);
    if (got) return "<a ticket>";
    return got.error().message();
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  ovist_recorder::testing::TempDir dir_;
  int count_ = 0;
  SteamSignIn sign_in_{480, SteamTicketKind{SteamTicketKind::WebApi{"corvane"}}};
};

TEST_F(SteamTicketRunner, WritesTheRequestLineAndReadsTheTicketWithItsSteamId) {
  const auto request = dir_ / "request";
  auto got = ask(helper("read line; printf '%s\\n' \"$line\" > " + request.string() +
                        "; printf '{\"type\":\"ticket\",\"ticket\":\"01AB\",\"steamId\":\"765\"}\\r\\n'; cat > /dev/null"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ticket(), "01AB");
  EXPECT_EQ(got->steam_id(), "765");
  EXPECT_EQ(slurp(request), "{\"appId\":480,\"ticket\":{\"type\":\"webApi\",\"identity\":\"corvane\"}}\n");
}

TEST_F(SteamTicketRunner, AnswersThatAreNoTicketBecomeErrors) {
  const std::string long_ticket(9'000, 'A');
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"exit 0", "the Steam helper failed: the helper exited without an answer"},
      {"read line; echo", "the Steam helper failed: unreadable answer: EOF while parsing a value at line 1 column 0"},
      {"read line; printf '{\"type\":\"failed\",\"reason\":\"notOwned\",\"detail\":\"D\"}'", "Steam refused the game: D"},
      {"read line; echo '{\"type\":\"failed\",\"reason\":\"steamNotRunning\",\"detail\":\"no client\"}'",
       "Steam isn't running: no client"},
      {"read line; printf '\\377\\n'", "the Steam helper failed: the helper's answer is not valid UTF-8"},
      {"read line; head -c 1100000 /dev/zero | tr '\\0' 'x'; echo",
       "the Steam helper failed: the helper's answer is longer than 1 MiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(helper(c.body)), c.message) << c.body;

  // A line longer than the reader's buffer is read whole.
  auto whole = ask(helper("read line; printf '{\"type\":\"ticket\",\"ticket\":\"" + long_ticket +
                          "\",\"steamId\":\"1\"}\\n'; cat > /dev/null"));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->ticket(), long_ticket);
}

TEST_F(SteamTicketRunner, AMissingHelperOrNoneInstalledFailsWithoutAnswer) {
  const auto missing = dir_ / "no-such-helper";
  const std::string text = failure(missing);
  EXPECT_TRUE(text.starts_with("the Steam helper failed: can't start " + missing.string() + ": ")) << text;
  NoSteamHelper none;
  auto got = ticket_of(none);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (SteamTicketError{SteamTicketFailure::other, "the Steam helper isn't installed"}));
}

TEST_F(SteamTicketRunner, ASilentHelperIsKilledAfterTheAnswerLimit) {
  NextRun run = next_run();
  EXPECT_EQ(failure(helper("read line; exec sleep 60", true), kShort), "the Steam helper failed: the helper didn't answer in time");
  const auto silent = run.take();
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->reaped());
}

TEST_F(SteamTicketRunner, ADroppedTicketEndsItsHelperOnTheRuntimeAfterTheExitLimitAndElsewhereAtOnce) {
  // The helper ignores the end of its input; on the runtime it gets the exit limit, then dies.
  const auto stubborn = helper(
      "read line; echo '{\"type\":\"ticket\",\"ticket\":\"01\",\"steamId\":\"1\"}'; exec sleep 60", true);
  const auto started = std::chrono::steady_clock::now();
  NextRun first = next_run();
  rt_.block_on([&]() -> Task<void> {
    SteamHelperProgram program(stubborn, kShortExit);
    auto got = co_await program.ticket(sign_in_);
    EXPECT_TRUE(got);
  }());
  const auto on_runtime = first.take();
  ASSERT_TRUE(on_runtime);
  EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return on_runtime->reaped(); }, 10ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kShortExit.exit);

  // Dropped off the runtime, it goes at once, reaped.
  NextRun second = next_run();
  {
    auto got = ask(stubborn, HelperLimits{kRoomy.answer, 60s});
    ASSERT_TRUE(got);
  }
  const auto dropped = second.take();
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->reaped());

  // A helper that ends with its input is reaped as soon as it exits.
  const auto polite = helper("read line; echo '{\"type\":\"ticket\",\"ticket\":\"01\",\"steamId\":\"1\"}'; cat > /dev/null", true);
  NextRun third = next_run();
  rt_.block_on([&]() -> Task<void> {
    SteamHelperProgram program(polite, HelperLimits{kRoomy.answer, 60s});
    auto got = co_await program.ticket(sign_in_);
    EXPECT_TRUE(got);
  }());
  const auto ended_with_input = third.take();
  ASSERT_TRUE(ended_with_input);
  EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return ended_with_input->reaped(); }, 10ms));
}

}  // namespace
}  // namespace ovist_recorder::corvane
