// `ovist-recorder run` as a real child process on port 0 with a temporary data directory: the
// listening lines and the files it leaves, the ways it stops, and the start-up refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <regex>
#include <thread>

#include "foreign_listener.h"
#include "support/default_port_lock.h"
#include "process_support.h"
#include "recorder_process.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;

// The braces take the port through fmt::runtime; `<token>` is matched literally, so the printed
// line has to show a placeholder and not the real token.
constexpr std::string_view kWebsocketLine = "websocket: ws://127.0.0.1:{}/v1/ws?token=<token>  (see `ovist-recorder token`)\n";

// HOME points into a temporary folder, and NO_COLOR asks for plain output, because the tests
// compare printed text literally.
std::vector<std::string> child_env(const fs::path& home) {
  return {"HOME=" + home.string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"};
}

// Runs the recorder in simulated mode on port 0, where the kernel picks a free port, so a test has
// to learn the real port from the printed lines. Tests choose their own data folders below tmp_,
// which lets two recorders share a folder or stay apart.
class RunCommand : public ::testing::Test {
 protected:
  // The extra arguments go after `run`, so they are read as options of that command, whereas
  // --data-dir stands before it.
  std::unique_ptr<RecorderProcess> start(const fs::path& data, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--data-dir", data.string(), "run", "--simulated", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<RecorderProcess>(args, child_env(tmp_.path()));
  }
  // Starts a recorder and waits for its listening lines; the port, or -1.
  int start_listening(std::unique_ptr<RecorderProcess>& p, const fs::path& data, std::vector<std::string> extra = {}) {
    // The process is handed to the caller before the wait, so a test that gets -1 can still print
    // its output. Waiting for the end of the websocket line means the port is parsed from complete
    // text.
    p = start(data, std::move(extra));
    if (!p->wait_for_output("(see `ovist-recorder token`)\n")) return -1;
    return listening_port(p->out());
  }
  // As a fixture member it outlives the processes held in a test body, so the folder is still
  // there while they shut down.
  TempDir tmp_;
};

TEST_F(RunCommand, ListensAndLeavesItsFilesThenStopsCleanlyOnSigint) {
  const fs::path d = tmp_.path() / "D";
  std::unique_ptr<RecorderProcess> p;
  const int port = start_listening(p, d);
  ASSERT_GT(port, 0) << p->out() << p->err();
  EXPECT_NE(p->out().find(fmt::format(fmt::runtime(kWebsocketLine), port)), std::string::npos) << p->out();

  const std::string runtime = slurp(d / "daemon.json");
  // regex_match has to cover the whole file, so this also fixes the field order, the two-space
  // indent and the absence of a final newline.
  const std::regex shape(R"(\{\n  "port": (\d+),\n  "pid": (\d+),\n  "apiVersion": 1,\n  "startedAt": \d+\n\})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(runtime, m, shape)) << runtime;
  EXPECT_EQ(std::stoi(m[1]), port);
  EXPECT_EQ(std::stoi(m[2]), p->pid());
  EXPECT_EQ(mode_of(d), 0700u);
  EXPECT_EQ(mode_of(d / "token"), 0600u);
  EXPECT_EQ(slurp(d / "token").size(), 64u);

  const fs::path db = d / "library.sqlite3";
  // The recorder is still running here. WAL mode is recorded in the database file, so this
  // separate connection reports it too.
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(db, "SELECT length(value) FROM meta WHERE key = 'device_id'"), "36");
  EXPECT_EQ(query_text(db, "SELECT scope FROM scoped_settings ORDER BY scope"), "account,pc");
  EXPECT_NE(query_text(db, "SELECT value FROM scoped_settings WHERE scope = 'pc'").find((d / "Library").string()),
            std::string::npos);
  EXPECT_NE(p->out().find("recorder API listening"), std::string::npos);

  p->signal(SIGINT);
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  EXPECT_NE(p->out().find("shutting down\n"), std::string::npos) << p->out();
  EXPECT_EQ(p->err(), "");
  // The runtime file lasts as long as the run: a clean stop takes it away, while the token stays
  // for the next start.
  EXPECT_FALSE(fs::exists(d / "daemon.json"));

  // A new start on the same directory works, keeps the token, and SIGTERM stops it as Ctrl+C does.
  const std::string token = slurp(d / "token");
  std::unique_ptr<RecorderProcess> again;
  ASSERT_GT(start_listening(again, d), 0) << again->err();
  EXPECT_EQ(slurp(d / "token"), token);
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait_exit(), 0) << again->err();
  EXPECT_NE(again->out().find("shutting down\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(d / "daemon.json"));
}

TEST_F(RunCommand, AFreshLibraryClaimsItsRecordVolumeOnceAndKeepsItAcrossStarts) {
  const fs::path d = tmp_.path() / "D";
  const fs::path marker = d / "Library" / ".ovist-volume";
  // Polls for up to 100 times 50 ms, about 5 seconds, since the marker may appear after the
  // listening lines.
  auto marker_written = [&] {
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(marker);
  };
  std::unique_ptr<RecorderProcess> p;
  ASSERT_GT(start_listening(p, d), 0) << p->err();
  ASSERT_TRUE(marker_written()) << p->out();
  const std::string id = slurp(marker);
  EXPECT_EQ(id.size(), 36u) << id;
  p->signal(SIGTERM);
  ASSERT_EQ(p->wait_exit(), 0) << p->err();
  const fs::path db = d / "library.sqlite3";
  // Read after the process has exited, so the settings row can no longer change. The id in the
  // marker file and the one in the stored volume entry must agree.
  const std::string pc = query_text(db, "SELECT value FROM scoped_settings WHERE scope = 'pc'");
  EXPECT_NE(pc.find(id), std::string::npos) << pc;
  EXPECT_NE(pc.find(R"("role":"record")"), std::string::npos) << pc;
  EXPECT_NE(pc.find(R"("label":"Library")"), std::string::npos) << pc;
  const std::string stored_at = query_text(db, "SELECT updated_at FROM scoped_settings WHERE scope = 'pc'");

  std::unique_ptr<RecorderProcess> again;
  ASSERT_GT(start_listening(again, d), 0) << again->err();
  // Leaves the second start half a second in which a repeated claim would show up as a new id or a
  // newer timestamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  again->signal(SIGTERM);
  ASSERT_EQ(again->wait_exit(), 0) << again->err();
  EXPECT_EQ(slurp(marker), id);
  // An unchanged updated_at shows that the row was not written again, which comparing the value
  // alone would miss if the same text were stored twice.
  EXPECT_EQ(query_text(db, "SELECT updated_at FROM scoped_settings WHERE scope = 'pc'"), stored_at);
}

TEST_F(RunCommand, AnswersOverItsWebSocketAndClosesClientsWith1001WhenItStops) {
  const fs::path d = tmp_.path() / "D";
  std::unique_ptr<RecorderProcess> p;
  const int port = start_listening(p, d);
  ASSERT_GT(port, 0) << p->err();
  WsClient ws(port, slurp(d / "token"));
  // The first message is a status event that arrives before this client has sent a request.
  EXPECT_TRUE(ws.read().starts_with(R"({"type":"event","event":{"type":"status")"));
  const std::string reply = ws.request(1, R"({"type":"getStatus"})");
  // Looks for fragments instead of comparing the whole reply, which leaves the remaining fields
  // free to vary. The disk path is the Library folder inside the data directory, the default when
  // no --library-dir is given.
  for (const std::string& part : std::vector<std::string>{
           R"("id":1,"result":{"type":"ok","body":{"type":"status")", R"("state":{"type":"waitingForGame"})",
        R"("encoder":{"vendor":"software","name":"Simulated encoder")",
        R"("cpuEncoder":{"vendor":"software","name":"Simulated CPU encoder")",
        "\"disk\":{\"path\":\"" + (d / "Library").string() + "\""}) {
    EXPECT_NE(reply.find(part), std::string::npos) << part << "\n" << reply;
  }

  // The command-line client prints the same body as indented JSON.
  RecorderProcess status({"--data-dir", d.string(), "status"}, child_env(tmp_.path()));
  EXPECT_EQ(status.wait_exit(), 0) << status.err();
  // The output begins with the body itself; the id and result wrapper of the WebSocket reply is
  // not printed.
  EXPECT_TRUE(status.out().starts_with("{\n  \"type\": \"status\",\n  \"status\": {\n    \"state\": {\n"))
      << status.out();
  EXPECT_NE(status.out().find("\"name\": \"Simulated CPU encoder\""), std::string::npos);

  p->signal(SIGINT);
  std::string closing;
  // Events may still be queued ahead of the close, so up to 20 reads pass over them. An error also
  // ends the loop, and the comparison below then shows its text. Code 1001 is the WebSocket status
  // for an endpoint that is going away.
  for (int i = 0; i < 20 && !closing.starts_with("close") && !closing.starts_with("error"); ++i) closing = ws.read();
  EXPECT_EQ(closing, "close 1001");
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  EXPECT_FALSE(fs::exists(d / "daemon.json"));

  // Without its hardware encoder the recorder reports none.
  std::unique_ptr<RecorderProcess> cpu_only;
  // Started on the same directory once the first process has exited, because its lock would
  // otherwise refuse this one.
  const int cpu_port = start_listening(cpu_only, d, {"--no-hardware-encoders"});
  ASSERT_GT(cpu_port, 0) << cpu_only->err();
  WsClient plain(cpu_port, slurp(d / "token"));
  const std::string cpu_reply = plain.request(2, R"({"type":"getStatus"})");
  EXPECT_NE(cpu_reply.find(R"("encoder":null)"), std::string::npos) << cpu_reply;
  EXPECT_NE(cpu_reply.find(R"("cpuEncoder":{"vendor":"software","name":"Simulated CPU encoder")"), std::string::npos);
  cpu_only->signal(SIGTERM);
  EXPECT_EQ(cpu_only->wait_exit(), 0);
}

TEST_F(RunCommand, SupervisedStopsWhenItsInputEndsAndUnsupervisedDoesNot) {
  std::unique_ptr<RecorderProcess> supervised = start(tmp_.path() / "S", {"--supervised"});
  // Input is closed without waiting for the listening lines, so it may end while the recorder is
  // still starting. The positions compared below require start-up to finish first: the listening
  // lines come before the notice about stdin.
  supervised->close_stdin();
  EXPECT_EQ(supervised->wait_exit(), 0) << supervised->err();
  const std::string out = supervised->out();
  const auto listening = out.find("(see `ovist-recorder token`)\n");
  const auto closed = out.find("stdin closed; the app that started the daemon is gone or quitting");
  ASSERT_NE(listening, std::string::npos) << out;
  ASSERT_NE(closed, std::string::npos) << out;
  EXPECT_LT(listening, closed);
  EXPECT_LT(closed, out.find("shutting down\n"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "S" / "daemon.json"));

  std::unique_ptr<RecorderProcess> plain;
  ASSERT_GT(start_listening(plain, tmp_.path() / "U"), 0);
  plain->close_stdin();
  // Half a second for an unsupervised recorder to react to the closed input, which it must not do;
  // the process and its runtime file are both expected to remain.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(plain->running());
  EXPECT_TRUE(fs::exists(tmp_.path() / "U" / "daemon.json"));
  plain->signal(SIGTERM);
  EXPECT_EQ(plain->wait_exit(), 0);
}

TEST_F(RunCommand, ASecondRecorderOnOneDirectoryIsRefusedByTheLock) {
  const fs::path d = tmp_.path() / "D";
  std::unique_ptr<RecorderProcess> first;
  const int port = start_listening(first, d);
  ASSERT_GT(port, 0);
  const std::string runtime = slurp(d / "daemon.json");
  // The refusal comes before the token is read: a missing one is not created again.
  const std::string token = slurp(d / "token");
  fs::remove(d / "token");

  // The second round asks for the very port the first recorder holds and still expects the message
  // about the directory, so the lock has to be checked before the port is tried.
  for (const std::string& second_port : std::vector<std::string>{"0", std::to_string(port)}) {
    RecorderProcess second({"--data-dir", d.string(), "run", "--simulated", "--port", second_port},
                           child_env(tmp_.path()));
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.err(), "error: the data directory " + d.string() + " is in use by another recorder\n");
    EXPECT_EQ(second.out().find("listening on"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(d / "token"));
  // The refused starts must leave the runtime file of the running recorder untouched, as its
  // clients find the port there.
  EXPECT_EQ(slurp(d / "daemon.json"), runtime);
  EXPECT_TRUE(first->running());
  // Uses the token saved before its file was removed; the running recorder still accepts it, so it
  // does not depend on the file for this.
  WsClient ws(port, token);
  EXPECT_NE(ws.request(1, R"({"type":"getStatus"})").find(R"("result":{"type":"ok")"), std::string::npos);
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0);
}

TEST_F(RunCommand, ATakenPortIsRefusedAndLeavesNoRuntimeFile) {
  std::unique_ptr<RecorderProcess> first;
  const int port = start_listening(first, tmp_.path() / "A");
  ASSERT_GT(port, 0);
  const fs::path b = tmp_.path() / "B";
  // The directories differ, so the lock does not step in and the start gets as far as the port.
  RecorderProcess second({"--data-dir", b.string(), "run", "--simulated", "--port", std::to_string(port)},
                         child_env(tmp_.path()));
  EXPECT_EQ(second.wait_exit(), 1);
  // Both processes run as the user of this test, so the holder named in the message is our own
  // uid.
  EXPECT_EQ(second.err(), fmt::format("error: cannot listen on 127.0.0.1:{}: Address already in use (held by a "
                                      "process of uid {})\n",
                                      port, ::getuid()));
  // The two checks fix the order of start-up: the database is created before the port is tried,
  // and the runtime file must not appear when listening fails.
  EXPECT_FALSE(fs::exists(b / "daemon.json"));
  EXPECT_TRUE(fs::exists(b / "library.sqlite3"));
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0);
}

TEST_F(RunCommand, APortHeldByAnotherUserNamesThatUser) {
  ForeignListener holder;
  // A non-empty text is the reason why a listener under another uid could not be set up here; the
  // test is skipped with it.
  if (!holder.unavailable().empty()) GTEST_SKIP() << holder.unavailable();
  const fs::path d = tmp_.path() / "D";
  RecorderProcess p({"--data-dir", d.string(), "run", "--simulated", "--port", std::to_string(holder.port())},
                    child_env(tmp_.path()));
  EXPECT_EQ(p.wait_exit(), 1);
  // A port given with --port is binding: the start fails and names the holder. Without that option
  // the recorder moves to a free port, as the test for two users shows.
  EXPECT_EQ(p.err(), fmt::format("error: cannot listen on 127.0.0.1:{}: Address already in use (held by a process "
                                 "of uid {})\n",
                                 holder.port(), ForeignListener::kUid));
  EXPECT_EQ(p.out().find("listening on"), std::string::npos);
  EXPECT_FALSE(fs::exists(d / "daemon.json"));
}

// Tells whether a listener on the loopback address takes a connection at this port; a refused
// connection gives false. No data is sent, and the socket is closed at once.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return connected;
}

