// The log upload. The collection runs on the HTTP client's storage threads (the file work that
// goes with a storage body); the bytes go to storage through the link's one pacer, so a log
// upload keeps to the user's upload cap beside the footage, though it is not counted with it.
#include "recorder/cloud/connector/log_upload.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/logs/collect.h"
#include "runtime/log.h"
#include "cloud/connector/log_target.h"

namespace ovist_recorder::cloud::connector {
namespace {

namespace api = ovist_protocol::api;
namespace pc = ovist_protocol::cloud;
using api::CommandError;
using Outcome = std::expected<void, CommandError>;

constexpr std::string_view kLogObject = "/devices/me/logs";
constexpr std::string_view kUnredactable = "cannot redact the logs; nothing sent";

using Collected = std::expected<std::optional<std::string>, logs::RedactionLimit>;

}  // namespace

std::uint64_t log_hash(std::string_view text) {
  static const std::array<unsigned char, 16> kZeroKey{};
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                               OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  const unsigned char end = 0xFF;
  const bool hashed = ctx && EVP_MAC_init(ctx, kZeroKey.data(), kZeroKey.size(), params) == 1 &&
                      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
                      EVP_MAC_update(ctx, &end, 1) == 1 && EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  // The digest library always offers SipHash; without it every text would hash alike, which only
  // weakens the throttle.
  if (!hashed) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < out.size(); ++i) value |= static_cast<std::uint64_t>(out[i]) << (8 * i);
  return value;
}

ovist_runtime::Task<Outcome> upload_logs(std::shared_ptr<CloudHandle> cloud, bool throttle) {
  auto found = require_client(*cloud);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const client::CloudClient client = std::move(*found);

  std::vector<std::string> secrets;
  secrets.push_back(client.token);
  auto collecting = client.http->storage_pool().spawn(
      [dir = cloud->logs_dir(), secrets = std::move(secrets)]() -> Collected {
        return logs::collect(dir, kLogBudget, secrets);
      });
  auto joined = co_await collecting.join();
  if (!joined) co_return std::unexpected(CommandError::internal(joined.error().message()));
  if (!*joined) {
    OVIST_LOG_WARN(kTarget, kUnredactable, {"rule", joined->error().rule});
    co_return std::unexpected(CommandError::internal(std::string(kUnredactable)));
  }
  if (!**joined) co_return Outcome();
  std::string text = std::move(***joined);

  const auto hash = log_hash(text);
  if (throttle) {
    if (const auto last = cloud->last_log_upload()) {
      const auto since = std::chrono::duration_cast<std::chrono::seconds>(cloud->clock()->now() - last->at);
      if (last->hash == hash || since < kLogThrottle) co_return Outcome();
    }
  }

  const auto target = client::api_url(client, kLogObject);
  std::string sha256 = checksum::sha256_hex(text);
  const pc::UploadDigest digest{text.size(), sha256, checksum::part_md5s_of(text, pc::kPartSize)};
  auto plan = co_await client::send_json(client, target + "/upload", digest);
  if (!plan) co_return std::unexpected(CommandError::unavailable(plan.error().display()));
  // The link's one pacer: the log keeps to the user's upload cap beside the footage.
  auto pacer = cloud->pacer();
  auto sent = co_await client::upload_buffer(client, *plan, std::move(text), std::move(sha256), std::move(pacer));
  if (!sent) co_return std::unexpected(CommandError::unavailable(sent.error().display()));

  auto completion = client::api_request(client, "POST", target + "/complete", ovist_protocol::json::to_json(*sent));
  auto completed = co_await client::exchange(client, std::move(completion));
  if (!completed) co_return std::unexpected(CommandError::unavailable(completed.error().display()));
  cloud->set_last_log_upload(LastLogUpload{hash, cloud->clock()->now()});
  co_return Outcome();
}

}  // namespace ovist_recorder::cloud::connector
