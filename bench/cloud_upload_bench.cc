// A storage upload from a file beside curl: starts `cloud-stand-in --port 0 --discard-objects`
// (the program beside this one), pairs with it, asks one presigned request for a 256 MiB file and
// PUTs the file to it with put_file and with `curl -T`, in turns, three times each. Prints each
// throughput, the ratio of the medians and the largest growth of this process's resident size
// during a put_file (curl runs as its own process). Then 10,000,000 bytes go at an upload cap of
// 8,000 kbit/s and their rate is printed beside the cap.
//   bench_cloud_upload [MiB]   (default 256; goals: at least 0.9x curl, under 8 MiB growth)
// With `worker`, a clip of that size (default 1024 MiB) goes up through the upload worker (hash,
// part digests, plan, 64 MiB parts, completion) from a library in a scratch folder, beside
// `sha256sum` and then `curl -T` of the same file to a presigned request of the same stand-in, in
// turns, three times each. The byte phase (the first storage PUT's arrival to the last one's end)
// is read from the stand-in's storage log; CPU time is this process's for the worker, the
// children's for the peer.
//   bench_cloud_upload worker [MiB]   (goals: byte phase at least 0.8x curl's throughput, CPU
//                                      per MiB within 1.5x of sha256sum plus curl)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "protocol/cloud/device.h"
#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/handle.h"
#include "recorder/cloud/upload/worker.h"
#include "recorder/data_dir_lock.h"
#include "recorder/library/clips.h"
#include "recorder/library/library.h"
#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "recorder/platform/secret_key_store.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "stand_in_bench.h"
#include "memory_secret_key_store.h"

namespace {

namespace fs = std::filesystem;
namespace client = ovist_recorder::cloud::client;
namespace pc = ovist_protocol::cloud;
namespace json = ovist_protocol::json;
using Clock = std::chrono::steady_clock;
using ovist_runtime::Task;
using namespace bench;

constexpr std::string_view kCode = "BENCH-1";

// Fills the file from a 1 MiB buffer with bytes worked out from their offset: offset 1 gives 31,
// offset 4096 gives 1. Both terms of the formula are 0 modulo 256 at multiples of 1 MiB, so the
// pattern starts again at each block. A size of 0 leaves an empty file.
void write_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((done + i) * 31 + (done + i) / 4096) & 0xFF);
    // The last write is cut to what is left, so a size need not be a multiple of 1 MiB: for 1.5
    // MiB the second write takes 524,288 bytes.
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
}

// One presigned request for the first `size` bytes of the file: the stand-in's plan for a digest
// whose first part MD5 covers them all (its first request then takes the whole range).
pc::PresignedRequest presigned(ovist_runtime::Runtime& rt, const client::CloudClient& cloud, const std::string& target,
                               const fs::path& file, std::uint64_t size) {
  // The storage checks only the MD5; the SHA-256 is that of the whole file either way.
  const auto md5 = ovist_recorder::checksum::part_md5s_blocking(file, size).value();
  pc::UploadDigest digest{size, ovist_recorder::checksum::hash_file_blocking(file).value(), {md5.at(0)}};
  // The lambda captures nothing and takes its inputs by value, so they are held in the coroutine's
  // own frame while it is suspended.
  auto plan = rt.block_on([](client::CloudClient c, std::string url, pc::UploadDigest d) -> Task<client::CloudResult<pc::UploadPlan>> {
    co_return co_await client::send_json(c, std::move(url), d);
  }(cloud, client::api_url(cloud, "/stand-in/objects/" + target + "/upload"), digest));
  if (!plan) throw std::runtime_error("no plan: " + plan.error().display());
  // Both plan shapes come down to one request. Whatever is not Single is read as Multipart, so a
  // further kind of plan would need its own branch here.
  if (const auto* single = plan->get<pc::UploadPlan::Single>()) return single->put;
  return plan->get<pc::UploadPlan::Multipart>()->parts.at(0);
}

// The outcome of one upload, whichever side made it. growth_kb stays 0 for curl, whose memory is
// not part of this process.
struct Put {
  double seconds = 0;
  long growth_kb = 0;
  bool ok = false;
};