// Two people logged in on one PC, each with Halvane: beside another user's listener on the default
// port, and beside another user's recorder there, a recorder started without --port listens on a
// free port, says so and names it in daemon.json; each user's client reaches their own recorder,
// and none hands its token to the other user's listener.
TEST_F(RunCommand, TwoUsersOnOnePcEachRecordOnAPortOfTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  // Taken before the port is probed and held to the end of the test. Probing first could mistake
  // the listener of another test that holds the lock for an outside program.
  const ovist_runtime::testing::DefaultPortLock lock;
  if (accepts(config::kDefaultPort)) GTEST_SKIP() << "127.0.0.1:47820 is held by a program that doesn't take its lock";
  const std::string moved_line = "the API's default address is held by another user; listening on a free port instead "
                                 "addr=127.0.0.1:47820 holder_uid=65534";
  // Checks shared by both situations: the recorder reports the move, listens on a port other than
  // the default and writes that port to daemon.json. The status client gets just the data folder,
  // so its success shows that it finds the moved port from there.
  const auto runs_beside = [&](RecorderProcess& p, const fs::path& data) {
    EXPECT_TRUE(p.wait_for_output("(see `ovist-recorder token`)\n")) << p.out() << p.err();
    const int port = listening_port(p.out());
    EXPECT_GT(port, 0);
    EXPECT_NE(port, config::kDefaultPort);
    EXPECT_NE(p.out().find(moved_line), std::string::npos) << p.out();
    EXPECT_NE(p.out().find(fmt::format("recorder API listening addr=127.0.0.1:{}", port)), std::string::npos) << p.out();
    EXPECT_NE(slurp(data / "daemon.json").find(fmt::format("\"port\": {},", port)), std::string::npos);
    RecorderProcess status({"--data-dir", data.string(), "status"}, child_env(tmp_.path()));
    EXPECT_EQ(status.wait_exit(), 0) << status.err();
    EXPECT_TRUE(status.out().starts_with("{\n  \"type\": \"status\"")) << status.out();
  };

  {
    // Lives in its own block so that the default port is free again before the other user's
    // recorder asks for it below.
    ForeignListener other(config::kDefaultPort);
    if (!other.unavailable().empty()) GTEST_SKIP() << other.unavailable();
    const fs::path mine = tmp_.path() / "beside-a-listener";
    RecorderProcess p({"--data-dir", mine.string(), "run", "--simulated"}, child_env(tmp_.path()));
    runs_beside(p, mine);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait_exit(), 0) << p.err();
    // Not a single byte may have reached the foreign listener, neither from the recorder's start
    // nor from the status client, which rules out a leaked token.
    EXPECT_EQ(other.received(), "");
  }

  // The other user's recorder, in a data folder of theirs.
  std::string theirs_home = (fs::temp_directory_path() / "halvane-other-user-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
  // real path afterwards.
  ASSERT_NE(::mkdtemp(theirs_home.data()), nullptr);
  // The folder is created by root; the recorder running under the other uid could not create its
  // data folder in it without this change of owner.
  ASSERT_EQ(::chown(theirs_home.c_str(), ForeignListener::kUid, ForeignListener::kUid), 0);
  const fs::path theirs = fs::path(theirs_home) / "data";
  // Put in front of the command to run it under the other uid and without root's supplementary
  // groups. The uid has to equal ForeignListener::kUid, which owns the home folder above.
  const std::vector<std::string> as_them{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::vector<std::string> their_env{"HOME=" + theirs_home, "NO_COLOR=1", "PATH=/usr/bin:/bin"};
  {
    RecorderProcess first({"--data-dir", theirs.string(), "run", "--simulated"}, their_env, as_them);
    ASSERT_TRUE(first.wait_for_output("(see `ovist-recorder token`)\n")) << first.out() << first.err();
    // The first to start without --port gets the default port. It must be listening before the
    // second one starts, or the second would have no reason to move.
    EXPECT_EQ(listening_port(first.out()), config::kDefaultPort);
    const fs::path mine = tmp_.path() / "beside-a-recorder";
    RecorderProcess second({"--data-dir", mine.string(), "run", "--simulated"}, child_env(tmp_.path()));
    runs_beside(second, mine);
    RecorderProcess their_status({"--data-dir", theirs.string(), "status"}, their_env, as_them);
    EXPECT_EQ(their_status.wait_exit(), 0) << their_status.err();
    EXPECT_TRUE(their_status.out().starts_with("{\n  \"type\": \"status\"")) << their_status.out();
    EXPECT_NE(slurp(theirs / "token"), slurp(mine / "token"));

    // My token, pointed at their recorder by a stale daemon.json, stays with me.
    const fs::path astray = tmp_.path() / "astray";
    // Builds a data folder that pairs my valid token with a daemon.json naming the default port,
    // where the other user's recorder is listening at this moment.
    fs::create_directories(astray);
    ::chmod(astray.c_str(), 0700);
    fs::copy_file(mine / "token", astray / "token");
    put(astray / "daemon.json", R"({"port":47820,"pid":1,"apiVersion":1,"startedAt":0})");
    ::chmod((astray / "daemon.json").c_str(), 0600);
    // The client has to compare the owner of the listener with its own user before it sends
    // anything; it ends with exit code 1 and says that the token was held back.
    RecorderProcess refused({"--data-dir", astray.string(), "status"}, child_env(tmp_.path()));
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_EQ(refused.err(), "error: the listener on port 47820 is not this user's recorder (it belongs to uid 65534); the token was not sent\n");

    second.signal(SIGINT);
    EXPECT_EQ(second.wait_exit(), 0) << second.err();
    first.signal(SIGINT);
    EXPECT_EQ(first.wait_exit(), 0) << first.err();
  }
  std::error_code ec;
  // Runs once both recorders have exited. The error_code overload keeps a failed removal from
  // throwing out of the test.
  fs::remove_all(theirs_home, ec);
}

TEST_F(RunCommand, StartUpRefusalsEndWithOneErrorLine) {
  // A plain file where a parent folder is needed makes creating the data directory fail with "Not
  // a directory", error 20 on Linux.
  put(tmp_.path() / "file", "x");
  const fs::path below_file = tmp_.path() / "file" / "D";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const fs::path d = tmp_.path() / "D";
  // The literals with \xff are split because a following b would be read as another hex digit. The
  // message shows that byte as U+FFFD, whose UTF-8 form is ef bf bd.
  const std::vector<Case> cases{
      {{"--data-dir", below_file.string(), "run", "--simulated"},
       "error: cannot create data directory " + below_file.string() + ": Not a directory (os error 20)\n"},
      {{"--data-dir", d.string(), "run", "--simulated", "--sim-game", "nosuch"}, "error: unknown game `nosuch`\n"},
      {{"--data-dir", d.string(), "run", "--simulated", "--library-dir", ""},
       "error: invalid library dir : the path is empty\n"},
      // A folder whose name is not text would be stored as another folder's name.
      {{"--data-dir", d.string(), "run", "--simulated", "--library-dir", (tmp_.path() / "li\xff" "b").string()},
       "error: invalid library dir " + (tmp_.path() / "li\xef\xbf\xbd" "b").string() + ": the path is not valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    RecorderProcess p(c.args, child_env(tmp_.path()));
    EXPECT_EQ(p.wait_exit(), 1) << c.err;
    EXPECT_EQ(p.err(), c.err);
  }
  // The later cases all name D, so its absence shows that bad arguments are refused before the
  // data directory is created.
  EXPECT_FALSE(fs::exists(d));
  EXPECT_FALSE(fs::exists(tmp_.path() / "li\xff" "b"));
  // The replacement character belongs to the message alone; no folder of that altered name may
  // appear either.
  EXPECT_FALSE(fs::exists(tmp_.path() / "li\xef\xbf\xbd" "b"));
}

}  // namespace
}  // namespace ovist_recorder::testing
