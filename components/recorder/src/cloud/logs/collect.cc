// Log collection through the runtime's reader of file tails: each file is read once, no more
// than its share of the budget however it grows meanwhile.
#include "recorder/cloud/logs/collect.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"

namespace ovist_recorder::cloud::logs {
namespace {

namespace text = ovist_protocol::text;

}  // namespace

std::optional<std::string> read_tail(const std::filesystem::path& file, std::uint64_t limit) {
  // Only regular files: a FIFO would wait for a writer, and a log still growing is read no
  // further than the limit.
  auto tail = ovist_runtime::files::read_regular_file_tail(
      file, {.max_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()))});
  if (!tail) return std::nullopt;
  std::string out = text::lossy_utf8(tail->bytes);
  if (tail->offset > 0) {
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
