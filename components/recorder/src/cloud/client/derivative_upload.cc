/*
 * Uploads a set of derivative files: it asks the ingest service for a plan from the files' sizes
 * and checksums, sends the files one after another, then reports the set complete. Plans,
 * checksums and files are matched by position, and each plan's file is compared before its bytes
 * go. The first failure ends the task without the completion request, although earlier files may
 * already be stored.
 */
#include "recorder/cloud/client/derivative_upload.h"

#include <fmt/format.h>

#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"

namespace ovist_recorder::cloud::client {

namespace pc = ovist_protocol::cloud;

ovist_runtime::Task<CloudResult<void>> upload_with_plan(const CloudClient& client, pc::DerivativeTarget set,
                                                        std::vector<derivatives::DerivativeFile> files,
                                                        std::shared_ptr<upload::pace::Pacer> pacer) {
  pc::DerivativeUploadRequest request{set, {}};
  std::vector<std::string> sha256s;
  for (const auto& f : files) {
    auto sha = checksum::sha256_hex(f.bytes);
    // Copied before sha is moved into the digest below, because the same checksum goes with the
    // bytes later.
    sha256s.push_back(sha);
    request.files.push_back(pc::DerivativeFileDigest{
        f.file, pc::UploadDigest{f.bytes.size(), std::move(sha), checksum::part_md5s_of(f.bytes, pc::kPartSize)}});
  }
  // Every argument of an await is named first: GCC 12 may destroy a temporary made inside the
  // co_await expression twice.
  const std::string target = fmt::format("{}/v1/ingest/derivatives", client.ingest_url);
  std::string plan_url = target + "/upload";
  auto planned = co_await post_json<pc::DerivativeUploadPlan>(client, std::move(plan_url), request);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  // The loop below indexes the plan by the input's positions and would run past the end of a
  // shorter one. The 502 is set here, not taken from the reply.
  if (planned->files.size() != files.size())
    co_return std::unexpected(CloudError::answered(502, "the cloud planned other derivative files"));

  pc::DerivativeUploadCompletion completion{std::move(set), {}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& plan = planned->files[i];
    if (plan.file != files[i].file)
      co_return std::unexpected(
          CloudError::answered(502, fmt::format("the cloud planned {} for {}", plan.file, files[i].file)));
    // Moves the buffer out of files, so from here on only the entry's file member is used.
    std::string bytes = std::move(files[i].bytes);
    std::string sha = sha256s[i];
    auto sent = co_await upload_buffer(client, plan.plan, std::move(bytes), std::move(sha), pacer);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    completion.files.push_back(pc::DerivativeFileDone{std::move(files[i].file), std::move(*sent)});
  }
  auto request_done = api_request(client, "POST", target + "/complete", ovist_protocol::json::to_json(completion));
  auto done = co_await exchange(client, std::move(request_done));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return CloudResult<void>{};
}

}  // namespace ovist_recorder::cloud::client
