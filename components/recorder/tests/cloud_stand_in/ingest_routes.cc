// The ingest service of the stand-in: live sessions (announced, their segments planned, stored
// and acknowledged in order of arrival, ended), clip videos and derivative sets, each checked
// against the bytes storage received; and the game catalog with its icon suggestions. A session
// can be forgotten (404 until announced again) and each target given its plans' kind. For
// benchmarks, GET /v1/stand-in/storage-log lists the storage PUTs' arrival and end.
#include <fmt/format.h>

#include "protocol/cloud/derivative_upload.h"
#include "protocol/cloud/ingest.h"
#include "protocol/json.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace json = ovist_protocol::json;
namespace pc = ovist_protocol::cloud;

namespace stand_in {

// `forgotten` stands beside the record instead of erasing it, so a session announced again still
// has its held segments.
struct IngestSessionState {
  CloudStandIn::IngestSession seen;
  bool forgotten = false;
};

// What the ingest routes and the test's accessors share, under its own mutex. The routes take this
// mutex and Impl::m one after the other, never nested; keep it so, or two requests could deadlock.
struct IngestState {
  std::mutex m;
  std::map<std::string, IngestSessionState> sessions;
  // The plan kind that the test set for a target, with an optional part count that only a
  // multipart plan uses.
  std::map<std::string, std::pair<CloudStandIn::PlanKind, std::optional<std::size_t>>> plans;
  // Targets whose last plan was `stored` without the stand-in holding their bytes.
  std::set<std::string> stored_planned;
  // The files of a planned derivative set, by the set's JSON: their targets in order.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> planned_sets;
  // Numbers the derivative plans; the number is part of each file's target path.
  std::uint64_t sets_planned = 0;
  std::vector<CloudStandIn::DerivativeSet> sets;
  std::map<std::string, std::string> games;
  std::vector<CloudStandIn::IconSuggestion> suggestions;
};

}  // namespace stand_in

namespace {

using Kind = CloudStandIn::PlanKind;

StandInResponse not_found(std::string_view what) { return StandInResponse::api_error(404, "notFound", what); }
StandInResponse bad(std::string_view why) { return StandInResponse::api_error(400, "badRequest", why); }

// The path without "/upload" or "/complete", so that both routes of a segment reach the same
// object.
std::string segment_target(const SeenRequest& r) {
  return fmt::format("/v1/ingest/sessions/{}/segments/{}", r.params.at("session"), r.params.at("seq"));
}

}  // namespace