// Uploads bytes 0 to `size` of the file and waits for the reply. A transport error is printed and
// gives ok = false; a reply with a status other than 200 also gives ok = false, but without a
// message here.
Put put_file(ovist_runtime::Runtime& rt, const client::CloudClient& cloud, const pc::PresignedRequest& request,
             const fs::path& file, std::uint64_t size, std::shared_ptr<client::Pacer> pacer) {
  // Has to exist before the upload starts, since the growth read from it below is meant to cover
  // the whole transfer.
  PeakRss peak;
  const auto start = Clock::now();
  auto reply = rt.block_on([](client::CloudClient c, pc::PresignedRequest r, fs::path f, std::uint64_t n,
                              std::shared_ptr<client::Pacer> p) -> Task<client::CloudResult<client::HttpResponse>> {
    co_return co_await client::put_file(c, r, f, 0, n, p);
  }(cloud, request, file, size, std::move(pacer)));
  // The time is taken before the memory figure is read, so that reading it does not count as
  // upload time.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long growth = peak.growth_kb();
  if (!reply) std::fprintf(stderr, "put_file failed: %s\n", reply.error().display().c_str());
  return Put{seconds, growth, reply.has_value() && reply->status == 200};
}

// Sends the same request with curl. The presigned headers are passed on one by one, as the request
// was made out with them. `-f` turns an HTTP error status into a non-zero exit, which is why exit
// status 0 can stand for success. The time includes starting the process and waiting for its end.
Put curl_put(const pc::PresignedRequest& request, const fs::path& file) {
  std::vector<std::string> argv{"curl", "-sS", "-f", "-o", "/dev/null", "-T", file.string()};
  for (const auto& h : request.headers) {
    argv.emplace_back("-H");
    argv.push_back(h.name + ": " + h.value);
  }
  argv.push_back(request.url);
  const auto start = Clock::now();
  const auto child = spawn(argv, false);
  // A child that did not start has no pid to wait for; -1 makes the result count as failed.
  const int status = child.pid > 0 ? wait_for(child.pid) : -1;
  return Put{std::chrono::duration<double>(Clock::now() - start).count(), 0, status == 0};
}

