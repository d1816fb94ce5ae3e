// The automatic derivative specs.
#include "recorder/derivatives/specs.h"

#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/peaks_spec.h"

namespace ovist_recorder::derivatives {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
using ovist_protocol::MediaTime;

// The values are positional, so their order has to follow the fields of FilmstripSpec. The strip
// and storyboard specs of a segment share the first value, 2'000'000, and differ in the others.
const jobs::FilmstripSpec kSegmentStrip{MediaTime{2'000'000}, 90, 10, 10, 70, jobs::FilmstripLevel::strip};
const jobs::FilmstripSpec kSegmentStoryboard{MediaTime{2'000'000}, 180, 5, 5, 82, jobs::FilmstripLevel::storyboard};
// The clip specs differ from the segment ones only in the first value: 500'000 against 2'000'000
// for the strip, 1'000'000 against 2'000'000 for the storyboard.
const jobs::FilmstripSpec kClipStrip{MediaTime{500'000}, 90, 10, 10, 70, jobs::FilmstripLevel::strip};
const jobs::FilmstripSpec kClipStoryboard{MediaTime{1'000'000}, 180, 5, 5, 82, jobs::FilmstripLevel::storyboard};

// Carries the single value 100, the same number peaks_summary filters file names by; the other
// modes use the default peaks spec instead.
jobs::PeaksSpec light_peaks() { return jobs::PeaksSpec{{100}, jobs::PeakBits::eight}; }

}  // namespace

// Each mode gets one peaks job, and the filmstrips vary: buffer has only the storyboard, adopted
// only the strip, recording both. So recording yields three specs and the other two modes yield
// two.
std::vector<jobs::JobSpec> segment_specs(SegmentDerivativeMode mode, const pl::SegmentSource& source) {
  const pl::MediaSource from{source};
  std::vector<jobs::JobSpec> specs;
  // There is no default case: a mode added to the enum without a case here would return an empty
  // list, and no jobs would come of it.
  switch (mode) {
    case SegmentDerivativeMode::buffer:
      specs.emplace_back(jobs::JobSpecKinds::Filmstrip{from, kSegmentStoryboard});
      specs.emplace_back(jobs::JobSpecKinds::Peaks{from, light_peaks()});
      break;
    case SegmentDerivativeMode::recording:
      specs.emplace_back(jobs::JobSpecKinds::Filmstrip{from, kSegmentStrip});
      specs.emplace_back(jobs::JobSpecKinds::Filmstrip{from, kSegmentStoryboard});
      specs.emplace_back(jobs::JobSpecKinds::Peaks{from, jobs::PeaksSpec::default_spec()});
      break;
    case SegmentDerivativeMode::adopted:
      specs.emplace_back(jobs::JobSpecKinds::Filmstrip{from, kSegmentStrip});
      specs.emplace_back(jobs::JobSpecKinds::Peaks{from, jobs::PeaksSpec::default_spec()});
      break;
  }
  return specs;
}

// Clips have no modes, so the list is the same three specs for every clip. The source names the
// clip by id, not by file path.
std::vector<jobs::JobSpec> clip_specs(const ovist_protocol::ClipId& clip) {
  const pl::MediaSource from{pl::ClipSource{clip}};
  std::vector<jobs::JobSpec> specs;
  specs.emplace_back(jobs::JobSpecKinds::Filmstrip{from, kClipStrip});
  specs.emplace_back(jobs::JobSpecKinds::Filmstrip{from, kClipStoryboard});
  specs.emplace_back(jobs::JobSpecKinds::Peaks{from, jobs::PeaksSpec::default_spec()});
  return specs;
}

// Neither list above includes a poster job; a caller has to ask for it separately, with the pick
// already made up.
jobs::JobSpec poster_spec(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq,
                          jobs::ThumbnailPick pick) {
  return jobs::JobSpec(jobs::JobSpecKinds::PickPoster{session, seq, std::move(pick)});
}

}  // namespace ovist_recorder::derivatives
