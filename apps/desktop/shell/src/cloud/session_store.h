// Where the Halvane Cloud session lives: one token per cloud origin, in the Secret Service
// (schema org.halvane.Desktop.Session, attributes `service` and `account` = the origin) or, when
// none answers, in memory for the run. Any thread; every Secret Service call has a deadline.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_desktop::cloud {

// The store's fixed service name; sessions saved under another are not found.
inline constexpr std::string_view kSessionService = "org.halvane.desktop";
inline constexpr std::string_view kSessionSchema = "org.halvane.Desktop.Session";

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The token, nothing when none is stored, or the store's description of its failure.
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view origin) = 0;
  virtual std::expected<void, std::string> set(std::string_view origin, std::string_view token) = 0;
  // Deleting what isn't there is done.
  virtual std::expected<void, std::string> remove(std::string_view origin) = 0;
};

class MemorySessionStore final : public SessionStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(std::string_view origin) override;
  std::expected<void, std::string> set(std::string_view origin, std::string_view token) override;
  std::expected<void, std::string> remove(std::string_view origin) override;

 private:
  std::mutex m_;
  std::map<std::string, std::string, std::less<>> tokens_;
};

// Opens the Secret Service within `deadline`; its description of the failure otherwise.
std::expected<std::shared_ptr<SessionStore>, std::string> open_system_session_store(
    std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace ovist_desktop::cloud
