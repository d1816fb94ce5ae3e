// Upload targets, the storage behind presigned requests, and downloads. A plan's requests are
// signed over the object, the part and the part's MD5; the storage checks the signature, the
// signed `content-md5` against the body, `content-length` and the absence of `authorization`, and
// answers the part's ETag. `/complete` checks the parts (every planned one), the size and the
// SHA-256.
#include <fmt/format.h>
#include <openssl/evp.h>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace json = ovist_protocol::json;
namespace pc = ovist_protocol::cloud;

namespace {

// Plays two parties at once: the service that plans an upload and the storage that takes its
// parts. A plan with requests starts a fresh entry in `objects` for the target and files the
// target under a derived storage name; each PUT finds its entry through that name and records the
// part; completion checks those records and only then fills `stored`, which `object()` hands to
// the test. So the order is plan, PUT, complete, and planning again starts over. Downloads are
// apart from this and sit in `stored_downloads` under random ids. This shared state is guarded by
// the Impl's `m`.
constexpr std::string_view kObjectsTarget = "/v1/stand-in/objects/{name}";

// Digests are kept as hex here, while a `content-md5` header carries the base64 of the raw bytes.
// "01ff" becomes the bytes 01 and ff, then "Af8=". A single digit left at the end is ignored.
std::string base64_of_hex(std::string_view hex) {
  std::string raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  // Room for the padded text: an MD5's 16 bytes need 4 * ((16 + 2) / 3) = 24 characters.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and is
  // not in the length it returns.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string empty_md5_base64() { return base64_of_hex(stand_in::md5_hex("")); }

StandInResponse refused(std::string_view why) { return StandInResponse::api_error(400, "badRequest", why); }

}  // namespace

// Signs again what was planned, not what the PUT claims, so a signature holds just for the object,
// part and MD5 it was issued with. Takes `m` itself, so storage_put calls it before locking.
// `part` must be digits, or stoul throws.
bool CloudStandIn::Impl::signature_ok(std::string_view object, std::string_view part, std::string_view sig) const {
  std::lock_guard lock(m);
  const auto it = storage_names.find(std::string(object));
  if (it == storage_names.end()) return false;
  const auto& planned = objects.at(it->second).planned_md5;
  const auto index = static_cast<std::size_t>(std::stoul(std::string(part)));
  if (index >= planned.size()) return false;
  // The part goes in as the text that was sent: "00" reads as index 0 but signs other text than
  // the planned "0", and is refused.
  return stand_in::hmac_hex(secret, fmt::format("{}:{}:{}", object, part, planned[index])) == sig;
}

std::vector<pc::PresignedRequest> CloudStandIn::presign(std::string_view target, const pc::UploadDigest& digest) {
  return impl_->presign_parts(std::string(target), digest, pc::parts_for(digest.size));
}

// Signs `count` requests for the target, in part order, and records the MD5 each one is bound to.
// Takes `m`, so callers must have let go of it.
std::vector<pc::PresignedRequest> CloudStandIn::Impl::presign_parts(const std::string& target,
                                                                   const pc::UploadDigest& digest, std::size_t count) {
  // Derived from the target and the secret, so planning a target again gives the same storage
  // name.
  const std::string name = stand_in::hmac_hex(secret, target).substr(0, 24);
  std::vector<pc::PresignedRequest> out;
  std::lock_guard lock(m);
  auto& object = objects[target];
  // Drops the parts and the completed record of an earlier plan; `object()` then has nothing for
  // this target until the new upload completes.
  object = stand_in::Object{};
  object.digest = digest;
  storage_names[name] = target;
  for (std::size_t i = 0; i < count; ++i) {
    // A test may plan more parts than the bytes fill. With two MD5s and a count of 3, part 2 is
    // signed with the MD5 of no bytes and must be uploaded empty.
    const std::string md5 = i < digest.part_md5.size() ? digest.part_md5[i] : empty_md5_base64();
    object.planned_md5.push_back(md5);
    // The format must stay the same as in signature_ok, or no PUT would pass.
    const auto sig = stand_in::hmac_hex(secret, fmt::format("{}:{}:{}", name, i, md5));
    pc::PresignedRequest request;
    request.url = fmt::format("{}://127.0.0.1:{}/storage/{}?part={}&sig={}", options.tls ? "https" : "http", port, name,
                              i, sig);
    request.headers.push_back(pc::SignedHeader{"content-md5", md5});
    request.expires_at = 4'102'444'800'000;  // 2100
    out.push_back(std::move(request));
  }
  return out;
}

// Decides between no upload, one request and several. The kind and part count set by `plan()` are
// read without being reset, so they hold for later plans too.
StandInResponse CloudStandIn::Impl::upload_plan(const std::string& target, const SeenRequest& r) {
  auto digest = json::from_json<pc::UploadDigest>(r.body);
  if (!digest) return refused(fmt::format("the body is no UploadDigest: {}", digest.error().display()));
  PlanKind kind;
  std::optional<std::size_t> parts;
  bool held_already = false;
  {
    // The lock ends with this block, because presign_parts takes it again.
    std::lock_guard lock(m);
    kind = next_kind;
    parts = next_parts;
    const auto it = objects.find(target);
    // Held means completed with the same SHA-256; parts that were uploaded but never completed
    // don't count.
    held_already = it != objects.end() && it->second.stored.completed && it->second.stored.sha256 == digest->sha256;
  }
  // A size of exactly kPartSize still goes as a single request; one byte more makes it multipart.
  if (kind == PlanKind::automatic)
    kind = held_already ? PlanKind::stored : digest->size <= pc::kPartSize ? PlanKind::single : PlanKind::multipart;
  // Returns before presign_parts, so the completed object stays as it is.
  if (kind == PlanKind::stored) return StandInResponse::json(200, json::to_json(pc::UploadPlan{pc::UploadPlan::Stored{}}));
  if (kind == PlanKind::single) {
    auto requests = presign_parts(target, *digest, 1);
    return StandInResponse::json(200, json::to_json(pc::UploadPlan{pc::UploadPlan::Single{std::move(requests[0])}}));
  }
  // The test's part count applies to multipart plans alone; without one it follows from the size.
  auto requests = presign_parts(target, *digest, parts.value_or(pc::parts_for(digest->size)));
  pc::UploadPlan::Multipart multipart{stand_in::random_text(8), std::move(requests)};
  return StandInResponse::json(200, json::to_json(pc::UploadPlan{std::move(multipart)}));
}

// Turns the uploaded parts into a stored object. Each check returns before `stored` is touched, so
// a refused completion can be sent again once the missing or wrong part has been uploaded.
StandInResponse CloudStandIn::Impl::complete_upload(const std::string& target, const SeenRequest& r) {
  auto done = json::from_json<pc::UploadDone>(r.body);
  if (!done) return refused(fmt::format("the body is no UploadDone: {}", done.error().display()));
  std::lock_guard lock(m);
  const auto it = objects.find(target);
  if (it == objects.end()) return refused("nothing was planned for this target");
  auto& object = it->second;
  if (done->size != object.digest.size || done->sha256 != object.digest.sha256)
    return refused("the completion names other bytes than the plan");
  // A completion without a multipart section stands for part 0 alone.
  const std::size_t count = done->multipart ? done->multipart->etags.size() : 1;
  // A multipart upload is whole once every planned part has gone, an empty one past the bytes too.
  if (done->multipart && count != object.planned_md5.size())
    return refused(fmt::format("the completion lists {} of the {} planned parts", count, object.planned_md5.size()));
  std::uint64_t size = 0;
  std::string bytes;
  checksum::Sha256Stream sha;
  for (std::size_t i = 0; i < count; ++i) {
    if (!object.part_md5.contains(i)) return refused(fmt::format("part {} was not uploaded", i));
    // The ETag must come back as storage_put sent it: the MD5 in hex, with its double quotes.
    if (done->multipart && done->multipart->etags[i] != fmt::format("\"{}\"", object.part_md5.at(i)))
      return refused(fmt::format("the ETag of part {} is not the storage's", i));
    size += object.part_sizes.at(i);
    // Without kept bodies there is nothing to hash or join. The SHA-256 is then only compared with
    // the plan's, and the stored bytes stay empty.
    if (options.keep_objects) {
      sha.update(object.part_bytes.at(i));
      bytes += object.part_bytes.at(i);
    }
  }
  if (size != done->size) return refused(fmt::format("the parts hold {} bytes, not {}", size, done->size));
  if (options.keep_objects && sha.hex_digest() != done->sha256) return refused("the bytes do not match their SHA-256");
  // The part records stay in place, so repeating the same completion succeeds again.
  object.stored.size = size;
  object.stored.sha256 = done->sha256;
  object.stored.bytes = std::move(bytes);
  object.stored.etags = done->multipart ? done->multipart->etags : std::vector<std::string>{};
  object.stored.completed = true;
  return StandInResponse::json(200, "{}");
}

// Takes one part. The signature comes first, so a request that was never planned learns nothing
// but "Access Denied"; the headers and then the body are checked after it.
StandInResponse CloudStandIn::Impl::storage_put(const SeenRequest& r) {
  const auto& object = r.params.at("object");
  const auto part = r.query.find("part");
  const auto sig = r.query.find("sig");
  // The test for digits must stand before signature_ok, whose stoul would throw on other text.
  if (part == r.query.end() || sig == r.query.end() || part->second.empty() ||
      part->second.find_first_not_of("0123456789") != std::string::npos ||
      !signature_ok(object, part->second, sig->second))
    return StandInResponse::storage_error(403, "AccessDenied", "Access Denied");
  if (r.header("authorization"))
    return StandInResponse::storage_error(400, "InvalidArgument", "Only one auth mechanism allowed");
  if (!r.header("content-length"))
    return StandInResponse::storage_error(411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
  const auto index = static_cast<std::size_t>(std::stoul(part->second));
  std::lock_guard lock(m);
  auto& stored = objects.at(storage_names.at(object));
  const auto& planned = stored.planned_md5.at(index);
  // Compared before the body: a header that differs from the plan breaks the signature (403),
  // while a body that differs from a correct header is a bad digest (400).
  if (r.header("content-md5") != planned)
    return StandInResponse::storage_error(403, "SignatureDoesNotMatch",
                                          "The request signature we calculated does not match the signature you provided.");
  // The body's MD5 is hex and the planned one base64, hence the conversion.
  if (base64_of_hex(r.body_md5) != planned)
    return StandInResponse::storage_error(400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
  // Keyed by index, so uploading a part again replaces it and its size is not counted twice.
  stored.part_md5[index] = r.body_md5;
  stored.part_sizes[index] = r.body_size;
  if (options.keep_objects) stored.part_bytes[index] = r.body;
  auto reply = StandInResponse::empty(200);
  reply.headers.emplace_back("ETag", fmt::format("\"{}\"", r.body_md5));
  return reply;
}

void CloudStandIn::Impl::add_upload_target_routes(const std::string& path) {
  builtin("POST", path + "/upload", [this](const SeenRequest& r) {
    return upload_plan(r.path.substr(0, r.path.size() - std::string_view("/upload").size()), r);
  });
  builtin("POST", path + "/complete", [this](const SeenRequest& r) {
    return complete_upload(r.path.substr(0, r.path.size() - std::string_view("/complete").size()), r);
  });
}

void CloudStandIn::Impl::add_storage_routes() {
  add_upload_target_routes(std::string(kObjectsTarget));
  // No bearer token is asked for, since the signature in the query admits the request and
  // storage_put refuses an `authorization` header.
  builtin("PUT", "/storage/{object}", [this](const SeenRequest& r) { return storage_put(r); }, Auth::none,
          options.keep_objects);
  builtin(
      "GET", "/storage/get/{id}",
      [this](const SeenRequest& r) {
        std::lock_guard lock(m);
        const auto it = stored_downloads.find(r.params.at("id"));
        if (it == stored_downloads.end()) return StandInResponse::storage_error(404, "NoSuchKey", "The specified key does not exist.");
        // The JSON reply only serves to carry the bytes; its content type is replaced next.
        auto reply = StandInResponse::json(200, it->second);
        reply.content_type = "application/octet-stream";
        return reply;
      },
      Auth::none);
}

void CloudStandIn::add_upload_target(std::string path) { impl_->add_upload_target_routes(path); }

void CloudStandIn::plan(PlanKind kind, std::optional<std::size_t> parts) {
  std::lock_guard lock(impl_->m);
  impl_->next_kind = kind;
  impl_->next_parts = parts;
}

// Answers a copy made under the lock. A target that was planned but not completed gives nullopt,
// like one that was never planned.
std::optional<CloudStandIn::StoredObject> CloudStandIn::object(std::string_view target) const {
  std::lock_guard lock(impl_->m);
  const auto it = impl_->objects.find(std::string(target));
  if (it == impl_->objects.end() || !it->second.stored.completed) return std::nullopt;
  return it->second.stored;
}

// Serves the bytes at `path`, directly or through a redirect to the storage route.
void CloudStandIn::add_download(std::string path, Download download) {
  const std::string id = stand_in::random_text(8);
  const std::string sha = checksum::sha256_hex(download.bytes);
  // Three cases: left unset, the header names the real SHA-256; set to a text, it names that text,
  // so a test can announce a wrong hash; set to an empty optional, the header is left out.
  std::optional<std::string> named = download.sha256 ? *download.sha256 : std::optional<std::string>(sha);
  {
    std::lock_guard lock(impl_->m);
    // Must come before the route is added, which moves `download` away.
    impl_->stored_downloads[id] = download.bytes;
  }
  on("GET", path, [download = std::move(download), named, id](const SeenRequest&) {
    StandInResponse reply;
    if (download.redirect) {
      reply.status = 302;
      reply.headers.emplace_back("Location", fmt::format("/storage/get/{}", id));
    } else {
      reply.body = download.bytes;
      reply.content_type = "application/octet-stream";
    }
    // Sent with the redirect as well; the storage's own answer doesn't carry it.
    if (named) reply.headers.emplace_back("x-ovist-content-sha256", *named);
    return reply;
  });
}

}  // namespace ovist_recorder::testing
