// The codecs of the job records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/jobs/derivative_owner.h"
#include "protocol/jobs/export_piece.h"
#include "protocol/jobs/export_preset.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/index_window.h"
#include "protocol/jobs/job.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/job_state.h"
#include "protocol/jobs/peaks_spec.h"
#include "protocol/jobs/placement.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/jobs/session_save_method.h"
#include "protocol/jobs/thumbnail_pick.h"

namespace ovist_protocol::json {

template struct TaggedCodec<jobs::DerivativeOwner>;
template struct TaggedCodec<jobs::ExportPiece>;
template struct TaggedCodec<jobs::ExportPreset>;
template struct RecordCodec<jobs::FilmstripTile>;
template struct RecordCodec<jobs::FilmstripIndex>;
template struct RecordCodec<jobs::FilmstripSpec>;
template struct RecordCodec<jobs::IndexWindow>;
template struct RecordCodec<jobs::Job>;
template struct TaggedCodec<jobs::JobSpec>;
template struct TaggedCodec<jobs::JobState>;
template struct RecordCodec<jobs::PeaksSpec>;
template struct TaggedCodec<jobs::Placement>;
template struct RecordCodec<jobs::SegmentStrip>;
template struct TaggedCodec<jobs::SessionSaveMethod>;
template struct RecordCodec<jobs::ThumbnailPick>;

}  // namespace ovist_protocol::json
