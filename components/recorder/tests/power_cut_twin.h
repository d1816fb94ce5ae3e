// A power cut for the file calls of the footage moves and for the library's SQLite file. Work
// runs on the real disk through a twin of the file seam and an SQLite VFS wrapper, which keep
// what a power cut would take back: the bytes a write replaced until the file is synced, and each
// creation, rename and removal until its folder is synced (a removed entry is kept aside, not
// deleted). At the cut every such write is forgotten (the file goes back to its synced bytes) and,
// unless the cut keeps them, every such name change is undone; then the process ends. SQLite's
// own crash tests take back unsynced writes the same way. Both twins also note each call in
// order, so a test can read which write reached the disk before which removal. A folder is
// removed one entry at a time, deepest first, as the kernel does, so a cut can fall between any
// two of its entries; a cut may keep the library's unsynced writes, all of them as a disk that
// wrote its cache out before the power went does, or part of them as one stopped midway.
//
// One process at a time: the kill tests' child installs both and cuts at its k-th event; a test
// that only reads the order installs them in its own process and never cuts.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files/file_ops.h"

namespace ovist_recorder::testing::power_cut {

namespace fsys = std::filesystem;

// What a cut takes back besides every unsynced write.
enum class Cut {
  // Every creation, rename and removal whose folder was not synced: the strictest disk.
  forget_names,
  // None of them: the file system's journal wrote them out, the data was never written.
  keep_names,
};

// What a cut does to the library's unsynced writes (every other file always loses its own).
enum class KeepLibrary {
  // All lost: the strictest disk.
  none,
  // All kept: the disk wrote its cache out before the power went.
  all,
  // Kept in part, as a cache written out midway leaves them: of each library file, the first
  // half of what it grew by since its last sync, and every other of the writes over its synced
  // bytes.
  part,
};

// One call as the twins saw it.
struct Call {
  enum Kind {
    file_write,
    file_sync,
    create,
    make_folder,
    rename,
    remove,
    remove_folder,
    folder_sync,
    db_write,
    db_truncate,
    db_sync,
    statement,  // a statement the library's connection ran (noted by `note`)
  };
  Kind kind;
  std::string path;  // for a statement, its text
};

inline std::string key_of(const fsys::path& p) {
  auto s = p.lexically_normal().string();
  while (s.size() > 1 && s.ends_with('/')) s.pop_back();
  return s;
}

// Everything the twins keep, behind one lock: every call of either twin takes it for its whole
// length, so a cut taken inside one call sees no other under way.
class Disk {
 public:
  static Disk& get() {
    static Disk d;
    return d;
  }

  std::mutex m;

  // Starts afresh, nothing unsynced yet; removed entries are kept aside in `graves`, a folder on
  // the same file system outside the tree.
  void start(const fsys::path& graves) {
    std::lock_guard lk(m);
    graves_ = graves;
    fsys::create_directories(graves_);
    images_.clear();
    names_.clear();
    calls_.clear();
    events_ = 0;
    cut_at_ = 0;
  }
  // From now on the k-th counted call ends in a cut of the given kind, which does to the library's
  // unsynced writes what `keep_library` says.
  void arm(int k, Cut cut, int exit_code, KeepLibrary keep_library = KeepLibrary::none) {
    std::lock_guard lk(m);
    events_ = 0;
    cut_at_ = k;
    cut_ = cut;
    exit_code_ = exit_code;
    keep_library_ = keep_library;
  }
  // The counted calls since the last arm.
  int events() {
    std::lock_guard lk(m);
    return events_;
  }
  std::vector<Call> calls() {
    std::lock_guard lk(m);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lk(m);
    calls_.clear();
  }
  void note(Call::Kind kind, std::string what) {
    std::lock_guard lk(m);
    calls_.push_back({kind, std::move(what)});
  }

  // The rest is called with `m` held.

  // A mutating call has ended: noted, counted, and the cut taken when it is the k-th.
  void counted(Call::Kind kind, const std::string& path) {
    calls_.push_back({kind, path});
    if (cut_at_ > 0 && ++events_ == cut_at_) cut_now(cut_, exit_code_);
  }