int run(int argc, char** argv) {
  // The argument is in MiB, and the shift makes it bytes: 256 becomes 268,435,456.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t size = mib << 20;
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/bench-cloud-upload-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const Scratch scratch{pattern};
  const fs::path& root = scratch.root;
  const fs::path file = root / "upload.bin";
  write_file(file, size);

  // Declared after `scratch`, so it is destroyed before it: the server object goes first, then the
  // scratch folder's.
  const StandInProgram server(kCode);
  const std::string& url = server.url();
  if (url.empty()) return 1;

  int exit_code = 0;
  {
    ovist_runtime::Runtime rt;
    auto http = std::make_shared<client::HttpClient>();
    const auto token = pair_device(rt, *http, url, kCode, ovist_protocol::DeviceId::generate());
    const auto cloud = client::make_client(http, url, url, token);
    const auto request = presigned(rt, cloud, "bench", file, size);
    // No cap is set on this one, so the comparison with curl runs through the same put_file call
    // as the capped upload further down.
    auto unpaced = std::make_shared<client::Pacer>();

    std::vector<double> ours, theirs;
    long growth = 0;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
      const auto c = curl_put(request, file);
      const auto p = put_file(rt, cloud, request, file, size, unpaced);
      // A failure in any round sticks. The failed round's rate still enters the medians, so the
      // note at the end of the summary line is what tells that they cannot be relied on.
      ok = ok && c.ok && p.ok;
      // Bytes to MiB, then over the seconds: 256 MiB in 0.5 s gives 512 MiB/s.
      theirs.push_back(static_cast<double>(size) / (1 << 20) / c.seconds);
      ours.push_back(static_cast<double>(size) / (1 << 20) / p.seconds);
      growth = std::max(growth, p.growth_kb);
      std::printf("round %d: put_file %.0f MiB/s, curl -T %.0f MiB/s, put_file RSS growth %.1f MiB\n", round + 1,
                  ours.back(), theirs.back(), static_cast<double>(p.growth_kb) / 1024);
    }
    // The ratio of the two medians, not the median of the per-round ratios, so one slow round on
    // either side has little effect.
    const double ratio = median(ours) / median(theirs);
    std::printf("%llu MiB: put_file median %.0f MiB/s, curl -T median %.0f MiB/s, ratio %.2f (goal >= 0.90); largest RSS "
                "growth %.1f MiB (goal < 8)%s\n",
                static_cast<unsigned long long>(mib), median(ours), median(theirs), ratio,
                static_cast<double>(growth) / 1024, ok ? "" : "; SOME UPLOADS FAILED");

    // These bytes are 80,000 kbit, so at the cap of 8,000 kbit/s the upload should take about 10
    // s. They are the first part of the same file, which must therefore be at least this long: 10
    // MiB (10,485,760 bytes) is enough.
    constexpr std::uint64_t kPacedBytes = 10'000'000;
    constexpr std::uint32_t kCap = 8'000;
    // A request of its own is needed because the one above was planned for the digest and length
    // of the whole file.
    const auto paced_request = presigned(rt, cloud, "paced", file, kPacedBytes);
    auto paced = std::make_shared<client::Pacer>();
    paced->set_cap(kCap);
    const auto p = put_file(rt, cloud, paced_request, file, kPacedBytes, paced);
    // Kilobits are 1000 bits here, as in the cap. An upload that took 10.2 s would give 7,843
    // kbit/s, printed as 0.980x the cap.
    const double kbps = static_cast<double>(kPacedBytes) * 8 / 1000 / p.seconds;
    std::printf("capped at %u kbit/s: %llu bytes in %.2f s, %.0f kbit/s (%.3fx the cap)%s\n", kCap,
                static_cast<unsigned long long>(kPacedBytes), p.seconds, kbps, kbps / kCap, p.ok ? "" : "; FAILED");
    // The exit code tells whether the uploads worked. A missed goal for the ratio or the memory
    // growth is only printed.
    exit_code = ok && p.ok ? 0 : 1;
  }
  return exit_code;
}


