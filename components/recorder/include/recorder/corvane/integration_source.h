// Where the account link gets its integration settings: the cloud (GET /v1/games/integrations/
// corvane with the device token), or a source that the daemon's start-up configuration supplies.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "protocol/api/corvane_integration.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::corvane {

class IntegrationFetchError {
 public:
  static IntegrationFetchError not_signed_in() { return IntegrationFetchError(false, {}); }
  static IntegrationFetchError unreachable(std::string text) { return IntegrationFetchError(true, std::move(text)); }

  bool is_not_signed_in() const { return !unreachable_; }
  // "this PC isn't signed in to Halvane" or "Halvane is unreachable: {}".
  std::string message() const;
  bool operator==(const IntegrationFetchError&) const = default;

 private:
  IntegrationFetchError(bool unreachable, std::string text) : unreachable_(unreachable), text_(std::move(text)) {}
  bool unreachable_;
  std::string text_;
};

using IntegrationResult = std::expected<ovist_protocol::api::CorvaneIntegration, IntegrationFetchError>;

// Any task.
class IntegrationSource {
 public:
  virtual ~IntegrationSource() = default;
  virtual ovist_runtime::Task<IntegrationResult> integration() = 0;
};

inline constexpr std::string_view kIntegrationPath = "/games/integrations/corvane";
inline constexpr std::chrono::milliseconds kIntegrationTimeout{30'000};

// Asks the cloud of the PC's cloud link; not signed in without one.
class CloudIntegrationSource final : public IntegrationSource {
 public:
  explicit CloudIntegrationSource(std::shared_ptr<cloud::CloudHandle> cloud) : cloud_(std::move(cloud)) {}
  ovist_runtime::Task<IntegrationResult> integration() override;

 private:
  std::shared_ptr<cloud::CloudHandle> cloud_;
};

}  // namespace ovist_recorder::corvane
