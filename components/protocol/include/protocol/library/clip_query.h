// The records that change and find clips: the patch of updateClip, the filter of listClips, the
// query of searchLibrary and the edit the library records; with the page size and the search
// terms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "protocol/library/media_range.h"
#include "protocol/library/placement.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct ClipPatch {
  std::optional<std::string> title;
  std::optional<bool> starred;
  std::optional<bool> reviewed;
  std::optional<MediaRange> range;

  static constexpr std::string_view kJsonName = "ClipPatch";
  static constexpr auto fields() {
    using S = ClipPatch;
    return json::fields(json::field("title", &S::title), json::field("starred", &S::starred),
                        json::field("reviewed", &S::reviewed), json::field("range", &S::range));
  }
  bool operator==(const ClipPatch&) const = default;
};

struct ClipFilter {
  std::optional<SessionId> session_id;
  std::optional<GameId> game;
  std::optional<bool> starred;
  std::optional<bool> reviewed;
  bool include_deleted = false;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> limit;

  static constexpr std::string_view kJsonName = "ClipFilter";
  static constexpr auto fields() {
    using S = ClipFilter;
    return json::fields(json::field("sessionId", &S::session_id), json::field("game", &S::game),
                        json::field("starred", &S::starred), json::field("reviewed", &S::reviewed),
                        json::field("includeDeleted", &S::include_deleted), json::field("cursor", &S::cursor),
                        json::field("limit", &S::limit));
  }
  bool operator==(const ClipFilter&) const = default;
};

struct LibraryQuery {
  std::optional<std::string> text;
  std::optional<SessionId> session_id;
  std::optional<GameId> game;
  std::optional<bool> starred;
  std::optional<bool> reviewed;
  std::optional<DeviceId> recorded_on;
  std::optional<PlacementLocation> stored_at;
  std::optional<UnixMillis> from;
  std::optional<UnixMillis> to;
  bool include_deleted = false;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> limit;

  static constexpr std::string_view kJsonName = "LibraryQuery";
  static constexpr auto fields() {
    using S = LibraryQuery;
    return json::fields(json::field("text", &S::text), json::field("sessionId", &S::session_id),
                        json::field("game", &S::game), json::field("starred", &S::starred),
                        json::field("reviewed", &S::reviewed), json::field("recordedOn", &S::recorded_on),
                        json::field("storedAt", &S::stored_at), json::field("from", &S::from),
                        json::field("to", &S::to), json::field("includeDeleted", &S::include_deleted),
                        json::field("cursor", &S::cursor), json::field("limit", &S::limit));
  }
  bool operator==(const LibraryQuery&) const = default;
};

// The query listClips runs: the filter's seven members, nothing else.
LibraryQuery query_of(const ClipFilter& filter);

// One change of a clip's user-editable state; absent members are not part of it.
struct ClipEdit {
  std::optional<std::string> title;
  std::optional<bool> starred;
  std::optional<bool> reviewed;
  std::optional<bool> deleted;

  bool empty() const { return !title && !starred && !reviewed && !deleted; }

  static constexpr std::string_view kJsonName = "ClipEdit";
  static constexpr auto fields() {
    using S = ClipEdit;
    return json::fields(json::field("title", &S::title), json::field("starred", &S::starred),
                        json::field("reviewed", &S::reviewed), json::field("deleted", &S::deleted));
  }
  bool operator==(const ClipEdit&) const = default;
};

inline constexpr std::uint32_t kDefaultPageSize = 50;
inline constexpr std::uint32_t kMaxPageSize = 200;
// The page size of a limit: 50 when absent, clamped to 1..200.
std::uint32_t page_size(std::optional<std::uint32_t> limit);

// The full-text match expression of a search text: each run of letters and digits as a quoted
// prefix term, joined by blanks, the first api::kSearchWords words only (command_caps.h); none
// when the text holds no word.
std::optional<std::string> search_terms(std::string_view text);

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::ClipPatch>;
extern template struct RecordCodec<library::ClipFilter>;
extern template struct RecordCodec<library::LibraryQuery>;
extern template struct RecordCodec<library::ClipEdit>;
}  // namespace ovist_protocol::json
