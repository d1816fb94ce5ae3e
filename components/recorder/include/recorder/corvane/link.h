// The Corvane account link of one recorder run: its state, built by the daemon start from the
// entries stored in the credential store, and the link task that lives as long as the recorder
// (the shutdown aborts it).
#pragma once

#include <memory>

#include "recorder/credentials/credential_store.h"
#include "recorder/daemon/stored_state.h"
#include "runtime/task.h"

namespace ovist_recorder::corvane {

struct LinkState {
  // The integration settings and the link as stored at start, each present or absent.
  daemon::CorvaneEntries stored;
  // Where sign-ins are kept.
  std::shared_ptr<credential_store::CredentialStore> credentials;
};

// Spawns the link task on `ex`; it holds the state until it is aborted.
ovist_runtime::JoinHandle<void> spawn_link(const ovist_runtime::Executor& ex, std::shared_ptr<LinkState> state);

}  // namespace ovist_recorder::corvane
