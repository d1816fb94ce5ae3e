// What the playback tests share: a fake direct peer behind a `DirectHandle` (it takes or stalls
// the sender's writes and publishes the channel status the test scripts), an opener that hands
// out such peers, and a fixture with a linked cloud handle, sessions and clips whose files lie in
// the test's folder, and the serve command run as the cloud command handler runs it.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <limits>
#include <fstream>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "cloud_commands_support.h"
#include "cloud_support.h"
#include "protocol/api/command.h"
#include "recorder/checksum.h"
#include "recorder/cloud/answers.h"
#include "recorder/cloud/playback/direct/handle.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "recorder/media/simulated/backend.h"
#include "runtime/notify.h"

namespace ovist_recorder::testing {

namespace pd = cloud::playback::direct;
namespace ps = ovist_protocol::settings;

// The peer's end of one direct playback. The test thread scripts it; once opened, a task of the
// runtime takes the sender's writes as the driver would, up to a limit the test can raise, and
// publishes the count taken after each.
class FakePeer {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  explicit FakePeer(std::string answer = "v=0 answer") {
    auto writes = ovist_runtime::mpsc::channel<pd::ChannelWrite>(1);
    auto status = ovist_runtime::watch::channel(pd::ChannelStatus{});
    auto candidates = ovist_runtime::mpsc::unbounded_channel<std::string>();
    shared_->writes.emplace(std::move(writes.second));
    shared_->status.emplace(std::move(status.first));
    candidates_.emplace(std::move(candidates.second));
    handle_.emplace(pd::DirectHandle{std::move(answer), pd::ChannelHandle{std::move(writes.first), std::move(status.second)},
                                     pd::StopGuard(stop_), std::move(candidates.first)});
  }

  // The handle an opener gives; once.
  pd::DirectHandle take_handle() {
    auto h = std::move(*handle_);
    handle_.reset();
    return h;
  }

  // Publishes a status; `written` is the count taken.
  void publish(pd::ChannelState state, std::uint64_t buffered = 0) {
    std::lock_guard lock(shared_->m);
    shared_->state = state;
    shared_->buffered = buffered;
    if (shared_->status) shared_->status->send(pd::ChannelStatus{buffered, shared_->written, state});
  }
  // The channel opens; the first `limit` writes are taken as they come.
  void open(const ovist_runtime::Executor& ex, std::size_t limit = kNoLimit) {
    {
      std::lock_guard lock(shared_->m);
      shared_->limit = limit;
    }
    publish(pd::ChannelState::open);
    ovist_runtime::spawn(ex, take(shared_));
  }
  // `n` writes more may be taken.
  void allow(std::size_t n) {
    {
      std::lock_guard lock(shared_->m);
      shared_->limit += n;
    }
    shared_->more.notify_one();
  }
  // The driver ends: `last` is its final state, then its queue closes and it publishes no more.
  void end(pd::ChannelState last, std::uint64_t buffered = 0) {
    publish(last, buffered);
    std::lock_guard lock(shared_->m);
    shared_->status.reset();
    if (shared_->writes) shared_->writes->close();
    shared_->more.notify_one();
  }

  std::vector<pd::ChannelWrite> writes() const {
    std::lock_guard lock(shared_->m);
    return shared_->taken;
  }
  // The texts of the writes taken, binary ones as "<N bytes>".
  std::vector<std::string> write_texts() const {
    std::vector<std::string> out;
    for (const auto& w : writes())
      out.push_back(w.binary ? fmt::format("<{} bytes>", w.bytes.size()) : std::string(w.bytes.begin(), w.bytes.end()));
    return out;
  }
  // File bytes taken, and those still in the queue's slot once the sender has gone.
  std::uint64_t binary_bytes() const {
    std::uint64_t n = 0;
    for (const auto& w : writes()) n += w.binary ? w.bytes.size() : 0;
    return n;
  }
  std::uint64_t left_in_queue() {
    std::lock_guard lock(shared_->m);
    std::uint64_t n = 0;
    while (auto w = shared_->writes->try_recv()) n += w->binary ? w->bytes.size() : 0;
    return n;
  }
  // The viewer's candidates passed on so far.
  std::vector<std::string> candidates() {
    while (auto c = candidates_->try_recv()) got_.push_back(std::move(*c));
    return got_;
  }
  // The stop guard fired: the peer was told to end.
  bool released() const { return stop_.is_cancelled(); }