  // Bytes of `path` about to be written at [at, at + n): what the synced file held there is kept.
  // `read` reads the file's current bytes; `size` is its current length.
  template <class Read>
  void before_write(const std::string& path, std::uint64_t at, std::uint64_t n, std::uint64_t size, Read read) {
    auto& image = images_.try_emplace(path, Image{size, {}}).first->second;
    if (at >= image.synced_size) return;
    const std::uint64_t end = std::min(at + n, image.synced_size);
    std::string old(end - at, '\0');
    read(old.data(), old.size(), at);
    image.originals.emplace_back(at, std::move(old));
  }
  // A new file: its synced content is none.
  void created(const std::string& path) { images_[path] = Image{0, {}}; }
  // A file of the library's, whose writes a cut may keep.
  void library_file(const std::string& path) { library_files_.insert(path); }
  void synced(const std::string& path) { images_.erase(path); }
  void forget_image(const std::string& path) { images_.erase(path); }

  // A name that appeared (a file or folder created), durable once `folder` is synced.
  void name_created(const std::string& path, bool folder) {
    names_.push_back(NameChange{folder ? NameChange::folder_made : NameChange::file_made, path, {}, {}, parent(path)});
  }
  // `from` renamed to `to`; what stood at `to` was kept aside at `displaced`.
  void name_renamed(const std::string& from, const std::string& to, std::optional<std::string> displaced) {
    rekey(from, to);
    names_.push_back(NameChange{NameChange::renamed, to, from, std::move(displaced), parent(to)});
  }
  // `path` removed, kept aside at `grave`.
  void name_removed(const std::string& path, const std::string& grave) {
    rekey(path, grave);
    names_.push_back(NameChange{NameChange::removed, path, {}, grave, parent(path)});
  }
  void folder_synced(const std::string& folder) {
    for (auto& n : names_)
      if (n.folder == folder) n.durable = true;
  }
  // A fresh place to keep a removed entry.
  std::string grave() { return (graves_ / std::to_string(++graves_made_)).string(); }

  // The power goes: files back to their synced bytes, unsynced name changes undone (unless kept),
  // and the process ends without a word.
  [[noreturn]] void cut_now(Cut cut, int exit_code) {
    for (auto& [path, image] : images_) {
      const bool library = library_files_.contains(path);
      if (library && keep_library_ == KeepLibrary::all) continue;
      const bool part = library && keep_library_ == KeepLibrary::part;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      std::uint64_t size = image.synced_size;
      struct stat st {};
      if (part && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > size)
        size += (static_cast<std::uint64_t>(st.st_size) - size) / 2;
      (void)::ftruncate(fd, static_cast<off_t>(size));
      // The first write over a region holds its synced bytes; the earliest is put back last.
      for (std::size_t i = image.originals.size(); i-- > 0;) {
        if (part && i % 2 == 0) continue;
        const auto& [at, bytes] = image.originals[i];
        (void)::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
      }
      ::close(fd);
    }
    if (cut == Cut::forget_names) {
      for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
        if (it->durable) continue;
        std::error_code ec;
        switch (it->kind) {
          case NameChange::file_made:
            fsys::remove(it->path, ec);
            break;
          case NameChange::folder_made:
            fsys::remove_all(it->path, ec);
            break;
          case NameChange::renamed:
            fsys::rename(it->path, it->from, ec);
            if (it->kept) fsys::rename(*it->kept, it->path, ec);
            break;
          case NameChange::removed:
            fsys::rename(*it->kept, it->path, ec);
            break;
        }
      }
    }
    ::_exit(exit_code);
  }

 private:
  struct Image {
    std::uint64_t synced_size = 0;
    std::vector<std::pair<std::uint64_t, std::string>> originals;
  };
  struct NameChange {
    enum Kind { file_made, folder_made, renamed, removed } kind;
    std::string path;                 // the name that appeared or went
    std::string from;                 // a rename's old name
    std::optional<std::string> kept;  // a removed or displaced entry, kept aside
    std::string folder;               // whose sync makes the change durable
    bool durable = false;
  };

