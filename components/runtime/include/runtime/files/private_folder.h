// The folder of this user's secrets and trusted files (the data directory), as the recorder and
// the desktop shell both make it: 0700 when it is made, whatever the umask, and otherwise this
// user's and writable by nobody else. A `umask 002` system (Fedora's user private groups) makes
// folders writable by the user's own private group, which holds nobody else: such a folder is
// made 0700. Any other write access of others is refused, with the text the readers of private
// files give (private_file.h). Blocking; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "runtime/files/file_ops.h"

namespace ovist_runtime::files {

// Makes `folder` and the missing folders above it, each 0700. True when `folder` itself was made.
IoResult<bool> create_private_folder(FileOps& ops, const std::filesystem::path& folder);

// Whether `group` is the private group of user `uid`: the user's primary group, named as the
// user, with no other member.
bool user_private_group(uid_t uid, gid_t group);

// Checks an existing `folder`: owned by this user, and writable by no other user. Group write of
// the user's own private group (`private_group`) is taken away, the folder made 0700, and the
// permission bits it had are returned; none when nothing changed. Another owner is
// "the data directory {} is owned by another user", other write access "the data directory {}
// can be written by other users; make it private with chmod 700".
IoResult<std::optional<mode_t>> make_folder_private(
    FileOps& ops, const std::filesystem::path& folder,
    const std::function<bool(uid_t, gid_t)>& private_group = user_private_group);

}  // namespace ovist_runtime::files
