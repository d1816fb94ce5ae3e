// The embedded web assets: every file of the built interface and the splash page, each stored as
// one brotli stream, looked up by its key ("/index.html", "/assets/..."). Immutable; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_desktop::assets {

struct Entry {
  std::string_view key;
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t original_size;
};

class Table {
 public:
  Table(std::span<const Entry> entries, std::vector<std::string> script_hashes)
      : entries_(entries), script_hashes_(std::move(script_hashes)) {}

  // The decompressed file, or none when the key is absent or its data doesn't decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const Entry> entries() const { return entries_; }
  // "'sha256-{base64}'" of every script file; they apply to every page.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // The hashes that apply to an HTML page: the global list, then the page's own (none here).
  std::vector<std::string> hashes_for(std::string_view page) const;

 private:
  std::span<const Entry> entries_;
  std::vector<std::string> script_hashes_;
};

// The table compiled into the program.
const Table& embedded();

// Brotli of `data` (the generator's and the tests' encoder).
std::string compress(std::string_view data, int quality = 9);

}  // namespace ovist_desktop::assets