  static std::string parent(const std::string& path) { return key_of(fsys::path(path).parent_path()); }
  // Images of files at or below `from` now live at or below `to`.
  void rekey(const std::string& from, const std::string& to) {
    std::map<std::string, Image> moved;
    for (auto it = images_.begin(); it != images_.end();) {
      if (it->first == from || it->first.starts_with(from + "/")) {
        moved.emplace(to + it->first.substr(from.size()), std::move(it->second));
        it = images_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [k, v] : moved) images_[k] = std::move(v);
  }

  fsys::path graves_;
  std::uint64_t graves_made_ = 0;
  int events_ = 0;
  int cut_at_ = 0;
  Cut cut_ = Cut::forget_names;
  int exit_code_ = 0;
  KeepLibrary keep_library_ = KeepLibrary::none;
  std::set<std::string> library_files_;
  std::map<std::string, Image> images_;
  std::vector<NameChange> names_;
  std::vector<Call> calls_;
};

// The file seam over the real calls, keeping what a cut takes back.
class PowerCutOps final : public ovist_runtime::files::FileOps {
  using Path = fsys::path;
  template <class T>
  using R = ovist_runtime::files::IoResult<T>;

 public:
  R<int> open_read(const Path& p) override {
    std::lock_guard lk(disk().m);
    auto fd = real_.open_read(p);
    if (fd) paths_[*fd] = key_of(p);
    return fd;
  }
  R<int> open_existing(const Path& p) override {
    std::lock_guard lk(disk().m);
    auto fd = real_.open_existing(p);
    if (fd) paths_[*fd] = key_of(p);
    return fd;
  }
  R<ovist_runtime::files::FileStatus> status(int fd) override { return real_.status(fd); }
  R<std::size_t> read(int fd, char* b, std::size_t n) override { return real_.read(fd, b, n); }
  R<void> set_mode(int fd, mode_t m) override { return real_.set_mode(fd, m); }
  R<ovist_runtime::files::FileStatus> folder_status(const Path& p) override { return real_.folder_status(p); }
  R<void> create_directory(const Path& p, mode_t m) override {
    std::lock_guard lk(disk().m);
    auto r = real_.create_directory(p, m);
    if (r) {
      disk().name_created(key_of(p), true);
      disk().counted(Call::make_folder, key_of(p));
    }
    return r;
  }
  R<int> create_new(const Path& p, mode_t m) override {
    std::lock_guard lk(disk().m);
    auto fd = real_.create_new(p, m);
    if (fd) {
      paths_[*fd] = key_of(p);
      disk().created(key_of(p));
      disk().name_created(key_of(p), false);
      disk().counted(Call::create, key_of(p));
    }
    return fd;
  }
  R<std::size_t> write(int fd, std::string_view d) override {
    std::lock_guard lk(disk().m);
    const auto path = paths_.count(fd) ? paths_[fd] : std::string();
    if (!path.empty()) {
      struct stat st {};
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0 && ::fstat(fd, &st) == 0)
        disk().before_write(path, static_cast<std::uint64_t>(at), d.size(), static_cast<std::uint64_t>(st.st_size),
                            reader(fd, path));
    }
    auto r = real_.write(fd, d);
    disk().counted(Call::file_write, path);
    return r;
  }
  R<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override {
    std::lock_guard lk(disk().m);
    const auto path = path_of(fd);
    if (!path.empty()) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) disk().before_write(path, at, d.size(), static_cast<std::uint64_t>(st.st_size), reader(fd, path));
    }
    auto r = real_.write_at(fd, d, at);
    disk().counted(Call::file_write, path);
    return r;
  }
  // A cut below the synced length keeps the bytes it cuts off, as a write over them would.
  R<void> truncate(int fd, std::uint64_t size) override {
    std::lock_guard lk(disk().m);
    const auto path = path_of(fd);
    if (!path.empty()) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > size) {
        const auto now = static_cast<std::uint64_t>(st.st_size);
        disk().before_write(path, size, now - size, now, reader(fd, path));
      }
    }
    auto r = real_.truncate(fd, size);
    disk().counted(Call::file_write, path);
    return r;
  }
  R<void> sync(int fd) override {
    std::lock_guard lk(disk().m);
    auto r = real_.sync(fd);
    const auto path = paths_.count(fd) ? paths_[fd] : std::string();
    if (r && !path.empty()) disk().synced(path);
    disk().counted(Call::file_sync, path);
    return r;
  }
  R<void> close(int fd) override {
    std::lock_guard lk(disk().m);
    paths_.erase(fd);
    return real_.close(fd);
  }
  R<void> rename(const Path& a, const Path& b) override {
    std::lock_guard lk(disk().m);
    std::error_code ec;
    const auto there = fsys::symlink_status(b, ec);
    const bool occupied = !ec && there.type() != fsys::file_type::not_found;
    const bool full_folder = occupied && there.type() == fsys::file_type::directory && !fsys::is_empty(b, ec);
    if (!fsys::exists(fsys::symlink_status(a, ec)) || full_folder) return real_.rename(a, b);  // its own refusal
    std::optional<std::string> displaced;
    if (occupied) {
      displaced = disk().grave();
      if (auto r = real_.rename(b, *displaced); !r) return r;
    }
    auto r = real_.rename(a, b);
    if (!r) {
      if (displaced) (void)real_.rename(*displaced, b);
      return r;
    }
    disk().name_renamed(key_of(a), key_of(b), std::move(displaced));
    disk().counted(Call::rename, key_of(b));
    return r;
  }
  R<void> rename_no_replace(const Path& a, const Path& b) override {
    std::lock_guard lk(disk().m);
    auto r = real_.rename_no_replace(a, b);
    if (r) {
      disk().name_renamed(key_of(a), key_of(b), std::nullopt);
      disk().counted(Call::rename, key_of(b));
    }
    return r;
  }
  R<void> remove(const Path& p) override {
    std::lock_guard lk(disk().m);
    std::error_code ec;
    const auto type = fsys::symlink_status(p, ec).type();
    if (ec || type == fsys::file_type::not_found || type == fsys::file_type::directory) return real_.remove(p);
    return put_aside(p, Call::remove);
  }
  R<void> remove_folder(const Path& p) override {
    std::lock_guard lk(disk().m);
    std::error_code ec;
    const auto type = fsys::symlink_status(p, ec).type();
    if (ec || (type != fsys::file_type::directory && type != fsys::file_type::symlink)) return real_.remove_folder(p);
    if (type == fsys::file_type::directory) {
      // Its entries first, each on its own, deepest first; a link goes as a link.
      std::vector<Path> entries;
      for (fsys::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
      if (ec) return real_.remove_folder(p);
      std::sort(entries.begin(), entries.end(), [](const Path& a, const Path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
      });
      for (const auto& e : entries) {
        const bool folder = fsys::symlink_status(e, ec).type() == fsys::file_type::directory;
        if (auto r = put_aside(e, folder ? Call::remove_folder : Call::remove); !r) return r;
      }
    }
    return put_aside(p, Call::remove_folder);
  }
  R<void> sync_directory(const Path& p) override {
    std::lock_guard lk(disk().m);
    auto r = real_.sync_directory(p);
    if (r) disk().folder_synced(key_of(p));
    disk().counted(Call::folder_sync, key_of(p));
    return r;
  }
  R<int> lock_directory(const Path& p) override { return real_.lock_directory(p); }

 private:
  static Disk& disk() { return Disk::get(); }
  // With Disk::m held.
  std::string path_of(int fd) const {
    const auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }
  // Reads the file's current bytes for Disk::before_write: through `fd`, or, when it was opened
  // for writing only, through a descriptor of its own.
  static std::function<void(char*, std::size_t, std::uint64_t)> reader(int fd, std::string path) {
    return [fd, path = std::move(path)](char* into, std::size_t n, std::uint64_t off) {
      if (::pread(fd, into, n, static_cast<off_t>(off)) >= 0) return;
      const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (own < 0) return;
      (void)::pread(own, into, n, static_cast<off_t>(off));
      ::close(own);
    };
  }
  // A removal the disk may take back: the entry goes aside rather than away.
  R<void> put_aside(const Path& p, Call::Kind kind) {
    const auto grave = disk().grave();
    if (auto r = real_.rename(p, grave); !r) return r;
    disk().name_removed(key_of(p), grave);
    disk().counted(kind, key_of(p));
    return {};
  }

  ovist_runtime::files::PosixFileOps real_;
  std::map<int, std::string> paths_;  // Disk::m
};

