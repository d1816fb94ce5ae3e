// Reading a plug-in call's arguments: each member by its key, with the framework's refusal text
// when it is missing or of another type. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/app.h"
#include "protocol/json.h"

namespace ovist_desktop::plugins {

template <class T>
std::expected<T, std::string> arg(const framework::Call& call, std::string_view key) {
  namespace json = ovist_protocol::json;
  if (const auto* obj = call.args.get<json::Object>())
    for (const auto& [k, v] : *obj)
      if (k == key) {
        auto read = json::from_value<T>(v);
        if (!read) return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, read.error().display()));
        return std::move(*read);
      }
  return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call.command,
                                     call.command, key));
}

// [name, value] pairs; a pair of another length is refused.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> header_pairs(const framework::Call& call, std::string_view key);

// Whether a grant's URL patterns ("*" for any text) take `url`.
bool scope_allows(const std::vector<std::string>& patterns, std::string_view url);
// "url not allowed on the configured scope: {}"
std::string scope_refusal(std::string_view url);

}  // namespace ovist_desktop::plugins
