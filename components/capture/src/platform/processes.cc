// The /proc process list, image paths and the parent-chain walk.
#include "capture/platform/processes.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "protocol/text/utf8.h"

namespace ovist_capture::platform {

namespace fs = std::filesystem;

namespace {

// The limit counts bytes and is applied only in process_list; process_exe_name returns its name
// uncut.
constexpr std::size_t kMaxExeName = 260;
// Caps how far ancestors climbs, so at most 64 parents are collected. Loops are stopped earlier by
// its visited set.
constexpr int kMaxAncestorSteps = 64;
// Wine's loaders: the process image is the loader, the program is named on its command line.
constexpr std::string_view kWineLoaders[] = {"wine", "wine64", "wine-preloader", "wine64-preloader"};

// Accepts a value only when the whole text is decimal digits that fit 32 bits. "self" and "12a"
// fail because parsing stops before the end, and "4294967296" fails as out of range.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> read_small_file(const fs::path& path) {
  // direct read: a file of the kernel (/proc/<pid>), cut at 1 MiB
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  // The last, partly filled read sets the fail state, so gcount() is needed to keep its bytes:
  // 5000 bytes arrive as 4096 and then 904.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after the append, so the text can run over the limit by up to one buffer.
    if (text.size() > (1u << 20)) break;
  }
  return text;
}

struct Stat {
  std::string comm;
  std::uint32_t parent = 0;
  std::uint64_t start_time = 0;  // field 22: clock ticks after boot
};

// "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the fields after the
// name start after the last ')'.
std::optional<Stat> read_stat(const fs::path& dir) {
  auto text = read_small_file(dir / "stat");
  if (!text) return std::nullopt;
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::string_view rest(*text);
  rest.remove_prefix(close + 1);
  // Skips leading spaces and cuts the next word off the front of rest. Once the text is used up it
  // yields an empty view, which makes parse_pid reject a line without a parent.
  auto next_field = [&rest]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    auto field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
  };
  next_field();  // state
  auto parent = parse_pid(next_field());
  if (!parent) return std::nullopt;
  // State is field 3 and the parent field 4, so these 17 calls drop fields 5 to 21 and leave field
  // 22 next.
  for (int field = 5; field < 22; ++field) next_field();
  std::uint64_t start = 0;
  const auto start_text = next_field();
  // The result is not checked: a missing or unreadable start time leaves 0 and the process is
  // still reported.
  std::from_chars(start_text.data(), start_text.data() + start_text.size(), start);
  // For "42 (bash) S", open is 3 and close is 8, so 4 characters from position 4 are taken.
  return Stat{text->substr(open + 1, close - open - 1), *parent, start};
}

