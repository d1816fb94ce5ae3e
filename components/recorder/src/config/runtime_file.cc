// Reading, writing and removing `daemon.json` over the file seam.
#include "recorder/config/runtime_file.h"

#include "protocol/text/utf8.h"
#include "runtime/files/private_file.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::runtime_info {
namespace {

// Not secret: the port and process id of the running recorder.
constexpr mode_t kRuntimeFileMode = 0644;
using files::kRuntimeFileRules;

}  // namespace

files::IoResult<RuntimeInfo> read(files::FileOps& ops, const std::filesystem::path& path) {
  auto text = files::read_private_file(ops, path, kRuntimeFileRules);
  if (!text) return std::unexpected(text.error());
  if (!ovist_protocol::text::valid_utf8(*text))
    return std::unexpected(files::IoError::invalid_data("stream did not contain valid UTF-8"));
  auto info = RuntimeInfo::parse(*text);
  if (!info) return std::unexpected(files::IoError::invalid_data(info.error().display()));
  return *info;
}

files::IoResult<RuntimeInfo> read(const std::filesystem::path& path) {
  files::PosixFileOps ops;
  return read(ops, path);
}

files::IoResult<void> write(files::FileOps& ops, const std::filesystem::path& path, const RuntimeInfo& info) {
  return files::replace_file(ops, path, info.serialize(), kRuntimeFileMode);
}

files::IoResult<void> remove(files::FileOps& ops, const std::filesystem::path& path) {
  auto removed = ops.remove(path);
  if (!removed && removed.error().kind == files::IoError::Kind::not_found) return {};
  return removed;
}

}  // namespace ovist_recorder::runtime_info
