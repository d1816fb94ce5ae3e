// Discovery: one pass over the candidate table with the skip rules, then the throughput test
// that decides whether the software AV1 encoder may stay.
#include "capture/encoder/discovery.h"

#include <algorithm>

namespace ovist_capture::encoder {

EncoderProbes real_probes() {
  return EncoderProbes{
      .works = [](const EncoderCandidate& c) { return ovist_engine::transcode::probe(c); },
      .fast_enough = [](const EncoderCandidate& c) { return probe_throughput(c); },
  };
}

std::vector<EncoderCandidate> discover(bool no_hardware, const EncoderProbes& probes) {
  std::vector<EncoderCandidate> kept;
  for (const EncoderCandidate& row : kCandidates) {
    if (no_hardware && is_hardware(row)) continue;
    // A working NVENC makes the VA-API rows of the same machine redundant.
    const bool have_nvenc =
        std::any_of(kept.begin(), kept.end(), [](const EncoderCandidate& c) { return c.family == EncoderFamily::Nvenc; });
    if (have_nvenc && row.family == EncoderFamily::VaApi) continue;
    if (probes.works(row)) kept.push_back(row);
  }
  const bool any_hardware = std::any_of(kept.begin(), kept.end(), is_hardware);
  std::vector<EncoderCandidate> out;
  for (const EncoderCandidate& c : kept) {
    if (c.family == EncoderFamily::SvtAv1 && (any_hardware || !probes.fast_enough(c))) continue;
    out.push_back(c);
  }
  return out;
}

std::vector<EncoderCandidate> discover(bool no_hardware) { return discover(no_hardware, real_probes()); }

}  // namespace ovist_capture::encoder