// CPU seconds of this process or of its waited-for children.
double cpu_seconds(int who) {
  // Zeroed first, so a failed getrusage gives 0 seconds and not stray values.
  rusage u{};
  ::getrusage(who, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  // User and system time together, so the kernel's share of reading files and sending on sockets
  // is counted too.
  return s(u.ru_utime) + s(u.ru_stime);
}

// One PUT in the form byte_phase works on, with its times already turned into seconds.
struct StoragePut {
  double arrived = 0;   // seconds on the monotonic clock
  double finished = 0;
  std::uint64_t bytes = 0;
};
struct StoragePutRecord {
  std::int64_t arrived = 0;
  std::int64_t finished = 0;
  std::uint64_t bytes = 0;
  static constexpr std::string_view kJsonName = "StoragePut";
  static constexpr auto fields() {
    return json::fields(json::field("arrived", &StoragePutRecord::arrived),
                        json::field("finished", &StoragePutRecord::finished),
                        json::field("bytes", &StoragePutRecord::bytes));
  }
  bool operator==(const StoragePutRecord&) const = default;
};

// The storage PUTs the stand-in has read so far, in arrival order.
std::vector<StoragePut> storage_log(ovist_runtime::Runtime& rt, client::HttpClient& http, const std::string& url) {
  // The log keeps growing over the run. Callers therefore note its length before an upload and
  // later pass that as `skip` to byte_phase, which leaves the earlier PUTs out.
  client::HttpRequest ask;
  ask.url = url + "/v1/stand-in/storage-log";
  auto reply = rt.block_on(http.send(std::move(ask)));
  if (!reply) throw std::runtime_error("no storage log: " + reply.error().text);
  auto records = json::from_json<std::vector<StoragePutRecord>>(reply->body);
  if (!records) throw std::runtime_error("unreadable storage log: " + records.error().display());
  std::vector<StoragePut> out;
  // Microseconds become seconds: 1,500,000 becomes 1.5.
  for (const auto& r : *records)
    out.push_back(StoragePut{static_cast<double>(r.arrived) / 1e6, static_cast<double>(r.finished) / 1e6, r.bytes});
  return out;
}

// MiB/s of the PUTs after the first `skip`: their bytes over the first arrival to the last end.
double byte_phase(const std::vector<StoragePut>& log, std::size_t skip, std::uint64_t* bytes = nullptr) {
  double first = 0, last = 0;
  std::uint64_t total = 0;
  // The earliest arrival and the latest end are looked for separately, because PUTs may overlap
  // and end out of order. Two of 64 MiB, from 10.0 to 10.4 s and from 10.1 to 10.5 s, make a phase
  // of 0.5 s and 256 MiB/s.
  for (std::size_t i = skip; i < log.size(); ++i) {
    // The first entry looked at always sets `first`; its starting 0 would otherwise stay below the
    // real arrival times.
    if (i == skip || log[i].arrived < first) first = log[i].arrived;
    last = std::max(last, log[i].finished);
    total += log[i].bytes;
  }
  if (bytes) *bytes = total;
  // With no PUT after `skip`, both times are still 0 and the rate is 0, without a division by
  // zero.
  return last > first ? static_cast<double>(total) / (1 << 20) / (last - first) : 0;
}

// Answers the worker's questions as an orchestrator without derivative work would.
Task<void> answer_worker(ovist_runtime::mpsc::Receiver<ovist_recorder::orchestrator::OrchestratorMessage> rx) {
  namespace messages = ovist_recorder::orchestrator::messages;
  for (;;) {
    auto message = co_await rx.recv();
    // An empty message means the channel has closed, which ends the task.
    if (!message) co_return;
    // False says that no derivatives are pending. Other messages are dropped unanswered, and it
    // does not matter here if the asker has stopped waiting for the reply.
    if (auto* ask = std::get_if<messages::DerivativesPending>(&message->value)) (void)ask->reply.send(false);
  }
}

namespace lib = ovist_recorder::library;

// One clip through the worker: queued, uploaded, the row gone. Seconds of CPU this process spent.
double worker_round(ovist_runtime::Runtime& rt, const std::shared_ptr<ovist_recorder::cloud::CloudHandle>& cloud,
                    const ovist_recorder::orchestrator::OrchestratorHandle& orchestrator, const lib::Library& library,
                    const ovist_protocol::SessionId& session, const fs::path& file, std::uint64_t size) {
  namespace pl = ovist_protocol::library;
  // A new id in each round makes this a new clip over the same file. The size is the file's real
  // one, while the range of 1 s is a mere filler that has nothing to do with the file's content.
  pl::Clip clip;
  clip.id = ovist_protocol::ClipId::generate();
  clip.session_id = session;
  clip.range = pl::MediaRange{ovist_protocol::MediaTime{0}, ovist_protocol::MediaTime{1'000'000}};
  clip.title = "bench";
  clip.created_at = ovist_protocol::now_ms();
  clip.origin = pl::ClipOrigin{pl::TimelineCutOrigin{}};
  clip.state = pl::ClipState{pl::ClipReady{}};
  clip.size = ovist_protocol::Bytes{size};
  // Kept here because the clip itself is moved into the coroutine below, and the id is needed
  // afterwards to watch the upload.
  const auto id = clip.id;
  const bool queued = rt.block_on([](lib::Library l, pl::Clip c, fs::path f) -> Task<bool> {
    const auto cid = c.id;
    if (!co_await lib::clips::insert_clip(l, std::move(c))) co_return false;
    if (!co_await lib::clips::set_clip_file(l, cid, std::move(f))) co_return false;
    auto added = co_await lib::uploads::queue_clip(l, cid, ovist_protocol::now_ms());
    // Two things must hold: the call succeeded, and it reports that the clip was in fact queued.
    co_return added && *added;
  }(library, std::move(clip), file));
  if (!queued) throw std::runtime_error("cannot queue the clip");

  // Read after the clip has been queued, so the library writes of the preparation are not charged
  // to the worker.
  const double before = cpu_seconds(RUSAGE_SELF);
  auto stop = ovist_runtime::watch::channel(false);
  auto worker = rt.spawn(ovist_recorder::cloud::upload::worker::run(cloud, orchestrator, stop.second));
  // Looks for the clip's upload row every 10 ms, up to 60,000 times, so it gives up after about
  // ten minutes.
  const bool gone = rt.block_on([](lib::Library l, ovist_protocol::ClipId c) -> Task<bool> {
    for (int i = 0; i < 60'000; ++i) {
      // The outer test is for a read that worked, the inner one for a row that is gone. A failed
      // read is not taken for a finished upload; it is tried again.
      auto path = co_await lib::uploads::get_clip_upload(l, c);
      if (path && !*path) co_return true;
      co_await ovist_runtime::time::sleep(std::chrono::milliseconds(10));
    }
    co_return false;
  }(library, id));
  // Covers the whole process, so the polling above and the task that answers the worker are
  // included.
  const double spent = cpu_seconds(RUSAGE_SELF) - before;
  // The worker is stopped and joined before the check below can throw, so it never runs on into
  // the next round or past this function.
  stop.first.send(true);
  (void)rt.block_on(worker.join());
  if (!gone) throw std::runtime_error("the clip did not go up");
  return spent;
}

// Called with the word `worker` as argv[0], so argv[1] is the size here as it is in run.
int run_worker(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib << 20;
  char pattern[] = "/tmp/bench-cloud-worker-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const Scratch scratch{pattern};
  const fs::path data = scratch.root / "data";
  const fs::path file = scratch.root / "Library" / "clips" / "bench.mp4";
  fs::create_directories(data);
  fs::create_directories(file.parent_path());
  write_file(file, size);

  const StandInProgram server(kCode);
  const std::string& url = server.url();
  if (url.empty()) return 1;
  int exit_code = 0;
  {
    ovist_runtime::Runtime rt;
    auto http = std::make_shared<client::HttpClient>();
    // One id serves for the pairing, the library's metadata, the session and the cloud handle, so
    // all of them speak of the same device.
    const auto device = ovist_protocol::DeviceId::generate();
    const auto token = pair_device(rt, *http, url, kCode, device);

    // Declared before the library, so it is destroyed after it and the folder stays locked for as
    // long as `library` exists.
    auto lock = ovist_recorder::DataDirLock::acquire(data);
    if (!lock) throw std::runtime_error("cannot lock the data folder");
    auto opened = rt.block_on([](const ovist_recorder::DataDirLock& l) -> Task<std::optional<lib::LibraryResult<lib::Library>>> {
      co_return co_await lib::Library::open(l, std::make_shared<ovist_recorder::platform::MemorySecretKeyStore>(),
                                            std::make_shared<ovist_runtime::files::PosixFileOps>());
    }(*lock));
    // `opened` is an optional around a result: `*opened` is the result, `**opened` the library.
    if (!*opened) throw std::runtime_error("cannot open the library: " + (*opened).error().message());
    const lib::Library library = std::move(**opened);
    const auto session = ovist_protocol::SessionId::generate();
    const bool prepared = rt.block_on([](lib::Library l, ovist_protocol::DeviceId d, ovist_protocol::SessionId s,
                                         fs::path dir) -> Task<bool> {
      // The session row goes in here once, because the clips of all rounds name it as theirs.
      if (!co_await l.set_meta("device_id", d.to_string())) co_return false;
      lib::sessions::NewSession ns;
      ns.id = s;
      ns.device_id = d;
      ns.kind = ovist_protocol::library::SessionKind::full;
      ns.started_at = ovist_protocol::now_ms();
      ns.dir = std::move(dir);
      co_return (co_await lib::sessions::insert_session(l, std::move(ns))).has_value();
    }(library, device, session, scratch.root / "Library" / "sessions" / session.to_string()));
    if (!prepared) throw std::runtime_error("cannot prepare the library");

    auto events = ovist_runtime::broadcast::channel<ovist_protocol::status::DaemonEvent>(1024);
    auto cloud = ovist_recorder::cloud::CloudHandle::create(ovist_recorder::cloud::CloudHandle::Init{
        .lib = library,
        .events = std::move(events.first),
        .device_id = device,
        .link = lib::cloud_link::CloudLink{url, token, url},
        .logs_dir = data / "logs",
        .http = http,
        .blocking = &rt.blocking()});
    auto inbox = ovist_runtime::mpsc::channel<ovist_recorder::orchestrator::OrchestratorMessage>(64);
    const ovist_recorder::orchestrator::OrchestratorHandle orchestrator(std::move(inbox.first));
    // Started before the first round, so that the worker finds someone to answer when it asks
    // about derivatives.
    auto answering = rt.spawn(answer_worker(std::move(inbox.second)));

    const auto api = client::make_client(http, url, url, token);
    // For curl the whole file goes in one request, made once and used again in each round.
    const auto request = presigned(rt, api, "curl", file, size);

    std::vector<double> ours_rate, theirs_rate, ours_cpu, theirs_cpu;
    for (int round = 0; round < 3; ++round) {
      // The number of PUTs logged so far; the worker's own are those that follow.
      auto seen = storage_log(rt, *http, url).size();
      const double cpu = worker_round(rt, cloud, orchestrator, library, session, file, size);
      std::uint64_t sent = 0;
      ours_rate.push_back(byte_phase(storage_log(rt, *http, url), seen, &sent));
      // CPU seconds per MiB, printed as milliseconds: 2.048 s for 1024 MiB is 2.00 ms/MiB.
      ours_cpu.push_back(cpu / static_cast<double>(mib));

      // The kernel adds a child's time to this figure when the child has been waited for. Both
      // sha256sum and curl have been by the second reading, so the difference holds the two
      // together; a child still running, such as a server, adds nothing.
      const double children = cpu_seconds(RUSAGE_CHILDREN);
      const auto hashed = spawn({"sha256sum", file.string()}, false);
      const int hash_status = hashed.pid > 0 ? wait_for(hashed.pid) : -1;
      // Read again because the worker's PUTs are in the log by now; with the old count they would
      // be taken into curl's byte phase.
      seen = storage_log(rt, *http, url).size();
      const auto c = curl_put(request, file);
      theirs_cpu.push_back((cpu_seconds(RUSAGE_CHILDREN) - children) / static_cast<double>(mib));
      theirs_rate.push_back(byte_phase(storage_log(rt, *http, url), seen));
      // The logged bytes must match the clip's size exactly, so a part that is missing or logged
      // twice fails the run even though the worker finished. A worker that does not finish throws
      // instead.
      if (!c.ok || hash_status != 0 || sent != size) exit_code = 1;
      std::printf("round %d: worker byte phase %.0f MiB/s, %.2f ms CPU/MiB; sha256sum + curl -T %.0f MiB/s, %.2f ms CPU/MiB\n",
                  round + 1, ours_rate.back(), ours_cpu.back() * 1000, theirs_rate.back(), theirs_cpu.back() * 1000);
    }
    std::printf("%llu MiB clip: byte phase median %.0f MiB/s beside curl -T %.0f MiB/s, ratio %.2f (goal >= 0.80); "
                "CPU median %.2f ms/MiB beside sha256sum + curl %.2f ms/MiB, ratio %.2f (goal <= 1.50)%s\n",
                static_cast<unsigned long long>(mib), median(ours_rate), median(theirs_rate),
                median(ours_rate) / median(theirs_rate), median(ours_cpu) * 1000, median(theirs_cpu) * 1000,
                median(ours_cpu) / median(theirs_cpu), exit_code == 0 ? "" : "; SOME UPLOADS FAILED");
    // `orchestrator` still holds the sending end, so the channel has not closed and the task would
    // go on waiting; it is ended by hand before the runtime goes.
    answering.abort();
  }
  return exit_code;
}

int run_either(int argc, char** argv) {
  // Shifts the arguments by one: with `worker 512`, run_worker sees argv[1] = "512". Without that
  // word, run gets them unchanged.
  if (argc > 1 && std::string_view(argv[1]) == "worker") return run_worker(argc - 1, argv + 1);
  return run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of(run_either, argc, argv); }
