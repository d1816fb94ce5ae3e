// What one piece of queued media work is to make, and from what.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/jobs/export_piece.h"
#include "protocol/jobs/export_preset.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/peaks_spec.h"
#include "protocol/jobs/placement.h"
#include "protocol/jobs/session_save_method.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "protocol/json.h"
#include "protocol/library/media_range.h"
#include "protocol/library/media_source.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

// Describes the work a job can carry, one plain struct for each kind, and joins them into JobSpec,
// a tagged value made from that list of kinds. Each struct pairs its data with a kTag text and a
// fields() table that maps members to JSON names, so a member left out of the table would still
// count in comparisons but be missing from the JSON. The structs stand in a base of their own
// because JobSpec's base list can't name types nested in JobSpec itself. A new kind needs both a
// struct here and an entry in that list.
struct JobSpecKinds {
  // Cuts a range of a session into the clip record `clip_id`, made before the job is queued.
  struct Cut {
    SessionId session_id;
    library::MediaRange range;
    // The initial value serves a Cut built in code; the JSON field has no defaulted() mark, unlike
    // `avoid` in ThumbnailPick.
    CutPrecision precision = CutPrecision::keyframe;
    ClipId clip_id;
    static constexpr std::string_view kTag = "cut";
    static constexpr auto fields() {
      using S = Cut;
      return json::fields(json::field("sessionId", &S::session_id), json::field("range", &S::range),
                          json::field("precision", &S::precision), json::field("clipId", &S::clip_id));
    }
    bool operator==(const Cut&) const = default;
  };
  // Exports spans of a clip, in the clip's own time; `audio` is left out when none.
  struct Export {
    ClipId clip_id;
    ExportPreset preset;
    // The list codec keeps the order of the text, and equality compares in order, so the same
    // spans in another order make a different spec.
    std::vector<library::MediaRange> ranges;
    // None and an empty list are distinct: none drops the member from the JSON, while an empty
    // list is written as []. A null read from JSON gives none.
    std::optional<std::vector<library::AudioTrackMix>> audio;
    static constexpr std::string_view kTag = "export";
    static constexpr auto fields() {
      using S = Export;
      return json::fields(json::field("clipId", &S::clip_id), json::field("preset", &S::preset),
                          json::field("ranges", &S::ranges), json::field("audio", &S::audio).omit_if_none());
    }
    bool operator==(const Export&) const = default;
  };
  struct ExportSequence {
    std::vector<ExportPiece> pieces;
    // One preset covers the whole sequence; it isn't chosen per piece at this level.
    ExportPreset preset;
    static constexpr std::string_view kTag = "exportSequence";
    static constexpr auto fields() {
      using S = ExportSequence;
      return json::fields(json::field("pieces", &S::pieces), json::field("preset", &S::preset));
    }
    bool operator==(const ExportSequence&) const = default;
  };
  // A thumbnail of the clip at `at`, microseconds from the clip's start.
  struct Thumbnail {
    ClipId clip_id;
    // For example, 2500000 is 2.5 seconds into the clip, wherever the clip lies in its session.
    MediaTime at;
    static constexpr std::string_view kTag = "thumbnail";
    static constexpr auto fields() {
      using S = Thumbnail;
      return json::fields(json::field("clipId", &S::clip_id), json::field("at", &S::at));
    }
    bool operator==(const Thumbnail&) const = default;
  };
  struct DetectHighlights {
    SessionId session_id;
    static constexpr std::string_view kTag = "detectHighlights";
    static constexpr auto fields() { return json::fields(json::field("sessionId", &DetectHighlights::session_id)); }
    bool operator==(const DetectHighlights&) const = default;
  };
  // Copies a session to the place `to`.
  struct Replicate {
    SessionId session_id;
    // Separate from Job::placement: a job may be placed locally while `to` is a storage box, which
    // then also carries that PC's device id.
    Placement to;
    static constexpr std::string_view kTag = "replicate";
    static constexpr auto fields() {
      using S = Replicate;
      return json::fields(json::field("sessionId", &S::session_id), json::field("to", &S::to));
    }
    bool operator==(const Replicate&) const = default;
  };
  struct Filmstrip {
    library::MediaSource source;
    FilmstripSpec spec;
    static constexpr std::string_view kTag = "filmstrip";
    static constexpr auto fields() {
      using S = Filmstrip;
      return json::fields(json::field("source", &S::source), json::field("spec", &S::spec));
    }
    bool operator==(const Filmstrip&) const = default;
  };
  struct Peaks {
    library::MediaSource source;
    // One peak file is made per track and level, so levels 100 and 1000 on a source with two
    // tracks give four files.
    PeaksSpec spec;
    static constexpr std::string_view kTag = "peaks";
    static constexpr auto fields() {
      using S = Peaks;
      return json::fields(json::field("source", &S::source), json::field("spec", &S::spec));
    }
    bool operator==(const Peaks&) const = default;
  };
  struct PickThumbnail {
    ClipId clip_id;
    // Its times run on the source file's own timeline, unlike `at` in Thumbnail, which counts from
    // the clip's start.
    ThumbnailPick pick;
    static constexpr std::string_view kTag = "pickThumbnail";
    static constexpr auto fields() {
      using S = PickThumbnail;
      return json::fields(json::field("clipId", &S::clip_id), json::field("pick", &S::pick));
    }
    bool operator==(const PickThumbnail&) const = default;
  };
  // A poster from segment `seq` of the session.
  struct PickPoster {
    SessionId session_id;
    SegmentSeq seq;
    // A focus or avoided span taken from session time must first be converted to the source file's
    // timeline.
    ThumbnailPick pick;
    static constexpr std::string_view kTag = "pickPoster";
    static constexpr auto fields() {
      using S = PickPoster;
      return json::fields(json::field("sessionId", &S::session_id), json::field("seq", &S::seq),
                          json::field("pick", &S::pick));
    }
    bool operator==(const PickPoster&) const = default;
  };
  struct AccountArchive {
    ArchiveId archive_id;
    static constexpr std::string_view kTag = "accountArchive";
    static constexpr auto fields() { return json::fields(json::field("archiveId", &AccountArchive::archive_id)); }
    bool operator==(const AccountArchive&) const = default;
  };
  struct SaveSession {
    SessionId session_id;
    // A download carries no settings; a cloud export brings its own preset in `quality`, so this
    // struct has no preset member.
    SessionSaveMethod method;
    static constexpr std::string_view kTag = "saveSession";
    static constexpr auto fields() {
      using S = SaveSession;
      return json::fields(json::field("sessionId", &S::session_id), json::field("method", &S::method));
    }
    bool operator==(const SaveSession&) const = default;
  };
};

// Inheriting JobSpecKinds lets callers write JobSpec::Cut for a kind, while the Tagged base
// supplies the constructors. The value is internally tagged: the tag stands in the same JSON
// object as the kind's own members, so no field of a kind may take the tag member's name.
struct JobSpec
    : JobSpecKinds,
      json::Tagged<JobSpecKinds::Cut, JobSpecKinds::Export, JobSpecKinds::ExportSequence, JobSpecKinds::Thumbnail,
                   JobSpecKinds::DetectHighlights, JobSpecKinds::Replicate, JobSpecKinds::Filmstrip,
                   JobSpecKinds::Peaks, JobSpecKinds::PickThumbnail, JobSpecKinds::PickPoster,
                   JobSpecKinds::AccountArchive, JobSpecKinds::SaveSession> {
  static constexpr std::string_view kJsonName = "JobSpec";
  using Tagged::Tagged;

  // For the kinds the media engine never runs, the phrase of its refusal
  // ("{} jobs are not supported here"); empty for the others.
  std::string_view unsupported_phrase() const;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// Files that include this header rely on that one instantiation at link time instead of generating
// the codec's members themselves.
extern template struct TaggedCodec<jobs::JobSpec>;
}  // namespace ovist_protocol::json
