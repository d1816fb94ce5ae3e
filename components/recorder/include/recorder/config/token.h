// The API access token: the local API's only secret. The daemon start-up and the `token`
// command read or create it; the command-line client only reads it.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/files/file_ops.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::token {

// The token file's mode: readable by its owner alone.
inline constexpr unsigned kTokenMode = 0600;

// The trimmed token text of the file; a missing file or one holding only white space gets a
// new token of 64 lower-case hexadecimal characters (32 random bytes), written without a line
// end. Missing folders above it are created with mode 0700, and an existing token file open to
// others is restricted to 0600. Of several first starts at once, all return the one token that
// ends up in the file. Text that is not UTF-8 is an error and the file is left alone, and so is
// anything that is not a private regular file of at most 1 KiB in a private folder
// (files::read_private_file).
files::IoResult<std::string> read_or_create(files::FileOps& ops, const std::filesystem::path& path);
files::IoResult<std::string> read_or_create(const std::filesystem::path& path);

// The trimmed token text, under the same checks; never creates anything. A blank file is "token
// file is empty".
files::IoResult<std::string> read(files::FileOps& ops, const std::filesystem::path& path);
files::IoResult<std::string> read(const std::filesystem::path& path);

}  // namespace ovist_recorder::token
