// Capture slot lookups and the stop of a running capture.
#include "recorder/orchestrator/capture.h"

#include <algorithm>
#include <utility>

#include "engine/index.h"
#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::MediaTime;

// A record without an index counts as having sealed nothing, which gives position 0 rather than an
// error.
MediaTime sealed_end(const CaptureRecord& record) {
  return record.index ? record.index->sealed_until() : MediaTime{0};
}

}  // namespace

// The pointer is borrowed from the slot. It dangles once the record is destroyed, so code that
// suspends must look the record up again instead of keeping the pointer.
const CaptureRecord* running(const Orchestrator& o) {
  const auto* r = std::get_if<capture_slot::Running>(&o.capture);
  return r ? r->record.get() : nullptr;
}

// Covers both places a record can live: the slot while it runs, then o.captures after stop_capture
// has moved it there. Null means neither holds the session.
const CaptureRecord* find_capture(const Orchestrator& o, const ovist_protocol::SessionId& session) {
  if (const auto* r = running(o); r && r->session_id == session) return r;
  const auto it = o.captures.find(session);
  return it == o.captures.end() ? nullptr : it->second.get();
}

std::optional<ovist_protocol::SessionId> take_capture(Orchestrator& o) {
  // The slot becomes Idle whatever it held, so a pause or a block is cleared as well and a pending
  // start is dropped. A caller that wants Paused or Blocked afterwards must set it after this
  // call.
  auto slot = std::exchange(o.capture, CaptureSlot{capture_slot::Idle{}});
  auto* r = std::get_if<capture_slot::Running>(&slot);
  if (!r || !r->record) return std::nullopt;
  o.capture_stats.reset();
  return stop_capture(o, std::move(r->record));
}

ovist_protocol::SessionId stop_capture(Orchestrator& o, std::unique_ptr<CaptureRecord> record) {
  if (record->control) record->control->stop();
  // The id is copied first because the next line moves the record away.
  const auto session = record->session_id;
  // Stopping does not destroy the record: it stays findable here until on_capture_ended extracts
  // it.
  o.captures.insert_or_assign(session, std::move(record));
  return session;
}

MediaTime capture_position(const CaptureRecord& record) { return sealed_end(record); }

void session_position(const Orchestrator& o, pl::Session& session) {
  const auto* record = find_capture(o, session.id);
  // A session with no held record keeps the state it came with.
  if (!record) return;
  const auto sealed = sealed_end(*record);
  session.state = pl::SessionState{pl::LiveSession{std::max(capture_position(*record), sealed), sealed}};
}

}  // namespace ovist_recorder::orchestrator::capture
