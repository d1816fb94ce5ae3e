// Tarballs through libarchive, the link swapped with rename(2), the install folder's lock as
// flock(2) on the folder itself (as scripts/install takes it), and the relaunch as a shell that
// waits for the end of its standard input (a pipe only this process writes) before it becomes the
// new program.
#include "updater/platform/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "process/spawn_attributes.h"

extern char** environ;

namespace ovist_desktop::updater::platform {

namespace fs = std::filesystem;

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string system_error(int err) { return std::strerror(err); }

// An entry's name as a path inside the folder: "./" and "." pieces dropped; nothing when it is
// absolute or climbs with "..".
std::optional<fs::path> inside(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  fs::path out;
  std::size_t at = 0;
  while (at <= name.size()) {
    auto slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view piece = name.substr(at, slash - at);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") out /= std::string(piece);
    at = slash + 1;
  }
  return out;
}

// A link's target, read from the link's own folder, must stay inside too.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  const fs::path resolved = (link.parent_path() / std::string(target)).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

std::string leaves(std::string_view name) { return fmt::format("the update package holds {}, which leads out of its folder", name); }

std::expected<void, std::string> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return std::unexpected(fmt::format("couldn't read the update package: {}", archive_error_string(in)));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return std::unexpected(fmt::format("couldn't unpack the update: {}", archive_error_string(out)));
  }
}

std::expected<void, std::string> sync_folder(const fs::path& folder, bool whole_file_system) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("couldn't open {}: {}", folder.string(), system_error(errno)));
  const int r = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (r != 0) return std::unexpected(fmt::format("couldn't write {} to disk: {}", folder.string(), system_error(err)));
  return {};
}

// Every link of the unpacked folder, followed as the system follows it, ends inside it (a
// chain of links each pointing inside can still lead out through "..").
std::expected<void, std::string> links_stay_inside(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    const auto rel = resolved.lexically_relative(root);
    if (ec || rel.empty() || *rel.begin() == "..") return std::unexpected(leaves(it->path().lexically_relative(root).string()));
  }
  if (ec) return std::unexpected(fmt::format("couldn't read the unpacked update: {}", ec.message()));
  return {};
}

// The install folder's lock, held while the object lives; none when it could not be had.
class FolderLock {
 public:
  // Waits up to `wait` for the lock (none: only tries).
  FolderLock(const fs::path& root, std::chrono::milliseconds wait) {
    fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A name an install or update gives its working folders and links: ".{version}.{kind}-{n}" or
// ".current.{n}".
bool leftover_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  const auto digits = [](std::string_view tail) {
    return !tail.empty() && tail.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (name.starts_with(".current.")) return digits(name.substr(9));
  for (std::string_view kind : {".installing-", ".replaced-", ".twin-", ".unpacking-"}) {
    const auto at = name.rfind(kind);
    if (at != std::string_view::npos && at > 1 && digits(name.substr(at + kind.size()))) return true;
  }
  return false;
}

// Whether `a` and `b` may be one folder: a question the system can't answer counts as yes, and
// so does a `b` that names nothing (a link into nothing may be one an install is mending).
bool maybe_same(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) || ec) return true;
  return !fs::exists(b, ec) || ec;
}

// Whether a folder of the install may be removed: not the running one nor the one `current`
// names, and none of the programs of this system runs from it; unsure means keep.
bool removable(const InstallFolder& f, const fs::path& folder) {
  return !maybe_same(folder, f.running) && !maybe_same(folder, f.root / "current") && !programs_run_from(folder);
}

std::vector<std::string> remove_leftovers_locked(const InstallFolder& f) {
  std::vector<std::string> failed;
  std::error_code ec;
  std::vector<fs::path> left;
  for (auto it = fs::directory_iterator(f.root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!leftover_name(it->path().filename().string())) continue;
    // A link ("current" in the making) goes itself; a folder only when nothing runs from it.
    std::error_code kind;
    const bool link = it->is_symlink(kind);
    if (kind || (!link && !removable(f, it->path()))) continue;
    left.push_back(it->path());
  }
  if (ec) failed.push_back(fmt::format("couldn't list {}: {}", f.root.string(), ec.message()));
  for (const auto& p : left) {
    std::error_code rm;
    fs::remove_all(p, rm);
    if (rm) failed.push_back(fmt::format("couldn't remove what an interrupted install left, {}: {}", p.string(), rm.message()));
  }
  return failed;
}

}  // namespace

