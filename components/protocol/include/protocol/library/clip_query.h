// The records that change and find clips: the patch of updateClip, the filter of listClips, the
// query of searchLibrary and the edit the library records; with their paging, search and edit
// rules.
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

// A clip's editable state with the time each part last changed (none: never).
struct EditableClip {
  std::string title;
  bool starred = false;
  bool reviewed = false;
  std::optional<UnixMillis> deleted_at;
  std::optional<UnixMillis> title_changed;
  std::optional<UnixMillis> starred_changed;
  std::optional<UnixMillis> reviewed_changed;
  std::optional<UnixMillis> deleted_changed;

  bool operator==(const EditableClip&) const = default;
};

// Applies each member whose last change is not later than `at`; returns what took effect.
ClipEdit apply_edit(EditableClip& clip, const ClipEdit& edit, UnixMillis at);

// A page boundary: the createdAt and identifier of a page's last clip.
struct ClipCursor {
  UnixMillis created_at;
  ClipId id;

  // "<createdAt>.<uuid>"; the time may carry a sign. Fails with "invalid cursor `<text>`".
  static std::expected<ClipCursor, std::string> parse(std::string_view text);
  std::string to_string() const;
  // The identifier's canonical text, the form the listing order compares.
  std::string id_text() const { return id.to_string(); }

  // Whether a clip comes after this cursor in the listing order (createdAt, then id, descending).
  bool precedes(UnixMillis clip_created_at, const ClipId& clip_id) const {
    return clip_created_at < created_at || (clip_created_at == created_at && clip_id < id);
  }

  bool operator==(const ClipCursor&) const = default;
};

inline constexpr std::uint32_t kDefaultPageSize = 50;
inline constexpr std::uint32_t kMaxPageSize = 200;
// The page size of a limit: 50 when absent, clamped to 1..200.
std::uint32_t page_size(std::optional<std::uint32_t> limit);

// Trims a fetch of up to `size` + 1 clips in listing order to the page; gives the next page's
// cursor when the extra clip was there.
std::optional<std::string> take_page(std::vector<Clip>& fetched, std::uint32_t size);

// The full-text match expression of a search text: each run of letters and digits as a quoted
// prefix term, joined by blanks; none when the text holds no word.
std::optional<std::string> search_terms(std::string_view text);

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::ClipPatch>;
extern template struct RecordCodec<library::ClipFilter>;
extern template struct RecordCodec<library::LibraryQuery>;
extern template struct RecordCodec<library::ClipEdit>;
}  // namespace ovist_protocol::json
