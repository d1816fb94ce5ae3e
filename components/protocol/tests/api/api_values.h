// Sample identifiers shared by the local API tests.
#pragma once

#include <string_view>

#include "protocol/id.h"

namespace ovist_protocol::api::testing {

// Supplies fixed identifiers and turns them into typed ids. id_of takes the parse result without
// testing it, so it is for well-formed texts only.
template <class IdT>
IdT id_of(std::string_view text) {
  return *IdT::parse(text);
}

// The four differ only in their last digit.
inline constexpr std::string_view kSession = "01900000-0000-7000-8000-000000000001";
inline constexpr std::string_view kClip = "01900000-0000-7000-8000-000000000002";
inline constexpr std::string_view kOther = "01900000-0000-7000-8000-000000000003";
inline constexpr std::string_view kDevice = "01900000-0000-7000-8000-000000000004";

}  // namespace ovist_protocol::api::testing
