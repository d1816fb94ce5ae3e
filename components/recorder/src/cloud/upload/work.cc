/*
 * Gives each unit of upload work an identity and turns cloud errors into outcomes the worker acts
 * on. The worker uses the UploadItem from UploadWork::item to keep a row from running twice, to
 * match progress to its row and to record retries. outcome_of decides whether an error holds up
 * the whole queue or just the item that met it.
 */
#include "recorder/cloud/upload/work.h"

#include <fmt/format.h>

namespace ovist_recorder::cloud::upload::worker {

std::string UploadItem::display() const {
  switch (kind) {
    case Kind::session:
      return fmt::format("Session({})", id);
    case Kind::derivatives:
      return fmt::format("Derivatives({})", id);
    case Kind::clip:
      return fmt::format("Clip({})", id);
  }
  return id;
}

UploadItem UploadWork::item() const {
  // The three session units share one item, so a session has at most one of them running at a
  // time.
  struct {
    UploadItem operator()(const OpenSession& w) const { return UploadItem::session(w.session.session_id); }
    UploadItem operator()(const SessionSegment& w) const { return UploadItem::session(w.session_id); }
    UploadItem operator()(const EndSession& w) const { return UploadItem::session(w.session_id); }
    UploadItem operator()(const Derivatives& w) const { return UploadItem::derivatives(w.work.session_id); }
    UploadItem operator()(const Clip& w) const { return UploadItem::clip(w.clip.clip_id); }
  } visitor;
  return std::visit(visitor, value);
}

UploadOutcome outcome_of(const client::CloudError& error) {
  auto text = error.display();
  if (const auto* answered = error.answered()) {
    // Tested before the status, so an answer with a plan limit is refused whatever its code.
    if (answered->limit) return UploadOutcome::refused(std::move(text), *answered->limit);
    // 502 to 504 count as the cloud being away, while a 500 fails this item alone.
    if (answered->status >= 502 && answered->status <= 504) return UploadOutcome::offline(std::move(text));
    return UploadOutcome::failed(std::move(text));
  }
  if (error.is_unreachable()) return UploadOutcome::offline(std::move(text));
  // For storage any 5xx is offline, 500 included.
  if (const auto* storage = error.storage(); storage && storage->status >= 500 && storage->status <= 599)
    return UploadOutcome::offline(std::move(text));
  return UploadOutcome::failed(std::move(text));
}

}  // namespace ovist_recorder::cloud::upload::worker
