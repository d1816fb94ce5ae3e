// A clip handed from one PC to another through the running programs: two `ovist-recorder run
// --simulated` processes with data folders of their own, both linked to one stand-in cloud on
// 127.0.0.1, the second in the storage-box role. The cloud runs the hand-over over their gateway
// sessions and relay; the test drives each PC over /v1/ws and reads their libraries from
// outside.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <thread>

#include "cloud_stand_in/cloud_stand_in.h"
#include "library_support.h"
#include "process_support.h"
#include "protocol/api/server_message.h"
#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recorder_process.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace api = ovist_protocol::api;
namespace st = ovist_protocol::status;
namespace pl = ovist_protocol::library;
using Ev = st::DaemonEventKinds;
using ovist_protocol::ClipId;
using ovist_protocol::TransferId;
using namespace std::chrono_literals;

// The relay's download, as the stand-in names its route.
constexpr std::string_view kRelayFetch = "GET /v1/transfers/{id}/relay";
// A hand-over of a small clip between two loaded processes: a guard, never a measure.
constexpr auto kHandOver = std::chrono::seconds(120);

// One running recorder with its own data and library folders under `root`, driven over /v1/ws.
class Pc {
 public:
  explicit Pc(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }
  ~Pc() {
    ws_.reset();
    process_.reset();
  }

  fs::path data() const { return root_ / "data"; }
  fs::path library() const { return root_ / "lib"; }
  RecorderProcess& process() { return *process_; }

