// The bytes of a clip's move between two volumes of this PC: the video, its thumbnail and its
// derivative folder are copied to the target volume under working names, each file checked
// against a checksum, and put in place with the video last, so a final name on the target
// always holds a complete, checked copy. It changes no library record and never touches the
// source. Awaited by the transfer task; its file work runs on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "protocol/id.h"
#include "recorder/inbox/message.h"
#include "recorder/inbox/transfer_outcome.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::orchestrator::transfers {

// A thumbnail file or derivative folder that was copied, and where its copy now lies.
struct CopiedPath {
  std::filesystem::path from;
  std::filesystem::path to;
};

struct CopyInput {
  ovist_protocol::TransferId transfer;
  ovist_protocol::ClipId clip;
  std::optional<std::filesystem::path> file;
  // The library's checksum of the source video; the copy must hash to it.
  std::optional<std::string> known_checksum;
  std::optional<std::filesystem::path> thumbnail;
  std::optional<std::filesystem::path> derivatives;
  // The target volume's `clips` folder, and the target volume's folder.
  std::filesystem::path target_folder;
  std::filesystem::path target_root;
  // Where `TransferProgress` goes, offered without waiting after each chunk of the video.
  ovist_runtime::mpsc::Sender<OrchestratorMessage> progress;
  ovist_runtime::BlockingPool* pool = nullptr;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
};

struct Copied {
  std::filesystem::path file;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::optional<CopiedPath> thumbnail;
  std::optional<CopiedPath> derivatives;
};

using CopyOutcome = std::variant<outcomes::Failed, Copied>;

// Offers each position a transfer reaches to the orchestrator as its progress, without waiting.
std::function<void(std::uint64_t done)> progress_to(ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                                    ovist_protocol::TransferId transfer);

// "{clip}-{transfer}.{ext}": the working and final names of a transfer's files.
std::string transfer_file_name(const ovist_protocol::ClipId& clip, const ovist_protocol::TransferId& transfer,
                               std::string_view ext);

// Runs `f` (returning a `std::expected` with a text error) on the pool; a job that cannot be
// joined gives "background task failed". Callers pass a named lambda: GCC 12 destroys a lambda
// made inside a co_await expression twice.
template <class F>
ovist_runtime::Task<std::invoke_result_t<F&>> on_pool(ovist_runtime::BlockingPool& pool, F f) {
  auto handle = pool.spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*joined);
}

// Creates the folder and its missing parents, and makes each new name durable in its parent.
// The folder gets `mode`, the missing parents footage's. The system's text on failure. Blocking.
std::expected<void, std::string> make_folder(ovist_runtime::files::FileOps& ops, const std::filesystem::path& folder,
                                             mode_t mode = ovist_runtime::files::kFootageFolderMode);

// Renames `from` to `to` and makes the new name durable. The system's text on failure. Blocking.
std::expected<void, std::string> rename_durably(ovist_runtime::files::FileOps& ops, const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Copies the clip's footage to the target volume. Failures, each leaving nothing of the video
// and no thumbnail or derivative copy on the target: "the clip has no file on this PC", the
// system's text when a folder cannot be made or a rename fails, "copying {}: {}", "the copy of
// {} does not match the source's checksum", a checksum's own text, the folder copy's texts, and
// "cannot move {} into place: {} already exists" when a thumbnail file or derivative folder
// stands at its final name (it is not this copy's and stays).
ovist_runtime::Task<CopyOutcome> copy_local(CopyInput in);

}  // namespace ovist_recorder::orchestrator::transfers
