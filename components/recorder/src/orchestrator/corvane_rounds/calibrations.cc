// The stored kill calibrations, read once at start-up.
#include "orchestrator/recovery/recovery.h"

#include <string>
#include <string_view>

#include "runtime/log.h"

namespace ovist_recorder::orchestrator::corvane_rounds {
namespace {

constexpr std::string_view kCorvaneTarget = "ovist_recorder::orchestrator::corvane";
constexpr std::string_view kStoredCalibrationKey = "event_calibration";

}  // namespace

ovist_runtime::Task<ovist_protocol::games::KillCalibrations> load_kill_calibrations(library::Library library) {
  auto stored = co_await library.meta(std::string(kStoredCalibrationKey));
  if (!stored) {
    OVIST_LOG_WARN(kCorvaneTarget, "cannot load the event calibration", {"err", stored.error().message()});
    co_return ovist_protocol::games::KillCalibrations{};
  }
  if (!*stored) co_return ovist_protocol::games::KillCalibrations{};
  auto read = ovist_protocol::games::read_calibrations(**stored);
  if (!read) {
    OVIST_LOG_WARN(kCorvaneTarget, "unreadable event calibration; starting over", {"err", read.error().display()});
    co_return ovist_protocol::games::KillCalibrations{};
  }
  co_return std::move(*read);
}

}  // namespace ovist_recorder::orchestrator::corvane_rounds
