// Direct playback to an aiortc viewer on loopback (the recorder tests' viewer script, its
// candidates on 127.0.0.1): a session of 4 MiB-less-1,000-byte segments (256 MiB by default, so
// that every piece ends in a short message) served through the recorder's serve with the viewer's
// offer, its own WebRTC stack on a socket of 127.0.0.1 and its channel sender; beside it the
// recorder tests' aiortc sender script sends the same pieces the same way (each piece's text, its
// bytes in 64 KiB messages held back above 1 MiB buffered, the end) to the same viewer script.
// `cloud-stand-in` (beside this program) takes the progress reports. Three rounds each, in turns.
// A transfer is timed from the viewer's "open" to its reading the end; the recorder's CPU time is
// this process's getrusage over that span (nothing else runs in it meanwhile), the sender's its
// own getrusage from its channel's opening to its last message leaving its buffer. Every piece's
// size, message sizes and SHA-256 as the viewer saw them are checked against the plan.
//   bench_direct_playback [MiB]   (goals: at least 0.95x the aiortc sender's throughput; at most
//                                  a quarter of its CPU time per MiB)
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "playback_bench.h"
#include "protocol/json.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "direct_viewer_lines.h"
#include "support/viewer_process.h"

namespace {

namespace fs = std::filesystem;
namespace pd = ovist_recorder::cloud::playback::direct;
namespace ps = ovist_protocol::settings;
using Clock = std::chrono::steady_clock;
using ovist_webrtc::testing::hex;
using ovist_webrtc::testing::unhex;
using ovist_webrtc::testing::ViewerProcess;
using namespace bench;
using ovist_recorder::testing::delivery_lines;
using ovist_recorder::testing::kEndMessage;
using ovist_recorder::testing::piece_message;
using namespace std::chrono_literals;

constexpr std::string_view kCode = "BENCH-DIRECT";
constexpr std::uint64_t kSegmentBytes = (4 << 20) - 1000;
constexpr std::int64_t kSegmentMicros = 2'000'000;
constexpr auto kLine = 120s;  // a guard against hangs: the next line of a peer

fs::path scripts() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "direct_viewers"; }

