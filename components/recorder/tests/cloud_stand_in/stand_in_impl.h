// The stand-in's insides, shared by its source files: the server and its router, the account,
// storage and gateway state, and the routes that serve them. Coroutines hold a plain pointer to
// the state: the stand-in stops its threads before the state goes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "cloud_stand_in.h"
#include "test_ca.h"

namespace ovist_recorder::testing::stand_in {

namespace asio = boost::asio;

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;
  CloudStandIn::Handler handler;
  CloudStandIn::Auth auth = CloudStandIn::Auth::bearer;
  // The body is kept whatever its size (storage parts).
  bool whole_body = false;
  std::string key() const { return method + " " + pattern; }
};

// `pattern` matched against `path` segment by segment; `{name}` takes one segment.
std::optional<std::map<std::string, std::string>> match(const Route& route, std::string_view path);
std::vector<std::string> split_path(std::string_view path);
// The query of a target as decoded pairs.
std::map<std::string, std::string> query_of(std::string_view query);

std::string md5_hex(std::string_view bytes);
std::string hmac_hex(std::string_view key, std::string_view text);
std::string random_text(std::size_t bytes);

// The account's settings, the device's reports and the feed pages (sync_routes.cc).
struct SyncState;

struct Object {
  std::map<std::size_t, std::string> part_bytes;  // kept parts
  std::map<std::size_t, std::uint64_t> part_sizes;
  std::map<std::size_t, std::string> part_md5;    // hex
  std::vector<std::string> planned_md5;           // base64, one a planned part
  ovist_protocol::cloud::UploadDigest digest;
  CloudStandIn::StoredObject stored;
};

// The ingest service's state (ingest_routes.cc).
struct IngestState;

// The transfer relay's state (relay_routes.cc).
struct RelayState;
// The sessions' segments the cloud holds (session_segment_routes.cc).
struct CloudSegmentsState;

// The transfers between PCs and the legs sent for them (clip_transfer_routes.cc).
struct ClipTransferState;

// What the session coroutine is asked to do.
struct GatewayCommand {
  enum class Kind { text, binary, ping, close, drop } kind = Kind::text;
  std::string payload;
  std::optional<std::uint16_t> code;
};

class GatewaySessionImpl final : public GatewaySession {
 public:
  explicit GatewaySessionImpl(SeenRequest upgrade) : upgrade_(std::move(upgrade)) {}
  void send_text(std::string text) override { push({GatewayCommand::Kind::text, std::move(text), {}}); }
  void send_binary(std::string bytes) override { push({GatewayCommand::Kind::binary, std::move(bytes), {}}); }
  void ping() override { push({GatewayCommand::Kind::ping, {}, {}}); }
  void close(std::optional<std::uint16_t> code, std::string reason) override {
    push({GatewayCommand::Kind::close, std::move(reason), code});
  }
  void drop() override { push({GatewayCommand::Kind::drop, {}, {}}); }
  void stall_reads(bool on) override {
    std::lock_guard lock(m_);
    stalled_ = on;
  }
  std::vector<std::string> texts() const override {
    std::lock_guard lock(m_);
    return texts_;
  }
  std::size_t binaries() const override {
    std::lock_guard lock(m_);
    return binaries_;
  }
  std::size_t pongs() const override {
    std::lock_guard lock(m_);
    return pongs_;
  }
  std::optional<std::optional<std::uint16_t>> closed_with() const override {
    std::lock_guard lock(m_);
    return closed_with_;
  }
  bool ended() const override {
    std::lock_guard lock(m_);
    return ended_;
  }
  const SeenRequest& upgrade() const override { return upgrade_; }
  bool wait_texts(const std::function<bool(const std::vector<std::string>&)>& pred,
                  std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return pred(texts_); });
  }
  bool wait_pongs(std::size_t n, std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return pongs_ >= n; });
  }
  bool wait_ended(std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }

  // The session coroutine's side.
  std::optional<GatewayCommand> next_command() {
    std::lock_guard lock(m_);
    if (commands_.empty()) return std::nullopt;
    auto c = std::move(commands_.front());
    commands_.pop_front();
    return c;
  }
  bool stalled() const {
    std::lock_guard lock(m_);
    return stalled_;
  }
  void got_text(std::string text) { update([&] { texts_.push_back(std::move(text)); }); }
  void got_binary() { update([&] { ++binaries_; }); }
  void got_pong() { update([&] { ++pongs_; }); }
  void got_close(std::optional<std::uint16_t> code) { update([&] { closed_with_ = code; }); }
  void end() { update([&] { ended_ = true; }); }

 private:
  void push(GatewayCommand c) {
    std::lock_guard lock(m_);
    commands_.push_back(std::move(c));
  }
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(m_);
      f();
    }
    cv_.notify_all();
  }

  const SeenRequest upgrade_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::deque<GatewayCommand> commands_;
  std::vector<std::string> texts_;
  std::size_t binaries_ = 0;
  std::size_t pongs_ = 0;
  std::optional<std::optional<std::uint16_t>> closed_with_;
  bool stalled_ = false;
  bool ended_ = false;
};

}  // namespace ovist_recorder::testing::stand_in

