#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "recorder/probe.h"
#include "recorder/supervisor.h"
#include "runtime/files/private_folder.h"
#include "support/fake_recorder.h"
#include "support/patience.h"
#include "support/pinned_process.h"
#include "support/temp_dir.h"

namespace ovist_desktop::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read;
using testing::TempDir;
using testing::write;
using testing::FakeRecorder;
using testing::kAnsweringRecorder;
using testing::wait_until;
using ovist_runtime::testing::PinnedProcess;

// The supervisor's recorder, pinned while it runs as this process's child, so that its end is
// judged by a pidfd even once the supervisor has reaped it and its pid has passed on.
std::optional<PinnedProcess> pinned(Supervisor& sup) {
  const auto pid = sup.child_pid();
  return pid ? PinnedProcess::child(*pid) : std::nullopt;
}

TEST(Supervisor, ReportsARecorderThatStoppedWithTheEndOfItsLog) {
  TempDir data;
  write(data / "logs" / "recorder.log", "the run before");
  FakeRecorder fake(R"(echo "args: $*"; echo "NO_COLOR=$NO_COLOR"; echo "no such device" >&2; exit 3)");
  Supervisor sup(data.path(), BuildKind::development);
  ASSERT_TRUE(sup.ensure_running().has_value());
  const auto first = sup.wait_ready();
  ASSERT_FALSE(first.has_value());
  const fs::path log = data / "logs" / "recorder.log";
  EXPECT_EQ(first.error(), "the recorder stopped (exit code: 3). End of " + log.string() + ":\nargs: --data-dir " + data.path().string() +
                               " run --supervised --port 47830 --library-dir " + (data / "Library").string() +
                               "\nNO_COLOR=1\nno such device");
  EXPECT_EQ(read(data / "logs" / "recorder.1.log"), "the run before");
  // A second waiter learns the same, and nothing is restarted on its own.
  EXPECT_EQ(sup.wait_ready().error(), first.error());
  EXPECT_FALSE(sup.child_pid().has_value());
}

TEST(Supervisor, NamesTheSignalThatEndedTheRecorder) {
  TempDir data;
  FakeRecorder fake("kill -9 $$");
  Supervisor sup(data.path(), BuildKind::release);
  ASSERT_TRUE(sup.ensure_running().has_value());
  const auto r = sup.wait_ready();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("the recorder stopped (killed by signal 9 (SIGKILL)). End of ")) << r.error();
}

TEST(Supervisor, GivesUpOnARecorderThatNeverAnswersAndKillsOneThatIgnoresItsInput) {
  TempDir data;
  FakeRecorder fake("trap '' TERM HUP; exec sleep 60");
  Supervisor sup(data.path(), BuildKind::release, SupervisorTimes{.ready = 1s, .poll = 50ms, .stop = 300ms, .stop_poll = 20ms});
  ASSERT_TRUE(sup.ensure_running().has_value());
  const auto r = sup.wait_ready();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the recorder didn't start within 1 s; see " + (data / "logs" / "recorder.log").string());
  const auto recorder = pinned(sup);
  ASSERT_TRUE(recorder.has_value());
  sup.stop();
  EXPECT_TRUE(recorder->reaped());
  EXPECT_FALSE(sup.child_pid().has_value());
}

TEST(Supervisor, StoppingEndsTheWaitAndStartsNoOther) {
  TempDir data;
  FakeRecorder fake("exec sleep 60");
  Supervisor sup(data.path(), BuildKind::release, SupervisorTimes{.ready = 30s, .poll = 20ms, .stop = 2s, .stop_poll = 20ms});
  ASSERT_TRUE(sup.ensure_running().has_value());
  std::expected<void, std::string> waited;
  std::thread waiter([&] { waited = sup.wait_ready(); });
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  sup.stop();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "the app is closing");
  EXPECT_EQ(sup.ensure_running().error(), "the app is closing");
  EXPECT_FALSE(sup.child_pid().has_value());
}