  [[nodiscard]] bool launch() {
    ws_.reset();
    events_.clear();
    process_ = std::make_unique<RecorderProcess>(
        std::vector<std::string>{"--data-dir", data().string(), "run", "--simulated", "--port", "0", "--library-dir",
                                 library().string(), "--sim-speed", "10"},
        std::vector<std::string>{"HOME=" + root_.string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
    if (!process_->wait_for_output("(see `ovist-recorder token`)\n")) return false;
    const int port = listening_port(process_->out());
    if (port <= 0) return false;
    ws_ = std::make_unique<WsClient>(port, slurp(data() / "token"));
    return true;
  }
  void kill() {
    ws_.reset();
    process_->signal(SIGKILL);
    (void)process_->wait_exit();
    process_.reset();
  }
  std::optional<int> stop() {
    ws_.reset();
    process_->signal(SIGTERM);
    return process_->wait_exit();
  }

  // The result of a command; the events read on the way are kept.
  api::ResponseResult request(const std::string& command) {
    const int id = next_id_++;
    ws_->send(id, command);
    for (int i = 0; i < 5000; ++i) {
      auto message = next();
      if (!message) break;
      if (const auto* r = message->get<api::ServerMessage::Response>(); r && r->id == static_cast<std::uint32_t>(id))
        return r->result;
    }
    ADD_FAILURE() << "no response to " << command;
    return api::ResponseResult{api::ResponseResult::Err{}};
  }
  api::ResponseBody body(const std::string& command) {
    auto result = request(command);
    if (const auto* ok = result.get<api::ResponseResult::Ok>()) return ok->body;
    ADD_FAILURE() << command << ": " << result.get<api::ResponseResult::Err>()->error.message;
    return api::ResponseBody(api::bodies::Empty{});
  }
  // Reads until an event passes `pred`.
  bool until(const std::function<bool(const st::DaemonEvent&)>& pred, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = 0;; ++i) {
      while (i >= events_.size())
        if (std::chrono::steady_clock::now() > deadline || !next()) return false;
      if (pred(events_[i])) return true;
    }
  }

  std::string device() { return sql_one("SELECT value FROM meta WHERE key = 'device_id'"); }
  std::string sql_one(const std::string& query) {
    RawDb db(data() / "library.sqlite3");
    return db.one(query).value_or("");
  }
  // The files under the library folder whose names end with `suffix`.
  std::vector<fs::path> files_ending(std::string_view suffix) const {
    std::vector<fs::path> out;
    std::error_code none;
    for (fs::recursive_directory_iterator it(library(), none), end; it != end; it.increment(none))
      if (it->path().filename().string().ends_with(suffix)) out.push_back(it->path());
    return out;
  }

 private:
  std::optional<api::ServerMessage> next() {
    const auto text = ws_->read();
    auto message = api::ServerMessage::deserialize(text);
    if (!message) return std::nullopt;
    if (const auto* event = message->get<api::ServerMessage::Event>()) events_.push_back(event->event);
    return std::move(*message);
  }

  fs::path root_;
  std::unique_ptr<RecorderProcess> process_;
  std::unique_ptr<WsClient> ws_;
  std::vector<st::DaemonEvent> events_;
  int next_id_ = 1;
};

class PeerTransferProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.launch()) << a_.process().out();
    ASSERT_TRUE(b_.launch()) << b_.process().out();
    // Unlinked, a move between PCs has nobody to run it.
    const auto unlinked = a_.request(move_command(ClipId::generate()));
    const auto* refused = unlinked.get<api::ResponseResult::Err>();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->error, (api::ApiError{api::ErrorCode::unavailable, "moving clips between PCs needs Halvane Cloud"}));
    link(a_, 0);
    link(b_, 1);
    EXPECT_NE(b_.request(R"({"type":"setRole","role":"storageBox"})").get<api::ResponseResult::Ok>(), nullptr);
    // The clip list goes to the cloud, so that it knows the clip it is asked to move.
    auto pc = a_.body(R"({"type":"getPcSettings"})").get<api::bodies::PcSettings>()->settings;
    pc.sync_clip_list = true;
    a_.body(R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  }

  void link(Pc& pc, std::size_t session) {
    pc.body(fmt::format(R"({{"type":"linkCloud","url":"{}","code":"{}","name":"PC {}"}})", cloud_.url(),
                        cloud_.pairing_code(), session));
    ASSERT_TRUE(cloud_.wait_session(session, 30s)) << "no gateway session";
  }

  // A replay saved on A once its cut is ready; its file and that file's SHA-256.
  struct Saved {
    ClipId id;
    fs::path file;
    std::string sha256;
  };
  Saved save_on_a() {
    a_.body(R"({"type":"startSession"})");
    EXPECT_TRUE(a_.until([](const st::DaemonEvent& e) {
      const auto* s = e.get<Ev::SegmentSealed>();
      return s && s->segment.seq.value >= 2;
    }));
    const auto saved = a_.body(R"({"type":"saveReplay","seconds":2})");
    const auto* clip = saved.get<api::bodies::Clip>();
    if (!clip) {
      ADD_FAILURE() << "no clip";
      return {};
    }
    const auto id = clip->clip.id;
    EXPECT_TRUE(a_.until([&](const st::DaemonEvent& e) {
      const auto* c = e.get<Ev::ClipUpdated>();
      return c && c->clip.id == id && c->clip.state.is<pl::ClipReady>();
    }));
    a_.body(R"({"type":"stopSession"})");
    Saved out{id, a_.sql_one("SELECT file FROM clips WHERE id = '" + id.to_string() + "'"), {}};
    out.sha256 = checksum::hash_file_blocking(out.file).value_or("unreadable");
    return out;
  }

  // movePlacement from A to B, answered by the cloud link with the cloud's transfer.
  std::string move_command(const ClipId& clip) {
    return fmt::format(
        R"({{"type":"movePlacement","clipId":"{}","from":{{"type":"device","deviceId":"{}"}},"to":{{"type":"device","deviceId":"{}"}}}})",
        clip.to_string(), a_.device(), b_.device());
  }
  std::optional<pl::Transfer> move_to_b(const ClipId& clip) {
    const auto body = a_.body(move_command(clip));
    const auto* t = body.get<api::bodies::Transfer>();
    if (!t) return std::nullopt;
    return t->transfer;
  }

  // Waits until the cloud's transfer has ended; its last state.
  std::optional<pl::Transfer> ended(const TransferId& id) {
    std::optional<pl::Transfer> now;
    const auto deadline = std::chrono::steady_clock::now() + kHandOver;
    while (std::chrono::steady_clock::now() < deadline) {
      now = cloud_.transfer(id);
      if (now && !now->state.live()) return now;
      std::this_thread::sleep_for(20ms);
    }
    return now;
  }

  // What a finished move leaves: B holds a present copy whose file hashes to A's, with no
  // working file beside it, and A's copy and file are gone.
  void expect_moved(const Saved& clip) {
    const auto id = clip.id.to_string();
    const auto b_copy = b_.sql_one(fmt::format(
        "SELECT state || ' ' || coalesce(checksum, '-') FROM clip_placements WHERE clip_id = '{}' AND location LIKE '{}%'", id,
        b_.device()));
    EXPECT_EQ(b_copy, "present " + clip.sha256);
    const fs::path b_file = b_.sql_one("SELECT file FROM clips WHERE id = '" + id + "'");
    EXPECT_EQ(b_file.parent_path(), b_.library() / "clips");
    EXPECT_EQ(checksum::hash_file_blocking(b_file).value_or("missing"), clip.sha256) << b_file;
    EXPECT_TRUE(b_.files_ending(".part").empty()) << ::testing::PrintToString(b_.files_ending(".part"));

    // A's confirmation removed its copy once B's had arrived.
    EXPECT_TRUE(eventually([&] {
      return a_.sql_one(fmt::format("SELECT COUNT(*) FROM clip_placements WHERE clip_id = '{}' AND location LIKE '{}%'", id,
                                    a_.device())) == "0";
    }));
    EXPECT_FALSE(fs::exists(clip.file)) << clip.file;
    EXPECT_EQ(a_.sql_one(fmt::format("SELECT state FROM clip_placements WHERE clip_id = '{}' AND location LIKE '{}%'", id,
                                     b_.device())),
              "present");
  }

  template <class Pred>
  static bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  TempDir tmp_;
  CloudStandIn cloud_;
  Pc a_{tmp_.path() / "a"};
  Pc b_{tmp_.path() / "b"};
};