namespace ovist_recorder::testing {

namespace asio = boost::asio;

struct CloudStandIn::Impl {
  explicit Impl(StandInOptions o);
  ~Impl();

  // The server.
  void start();
  void stop();
  // The route for a request, user routes first.
  std::optional<std::pair<stand_in::Route, std::map<std::string, std::string>>> route_for(std::string_view method,
                                                                                          std::string_view path) const;
  // The fault to apply to one request of `route` (its remaining count taken down).
  std::optional<StandInFault> take_fault(const std::string& route);
  // A known device token in the request's bearer header.
  std::optional<ovist_protocol::DeviceId> bearer_device(const SeenRequest& r) const;
  void record(SeenRequest r);
  std::uint64_t release_epoch() const;

  // The built-in routes, by area.
  void add_account_routes();
  void add_storage_routes();
  void add_gateway_route();
  void add_playback_routes();
  void add_sync_routes();
  void add_ingest_routes();
  void add_relay_routes();
  void add_session_segment_routes();
  void add_clip_transfer_routes();
  void builtin(std::string method, std::string pattern, Handler handler, Auth auth = Auth::bearer,
               bool whole_body = false);

  // Storage.
  void add_upload_target_routes(const std::string& path);
  // `count` presigned requests for the target, its object planned afresh.
  std::vector<ovist_protocol::cloud::PresignedRequest> presign_parts(const std::string& target,
                                                                     const ovist_protocol::cloud::UploadDigest& digest,
                                                                     std::size_t count);
  bool signature_ok(std::string_view object, std::string_view part, std::string_view sig) const;
  StandInResponse upload_plan(const std::string& target, const SeenRequest& r);
  StandInResponse complete_upload(const std::string& target, const SeenRequest& r);
  StandInResponse storage_put(const SeenRequest& r);

  StandInOptions options;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::filesystem::path temp_dir;
  std::filesystem::path ca_path;
  unsigned short port = 0;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  // Request bodies whose reading waits for release().
  std::atomic<std::size_t> bodies_held{0};
  std::string secret = stand_in::random_text(16);

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::vector<stand_in::Route> user_routes;                // m
  std::vector<stand_in::Route> builtin_routes;             // m
  std::map<std::string, StandInFault> faults;              // m
  std::uint64_t released = 0;                              // m
  std::vector<SeenRequest> seen;                           // m
  // The account.
  ovist_protocol::cloud::AccountId account = ovist_protocol::cloud::AccountId::generate();
  std::set<std::string> codes;                                               // m
  std::map<std::string, ovist_protocol::DeviceId> tokens;                    // m
  std::map<ovist_protocol::DeviceId, ovist_protocol::cloud::Device> devices;  // m
  std::vector<ovist_protocol::cloud::DeviceUpdate> updates;                  // m
  std::vector<ovist_protocol::catalog::CatalogPush> pushes;                  // m
  std::optional<std::uint64_t> ack;                                          // m
  std::vector<std::pair<std::string, std::string>> removed;                  // m
  // Storage.
  std::map<std::string, stand_in::Object> objects;          // m, by target path
  std::map<std::string, std::string> storage_names;         // m, storage object name -> target path
  std::map<std::string, std::string> stored_downloads;      // m, storage id -> bytes
  PlanKind next_kind = PlanKind::automatic;                 // m
  std::optional<std::size_t> next_parts;                    // m
  std::map<std::string, Download> downloads;                // m, by path
  // The gateway.
  std::optional<unsigned> refuse_status;                              // m
  bool stall_upgrade = false;                                         // m
  std::vector<std::shared_ptr<stand_in::GatewaySessionImpl>> sessions;  // m
  // The account sync's state, behind a lock of its own.
  std::shared_ptr<stand_in::SyncState> sync;
  // The ingest service and the game catalog, behind a lock of their own.
  std::shared_ptr<stand_in::IngestState> ingest;
  // The transfer relay, behind a lock of its own.
  std::shared_ptr<stand_in::RelayState> relay;
  // The sessions' segments the cloud holds (session_segment_routes.cc), behind a lock of their own.
  std::shared_ptr<stand_in::CloudSegmentsState> cloud_segments;
  // The transfers between PCs, behind a lock of their own.
  std::shared_ptr<stand_in::ClipTransferState> clip_transfers;
};

}  // namespace ovist_recorder::testing
