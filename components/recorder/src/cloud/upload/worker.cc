// The worker's passes: read the queue, schedule, label, publish, wait; and what each upload's
// outcome does to the back-off, the plan-limit slots and the queue's retry times.
#include "recorder/cloud/upload/worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "recorder/cloud/upload/context.h"
#include "recorder/cloud/upload/session.h"
#include "recorder/cloud/upload/status.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "cloud/upload/log_target.h"

namespace ovist_recorder::cloud::upload::worker {
namespace {

namespace st = ovist_protocol::status;
namespace uploads = library::uploads;
namespace du = library::derivative_uploads;
using ovist_protocol::UnixMillis;
using ovist_runtime::Task;
using Instant = Clock::time_point;

constexpr auto kFirstWait = std::chrono::seconds(2);
constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr auto kProgressTick = std::chrono::seconds(1);

// An upload task's end: the worker's number of the task, and its outcome.
using Ended = std::pair<std::uint64_t, UploadOutcome>;

// What the worker keeps of a spawned upload. The progress counter is shared with the upload's
// context, and attempts is the count from before this run, from which retry_later takes the next
// delay.
struct Running {
  ovist_runtime::TaskId task = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  std::uint32_t attempts = 0;
  UploadItem item;
};

// One queue row as a candidate: what it would do now, and its retry state.
struct Candidate {
  // Empty when the row has nothing to send at the moment.
  std::optional<UploadWork> work;
  UploadItem item;
  std::uint32_t attempts = 0;
  std::optional<UnixMillis> retry_at;
};

// An error from has_changed counts as a stop, just like a value of true.
bool stopping(const ovist_runtime::watch::Receiver<bool>& shutdown) {
  return *shutdown.borrow() || !shutdown.has_changed().has_value();
}

// Picks the session's next step: announce, then segments one by one, then the end. A session that
// is announced, has no segment waiting and has not ended gets no work, and schedule passes over
// it. An ended session without a duration is sent with 0.
Candidate session_candidate(const uploads::QueuedSession& q) {
  Candidate c{std::nullopt, UploadItem::session(q.session_id), q.attempts, q.retry_at};
  if (!q.announced) c.work = UploadWork{UploadWork::OpenSession{q}};
  else if (q.next_segment) c.work = UploadWork{UploadWork::SessionSegment{q.session_id, *q.next_segment}};
  else if (q.ended_at)
    c.work = UploadWork{UploadWork::EndSession{q.session_id, *q.ended_at, q.duration.value_or(ovist_protocol::MediaTime{0})}};
  return c;
}

// "2s"
std::string seconds_text(std::chrono::seconds s) { return fmt::format("{}s", s.count()); }

// Owns the upload loop. The scheduling state is touched only by the loop's own coroutines; an
// upload task gets its own UploadContext and reports back through the shared progress counter and
// its Ended value, so these fields need no lock.
class Worker {
 public:
  Worker(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
         ovist_runtime::watch::Receiver<bool> shutdown, WorkerOptions options, ovist_runtime::Executor ex)
      : cloud_(std::move(cloud)),
        control_(cloud_->uploads()),
        orchestrator_(std::move(orchestrator)),
        shutdown_(std::move(shutdown)),
        link_watch_(cloud_->watch_link()),
        wall_(options.wall_clock ? std::move(options.wall_clock)
                                 : std::function<UnixMillis()>(&ovist_protocol::now_ms)),
        tasks_(std::move(ex)) {}

  // A failed reconcile is logged and the loop still runs on the queue as it stands. The shutdown
  // value is tested before each pass, because wait also returns true when that value has merely
  // changed.
  Task<void> run() {
    auto reconciled = co_await uploads::reconcile_queue(cloud_->library());
    if (!reconciled)
      OVIST_LOG_ERROR(kTarget, "cannot reconcile the upload queue", {"err", reconciled.error().message()});
    for (;;) {
      if (stopping(shutdown_)) co_return;
      co_await pass();
      if (!co_await wait()) co_return;
    }
  }

