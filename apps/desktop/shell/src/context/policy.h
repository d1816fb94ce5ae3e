// A content security policy as directives with their sources: parsed from the configured text,
// amended per page (nonces, script digests) and rendered into the response header.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovist_desktop::context {

class Policy {
 public:
  static Policy parse(std::string_view text);
  // Adds a source to a directive (created when missing) unless the directive lists it already.
  void add(std::string_view directive, std::string_view source);
  // "name source source; name source"
  std::string render() const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> directives_;
};

}  // namespace ovist_desktop::context