// Splits on both separators because image_path may return a Windows path from a Wine command line.
// A path that ends in a separator gives an empty name.
std::string last_component(std::string_view path) {
  auto at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

bool ends_with_exe(std::string_view arg) {
  if (arg.size() < 4) return false;
  auto tail = arg.substr(arg.size() - 4);
  return exe_names_match(tail, ".exe");
}

// The Windows program a Wine loader runs: the first command line argument naming an .exe.
std::optional<std::string> wine_program(const fs::path& dir) {
  auto cmdline = read_small_file(dir / "cmdline");
  if (!cmdline) return std::nullopt;
  std::string_view rest(*cmdline);
  // Arguments are separated by NUL bytes. With "wine64", "C:\g\a.exe" and "-x" the second is
  // returned; an argument without a closing NUL takes the rest of the text.
  while (!rest.empty()) {
    auto end = rest.find('\0');
    auto arg = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (ends_with_exe(arg)) return std::string(arg);
  }
  return std::nullopt;
}

// Resolves the exe link, which fails for processes whose image cannot be read, and replaces a Wine
// loader with the program it runs.
std::optional<std::string> image_path(const fs::path& dir) {
  std::error_code ec;
  auto target = fs::read_symlink(dir / "exe", ec);
  if (ec) return std::nullopt;
  std::string path = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this suffix to the link once the file is unlinked. It has to go before the
  // name is compared, or a loader replaced on disk would not be recognised.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (path.empty()) return std::nullopt;
  auto name = last_component(path);
  if (std::find(std::begin(kWineLoaders), std::end(kWineLoaders), name) != std::end(kWineLoaders)) {
    // Without an .exe argument the loader's own path is returned below.
    if (auto program = wine_program(dir)) return ovist_protocol::text::lossy_utf8(*program);
  }
  return ovist_protocol::text::lossy_utf8(path);
}

std::optional<std::string> exe_name_of(const fs::path& dir) {
  auto path = image_path(dir);
  if (!path) return std::nullopt;
  auto name = last_component(*path);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// Builds the list from one pass over proc_root. A root that cannot be opened gives an empty list,
// and an error midway keeps the entries gathered so far.
std::vector<ProcessEntry> process_list(const fs::path& proc_root) {
  std::vector<ProcessEntry> list;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto pid = parse_pid(it->path().filename().native());
    if (!pid) continue;
    auto stat = read_stat(it->path());
    // A process can exit between the directory listing and this read; it is then left out.
    if (!stat) continue;
    // Processes whose image cannot be read (kernel threads, other users') keep their short name.
    auto exe = exe_name_of(it->path()).value_or(ovist_protocol::text::lossy_utf8(stat->comm));
    if (exe.size() > kMaxExeName) exe.resize(kMaxExeName);
    list.push_back(ProcessEntry{std::move(exe), *pid, stat->parent, stat->start_time});
  }
  // Directory order is unspecified, so sorting gives callers a stable order by pid.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return list;
}

std::optional<std::string> process_image_path(std::uint32_t pid, const fs::path& proc_root) {
  if (pid == 0) return std::nullopt;
  return image_path(proc_root / std::to_string(pid));
}

std::optional<std::string> process_exe_name(std::uint32_t pid, const fs::path& proc_root) {
  if (pid == 0) return std::nullopt;
  return exe_name_of(proc_root / std::to_string(pid));
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// If a pid occurs twice, emplace keeps the first entry.
ProcessMap process_map(const std::vector<ProcessEntry>& processes) {
  ProcessMap map;
  map.reserve(processes.size());
  for (const auto& p : processes) map.emplace(p.pid, p);
  return map;
}

// Lists the parents of pid from nearest to farthest, without pid itself. With 40 under 30, 30
// under 1 and 1 under 0, the result for 40 is 30, 1. An unknown pid gives an empty list.
std::vector<std::uint32_t> ancestors(const ProcessMap& processes, std::uint32_t pid) {
  std::vector<std::uint32_t> found;
  // Starting with pid in the set ends a loop that leads back to it: 5 under 6 under 5 gives just
  // 6.
  std::unordered_set<std::uint32_t> visited{pid};
  auto current = processes.find(pid);
  for (int step = 0; step < kMaxAncestorSteps && current != processes.end(); ++step) {
    auto parent = current->second.parent_pid;
    if (parent == 0 || !visited.insert(parent).second) break;
    current = processes.find(parent);
    // A parent that is missing from the map ends the walk and is not reported.
    if (current == processes.end()) break;
    found.push_back(parent);
  }
  return found;
}

// Keeps the matched processes that have no matched ancestor at any height, so an unmatched process
// in between does not hide the relation. If 20 is under 10 and 30 is under 1, matching 10, 20 and
// 30 gives 10 and 30. A matched pid absent from the map counts as a root.
std::vector<std::uint32_t> root_processes(const ProcessMap& processes, const std::set<std::uint32_t>& matched) {
  std::vector<std::uint32_t> roots;
  for (auto pid : matched) {
    auto up = ancestors(processes, pid);
    if (std::none_of(up.begin(), up.end(), [&](auto a) { return matched.contains(a); })) roots.push_back(pid);
  }
  return roots;
}

// Ignores case for ASCII letters only; other bytes, including those of multibyte characters, must
// be equal.
bool exe_names_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ovist_capture::platform
