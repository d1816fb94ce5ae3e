// The drive that holds the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

struct DiskInfo {
  std::string path;
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  std::uint64_t used_by_ovist = 0;

  static constexpr std::string_view kJsonName = "DiskInfo";
  static constexpr auto fields() {
    using S = DiskInfo;
    return json::fields(json::field("path", &S::path), json::field("free", &S::free),
                        json::field("total", &S::total), json::field("usedByOvist", &S::used_by_ovist));
  }
  bool operator==(const DiskInfo&) const = default;
};

}  // namespace ovist_protocol::status

namespace ovist_protocol::json {

// The sizes show as Bytes in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<status::DiskInfo> {
  using T = status::DiskInfo;
  static void debug(std::string& out, const T& v) {
    out += "DiskInfo { path: " + debug_form(v.path) + ", free: " + debug_form(Bytes{v.free}) +
           ", total: " + debug_form(Bytes{v.total}) + ", used_by_ovist: " + debug_form(Bytes{v.used_by_ovist}) + " }";
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::DiskInfo>;
}  // namespace ovist_protocol::json
