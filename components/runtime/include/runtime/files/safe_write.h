// Writing files that other programs read while we may be writing them: the text goes to a
// temporary file in the same folder, is synced, and is renamed into place, so a reader sees the
// old file or the whole new one. Used for the API token and the runtime file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "runtime/files/file_ops.h"

namespace ovist_runtime::files {

// Puts `data` at `path` with `mode`, replacing what is there. On failure `path` is unchanged
// and no temporary file is left, unless the failure is the final folder sync (the new file is
// then in place but may not survive a crash).
IoResult<void> replace_file(FileOps& ops, const std::filesystem::path& path, std::string_view data,
                            mode_t mode);

// Puts `data` at `path` with `mode` only when nothing is there: true when this call created it,
// false when another file was already in place (left untouched). Of several callers racing on
// one path, exactly one creates it.
IoResult<bool> create_file(FileOps& ops, const std::filesystem::path& path, std::string_view data,
                           mode_t mode);

// Creates the folder and every missing folder above it, each with `mode`; folders that exist
// already are left as they are.
IoResult<void> create_directories(FileOps& ops, const std::filesystem::path& path, mode_t mode);

// As create_directories, and each folder it creates has its name synced into its parent before
// the next one is made: once it returns, a file whose own name is on the disk cannot lose its
// folder to a power cut.
IoResult<void> create_durable_directories(FileOps& ops, const std::filesystem::path& path, mode_t mode);

}  // namespace ovist_runtime::files
