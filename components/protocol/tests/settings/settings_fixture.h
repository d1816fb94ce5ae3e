// Small helpers shared by the settings tests.
#pragma once

#include <string>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/settings/settings.h"
#include "support/read_faults.h"

namespace ovist_protocol::settings::testing {

using ovist_protocol::testing::located_fault_of;
using ovist_protocol::testing::value_fault_of;

// Throws the fault text when the read fails, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_json<T>(text);
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// The folder must match the expected JSON in the document tests.
inline Settings default_settings() { return Settings::new_with_library_dir("/data/lib"); }

}  // namespace ovist_protocol::settings::testing
