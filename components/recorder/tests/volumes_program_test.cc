// Storage volumes through the running program, in a private mount namespace of the test: the
// library folder on a tmpfs sized just above the free-space reserve, a second "drive" (a tmpfs
// bind-mounted under /media) added as an overflow volume, filled, unplugged and plugged in at
// another mount point, and a session moved by age. Skipped where the namespace is refused.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recorder/volumes/marker.h"
#include "recording_program.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace ps = ovist_protocol::settings;
using ovist_protocol::VolumeId;

constexpr std::uint64_t kProgramReserve = 2'147'483'648ull;
// Just above the reserve: a small filler takes a drive below it.
constexpr std::uint64_t kDriveBytes = kProgramReserve + (48ull << 20);

bool write_proc_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A mount namespace of this process's own (and its children's): as root directly, otherwise
// inside a new user namespace. The error's text when refused, else empty.
std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const auto uid = ::getuid(), gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fmt::format("unshare: {}", std::strerror(errno));
    if (!write_proc_file("/proc/self/setgroups", "deny") || !write_proc_file("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
        !write_proc_file("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
      return "cannot map this user into the new user namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fmt::format("cannot make the mounts private: {}", std::strerror(errno));
  return {};
}

std::string mount_error(const std::string& what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Drive {
  std::uint64_t free = 0, total = 0;
};
Drive drive_of(const fs::path& folder) {
  struct statvfs s{};
  if (::statvfs(folder.c_str(), &s) != 0) return {};
  return {static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize, static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize};
}

// A file that takes the drive of `folder` `below` bytes under the reserve.
bool fill(const fs::path& folder, std::uint64_t below = 1 << 20) {
  const auto free = drive_of(folder).free;
  if (free + below <= kProgramReserve) return true;
  const int fd = ::open((folder / "filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::posix_fallocate(fd, 0, static_cast<off_t>(free - kProgramReserve + below)) == 0;
  ::close(fd);
  return ok;
}

// Each segment file of a session folder with its SHA-256.
std::map<std::string, std::string> segment_sums(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".mp4") out[e.path().filename().string()] = checksum::hash_file_blocking(e.path()).value_or("?");
  return out;
}

class VolumesProgram : public RecordingProgram {
 protected:
  void SetUp() override {
    if (const auto refused = enter_private_mounts(); !refused.empty())
      GTEST_SKIP() << "a private mount namespace is refused here: " << refused;
    if (!fs::is_directory("/media")) GTEST_SKIP() << "this system has no /media folder to mount over";
    // The removable drives' root, empty but for the user's folder.
    ASSERT_EQ(::mount("tmpfs", "/media", "tmpfs", 0, "size=1m,mode=755"), 0) << mount_error("/media");
    mounted_.push_back("/media");
    fs::create_directories("/media/u/F");
    fs::create_directories("/media/u/G");
    // The library folder's drive, and the USB drive's own tmpfs, shown under /media by a bind.
    fs::create_directories(library());
    fs::create_directories(usb());
    const auto size = fmt::format("size={}", kDriveBytes);
    for (const auto& at : {library(), usb()}) {
      ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()), 0) << mount_error(at.string());
      mounted_.push_back(at);
    }
    plug_in("/media/u/F");
  }
  void TearDown() override {
    ws_.reset();
    process_.reset();
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  fs::path usb() const { return tmp_.path() / "usb"; }
  void plug_in(const fs::path& at) {
    ASSERT_EQ(::mount(usb().c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0) << mount_error(at.string());
    mounted_.push_back(at);
  }
  void unplug(const fs::path& at) { ASSERT_EQ(::umount2(at.c_str(), MNT_DETACH), 0) << mount_error(at.string()); }

  std::vector<pl::VolumeStatus> list_volumes(int id) {
    auto got = body(id, R"({"type":"listVolumes"})");
    const auto* v = got.get<api::bodies::Volumes>();
    return v ? v->volumes : std::vector<pl::VolumeStatus>{};
  }
  // Changes the PC settings as the settings page does.
  void change_pc_settings(int id, const std::function<void(ps::PcSettings&)>& edit) {
    auto got = body(id, R"({"type":"getPcSettings"})");
    const auto* pc = got.get<api::bodies::PcSettings>();
    ASSERT_NE(pc, nullptr);
    auto settings = pc->settings;
    edit(settings);
    expect_ok(id + 1, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  }
  // The first `volumesChanged` from `from` on whose list passes `pred`.
  std::optional<std::size_t> volumes_until(const std::function<bool(const std::vector<pl::VolumeStatus>&)>& pred,
                                           std::size_t from = 0) {
    return until(
        [&](const st::DaemonEvent& e) {
          const auto* v = e.get<Ev::VolumesChanged>();
          return v && pred(v->volumes);
        },
        from);
  }
  static const pl::VolumeStatus* find(const std::vector<pl::VolumeStatus>& list, const VolumeId& id) {
    for (const auto& s : list)
      if (s.id == id) return &s;
    return nullptr;
  }
  static std::optional<VolumeId> volume_of(const pl::Session& s) {
    for (const auto& p : s.placements)
      if (const auto* d = p.location.get<pl::DeviceLocation>()) return d->volume_id;
    return std::nullopt;
  }
  std::optional<std::size_t> status_until(const std::function<bool(const st::RecorderState&)>& pred, std::size_t from) {
    return until(
        [&](const st::DaemonEvent& e) {
          const auto* s = status_of(e);
          return s && pred(s->state);
        },
        from);
  }

  std::vector<fs::path> mounted_;
};

TEST_F(VolumesProgram, FootageFollowsTheDrivesThatFillLeaveAndReturn) {
  launch();
  RawDb sql(data() / "library.sqlite3");

  // The library folder's volume, with its marker's id and its drive's figures.
  auto volumes = list_volumes(1);
  ASSERT_EQ(volumes.size(), 1u);
  ovist_runtime::files::PosixFileOps posix;
  const auto marker = volumes::read_marker(posix, library());
  ASSERT_TRUE(marker && *marker);
  const VolumeId record = **marker;
  EXPECT_EQ(volumes[0].id, record);
  EXPECT_TRUE(volumes[0].connected);
  EXPECT_EQ(volumes[0].total, drive_of(library()).total);
  EXPECT_TRUE(volumes[0].last_seen);

  // The USB drive joins as an overflow volume.
  const VolumeId usb_volume = VolumeId::generate();
  const std::string on_f = "/media/u/F/Halvane";
  change_pc_settings(2, [&](ps::PcSettings& pc) {
    pl::StorageVolume v;
    v.id = usb_volume;
    v.path = on_f;
    v.label = "USB";
    v.role = pl::VolumeRole::overflow;
    pc.disk.volumes->push_back(v);
  });
  ASSERT_TRUE(volumes_until([&](const auto& list) {
    const auto* s = find(list, usb_volume);
    return s && s->connected && s->path == on_f && s->total == drive_of(usb()).total;
  }));
  EXPECT_TRUE(fs::exists(usb() / "Halvane" / std::string(volumes::kMarkerFile)));

  // A session on the library's drive; once that drive is full it goes on on the USB drive.
  expect_ok(4, R"({"type":"startSession"})");
  const auto live = until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->kind == pl::SessionKind::full && s->state.template is<pl::LiveSession>();
  });
  ASSERT_TRUE(live);
  const auto first = session_of(events_[*live])->id;
  EXPECT_EQ(volume_of(*session_of(events_[*live])), record);
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->session_id == first && s->seq.value >= 1;
  }));
  ASSERT_TRUE(fill(library()));
  const auto moved_on = until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id != first && s->state.template is<pl::LiveSession>();
  }, *live);
  ASSERT_TRUE(moved_on);
  const auto second = session_of(events_[*moved_on])->id;
  EXPECT_EQ(volume_of(*session_of(events_[*moved_on])), usb_volume);
  EXPECT_EQ(sql.one("SELECT volume_id FROM sessions WHERE id = '" + second.to_string() + "'"), usb_volume.to_string());
  EXPECT_EQ(sql.one("SELECT dir FROM sessions WHERE id = '" + second.to_string() + "'"),
            on_f + "/sessions/" + second.to_string());
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->session_id == second && s->seq.value >= 1;
  }, *moved_on));

  // Both full: the recorder stops, and what was recorded stays.
  ASSERT_TRUE(fill(usb()));
  const auto blocked = status_until([](const st::RecorderState& s) {
    const auto* b = s.get<st::RecorderState::Blocked>();
    return b && b->problem.is<st::Problem::DiskFull>();
  }, *moved_on);
  ASSERT_TRUE(blocked);
  const auto first_dir = library() / "sessions" / first.to_string();
  const auto kept = segment_sums(first_dir);
  EXPECT_FALSE(kept.empty());
  EXPECT_FALSE(segment_sums(usb() / "Halvane" / "sessions" / second.to_string()).empty());
  fs::remove(library() / "filler");
  fs::remove(usb() / "filler");
  const auto waiting = status_until([](const st::RecorderState& s) { return s.is<st::RecorderState::WaitingForGame>(); },
                                    *blocked);
  ASSERT_TRUE(waiting);

  // Unplugged, the drive reads as gone; plugged in at another mount point it is followed there,
  // and nothing is made under the empty mount point meanwhile.
  unplug("/media/u/F");
  const auto gone = volumes_until([&](const auto& list) {
    const auto* s = find(list, usb_volume);
    return s && !s->connected;
  }, *waiting);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(fs::exists("/media/u/F/Halvane"));

  // Meanwhile a power cut took the second session's row; its folder stays noted as this
  // recorder's, under the drive's marking. The drive comes back at another mount point while the
  // recorder is stopped: the start that follows it takes the session in there, and every path
  // it reports names where its footage is, then and at the next start.
  stop();
  ASSERT_FALSE(HasFatalFailure());
  const auto stamp = slurp(usb() / "Halvane" / std::string(volumes::kStampFile));
  const std::string second_id = second.to_string();
  ASSERT_EQ(sql.exec("DELETE FROM segments WHERE session_id = '" + second_id + "'"), "");
  ASSERT_EQ(sql.exec("DELETE FROM sessions WHERE id = '" + second_id + "'"), "");
  ASSERT_EQ(sql.exec("INSERT INTO own_session_folders (session_id, dir, noted_at, marked_under) VALUES ('" + second_id +
                     "', '" + on_f + "/sessions/" + second_id + "', 1, '" + stamp + "')"),
            "");
  plug_in("/media/u/G");
  const std::string on_g = "/media/u/G/Halvane";
  launch();
  ASSERT_FALSE(HasFatalFailure());
  const auto back = volumes_until([&](const auto& list) {
    const auto* s = find(list, usb_volume);
    return s && s->connected && s->path == on_g;
  }, events_.size());
  ASSERT_TRUE(back);
  const auto taken_in = [&] {
    SCOPED_TRACE(process_->err());
    EXPECT_EQ(sql.one("SELECT dir FROM sessions WHERE id = '" + second_id + "'"), on_g + "/sessions/" + second_id);
    EXPECT_EQ(sql.one("SELECT targets FROM sessions WHERE id = '" + second_id + "'"),
              R"([{"type":"localDisk","dir":")" + on_g + "/sessions/" + second_id + R"("}])");
    EXPECT_NE(sql.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + second_id + "'"), "0");
    EXPECT_EQ(sql.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + second_id + "' AND path NOT LIKE '" +
                      on_g + "/sessions/%'"),
              "0");
  };
  taken_in();
  stop();
  ASSERT_FALSE(HasFatalFailure());
  launch();
  ASSERT_FALSE(HasFatalFailure());
  taken_in();

  // Footage older than a day moves to the USB drive: the first session, ended two days ago.
  ASSERT_EQ(sql.exec("UPDATE sessions SET started_at = started_at - 172800000, ended_at = ended_at - 172800000 "
                     "WHERE id = '" + first.to_string() + "'"),
            "");
  change_pc_settings(10, [&](ps::PcSettings& pc) {
    pc.disk.volume_policy = pl::VolumePolicy{pl::MoveOlder{1, usb_volume}, pl::WhenFull::move_oldest};
  });
  const std::string moved_dir = on_g + "/sessions/" + first.to_string();
  bool moved = false;
  for (int i = 0; i < 12 && !moved; ++i) {
    ASSERT_TRUE(until([&](const auto& e) { return session_of(e) && session_of(e)->id == first; }, events_.size()));
    moved = sql.one("SELECT dir FROM sessions WHERE id = '" + first.to_string() + "'") == moved_dir;
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(sql.one("SELECT volume_id FROM sessions WHERE id = '" + first.to_string() + "'"), usb_volume.to_string());
  EXPECT_EQ(segment_sums(moved_dir), kept);
  // The old folder goes off the recorder's task, after the switch.
  EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return !fs::exists(first_dir); }, std::chrono::milliseconds(5)));
}

}  // namespace
}  // namespace ovist_recorder::testing
