// The transfer relay: "/v1/transfers/{id}/relay" is an upload target like the others (its
// plans, the storage's checks of every part and the completion's check of the size and the
// SHA-256 of the bytes received), whose completion answers a RelayReceipt, and whose GET serves
// the relayed bytes to the other PC.
#include <fmt/format.h>

#include <chrono>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace json = ovist_protocol::json;
namespace pc = ovist_protocol::cloud;

namespace stand_in {

// What the test sets for the relay. The relayed bytes themselves are in Impl::objects, under the
// relay path and Impl::m.
struct RelayState {
  std::mutex m;
  // GET checksum headers set by the test, by relay path.
  std::map<std::string, std::optional<std::string>> checksums;
  // Unset, a receipt expires one day after the completion that it answers.
  std::optional<std::int64_t> expiry;
};

}  // namespace stand_in

namespace {

constexpr std::string_view kRelay = "/v1/transfers/{id}/relay";
// One day in milliseconds: 86,400,000.
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string relay_of(const SeenRequest& r) { return CloudStandIn::relay_path(r.params.at("id")); }

}  // namespace

// The one place that forms this path. It is the key both of the stored object and of the checksum
// setting, so the routes and the test's calls meet on it.
std::string CloudStandIn::relay_path(std::string_view transfer) { return fmt::format("/v1/transfers/{}/relay", transfer); }

void CloudStandIn::Impl::add_relay_routes() {
  relay = std::make_shared<stand_in::RelayState>();
  auto state = relay;
  const std::string base(kRelay);
  builtin("POST", base + "/upload", [this](const SeenRequest& r) { return upload_plan(relay_of(r), r); });
  builtin("POST", base + "/complete", [this, state](const SeenRequest& r) {
    const auto target = relay_of(r);
    auto done = json::from_json<pc::UploadDone>(r.body);
    if (!done) return StandInResponse::api_error(400, "badRequest", "the body is no UploadDone");
    bool held = false;
    {
      std::lock_guard lock(m);
      const auto it = objects.find(target);
      // True when a completed object already matches in size and SHA-256, as after relay_bytes or
      // a repeated completion. There is then nothing to assemble and the receipt follows directly.
      // A completion that names a multipart upload goes to complete_upload in every case.
      held = !done->multipart && it != objects.end() && it->second.stored.completed &&
             it->second.stored.size == done->size && it->second.stored.sha256 == done->sha256;
    }
    if (!held) {
      // Only a failure is passed on; on success the receipt below takes the place of
      // complete_upload's reply.
      auto checked = complete_upload(target, r);
      if (checked.status != 200) return checked;
    }
    std::optional<std::int64_t> expiry;
    {
      std::lock_guard lock(state->m);
      expiry = state->expiry;
    }
    // An expiry set by the test is sent unchanged, even one in the past.
    return StandInResponse::json(200, fmt::format(R"({{"expiresAt":{}}})", expiry.value_or(now_ms() + kDayMs)));
  });
  builtin("GET", base, [this, state](const SeenRequest& r) {
    const auto target = relay_of(r);
    // The outer optional says whether the checksum is settled yet, the inner one whether a header
    // is sent at all.
    std::optional<std::optional<std::string>> named;
    {
      std::lock_guard lock(state->m);
      if (auto it = state->checksums.find(target); it != state->checksums.end()) named = it->second;
    }
    StandInResponse reply;
    {
      std::lock_guard lock(m);
      const auto it = objects.find(target);
      // The size comparison catches an object of which only the size and digest were kept: it has
      // no bytes to serve, so it answers 404 like a missing one.
      if (it == objects.end() || !it->second.stored.completed || it->second.stored.bytes.size() != it->second.stored.size)
        return StandInResponse::api_error(404, "notFound", "the relay holds nothing for this transfer");
      reply.body = it->second.stored.bytes;
      // Without a setting from the test, the header carries the stored object's own digest.
      if (!named) named = it->second.stored.sha256;
    }
    reply.content_type = "application/octet-stream";
    if (*named) reply.headers.emplace_back("x-ovist-content-sha256", **named);
    return reply;
  });
}

// Puts a finished object in place as if it had been uploaded. The digest is taken before the bytes
// are moved away, and the hashing is done before the lock so that other requests need not wait for
// it.
void CloudStandIn::relay_bytes(std::string_view transfer, std::string bytes) {
  StoredObject stored;
  stored.size = bytes.size();
  stored.sha256 = checksum::sha256_hex(bytes);
  stored.bytes = std::move(bytes);
  stored.completed = true;
  std::lock_guard lock(impl_->m);
  auto& object = impl_->objects[relay_path(transfer)];
  // Starts from a blank object, so nothing of an earlier plan or upload for this transfer remains.
  object = stand_in::Object{};
  object.stored = std::move(stored);
}

// Three cases: a text is sent as the header even if it does not fit the bytes, an inner nullopt
// leaves the header out, and an outer nullopt returns to the real digest.
void CloudStandIn::relay_checksum(std::string_view transfer, std::optional<std::optional<std::string>> sha256) {
  std::lock_guard lock(impl_->relay->m);
  if (sha256) impl_->relay->checksums[relay_path(transfer)] = std::move(*sha256);
  else impl_->relay->checksums.erase(relay_path(transfer));
}

void CloudStandIn::relay_expiry(std::optional<std::int64_t> expires_at) {
  std::lock_guard lock(impl_->relay->m);
  impl_->relay->expiry = expires_at;
}

}  // namespace ovist_recorder::testing
