// Log collection with plain stream reads: each file is read once, from its start offset to the
// end of file as it stands then, so at most about twice the budget comes off the disk.
#include "recorder/cloud/logs/collect.h"

#include <fmt/format.h>

#include <fstream>

#include "protocol/text/utf8.h"

namespace ovist_recorder::cloud::logs {
namespace {

namespace text = ovist_protocol::text;

// From `offset` to the end of file; none on a read error.
std::optional<std::string> read_from(std::ifstream& in, std::uint64_t offset, std::uint64_t expected) {
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(expected));
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> read_tail(const std::filesystem::path& file, std::uint64_t limit) {
  // Only regular files: opening a FIFO would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in.seekg(0, std::ios::end)) return std::nullopt;
  const auto end = in.tellg();
  if (end < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(end);
  const std::uint64_t start = size > limit ? size - limit : 0;
  auto bytes = read_from(in, start, size - start);
  if (!bytes) return std::nullopt;
  std::string out = text::lossy_utf8(*bytes);
  if (size > limit) {
    const auto feed = out.find('\n');
    out.erase(0, feed == std::string::npos ? out.size() : feed + 1);
  }
  if (text::trim_white_space(out).empty()) return std::nullopt;
  if (out.back() != '\n') out += '\n';
  return out;
}

std::expected<std::optional<std::string>, RedactionLimit> collect(const std::filesystem::path& logs_dir,
                                                                   std::uint64_t budget,
                                                                   const std::vector<std::string>& secrets) {
  auto current = read_tail(logs_dir / kCurrentLog, budget);
  std::optional<std::string> previous;
  if (!current && budget <= kLeastPreviousRoom) return std::optional<std::string>();
  const std::uint64_t room = current ? (budget > current->size() ? budget - current->size() : 0) : budget;
  if (room > kLeastPreviousRoom) previous = read_tail(logs_dir / kPreviousLog, room);
  if (!current && !previous) return std::optional<std::string>();

  std::string joined;
  if (previous) joined += fmt::format("--- {} (previous run) ---\n{}", kPreviousLog, *previous);
  if (current) joined += fmt::format("--- {} ---\n{}", kCurrentLog, *current);
  current.reset();
  previous.reset();

  auto redacted = redact(joined, secrets);
  if (!redacted) return std::unexpected(std::move(redacted.error()));
  std::string& out = *redacted;
  if (out.size() > budget) {
    std::size_t cut = out.size() - static_cast<std::size_t>(budget);
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
    const auto feed = out.find('\n', cut);
    out.erase(0, feed == std::string::npos ? cut : feed + 1);
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace ovist_recorder::cloud::logs
