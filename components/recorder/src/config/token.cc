// Reading and creating the API token race-free: a missing file is created by a no-replace
// rename, a blank one is replaced while the folder is locked.
#include "recorder/config/token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "recorder/data_dir.h"
#include "protocol/text/utf8.h"
#include "runtime/files/private_file.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::token {
namespace {

using files::IoError;
using files::IoResult;

constexpr std::size_t kTokenBytes = 32;
using files::kTokenFileRules;
// A racing writer can make the file appear or vanish between two looks; give up after this many.
constexpr int kAttempts = 8;

IoError not_utf8() { return IoError::invalid_data("stream did not contain valid UTF-8"); }

IoResult<std::string> new_token() {
  std::array<std::uint8_t, kTokenBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError os = IoError::from_errno(errno);
      return std::unexpected(IoError{os.kind, "the random source failed: " + os.message});
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(kTokenBytes * 2);
  for (const auto b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

// The trimmed text of the file; nothing when it is missing or blank.
IoResult<std::optional<std::string>> look(files::FileOps& ops, const std::filesystem::path& path) {
  auto bytes = files::read_private_file(ops, path, kTokenFileRules);
  if (!bytes) {
    if (bytes.error().kind == IoError::Kind::not_found) return std::nullopt;
    return std::unexpected(bytes.error());
  }
  if (!ovist_protocol::text::valid_utf8(*bytes)) return std::unexpected(not_utf8());
  const auto trimmed = ovist_protocol::text::trim_white_space(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Replaces a blank token file while holding the folder's lock, so racing starts agree on one
// token; nothing when the file vanished meanwhile.
IoResult<std::optional<std::string>> replace_blank(files::FileOps& ops,
                                                   const std::filesystem::path& path) {
  auto lock = ops.lock_directory(folder_of(path));
  if (!lock) return std::unexpected(lock.error());
  auto outcome = [&]() -> IoResult<std::optional<std::string>> {
    auto bytes = files::read_private_file(ops, path, kTokenFileRules);
    if (!bytes) {
      if (bytes.error().kind == IoError::Kind::not_found) return std::nullopt;
      return std::unexpected(bytes.error());
    }
    if (!ovist_protocol::text::valid_utf8(*bytes)) return std::unexpected(not_utf8());
    if (auto trimmed = ovist_protocol::text::trim_white_space(*bytes); !trimmed.empty()) return std::string(trimmed);
    auto token = new_token();
    if (!token) return std::unexpected(token.error());
    if (auto written = files::replace_file(ops, path, *token, kTokenMode); !written)
      return std::unexpected(written.error());
    return *token;
  }();
  (void)ops.close(*lock);
  return outcome;
}

}  // namespace

IoResult<std::string> read_or_create(files::FileOps& ops, const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto bytes = files::read_private_file(ops, path, kTokenFileRules);
    if (bytes) {
      if (!ovist_protocol::text::valid_utf8(*bytes)) return std::unexpected(not_utf8());
      if (auto trimmed = ovist_protocol::text::trim_white_space(*bytes); !trimmed.empty())
        return std::string(trimmed);
      auto replaced = replace_blank(ops, path);
      if (!replaced) return std::unexpected(replaced.error());
      if (*replaced) return std::move(**replaced);
      continue;
    }
    if (bytes.error().kind != IoError::Kind::not_found) return std::unexpected(bytes.error());

    auto token = new_token();
    if (!token) return std::unexpected(token.error());
    if (auto folders = files::create_directories(ops, folder_of(path), data_dir::kFolderMode); !folders)
      return std::unexpected(folders.error());
    auto created = files::create_file(ops, path, *token, kTokenMode);
    if (!created) return std::unexpected(created.error());
    if (*created) return std::move(*token);
    // Another start created it first: take theirs.
    if (auto theirs = look(ops, path); !theirs) {
      return std::unexpected(theirs.error());
    } else if (*theirs) {
      return std::move(**theirs);
    }
  }
  return std::unexpected(IoError{IoError::Kind::other, "the token file kept changing while it was read"});
}

IoResult<std::string> read_or_create(const std::filesystem::path& path) {
  files::PosixFileOps ops;
  return read_or_create(ops, path);
}

IoResult<std::string> read(files::FileOps& ops, const std::filesystem::path& path) {
  auto bytes = files::read_private_file(ops, path, kTokenFileRules);
  if (!bytes) return std::unexpected(bytes.error());
  if (!ovist_protocol::text::valid_utf8(*bytes)) return std::unexpected(not_utf8());
  const auto trimmed = ovist_protocol::text::trim_white_space(*bytes);
  if (trimmed.empty()) return std::unexpected(IoError::invalid_data("token file is empty"));
  return std::string(trimmed);
}

IoResult<std::string> read(const std::filesystem::path& path) {
  files::PosixFileOps ops;
  return read(ops, path);
}

}  // namespace ovist_recorder::token