 private:
  // The order matters: the finished network wait is cleared before schedule tests it, and the
  // state is derived afterwards from the same rows. When the queue cannot be read, rows stays
  // empty and nothing is started in this pass.
  Task<void> pass() {
    const auto client = cloud_client(*cloud_);
    auto read = co_await uploads::next_session_work(cloud_->library());
    uploads::UploadWork rows;
    if (read) rows = std::move(*read);
    else OVIST_LOG_ERROR(kTarget, "cannot read the upload queue", {"err", read.error().message()});

    const auto now = cloud_->clock()->now();
    // delay_ keeps its doubled value here, so if the next try is offline too, the wait grows.
    if (deadline_ && now >= *deadline_) deadline_.reset();
    // Wakes are collected anew in each pass; one left over from the last pass would already lie in
    // the past and make the timer fire at once.
    next_wake_.reset();
    // Paused, unlinked or waiting for the network, the worker starts nothing new, but uploads
    // already in flight are not stopped here.
    if (client && !control_->paused() && !deadline_) schedule(*client, rows, now);
    if (deadline_) wake_at(*deadline_);

    // Derivatives don't count: with nothing else in the queue they are sent while the state reads
    // Idle.
    const bool queued = !rows.sessions.empty() || !rows.clips.empty();
    if (!queued) {
      storage_limit_.reset();
      streaming_limit_.reset();
    }
    std::optional<UnixMillis> offline_until;
    if (deadline_) offline_until = retry_at_;
    auto state = upload_state(StateInputs{queued, client.has_value(), control_->paused(), offline_until,
                                          storage_limit_, streaming_limit_});

    auto summary = co_await uploads::upload_queue(cloud_->library());
    if (!summary) {
      OVIST_LOG_ERROR(kTarget, "cannot summarize the upload queue", {"err", summary.error().message()});
      co_return;
    }
    std::vector<RunningUpload> running;
    for (const auto& entry : in_flight_) running.push_back(RunningUpload{entry.second.item, entry.second.progress->load()});
    const auto rate = control_->meter()->bytes_per_second();
    auto status = upload_status(std::move(state), std::move(*summary), running, rate, control_->pacer()->cap_kbps());
    // Keeps passes coming once a second while something runs or a speed is still shown, so that
    // progress moves and the shown speed can fall to 0 after the last upload.
    if (status.bytes_per_second != 0 || !in_flight_.empty()) wake_at(now + kProgressTick);
    publish(std::move(status), now);
  }

  // Starts candidates until the limit is reached. The order of the three loops is the priority:
  // sessions, then derivatives, then clips.
  void schedule(const client::CloudClient& client, const uploads::UploadWork& rows, Instant now) {
    std::size_t limit = 3;
    // While capturing, one upload may run, or none if something is being played back; with a limit
    // of 0 the loop below returns at its first candidate. Playbacks have no effect when nothing is
    // captured.
    if (control_->capturing()) limit = control_->playbacks() == 0 ? 1 : 0;
    std::vector<Candidate> candidates;
    for (const auto& q : rows.sessions) candidates.push_back(session_candidate(q));
    for (const auto& d : rows.derivatives)
      candidates.push_back(Candidate{UploadWork{UploadWork::Derivatives{d}}, UploadItem::derivatives(d.session_id),
                                     d.derivatives_attempts, d.derivatives_retry_at});
    for (const auto& c : rows.clips)
      candidates.push_back(Candidate{UploadWork{UploadWork::Clip{c}}, UploadItem::clip(c.clip_id), c.attempts, c.retry_at});

    const auto wall_now = wall_();
    for (auto& c : candidates) {
      if (in_flight_.size() >= limit) return;
      if (std::any_of(in_flight_.begin(), in_flight_.end(), [&](const auto& r) { return r.second.item == c.item; }))
        continue;
      // Retry times are wall-clock times, but the timer runs on the cloud handle's clock, so only
      // the remaining span is carried over: a retry at 15000 with the wall at 12000 wakes the
      // worker at now plus 3000 ms.
      if (c.retry_at && c.retry_at->value > wall_now.value) {
        wake_at(now + std::chrono::milliseconds(c.retry_at->value - wall_now.value));
        continue;
      }
      if (!c.work) continue;
      start(client, std::move(*c.work), c.attempts);
    }
  }

  // The serial is the key of in_flight_, chosen before the spawn so that the task can carry it
  // back in its result; the task id is known only afterwards.
  void start(const client::CloudClient& client, UploadWork work, std::uint32_t attempts) {
    const auto serial = ++serial_;
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Taken before work is moved into the task.
    auto item = work.item();
    UploadContext context{client, cloud_, orchestrator_, progress, wall_};
    // Captures nothing on purpose: the lambda object is gone when start returns, while its
    // coroutine may still run. Parameters are kept in the coroutine's frame, captures would not
    // be.
    auto body = [](std::uint64_t n, UploadWork w, UploadContext ctx) -> Task<Ended> {
      auto outcome = co_await ingest_session(std::move(w), std::move(ctx));
      co_return Ended{n, std::move(outcome)};
    };
    const auto task = tasks_.spawn(body(serial, std::move(work), std::move(context)));
    in_flight_.emplace(serial, Running{task, std::move(progress), attempts, std::move(item)});
  }

