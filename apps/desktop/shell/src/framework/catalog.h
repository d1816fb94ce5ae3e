// The permission catalog of the page-callable plug-ins: every plug-in's commands, their allow and
// deny permissions, the default sets and the few extra permissions. Built in, read-only; the
// access table is resolved from it, and so is a grant added at run time.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_desktop::framework {

// A command a permission allows or denies, written "plugin:{name}|{command}", with the URL
// scopes the permission carries.
struct ResolvedPermission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<std::string> scope_urls;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::vector<std::string> scope_urls;
};

struct PluginManifest {
  std::string key;                         // "core:window", "http", ...
  std::vector<std::string> default_set;    // names within the plug-in, or full ids for "core"
  std::vector<Permission> permissions;     // ordered by identifier
};

class Catalog {
 public:
  // The 18 manifests, ordered by key.
  static const Catalog& builtin();

  const std::vector<PluginManifest>& manifests() const { return manifests_; }
  const PluginManifest* manifest(std::string_view key) const;

  // Resolves "plugin-key:name" ("default" for the default set) to the commands it reaches.
  // Fails with "unknown permission {}" when the plug-in or the name isn't in the catalog.
  std::expected<ResolvedPermission, std::string> resolve(std::string_view identifier) const;

  explicit Catalog(std::vector<PluginManifest> manifests) : manifests_(std::move(manifests)) {}

 private:
  std::vector<PluginManifest> manifests_;
};

// The page-facing plug-in name of a catalog key: "core:window" -> "window".
std::string plugin_name(std::string_view key);

}  // namespace ovist_desktop::framework