void CloudStandIn::Impl::add_ingest_routes() {
  ingest = std::make_shared<stand_in::IngestState>();
  auto state = ingest;

  // The plan of one target: its kind as set, else stored when the bytes are held, one PUT up to
  // a part, one a part beyond.
  auto plan_for = [this, state](const std::string& target, const pc::UploadDigest& digest) {
    std::optional<std::pair<Kind, std::optional<std::size_t>>> set;
    {
      std::lock_guard lock(state->m);
      // An exact entry wins. Failing that, an entry for "/v1/ingest/derivatives" covers the files
      // of every set, whose full paths contain a number given out only when the set is planned.
      if (auto it = state->plans.find(target); it != state->plans.end()) set = it->second;
      else if (auto prefix = state->plans.find("/v1/ingest/derivatives");
               prefix != state->plans.end() && target.starts_with("/v1/ingest/derivatives/"))
        set = prefix->second;
    }
    Kind kind = set ? set->first : Kind::automatic;
    bool held = false;
    {
      std::lock_guard lock(m);
      // Held means completed with this very SHA-256; an unfinished upload or other bytes under the
      // same target do not count.
      const auto it = objects.find(target);
      held = it != objects.end() && it->second.stored.completed && it->second.stored.sha256 == digest.sha256;
    }
    // A size of exactly kPartSize still gets a single PUT; one byte more makes it multipart. A
    // kind set by the test skips this choice.
    if (kind == Kind::automatic) kind = held ? Kind::stored : digest.size <= pc::kPartSize ? Kind::single : Kind::multipart;
    {
      // The mark makes complete_for accept the completion without received bytes. Any later plan
      // of another kind, or one whose bytes are held, clears it, so the usual check applies again.
      std::lock_guard lock(state->m);
      if (kind == Kind::stored && !held) state->stored_planned.insert(target);
      else state->stored_planned.erase(target);
    }
    if (kind == Kind::stored) {
      if (!held) {
        std::lock_guard lock(m);
        // No presigned PUT goes out for a stored plan, so the digest is noted here for
        // complete_for to compare with.
        objects[target].digest = digest;
      }
      return pc::UploadPlan{pc::UploadPlan::Stored{}};
    }
    if (kind == Kind::single) return pc::UploadPlan{pc::UploadPlan::Single{presign_parts(target, digest, 1)[0]}};
    // The test's part count wins over the one derived from the size, so a small object can be made
    // to go up in several parts.
    const auto parts = set && set->second ? *set->second : pc::parts_for(digest.size);
    return pc::UploadPlan{pc::UploadPlan::Multipart{stand_in::random_text(8), presign_parts(target, digest, parts)}};
  };

  // The completion of a target's bytes: what a stored plan named, else the parts as received.
  auto complete_for = [this, state](const std::string& target, const pc::UploadDone& done) {
    bool stored = false;
    {
      std::lock_guard lock(state->m);
      stored = state->stored_planned.contains(target);
    }
    // complete_upload reads its UploadDone from a request body, so the value is turned back into
    // JSON and put in an otherwise blank request.
    if (!stored) {
      SeenRequest as_sent;
      as_sent.body = json::to_json(done);
      return complete_upload(target, as_sent);
    }
    std::lock_guard lock(m);
    auto& object = objects[target];
    if (done.size != object.digest.size || done.sha256 != object.digest.sha256)
      return bad("the completion names other bytes than the plan");
    // The size and digest are taken over from the completion, as no bytes arrived; `stored.bytes`
    // is left as it was. From now on plan_for finds the target held for this digest.
    object.stored.size = done.size;
    object.stored.sha256 = done.sha256;
    object.stored.completed = true;
    return StandInResponse::json(200, "{}");
  };

  // Derives the status from the set of held segments; the caller holds state->m. With 0, 1, 3 and
  // 5 held, `next` stops at 2, so contiguous_until is 1 and received_after lists 3 and 5. With
  // only 1 and 2 held, `next` stays 0, contiguous_until is left unset and both are listed.
  auto status_of = [](const std::string& id, const CloudStandIn::IngestSession& s) {
    pc::IngestSessionStatus status;
    // Dereferenced without a check: a session that is not forgotten got its key from a parsed
    // announcement, and the callers answer 404 for the others first.
    status.session_id = *ovist_protocol::SessionId::parse(id);
    std::uint32_t next = 0;
    while (s.held.contains(next)) ++next;
    if (next > 0) status.contiguous_until = ovist_protocol::SegmentSeq{next - 1};
    for (const auto seq : s.held)
      if (seq > next) status.received_after.push_back(ovist_protocol::SegmentSeq{seq});
    status.ended = s.ended;
    return status;
  };

  builtin("POST", "/v1/ingest/sessions", [state, status_of](const SeenRequest& r) {
    auto start = json::from_json<pc::IngestSessionStart>(r.body);
    if (!start) return bad(fmt::format("the body is no IngestSessionStart: {}", start.error().display()));
    const auto id = start->session_id.to_string();
    std::lock_guard lock(state->m);
    // Creates the session or finds the earlier one. Only the announcement and the forgotten flag
    // change, so the reply to a repeated announcement tells which segments are already held and
    // whether the session had ended.
    auto& s = state->sessions[id];
    s.seen.announcement = r.body;
    s.forgotten = false;
    return StandInResponse::json(200, json::to_json(status_of(id, s.seen)));
  });

  builtin("POST", "/v1/ingest/sessions/{session}/end", [state, status_of](const SeenRequest& r) {
    auto body = json::from_json<pc::IngestSessionEnd>(r.body);
    if (!body) return bad(fmt::format("the body is no IngestSessionEnd: {}", body.error().display()));
    const auto id = r.params.at("session");
    std::lock_guard lock(state->m);
    const auto it = state->sessions.find(id);
    // A forgotten session gets the same answer as one that was never announced.
    if (it == state->sessions.end() || it->second.forgotten) return not_found("no such session");
    it->second.seen.ended = true;
    it->second.seen.end = r.body;
    return StandInResponse::json(200, json::to_json(status_of(id, it->second.seen)));
  });

  // Takes and releases the lock itself, so the handlers can go on to plan_for or complete_for,
  // which lock the same non-recursive mutex.
  auto known = [state](const SeenRequest& r) {
    std::lock_guard lock(state->m);
    const auto it = state->sessions.find(r.params.at("session"));
    return it != state->sessions.end() && !it->second.forgotten;
  };

  builtin("POST", "/v1/ingest/sessions/{session}/segments/{seq}/upload", [known, plan_for](const SeenRequest& r) {
    if (!known(r)) return not_found("no such session");
    auto body = json::from_json<pc::IngestSegmentUpload>(r.body);
    if (!body) return bad(fmt::format("the body is no IngestSegmentUpload: {}", body.error().display()));
    // Compared as text, so the path must have the plain decimal form: "07" does not match segment
    // 7.
    if (std::to_string(body->meta.seq.value) != r.params.at("seq")) return bad("the segment is not the one in the path");
    const pc::UploadDigest digest{body->meta.size, body->meta.sha256, {body->content_md5}};
    return StandInResponse::json(200, json::to_json(plan_for(segment_target(r), digest)));
  });

  builtin("POST", "/v1/ingest/sessions/{session}/segments/{seq}/complete",
          [state, known, complete_for](const SeenRequest& r) {
            if (!known(r)) return not_found("no such session");
            auto meta = json::from_json<pc::IngestSegment>(r.body);
            if (!meta) return bad(fmt::format("the body is no IngestSegment: {}", meta.error().display()));
            // The bytes are checked before the segment counts as held; a failed completion returns
            // its error and leaves the session's progress as it was.
            auto checked = complete_for(segment_target(r), pc::UploadDone{meta->size, meta->sha256, std::nullopt});
            if (checked.status != 200) return checked;
            std::lock_guard lock(state->m);
            auto& s = state->sessions[r.params.at("session")].seen;
            s.held.insert(meta->seq.value);
            pc::IngestAck reply{meta->seq, std::nullopt};
            // The acknowledgement names this segment and the end of the unbroken run from 0.
            // Completing 3 while 2 is missing answers 3 with contiguous_until 1; completing 2
            // afterwards answers 2 with contiguous_until 3.
            std::uint32_t next = 0;
            while (s.held.contains(next)) ++next;
            if (next > 0) reply.contiguous_until = ovist_protocol::SegmentSeq{next - 1};
            return StandInResponse::json(200, json::to_json(reply));
          });

  builtin("POST", "/v1/ingest/clips/{clip}/video/upload", [plan_for](const SeenRequest& r) {
    auto digest = json::from_json<pc::UploadDigest>(r.body);
    if (!digest) return bad(fmt::format("the body is no UploadDigest: {}", digest.error().display()));
    // Cutting off the suffix gives the clip's target; the complete route cuts its own suffix and
    // arrives at the same key.
    const auto target = r.path.substr(0, r.path.size() - std::string_view("/upload").size());
    return StandInResponse::json(200, json::to_json(plan_for(target, *digest)));
  });

  builtin("POST", "/v1/ingest/clips/{clip}/video/complete", [complete_for](const SeenRequest& r) {
    auto done = json::from_json<pc::UploadDone>(r.body);
    if (!done) return bad(fmt::format("the body is no UploadDone: {}", done.error().display()));
    return complete_for(r.path.substr(0, r.path.size() - std::string_view("/complete").size()), *done);
  });

  builtin("POST", "/v1/ingest/derivatives/upload", [state, plan_for](const SeenRequest& r) {
    auto request = json::from_json<pc::DerivativeUploadRequest>(r.body);
    if (!request) return bad(fmt::format("the body is no derivative upload request: {}", request.error().display()));
    std::uint64_t n = 0;
    {
      std::lock_guard lock(state->m);
      // Each request takes a new number, so planning a set again gives it fresh targets: the third
      // request's files lie under "/v1/ingest/derivatives/3/". The lock ends with this block
      // because plan_for takes the same mutex.
      n = ++state->sets_planned;
    }
    pc::DerivativeUploadPlan plan;
    std::vector<std::pair<std::string, std::string>> targets;
    for (const auto& f : request->files) {
      const auto target = fmt::format("/v1/ingest/derivatives/{}/{}", n, f.file);
      plan.files.push_back(pc::DerivativeFilePlan{f.file, plan_for(target, f.digest)});
      targets.emplace_back(f.file, target);
    }
    std::lock_guard lock(state->m);
    // The key is the parsed set written out again, so the spacing of the request body does not
    // matter. A second plan for the same set replaces the first, and the completion then refers to
    // the newer targets.
    state->planned_sets[json::to_json(request->set)] = std::move(targets);
    return StandInResponse::json(200, json::to_json(plan));
  });

  builtin("POST", "/v1/ingest/derivatives/complete", [this, state, complete_for](const SeenRequest& r) {
    auto completion = json::from_json<pc::DerivativeUploadCompletion>(r.body);
    if (!completion) return bad(fmt::format("the body is no derivative completion: {}", completion.error().display()));
    const auto key = json::to_json(completion->set);
    std::vector<std::pair<std::string, std::string>> targets;
    {
      std::lock_guard lock(state->m);
      const auto it = state->planned_sets.find(key);
      if (it == state->planned_sets.end()) return bad("nothing was planned for this set");
      // Copied out, since complete_for below needs the mutex that guards the map.
      targets = it->second;
    }
    if (targets.size() != completion->files.size()) return bad("the completion lists other files than the plan");
    CloudStandIn::DerivativeSet set{key, {}};
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // Files must come in the order of the plan, under the same names. A mismatch or failed check
      // part way leaves the earlier files completed, but no set is added.
      if (targets[i].first != completion->files[i].file) return bad("the completion lists other files than the plan");
      auto checked = complete_for(targets[i].second, completion->files[i].done);
      if (checked.status != 200) return checked;
      std::lock_guard lock(m);
      // The bytes are copied from the object just completed. For a file with a stored plan and no
      // upload, this is whatever the object held before.
      set.files.emplace_back(targets[i].first, objects[targets[i].second].stored.bytes);
    }
    std::lock_guard lock(state->m);
    // Reached only when every file has passed. The planned entry is not removed, so a later
    // completion of the same set is checked against it again.
    state->sets.push_back(std::move(set));
    return StandInResponse::json(200, "{}");
  });

  builtin("GET", "/v1/games/{game}", [state](const SeenRequest& r) {
    std::lock_guard lock(state->m);
    const auto it = state->games.find(r.params.at("game"));
    if (it == state->games.end()) return not_found("no such game");
    return StandInResponse::json(200, it->second);
  });

  builtin("POST", "/v1/games/{game}/icon-suggestions", [state](const SeenRequest& r) {
    std::lock_guard lock(state->m);
    // Kept as sent: the game need not be in the catalog and the body is not examined. The
    // executable header stays optional, while a missing content type becomes an empty string.
    state->suggestions.push_back(
        CloudStandIn::IconSuggestion{r.params.at("game"), r.header("x-ovist-executable"),
                                     r.header("content-type").value_or(""), r.body});
    return StandInResponse::empty(201);
  });

  builtin(
      "GET", "/v1/stand-in/storage-log",
      [this](const SeenRequest&) {
        std::string out = "[";
        std::lock_guard lock(m);
        for (const auto& r : seen) {
          // Matches the route pattern instead of the path, so the PUTs of all objects are listed,
          // in the order of `seen`.
          if (r.route != "PUT /storage/{object}") continue;
          // Microseconds since the epoch of StandInClock; for a benchmark, the differences between
          // these numbers are what counts.
          const auto us = [](StandInClock::time_point t) {
            return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
          };
          // A length of 1 means only the opening bracket is there, so no comma goes before the
          // first entry.
          if (out.size() > 1) out += ",";
          out += fmt::format(R"({{"arrived":{},"finished":{},"bytes":{}}})", us(r.arrived), us(r.finished), r.body_size);
        }
        return StandInResponse::json(200, out + "]");
      },
      Auth::none);
}

