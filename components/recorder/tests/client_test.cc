// The command-line client through the entry point: `token` on a data directory, and `status`,
// `link` and `unlink` against a small WebSocket server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "foreign_listener.h"
#include "recorder/client/send_command.h"
#include "recorder/entry.h"
#include "recorder/text/terminal_text.h"
#include "recorder_process.h"
#include "runtime/runtime.h"
#include "temp_dir.h"

namespace ovist_recorder::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace api = ovist_protocol::api;
using tcp = asio::ip::tcp;
using testing::ForeignListener;
using testing::put;
using testing::RecorderProcess;
using testing::slurp;
using testing::TempDir;

// What one run of the entry point leaves behind: its exit status and everything it wrote to the
// two streams, so a test can compare whole outputs.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the program inside the test process. The pointers in `argv` borrow from `args`, which
// outlives the call, and the lookup answers nullopt for every variable, so nothing set on the test
// machine comes in through it.
Outcome run_entry(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"ovist-recorder"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  const EnvLookup env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  std::ostringstream out;
  std::ostringstream err;
  const int status = main::entry(static_cast<int>(argv.size()), argv.data(), env, out, err);
  return {status, out.str(), err.str()};
}

// 64 lowercase hex digits, the same form the token test demands of a generated one. None of them
// needs escaping in a URL, so the request target can be compared with it as it stands.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string runtime_file(std::uint16_t port) {
  return "{\"port\":" + std::to_string(port) + ",\"pid\":1,\"apiVersion\":1,\"startedAt\":0}";
}

// A recorder stand-in: accepts one connection, keeps the request target and the first text
// frame, answers with the scripted frames (text, or binary when marked), then waits for the
// client's close. With no script it closes the connection instead of answering.
class FakeDaemon {
 public:
  struct Frame {
    std::string text;
    bool binary = false;
  };

  // Port 0 lets the system pick a free port. The acceptor is already bound and listening before
  // the thread starts, so `port()` can be written to the runtime file at once and a client may
  // connect before `serve` reaches its accept.
  explicit FakeDaemon(std::vector<Frame> script)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        thread_([this, script = std::move(script)] { serve(script); }) {}
  // Blocks until `serve` returns. The accept has no timeout, so a test must let a client connect
  // before the daemon goes out of scope.
  ~FakeDaemon() { thread_.join(); }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Valid once the client's command has returned.
  const std::string& target() const { return target_; }
  const std::string& request() const { return request_; }

 private:
  // Runs on `thread_`. Each failure simply ends it, which leaves `target_` or `request_` empty for
  // the test's own expectations to catch.
  void serve(const std::vector<Frame>& script) {
    beast::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> upgrade;
    // The upgrade request is read by hand because its target is wanted; the accept below is then
    // given the parsed request instead of reading one from the socket.
    beast::http::read(socket, buffer, upgrade, ec);
    if (ec) return;
    target_ = std::string(upgrade.target());
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(upgrade, ec);
    if (ec) return;
    beast::flat_buffer in;
    ws.read(in, ec);
    if (ec) return;
    request_ = beast::buffers_to_string(in.data());
    if (script.empty()) {
      // Shuts TCP down with no WebSocket close frame. The request has been read by then, so the
      // client is cut off while waiting for its reply, not during the handshake.
      ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    for (const auto& frame : script) {
      ws.binary(frame.binary);
      ws.write(asio::buffer(frame.text), ec);
      if (ec) return;
    }
    // Reading is also what makes Beast answer the client's close frame; the read then reports an
    // error and the loop ends. Returning right after the last write would drop the connection
    // without that answer.
    beast::flat_buffer rest;
    while (!ec) ws.read(rest, ec);  // until the client's close
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string target_;
  std::string request_;
  // Declared last so that it is constructed last: the thread uses the acceptor and both strings as
  // soon as it runs.
  std::thread thread_;
};

// A peer that is not a recorder: accepts one connection on 127.0.0.1 and hands the socket to
// `behave` on its own thread.
class RawPeer {
 public:
  // The socket lives in the thread's lambda and closes when `behave` returns, so a behaviour that
  // must hold the connection open has to block, as `drain` does. As with the daemon, the
  // destructor joins, so a client has to connect.
  explicit RawPeer(std::function<void(tcp::socket&)> behave)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        thread_([this, behave = std::move(behave)] {
          tcp::socket socket(io_);
          beast::error_code ec;
          acceptor_.accept(socket, ec);
          if (!ec) behave(socket);
        }) {}
  ~RawPeer() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Reads and drops bytes until the client goes away, answering nothing.
void drain(tcp::socket& socket) {
  char sink[4096];
  beast::error_code ec;
  while (!ec) socket.read_some(asio::buffer(sink), ec);
}

// Upgrades the connection, reads the request, and then either answers with `reply` or stays
// silent; afterwards it drains the socket without ever answering the client's close.
void upgrade_then(tcp::socket& socket, std::optional<std::string> reply) {
  // The stream only refers to the socket, so the raw socket can still be used underneath it for
  // draining.
  websocket::stream<tcp::socket&> ws(socket);
  beast::error_code ec;
  ws.accept(ec);
  if (ec) return;
  beast::flat_buffer in;
  ws.read(in, ec);
  if (ec) return;
  if (reply) {
    ws.text(true);
    ws.write(asio::buffer(*reply), ec);
  }
  // Reading below the WebSocket layer turns the client's close frame into plain bytes that nothing
  // replies to, which forces the client to run into its close deadline.
  drain(socket);
}

// Each test gets its own temporary directory. The data directory is a child of it that does not
// exist until `write_files` or the program creates it, so a test can start from nothing.
class ClientTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return temp_.path() / "data"; }
  // Lays down the two files a client command reads. Tests call it again to point the same
  // directory at the next peer's port.
  void write_files(std::uint16_t port, std::string_view token = kToken) {
    std::filesystem::create_directories(dir());
    put(dir() / "daemon.json", runtime_file(port));
    put(dir() / "token", std::string(token));
  }
  Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--data-dir", dir().string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_entry(all);
  }

