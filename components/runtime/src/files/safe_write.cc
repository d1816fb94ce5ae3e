// Temporary-file-and-rename writes over the file seam.
#include "runtime/files/safe_write.h"

#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace ovist_runtime::files {
namespace {

constexpr int kTempNameAttempts = 16;

std::uint64_t random_word() {
  std::uint64_t word = 0;
  if (::getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word)) return word;
  // Only uniqueness matters here; O_EXCL settles any clash.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::filesystem::path safe_write_folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Writes every byte, syncs and closes; the descriptor is closed on every path.
IoResult<void> fill(FileOps& ops, int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ops.write(fd, data);
    if (!n) {
      (void)ops.close(fd);
      return std::unexpected(n.error());
    }
    if (*n == 0) {
      (void)ops.close(fd);
      return std::unexpected(IoError{IoError::Kind::other, "failed to write whole buffer"});
    }
    data.remove_prefix(*n);
  }
  if (auto s = ops.sync(fd); !s) {
    (void)ops.close(fd);
    return s;
  }
  return ops.close(fd);
}

// A complete, synced temporary file beside `path`; removed again when anything fails.
IoResult<std::filesystem::path> write_temp(FileOps& ops, const std::filesystem::path& path,
                                           std::string_view data, mode_t mode) {
  const auto folder = safe_write_folder_of(path);
  const auto name = path.filename().string();
  IoError last{IoError::Kind::other, "no temporary name was free"};
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    auto temp = folder / fmt::format(".{}.{}-{:016x}.tmp", name, ::getpid(), random_word());
    auto fd = ops.create_new(temp, mode);
    if (!fd) {
      last = fd.error();
      if (last.kind == IoError::Kind::already_exists) continue;
      return std::unexpected(last);
    }
    if (auto filled = fill(ops, *fd, data); !filled) {
      (void)ops.remove(temp);
      return std::unexpected(filled.error());
    }
    return temp;
  }
  return std::unexpected(last);
}

}  // namespace

IoResult<void> replace_file(FileOps& ops, const std::filesystem::path& path, std::string_view data,
                            mode_t mode) {
  auto temp = write_temp(ops, path, data, mode);
  if (!temp) return std::unexpected(temp.error());
  if (auto moved = ops.rename(*temp, path); !moved) {
    (void)ops.remove(*temp);
    return moved;
  }
  return ops.sync_directory(safe_write_folder_of(path));
}

IoResult<bool> create_file(FileOps& ops, const std::filesystem::path& path, std::string_view data,
                           mode_t mode) {
  auto temp = write_temp(ops, path, data, mode);
  if (!temp) return std::unexpected(temp.error());
  if (auto moved = ops.rename_no_replace(*temp, path); !moved) {
    (void)ops.remove(*temp);
    if (moved.error().kind == IoError::Kind::already_exists) return false;
    return std::unexpected(moved.error());
  }
  if (auto synced = ops.sync_directory(safe_write_folder_of(path)); !synced) return std::unexpected(synced.error());
  return true;
}

IoResult<void> create_directories(FileOps& ops, const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  auto made = ops.create_directory(path, mode);
  if (made || made.error().kind == IoError::Kind::already_exists) return {};
  if (made.error().kind != IoError::Kind::not_found) return made;
  const auto parent = path.parent_path();
  if (parent.empty() || parent == path) return made;
  if (auto up = create_directories(ops, parent, mode); !up) return up;
  made = ops.create_directory(path, mode);
  if (made || made.error().kind == IoError::Kind::already_exists) return {};
  return made;
}

IoResult<void> create_durable_directories(FileOps& ops, const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  auto made = ops.create_directory(path, mode);
  if (!made && made.error().kind == IoError::Kind::already_exists) return {};
  if (!made) {
    if (made.error().kind != IoError::Kind::not_found) return made;
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path) return made;
    if (auto up = create_durable_directories(ops, parent, mode); !up) return up;
    made = ops.create_directory(path, mode);
    if (!made && made.error().kind == IoError::Kind::already_exists) return {};
    if (!made) return made;
  }
  return ops.sync_directory(safe_write_folder_of(path));
}

}  // namespace ovist_runtime::files