// Returns a copy taken under the lock, which later requests do not change. A forgotten session is
// still returned; nullopt means there is no entry at all.
std::optional<CloudStandIn::IngestSession> CloudStandIn::ingest_session(std::string_view session) const {
  std::lock_guard lock(impl_->ingest->m);
  const auto it = impl_->ingest->sessions.find(std::string(session));
  if (it == impl_->ingest->sessions.end()) return std::nullopt;
  return it->second.seen;
}

void CloudStandIn::forget_session(std::string_view session) {
  std::lock_guard lock(impl_->ingest->m);
  // Indexing creates an entry for a session never announced, so ingest_session then returns an
  // empty record for it rather than nullopt.
  impl_->ingest->sessions[std::string(session)].forgotten = true;
}

// Takes effect at the next plan; plans already handed out stay as they are. `automatic` removes
// the entry and with it any part count.
void CloudStandIn::plan_target(std::string target, PlanKind kind, std::optional<std::size_t> parts) {
  std::lock_guard lock(impl_->ingest->m);
  if (kind == PlanKind::automatic) impl_->ingest->plans.erase(target);
  else impl_->ingest->plans[std::move(target)] = {kind, parts};
}

std::vector<CloudStandIn::DerivativeSet> CloudStandIn::derivative_sets() const {
  std::lock_guard lock(impl_->ingest->m);
  return impl_->ingest->sets;
}

// The record is served back word for word by the games route; nullopt removes the game, which then
// answers 404.
void CloudStandIn::catalog_game(std::string game, std::optional<std::string> record) {
  std::lock_guard lock(impl_->ingest->m);
  if (record) impl_->ingest->games[std::move(game)] = std::move(*record);
  else impl_->ingest->games.erase(game);
}

std::vector<CloudStandIn::IconSuggestion> CloudStandIn::icon_suggestions() const {
  std::lock_guard lock(impl_->ingest->m);
  return impl_->ingest->suggestions;
}

}  // namespace ovist_recorder::testing
