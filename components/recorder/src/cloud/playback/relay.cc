// The relay sender: one attempt is the digests, the plan, its PUTs and the completion; the one
// decision after a failed attempt says whether the cloud stopped the playback, whether to try
// again, or with which reason to give up. The next piece's digests are read while the current
// piece uploads (hashing and sending each run near the disk's and the loopback's rate, so in turn
// they would halve the relay's); an attempt after a failure reads its digests afresh.
#include "recorder/cloud/playback/relay.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "protocol/cloud/upload_plan.h"
#include "protocol/json.h"
#include "protocol/text/utf8.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/playback/requests.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::playback {
namespace {

namespace pc = ovist_protocol::cloud;
using client::CloudError;
using client::CloudResult;

constexpr std::string_view kTransportTarget = "ovist_recorder::cloud::playback::transport";
constexpr std::string_view kDigestJoinFailure = "cannot digest a playback piece";

bool stops_the_playback(const CloudError& error) {
  const auto* answered = error.answered();
  return answered && (answered->status == 404 || answered->status == 409 || answered->status == 429);
}

bool worth_another_attempt(const CloudError& error) {
  if (const auto* answered = error.answered())
    return answered->status == 400 || answered->status == 408 || (answered->status >= 500 && answered->status <= 599);
  return error.is_unreachable() || error.storage() != nullptr;
}

class RelayTransport final : public PieceTransport {
 public:
  explicit RelayTransport(const RelayJob& job) : job_(job) {}
  RelayTransport(const RelayTransport&) = delete;
  RelayTransport& operator=(const RelayTransport&) = delete;

  ovist_runtime::Task<PieceOutcome> send_piece(const LocalPiece& piece) override {
    const auto id = job_.playback_id.to_string();
    for (std::uint32_t attempt = 1;; ++attempt) {
      auto tried = co_await attempt_once(piece, attempt == 1);
      if (tried) co_return PieceOutcome::sent();
      const CloudError& error = tried.error();
      if (stops_the_playback(error)) {
        OVIST_LOG_INFO(kTransportTarget, "the cloud stopped the playback", {"playback_id", id}, {"err", error.display()});
        co_return PieceOutcome::stopped();
      }
      if (attempt < kRelayAttempts && worth_another_attempt(error)) {
        OVIST_LOG_WARN(kTransportTarget, "sending a playback piece failed; trying again", {"playback_id", id},
                       {"seq", piece.piece.seq}, {"attempt", attempt}, {"err", error.display()});
        co_await job_.clock->sleep_for(kRelayRetryPause);
        continue;
      }
      OVIST_LOG_WARN(kTransportTarget, "sending a playback piece failed", {"playback_id", id}, {"seq", piece.piece.seq},
                     {"err", error.display()});
      co_return PieceOutcome::failed(error.io() ? RelayFailure::not_on_pc : RelayFailure::send_failed);
    }
  }

  ovist_runtime::Task<PieceOutcome> finish() override { co_return PieceOutcome::sent(); }

 private:
  using Digests = ovist_runtime::files::IoResult<std::vector<std::string>>;
  struct Ahead {
    const LocalPiece* piece = nullptr;
    ovist_runtime::JoinHandle<Digests> job;
  };

  ovist_runtime::JoinHandle<Digests> read_digests(const LocalPiece& piece) {
    return job_.pool->spawn([path = piece.file] { return checksum::part_md5s_blocking(path, pc::kPartSize); });
  }
  // The piece's part digests: read ahead for a first attempt when they were, else now.
  ovist_runtime::Task<CloudResult<std::vector<std::string>>> digests_of(const LocalPiece& piece, bool first_attempt) {
    std::optional<ovist_runtime::JoinHandle<Digests>> job;
    if (first_attempt && ahead_ && ahead_->piece == &piece) {
      job.emplace(std::move(ahead_->job));
      ahead_.reset();
    } else {
      job.emplace(read_digests(piece));
    }
    auto joined = co_await job->join();
    const auto path = ovist_protocol::text::lossy_utf8(piece.file.string());
    if (!joined) co_return std::unexpected(CloudError::io(path, std::string(kDigestJoinFailure)));
    if (!*joined) co_return std::unexpected(CloudError::io(path, joined->error().message));
    co_return std::move(**joined);
  }
  // Starts reading the digests of the piece after `piece`, if there is one.
  void look_ahead(const LocalPiece& piece) {
    const auto at = static_cast<std::size_t>(&piece - job_.pieces.data());
    if (at + 1 >= job_.pieces.size() || (ahead_ && ahead_->piece == &job_.pieces[at + 1])) return;
    ahead_.emplace(Ahead{&job_.pieces[at + 1], read_digests(job_.pieces[at + 1])});
  }

  // One whole attempt, from the digests on.
  ovist_runtime::Task<CloudResult<void>> attempt_once(const LocalPiece& piece, bool first_attempt) {
    const auto& client = job_.client;
    const auto id = job_.playback_id.to_string();
    const std::string url = fmt::format("{}/v1/playbacks/{}/pieces/{}", client.base_url, id, piece.piece.seq);

    auto digests = co_await digests_of(piece, first_attempt);
    if (!digests) co_return std::unexpected(std::move(digests.error()));
    look_ahead(piece);

    const pc::UploadDigest digest{piece.piece.bytes, piece.piece.sha256, std::move(*digests)};
    std::string upload_url = url + "/upload";
    auto plan = co_await client::send_json(client, std::move(upload_url), digest);
    if (!plan) co_return std::unexpected(std::move(plan.error()));

    auto file = piece.file;
    auto sha256 = piece.piece.sha256;
    client::CounterBody counted{std::make_shared<std::atomic<std::uint64_t>>(0), nullptr};
    auto done = co_await client::upload_parts(client, *plan, std::move(file), piece.piece.bytes, std::move(sha256),
                                              job_.pacer, std::move(counted));
    if (!done) co_return std::unexpected(std::move(done.error()));

    std::string method = "POST";
    std::string complete = fmt::format("/playbacks/{}/pieces/{}/complete", id, piece.piece.seq);
    std::string body = ovist_protocol::json::to_json(*done);
    co_return co_await send_report(client, std::move(method), std::move(complete), std::move(body));
  }

  const RelayJob& job_;
  std::optional<Ahead> ahead_;
};

}  // namespace

ovist_runtime::Task<std::optional<RelayFailure>> relay_pieces(const RelayJob& job, std::uint32_t from) {
  const auto start = std::min<std::size_t>(from, job.pieces.size());
  RelayTransport relay(job);
  co_return co_await transport::start(relay, job.pieces.subspan(start), job.stop);
}

}  // namespace ovist_recorder::cloud::playback
