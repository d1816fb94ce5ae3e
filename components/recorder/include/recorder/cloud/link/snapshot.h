// The catalog snapshot for the cloud sync: change recording switched on and, the first time for
// a link, the whole catalog put into the change log. Called by pairing when the clip list is
// synced. Any task.
#pragma once

#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

// With `cloud_snapshot` stored only switches recording on; without it appends the catalog in
// one transaction and then stores `cloud_snapshot` = "1". A failure is the library's.
ovist_runtime::Task<library::LibraryResult<void>> save_snapshot(library::Library lib);

}  // namespace ovist_recorder::cloud
