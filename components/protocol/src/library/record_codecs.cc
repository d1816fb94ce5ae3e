// The codecs of the library records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/library/clip.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/clip_query.h"
#include "protocol/library/diagnostic_entry.h"
#include "protocol/library/library_stats.h"
#include "protocol/library/media_range.h"
#include "protocol/library/media_source.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/peer_leg.h"
#include "protocol/library/placement.h"
#include "protocol/library/segment.h"
#include "protocol/library/segment_journal.h"
#include "protocol/library/session.h"
#include "protocol/library/storage_volume.h"
#include "protocol/library/track.h"
#include "protocol/library/transfer.h"
#include "protocol/library/volume_status.h"

namespace ovist_protocol::json {

// An explicit instantiation makes the compiler emit the members of the codec here. A type declared
// `extern template` in its header needs its line in this list, or code that uses the codec may
// fail to link. The template named here must be the one the header declares, and the same line may
// stand only once in the program. The order of the lines has no effect.
template struct RecordCodec<library::Clip>;
template struct TaggedCodec<library::QuickCut>;
template struct TaggedCodec<library::ClipOrigin>;
template struct TaggedCodec<library::ClipState>;
template struct RecordCodec<library::ClipPatch>;
template struct RecordCodec<library::ClipFilter>;
template struct RecordCodec<library::LibraryQuery>;
template struct RecordCodec<library::ClipEdit>;
template struct RecordCodec<library::DiagnosticEntry>;
template struct RecordCodec<library::LibraryStats>;
// Stored mute ranges and the mutes of an audio mix both hold values of this type.
template struct RecordCodec<library::MediaRange>;
// apply_ranges makes these for tracks that have stored mutes but no mix from the caller.
template struct RecordCodec<library::AudioTrackMix>;
template struct TaggedCodec<library::MediaSource>;
template struct RecordCodec<library::MuteRange>;
template struct TaggedCodec<library::MuteTarget>;
template struct TaggedCodec<library::PeerStep>;
template struct RecordCodec<library::PeerLeg>;
template struct RecordCodec<library::RelayReceipt>;
// A choice between a device and the cloud; MediaPlacement carries one as its `location`.
template struct TaggedCodec<library::PlacementLocation>;
template struct RecordCodec<library::MediaPlacement>;
template struct RecordCodec<library::SegmentInfo>;
// journal_line writes a value of this type as one JSON entry.
template struct TaggedCodec<library::Record>;
// derive_state fills this with a live or an ended session.
template struct TaggedCodec<library::SessionState>;
template struct TaggedCodec<library::StorageTarget>;
template struct RecordCodec<library::Session>;
template struct TaggedCodec<library::RetiringFootage>;
template struct TaggedCodec<library::VolumeState>;
template struct RecordCodec<library::StorageVolume>;
template struct RecordCodec<library::MoveOlder>;
template struct RecordCodec<library::VolumePolicy>;
// TrackInfo holds this as `kind`, and audio_track_ids reads the track id out of its AudioTrack
// case.
template struct TaggedCodec<library::TrackKind>;
template struct RecordCodec<library::TrackInfo>;
template struct TaggedCodec<library::TransferState>;
template struct TaggedCodec<library::PeerStage>;
template struct RecordCodec<library::PeerTransfer>;
template struct RecordCodec<library::Transfer>;
template struct RecordCodec<library::TransferRequest>;
// retiring_progress computes the two byte counts of this record.
template struct RecordCodec<library::RetiringProgress>;
template struct RecordCodec<library::VolumeStatus>;

}  // namespace ovist_protocol::json
