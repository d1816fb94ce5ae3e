// The shared quantities and text identifiers: each a type of its own, written as its bare value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json/newtype.h"

namespace ovist_protocol {

struct SegmentSeqTag { static constexpr std::string_view kName = "SegmentSeq"; };
struct MediaTimeTag { static constexpr std::string_view kName = "MediaTime"; };
struct UnixMillisTag { static constexpr std::string_view kName = "UnixMillis"; };
struct BytesTag { static constexpr std::string_view kName = "Bytes"; };
struct GameIdTag { static constexpr std::string_view kName = "GameId"; };
struct AudioTrackIdTag { static constexpr std::string_view kName = "AudioTrackId"; };

// A segment's sequence number within its session.
using SegmentSeq = json::Newtype<SegmentSeqTag, std::uint32_t>;
// A position or duration in media time, in microseconds.
using MediaTime = json::Newtype<MediaTimeTag, std::int64_t>;
// Wall-clock time in milliseconds since the Unix epoch.
using UnixMillis = json::Newtype<UnixMillisTag, std::int64_t>;
// A byte count.
using Bytes = json::Newtype<BytesTag, std::uint64_t>;
using GameId = json::Newtype<GameIdTag, std::string>;
using AudioTrackId = json::Newtype<AudioTrackIdTag, std::string>;

// The system clock in milliseconds since the epoch; 0 when the clock reads before it.
UnixMillis now_ms();

}  // namespace ovist_protocol