 private:
  TempDir temp_;
};

TEST_F(ClientTest, TokenOnAnEmptyDirectoryCreatesTheTokenAndShowsItTwice) {
  const Outcome first = run({"token"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const std::string token = slurp(dir() / "token");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.out, "http     http://127.0.0.1:47820\n"
                       "ws       ws://127.0.0.1:47820/v1/ws\n"
                       "token    " + token + "\n"
                       "running  no\n"
                       "data     " + dir().string() + "\n");
  // Equal output means the second run read the stored token back; a newly generated one would
  // differ.
  EXPECT_EQ(run({"token"}).out, first.out);

  const Outcome json = run({"token", "--json"});
  ASSERT_EQ(json.status, 0);
  // The keys come out in alphabetical order, and the port is the same default as above because no
  // runtime file exists.
  EXPECT_EQ(json.out, "{\n"
                      "  \"dataDir\": \"" + dir().string() + "\",\n"
                      "  \"httpUrl\": \"http://127.0.0.1:47820\",\n"
                      "  \"running\": false,\n"
                      "  \"token\": \"" + token + "\",\n"
                      "  \"wsUrl\": \"ws://127.0.0.1:47820/v1/ws\"\n"
                      "}\n");
}

TEST_F(ClientTest, TokenWithARuntimeFileShowsItsPortAndReplacesAnEmptyToken) {
  // A token of only blanks and a newline counts as empty, and `token` replaces it with a new one.
  // The test starts no listener on 51234, so `running` is true on the strength of the runtime
  // file.
  write_files(51234, "  \n");
  const Outcome shown = run({"token", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string token = slurp(dir() / "token");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(shown.out.find("\"httpUrl\": \"http://127.0.0.1:51234\""), std::string::npos);
  EXPECT_NE(shown.out.find("\"running\": true"), std::string::npos);
  EXPECT_NE(shown.out.find("\"token\": \"" + token + "\""), std::string::npos);
  EXPECT_NE(shown.out.find("\"wsUrl\": \"ws://127.0.0.1:51234/v1/ws\""), std::string::npos);
}

TEST_F(ClientTest, RefusalsBeforeConnecting) {
  const Outcome no_daemon = run({"status"});
  EXPECT_EQ(no_daemon.status, 1);
  EXPECT_EQ(no_daemon.out, "");
  EXPECT_EQ(no_daemon.err,
            "error: the daemon does not appear to be running (No such file or directory (os error 2))\n");
  // Only `token` creates the file; a refused `status` must not leave one behind.
  EXPECT_FALSE(std::filesystem::exists(dir() / "token"));

  // Here an empty token is an error, not replaced as `token` would do. The message is about the
  // token and not about port 1, so the token is checked before the connection is tried.
  write_files(1, "");
  const Outcome empty_token = run({"unlink"});
  EXPECT_EQ(empty_token.status, 1);
  EXPECT_EQ(empty_token.err, "error: cannot read token: token file is empty\n");

  // Nothing listens on the port of a stale runtime file.
  asio::io_context io;
  // Binding to port 0 and closing again yields a port number that was free a moment ago, so
  // connecting to it is refused.
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const std::uint16_t port = probe.local_endpoint().port();
  probe.close();
  write_files(port);
  const Outcome stale = run({"status"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "error: cannot connect to the daemon on port " + std::to_string(port) +
                           ": Connection refused\n");
}

// A runtime file left by a crash whose port another user's process holds now: the program
// refuses before the handshake, so that listener sees a connection that ends with no byte.
TEST_F(ClientTest, ListenerOfAnotherUserGetsNothing) {
  ForeignListener listener;
  if (!listener.unavailable().empty()) GTEST_SKIP() << listener.unavailable();
  write_files(listener.port());
  const std::vector<std::vector<std::string>> commands{
      {"status"}, {"link", "--url", "https://cloud.example", "--code", "AB-12", "--name", "Rig"}, {"unlink"}};
  for (const auto& command : commands) {
    std::vector<std::string> args{"--data-dir", dir().string()};
    args.insert(args.end(), command.begin(), command.end());
    // A separate process with its own small environment, unlike the in-process `run` of the other
    // tests.
    RecorderProcess program(args, {"HOME=" + dir().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
    EXPECT_EQ(program.wait_exit(), 1) << command.front();
    EXPECT_EQ(program.out(), "") << command.front();
    EXPECT_EQ(program.err(), fmt::format("error: the listener on port {} is not this user's recorder (it belongs to "
                                         "uid {}); the token was not sent\n",
                                         listener.port(), ForeignListener::kUid))
        << command.front();
  }
  // Waits until all three connections have ended before looking at the bytes, so that anything
  // sent late would still be counted.
  ASSERT_TRUE(listener.wait_for_ended(commands.size()));
  EXPECT_EQ(listener.received(), "");
}

TEST_F(ClientTest, ErrorReplyAfterEventsAndOtherRepliesIsTheOutcome) {
  // The request has id 1, so the client must pass over the event, the binary frame and the
  // response with id 2, and take only the fourth frame as its outcome. The binary frame is not
  // JSON, so trying to parse it would fail the command early.
  FakeDaemon daemon({
      {R"({"type":"event","event":{"type":"clipsDeleted","clipIds":[]}})"},
      {"binary frame", true},
      {R"({"type":"response","id":2,"result":{"type":"ok","body":{"type":"empty"}}})"},
      {R"({"type":"response","id":1,"result":{"type":"err","error":{"code":"conflict","message":"x"}}})"},
  });
  write_files(daemon.port());
  const Outcome outcome = run({"status"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "error: Conflict: x\n");
  EXPECT_EQ(daemon.target(), "/v1/ws?token=" + std::string(kToken));
  EXPECT_EQ(daemon.request(), R"({"id":1,"command":{"type":"getStatus"}})");
}

TEST_F(ClientTest, OkReplyPrintsTheBodyIndented) {
  FakeDaemon daemon({{R"({"type":"response","id":1,"result":{"type":"ok","body":{"type":"cloudLink","link":{"type":"unlinked"}}}})"}});
  write_files(daemon.port());
  const Outcome outcome = run({"link", "--url", "https://cloud.example", "--code", "AB-12", "--name", "Rig \"1\""});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // `type` stays ahead of `link`, as in the reply: the body keeps its field order, where `token
  // --json` sorts its keys.
  EXPECT_EQ(outcome.out, "{\n  \"type\": \"cloudLink\",\n  \"link\": {\n    \"type\": \"unlinked\"\n  }\n}\n");
  EXPECT_EQ(daemon.request(),
            R"({"id":1,"command":{"type":"linkCloud","url":"https://cloud.example","code":"AB-12","name":"Rig \"1\""}})");
}

TEST_F(ClientTest, UnreadableFramesAndAnEarlyCloseFail) {
  {
    FakeDaemon daemon({{R"({"type":"response","id":1})"}});
    write_files(daemon.port());
    const Outcome outcome = run({"unlink"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(daemon.request(), R"({"id":1,"command":{"type":"unlinkCloud"}})");
    // Only the start is compared, since the parser may add more detail after the missing field's
    // name. The daemon's block ends here, joining its thread before the next one starts.
    EXPECT_TRUE(outcome.err.starts_with("error: unexpected message: missing field `result`")) << outcome.err;
  }
  {
    FakeDaemon daemon({});
    write_files(daemon.port());
    const Outcome outcome = run({"status"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: the daemon closed the connection\n");
  }
}

// A peer that never speaks, or stops speaking after the upgrade, costs one deadline and names
// the port; one that speaks garbage is a failed connection.
TEST_F(ClientTest, PeersThatDoNotAnswerEndWithinTheDeadline) {
  const Deadlines short_wait{.reply = std::chrono::milliseconds(300), .close = std::chrono::milliseconds(300)};
  // Calls `send_command` directly to pass the short deadlines. Its error text has no "error: " in
  // front; that prefix appears only in output from the entry point.
  const auto status = [&](std::uint16_t port) {
    write_files(port);
    ovist_runtime::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    std::ostringstream out;
    auto outcome = runtime.block_on(send_command(dir(), api::commands::GetStatus{}, out, short_wait));
    EXPECT_EQ(out.str(), "");
    return outcome ? std::string("success") : outcome.error();
  };
  {
    // The connection is accepted but the upgrade is never answered, so the reply deadline has to
    // cover the handshake too. The next peer upgrades and then goes quiet, and gets the same
    // message.
    RawPeer silent(drain);
    EXPECT_EQ(status(silent.port()),
              "the daemon on port " + std::to_string(silent.port()) + " did not answer within 0.3 s");
  }
  {
    RawPeer mute_after_upgrade([](tcp::socket& s) { upgrade_then(s, std::nullopt); });
    EXPECT_EQ(status(mute_after_upgrade.port()),
              "the daemon on port " + std::to_string(mute_after_upgrade.port()) + " did not answer within 0.3 s");
  }
  {
    RawPeer garbage([](tcp::socket& s) {
      beast::error_code ec;
      // The drain afterwards keeps the socket open, so the failure comes from the bytes themselves
      // and not from a closed connection.
      asio::write(s, asio::buffer(std::string_view("\x1b[2J not http at all\r\n\r\n")), ec);
      drain(s);
    });
    const std::string outcome = status(garbage.port());
    EXPECT_TRUE(outcome.starts_with("cannot connect to the daemon on port " + std::to_string(garbage.port()) + ": "))
        << outcome;
  }
}

// The real deadline through the entry point, once.
TEST_F(ClientTest, SilentPeerFailsAfterFiveSeconds) {
  RawPeer silent(drain);
  write_files(silent.port());
  const Outcome outcome = run({"unlink"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "error: the daemon on port " + std::to_string(silent.port()) + " did not answer within 5 s\n");
}

TEST_F(ClientTest, ReplyIsPrintedEvenWhenThePeerIgnoresTheClose) {
  RawPeer peer([](tcp::socket& s) {
    upgrade_then(s, R"({"type":"response","id":1,"result":{"type":"ok","body":{"type":"empty"}}})");
  });
  write_files(peer.port());
  ovist_runtime::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::ostringstream out;
  // The reply arrives well inside its 5000 ms, then the close goes unanswered for 100 ms. Running
  // out of that second deadline must neither lose the printed body nor turn success into failure.
  auto outcome = runtime.block_on(send_command(
      dir(), api::commands::GetStatus{}, out,
      {.reply = std::chrono::milliseconds(5000), .close = std::chrono::milliseconds(100)}));
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(out.str(), "{\n  \"type\": \"empty\"\n}\n");
}

TEST_F(ClientTest, ControlCharactersInTheRecordersTextAreEscaped) {
  FakeDaemon daemon({{R"({"type":"response","id":1,"result":{"type":"err","error":{"code":"internal",)"
                      R"("message":"\u001b]0;owned\u0007\u001b[2Jgone\nline\u007f\u009b\u00e9"}}})"}});
  write_files(daemon.port());
  const Outcome outcome = run({"status"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "error: Internal: \\u{1b}]0;owned\\u{7}\\u{1b}[2Jgone\\u{a}line\\u{7f}\\u{9b}\u00e9\n");
}

TEST(TerminalText, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The third input gives its length, 7, because a plain C string would stop at the NUL after `a`.
  // In the fifth, U+0080 to U+009F are escaped while U+00A0 is kept. The sixth byte sequence is
  // invalid UTF-8 and yields U+FFFD. The last shows that a backslash is not escaped, so text that
  // already looks escaped comes out unchanged.
  const std::vector<Case> cases{
      {"plain text: 50% \u00e9 \u20ac \U0001F3AE", "plain text: 50% \u00e9 \u20ac \U0001F3AE"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {std::string("a\0b\tc\r\x07", 7), "a\\u{0}b\\u{9}c\\u{d}\\u{7}"},
      {"\x7f", "\\u{7f}"},
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u{80}\\u{9b}\\u{9f}\xc2\xa0"},  // C1, then no-break space
      {"\x9b[2J", "\xef\xbf\xbd[2J"},  // a raw C1 byte is not UTF-8
      {"a\\u{1b}", "a\\u{1b}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::for_terminal(c.in), c.out) << c.in;
}

TEST(LinkName, GivenThenHostThenThisPc) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> host;
    std::string expected;
  };
  // A given name wins even when it is empty. The host name is used only if it is non-empty and
  // valid UTF-8, so `bad\xff` falls back to "This PC".
  const std::vector<Case> cases{
      {"Desk", "host", "Desk"},
      {"", "host", ""},
      {std::nullopt, "gaming-rig", "gaming-rig"},
      {std::nullopt, std::nullopt, "This PC"},
      {std::nullopt, "", "This PC"},
      {std::nullopt, "bad\xff", "This PC"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_name(c.given, c.host), c.expected);
}

}  // namespace
}  // namespace ovist_recorder::client
