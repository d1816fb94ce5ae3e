// The lines the viewers of direct playback (tests/direct_viewers) print for what the channel
// carries, as a test or benchmark expects them of a plan: each piece's text, then its bytes
// summed up with their SHA-256 and message sizes, and the end.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "protocol/json.h"
#include "protocol/settings/playback_channel.h"
#include "protocol/settings/playback_plan.h"
#include "support/viewer_process.h"

namespace ovist_recorder::testing {

// "bytes N SHA SIZES": a piece's bytes in messages of 64 KiB but the last ("65536*3,17").
inline std::string bytes_line(const ovist_protocol::settings::PlaybackPiece& piece) {
  const std::uint64_t whole = piece.bytes / 65536, rest = piece.bytes % 65536;
  std::string sizes = whole > 1 ? fmt::format("65536*{}", whole) : whole == 1 ? "65536" : "";
  if (rest) sizes += fmt::format("{}{}", sizes.empty() ? "" : ",", rest);
  return fmt::format("bytes {} {} {}", piece.bytes, piece.sha256, sizes.empty() ? "-" : sizes);
}

inline std::string piece_message(const ovist_protocol::settings::PlaybackPiece& piece) {
  namespace ps = ovist_protocol::settings;
  return ovist_protocol::json::to_json(ps::PlaybackChannelMessage{ps::PieceMessage{piece}});
}
inline const std::string kEndMessage = R"({"type":"end"})";

// The viewer's lines from its channel's opening to the end, for a plan delivered whole.
inline std::vector<std::string> delivery_lines(const ovist_protocol::settings::PlaybackPlan& plan) {
  using ovist_webrtc::testing::hex;
  std::vector<std::string> want{"open"};
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    if (i > 0) want.push_back(bytes_line(plan.pieces[i - 1]));
    want.push_back("text " + hex(piece_message(plan.pieces[i])));
  }
  if (!plan.pieces.empty()) want.push_back(bytes_line(plan.pieces.back()));
  want.push_back("text " + hex(kEndMessage));
  return want;
}

}  // namespace ovist_recorder::testing
