// The local API of the running program under clients that misuse it: `ovist-recorder run
// --simulated` under the open-file limit most desktop sessions have, with a thousand silent
// connections on its port, with more connections than its cap that pipeline requests and never
// read the replies, with more of them than its cap that send heads whose bodies never come, a
// WebSocket client that sends commands and never reads, a program of another user that holds
// the token, commands that carry as much as their caps allow, and as many WebSocket clients as it
// takes each sending one message far past the command cap.
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "protocol/api/command_caps.h"
#include "recording_program.h"
#include "stalled_client.h"
#include "support/other_user_request.h"

namespace ovist_recorder::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class ApiLimitsProgram : public RecordingProgram {
 protected:
  void SetUp() override {
    // This process holds the client end of every connection.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  tcp::socket open() {
    tcp::socket s(io_);
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port_)));
    return s;
  }
  // The status of GET /v1/health on a new connection, or 0 when no reply came within a second
  // (ten under AddressSanitizer, which slows the recorder several times over).
  unsigned health_within_a_second() {
    auto s = open();
    const std::string_view request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    beast::error_code ec;
    asio::write(s, asio::buffer(request), ec);
    pollfd p{s.native_handle(), POLLIN, 0};
    if (ec || ::poll(&p, 1, kSanitized ? 10'000 : 1'000) <= 0) return 0;
    beast::flat_buffer buf;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(s, buf, res, ec);
    return ec ? 0 : res.result_int();
  }
  // Whether a new WebSocket client's getStatus is answered.
  bool fresh_websocket_answered() {
    WsClient fresh(port_, token_);
    (void)fresh.read();  // the status event
    fresh.send(7, R"({"type":"getStatus"})");
    for (int i = 0; i < 200; ++i) {
      const auto text = fresh.read();
      if (text.starts_with("close") || text.starts_with("error")) return false;
      if (text.find(R"("type":"response","id":7,)") != std::string::npos) return true;
    }
    return false;
  }
  // Connections to the recorder whose received bytes it has not read yet, from the kernel's
  // table of IPv4 TCP sockets: its own ends (local port its port) with something in their queue.
  std::size_t unread_by_recorder() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t unread = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
      const auto colon = local.find(':');
      if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != static_cast<unsigned long>(port_)) continue;
      if (state == "01" && std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) > 0) ++unread;
    }
    return unread;
  }
  // The recorder's resident size in kB, from /proc/{pid}/status.
  long resident_kb() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }
  // Starts a session and waits until it is live: its id, or none if it never went live.
  std::string start_live_session() {
    expect_ok(1, R"({"type":"startSession"})");
    const auto live = until([](const auto& e) {
      const auto* s = session_of(e);
      return s && s->kind == pl::SessionKind::full && s->state.template is<pl::LiveSession>();
    });
    return live ? session_of(events_[*live])->id.to_string() : std::string();
  }
  // Whether the session seals its segment of number `seq` or a later one.
  bool sealed_up_to(std::uint32_t seq) {
    return until([&](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->seq.value >= seq;
    }).has_value();
  }

  asio::io_context io_;
};