bool programs_run_from(const fs::path& folder, const fs::path& proc) {
  std::error_code ec;
  const fs::path inside = fs::weakly_canonical(folder, ec);
  if (ec) return true;
  const std::string prefix = inside.string() + "/";
  auto it = fs::directory_iterator(proc, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process of another user, or one that ended meanwhile, doesn't tell: it runs no copy of
    // this user's install.
    std::error_code gone;
    std::string exe = fs::read_symlink(it->path() / "exe", gone).string();
    if (gone) continue;
    // A program whose file was replaced or removed still runs from where it lay.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (exe.starts_with(prefix)) return true;
  }
  return false;
}

fs::path running_program() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : program;
}

std::optional<InstallFolder> install_folder(const fs::path& program) {
  if (program.empty() || !program.is_absolute()) return std::nullopt;
  const fs::path folder = program.parent_path();
  const fs::path root = folder.parent_path();
  const fs::path current = root / "current";
  std::error_code ec;
  if (!fs::is_regular_file(folder / std::string(kUninstallMarker), ec)) return std::nullopt;
  if (!fs::is_symlink(fs::symlink_status(current, ec)) || !fs::equivalent(current, folder, ec) || ec) return std::nullopt;
  return InstallFolder{root, folder, current / program.filename()};
}

std::vector<std::string> remove_older_versions(const InstallFolder& f, const Version& running) {
  // An install or update under way holds the folder and may be about to point `current` at the
  // very version that looks older here (a downgrade): what it works on waits for the next start.
  const FolderLock lock(f.root, std::chrono::milliseconds(0));
  if (!lock.held()) return {};
  std::vector<std::string> failed;
  std::error_code ec;
  std::vector<fs::path> older;
  for (auto it = fs::directory_iterator(f.root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto version = Version::parse(name);
    if (!version || version->text() != name || *version >= running) continue;
    std::error_code kind;
    if (!fs::is_directory(it->symlink_status(kind)) || kind) continue;
    if (!removable(f, it->path())) continue;
    older.push_back(it->path());
  }
  if (ec) failed.push_back(fmt::format("couldn't list {}: {}", f.root.string(), ec.message()));
  for (const auto& folder : older) {
    std::error_code rm;
    fs::remove_all(folder, rm);
    if (rm) failed.push_back(fmt::format("couldn't remove the old version {}: {}", folder.string(), rm.message()));
  }
  return failed;
}

std::vector<std::string> remove_leftovers(const InstallFolder& f) {
  // An install or update under way holds the folder; its working folders are its own.
  const FolderLock lock(f.root, std::chrono::milliseconds(0));
  if (!lock.held()) return {};
  return remove_leftovers_locked(f);
}

std::expected<void, std::string> unpack(std::string_view package, const fs::path& where) {
  std::error_code ec;
  if (!fs::create_directory(where, ec) || ec) return std::unexpected(fmt::format("couldn't create {}: {}", where.string(), ec ? ec.message() : "it exists"));
  // Without links in its own path, so that the refusal to unpack through a link concerns only
  // the package's.
  const fs::path dest = fs::canonical(where, ec);
  if (ec) return std::unexpected(fmt::format("couldn't resolve {}: {}", where.string(), ec.message()));
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("couldn't start unpacking the update"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Besides our own checks of the names: never through a link, never "..".
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("the update package isn't a gzip tarball: {}", archive_error_string(in.get())));
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(fmt::format("the update package isn't a gzip tarball: {}", archive_error_string(in.get())));
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    auto path = inside(name);
    if (!path) return std::unexpected(leaves(name));
    if (path->empty()) {  // the folder itself
      archive_read_data_skip(in.get());
      continue;
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      auto target = inside(hard);
      if (!target || target->empty()) return std::unexpected(leaves(name));
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else {
      const auto type = archive_entry_filetype(entry);
      if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(*path, target)) return std::unexpected(leaves(name));
      } else if (type != AE_IFREG && type != AE_IFDIR) {
        return std::unexpected(fmt::format("the update package holds {}, which is neither a file, a folder nor a link", name));
      }
    }
    archive_entry_set_pathname(entry, (dest / *path).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(fmt::format("couldn't unpack {}: {}", name, archive_error_string(out.get())));
    if (archive_entry_size(entry) > 0)
      if (auto c = copy_data(in.get(), out.get()); !c) return c;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(fmt::format("couldn't unpack {}: {}", name, archive_error_string(out.get())));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(fmt::format("couldn't unpack the update: {}", archive_error_string(out.get())));
  return links_stay_inside(dest);
}

std::expected<void, std::string> put_in_place(const InstallFolder& f, std::string_view package, std::string_view version,
                                              const std::function<void(InstallStep)>& after) {
  if (version.empty() || version.starts_with('.') || version.find('/') != std::string_view::npos)
    return std::unexpected(fmt::format("{} can't name a version folder", version));
  const auto done = [&](InstallStep step) {
    if (after) after(step);
  };
  const FolderLock lock(f.root, std::chrono::seconds(30));
  if (!lock.held()) return std::unexpected(fmt::format("another install of Halvane holds {}; try again once it has ended", f.root.string()));
  (void)remove_leftovers_locked(f);
  done(InstallStep::locked);
  const fs::path current = f.root / "current";
  const fs::path final_dir = f.root / std::string(version);
  const fs::path staging = f.root / fmt::format(".{}.unpacking-{}", version, ::getpid());
  std::error_code ec;
  if (fs::exists(final_dir, ec) && (fs::equivalent(final_dir, current, ec) || fs::equivalent(final_dir, f.running, ec)))
    return std::unexpected(fmt::format("{} is the folder of the running version", final_dir.string()));
  fs::remove_all(staging, ec);
  auto cleanup = [&] { fs::remove_all(staging, ec); };
  if (auto r = unpack(package, staging); !r) {
    cleanup();
    return r;
  }
  done(InstallStep::unpacked);
  if (!fs::is_regular_file(fs::symlink_status(staging / "halvane", ec))) {
    cleanup();
    return std::unexpected(std::string("the update package has no halvane at its top"));
  }
  // The new version is as installed as the running one.
  const fs::path marker = staging / std::string(kUninstallMarker);
  if (!fs::exists(fs::symlink_status(marker, ec))) {
    fs::copy_file(f.running / std::string(kUninstallMarker), marker, ec);
    if (ec) {
      const std::string error = fmt::format("couldn't give {} its {} marker: {}", version, kUninstallMarker, ec.message());
      cleanup();
      return std::unexpected(error);
    }
  }
  done(InstallStep::marked);
  // A folder of that version left by an earlier attempt gives way; one a program still runs from
  // moves aside, for a later start to remove once it has ended.
  if (fs::exists(fs::symlink_status(final_dir, ec)) && programs_run_from(final_dir))
    fs::rename(final_dir, f.root / fmt::format(".{}.replaced-{}", version, ::getpid()), ec);
  else
    fs::remove_all(final_dir, ec);
  if (ec) {
    cleanup();
    return std::unexpected(fmt::format("couldn't replace {}: {}", final_dir.string(), ec.message()));
  }
  done(InstallStep::cleared);
  fs::rename(staging, final_dir, ec);
  if (ec) {
    cleanup();
    return std::unexpected(fmt::format("couldn't move the update into {}: {}", final_dir.string(), ec.message()));
  }
  done(InstallStep::moved);
  // The files reach the disk before the link names them.
  if (auto r = sync_folder(f.root, true); !r) return r;
  done(InstallStep::synced);

  const fs::path link = f.root / fmt::format(".current.{}", ::getpid());
  fs::remove(link, ec);
  fs::create_symlink(std::string(version), link, ec);
  if (ec) return std::unexpected(fmt::format("couldn't make the link {}: {}", link.string(), ec.message()));
  done(InstallStep::linked);
  fs::rename(link, current, ec);
  if (ec) {
    fs::remove(link, ec);
    return std::unexpected(fmt::format("couldn't point {} at {}: {}", current.string(), version, ec.message()));
  }
  done(InstallStep::switched);
  return sync_folder(f.root, false);
}

Relaunch::~Relaunch() {
  if (release_ >= 0) ::close(release_);
}

std::expected<Relaunch, std::string> relaunch_after_exit(const fs::path& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("couldn't start {}: {}", program.string(), system_error(errno)));
  // The script reads until the pipe's end, then becomes the program; the arguments stay words.
  std::vector<std::string> argv_store{"/bin/sh", "-c", "read -r _; exec \"$0\" \"$@\" </dev/null", program.string()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const process::SpawnAttributes attr(true);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (err != 0) {
    ::close(fds[1]);
    return std::unexpected(fmt::format("couldn't start {}: {}", program.string(), system_error(err)));
  }
  return Relaunch(fds[1]);
}

}  // namespace ovist_desktop::updater::platform
