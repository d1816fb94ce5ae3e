// The stand-in Halvane Cloud as a program, for benchmarks and for trying the recorder by hand:
// prints its URL (and with --tls the path of its CA certificate on the next line), then serves
// until its standard input closes or it is told to stop.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "cloud_stand_in.h"

int main(int argc, char** argv) {
  CLI::App app{"A stand-in Halvane Cloud on 127.0.0.1"};
  ovist_recorder::testing::StandInOptions options;
  std::vector<std::string> codes;
  bool discard = false;
  std::vector<std::string> relayed;
  app.add_option("--port", options.port, "the port (0: any free one)");
  app.add_flag("--tls", options.tls, "serve HTTPS and WSS with a test CA of its own");
  app.add_option("--pairing-code", codes, "a pairing code to accept (once)");
  app.add_flag("--discard-objects", discard, "keep only the sizes and digests of uploaded objects");
  app.add_option("--relay-object", relayed,
                 "TRANSFER=MiB: the relay holds that many MiB of patterned bytes for the transfer");
  CLI11_PARSE(app, argc, argv);
  options.keep_objects = !discard;

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ovist_recorder::testing::CloudStandIn cloud(options);
  for (auto& code : codes) cloud.accept_pairing_code(code);
  for (const auto& spec : relayed) {
    const auto at = spec.find('=');
    if (at == std::string::npos) {
      std::cerr << "--relay-object wants TRANSFER=MiB, not " << spec << "\n";
      return 2;
    }
    const std::uint64_t size = std::stoull(spec.substr(at + 1)) << 20;
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    cloud.relay_bytes(spec.substr(0, at), std::move(bytes));
  }
  std::cout << cloud.url() << "\n";
  if (options.tls) std::cout << cloud.ca_file().string() << "\n";
  std::cout.flush();

  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    kill(getpid(), SIGTERM);
  });
  reader.detach();
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
