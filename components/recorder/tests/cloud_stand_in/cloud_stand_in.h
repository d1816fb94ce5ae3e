// A stand-in for Halvane Cloud on 127.0.0.1, for tests and benchmarks: its API, its gateway and
// the storage behind its presigned requests, served from memory by a Beast server (plain HTTP or,
// with `tls`, HTTPS with a test CA of its own). It issues pairing codes and device tokens, checks
// the bearer of every API request and the upgrade, keeps every request it saw (headers, body,
// arrival times) and can be told to misbehave per route. Tests add routes with `on()`; later
// features add their own routes and upload targets the same way. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalog/catalog_feed.h"
#include "protocol/cloud/device.h"
#include "protocol/cloud/upload_plan.h"
#include "protocol/id.h"
#include "protocol/library/peer_leg.h"
#include "protocol/library/segment.h"
#include "protocol/library/transfer.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"

namespace ovist_recorder::testing {

using StandInClock = std::chrono::steady_clock;

struct StandInOptions {
  bool tls = false;
  // The names the TLS certificate is made for; by default 127.0.0.1 and localhost.
  std::vector<std::string> certificate_names{};
  unsigned short port = 0;
  // Request bodies bigger than this are counted and hashed but not kept.
  std::size_t keep_body_limit = std::size_t{1} << 20;
  // Objects uploaded to storage keep their bytes (else only their sizes and digests).
  bool keep_objects = true;
  unsigned threads = 2;
};

// One request as it arrived.
struct SeenRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> params;  // from the route's {names}
  std::string route;   // "METHOD /pattern" of the route that answered, or empty
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;    // empty when longer than the keep limit
  std::uint64_t body_size = 0;
  std::string body_md5;  // lower-case hex
  StandInClock::time_point arrived;   // the header was read
  StandInClock::time_point finished;  // the body was read
  // The body's arrival: bytes read so far at each read.
  std::vector<std::pair<StandInClock::time_point, std::uint64_t>> timeline;

  std::optional<std::string> header(std::string_view name) const;
};

struct StandInResponse {
  unsigned status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};

  static StandInResponse json(unsigned status, std::string body);
  static StandInResponse empty(unsigned status = 204);
  // An `ApiError` body.
  static StandInResponse api_error(unsigned status, std::string_view code, std::string_view message);
  static StandInResponse html(unsigned status, std::string body);
  // A storage error document with `Code` and `Message`.
  static StandInResponse storage_error(unsigned status, std::string_view code, std::string_view message);
};

// How a route misbehaves, for the next `times` requests (all with none).
struct StandInFault {
  std::optional<StandInResponse> reply{};  // answered instead of the route's own reply
  std::chrono::milliseconds delay{0};    // before the reply
  bool hold = false;                     // the reply waits for release()
  std::optional<std::uint64_t> read_until{};  // the request body is read this far, then waits for release()
  std::optional<std::uint64_t> cut_after{};   // the reply body is cut after this many bytes
  std::size_t trickle = 0;                  // the reply body goes in pieces of this many bytes ...
  std::chrono::milliseconds trickle_every{0};  // ... this far apart
  bool no_etag = false;                     // a storage reply without its ETag
  std::optional<int> times{};
};

// A WebSocket session of the gateway, as the stand-in sees it.
class GatewaySession {
 public:
  virtual ~GatewaySession() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  virtual void ping() = 0;
  // A close frame with a status and reason, or without a status.
  virtual void close(std::optional<std::uint16_t> code = std::nullopt, std::string reason = {}) = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // Stops reading (the recorder's writes then back up) until resumed.
  virtual void stall_reads(bool on) = 0;

  // The text frames received so far.
  virtual std::vector<std::string> texts() const = 0;
  virtual std::size_t binaries() const = 0;
  virtual std::size_t pongs() const = 0;
  // A close frame arrived: its status (none for a close without one).
  virtual std::optional<std::optional<std::uint16_t>> closed_with() const = 0;
  virtual bool ended() const = 0;
  // The upgrade request.
  virtual const SeenRequest& upgrade() const = 0;

  // Waits until `pred` holds for the texts received, or the time is up.
  virtual bool wait_texts(const std::function<bool(const std::vector<std::string>&)>& pred,
                          std::chrono::milliseconds timeout) const = 0;
  virtual bool wait_pongs(std::size_t n, std::chrono::milliseconds timeout) const = 0;
  virtual bool wait_ended(std::chrono::milliseconds timeout) const = 0;
};

