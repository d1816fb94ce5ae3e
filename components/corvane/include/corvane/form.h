// The application/x-www-form-urlencoded form of the WHATWG URL standard: the token request's
// body and the query pair added to the token address.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ovist_corvane {

using FormPair = std::pair<std::string_view, std::string_view>;

// "name=value&..." in the given order: ASCII letters, digits and "*-._" kept, a space as "+",
// every other byte as "%XX" in upper-case hexadecimal.
std::string form_encode(std::span<const FormPair> pairs);

// `url` with the pair added after any query it already has, ahead of a fragment.
std::string with_query_pair(std::string_view url, FormPair pair);

}  // namespace ovist_corvane
