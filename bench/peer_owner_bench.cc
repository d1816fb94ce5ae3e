// What judging a loopback connection by its client's owner adds to accepting it: a connection
// accepted and closed (as the local API accepted one before it judged them), the same with the
// one exact lookup of the kernel's socket table that the servers make, and with the tables of
// /proc/net/tcp and tcp6 read whole (the way taken where the kernel refuses the lookup). Each
// beside the others in the same run, with 0 and 512 other connections open on the machine (the
// local API's cap), held by this process. Reported: connections per second (items_per_second).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "runtime/socket_owner.h"

namespace {

enum class Judge : std::int64_t { none, exact_lookup, tables };

struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  Listener() {
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
      std::abort();
  }
  ~Listener() { ::close(fd); }
  // A connection to it: the client's end and the accepted one.
  std::pair<int, int> connect() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) std::abort();
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) std::abort();
    return {client, accepted};
  }
};

// Args: how the accepted connection is judged, other connections held open.
void BM_Accept(benchmark::State& state) {
  const auto judge = static_cast<Judge>(state.range(0));
  // Both ends of every held connection are this process's descriptors.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const Listener listener;
  std::vector<int> held;
  for (std::int64_t i = 0; i < state.range(1); ++i) {
    const auto [client, accepted] = listener.connect();
    held.push_back(client);
    held.push_back(accepted);
  }
  std::size_t own = 0;
  for (auto _ : state) {
    const auto [client, accepted] = listener.connect();
    if (judge == Judge::exact_lookup) own += ovist_runtime::sockets::client_owner(accepted) == ::geteuid();
    if (judge == Judge::tables)
      own += ovist_runtime::sockets::client_owner(accepted, ovist_runtime::sockets::SocketTables{}) == ::geteuid();
    ::close(accepted);
    ::close(client);
  }
  benchmark::DoNotOptimize(own);
  for (const int fd : held) ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Accept)
    ->ArgNames({"judge", "held"})
    ->ArgsProduct({{static_cast<std::int64_t>(Judge::none), static_cast<std::int64_t>(Judge::exact_lookup),
                    static_cast<std::int64_t>(Judge::tables)},
                   {0, 512}})
    ->UseRealTime();

BENCHMARK_MAIN();