TEST(Supervisor, StartsOneRecorderWaitsUntilItAnswersAndEndsItByClosingItsInput) {
  TempDir data;
  FakeRecorder fake(kAnsweringRecorder);
  Supervisor sup(data.path(), BuildKind::release, SupervisorTimes{.ready = 10s, .poll = 50ms, .stop = 10s, .stop_poll = 20ms});
  ASSERT_TRUE(sup.ensure_running().has_value());
  const auto recorder = pinned(sup);
  ASSERT_TRUE(recorder.has_value());
  ASSERT_TRUE(sup.wait_ready().has_value()) << read(sup.log_path());
  EXPECT_TRUE(probe(data.path()).answered);

  // Our child still runs: no second one.
  ASSERT_TRUE(sup.ensure_running().has_value());
  EXPECT_FALSE(recorder->ended());
  EXPECT_EQ(sup.child_pid(), recorder->pid());
  // Another supervisor of the same folder finds the recorder answering and starts none.
  Supervisor other(data.path(), BuildKind::release);
  ASSERT_TRUE(other.ensure_running().has_value());
  EXPECT_FALSE(other.child_pid().has_value());
  EXPECT_TRUE(other.wait_ready().has_value());

  const auto before = std::chrono::steady_clock::now();
  sup.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // ended by its input, not the kill
  EXPECT_TRUE(recorder->reaped());
  EXPECT_FALSE(fs::exists(data / "daemon.json"));
}

// A recorder that ran and died: however many starts fail after it, its log stays beside as
// recorder.1.log (each failed start's log gives way to the next one's), until a start answers.
TEST(Supervisor, KeepsTheLogOfTheRecorderThatDiedUntilAStartAnswers) {
  TempDir data;
  const TempDir scripts;
  const fs::path mode = scripts / "mode";
  FakeRecorder fake("echo \"run: $(cat " + mode.string() + ")\"; case $(cat " + mode.string() + ") in fail*) exit 1;; esac; " +
                    kAnsweringRecorder);
  Supervisor sup(data.path(), BuildKind::release, SupervisorTimes{.ready = 10s, .poll = 20ms, .stop = 10s, .stop_poll = 20ms});
  const fs::path log = data / "logs" / "recorder.log";
  const fs::path kept = data / "logs" / "recorder.1.log";
  const auto run = [&](const std::string& name) {
    write(mode, name);
    return sup.start();
  };
  ASSERT_TRUE(run("the one that dies")) << read(log);
  const auto dies = pinned(sup);
  ASSERT_TRUE(dies && dies->signal(SIGKILL));
  // Ended, not only its port closed (that comes first): the next start finds it gone.
  ASSERT_TRUE(wait_until([&] { return !probe(data.path()).answered && dies->ended(); }));
  for (const char* failing : {"fail 1", "fail 2", "fail 3"}) {
    const auto r = run(failing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(std::string(":\nrun: ") + failing)) << r.error();
    EXPECT_EQ(read(kept), "run: the one that dies\n") << failing;
  }
  // A start that answers: its log is the one kept when the next start fails.
  ASSERT_TRUE(run("the one that answers"));
  EXPECT_EQ(read(kept), "run: the one that dies\n");
  sup.stop();
  sup.resume();
  ASSERT_FALSE(run("fail 4"));
  EXPECT_EQ(read(kept), "run: the one that answers\n");
  EXPECT_EQ(read(log), "run: fail 4\n");
}

// The main window and the overlay both ask while one start is under way: one recorder starts,
// and both learn how it ended.
TEST(Supervisor, OneStartAtATimeHoweverManyAsk) {
  TempDir data;
  const TempDir scripts;
  const fs::path starts = scripts / "starts";
  FakeRecorder fake("echo x >> " + starts.string() + "; sleep 1; echo \"can't listen\" >&2; exit 1");
  Supervisor sup(data.path(), BuildKind::release, SupervisorTimes{.ready = 20s, .poll = 20ms, .stop = 2s, .stop_poll = 20ms});
  std::vector<std::expected<void, std::string>> outcomes(4);
  std::vector<std::thread> pages;
  for (auto& outcome : outcomes) pages.emplace_back([&sup, &outcome] { outcome = sup.start(); });
  for (auto& page : pages) page.join();
  EXPECT_EQ(read(starts), "x\n");
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), outcomes.front().error());
  }
  EXPECT_TRUE(outcomes.front().error().ends_with(":\ncan't listen")) << outcomes.front().error();
  // Asked again once that start has ended, it starts anew.
  EXPECT_FALSE(sup.start());
  EXPECT_EQ(read(starts), "x\nx\n");
}

