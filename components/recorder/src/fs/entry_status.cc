// Looking at what stands at a path through the file seam.
#include "recorder/fs/entry_status.h"

namespace ovist_recorder::fs {

ovist_runtime::files::IoResult<ovist_runtime::files::FileStatus> entry_status(ovist_runtime::files::FileOps& files,
                                                                             const std::filesystem::path& path) {
  auto fd = files.open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto status = files.status(*fd);
  (void)files.close(*fd);
  return status;
}

bool is_link_refusal(const ovist_runtime::files::IoError& error, const std::filesystem::path& path) {
  // The seam's open without following a link refuses nothing else with this error.
  return error == ovist_runtime::files::IoError::not_regular_file(path);
}

bool is_folder(ovist_runtime::files::FileOps& files, const std::filesystem::path& path) {
  auto there = entry_status(files, path);
  return there && there->type == ovist_runtime::files::FileStatus::Type::directory;
}

}  // namespace ovist_recorder::fs
