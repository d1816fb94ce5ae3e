// Kill calibration: for each game, recent comparisons of the kills screen vision reported with the
// kills the account service counted. Stored as one document in the library's meta store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::games {

// The meta-store key of the calibration document.
inline constexpr std::string_view kCalibrationKey = "event_calibration";

// One stretch of play: the confidence of every kill vision reported, and the server's count.
struct KillSample {
  std::vector<float> confidences;  // finite values only
  std::uint32_t server_kills = 0;

  static constexpr std::string_view kJsonName = "KillSample";
  static constexpr auto fields() {
    using S = KillSample;
    return json::fields(json::field("confidences", &S::confidences), json::field("serverKills", &S::server_kills));
  }
  bool operator==(const KillSample&) const = default;
};

struct KillCalibration {
  // The most recent samples of one game, oldest first.
  std::vector<KillSample> samples;

  static constexpr std::size_t kMaxSamples = 40;

  // Appends samples, dropping confidences that are not finite numbers, then keeps only the
  // kMaxSamples most recent.
  void append(std::vector<KillSample> added);

  static constexpr std::string_view kJsonName = "KillCalibration";
  static constexpr auto fields() { return json::fields(json::field("samples", &KillCalibration::samples)); }
  bool operator==(const KillCalibration&) const = default;
};

// The stored document, keyed by game id; written in ascending byte order of the ids.
using KillCalibrations = std::map<std::string, KillCalibration>;

std::string write_calibrations(const KillCalibrations& doc);
// The whole text must be one object; any refused member refuses the whole document.
json::Result<KillCalibrations> read_calibrations(std::string_view text);

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::KillSample>;
extern template struct RecordCodec<games::KillCalibration>;
}  // namespace ovist_protocol::json
