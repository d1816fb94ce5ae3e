/*
 * Guesses the GPU vendor from words in the adapter name.
 */
#include "protocol/settings/gpu_vendor.h"

#include <string>

#include "unicode_text.h"

namespace ovist_protocol::settings {

GpuVendor gpu_vendor(std::string_view adapter_name) {
  // The search is case-sensitive, so the name is lowered first. A name that holds several of the
  // words gets the first match in the order below.
  std::string name = ascii_lower(adapter_name);
  auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
  if (has("nvidia")) return GpuVendor::nvidia;
  if (has("amd") || has("radeon")) return GpuVendor::amd;
  if (has("intel")) return GpuVendor::intel;
  return GpuVendor::other;
}

}  // namespace ovist_protocol::settings