// The recorder's resident size, sampled every 5 ms from when this is made until grown() is asked.
class ResidentPeak {
 public:
  explicit ResidentPeak(std::function<long()> resident_kb)
      : resident_kb_(std::move(resident_kb)), before_(resident_kb_()), peak_(before_) {
    thread_ = std::thread([this] {
      while (sampling_.load()) {
        const long now = resident_kb_();
        if (now > peak_.load()) peak_.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ResidentPeak() { stop(); }
  // The size in kB when sampling began; not positive when it could not be read.
  long before() const { return before_; }
  // Stops sampling: how many kB the peak stood above the size when sampling began.
  long grown() {
    stop();
    return peak_.load() - before_;
  }

 private:
  void stop() {
    sampling_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  std::function<long()> resident_kb_;
  long before_;
  std::atomic<bool> sampling_{true};
  std::atomic<long> peak_;
  std::thread thread_;
};

TEST_F(ApiLimitsProgram, SilentConnectionsLeaveRecordingAndHealthWorkingUnderTheUsualFileLimit) {
  launch({}, {}, {"/usr/bin/prlimit", "--nofile=1024:1024"});
  EXPECT_THAT(process_->out(), HasSubstr("open-file limit soft=1024 hard=1024"));

  std::vector<tcp::socket> silent;
  for (int i = 0; i < 1100; ++i) silent.push_back(open());
  EXPECT_EQ(health_within_a_second(), 200u) << "while 1,100 silent connections are held";

  const std::string sid = start_live_session();
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(sealed_up_to(3)) << process_->out();
  EXPECT_GE(std::stoi(query_text(data() / "library.sqlite3", "SELECT COUNT(*) FROM segments WHERE session_id = '" + sid + "'")),
            3);
  EXPECT_EQ(health_within_a_second(), 200u);
  EXPECT_THAT(process_->out(), ::testing::Not(HasSubstr("Too many open files")));
}

// Connections that pipeline health requests and never read the replies, more of them than the
// cap: a new client is answered within a second, a new WebSocket client's getStatus is answered,
// the session goes on sealing segments and the recorder grows little. An open-file limit of 256
// brings the cap down to 128, so that the stalled connections are few; the logic is that of 512.
TEST_F(ApiLimitsProgram, StalledPipeliningConnectionsOverTheCapLeaveHealthWebSocketAndRecordingWorking) {
  launch({}, {}, {"/usr/bin/prlimit", "--nofile=256:256"});
  ASSERT_THAT(process_->out(), HasSubstr("open-file limit soft=256 hard=256"));
  constexpr std::size_t kStalled = 128 + 8;

  expect_ok(1, R"({"type":"startSession"})");
  const auto first = until([](const auto& e) { return segment_of(e) != nullptr; });
  ASSERT_TRUE(first) << process_->out();
  const auto sealed_before = segment_of(events_[*first])->seq.value;
  ResidentPeak resident([this] { return resident_kb(); });
  ASSERT_GT(resident.before(), 0);

  std::vector<StalledClient> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) stalled.emplace_back(static_cast<std::uint16_t>(port_));
  constexpr std::string_view kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_TRUE(pipeline(stalled, kHealth, 20'000, std::chrono::milliseconds(500)));

  EXPECT_EQ(health_within_a_second(), 200u) << "while " << kStalled << " stalled connections are held";
  EXPECT_TRUE(fresh_websocket_answered()) << "a new WebSocket client's getStatus";
  expect_ok(2, R"({"type":"getStatus"})");
  EXPECT_TRUE(sealed_up_to(sealed_before + 2)) << "segments sealed while the stalled connections are held";
  const long grown = resident.grown();
  if (!kSanitized) {
    EXPECT_LE(grown, 32 * 1024) << "kB grown";
  }
  EXPECT_THAT(process_->out(), ::testing::Not(HasSubstr("Too many open files")));
}

// More connections than the cap, without the token, each sending a head that announces a body
// which never comes and opening again once a second after the recorder closes it: every new
// health probe is answered within a second, a new WebSocket client's getStatus is answered and
// the session goes on sealing segments. As above, an open-file limit of 256 brings the cap to 128.
TEST_F(ApiLimitsProgram, HeadsWhoseBodiesNeverComeOverTheCapLeaveHealthWebSocketAndRecordingWorking) {
  launch({}, {}, {"/usr/bin/prlimit", "--nofile=256:256"});
  ASSERT_THAT(process_->out(), HasSubstr("open-file limit soft=256 hard=256"));
  constexpr std::size_t kHeads = 128 + 8;
  constexpr std::string_view kHead = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n";

  expect_ok(1, R"({"type":"startSession"})");
  const auto first = until([](const auto& e) { return segment_of(e) != nullptr; });
  ASSERT_TRUE(first) << process_->out();
  const auto sealed_before = segment_of(events_[*first])->seq.value;

  std::vector<StalledClient> heads;
  heads.reserve(kHeads);
  for (std::size_t i = 0; i < kHeads; ++i) {
    heads.emplace_back(static_cast<std::uint16_t>(port_));
    heads.back().send_some(kHead, 1);
  }
  // The recorder has read every head it took.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       unread_by_recorder() > 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Each one the recorder closes opens again, once a second.
  struct Reopener {
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
    ~Reopener() {
      {
        std::lock_guard lk(m);
        stop = true;
      }
      wake.notify_all();
      if (thread.joinable()) thread.join();
    }
  } reopener;
  reopener.thread = std::thread([&] {
    std::unique_lock lk(reopener.m);
    while (!reopener.wake.wait_for(lk, std::chrono::seconds(1), [&] { return reopener.stop; })) {
      for (auto& h : heads) {
        if (h.connected() && !h.ended_within(std::chrono::milliseconds(0))) continue;
        h = StalledClient(static_cast<std::uint16_t>(port_));
        h.send_some(kHead, 1);
      }
    }
  });

  for (int i = 0; i < 9; ++i) EXPECT_EQ(health_within_a_second(), 200u) << "probe " << i << " while " << kHeads << " heads wait for their bodies";
  EXPECT_TRUE(fresh_websocket_answered()) << "a new WebSocket client's getStatus";
  expect_ok(2, R"({"type":"getStatus"})");
  EXPECT_TRUE(sealed_up_to(sealed_before + 2)) << "segments sealed while the heads are held";
  EXPECT_THAT(process_->out(), ::testing::Not(HasSubstr("Too many open files")));
}

TEST_F(ApiLimitsProgram, AClientThatSendsCommandsAndNeverReadsDoesNotGrowTheRecorder) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident size says nothing of growth";
  launch();
  ResidentPeak resident([this] { return resident_kb(); });
  ASSERT_GT(resident.before(), 0);

  beast::websocket::stream<tcp::socket> deaf(io_);
  deaf.next_layer().open(tcp::v4());
  deaf.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
  deaf.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port_)));
  deaf.handshake("127.0.0.1", "/v1/ws?token=" + token_);
  deaf.text(true);
  int sent = 0;
  for (; sent < 20000; ++sent) {
    beast::error_code ec;
    deaf.write(asio::buffer(fmt::format(R"({{"id":{},"command":{{"type":"getStatus"}}}})", sent)), ec);
    if (ec) break;
  }
  // The deaf client's writes stop once the recorder holds back its reading (or its write deadline
  // drops it); the main client is answered either way.
  expect_ok(1, R"({"type":"getStatus"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(resident.grown(), 16 * 1024) << "kB grown over " << sent << " commands";
}

// A second connection's getStatus every half second, each timed from its send to its answer.
class StatusPoller {
 public:
  StatusPoller(int port, const std::string& token) : ws_(port, token) {
    (void)ws_.read();  // the status event
    thread_ = std::thread([this] { run(); });
  }
  ~StatusPoller() { stop(); }
  // The longest wait for an answer; a getStatus never answered counts as its whole wait.
  std::chrono::milliseconds stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
    return longest_;
  }
  int answered() const { return answered_; }

 private:
  void run() {
    for (int id = 1; !stop_.load(); ++id) {
      const auto sent = std::chrono::steady_clock::now();
      ws_.send(id, R"({"type":"getStatus"})");
      const std::string mark = fmt::format(R"("type":"response","id":{},)", id);
      for (;;) {
        const std::string text = ws_.read();
        if (text.starts_with("close") || text.starts_with("error")) {
          longest_ = std::chrono::hours(1);
          return;
        }
        if (text.find(mark) != std::string::npos) break;
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      longest_ = std::max(longest_, took);
      ++answered_;
      std::this_thread::sleep_until(sent + std::chrono::milliseconds(500));
    }
  }
  WsClient ws_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::chrono::milliseconds longest_{0};
  int answered_ = 0;
};

std::string repeated_ids(const std::string& id, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += fmt::format(R"({}"{}")", i ? "," : "", id);
  return out + "]";
}

std::string distinct_ids(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i)
    out += fmt::format(R"({}"{}")", i ? "," : "", ovist_protocol::SessionId::generate().to_string());
  return out + "]";
}

// Each command that carries a list or a text, at its cap in its worst shape and one past it, with
// a session that ended and a clip of it in the library, while a second connection asks for the
// status every half second: each status is answered within 2 s, each command at its cap is
// carried out and each one past it refused with its cap's text.
TEST_F(ApiLimitsProgram, CommandsAtTheirCapsLeaveTheStatusAnswered) {
  launch();
  const std::string sid = start_live_session();
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(sealed_up_to(2)) << process_->out();
  const auto saved = body(2, R"({"type":"saveReplay","seconds":2})");
  ASSERT_TRUE(saved.get<api::bodies::Clip>());
  const std::string cid = saved.get<api::bodies::Clip>()->clip.id.to_string();
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* c = e.template get<Ev::ClipUpdated>();
    return c && c->clip.id.to_string() == cid && c->clip.state.template is<pl::ClipReady>();
  })) << process_->out();
  expect_ok(3, R"({"type":"stopSession"})");
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id.to_string() == sid && s->state.template is<pl::EndedSession>();
  }));

  // Many words of one letter each, the most terms a text of the cap holds.
  std::string words;
  while (words.size() + 2 <= api::kCommandTextBytes) words += "a ";
  const std::string search = R"({"type":"searchLibrary","query":{"includeDeleted":true,"text":")";
  const std::string title(api::kCommandTitleBytes, 'T');
  // Export sequences of pieces of the clip, and of the session, each looked up before the job.
  const auto pieces_of = [](const std::string& piece, std::size_t n) {
    std::string pieces = "[";
    for (std::size_t i = 0; i < n; ++i) pieces += (i ? "," : "") + piece;
    return pieces + "]";
  };
  const auto sequence_named = [&](std::string_view member, const std::string& piece, std::size_t n) {
    return R"({"type":"createJob","spec":{"type":"exportSequence","preset":{"type":"fullQuality","codec":"h264"},")" +
           std::string(member) + R"(":)" + pieces_of(piece, n) + R"(},"placement":{"type":"local"}})";
  };
  const auto sequence = [&](const std::string& piece, std::size_t n) { return sequence_named("pieces", piece, n); };
  const std::string clip_piece = R"({"type":"clip","clipId":")" + cid + R"(","range":null})";
  const std::string session_piece = R"({"type":"session","sessionId":")" + sid + R"(","range":{"start":0,"end":1000000}})";
  const struct {
    std::string name;
    std::string command;
    std::string refused;  // empty: carried out
  } cases[] = {
      {"a search of the most words", search + words + R"("}})", ""},
      {"a search past the text cap", search + words + R"(ab"}})", "query.text is longer than 65536 bytes"},
      {"deleteSessions of one session", R"({"type":"deleteSessions","sessionIds":)" + repeated_ids(sid, 10'000) + "}", ""},
      {"restoreSessions of one session", R"({"type":"restoreSessions","sessionIds":)" + repeated_ids(sid, 10'000) + "}", ""},
      {"deleteSessions of distinct ids", R"({"type":"deleteSessions","sessionIds":)" + distinct_ids(10'000) + "}", ""},
      {"deleteSessions past the cap", R"({"type":"deleteSessions","sessionIds":)" + repeated_ids(sid, 10'001) + "}",
       "sessionIds holds more than 10000 entries"},
      {"restoreSessions past the cap", R"({"type":"restoreSessions","sessionIds":)" + repeated_ids(sid, 10'001) + "}",
       "sessionIds holds more than 10000 entries"},
      {"deleteClips of one clip", R"({"type":"deleteClips","clipIds":)" + repeated_ids(cid, 10'000) + "}", ""},
      {"restoreClips of one clip", R"({"type":"restoreClips","clipIds":)" + repeated_ids(cid, 10'000) + "}", ""},
      {"deleteClips past the cap", R"({"type":"deleteClips","clipIds":)" + repeated_ids(cid, 10'001) + "}",
       "clipIds holds more than 10000 entries"},
      {"restoreClips past the cap", R"({"type":"restoreClips","clipIds":)" + repeated_ids(cid, 10'001) + "}",
       "clipIds holds more than 10000 entries"},
      {"a title at the cap", R"({"type":"updateClip","clipId":")" + cid + R"(","patch":{"title":")" + title + R"("}})", ""},
      {"a title past the cap", R"({"type":"updateClip","clipId":")" + cid + R"(","patch":{"title":")" + title + R"(T"}})",
       "patch.title is longer than 1024 bytes"},
      {"a clip listing after the longest title", R"({"type":"listClips","filter":{"includeDeleted":true}})", ""},
      {"an export of the most clip pieces", sequence(clip_piece, api::kExportPieces), ""},
      {"an export of the most session pieces", sequence(session_piece, api::kExportPieces), ""},
      {"an export past the pieces cap", sequence(clip_piece, api::kExportPieces + 1),
       "spec.pieces holds more than 1000 entries"},
      {"a path past the text cap", R"({"type":"addGame","exePath":")" + std::string(api::kCommandTextBytes + 1, 'p') + R"("})",
       "exePath is longer than 65536 bytes"},
      // A member's name spelled with escapes, and a record given as an array, meet the caps of
      // the member they are read as.
      {"an escaped name past the title cap", R"({"type":"addGame","exePath":"/usr/bin/yes","n\u0061me":")" + title + R"(n"})",
       "name is longer than 1024 bytes"},
      {"an added game as an array, its name past the cap", R"(["addGame","/usr/bin/env",")" + std::string(60'000, 'n') + R"("])",
       "name is longer than 1024 bytes"},
      {"an escaped title past the cap",
       R"({"type":"updateClip","clipId":")" + cid + R"(","patch":{"t\u0069tle":")" + std::string(65'000, 'T') + R"("}})",
       "patch.title is longer than 1024 bytes"},
      {"a patch as an array, its title past the cap",
       R"({"type":"updateClip","clipId":")" + cid + R"(","patch":[")" + title + R"(T",null,null,null]})",
       "patch.title is longer than 1024 bytes"},
      {"a cut as an array, its title past the cap", R"(["cutClip",")" + cid + R"(",[0,1000000],")" + title + R"(T"])",
       "title is longer than 1024 bytes"},
      {"escaped pieces past the cap", sequence_named("p\\u0069eces", clip_piece, api::kExportPieces + 1),
       "spec.pieces holds more than 1000 entries"},
      {"a sequence as an array past the pieces cap",
       R"({"type":"createJob","spec":["exportSequence",)" + pieces_of(clip_piece, api::kExportPieces + 1) +
           R"(,{"type":"fullQuality","codec":"h264"}],"placement":{"type":"local"}})",
       "spec.pieces holds more than 1000 entries"},
  };
  StatusPoller poller(port_, token_);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (const auto& c : cases) {
    const auto sent = std::chrono::steady_clock::now();
    const auto result = request(next_id(), c.command);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    const auto* err = result.get<api::ResponseResult::Err>();
    if (c.refused.empty()) {
      EXPECT_EQ(err, nullptr) << c.name << ": " << (err ? err->error.message : "");
    } else {
      EXPECT_NE(err, nullptr) << c.name;
      if (err) {
        EXPECT_EQ(err->error.code, api::ErrorCode::bad_request) << c.name;
        EXPECT_EQ(err->error.message, "invalid command: " + c.refused) << c.name;
      }
    }
    if (!kSanitized) {
      EXPECT_LT(took.count(), 2000) << c.name << " answered in " << took.count() << " ms";
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto longest = poller.stop();
  EXPECT_GE(poller.answered(), 3);
  EXPECT_LT(longest.count(), kSanitized ? 10'000 : 2'000) << "the longest wait for getStatus, ms";
  // The clip kept its last allowed title; the session and the clip are back from the trash.
  const auto listed = body(next_id(), R"({"type":"listClips","filter":{"includeDeleted":false}})");
  ASSERT_TRUE(listed.get<api::bodies::Clips>());
  ASSERT_EQ(listed.get<api::bodies::Clips>()->clips.size(), 1u);
  EXPECT_EQ(listed.get<api::bodies::Clips>()->clips[0].title, title);
}

// As many WebSocket clients as the recorder takes beside a client with a live session and one
// asking for the status, each sending one text message of 63 MiB at once (one frame, streamed:
// its bytes are the same few) as fast as the recorder takes it: each is closed with 1009 and the
// cap's text once its message is past the command cap, none of them having sent it whole; the
// saveReplay asked while they send is answered with its clip, the status every time; and the
// recorder's resident size stays under 200 MB while they send and after, where keeping what it
// read of each would take 32 GB.
TEST_F(ApiLimitsProgram, ManyClientsOfAnOverlongMessageAreEachClosedAndTheRestAnswered) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident size says nothing of growth";
  constexpr std::size_t kClients = 510;  // with the fixture's client and the poller's, the cap
  constexpr std::uint64_t kMessage = 63ull << 20;
  constexpr long kMostKb = 200'000'000 / 1024;
  launch();
  ASSERT_FALSE(start_live_session().empty());
  ASSERT_TRUE(sealed_up_to(2)) << process_->out();
  StatusPoller poller(port_, token_);

  struct Sender {
    explicit Sender(asio::io_context& io) : ws(io) {}
    beast::websocket::stream<tcp::socket> ws;
    std::string head;  // the frame's header and the message's first bytes
    std::uint64_t sent = 0;
    bool closed = false;  // by the recorder
  };
  std::vector<std::unique_ptr<Sender>> senders;
  for (std::size_t i = 0; i < kClients; ++i) {
    auto s = std::make_unique<Sender>(io_);
    // What waits in the kernel for each stays small: the recorder takes only so many at once.
    s->ws.next_layer().open(tcp::v4());
    s->ws.next_layer().set_option(asio::socket_base::send_buffer_size(256 * 1024));
    s->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port_)));
    const timeval limit{30, 0};
    ::setsockopt(s->ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    s->ws.handshake("127.0.0.1", "/v1/ws?token=" + token_);
    // One final text frame of 63 MiB, masked with a key of zeros, so its bytes go as they are.
    std::string& h = s->head;
    h = {'\x81', '\xFF'};
    for (int b = 7; b >= 0; --b) h += static_cast<char>((kMessage >> (8 * b)) & 0xFF);
    h.append(4, '\0');
    h += fmt::format(R"({{"id":{},"command":{{"type":"getStatus","pad":")", 5000 + i);
    senders.push_back(std::move(s));
  }
  constexpr std::string_view kTail = R"("}})";
  const std::uint64_t whole = 14 + kMessage;
  const std::string pad(256 * 1024, 'x');

  ResidentPeak resident([this] { return resident_kb(); });
  ASSERT_GT(resident.before(), 0);
  // The replay is asked for as they start.
  std::optional<api::ResponseBody> saved;
  std::thread saver([&] { saved = body(next_id(), R"({"type":"saveReplay","seconds":2})"); });
  // Every client sends at once, as fast as the recorder takes it, until it is closed.
  const auto send_by = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (std::size_t left = kClients; left > 0;) {
    if (std::chrono::steady_clock::now() >= send_by) break;
    std::vector<pollfd> fds;
    std::vector<Sender*> of;
    for (auto& s : senders) {
      if (s->closed || s->sent == whole) continue;
      fds.push_back(pollfd{s->ws.next_layer().native_handle(), POLLOUT, 0});
      of.push_back(s.get());
    }
    ASSERT_GE(::poll(fds.data(), fds.size(), 1000), 0);
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Sender& s = *of[k];
      std::string_view next;
      if (s.sent < s.head.size()) next = std::string_view(s.head).substr(s.sent);
      else if (s.sent < whole - kTail.size()) next = std::string_view(pad).substr(0, std::min<std::uint64_t>(pad.size(), whole - kTail.size() - s.sent));
      else next = kTail.substr(s.sent - (whole - kTail.size()));
      const auto n = (fds[k].revents & (POLLERR | POLLHUP))
                         ? -1
                         : ::send(fds[k].fd, next.data(), next.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        s.closed = true;
        --left;
        continue;
      }
      s.sent += static_cast<std::uint64_t>(n);
      if (s.sent == whole) --left;
    }
  }
  saver.join();
  ASSERT_TRUE(saved && saved->get<api::bodies::Clip>()) << "the replay asked for beside them";
  // Each was closed, with the cap's code and text after the frames before it, before it could send
  // the whole message.
  for (std::size_t i = 0; i < kClients; ++i) {
    Sender& s = *senders[i];
    EXPECT_TRUE(s.closed) << "client " << i << " sent " << s.sent << " of " << whole << " bytes";
    if (!s.closed) continue;
    beast::error_code ec;
    for (int k = 0; k < 10'000 && !ec; ++k) {
      beast::flat_buffer buffer;
      s.ws.read(buffer, ec);
    }
    EXPECT_EQ(s.ws.reason().code, 1009) << "client " << i << ": " << ec.message();
    EXPECT_EQ(std::string_view(s.ws.reason().reason), "command is longer than 1048576 bytes") << "client " << i;
  }
  senders.clear();
  EXPECT_TRUE(fresh_websocket_answered());
  poller.stop();
  EXPECT_GE(poller.answered(), 1);
  EXPECT_LT(poller.stop(), std::chrono::hours(1)) << "the status client was closed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = resident.before();
  const long peak = before + resident.grown();
  EXPECT_LT(peak, kMostKb) << "kB at the most, from " << before << " kB";
  EXPECT_LT(resident_kb(), kMostKb) << "kB after them";
}

// A program of another user (uid 65534) that has the token gets nothing from the running
// recorder: its WebSocket and its media request are closed without an answer, and the log says
// whose they were without the token; this user's WebSocket goes on being answered.
TEST_F(ApiLimitsProgram, AnotherUserWithTheTokenGetsNothing) {
  launch();
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string requests[] = {
      "GET /v1/ws?token=" + token_ + " HTTP/1.1\r\n" + host +
          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET /v1/sessions/x/segments/0?token=" + token_ + " HTTP/1.1\r\n" + host + "\r\n",
  };
  for (const auto& request : requests) {
    const ovist_runtime::testing::OtherUserRequest other(static_cast<std::uint16_t>(port_), request);
    if (!other.unavailable().empty()) GTEST_SKIP() << other.unavailable();
    const auto outcome = other.outcome();
    EXPECT_TRUE(outcome == "reset" || outcome == "closed") << outcome;
  }
  ASSERT_TRUE(process_->wait_for_output("refused a connection from a program of another user")) << process_->out();
  EXPECT_THAT(process_->out(), HasSubstr("uid=65534"));
  EXPECT_THAT(process_->out(), ::testing::Not(HasSubstr(token_)));
  expect_ok(1, R"({"type":"getStatus"})");
}

}  // namespace
}  // namespace ovist_recorder::testing
