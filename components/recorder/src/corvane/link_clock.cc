#include "recorder/corvane/link_clock.h"

#include "protocol/quantities.h"
#include "runtime/time.h"

namespace ovist_recorder::corvane {
namespace {

class SystemLinkClock final : public LinkClock {
 public:
  std::int64_t now_ms() const override { return ovist_protocol::now_ms().value; }
  Instant now() const override { return std::chrono::steady_clock::now(); }
  ovist_runtime::Task<void> sleep_until(Instant at) const override { return ovist_runtime::time::sleep_until(at); }
};

}  // namespace

std::shared_ptr<const LinkClock> system_link_clock() {
  static const auto clock = std::make_shared<const SystemLinkClock>();
  return clock;
}

}  // namespace ovist_recorder::corvane