  // Keeps the earliest of the wakes asked for, so callers need not know of each other.
  void wake_at(Instant at) {
    if (!next_wake_ || at < *next_wake_) next_wake_ = at;
  }

  // A dropped status is neither stored nor sent. Any other is stored for readers, and only an
  // announced one also goes out as an event; the store comes first because the event moves the
  // status away.
  void publish(st::UploadStatus status, Instant now) {
    const auto offered = announcer_.offer(status, now);
    // Progress kept back within the second after an announcement goes out when it has passed.
    if (const auto due = announcer_.due()) wake_at(*due);
    if (offered == st::UploadAnnouncer::Outcome::dropped) return;
    control_->store_status(status);
    if (offered == st::UploadAnnouncer::Outcome::announce)
      emit_event(*cloud_, st::DaemonEvent{st::DaemonEvent::UploadsChanged{std::move(status)}});
  }

  // False when the worker must stop.
  Task<bool> wait() {
    // Must keep the order of the arguments to select, since both index() and std::get rely on it.
    enum Source { kEnded, kWoken, kConnected, kLink, kTimer, kShutdown };
    // A source that cannot fire stands in for the task set while it is empty, and for the timer
    // while no wake is set.
    auto ending = [this]() -> Task<std::optional<ovist_runtime::JoinResult<Ended>>> {
      if (tasks_.empty()) co_await ovist_runtime::never();
      co_return co_await tasks_.join_next();
    };
    auto timing = [this]() -> Task<void> {
      if (!next_wake_) co_await ovist_runtime::never();
      co_await cloud_->clock()->sleep_until(*next_wake_);
    };
    auto first = co_await ovist_runtime::select(ending(), control_->wake_notification().notified(),
                                                control_->connected_notification().notified(), link_watch_.changed(),
                                                timing(), shutdown_.changed());
    switch (first.index()) {
      case kEnded:
        if (auto& done = std::get<kEnded>(first)) co_await finished(std::move(*done));
        co_return true;
      case kConnected:
        // A new connection ends the network wait early and puts the next one back to 2 s, so the
        // coming pass can start uploads again.
        deadline_.reset();
        delay_ = kFirstWait;
        co_return true;
      case kLink:
        // A link change needs no handling of its own, as each pass asks for the client afresh. A
        // watch that yields no value stops the worker.
        co_return std::get<kLink>(first).has_value();
      case kShutdown:
        co_return std::get<kShutdown>(first).has_value();
      // A wake-up or the timer just calls for another pass.
      default:
        co_return true;
    }
  }

  // Applies an upload's outcome to the shared state. Success and offline return early; refused and
  // failed go on to record a retry time for the item.
  Task<void> finished(ovist_runtime::JoinResult<Ended> done) {
    std::uint64_t serial = 0;
    UploadOutcome outcome;
    if (done) {
      serial = done->first;
      outcome = std::move(done->second);
    } else {
      // A task that ended without a result has no serial to give, so its entry is found by task
      // id. Serials start at 1, so 0 matches no entry if the search fails.
      for (const auto& entry : in_flight_)
        if (entry.second.task == done.error().id()) serial = entry.first;
      outcome = UploadOutcome::failed(done.error().message());
    }
    const auto found = in_flight_.find(serial);
    if (found == in_flight_.end()) co_return;
    // Moved out before the erase destroys it; retry_later still needs the item and its attempts.
    const auto entry = std::move(found->second);
    in_flight_.erase(found);

    switch (outcome.kind) {
      case UploadOutcome::Kind::success:
        // Any success shows that the cloud can be reached, so a wait begun by another upload is
        // dropped as well. The streaming limit is lifted only by a session's success, since a clip
        // or derivatives going through says nothing about it.
        deadline_.reset();
        delay_ = kFirstWait;
        storage_limit_.reset();
        if (entry.item.kind == UploadItem::Kind::session) streaming_limit_.reset();
        co_return;
      case UploadOutcome::Kind::offline:
        // Uploads that fail together in one outage count once. Without this test three of them
        // would push the wait from 2 s to 8 s at once. The item gets no retry time and no attempt,
        // as the fault is not its own.
        if (deadline_) co_return;
        deadline_ = cloud_->clock()->now() + delay_;
        retry_at_ = UnixMillis{wall_().value + std::chrono::duration_cast<std::chrono::milliseconds>(delay_).count()};
        OVIST_LOG_INFO(kTarget, "cloud unreachable; uploads wait", {"error", outcome.text},
                       {"retry_in", seconds_text(delay_)});
        // Successive waits are 2, 4, 8, 16, 32 and then 60 seconds.
        delay_ = std::min<std::chrono::seconds>(delay_ * 2, kLongestWait);
        co_return;
      case UploadOutcome::Kind::refused:
        // A refusal is still an answer, so the network wait ends. The limit is kept for the
        // status, and the item is retried later like a failed one.
        deadline_.reset();
        delay_ = kFirstWait;
        if (outcome.limit) {
          if (outcome.limit->is<st::PlanLimit::StorageFull>()) storage_limit_ = outcome.limit;
          else if (outcome.limit->is<st::PlanLimit::StreamingNotIncluded>() ||
                   outcome.limit->is<st::PlanLimit::StreamingPcs>())
            streaming_limit_ = outcome.limit;
        }
        break;
      case UploadOutcome::Kind::failed:
        break;
    }
    co_await retry_later(entry, outcome.text);
  }

