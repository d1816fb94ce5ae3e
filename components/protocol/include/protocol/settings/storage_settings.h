// Where a PC keeps its footage and for how long, and the account's upload and archive rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/jobs/placement.h"
#include "protocol/json.h"
#include "protocol/library/placement.h"
#include "protocol/library/storage_volume.h"
#include "protocol/quantities.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// Holds a PC's storage choices and the account's storage rules as plain values, turned into JSON
// and back through the fields() table of each struct. StorageSettings is the PC half, which the
// combined settings view fills from the PC's `disk`; StorageRules is the account half and nests an
// ArchiveRule when there is one. The structs check nothing themselves: limits and paths are judged
// by the functions of validation.h.
struct StorageSettings {
  std::string library_dir;
  std::uint32_t keep_sessions_days = 0;
  // No value: no size limit.
  std::optional<Bytes> max_size;
  jobs::Placement placement;
  bool memory_only = false;
  // No value and an empty list are different states, also for operator==. The volume bookkeeping
  // fills an empty list from library_dir, which is why SentMembers notes whether a change sent
  // one.
  std::optional<std::vector<library::StorageVolume>> volumes;
  // Checked together with `volumes` by validate_volumes, so a change to one has to fit the other.
  std::optional<library::VolumePolicy> volume_policy;

  static constexpr std::string_view kJsonName = "StorageSettings";
  static constexpr auto fields() {
    using S = StorageSettings;
    // The strings are the keys of stored documents: a C++ member can be renamed freely, a key
    // cannot. Only the two volume members are left out of the JSON when they have no value;
    // maxSize is not marked so.
    return json::fields(json::field("libraryDir", &S::library_dir),
                        json::field("keepSessionsDays", &S::keep_sessions_days), json::field("maxSize", &S::max_size),
                        json::field("placement", &S::placement), json::field("memoryOnly", &S::memory_only),
                        json::field("volumes", &S::volumes).defaulted().omit_if_none(),
                        json::field("volumePolicy", &S::volume_policy).defaulted().omit_if_none());
  }
  bool operator==(const StorageSettings&) const = default;
};

struct ArchiveRule {
  library::PlacementLocation to;
  std::uint32_t after_days = 0;

  static constexpr std::string_view kJsonName = "ArchiveRule";
  static constexpr auto fields() {
    using S = ArchiveRule;
    return json::fields(json::field("to", &S::to), json::field("afterDays", &S::after_days));
  }
  bool operator==(const ArchiveRule&) const = default;
};

struct StorageRules {
  bool upload_starred = false;
  // No value: no archiving. Target and delay sit in one optional, so neither can be set without
  // the other.
  std::optional<ArchiveRule> archive;

  static constexpr std::string_view kJsonName = "StorageRules";
  static constexpr auto fields() {
    using S = StorageRules;
    return json::fields(json::field("uploadStarred", &S::upload_starred), json::field("archive", &S::archive));
  }
  bool operator==(const StorageRules&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// A record added to this header needs a line here and the matching instantiation in the library;
// with this line alone, code using the codec does not link.
extern template struct RecordCodec<settings::StorageSettings>;
extern template struct RecordCodec<settings::ArchiveRule>;
extern template struct RecordCodec<settings::StorageRules>;
}  // namespace ovist_protocol::json
