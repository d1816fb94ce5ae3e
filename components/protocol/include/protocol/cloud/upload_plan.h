// The cloud's upload plans: how the bytes of one file go to storage (nothing, one presigned PUT,
// or one PUT a 64 MiB part), and the records the recorder sends around them: the digest that asks
// for a plan and the completion that reports it carried out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::cloud {

namespace json = ovist_protocol::json;

// The size of one part of a multipart upload.
inline constexpr std::uint64_t kPartSize = std::uint64_t{64} << 20;

// One header line the storage's signature covers; sent exactly as received.
struct SignedHeader {
  std::string name;
  std::string value;
  static constexpr std::string_view kJsonName = "SignedHeader";
  static constexpr auto fields() {
    return json::fields(json::field("name", &SignedHeader::name), json::field("value", &SignedHeader::value));
  }
  bool operator==(const SignedHeader&) const = default;
};

// A storage request that needs no further authorization. `expires_at` is kept but never used.
struct PresignedRequest {
  std::string url;
  std::vector<SignedHeader> headers;
  std::int64_t expires_at = 0;
  static constexpr std::string_view kJsonName = "PresignedRequest";
  static constexpr auto fields() {
    using S = PresignedRequest;
    return json::fields(json::field("url", &S::url), json::field("headers", &S::headers),
                        json::field("expiresAt", &S::expires_at));
  }
  bool operator==(const PresignedRequest&) const = default;
};

struct UploadPlanKinds {
  // The cloud holds these bytes already.
  using Stored = json::Unit<"stored">;
  struct Single {
    PresignedRequest put;
    static constexpr std::string_view kTag = "single";
    static constexpr auto fields() { return json::fields(json::field("put", &Single::put)); }
    bool operator==(const Single&) const = default;
  };
  // One request a part, in part order.
  struct Multipart {
    std::string upload_id;
    std::vector<PresignedRequest> parts;
    static constexpr std::string_view kTag = "multipart";
    static constexpr auto fields() {
      return json::fields(json::field("uploadId", &Multipart::upload_id), json::field("parts", &Multipart::parts));
    }
    bool operator==(const Multipart&) const = default;
  };
};

struct UploadPlan : UploadPlanKinds,
                    json::Tagged<UploadPlanKinds::Stored, UploadPlanKinds::Single, UploadPlanKinds::Multipart> {
  static constexpr std::string_view kJsonName = "UploadPlan";
  using Tagged::Tagged;
};

// What asks for a plan: the byte count, the SHA-256 of all bytes (lower-case hex) and the
// base64 MD5 of each 64 MiB part (one entry, of no bytes, for an empty file).
struct UploadDigest {
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::string> part_md5;
  static constexpr std::string_view kJsonName = "UploadDigest";
  static constexpr auto fields() {
    using S = UploadDigest;
    return json::fields(json::field("size", &S::size), json::field("sha256", &S::sha256),
                        json::field("partMd5", &S::part_md5));
  }
  bool operator==(const UploadDigest&) const = default;
};

struct MultipartDone {
  std::string upload_id;
  // Each part's ETag exactly as the storage sent it, quotes included.
  std::vector<std::string> etags;
  static constexpr std::string_view kJsonName = "MultipartDone";
  static constexpr auto fields() {
    return json::fields(json::field("uploadId", &MultipartDone::upload_id), json::field("etags", &MultipartDone::etags));
  }
  bool operator==(const MultipartDone&) const = default;
};

// The report of a carried-out plan; `multipart` only after a multipart plan, else left out.
struct UploadDone {
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<MultipartDone> multipart;
  static constexpr std::string_view kJsonName = "UploadDone";
  static constexpr auto fields() {
    using S = UploadDone;
    return json::fields(json::field("size", &S::size), json::field("sha256", &S::sha256),
                        json::field("multipart", &S::multipart).omit_if_none());
  }
  bool operator==(const UploadDone&) const = default;
};

// The parts a body of `size` bytes fills: ceil(size / 64 MiB), and one for an empty body.
std::uint64_t parts_for(std::uint64_t size);

}  // namespace ovist_protocol::cloud

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<cloud::SignedHeader>;
extern template struct RecordCodec<cloud::PresignedRequest>;
extern template struct TaggedCodec<cloud::UploadPlan>;
extern template struct RecordCodec<cloud::UploadDigest>;
extern template struct RecordCodec<cloud::MultipartDone>;
extern template struct RecordCodec<cloud::UploadDone>;
}  // namespace ovist_protocol::json
