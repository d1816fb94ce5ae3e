/*
 * Reads whole files under a size limit and lists folders in a fixed order. One function does the
 * reading and turns the runtime's I/O error into a fault the callers can tell apart; the UTF-8
 * reader adds a check on top of it. The optional-returning pair wraps these two and drops the
 * reason, for callers that treat every failure alike.
 */
#include "recorder/installed/sources/read_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"

namespace ovist_recorder::installed::sources {

std::string ReadFault::text() const {
  switch (kind) {
    case Kind::missing: return "no such file";
    case Kind::not_a_file: return "not a regular file";
    case Kind::too_large: return fmt::format("larger than {} bytes", limit);
    case Kind::unreadable: return reason;
    case Kind::not_utf8: return "not UTF-8";
  }
  return {};
}

std::expected<std::string, ReadFault> read_file_or_fault(const std::filesystem::path& path, std::uintmax_t limit) {
  namespace files = ovist_runtime::files;
  using Kind = ReadFault::Kind;
  // Narrows the limit to size_t without wrapping, and stops one below the maximum so that cap + 1
  // is still a valid size.
  const auto cap = static_cast<std::size_t>(std::min<std::uintmax_t>(limit, std::numeric_limits<std::size_t>::max() - 1));
  auto bytes = files::read_regular_file(path, {.max_bytes = cap, .follow_link = true});
  if (bytes) return std::move(*bytes);
  const files::IoError& error = bytes.error();
  // The system's own text is preferred when there is an error number; otherwise the runtime's
  // message is kept.
  auto fault = [&](Kind kind) {
    return std::unexpected(ReadFault{kind, limit, error.os_error != 0 ? std::string(std::strerror(error.os_error)) : error.message});
  };
  // ENOTDIR means that a parent in the path is a file, so the path cannot exist and counts as
  // missing.
  if (error.kind == files::IoError::Kind::not_found || error == files::IoError::from_errno(ENOTDIR)) return fault(Kind::missing);
  // These two tests build the expected error and compare it whole, so they must use the same path
  // and cap as the read above.
  if (error == files::IoError::not_regular_file(path)) return fault(Kind::not_a_file);
  if (error == files::IoError::too_large(path, cap)) return fault(Kind::too_large);
  return fault(Kind::unreadable);
}

std::expected<std::string, ReadFault> read_utf8_or_fault(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_file_or_fault(path, limit);
  if (bytes && !ovist_protocol::text::valid_utf8(*bytes)) return std::unexpected(ReadFault{ReadFault::Kind::not_utf8});
  return bytes;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_file_or_fault(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_utf8(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_utf8_or_fault(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Gives nothing only when the folder cannot be opened. An error part-way through ends the listing
// and keeps the entries found so far.
std::optional<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ovist_recorder::installed::sources