// A stand-in recorder that counts its runs in `count`, says its run in its log, and answers the
// health check until the file `hang-{its run}` is in its data directory, then hangs in it (its
// one thread held, as a deadlock holds it).
std::string counting_recorder(const fs::path& count) {
  return "n=$(( $(cat " + count.string() + " 2>/dev/null || echo 0) + 1 )); echo $n > " + count.string() + R"(; echo "run: $n"; RUN=$n exec python3 -c '
import http.server, json, os, sys, threading, time
data = sys.argv[sys.argv.index("--data-dir") + 1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        while os.path.exists(os.path.join(data, "hang-" + os.environ["RUN"])): time.sleep(0.05)
        body = b"{\"service\":\"ovist-recorder\"}"
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
open(os.path.join(data, "daemon.json"), "w").write(json.dumps({"port": s.server_port, "pid": os.getpid()}))
threading.Thread(target=s.serve_forever, daemon=True).start()
sys.stdin.read()
' "$@")";
}

// A recorder that answered and then went silent, stopped (SIGSTOP: SIGTERM stays pending) or
// hung in a handler (SIGTERM ends it), is waited for until the hung deadline, then ended and a
// fresh one started, however many pages ask meanwhile: each of them connects to the fresh one.
// The hung one's log is kept as recorder.1.log, ending with why it was ended.
TEST(Supervisor, ARecorderThatStaysSilentIsEndedAndReplacedAndItsLogKept) {
  struct Case {
    const char* name;
    bool stop;  // SIGSTOP, else hung in its handler
    std::string ended_with;
  };
  const Case cases[] = {
      {"stopped", true, "SIGKILL, 1 s after SIGTERM"},
      {"hung", false, "SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const TempDir scripts;
    FakeRecorder fake(counting_recorder(scripts / "count"));
    Supervisor sup(data.path(), BuildKind::release,
                   SupervisorTimes{.ready = 60s, .poll = 20ms, .stop = 10s, .stop_poll = 20ms, .hung = 2s, .term = 1s});
    ASSERT_TRUE(sup.start()) << read(sup.log_path());
    const auto hung = pinned(sup);
    ASSERT_TRUE(hung);
    if (c.stop) ASSERT_TRUE(hung->signal(SIGSTOP));
    else write(data / "hang-1", "");
    const auto silent_at = std::chrono::steady_clock::now();
    std::vector<std::expected<void, std::string>> outcomes(2);
    std::vector<std::thread> pages;
    for (auto& outcome : outcomes) pages.emplace_back([&sup, &outcome] { outcome = sup.start(); });
    for (auto& page : pages) page.join();
    EXPECT_GE(std::chrono::steady_clock::now() - silent_at, 2s);
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.error();
    // The hung one reaped, and a live child of this process in its place.
    EXPECT_TRUE(hung->reaped());
    const auto fresh = pinned(sup);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(probe(data.path()).answered);
    EXPECT_EQ(read(scripts / "count"), "2\n");
    EXPECT_EQ(read(data / "logs" / "recorder.1.log"),
              fmt::format("run: 1\nhalvane: the recorder (pid {}) didn't answer for 2 s; ended it with {}\n", hung->pid(), c.ended_with));
    EXPECT_EQ(read(sup.log_path()), "run: 2\n");
    sup.stop();
    EXPECT_TRUE(fresh->reaped());
  }
}

// A recorder that runs on before the hung deadline is kept: the wait ends once it answers, and
// nothing is started or moved aside.
TEST(Supervisor, ARecorderThatAnswersAgainBeforeTheDeadlineIsKept) {
  TempDir data;
  const TempDir scripts;
  FakeRecorder fake(counting_recorder(scripts / "count"));
  Supervisor sup(data.path(), BuildKind::release, SupervisorTimes{.ready = 60s, .poll = 20ms, .stop = 10s, .stop_poll = 20ms, .hung = 60s, .term = 1s});
  ASSERT_TRUE(sup.start()) << read(sup.log_path());
  const auto recorder = pinned(sup);
  ASSERT_TRUE(recorder && recorder->signal(SIGSTOP));
  std::expected<void, std::string> waited = std::unexpected(std::string("not yet"));
  std::thread page([&] { waited = sup.start(); });
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(recorder->signal(SIGCONT));
  page.join();
  EXPECT_TRUE(waited) << waited.error();
  EXPECT_FALSE(recorder->ended());
  EXPECT_EQ(sup.child_pid(), recorder->pid());
  EXPECT_EQ(read(scripts / "count"), "1\n");
  EXPECT_FALSE(fs::exists(data / "logs" / "recorder.1.log"));
  // Silent again later: a new spell, with a deadline of its own.
  ASSERT_TRUE(recorder->signal(SIGSTOP));
  std::thread again([&] { waited = sup.start(); });
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(recorder->signal(SIGCONT));
  again.join();
  EXPECT_TRUE(waited) << waited.error();
  EXPECT_FALSE(recorder->ended());
  EXPECT_EQ(sup.child_pid(), recorder->pid());
  sup.stop();
}

TEST(Supervisor, RefusesAMissingRecorder) {
  TempDir data;
  setenv("OVIST_RECORDER_BIN", (data / "nowhere" / "ovist-recorder").c_str(), 1);
  Supervisor sup(data.path(), BuildKind::release);
  const auto r = sup.ensure_running();
  unsetenv("OVIST_RECORDER_BIN");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("couldn't start " + (data / "nowhere" / "ovist-recorder").string() + ": ")) << r.error();
}

// The data directory before the recorder starts in it: made 0700 under a user private group's
// umask, a folder such a system made earlier for the user's own group made 0700, and one other
// users may write refused with the recorder's own text, with no recorder started.
TEST(Supervisor, MakesTheDataDirectoryPrivateOrRefusesItWithWhatToDo) {
  const bool private_group = ovist_runtime::files::user_private_group(::geteuid(), ::getegid());
  struct Case {
    const char* name;
    std::optional<mode_t> made_earlier;
    bool starts;
    unsigned mode_after;
  };
  const Case cases[] = {
      {"made now under umask 002", std::nullopt, true, 0700},
      {"made earlier by a umask 002 system", 0775, true, 0700},
      {"open to every user", 0777, false, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.made_earlier == mode_t(0775) && !private_group) continue;
    TempDir tmp;
    const fs::path data = tmp / "share" / "Halvane";
    if (c.made_earlier) {
      fs::create_directories(data);
      ASSERT_EQ(::chmod(data.c_str(), *c.made_earlier), 0);
    }
    FakeRecorder fake("touch \"$2/started\"; exec sleep 60");
    const mode_t before = ::umask(002);
    Supervisor sup(data, BuildKind::release, SupervisorTimes{.ready = 1s, .poll = 50ms, .stop = 300ms, .stop_poll = 20ms});
    const auto r = sup.ensure_running();
    ::umask(before);
    EXPECT_EQ(r.has_value(), c.starts) << (r ? "" : r.error());
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    if (c.starts) {
      ASSERT_TRUE(wait_until([&] { return fs::exists(data / "started"); }));
      sup.stop();
    } else {
      EXPECT_EQ(r.error(), "the data directory " + data.string() + " can be written by other users; make it private with chmod 700");
      EXPECT_FALSE(sup.child_pid().has_value());
      EXPECT_FALSE(fs::exists(data / "logs"));
    }
  }
}

TEST(Supervisor, ExitStatusText) {
  struct Case {
    int status;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{0, "exit code: 0"}, {1 << 8, "exit code: 1"}, {101 << 8, "exit code: 101"},
                                         {SIGKILL, "killed by signal 9 (SIGKILL)"}, {SIGSEGV, "killed by signal 11 (SIGSEGV)"}})
    EXPECT_EQ(exit_status_text(c.status), c.text);
}

TEST(Supervisor, LogTailKeepsTheLast2048BytesTrimmed) {
  TempDir dir;
  write(dir / "a.log", std::string(3000, 'x') + "tail\n\n");
  const auto tail = log_tail(dir / "a.log");
  EXPECT_EQ(tail.size(), 2048u - 2);
  EXPECT_TRUE(tail.ends_with("xtail"));
  write(dir / "b.log", "bad \xff byte\n");
  EXPECT_EQ(log_tail(dir / "b.log"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(log_tail(dir / "none.log"), "");
}

TEST(Probe, HealthyReply) {
  struct Case {
    std::string reply;
    bool healthy;
  };
  for (const auto& c : std::vector<Case>{{"HTTP/1.1 200 OK\r\n\r\n{\"service\":\"ovist-recorder\"}", true},
                                         {"HTTP/1.1 200 OK\r\n\r\n{\"service\":\"something-else\"}", false},
                                         {"HTTP/1.1 503 Busy\r\n\r\novist-recorder", false},
                                         {"HTTP/1.0 200 OK\r\n\r\novist-recorder", false},
                                         {"", false}})
    EXPECT_EQ(healthy_reply(c.reply), c.healthy) << c.reply;
}

}  // namespace
}  // namespace ovist_desktop::recorder
