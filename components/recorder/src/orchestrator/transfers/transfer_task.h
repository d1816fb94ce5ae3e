// The task that carries out one transfer this PC runs itself, started by the transfer planning:
// it copies by its plan (between this PC's volumes, up to the cloud, down from the cloud) and
// sends `TransferDone` once with the outcome, waiting for room. It changes no library record.
// An aborted task sends nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "protocol/library/placement.h"
#include "protocol/library/transfer.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/inbox/message.h"
#include "recorder/volumes/disk_space.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {
class CloudHandle;
}  // namespace ovist_recorder::cloud

namespace ovist_recorder::orchestrator::transfers {

// How this PC carries a transfer out.
enum class TransferPlan { upload, download, local_move };

struct TaskInput {
  ovist_protocol::library::Transfer transfer;
  TransferPlan plan = TransferPlan::local_move;
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> thumbnail;
  ovist_protocol::library::MediaPlacement source;
  // The `clips` folder of the target, and the target volume's folder.
  std::filesystem::path target_folder;
  std::filesystem::path target_root;
  std::optional<cloud::client::CloudClient> cloud;
  ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox;
  std::optional<std::filesystem::path> old_derivatives;
  ovist_runtime::BlockingPool* pool = nullptr;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  // The room on the target's drive above the free space kept for recording, which bounds a
  // download of no known size.
  std::shared_ptr<volumes::DiskSpace> disk;
  std::uint64_t reserve = 0;
  // The cloud side of the link the transfer started under (its change push and its upload
  // pacer); none while unlinked.
  std::shared_ptr<cloud::CloudHandle> cloud_side{};
};

ovist_runtime::Task<void> copy_via_cloud(TaskInput in);

}  // namespace ovist_recorder::orchestrator::transfers
