// The built-in command access table and the check made on every plug-in command.
#include "framework/access.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovist_desktop::framework {

namespace {

// The grants of the application's pages, as catalog permissions.
constexpr std::string_view kPageGrant[] = {"core:default", "dialog:allow-open", "opener:default", "opener:allow-open-path",
                                           "snap-layout:default"};
// Kept apart from the page grants but given to the same two windows in builtin().
constexpr std::string_view kWindowGrant[] = {
    "core:window:allow-hide", "core:window:allow-show", "core:window:allow-set-focus", "core:window:allow-minimize",
    "core:window:allow-unminimize", "core:window:allow-toggle-maximize", "core:window:allow-internal-toggle-maximize",
    "core:window:allow-is-maximized", "core:window:allow-set-fullscreen", "core:window:allow-is-fullscreen",
    "core:window:allow-start-dragging"};
constexpr std::string_view kFlyoutGrant[] = {"core:event:allow-listen", "core:event:allow-unlisten"};

// Appends one grant to every command key the permission resolves to. A key reached through two
// permissions ends up with two grants, and resolve() returns both when the window matches.
void grant(std::map<std::string, std::vector<Grant>, std::less<>>& table, const Catalog& catalog, std::string_view permission,
           const std::vector<std::string>& windows, const std::vector<std::string>& scopes) {
  auto resolved = catalog.resolve(permission);
  if (!resolved) return;  // the built-in names are all in the catalog
  for (const auto& key : resolved->allow) table[key].push_back(Grant{windows, scopes});
}

}  // namespace

std::string not_allowed(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }
std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

AccessAuthority AccessAuthority::builtin() {
  const auto& catalog = Catalog::builtin();
  std::map<std::string, std::vector<Grant>, std::less<>> table;
  const std::vector<std::string> pages{"main", "overlay"};
  // The empty last argument means these grants carry no URL patterns.
  for (auto p : kPageGrant) grant(table, catalog, p, pages, {});
  for (auto p : kWindowGrant) grant(table, catalog, p, pages, {});
  for (auto p : kFlyoutGrant) grant(table, catalog, p, {"tray-flyout"}, {});
  return AccessAuthority(catalog, std::move(table));
}

// The result is never an empty list: an unknown key and a key granted only to other windows both
// give nullopt, so the caller can't tell them apart. The grants are copied under the lock, which
// lets the caller read them while another thread runs add().
std::optional<std::vector<Grant>> AccessAuthority::resolve(std::string_view key, std::string_view window) const {
  std::lock_guard guard(lock_);
  auto it = allowed_.find(key);
  if (it == allowed_.end()) return std::nullopt;
  std::vector<Grant> matching;
  for (const auto& g : it->second)
    if (std::find(g.windows.begin(), g.windows.end(), window) != g.windows.end()) matching.push_back(g);
  if (matching.empty()) return std::nullopt;
  return matching;
}

// Collects the new grants in a table of its own first, so an unknown permission in the middle of
// the list returns its error with allowed_ unchanged. The lock is taken just for the merge.
std::expected<void, std::string> AccessAuthority::add(const Capability& capability) {
  std::map<std::string, std::vector<Grant>, std::less<>> extra;
  for (const auto& entry : capability.permissions) {
    auto resolved = catalog_->resolve(entry.permission);
    if (!resolved) return std::unexpected(resolved.error());
    // Patterns from the catalog come first, then the entry's own. One from the catalog and two
    // from the entry give every key of that permission a grant with three.
    auto scopes = resolved->scope_urls;
    scopes.insert(scopes.end(), entry.scope_urls.begin(), entry.scope_urls.end());
    for (const auto& key : resolved->allow) extra[key].push_back(Grant{capability.windows, scopes});
  }
  std::lock_guard guard(lock_);
  for (auto& [key, grants] : extra) {
    auto& slot = allowed_[key];
    // Appending keeps the grants already in the table. Adding the same capability twice stores its
    // grants twice, which changes no yes or no answer but repeats their scopes.
    slot.insert(slot.end(), grants.begin(), grants.end());
  }
  return {};
}

}  // namespace ovist_desktop::framework