ViewerProcess::Command python(const std::string& script, std::vector<std::string> options) {
  std::vector<std::string> argv{"/usr/bin/python3", (scripts() / script).string()};
  argv.insert(argv.end(), options.begin(), options.end());
  return {argv};
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::string line_of(ViewerProcess& peer, std::string_view what) {
  auto line = peer.wait_line(kLine);
  if (!line) throw std::runtime_error(fmt::format("no {} line", what));
  return *line;
}

struct Transfer {
  double seconds = 0;
  double cpu = 0;
  bool intact = false;
};

// From the viewer's "open" to its end line; whether it saw exactly the plan.
Transfer receive(ViewerProcess& viewer, const ps::PlaybackPlan& plan, const std::function<double()>& cpu_now) {
  while (line_of(viewer, "open") != "open") {
  }
  const auto begin = Clock::now();
  const double cpu_begin = cpu_now ? cpu_now() : 0;
  std::vector<std::string> seen{"open"};
  const std::string last = "text " + hex(kEndMessage);
  do seen.push_back(line_of(viewer, "piece"));
  while (seen.back() != last);
  Transfer t{std::chrono::duration<double>(Clock::now() - begin).count(), cpu_now ? cpu_now() - cpu_begin : 0, false};
  const auto want = delivery_lines(plan);
  t.intact = seen == want;
  return t;
}

Transfer from_recorder(ovist_runtime::Runtime& rt, const PlaybackLibrary& library, std::optional<ps::PlaybackPlan>& plan) {
  ViewerProcess viewer(python("aiortc_viewer.py", {"--addresses", "127.0.0.1"}));
  const std::string offer = line_of(viewer, "offer");
  if (!offer.starts_with("offer ")) throw std::runtime_error("the viewer made no offer");
  const auto id = ovist_protocol::PlaybackId::generate();
  auto served = serve(rt, library.handle(), library.source(), id,
                      ovist_recorder::cloud::playback::DirectRequest{unhex(offer.substr(6)), {}});
  if (!served) throw std::runtime_error("serve failed: " + served.error());
  if (!served->answer) throw std::runtime_error("the recorder did not take the offer");
  plan = *served;
  viewer.write_line("answer " + hex(*served->answer));
  const Transfer t = receive(viewer, *served, cpu_seconds);
  wait_ended(*library.handle(), id);
  viewer.write_line("bye");
  return t;
}

Transfer from_aiortc(const fs::path& manifest, const ps::PlaybackPlan& plan) {
  ViewerProcess viewer(python("aiortc_viewer.py", {"--addresses", "127.0.0.1"}));
  ViewerProcess sender(python("aiortc_sender.py", {"--manifest", manifest.string(), "--addresses", "127.0.0.1"}));
  sender.write_line(line_of(viewer, "offer"));
  viewer.write_line(line_of(sender, "answer"));
  Transfer t = receive(viewer, plan, nullptr);
  const auto cpu_of = [&](const std::string& line) {
    if (!line.starts_with("cpu ")) throw std::runtime_error("the sender said " + line);
    return std::strtod(line.c_str() + 4, nullptr);
  };
  const double opened = cpu_of(line_of(sender, "cpu"));
  t.cpu = cpu_of(line_of(sender, "cpu")) - opened;
  sender.write_line("bye");
  viewer.write_line("bye");
  return t;
}

int run(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::size_t count = std::max<std::size_t>(1, ((mib << 20) + kSegmentBytes - 1) / kSegmentBytes);
  const double total_mib = static_cast<double>(count * kSegmentBytes) / (1 << 20);
  char pattern[] = "/tmp/bench-direct-playback-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const Scratch scratch{pattern};
  const std::vector<fs::path> files = write_segments(scratch.root / "footage", count, kSegmentBytes);
  const StandInProgram server(kCode);
  if (server.url().empty()) return 1;

  bool ok = true;
  {
    ovist_runtime::Runtime rt;
    // The recorder's own stack and sockets, on loopback only.
    auto interfaces = std::make_shared<pd::FixedInterfaces>(std::vector<pd::InterfaceAddress>{
        {.name = "lo", .index = 1, .up = true, .address = ovist_recorder::net::Ipv4SocketAddress{{127, 0, 0, 1}, 0}}});
    auto opener = pd::peer::opener(pd::peer::PeerPlatform{.stack = pd::webrtc_stack(),
                                                          .interfaces = interfaces,
                                                          .resolver = pd::system_host_resolver(rt.blocking()),
                                                          .mdns = pd::asio_mdns(rt.executor(), interfaces),
                                                          .clock = ovist_recorder::cloud::system_clock()});
    const PlaybackLibrary library(rt, scratch.root / "data", files, kSegmentBytes, kSegmentMicros, server.url(), kCode,
                                  std::move(opener));

    std::vector<double> ours, theirs, our_cpu, their_cpu;
    std::optional<ps::PlaybackPlan> plan;
    const fs::path manifest = scratch.root / "manifest";
    for (int round = 0; round < 3; ++round) {
      const Transfer a = from_recorder(rt, library, plan);
      if (round == 0) {
        std::ofstream out(manifest);
        for (std::size_t i = 0; i < plan->pieces.size(); ++i)
          out << "text " << hex(piece_message(plan->pieces[i])) << "\nfile " << files[i].string() << "\n";
        out << "text " << hex(kEndMessage) << "\n";
      }
      const Transfer b = from_aiortc(manifest, *plan);
      ok = ok && a.intact && b.intact;
      ours.push_back(total_mib / a.seconds);
      theirs.push_back(total_mib / b.seconds);
      our_cpu.push_back(a.cpu / total_mib * 1000);
      their_cpu.push_back(b.cpu / total_mib * 1000);
      std::printf("round %d: recorder %.1f MiB/s, %.2f ms CPU/MiB%s; aiortc sender %.1f MiB/s, %.2f ms CPU/MiB%s\n",
                  round + 1, ours.back(), our_cpu.back(), a.intact ? "" : " (NOT INTACT)", theirs.back(),
                  their_cpu.back(), b.intact ? "" : " (NOT INTACT)");
      std::fflush(stdout);
    }
    std::printf("%zu pieces, %.0f MiB: recorder median %.1f MiB/s, aiortc sender median %.1f MiB/s, ratio %.2f (goal >= "
                "0.95); CPU per MiB median %.2f ms against %.2f ms, ratio %.2f (goal <= 0.25)%s\n",
                count, total_mib, median(ours), median(theirs), median(ours) / median(theirs), median(our_cpu),
                median(their_cpu), median(our_cpu) / median(their_cpu), ok ? "" : "; SOME TRANSFERS WERE NOT INTACT");
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of(run, argc, argv); }