// The SQLite side: a VFS over the default one whose files keep their unsynced writes for a cut.
namespace vfs {

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  std::string path;  // empty: not kept (a temporary file)
};

inline sqlite3_vfs*& real_vfs() {
  static sqlite3_vfs* v = nullptr;
  return v;
}
inline sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
inline const std::string& path_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->path; }

inline int x_close(sqlite3_file* f) {
  const int rc = real(f)->pMethods->xClose(real(f));
  reinterpret_cast<File*>(f)->path.~basic_string();
  return rc;
}
inline int x_read(sqlite3_file* f, void* b, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), b, n, at); }
inline int x_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
  auto& disk = Disk::get();
  std::lock_guard lk(disk.m);
  const auto& path = path_of(f);
  if (!path.empty()) {
    sqlite3_int64 size = 0;
    (void)real(f)->pMethods->xFileSize(real(f), &size);
    disk.before_write(path, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(size),
                      [&](char* into, std::size_t len, std::uint64_t off) {
                        (void)real(f)->pMethods->xRead(real(f), into, static_cast<int>(len), static_cast<sqlite3_int64>(off));
                      });
  }
  const int rc = real(f)->pMethods->xWrite(real(f), b, n, at);
  disk.counted(Call::db_write, path);
  return rc;
}
inline int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  auto& disk = Disk::get();
  std::lock_guard lk(disk.m);
  const auto& path = path_of(f);
  if (!path.empty()) {
    sqlite3_int64 now = 0;
    (void)real(f)->pMethods->xFileSize(real(f), &now);
    if (size < now)
      disk.before_write(path, static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(now - size),
                        static_cast<std::uint64_t>(now), [&](char* into, std::size_t len, std::uint64_t off) {
                          (void)real(f)->pMethods->xRead(real(f), into, static_cast<int>(len), static_cast<sqlite3_int64>(off));
                        });
  }
  const int rc = real(f)->pMethods->xTruncate(real(f), size);
  disk.counted(Call::db_truncate, path);
  return rc;
}
inline int x_sync(sqlite3_file* f, int flags) {
  auto& disk = Disk::get();
  std::lock_guard lk(disk.m);
  const int rc = real(f)->pMethods->xSync(real(f), flags);
  if (rc == SQLITE_OK && !path_of(f).empty()) disk.synced(path_of(f));
  disk.counted(Call::db_sync, path_of(f));
  return rc;
}
inline int x_file_size(sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); }
inline int x_lock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
inline int x_unlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
inline int x_check_reserved(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
inline int x_file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
inline int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
inline int x_shm_map(sqlite3_file* f, int i, int n, int w, void volatile** p) {
  return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
}
inline int x_shm_lock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
inline void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
inline int x_shm_unmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
inline int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return real(f)->pMethods->xFetch(real(f), at, n, p); }
inline int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

