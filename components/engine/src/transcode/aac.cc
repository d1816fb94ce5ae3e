// The AAC chain and its encoder delay probe.
#include "engine/transcode/aac.h"

namespace ovist_engine::transcode {

std::uint64_t EncoderDelay::nanoseconds() const { return 0; }
EngineResult<AacChain> aac_chain(GstBin*, std::int32_t, std::uint32_t) { return std::unexpected(build_error("todo")); }
EngineResult<EncoderDelay> measure_delay(std::int32_t, std::uint32_t) { return std::unexpected(build_error("todo")); }
std::optional<EncoderDelay> find_impulse(std::span<const float>, std::size_t, std::uint32_t) { return std::nullopt; }
std::optional<std::uint64_t> shifted_time(std::uint64_t, const EncoderDelay&) { return std::nullopt; }

}  // namespace ovist_engine::transcode
