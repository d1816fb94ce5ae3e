// The data-folder move, its undo and report, and the preference copy.
#include "migrate/migrate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"
#include "recorder/probe.h"
#include "runtime/files/private_folder.h"

namespace ovist_desktop::migrate {

namespace fs = std::filesystem;

namespace {

// The main database file leads its two SQLite companions, and the order counts: movable_entries
// ranks names by their index here, with a loop bound of 4 that must follow any change in length. A
// failure to move any one of these ends the whole move.
constexpr std::string_view kEssential[] = {"library.sqlite3", "library.sqlite3-wal", "library.sqlite3-shm", "token"};

// Looks at the entry itself, so a symlink whose target is missing still counts as there.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

bool essential(std::string_view name) { return std::find(std::begin(kEssential), std::end(kEssential), name) != std::end(kEssential); }

// One of the two files is enough, and a lone "-wal" or "-shm" doesn't count. move_data asks this
// of both folders to decide whether there is a move to make.
bool has_data(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "token", ec) || fs::is_regular_file(folder / "library.sqlite3", ec);
}

// Top-level names only, essential ones first. Names skipped here get no entry in the outcome, so
// the report doesn't mention them either.
std::expected<std::vector<std::string>, std::string> movable_entries(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const std::string name = it->path().filename().string();
    if (!ovist_protocol::text::valid_utf8(name)) continue;
    if (name == "daemon.json" || name == "audio-tests" || name == "cache") continue;
    // A symlink to a folder counts as a file here: one named "packs" is still listed, and one
    // ending in ".dll" is skipped.
    const bool folder_entry = it->is_directory(ec) && !it->is_symlink(ec);
    if (folder_entry && (name == "packs" || name == "gstreamer")) continue;
    const auto dot = name.rfind('.');
    // Only the part after the last dot decides: "setup.old.EXE" is skipped, "tool.exe.bak" is
    // kept, and so is a real folder named "tools.exe".
    if (!folder_entry && dot != std::string::npos) {
      const auto ext = name.substr(dot + 1);
      if (ovist_protocol::text::equal_ignoring_ascii_case(ext, "exe") || ovist_protocol::text::equal_ignoring_ascii_case(ext, "dll")) continue;
    }
    names.push_back(name);
  }
  auto rank = [](const std::string& n) {
    for (std::size_t i = 0; i < 4; ++i)
      if (kEssential[i] == n) return static_cast<int>(i == 3 ? 3 : i);
    return 4;
  };
  // Essential names go first, so when one fails, no other kind of entry has been touched and there
  // is little to undo. For example "logs", "token", "library.sqlite3-wal" and "library.sqlite3"
  // rank 4, 3, 1 and 0, and come out in the reverse order. Equal ranks sort by name.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return names;
}

// True only for equal bytes and equal length; a file that can't be opened is an error, not a
// difference.
std::expected<bool, std::string> same_contents(const fs::path& a, const fs::path& b) {
  // direct read: the copy just made and its source, compared 64 KiB at a time
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa) return std::unexpected(fmt::format("couldn't open {}", a.string()));
  if (!fb) return std::unexpected(fmt::format("couldn't open {}", b.string()));
  std::vector<char> ba(64 * 1024), bb(64 * 1024);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    const auto n = fa.gcount();
    if (fa.bad()) return std::unexpected(fmt::format("couldn't read {}", a.string()));
    // Asks for just as many bytes as the first file gave, so a shorter second file shows in the
    // count.
    fb.read(bb.data(), n);
    if (fb.gcount() != n || !std::equal(ba.begin(), ba.begin() + n, bb.begin())) return false;
    // The end of the first file: one more byte in the second means it is longer. A 100 KiB file
    // gets here on its second read, of 36 KiB; one of exactly 64 KiB also on its second, of 0
    // bytes.
    if (n == 0 || fa.eof()) {
      char extra;
      return !fb.read(&extra, 1);
    }
  }
}