inline const sqlite3_io_methods& methods() {
  static const sqlite3_io_methods m = {3,
                                       x_close,
                                       x_read,
                                       x_write,
                                       x_truncate,
                                       x_sync,
                                       x_file_size,
                                       x_lock,
                                       x_unlock,
                                       x_check_reserved,
                                       x_file_control,
                                       x_sector_size,
                                       x_device,
                                       x_shm_map,
                                       x_shm_lock,
                                       x_shm_barrier,
                                       x_shm_unmap,
                                       x_fetch,
                                       x_unfetch};
  return m;
}

inline int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = real_vfs()->xOpen(real_vfs(), name, file->real, flags, out);
  if (rc != SQLITE_OK) return rc;
  new (&file->path) std::string(name ? key_of(name) : std::string());
  if (name) {
    auto& disk = Disk::get();
    std::lock_guard lk(disk.m);
    disk.library_file(file->path);
  }
  file->base.pMethods = &methods();
  return rc;
}
inline int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  {
    auto& disk = Disk::get();
    std::lock_guard lk(disk.m);
    disk.forget_image(key_of(name));
  }
  return real_vfs()->xDelete(real_vfs(), name, sync_dir);
}

inline sqlite3_vfs& shim() {
  static sqlite3_vfs v;
  return v;
}

// Makes the twin the default VFS of this process, over the one that was.
inline void install() {
  if (!real_vfs()) {
    sqlite3_initialize();
    real_vfs() = sqlite3_vfs_find(nullptr);
    shim() = *real_vfs();
    shim().pNext = nullptr;
    shim().zName = "halvane-power-cut";
    shim().szOsFile = static_cast<int>(sizeof(File)) + real_vfs()->szOsFile;
    shim().xOpen = x_open;
    shim().xDelete = x_delete;
  }
  sqlite3_vfs_register(&shim(), 1);
}
// The VFS that was the default before `install` is again.
inline void uninstall() {
  if (real_vfs()) sqlite3_vfs_register(real_vfs(), 1);
}

}  // namespace vfs

// Notes every statement the connection runs among the twins' calls, as Call::statement.
inline int note_statement(unsigned type, void*, void* statement, void*) {
  if (type != SQLITE_TRACE_STMT) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  Disk::get().note(Call::statement, sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}

}  // namespace ovist_recorder::testing::power_cut
