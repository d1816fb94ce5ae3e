// The command access policy: which window may call which plug-in command, and which window may
// call each of the application's own commands. Every call from a page is checked here first.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/catalog.h"

namespace ovist_desktop::framework {

struct Grant {
  std::vector<std::string> windows;     // literal labels
  std::vector<std::string> scope_urls;  // URL patterns ("*" for any text); empty: no scope
};

// A named grant resolved from catalog permissions (the run-time capability).
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  struct Entry {
    std::string permission;
    std::vector<std::string> scope_urls;
  };
  std::vector<Entry> permissions;
};

// Thread-safe: one lock around the tables, taken for each check and for adding a capability.
class AccessAuthority {
 public:
  // The built-in table: main and overlay may call every command of the two page grants,
  // tray-flyout only the event plug-in's listen and unlisten.
  static AccessAuthority builtin();

  AccessAuthority(const Catalog& catalog, std::map<std::string, std::vector<Grant>, std::less<>> allowed)
      : catalog_(&catalog), allowed_(std::move(allowed)) {}
  AccessAuthority(AccessAuthority&& other) noexcept : catalog_(other.catalog_), allowed_(std::move(other.allowed_)) {}

  // The grants that let `window` call the plug-in command `key`, or none (refused).
  std::optional<std::vector<Grant>> resolve(std::string_view key, std::string_view window) const;

  std::expected<void, std::string> add(const Capability& capability);

 private:
  // The tests read the table's size.
  friend struct AccessAuthorityProbe;
  const Catalog* catalog_;
  mutable std::mutex lock_;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
};

// "Command {} not allowed by ACL"
std::string not_allowed(std::string_view key);
// "Command {} not found"
std::string not_found(std::string_view name);

}  // namespace ovist_desktop::framework
