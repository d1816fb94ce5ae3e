// Peak memory of reading one large text frame, by shape: each frame is built and read in a
// process of its own, and the peak resident size (VmHWM) is printed beside the frame's size.
//   bench_frame_memory [MiB]   (default 64, the message limit of the local API)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <variant>

#include "protocol/api/frame.h"

namespace {

using ovist_protocol::api::ClientMessage;
using ovist_protocol::api::FrameClose;
using ovist_protocol::api::read_text_frame;
using ovist_protocol::api::ServerMessage;

// Fills `out` with copies of `piece` separated by commas until it holds about `bytes`.
void repeat(std::string& out, std::string_view piece, std::size_t bytes) {
  // The limit counts from what `out` already holds. The first piece goes in even if it is larger
  // than `bytes`; later ones only if they fit with their comma.
  std::size_t end = out.size() + bytes;
  out += piece;
  while (out.size() + piece.size() + 1 <= end) {
    out += ',';
    out += piece;
  }
}

// Depth 2 gives {"a":{"a":0}}.
std::string deep_object(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += '0';
  s.append(static_cast<std::size_t>(depth), '}');
  return s;
}

struct Shape {
  const char* name;
  // Writes the frame of about `bytes` into `out` (reserved).
  std::function<void(std::string& out, std::size_t bytes)> build;
};

// 100 levels take 5 bytes each to open and 1 to close, so with the inner 0 each copy is 601 bytes.
const std::string kDeep = deep_object(100);

// The command's junk member, tag first or tag last.
void command_with(std::string& out, std::size_t bytes, bool tag_first, const std::function<void(std::string&, std::size_t)>& junk) {
  out += R"({"id":1,"command":{)";
  // With the tag first, a reader knows the command's type before it meets the junk; with the tag
  // last, it has to get past all of the junk first.
  if (tag_first) out += R"("type":"saveReplay",)";
  out += R"("junk":)";
  // The 64 bytes held back cover the text around the junk: 48 bytes here plus the junk's own two
  // delimiters. `bytes` must be at least 64, or the unsigned subtraction wraps.
  junk(out, bytes - 64);
  if (!tag_first) out += R"(,"type":"saveReplay")";
  out += "}}";
}

void numbers(std::string& out, std::size_t bytes) {
  out += '[';
  repeat(out, "0", bytes);
  out += ']';
}

void wide(std::string& out, std::size_t bytes) {
  out += '{';
  std::size_t end = out.size() + bytes, i = 0;
  // Every key is distinct (k0, k1, ...). A member takes 6 bytes plus its digits, so the 16 spare
  // bytes fit indexes of up to ten digits.
  while (out.size() + 16 < end) {
    if (i) out += ',';
    out += "\"k";
    out += std::to_string(i++);
    out += "\":0";
  }
  out += '}';
}

void deep(std::string& out, std::size_t bytes) {
  out += '[';
  repeat(out, kDeep, bytes);
  out += ']';
}

void text(std::string& out, std::size_t bytes) {
  out += '"';
  out.append(bytes, 'x');
  out += '"';
}

const Shape kShapes[] = {
    {"numbers, tag first", [](std::string& o, std::size_t b) { command_with(o, b, true, numbers); }},
    {"numbers, tag last", [](std::string& o, std::size_t b) { command_with(o, b, false, numbers); }},
    {"wide object, tag first", [](std::string& o, std::size_t b) { command_with(o, b, true, wide); }},
    {"wide object, tag last", [](std::string& o, std::size_t b) { command_with(o, b, false, wide); }},
    {"deep objects, tag first", [](std::string& o, std::size_t b) { command_with(o, b, true, deep); }},
    {"deep objects, tag last", [](std::string& o, std::size_t b) { command_with(o, b, false, deep); }},
    {"long string, tag first", [](std::string& o, std::size_t b) { command_with(o, b, true, text); }},
    {"long string, tag last", [](std::string& o, std::size_t b) { command_with(o, b, false, text); }},
    {"numbers beside the command", [](std::string& o, std::size_t b) {
       // Here the junk sits at the top level, ahead of both the id and the command.
       o += R"({"junk":)";
       numbers(o, b - 64);
       o += R"(,"id":1,"command":{"type":"fly"}})";
     }},
};

// VmHWM of this process in KiB.
long peak_kib() {
  // The kernel keeps this high-water mark, so memory already freed still counts. Gives -1 if the
  // line is not found.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

std::string outcome(const ovist_protocol::api::FrameOutcome& o) {
  if (std::holds_alternative<ClientMessage>(o)) return "request";
  if (const auto* close = std::get_if<FrameClose>(&o)) return "close " + std::to_string(close->code);
  std::string reply = std::get<ServerMessage>(o).serialize();
  auto at = reply.find("\"message\":");
  // Skips the 10 characters of "message": so the text starts at the value; a reply without that
  // key is shown from its start.
  std::string message = at == std::string::npos ? reply : reply.substr(at + 10);
  if (message.size() > 72) message = message.substr(0, 72) + "...";
  return "reply " + message;
}

void run(const Shape& shape, std::size_t bytes) {
  std::string frame;
  // Reserving avoids regrowth while building, which could leave freed blocks for the read to reuse
  // and so hide part of its cost.
  frame.reserve(bytes + 256);
  shape.build(frame, bytes);
  // Start the peak from here: the frame itself and the program.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    // Writing 5 resets the peak resident size to the current one. If the file can't be opened, the
    // peak also covers building the frame.
    std::fputs("5", f);
    std::fclose(f);
  }
  long before = peak_kib();
  auto start = std::chrono::steady_clock::now();
  std::string what;
  {
    // The scope destroys the result before the clock stops, so the time includes describing and
    // freeing it.
    auto o = read_text_frame(frame);
    what = outcome(o);
  }
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long peak = peak_kib();
  double size_mib = static_cast<double>(frame.size()) / (1 << 20);
  double peak_mib = static_cast<double>(peak) / 1024;
  // The ratio uses the whole peak, frame included, while "read MiB" is only the growth since the
  // reset. A 64 MiB frame that peaks at 192 MiB shows 3.00x.
  std::printf("%-28s %8.1f %10.1f %7.2fx %10.1f %9.0f  %s\n", shape.name, size_mib, peak_mib,
              peak_mib / size_mib, static_cast<double>(peak - before) / 1024, ms, what.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::size_t bytes = mib << 20;
  std::printf("%-28s %8s %10s %8s %10s %9s  %s\n", "shape", "MiB", "peak MiB", "peak/size", "read MiB", "ms",
              "outcome");
  for (const Shape& shape : kShapes) {
    // Unflushed output would be copied into the child and printed twice.
    std::fflush(stdout);
    // A fresh process per shape keeps one shape's heap and peak from carrying over into the next.
    pid_t child = fork();
    if (child == 0) {
      run(shape, bytes);
      // Leaves without running static destructors or flushing stdio; run() has already flushed its
      // row.
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, for example when memory runs out, gets a failed row, and the
    // remaining shapes still run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-28s failed\n", shape.name);
  }
  return 0;
}
