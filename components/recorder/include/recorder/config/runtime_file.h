// The runtime file `daemon.json`: written once the API listener is bound, removed at shutdown,
// read by the command-line client to find the port.
#pragma once

#include <filesystem>

#include "protocol/api/runtime_info.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::runtime_info {

using ovist_protocol::api::RuntimeInfo;

// The record in the file. Text that is not UTF-8 or not a valid record is an `invalid_data`
// error carrying the reader's text. The file must be a regular file of ours of at most 64 KiB
// in a private folder (files::read_private_file); write access for others is removed.
files::IoResult<RuntimeInfo> read(files::FileOps& ops, const std::filesystem::path& path);
files::IoResult<RuntimeInfo> read(const std::filesystem::path& path);

// Puts the record's indented text at `path`, replacing a file left by an earlier run; a reader
// never sees a partial file.
files::IoResult<void> write(files::FileOps& ops, const std::filesystem::path& path, const RuntimeInfo& info);

// Deletes the file; one that is already gone is no error.
files::IoResult<void> remove(files::FileOps& ops, const std::filesystem::path& path);

}  // namespace ovist_recorder::runtime_info