  // Stores the item's next try in the library, where the next pass reads it back as retry_at. If
  // that write fails, the error is logged and the row keeps its former retry state.
  Task<void> retry_later(const Running& entry, const std::string& text) {
    const auto delay = static_cast<std::int64_t>(retry_delay_seconds(entry.attempts));
    const UnixMillis at{wall_().value + delay * 1000};
    OVIST_LOG_WARN(kTarget, "upload failed; retrying", {"item", entry.item.display()}, {"error", text},
                   {"attempts", entry.attempts + 1});
    library::LibraryResult<std::int64_t> recorded;
    const auto id = entry.item.id;
    const auto& lib = cloud_->library();
    std::string error = text;
    switch (entry.item.kind) {
      case UploadItem::Kind::session:
        // The parse is dereferenced unchecked here and below, so an item's id must stay the text
        // form that parse accepts.
        recorded = co_await uploads::retry_session_later(lib, *ovist_protocol::SessionId::parse(id), at, std::move(error));
        break;
      case UploadItem::Kind::clip:
        recorded = co_await uploads::retry_clip_later(lib, *ovist_protocol::ClipId::parse(id), at, std::move(error));
        break;
      case UploadItem::Kind::derivatives:
        // Derivatives keep no error text; it appears only in the log.
        recorded = co_await du::retry_derivatives_later(lib, *ovist_protocol::SessionId::parse(id), at);
        break;
    }
    if (!recorded) OVIST_LOG_ERROR(kTarget, "cannot record an upload retry", {"err", recorded.error().message()});
  }

  // Must stay the first field: control_ and link_watch_ are initialized from it, and members are
  // initialized in the order of their declaration.
  std::shared_ptr<CloudHandle> cloud_;
  std::shared_ptr<UploadControl> control_;
  orchestrator::OrchestratorHandle orchestrator_;
  ovist_runtime::watch::Receiver<bool> shutdown_;
  ovist_runtime::watch::Receiver<std::optional<LinkState>> link_watch_;
  std::function<UnixMillis()> wall_;
  // Declared after what its tasks were handed, so that dropping it cancels them first.
  ovist_runtime::JoinSet<Ended> tasks_;
  std::map<std::uint64_t, Running> in_flight_;
  std::uint64_t serial_ = 0;
  // The network wait: its end on both clocks, and the next wait's length.
  std::optional<Instant> deadline_;
  // The wall-clock twin of deadline_, used only for the status and meaningful only while deadline_
  // is set.
  UnixMillis retry_at_{};
  std::chrono::seconds delay_ = kFirstWait;
  // The limits only shape the published state; schedule doesn't look at them. They last until a
  // success lifts them or the queue holds no session and no clip.
  std::optional<st::PlanLimit> storage_limit_;
  std::optional<st::PlanLimit> streaming_limit_;
  st::UploadAnnouncer announcer_;
  std::optional<Instant> next_wake_;
};

}  // namespace

// Doubles from 1 s and stops at 300: attempts 0 gives 1, 3 gives 8, 8 gives 256, and 9 gives 512,
// cut to 300. Capping the exponent keeps the shift within 64 bits for any count.
std::uint64_t retry_delay_seconds(std::uint32_t attempts) {
  return std::min<std::uint64_t>(std::uint64_t{1} << std::min<std::uint32_t>(attempts, 9), 300);
}

// The Worker lives in this coroutine's frame, so destroying the coroutine also destroys the task
// set with its uploads.
Task<void> run(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
               ovist_runtime::watch::Receiver<bool> shutdown, WorkerOptions options) {
  const auto ex = co_await ovist_runtime::asio::this_coro::executor;
  Worker worker(std::move(cloud), std::move(orchestrator), std::move(shutdown), std::move(options), ex);
  co_await worker.run();
}

}  // namespace ovist_recorder::cloud::upload::worker
