/*
 * Runs real child processes, mostly short shell scripts, and checks their pipes, exit status,
 * inherited state and clean-up. The scripts run inside block_on, with the Child held by the
 * coroutine, so a child still running is dropped when the coroutine ends. Results are carried out
 * and judged on the test thread, because the ASSERT macros use a plain return, which a coroutine
 * does not allow.
 */
#include "runtime/process.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "support/pinned_process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace ovist_runtime::process {
namespace {

using namespace std::chrono_literals;

std::expected<Child, std::string> shell(const Executor& ex, const std::string& script) {
  const std::vector<std::string> args{"-c", script};
  return Child::spawn(ex, "/bin/sh", args);
}

// Turns a failed read into text that no test expects, so the failure shows up in the comparison.
std::string line_of(const std::expected<Line, std::variant<ReadLineError, std::string>>& got) {
  if (!got) return "<failed>";
  return got->bytes;
}

TEST(Process, TalksOverBothPipesAndIsReapedWithItsStatus) {
  Runtime rt(testing::small());
  auto outcome = rt.block_on([&]() -> Task<std::pair<std::string, std::optional<int>>> {
    auto child = shell(rt.executor(), "read l; echo \"got $l\"; echo oops >&2; exit 3");
    if (!child) co_return std::pair<std::string, std::optional<int>>{child.error(), std::nullopt};
    auto in = child->take_stdin();
    auto out = child->take_stdout();
    // The pipe's end has one owner: once taken, a second take gives nothing.
    EXPECT_FALSE(child->take_stdin());
    (void)co_await in->write_all("hi\n");
    auto line = co_await out->read_line(1 << 20);
    // The deadline only guards against a hang, since the script exits by itself once it has read
    // its line.
    auto status = co_await child->wait_for(30s);
    co_return std::pair{line_of(line), status};
  }());
  EXPECT_EQ(outcome.first, "got hi\n");
  ASSERT_TRUE(outcome.second);
  // The status is the raw wait status, not the exit code. On Linux exit 3 arrives as 3 << 8 = 768,
  // hence the macros.
  EXPECT_TRUE(WIFEXITED(*outcome.second));
  EXPECT_EQ(WEXITSTATUS(*outcome.second), 3);
}

TEST(Process, AMissingProgramGivesTheSystemsText) {
  Runtime rt(testing::small());
  auto child = Child::spawn(rt.executor(), "/nonexistent/ovist-steam-ticket");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Process, TheChildInheritsOnlyItsThreeStandardDescriptorsAndTheDefaultSigpipe) {
  Runtime rt(testing::small());
  // An ignored signal stays ignored across exec, so ignoring SIGPIPE here makes the test fail if
  // the spawn does not reset it. The setting belongs to the whole process and is restored below.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto lines = rt.block_on([&]() -> Task<std::vector<std::string>> {
    // fd 3 is the directory ls itself reads.
    auto child = shell(rt.executor(), "ls /proc/self/fd | tr '\\n' ' '; echo; grep SigIgn /proc/self/status");
    std::vector<std::string> out;
    if (!child) co_return out;
    auto reader = child->take_stdout();
    for (int i = 0; i < 2; ++i) out.push_back(line_of(co_await reader->read_line(1 << 20)));
    co_return out;
  }());
  std::signal(SIGPIPE, previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0 1 2 3 \n");
  // Skips the label by its characters, none of which is a hex digit, and so stops at the first
  // digit of the mask.
  const auto mask = std::stoull(lines[1].substr(lines[1].find_first_not_of("SigIgn:\t ")), nullptr, 16);
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so this tests bit 12, 0x1000.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << lines[1];
}

TEST(Process, AWaitWithADeadlineEndsInTimeAndTheDroppedChildIsKilledAndReaped) {
  Runtime rt(testing::small());
  std::optional<testing::PinnedProcess> pinned;
  auto waited = rt.block_on([&]() -> Task<std::optional<int>> {
    // With exec the shell becomes sleep, so the pid belongs to the process that must die and no
    // grandchild is left behind.
    auto child = shell(rt.executor(), "exec sleep 30");
    // Returning 0 instead of nullopt makes the check below fail if the spawn did.
    if (!child) co_return 0;
    pinned = testing::PinnedProcess::child(child->pid());
    co_return co_await child->wait_for(50ms);
  }());
  EXPECT_EQ(waited, std::nullopt);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->reaped()) << "child " << pinned->pid() << " still exists (running or a zombie)";
}

TEST(Process, ReadLineTakesLongLinesWholeKeepsTheRestAndStopsAtItsCap) {
  Runtime rt(testing::small());
  struct Got {
    std::string first;
    std::string second;
    bool second_ended = false;
    bool third_too_long = false;
    bool empty_ended = false;
  };
  auto got = rt.block_on([&]() -> Task<Got> {
    Got g;
    auto long_line = shell(rt.executor(), "head -c 9000 /dev/zero | tr '\\0' a; printf '\\nrest'");
    auto reader = long_line->take_stdout();
    g.first = line_of(co_await reader->read_line(1 << 20));
    // These bytes may have arrived together with the first line, so the reader must keep what
    // follows the newline for the next call. No newline ends them, so the end of the stream does,
    // and ended is set.
    auto rest = co_await reader->read_line(1 << 20);
    g.second = line_of(rest);
    g.second_ended = rest && rest->ended;

    auto endless = shell(rt.executor(), "head -c 20000 /dev/zero");
    auto r2 = endless->take_stdout();
    // 20000 bytes without a newline exceed the cap of 10000, so the read must fail instead of
    // returning a cut line.
    auto capped = co_await r2->read_line(10000);
    g.third_too_long = !capped && std::holds_alternative<ReadLineError>(capped.error());

    auto silent = shell(rt.executor(), "exit 0");
    auto r3 = silent->take_stdout();
    auto nothing = co_await r3->read_line(10000);
    // A stream that ends with no bytes is a successful empty line with ended set, not an error.
    g.empty_ended = nothing && nothing->ended && nothing->bytes.empty();
    co_return g;
  }());
  EXPECT_EQ(got.first, std::string(9000, 'a') + "\n");
  EXPECT_EQ(got.second, "rest");
  EXPECT_TRUE(got.second_ended);
  EXPECT_TRUE(got.third_too_long);
  EXPECT_TRUE(got.empty_ended);
}

TEST(Process, OnlyTheRuntimesThreadsCountAsRuntimeThreads) {
  Runtime rt(testing::small());
  EXPECT_FALSE(on_runtime_thread(rt.executor()));
  EXPECT_TRUE(rt.block_on([&]() -> Task<bool> { co_return on_runtime_thread(co_await asio::this_coro::executor); }()));
  // Blocking jobs run on threads of their own, which must not count as runtime threads although
  // the same Runtime owns them.
  auto pooled = rt.spawn_blocking([ex = rt.executor()] { return on_runtime_thread(ex); });
  EXPECT_FALSE(rt.block_on(pooled.join()).value());
}

}  // namespace
}  // namespace ovist_runtime::process
