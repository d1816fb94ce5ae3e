// halvane and the two files of the data directory that say how to reach the recorder, whatever
// another program leaves at their names, on a private desktop with this tree's recorder
// (simulated, on a port of its own): a FIFO in place of daemon.json is never waited on, so the
// recorder is started and replaces it, and SIGTERM ends halvane and the recorder; a token
// swapped for a link to a huge file while the page is open is refused on the start-up screen at
// once, in the shell's words, without the shell's memory growing, and "Try again" connects once
// the token is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "recorder/probe.h"
#include "support/fake_recorder.h"
#include "support/page.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Read by scripts/with-desktop, which this binary re-runs itself under before main.
[[maybe_unused]] const bool kConnectionFilesScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

// The port daemon.json names, once it is a regular file that names one (never opened before
// then: a FIFO at the name would hold the test as it held the shell).
std::optional<int> recorder_port(const fs::path& data) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(data / "daemon.json", ec))) return std::nullopt;
  const std::string text = read(data / "daemon.json");
  const auto at = text.find("\"port\": ");
  if (at == std::string::npos) return std::nullopt;
  const int port = std::atoi(text.c_str() + at + 8);
  return port > 0 ? std::optional(port) : std::nullopt;
}

// The local ends of the established connections to 127.0.0.1:port.
std::set<std::string> connections_to(int port) {
  std::istringstream table(read("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::set<std::string> out;
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, peer, state;
    row >> slot >> local >> peer >> state;
    if (state == "01" && peer == remote) out.insert(local);
  }
  return out;
}

// Whether a connection to 127.0.0.1:port stays open for a second: the page's socket, not one of
// the shell's health probes, which close at once.
bool held_connection_to(int port) {
  const auto before = connections_to(port);
  if (before.empty()) return false;
  std::this_thread::sleep_for(1s);
  for (const auto& local : connections_to(port))
    if (before.contains(local)) return true;
  return false;
}

// The most resident memory the process has had, in bytes (VmHWM).
std::uint64_t peak_resident(pid_t pid) {
  std::istringstream status(read("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// This tree's recorder, simulated, on a port of its own.
std::string real_recorder(const TempDir& data) {
  const fs::path program = Halvane::program().parent_path() / "ovist-recorder";
  return "exec " + shell_word(program.string()) + " \"$@\" --port 0 --simulated --no-hotkeys --library-dir " +
         shell_word((data / "Library").string());
}

TEST(HalvaneConnectionFiles, AFifoInPlaceOfTheRuntimeFileIsNeverWaitedOn) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  ASSERT_TRUE(fs::exists(Halvane::program().parent_path() / "ovist-recorder"));
  FakeRecorder recorder(real_recorder(data));
  ::chmod(data.path().c_str(), 0700);
  ASSERT_EQ(::mkfifo((data / "daemon.json").c_str(), 0600), 0);

  Halvane shell({}, {{"OVIST_DATA_DIR", data.path().string()}});
  // The shell started the recorder, which put its own file in place of the FIFO, and answers.
  std::optional<int> port;
  EXPECT_TRUE(wait_until([&] { return (port = recorder_port(data.path())) && recorder::health_check(static_cast<std::uint16_t>(*port)); }, 60s))
      << "no recorder answers; daemon.json is " << (recorder_port(data.path()) ? "the recorder's" : "still no regular file") << "\n"
      << shell.output();
  const std::uint64_t peak = peak_resident(shell.pid());
  ::kill(shell.pid(), SIGTERM);
  const auto status = shell.wait(20s);
  ASSERT_TRUE(status.has_value()) << "SIGTERM didn't end halvane\n" << shell.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << shell.output();
  // The recorder it started ended with it.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(data / "daemon.json"); }, 20s));
  RecordProperty("peak_resident_mib", static_cast<int>(peak >> 20));
}

TEST(HalvaneConnectionFiles, ATokenSwappedForALinkToAHugeFileIsRefusedOnTheStartUpScreenAtOnce) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const TempDir elsewhere;
  ASSERT_TRUE(fs::exists(Halvane::program().parent_path() / "ovist-recorder"));
  FakeRecorder recorder(real_recorder(data));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);
  // 400 MiB that take no room on the disk, the file another program links the token to.
  const fs::path huge = elsewhere / "huge";
  { std::ofstream(huge, std::ios::binary); }
  ASSERT_EQ(::truncate(huge.c_str(), std::int64_t{400} << 20), 0);

  std::atomic<bool> ended{false};
  std::string failure, shown;
  std::chrono::milliseconds refused_within{0};
  std::uint64_t peak_before = 0, peak_after = 0;
  std::thread person([&] {
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    const auto text_of = [&](const std::string& selector) {
      return in_page("document.querySelector('" + selector + "')?.textContent ?? ''");
    };
    const auto connected = [&] {
      const auto port = recorder_port(data.path());
      return in_page("String(document.querySelector('.connection-notice') === null && document.querySelector('button[aria-label^=\"Record screen\"]') !== null)") == "true" &&
             port && held_connection_to(*port);
    };
    [&] {
      if (!until([&] { return recorder_port(data.path()) && !page_fragment().empty(); }, 60s)) {
        failure = "the start-up never passed: " + text_of(".startup-message");
        return;
      }
      // Past the first-run welcome, as a person who went through it once.
      in_page(R"(window.beforeReload = true; localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox"; location.reload(); "")");
      if (!until([&] { return in_page("String(window.beforeReload === undefined)") == "true" && connected(); }, 60s)) {
        failure = "the page never connected: " + text_of(".startup-message");
        return;
      }
      // Another program swaps the token for a link to the huge file, and the page is loaded again.
      fs::rename(data / "token", data / "token.kept");
      fs::create_symlink(huge, data / "token");
      peak_before = peak_resident(::getpid());
      const auto reloaded_at = std::chrono::steady_clock::now();
      in_page("location.reload(); ''");
      const std::string refused = "couldn't read " + (data / "token").string() + ": " + (data / "token").string() + " is not a regular file";
      const bool said = until([&] { return text_of(".startup-message p") == refused; }, 30s);
      peak_after = peak_resident(::getpid());
      if (!said) {
        failure = "the start-up screen doesn't say why: " + text_of(".startup-message");
        return;
      }
      refused_within = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reloaded_at);
      shown = text_of(".startup-message h1");
      // The token back, "Try again" connects.
      fs::remove(data / "token");
      fs::rename(data / "token.kept", data / "token");
      if (in_page("((b) => (b ? (b.click(), 'clicked') : 'none'))([...document.querySelectorAll('button')].find((b) => b.textContent === 'Try again'))") != "clicked") {
        failure = "no Try again on the start-up screen";
        return;
      }
      if (!until(connected, 60s)) failure = "Try again didn't connect: " + text_of(".startup-message");
    }();
    // SIGTERM, as a session ending sends it.
    ::kill(::getpid(), SIGTERM);
  });
  const int status = run_halvane_until_done(ended, person, 240s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown, "Halvane's recorder couldn't start");
  RecordProperty("refused_within_ms", static_cast<int>(refused_within.count()));
  // The page's own load is most of that time; the refusal itself reads nothing.
  EXPECT_LT(refused_within, 15s);
  // None of the 400 MiB was held.
  EXPECT_LT(peak_after, peak_before + (100u << 20)) << "peak resident " << (peak_before >> 20) << " MiB, then " << (peak_after >> 20) << " MiB";
}

}  // namespace
}  // namespace ovist_desktop
