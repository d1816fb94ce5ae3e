// The send leg: the size and checksum once, then attempts of plan, parts and completion.
#include "orchestrator/peer/send_leg.h"

#include <fmt/format.h>

#include <cerrno>

#include "protocol/library/peer_leg.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/upload/files.h"

namespace ovist_recorder::orchestrator::peer {
namespace {

namespace client = cloud::client;
namespace pc = ovist_protocol::cloud;
using client::CloudResult;
using ovist_runtime::files::IoError;

constexpr std::string_view kSendRetry = "sending to the relay failed; trying again";
// Filled with the last attempt's error only; earlier ones appear just in the log.
constexpr std::string_view kSendGaveUp = "sending the file to the relay failed: {}";

// One attempt from the relay address on: digest, plan, parts, completion.
ovist_runtime::Task<CloudResult<ovist_protocol::UnixMillis>> attempt(ovist_runtime::BlockingPool& pool,
                                                                      const ovist_protocol::TransferId& transfer,
                                                                      const jobs::Send& job, std::uint64_t size,
                                                                      const std::string& sha256,
                                                                      const LegProgress& progress) {
  // The addresses are made in statements of their own: GCC 12 may destroy a temporary made
  // inside a co_await expression twice.
  const auto relay = relay_url(job.client, transfer);
  // Both steps hang off the same relay address: the plan is asked for at one, the completion
  // posted to the other.
  const std::string upload = relay + "/upload";
  const std::string complete = relay + "/complete";
  // Each attempt starts again here and asks for a new plan; nothing from a failed attempt is
  // carried over. The first step that fails ends the attempt with its error, and the caller
  // decides about another.
  auto digest = co_await cloud::upload::worker::upload_digest(pool, job.file, size, sha256);
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  auto plan = co_await client::send_json(job.client, upload, *digest);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Made anew for each attempt from a reference that is not moved from, so the next attempt can
  // still report progress.
  client::ProgressBody body{progress};
  auto sent = co_await client::upload_parts(job.client, *plan, job.file, size, sha256, job.pacer, std::move(body));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // What the part upload returned is the body of the completion request; only the receipt for it
  // makes the attempt a success.
  auto receipt = co_await client::post_json<ovist_protocol::library::RelayReceipt>(job.client, complete, *sent);
  if (!receipt) co_return std::unexpected(std::move(receipt.error()));
  co_return receipt->expires_at;
}

}  // namespace

ovist_runtime::Task<transfers::TransferOutcome> send_leg(ovist_runtime::BlockingPool& pool,
                                                         ovist_protocol::library::Transfer transfer, jobs::Send job,
                                                         LegProgress progress) {
  using transfers::outcomes::Failed;
  // The result has two layers: an error when the size cannot be read, and an empty optional when
  // there is no file, which is worded below as ENOENT. An empty file has size 0 and passes both
  // tests.
  auto size = co_await cloud::upload::worker::file_size(pool, job.file);
  if (!size) co_return Failed{std::move(size.error())};
  if (!*size)
    co_return Failed{fmt::format("{}: {}", cloud::upload::worker::shown(job.file), IoError::from_errno(ENOENT).message)};
  std::string sha256;
  // A checksum that came with the job is used as it is, which spares reading the whole file.
  // Without one the file is hashed once, before the loop, and all attempts share the value.
  if (job.checksum) {
    sha256 = *job.checksum;
  } else {
    auto hashed = co_await checksum::hash_file(pool, job.file, "the file's checksum could not be computed");
    if (!hashed) co_return Failed{std::move(hashed.error().message)};
    sha256 = std::move(*hashed);
  }
  // The loop has no limit of its own; `try_again` ends it. If the relay answers 503 each time,
  // attempt 1 is followed by 500 ms, attempt 2 by 1000 ms, and attempt 3 returns Failed. A local
  // file error in attempt 1 returns Failed without any wait.
  for (int n = 1;; ++n) {
    auto done = co_await attempt(pool, transfer.id, job, **size, sha256, progress);
    if (done) co_return transfers::outcomes::Sent{*done};
    if (!try_again(done.error(), n)) co_return Failed{fmt::format(fmt::runtime(kSendGaveUp), done.error().display())};
    co_await before_next_attempt(kSendRetry, transfer.id, n, done.error(), job.clock);
  }
}

}  // namespace ovist_recorder::orchestrator::peer
