// The records of the catalog exchange with the cloud: the push of the change log and its
// acknowledgement, and the pages of the account's feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/catalog/catalog_change.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::catalog {

namespace json = ovist_protocol::json;

// One entry of this recorder's change log, as pushed.
struct LocalChange {
  std::uint64_t seq = 0;
  UnixMillis at;
  CatalogChangeKind change;
  static constexpr std::string_view kJsonName = "LocalChange";
  static constexpr auto fields() {
    using S = LocalChange;
    return json::fields(json::field("seq", &S::seq), json::field("at", &S::at), json::field("change", &S::change));
  }
  bool operator==(const LocalChange&) const = default;
};

struct CatalogPush {
  std::vector<LocalChange> changes;
  static constexpr std::string_view kJsonName = "CatalogPush";
  static constexpr auto fields() { return json::fields(json::field("changes", &CatalogPush::changes)); }
  bool operator==(const CatalogPush&) const = default;
};

struct CatalogAck {
  // The highest pushed seq the cloud has taken.
  std::uint64_t applied_through = 0;
  static constexpr std::string_view kJsonName = "CatalogAck";
  static constexpr auto fields() { return json::fields(json::field("appliedThrough", &CatalogAck::applied_through)); }
  bool operator==(const CatalogAck&) const = default;
};

// One entry of the account's feed.
struct FeedChange {
  std::uint64_t seq = 0;
  UnixMillis at;
  // The device the change came from; none when the entry names none.
  std::optional<DeviceId> origin;
  CatalogChangeKind change;
  static constexpr std::string_view kJsonName = "FeedChange";
  static constexpr auto fields() {
    using S = FeedChange;
    return json::fields(json::field("seq", &S::seq), json::field("at", &S::at), json::field("origin", &S::origin),
                        json::field("change", &S::change));
  }
  bool operator==(const FeedChange&) const = default;
};

struct CatalogFeed {
  std::vector<FeedChange> changes;
  // Where the feed continues: sent back as `after` in the next pull.
  std::uint64_t cursor = 0;
  bool more = false;
  static constexpr std::string_view kJsonName = "CatalogFeed";
  static constexpr auto fields() {
    using S = CatalogFeed;
    return json::fields(json::field("changes", &S::changes), json::field("cursor", &S::cursor),
                        json::field("more", &S::more));
  }
  bool operator==(const CatalogFeed&) const = default;
};

}  // namespace ovist_protocol::catalog

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<catalog::LocalChange>;
extern template struct RecordCodec<catalog::CatalogPush>;
extern template struct RecordCodec<catalog::CatalogAck>;
extern template struct RecordCodec<catalog::FeedChange>;
extern template struct RecordCodec<catalog::CatalogFeed>;
}  // namespace ovist_protocol::json
