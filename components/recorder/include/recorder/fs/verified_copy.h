// Copying footage folders between volumes so that a copy is known to equal its source: the file
// seam copies each file (inside the kernel where it can), while a reader of the source and one of
// the copy follow it through the two files and take their digests, which are compared, so each
// side is read again while the page cache still holds it and no pass follows the copy; a source
// changed while it was read fails the copy. A folder's files are copied a few at once. Once
// every file of a folder copy is written, their data is forced to the disk, then the folders
// written; the parent of a finished copy put in place is synced too, so a power cut cannot lose
// the new names. Used by the session moves (and the clip moves). Runs in its caller's task; the
// file work runs on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recorder/fs/partial_copies.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::fs {

// Copies the tree under `source` into `target` (created with its parents; files of the same
// names are overwritten, others stay) and returns the bytes of the files copied. Symbolic links
// are skipped. Stops at the first failure: the copies under way beside it finish and stay with
// those before it; the failed file's copy is deleted; of several that failed, the first listed
// is named. Failures: "{folder}: {error}" (creating a target folder; listing a source
// folder or reading its entries; syncing a folder), "copying {file}: {error}", "the copy of
// {file} does not match the source's checksum", or a checksum's own error.
//
// `Entries::may_go` is for a tree that its own work changes while it is copied (derivatives, whose
// files are written beside their names and renamed over them): a file gone between the listing
// and its copy is skipped, not a failure. Footage trees keep the default: every entry listed is
// copied or the copy fails.
enum class Entries { stay, may_go };
ovist_runtime::Task<std::expected<std::uint64_t, std::string>> copy_folder_verified(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<ovist_runtime::files::FileOps> files,
    std::filesystem::path source, std::filesystem::path target, Entries entries = Entries::stay);

// One file copied and checked: the bytes written and the copy's checksum.
struct FileCopied {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Copies one file to `to` (a file of that name is replaced) through the seam's `copy_range` and
// syncs it, then compares the copy's checksum with `known`, or without one with the source's, as exact
// text. `progress`, when given, is told the bytes written so far after each chunk, on the pool
// thread; it must not block. With `hash_while_writing`, a reader of the copy's own follows the
// writer through the file, so the copy's checksum is ready when it is closed, and without `known`
// one of the source's follows too, its size and modification time checked once the copy is
// whole; otherwise the copy, and without `known` the source, are read again once written. On
// failure `to` is deleted. Failures: "copying {from}: {error}", "the copy of {from} does not match
// the source's checksum" (a source changed while it was read included), or a checksum's own error.
ovist_runtime::Task<std::expected<FileCopied, std::string>> copy_file_verified(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<ovist_runtime::files::FileOps> files, std::filesystem::path from,
    std::filesystem::path to, std::optional<std::string> known,
    std::function<void(std::uint64_t)> progress = nullptr, bool hash_while_writing = false);

// Renames `finished` to `target` and syncs the parent folder; `*placed` (when given) is set
// once the rename took effect. Anything already at `target` is not its own and stays: that fails
// with "cannot move {finished} into place: {target} already exists", other failures with "cannot
// move {finished} into place: {error}"; after a failed rename the finished copy keeps its
// working name.
ovist_runtime::Task<std::expected<void, std::string>> move_into_place(ovist_runtime::BlockingPool& pool,
                                                                      std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                                      std::filesystem::path finished,
                                                                      std::filesystem::path target,
                                                                      bool* placed = nullptr);

// Removes each partial copy, first then second: a folder (links followed) with `remove_path`,
// anything else as a file. A failure, a path that no longer exists included, is logged WARN
// "cannot remove a partial copy" {copy, err} and the next still goes. Never fails.
ovist_runtime::Task<void> remove_partial_copies(ovist_runtime::BlockingPool& pool,
                                                std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                PartialCopies copies);

}  // namespace ovist_recorder::fs