TEST_F(PeerTransferProgram, AClipMovedToTheStorageBoxArrivesWholeAndLeavesTheSource) {
  const auto clip = save_on_a();
  ASSERT_FALSE(clip.sha256.empty());
  const auto created = move_to_b(clip.id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->kind, pl::TransferKind::move);

  const auto done = ended(created->id);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->state.is<pl::TransferDone>()) << ovist_protocol::json::debug_form(done->state);
  // The legs went in the cloud's order: send to A, receive to B with A's checksum, confirm to A.
  const auto legs = cloud_.sent_legs();
  ASSERT_EQ(legs.size(), 3u);
  EXPECT_EQ(legs[0].device.to_string(), a_.device());
  EXPECT_TRUE(legs[0].leg.step.is<pl::PeerSend>());
  EXPECT_EQ(legs[1].device.to_string(), b_.device());
  ASSERT_TRUE(legs[1].leg.step.is<pl::PeerReceive>());
  EXPECT_EQ(legs[1].leg.step.get<pl::PeerReceive>()->sha256, clip.sha256);
  EXPECT_TRUE(legs[2].leg.step.is<pl::PeerConfirm>());
  expect_moved(clip);
  EXPECT_EQ(a_.stop(), std::optional<int>(0));
  EXPECT_EQ(b_.stop(), std::optional<int>(0));
}

TEST_F(PeerTransferProgram, AStorageBoxKilledDuringItsFetchTakesTheLegUpWhenSentItAgain) {
  const auto clip = save_on_a();
  ASSERT_FALSE(clip.sha256.empty());
  // The first fetch from the relay dribbles, so that B is killed in the middle of it.
  cloud_.fault(std::string(kRelayFetch), StandInFault{.trickle = 512, .trickle_every = 50ms, .times = 1});
  const auto created = move_to_b(clip.id);
  ASSERT_TRUE(created);
  ASSERT_TRUE(eventually([&] {
    if (!cloud_.transfer(created->id)->state.live()) return true;
    for (const auto& part : b_.files_ending(".part")) {
      std::error_code none;
      if (fs::file_size(part, none) > 0) return true;
    }
    return false;
  })) << "B never began its fetch";
  ASSERT_TRUE(cloud_.transfer(created->id)->state.live())
      << ovist_protocol::json::debug_form(cloud_.transfer(created->id)->state);
  b_.kill();
  cloud_.clear_faults();

  // Restarted, B opens a new gateway session and the cloud sends it the leg again.
  ASSERT_TRUE(b_.launch()) << b_.process().out();
  const auto done = ended(created->id);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->state.is<pl::TransferDone>()) << ovist_protocol::json::debug_form(done->state);
  std::size_t receives = 0;
  for (const auto& leg : cloud_.sent_legs()) receives += leg.leg.step.is<pl::PeerReceive>() ? 1 : 0;
  EXPECT_EQ(receives, 2u);
  EXPECT_EQ(cloud_.requests(kRelayFetch).size(), 2u);
  expect_moved(clip);
  EXPECT_EQ(a_.stop(), std::optional<int>(0));
  EXPECT_EQ(b_.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace ovist_recorder::testing
