// Helpers of the direct-playback tests: a clock the test moves by hand, a host resolver whose
// answers (and stalls) the test scripts, and running one test again inside a network namespace
// of its own.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/cloud/playback/direct/clock.h"
#include "recorder/cloud/playback/direct/platform/host_resolver.h"
#include "runtime/time.h"
#include "runtime/watch.h"

extern char** environ;

namespace ovist_recorder::cloud::playback::direct::testing {

using namespace std::chrono_literals;

// Time moves only when the test says so. Records the instant of every sleep and counts the
// sleeps under way.
class ManualClock final : public Clock {
 public:
  static constexpr time_point kStart = time_point{} + std::chrono::hours(1000);

  ManualClock() : tx_(ovist_runtime::watch::channel(kStart).first) {}

  time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }

  ovist_runtime::Task<void> sleep_until(time_point at) override {
    ovist_runtime::watch::Receiver<time_point> rx = subscribe(at);
    struct Leave {
      ManualClock* clock;
      ~Leave() {
        std::lock_guard lock(clock->m_);
        --clock->sleeping_;
      }
    } leave{this};
    while (*rx.borrow() < at)
      if (!co_await rx.changed()) co_return;
  }

  void advance(duration by) {
    std::lock_guard lock(m_);
    now_ += by;
    tx_.send(now_);
  }
  std::vector<time_point> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }
  std::size_t sleeping() const {
    std::lock_guard lock(m_);
    return sleeping_;
  }

 private:
  ovist_runtime::watch::Receiver<time_point> subscribe(time_point at) {
    std::lock_guard lock(m_);
    sleeps_.push_back(at);
    ++sleeping_;
    return tx_.subscribe();
  }

  mutable std::mutex m_;
  time_point now_ = kStart;
  ovist_runtime::watch::Sender<time_point> tx_;
  std::vector<time_point> sleeps_;
  std::size_t sleeping_ = 0;
};

// Answers by host name: addresses, an error text, or (a host not in the table) a lookup that
// never finishes. Records the hosts asked for.
class ScriptedHostResolver final : public HostResolver {
 public:
  using Answer = std::expected<std::vector<net::SocketAddress>, std::string>;
  explicit ScriptedHostResolver(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}

  ovist_runtime::Task<Answer> lookup(std::string host, std::uint16_t port) override {
    std::optional<Answer> answer;
    {
      std::lock_guard lock(m_);
      asked_.push_back(host);
      if (const auto it = answers_.find(host); it != answers_.end()) answer = it->second;
    }
    if (!answer) {
      co_await ovist_runtime::time::sleep(std::chrono::hours(1));  // abandoned long before
      co_return std::unexpected("stalled");
    }
    if (*answer)
      for (auto& a : **answer) std::visit([port](auto& v) { v.port = port; }, a);
    co_return *answer;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(m_);
    return asked_;
  }

 private:
  mutable std::mutex m_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> asked_;
};

// Runs the current test again, alone, in a new user and network namespace (`unshare -rn`) after
// the shell commands `setup` (such as `ip` ones) ran there. The child is told so and goes on with
// the test's body; the parent, once the child ended, has failed the test if the child failed.
enum class NamespaceRole { child, parent, refused };

inline NamespaceRole run_in_network_namespace(const std::string& setup) {
  if (std::getenv("HALVANE_TEST_NETNS")) return NamespaceRole::child;
  const auto spawn = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  };
  if (spawn({"/usr/bin/unshare", "-rn", "/bin/true"}) != 0) return NamespaceRole::refused;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string script = "set -e; " + setup + "; HALVANE_TEST_NETNS=1 exec \"$0\" \"$1\"";
  EXPECT_EQ(spawn({"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, self, filter}), 0)
      << "the test failed inside its network namespace";
  return NamespaceRole::parent;
}

}  // namespace ovist_recorder::cloud::playback::direct::testing