class CloudStandIn {
 public:
  using Handler = std::function<StandInResponse(const SeenRequest&)>;
  enum class Auth { none, bearer };
  enum class PlanKind { automatic, stored, single, multipart };

  explicit CloudStandIn(StandInOptions options = {});
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;
  ~CloudStandIn();

  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}".
  std::string url() const;
  unsigned short port() const;
  // The test CA's certificate (PEM) with `tls`; empty otherwise.
  std::filesystem::path ca_file() const;

  // A route of its own; it wins over a built-in route of the same pattern. `{name}` matches one
  // path segment and lands in `params`.
  void on(std::string method, std::string pattern, Handler handler, Auth auth = Auth::bearer);
  // Faults by route, "METHOD /pattern" as the route was made ("PUT /storage/{object}").
  void fault(std::string route, StandInFault fault);
  void clear_faults();
  // Lets held replies and reads go on.
  void release();
  // Request bodies whose reading waits for release() now.
  std::size_t bodies_held() const;

  std::vector<SeenRequest> requests() const;
  // The requests whose route is `route`.
  std::vector<SeenRequest> requests(std::string_view route) const;
  bool wait_requests(std::string_view route, std::size_t n, std::chrono::milliseconds timeout) const;

  // The account. A pairing code works once; the device then holds a token.
  std::string pairing_code();
  void accept_pairing_code(std::string code);
  // A device already paired; its token.
  std::string add_device(const ovist_protocol::DeviceId& id, std::string name = "PC");
  std::optional<ovist_protocol::cloud::Device> device(const ovist_protocol::DeviceId& id) const;
  void revoke_tokens();
  // PATCH /v1/devices/me bodies, in order.
  std::vector<ovist_protocol::cloud::DeviceUpdate> device_updates() const;

  // Catalog pushes taken, in order; the acknowledgement is the last seq of each, or `ack`.
  std::vector<ovist_protocol::catalog::CatalogPush> pushes() const;
  void ack_through(std::optional<std::uint64_t> ack);
  // Placements forgotten: (clip, placement key).
  std::vector<std::pair<std::string, std::string>> removed_placements() const;

  // An upload target at `path` (on the API): POST "{path}/upload" plans, "{path}/complete"
  // checks. "/v1/stand-in/objects/{name}" is one for any name.
  void add_upload_target(std::string path);
  // The next plans: their kind, and for multipart the number of parts (default: what the size
  // fills).
  void plan(PlanKind kind, std::optional<std::size_t> parts = std::nullopt);
  // The object behind a target, once completed (its bytes when kept).
  struct StoredObject {
    std::uint64_t size = 0;
    std::string sha256;
    std::string bytes;
    std::vector<std::string> etags;
    bool completed = false;
  };
  std::optional<StoredObject> object(std::string_view target) const;
  // Presigned storage requests for `target`, one a part of its digest, as plans give them.
  std::vector<ovist_protocol::cloud::PresignedRequest> presign(std::string_view target,
                                                               const ovist_protocol::cloud::UploadDigest& digest);

  // A download at `path` (bearer checked): the bytes with x-ovist-content-sha256, or a relative
  // 302 to storage that serves them. `sha256` overrides the header's value; none of it leaves
  // the header out.
  struct Download {
    std::string bytes{};
    bool redirect = false;
    std::optional<std::optional<std::string>> sha256{};
  };
  void add_download(std::string path, Download download);

  // The account sync. The account's settings: none (at the start) answers a fetch with 404; a
  // PUT stores them.
  void set_account_settings(std::optional<ovist_protocol::settings::AccountSettings> settings);
  std::optional<ovist_protocol::settings::AccountSettings> account_settings() const;
  // PUT /v1/devices/me/settings bodies, in order.
  std::vector<ovist_protocol::settings::PcSettings> pc_settings_reports() const;
  // PUT /v1/devices/me/diagnostics bodies, as sent, in order.
  std::vector<std::string> diagnostics_reports() const;
  // The next pages of GET /v1/sync/feed, each answered once, in order; without one the feed
  // answers an empty page at the asked position with `more` false.
  void add_feed_page(ovist_protocol::catalog::CatalogFeed page);
  // Forgets the pages queued and not yet given.
  void clear_feed_pages();
  // The device's log object: an upload target whose object() is the last log taken.
  static constexpr std::string_view kLogTarget = "/v1/devices/me/logs";

  // The ingest service (sessions, their segments, clip videos, derivative sets) and the game
  // catalog. A session as the stand-in holds it: its announcement's body, the segments it holds,
  // whether it has ended (and the end's body).
  struct IngestSession {
    std::string announcement;
    std::set<std::uint32_t> held;
    bool ended = false;
    std::string end;
  };
  std::optional<IngestSession> ingest_session(std::string_view session) const;
  // The session answers 404 (its segments and its end) until it is announced again.
  void forget_session(std::string_view session);
  // The next plans for one target ("/v1/ingest/clips/{id}/video", a segment's path, or
  // "/v1/ingest/derivatives"); automatic again with PlanKind::automatic.
  void plan_target(std::string target, PlanKind kind, std::optional<std::size_t> parts = std::nullopt);
  // Derivative sets completed, in order: the set's JSON and its files' names and bytes.
  struct DerivativeSet {
    std::string set;
    std::vector<std::pair<std::string, std::string>> files;
  };
  std::vector<DerivativeSet> derivative_sets() const;
  // GET /v1/games/{id} answers `record` (404 without one).
  void catalog_game(std::string game, std::optional<std::string> record);
  struct IconSuggestion {
    std::string game;
    std::optional<std::string> exe;  // the x-ovist-executable header
    std::string content_type;
    std::string png;
  };
  std::vector<IconSuggestion> icon_suggestions() const;

  // The gateway: refused upgrades answer `status`; stalled ones never answer.
  void refuse_upgrades(std::optional<unsigned> status);
  void stall_upgrades(bool on);
  std::size_t gateway_sessions() const;
  // The `n`-th session (from 0) once it is open.
  std::shared_ptr<GatewaySession> wait_session(std::size_t n, std::chrono::milliseconds timeout) const;

  // The transfer relay of transfer `id`, "/v1/transfers/{id}/relay": an upload target whose
  // plans follow plan(), "/complete" answering a RelayReceipt, and GET of the relayed bytes with
  // x-ovist-content-sha256 (404 before they are complete). Its object() is the relay's path.
  static std::string relay_path(std::string_view transfer);
  // The relay holds these bytes for the transfer already, as if a send had completed.
  void relay_bytes(std::string_view transfer, std::string bytes);
  // The GET's checksum header for the transfer: a value of its own, none of it, or (reset) the
  // bytes' SHA-256.
  void relay_checksum(std::string_view transfer, std::optional<std::optional<std::string>> sha256);
  // The expiresAt of the receipts (by default a day after the completion).
  void relay_expiry(std::optional<std::int64_t> expires_at);

  // The segments of a session the cloud holds, as the session download reads them (bearer
  // checked): GET /v1/sessions/{id}/segments answers the list made of the segments' records in
  // the given order (`list`, when given, is answered as it stands instead), GET
  // /v1/sessions/{id}/segments/{seq} the bytes of that seq with x-ovist-content-sha256: their
  // SHA-256, or `sha256` when given (none of it leaves the header out). A session the stand-in
  // holds nothing of answers 404.
  struct CloudSegment {
    ovist_protocol::library::SegmentInfo info;
    std::string bytes{};
    std::optional<std::optional<std::string>> sha256{};
  };
  void set_cloud_segments(std::string session, std::vector<CloudSegment> segments,
                          std::optional<std::string> list = std::nullopt);

  // Transfers between PCs (POST /v1/clips/{clip}/transfers): the stand-in answers the new
  // transfer, then sends the source its `send` leg, the target its `receive` leg once the relay
  // holds the file, and the source its `confirm` leg once the target holds its copy, each as a
  // `peerTransfer` command over the PC's gateway session (again over a new session of that PC,
  // as after a restart). The transfer as the cloud keeps it, and the legs sent, in order.
  std::optional<ovist_protocol::library::Transfer> transfer(const ovist_protocol::TransferId& id) const;
  struct SentLeg {
    ovist_protocol::DeviceId device;
    ovist_protocol::library::PeerLeg leg;
  };
  std::vector<SentLeg> sent_legs() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (it was bound and closed again).
unsigned short closed_port();

}  // namespace ovist_recorder::testing