 private:
  struct Shared {
    std::mutex m;
    std::optional<ovist_runtime::mpsc::Receiver<pd::ChannelWrite>> writes;
    std::optional<ovist_runtime::watch::Sender<pd::ChannelStatus>> status;  // m
    std::vector<pd::ChannelWrite> taken;                                    // m
    std::uint64_t written = 0;                                              // m
    std::uint64_t buffered = 0;                                             // m
    std::size_t limit = 0;                                                  // m
    pd::ChannelState state = pd::ChannelState::connecting;                  // m
    ovist_runtime::sync::Notify more;
  };

  static bool may_take(Shared& s) {
    std::lock_guard lock(s.m);
    return s.taken.size() < s.limit || !s.status;
  }
  static ovist_runtime::Task<void> take(std::shared_ptr<Shared> shared) {
    for (;;) {
      while (!may_take(*shared)) co_await shared->more.notified();
      {
        std::lock_guard lock(shared->m);
        if (!shared->status) co_return;
      }
      auto got = co_await shared->writes->recv();
      if (!got) co_return;
      std::lock_guard lock(shared->m);
      shared->taken.push_back(std::move(*got));
      ++shared->written;
      if (shared->status) shared->status->send(pd::ChannelStatus{shared->buffered, shared->written, shared->state});
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  ovist_runtime::CancellationSource stop_;
  std::optional<ovist_runtime::mpsc::Receiver<std::string>> candidates_;
  std::vector<std::string> got_;
  std::optional<pd::DirectHandle> handle_;
};

// Hands out the scripted peers or refusals in turn; records the offers and STUN servers.
class FakeOpener final : public pd::DirectOpener {
 public:
  using Answer = std::variant<std::shared_ptr<FakePeer>, pd::PeerError>;
  void script(Answer a) {
    std::lock_guard lock(m_);
    answers_.push_back(std::move(a));
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> asked() const {
    std::lock_guard lock(m_);
    return asked_;
  }
  ovist_runtime::Task<std::expected<pd::DirectHandle, pd::PeerError>> open(std::string offer,
                                                                           std::vector<std::string> stun_urls,
                                                                           ovist_protocol::PlaybackId,
                                                                           cloud::client::CloudClient) override {
    std::optional<Answer> next;
    {
      std::lock_guard lock(m_);
      asked_.emplace_back(std::move(offer), std::move(stun_urls));
      if (!answers_.empty()) {
        next = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (!next) co_return std::unexpected(pd::PeerError::webrtc("nothing scripted"));
    if (auto* refused = std::get_if<pd::PeerError>(&*next)) co_return std::unexpected(*refused);
    co_return std::get<std::shared_ptr<FakePeer>>(*next)->take_handle();
  }

 private:
  mutable std::mutex m_;
  std::deque<Answer> answers_;
  std::vector<std::pair<std::string, std::vector<std::string>>> asked_;
};

// Bytes 0, 1, 2, … of `n`, as a piece file holds them.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 0) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class PlaybackTest : public CloudTest {
 protected:
  static constexpr std::string_view kUpload = "POST /v1/playbacks/{playback}/pieces/{seq}/upload";
  static constexpr std::string_view kComplete = "POST /v1/playbacks/{playback}/pieces/{seq}/complete";
  static constexpr std::string_view kPut = "PUT /storage/{object}";
  static constexpr std::string_view kFail = "POST /v1/playbacks/{playback}/fail";
  static constexpr std::string_view kPatch = "PATCH /v1/playbacks/{playback}";

  struct Segment {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::size_t bytes = 0;
    bool on_disk = true;
  };

  // A session whose segments lie in the test's folder, numbered from `first_seq`.
  ovist_protocol::SessionId session_with(const std::vector<Segment>& segments, std::uint32_t first_seq = 0) {
    const auto id = add_session();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto& s = segments[i];
      const auto path = data_dir() / "footage" / id.to_string() / fmt::format("{:08}.mp4", first_seq + i);
      if (s.on_disk) write_file(path, pattern_bytes(s.bytes, static_cast<unsigned>(i)));
      pl::SegmentInfo info{id, ovist_protocol::SegmentSeq{static_cast<std::uint32_t>(first_seq + i)},
                           ovist_protocol::MediaTime{s.start}, ovist_protocol::MediaTime{s.duration},
                           ovist_protocol::Bytes{s.bytes}};
      ok(library::sessions::insert_segment(lib(), info, path));
    }
    return id;
  }
  std::filesystem::path segment_file(const ovist_protocol::SessionId& id, std::uint32_t seq) {
    return data_dir() / "footage" / id.to_string() / fmt::format("{:08}.mp4", seq);
  }

  // A clip over [start, end) of a new session, its file of `bytes` bytes when given.
  pl::Clip clip_with(std::int64_t start, std::int64_t end, std::optional<std::size_t> bytes,
                     pl::ClipState state = pl::ClipState{pl::ClipReady{}}) {
    auto clip = make_clip(add_session());
    clip.range = pl::MediaRange{ovist_protocol::MediaTime{start}, ovist_protocol::MediaTime{end}};
    clip.state = std::move(state);
    ok(library::clips::insert_clip(lib(), clip));
    if (bytes) {
      const auto file = data_dir() / "clips" / (clip.id.to_string() + ".mp4");
      write_file(file, pattern_bytes(*bytes, 7));
      ok(library::clips::set_clip_file(lib(), clip.id, file));
    }
    return clip;
  }

  static ps::PlaybackSource window(const ovist_protocol::SessionId& id, std::int64_t from, std::int64_t to) {
    return ps::PlaybackSource{ps::SessionPlayback{id, ovist_protocol::MediaTime{from}, ovist_protocol::MediaTime{to}}};
  }
  static ps::PlaybackSource clip_source(const ovist_protocol::ClipId& id) { return ps::PlaybackSource{ps::ClipPlayback{id}}; }

  // `servePlayback` through the cloud command handler, with the simulated backend's splitter
  // unless another backend is given.
  cloud::CommandResult serve(const ovist_protocol::PlaybackId& id, ps::PlaybackSource source,
                             std::optional<std::string> offer = std::nullopt,
                             std::shared_ptr<media::MediaBackend> media = nullptr) {
    namespace cmd = ovist_protocol::api::commands;
    cmd::ServePlayback command{id, std::move(source), std::move(offer), {"stun:stun.example:3478"}};
    if (!media) media = simulated_;
    return wait(handle_command(handle_, ovist_protocol::api::Command(std::move(command)), std::move(media)));
  }
  cloud::CommandResult command(ovist_protocol::api::Command c) { return wait(handle_command(handle_, std::move(c))); }

  // The plan of an answered serve.
  static ps::PlaybackPlan plan_of(const cloud::CommandResult& r) {
    if (!r) {
      ADD_FAILURE() << "refused: " << r.error().to_api_error().message;
      return {};
    }
    const auto* body = r->get<ovist_protocol::api::bodies::PlaybackPlan>();
    if (!body) {
      ADD_FAILURE() << "answered " << r->serialize();
      return {};
    }
    return body->plan;
  }
  static std::pair<ovist_protocol::api::ErrorCode, std::string> refusal(const cloud::CommandResult& r) {
    if (r) {
      ADD_FAILURE() << "answered " << r->serialize();
      return {};
    }
    const auto e = r.error().to_api_error();
    return {e.code, e.message};
  }

  // The playback's task has ended: out of the table and no playback counted.
  bool ended(const ovist_protocol::PlaybackId& id) {
    return eventually([&] {
      auto entry = handle_->playbacks().insert(id);
      if (!entry) return false;
      handle_->playbacks().remove(id, entry->ticket);
      return handle_->uploads()->playbacks() == 0;
    });
  }
  // The stand-in's target of one piece.
  static std::string piece_target(const ovist_protocol::PlaybackId& id, std::uint32_t seq) {
    return fmt::format("/v1/playbacks/{}/pieces/{}", id.to_string(), seq);
  }
  static std::string sha256_of_file(const std::filesystem::path& p) { return *checksum::hash_file_blocking(p); }

  std::shared_ptr<media::simulated::SimulatedBackend> simulated_ =
      std::make_shared<media::simulated::SimulatedBackend>(1000.0, &rt_.blocking());
};

}  // namespace ovist_recorder::testing
