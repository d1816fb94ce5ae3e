// The data directory's making and check, through the file seam; the user's private group from
// the user and group databases.
#include "runtime/files/private_folder.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/files/safe_write.h"

namespace ovist_runtime::files {

namespace {

constexpr mode_t kPrivate = 0700;

// A folder's status without following a link in its place, and its descriptor for the change.
struct OpenFolder {
  int fd = -1;
  FileStatus status;
};

IoResult<OpenFolder> open_folder(FileOps& ops, const std::filesystem::path& folder) {
  auto fd = ops.open_read(folder);
  if (!fd) return std::unexpected(fd.error());
  auto status = ops.status(*fd);
  if (!status) {
    (void)ops.close(*fd);
    return std::unexpected(status.error());
  }
  if (status->type != FileStatus::Type::directory) {
    (void)ops.close(*fd);
    return std::unexpected(IoError::from_errno(ENOTDIR));
  }
  return OpenFolder{*fd, *status};
}

}  // namespace

IoResult<bool> create_private_folder(FileOps& ops, const std::filesystem::path& folder) {
  auto made = ops.create_directory(folder, kPrivate);
  if (!made && made.error().kind == IoError::Kind::already_exists) return false;
  if (!made && made.error().kind == IoError::Kind::not_found) {
    if (auto up = create_directories(ops, folder.parent_path(), kPrivate); !up) return std::unexpected(up.error());
    made = ops.create_directory(folder, kPrivate);
    if (!made && made.error().kind == IoError::Kind::already_exists) return false;
  }
  if (!made) return std::unexpected(made.error());
  // A parent's default ACL may have given more than asked; the umask only ever takes away.
  auto opened = open_folder(ops, folder);
  if (!opened) return std::unexpected(opened.error());
  IoResult<void> set{};
  if ((opened->status.mode & 07777) != kPrivate) set = ops.set_mode(opened->fd, kPrivate);
  auto closed = ops.close(opened->fd);
  if (!set) return std::unexpected(set.error());
  if (!closed) return std::unexpected(closed.error());
  return true;
}

bool user_private_group(uid_t uid, gid_t group) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  passwd user{};
  passwd* found_user = nullptr;
  if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user) return false;
  if (user.pw_gid != group || !user.pw_name) return false;
  const std::string name = user.pw_name;
  size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> group_buffer(size > 0 ? std::size_t(size) : 16384);
  struct group entry {};
  struct group* found_group = nullptr;
  int err = 0;
  // A large group may need more room than sysconf says.
  while ((err = ::getgrgid_r(group, &entry, group_buffer.data(), group_buffer.size(), &found_group)) == ERANGE &&
         group_buffer.size() < (1u << 22))
    group_buffer.resize(group_buffer.size() * 2);
  if (err != 0 || !found_group || !entry.gr_name || name != entry.gr_name) return false;
  for (char** member = entry.gr_mem; member && *member; ++member)
    if (name != *member) return false;
  return true;
}

IoResult<std::optional<mode_t>> make_folder_private(FileOps& ops, const std::filesystem::path& folder,
                                                    const std::function<bool(uid_t, gid_t)>& private_group) {
  auto opened = open_folder(ops, folder);
  if (!opened) {
    // A link in its place (a data directory moved elsewhere): judged where it leads, never changed.
    if (opened.error().kind == IoError::Kind::not_found) return std::unexpected(opened.error());
    auto status = ops.folder_status(folder);
    if (!status) return std::unexpected(status.error());
    if (status->owner != ::geteuid()) return std::unexpected(IoError::folder_owned_by_other(folder));
    if ((status->mode & 022) != 0) return std::unexpected(IoError::folder_open_to_others(folder));
    return std::nullopt;
  }
  const auto st = opened->status;
  IoResult<std::optional<mode_t>> out = std::nullopt;
  if (st.owner != ::geteuid()) {
    out = std::unexpected(IoError::folder_owned_by_other(folder));
  } else if ((st.mode & 002) != 0 || ((st.mode & 020) != 0 && !private_group(st.owner, st.group))) {
    out = std::unexpected(IoError::folder_open_to_others(folder));
  } else if ((st.mode & 020) != 0) {
    if (auto set = ops.set_mode(opened->fd, kPrivate); !set) out = std::unexpected(set.error());
    else out = st.mode & 07777;
  }
  auto closed = ops.close(opened->fd);
  if (out && !closed) return std::unexpected(closed.error());
  return out;
}

}  // namespace ovist_runtime::files