// The target must not exist: nothing is merged or overwritten. The first failure stops the copy
// and leaves what was made so far, which the caller has to remove. The source stays as it was.
std::expected<void, std::string> copy_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const auto st = fs::symlink_status(source, ec);
  if (ec) return std::unexpected(ec.message());
  if (st.type() == fs::file_type::directory) {
    if (!fs::create_directory(target, ec) || ec) return std::unexpected(ec ? ec.message() : fmt::format("{} already exists", target.string()));
    for (fs::directory_iterator it(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      auto r = copy_tree(it->path(), target / it->path().filename());
      if (!r) return r;
    }
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  // The type was read without following links, so a symlink ends up here and fails the whole tree
  // it is in.
  if (st.type() != fs::file_type::regular) return std::unexpected(fmt::format("{} is not a file or a folder", source.string()));
  if (!fs::copy_file(source, target, fs::copy_options::none, ec)) return std::unexpected(ec.message());
  auto same = same_contents(source, target);
  if (!same) return std::unexpected(same.error());
  if (!*same) return std::unexpected(fmt::format("{} changed while it was copied", source.string()));
  return {};
}

std::expected<void, std::string> remove_path(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  // Tested before the error code, which may be set for a missing path too; nothing to remove is a
  // success.
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return std::unexpected(ec.message());
  if (st.type() == fs::file_type::directory) fs::remove_all(path, ec);
  else fs::remove(path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Goes back from the last entry to the first. A moved entry is renamed back; a copied one only
// loses its copy, since its original never left the old folder. The result holds just what
// couldn't be undone, so an empty one means a full undo.
std::vector<MoveEntry> undo_moves(const fs::path& fresh, const fs::path& old, const std::vector<MoveEntry>& entries) {
  std::vector<MoveEntry> left;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (const auto* m = std::get_if<Moved>(&*it)) {
      std::error_code ec;
      fs::rename(fresh / m->name, old / m->name, ec);
      if (ec) left.push_back(Left{m->name, fmt::format("couldn't undo the move: {}", ec.message())});
    } else if (const auto* c = std::get_if<Copied>(&*it)) {
      if (auto r = remove_path(fresh / c->name); !r) left.push_back(Left{c->name, fmt::format("couldn't undo the move: {}", r.error())});
    }
  }
  return left;
}

MoveOutcome move_data(const fs::path& fresh, const fs::path& old, std::chrono::milliseconds wait) {
  if (has_data(fresh) || !has_data(old)) return NothingToDo{};
  // An earlier recorder may still use the old folder: while it answers, wait, and never move
  // data from under it.
  const auto until = std::chrono::steady_clock::now() + wait;
  // Probes at least once, even with a wait of zero. With 600 ms and quick answers it probes at
  // about 0, 250, 500 and 750 ms, then gives up, so the wait can run over by a pause.
  while (recorder::probe(old).answered) {
    if (std::chrono::steady_clock::now() >= until)
      return Failed{fmt::format("a recorder still runs on {}", old.string()), {}};
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ovist_runtime::files::PosixFileOps ops;
  if (auto made = ovist_runtime::files::create_private_folder(ops, fresh); !made)
    return Failed{fmt::format("couldn't create {}: {}", fresh.string(), made.error().message), {}};
  auto names = movable_entries(old);
  if (!names) return Failed{fmt::format("couldn't list {}: {}", old.string(), names.error()), {}};
  std::vector<MoveEntry> entries;
  for (const auto& name : *names) {
    const fs::path source = old / name, target = fresh / name;
    // Must come before the rename, which on POSIX would silently replace an existing file.
    if (exists_no_follow(target)) {
      entries.push_back(Left{name, "the new folder already has it"});
      continue;
    }
    std::error_code rename_error;
    // Takes a whole folder in one step, but fails between file systems; the copy below is for such
    // cases.
    fs::rename(source, target, rename_error);
    if (!rename_error) {
      entries.push_back(Moved{name});
      continue;
    }
    auto copied = copy_tree(source, target);
    if (copied) {
      entries.push_back(Copied{name});
      continue;
    }
    (void)remove_path(target);
    std::string reason = fmt::format("couldn't move {} ({}) or copy it ({})", name, rename_error.message(), copied.error());
    // The failed entry's partial copy is dealt with above, so the undo needs only the entries
    // before it.
    if (essential(name)) return Failed{std::move(reason), undo_moves(fresh, old, entries)};
    entries.push_back(Left{name, std::move(reason)});
  }
  return Done{std::move(entries)};
}

std::string entry_line(const MoveEntry& e) {
  if (const auto* m = std::get_if<Moved>(&e)) return fmt::format("  moved  {}", m->name);
  if (const auto* c = std::get_if<Copied>(&e)) return fmt::format("  copied {} (the original stays)", c->name);
  const auto& l = std::get<Left>(e);
  return fmt::format("  left   {}: {}", l.name, l.reason);
}

// Nothing to do gives no lines, and write_log then leaves the disk alone. After a failure the
// entries listed are those the undo couldn't put back.
std::vector<std::string> report_lines(const fs::path& fresh, const fs::path& old, const MoveOutcome& outcome) {
  std::vector<std::string> lines;
  const std::vector<MoveEntry>* entries = nullptr;
  if (const auto* d = std::get_if<Done>(&outcome)) {
    lines.push_back(fmt::format("moved the data of {} to {}", old.string(), fresh.string()));
    entries = &d->entries;
  } else if (const auto* f = std::get_if<Failed>(&outcome)) {
    lines.push_back(fmt::format("kept using {} this time, will try again on the next start: {}", old.string(), f->message));
    entries = &f->entries;
  }
  if (entries)
    for (const auto& e : *entries) lines.push_back(entry_line(e));
  return lines;
}

void write_log(const fs::path& data_dir, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
  const fs::path logs = data_dir / "logs", log = logs / "data-move.log";
  std::error_code ec;
  fs::create_directories(logs, ec);
  // Appends, so reports of earlier starts stay; "e" keeps the file from being inherited by
  // programs started later.
  FILE* f = ec ? nullptr : std::fopen(log.c_str(), "ae");
  if (!f) {
    std::fprintf(stderr, "couldn't write %s: %s\n", log.c_str(), ec ? ec.message().c_str() : std::strerror(errno));
    return;
  }
  // Keeps one failure from being reported again at the close.
  bool written = true;
  for (const auto& l : lines) {
    if (std::fprintf(f, "%s\n", l.c_str()) < 0) {
      std::fprintf(stderr, "couldn't write %s: %s\n", log.c_str(), std::strerror(errno));
      written = false;
      break;
    }
  }
  // What the stream still held is written at the close, and a full disk shows only there.
  if (std::fclose(f) != 0 && written) std::fprintf(stderr, "couldn't write %s: %s\n", log.c_str(), std::strerror(errno));
}

fs::path migrate_data_dir(const fs::path& fresh, const fs::path& old, std::chrono::milliseconds wait) {
  const auto outcome = move_data(fresh, old, wait);
  // Only a failure keeps the old folder in use. With data in both folders, or in neither, the new
  // one is used.
  const fs::path use = std::holds_alternative<Failed>(outcome) ? old : fresh;
  // Logged only after the move: a "logs" folder made earlier in the new place would make the old
  // one stay behind.
  write_log(use, report_lines(fresh, old, outcome));
  return use;
}

std::vector<std::string> copy_ui_preferences(const fs::path& local_data, std::string_view identifier, std::string_view earlier) {
  const fs::path profile = local_data / identifier;
  // The profile folder marks this as done, even when empty, so the call has to come before
  // anything else creates it.
  if (exists_no_follow(profile)) return {};
  const fs::path source = local_data / earlier / "localstorage";
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return {};
  const fs::path target = profile / "localstorage";
  // Makes only the parent, because copy_tree refuses a target that already exists.
  fs::create_directories(target.parent_path(), ec);
  // On failure the whole profile folder goes, not just the partial copy; if it stayed, the check
  // at the top would stop the next try. It didn't exist when this call began.
  auto copied = ec ? std::expected<void, std::string>(std::unexpected(ec.message())) : copy_tree(source, target);
  if (copied) return {fmt::format("copied the UI preferences from {} to {}", source.string(), target.string())};
  (void)remove_path(profile);
  return {fmt::format("couldn't copy the UI preferences from {}: {}", source.string(), copied.error())};
}

}  // namespace ovist_desktop::migrate
