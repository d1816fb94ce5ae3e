// What the playback benchmarks share: segment files of a pattern, a library in a scratch folder
// whose one session has those files as its segments, a cloud handle linked as a paired device to
// the stand-in program, the serve as the cloud command handler runs it, and the wait for a
// playback's end. The main thread only.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "recorder/cloud/handle.h"
#include "recorder/cloud/playback/serve.h"
#include "recorder/cloud/upload/control.h"
#include "recorder/data_dir_lock.h"
#include "recorder/events/event_stream.h"
#include "recorder/library/library.h"
#include "recorder/library/sessions.h"
#include "recorder/platform/secret_key_store.h"
#include "runtime/files/file_ops.h"
#include "runtime/runtime.h"
#include "stand_in_bench.h"
#include "memory_secret_key_store.h"

namespace bench {

// `bytes` of a pattern that `seed` shifts, as a segment file.
inline void write_segment(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((done + i) * 31 + seed * 7 + (done + i) / 4096) & 0xFF);
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
  }
}

// `count` segment files of `bytes` each in `folder` (made), named by their sequence number.
inline std::vector<fs::path> write_segments(const fs::path& folder, std::size_t count, std::uint64_t bytes) {
  fs::create_directories(folder);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(folder / fmt::format("{:08}.mp4", i));
    write_segment(files.back(), bytes, i);
  }
  return files;
}

// A library in `data` (made 0700) whose one session has `files` as segments of `bytes` and
// `micros` each, and a cloud handle linked to the stand-in at `url` through `code`, whose viewers'
// offers go to `opener` (none: refused).
class PlaybackLibrary {
 public:
  PlaybackLibrary(ovist_runtime::Runtime& rt, const fs::path& data, const std::vector<fs::path>& files,
                  std::uint64_t bytes, std::int64_t micros, const std::string& url, std::string_view code,
                  std::shared_ptr<ovist_recorder::cloud::playback::direct::DirectOpener> opener = nullptr)
      : lock_(acquire(data)) {
    namespace lib = ovist_recorder::library;
    using ovist_runtime::Task;
    auto opened = rt.block_on([](const ovist_recorder::DataDirLock& l) -> Task<std::optional<lib::LibraryResult<lib::Library>>> {
      co_return co_await lib::Library::open(l, std::make_shared<ovist_recorder::platform::MemorySecretKeyStore>(),
                                            std::make_shared<ovist_runtime::files::PosixFileOps>());
    }(lock_));
    if (!*opened) throw std::runtime_error(opened->error().message());
    library_.emplace(std::move(**opened));

    auto http = std::make_shared<ovist_recorder::cloud::client::HttpClient>();
    const auto device = ovist_protocol::DeviceId::generate();
    const auto token = pair_device(rt, *http, url, code, device);

    const auto session = ovist_protocol::SessionId::generate();
    lib::sessions::NewSession row;
    row.id = session;
    row.device_id = device;
    row.kind = ovist_protocol::library::SessionKind::full;
    row.started_at = ovist_protocol::UnixMillis{1000};
    row.dir = files.empty() ? data : files.front().parent_path();
    auto made = rt.block_on(lib::sessions::insert_session(*library_, row));
    if (!made) throw std::runtime_error(made.error().message());
    for (std::size_t i = 0; i < files.size(); ++i) {
      ovist_protocol::library::SegmentInfo info{session, ovist_protocol::SegmentSeq{static_cast<std::uint32_t>(i)},
                                                ovist_protocol::MediaTime{static_cast<std::int64_t>(i) * micros},
                                                ovist_protocol::MediaTime{micros}, ovist_protocol::Bytes{bytes}};
      auto inserted = rt.block_on(lib::sessions::insert_segment(*library_, info, files[i]));
      if (!inserted) throw std::runtime_error(inserted.error().message());
    }
    handle_ = ovist_recorder::cloud::CloudHandle::create(ovist_recorder::cloud::CloudHandle::Init{
        .lib = *library_,
        .events = events_.sender(),
        .device_id = device,
        .link = lib::cloud_link::CloudLink{url, token, url},
        .logs_dir = data / "logs",
        .http = http,
        .playback_dir = data / "playback",
        .blocking = &rt.blocking(),
        .direct_opener = std::move(opener)});
    source_ = ovist_protocol::settings::PlaybackSource{ovist_protocol::settings::SessionPlayback{
        session, ovist_protocol::MediaTime{0}, ovist_protocol::MediaTime{static_cast<std::int64_t>(files.size()) * micros}}};
  }

  const std::shared_ptr<ovist_recorder::cloud::CloudHandle>& handle() const { return handle_; }
  // The whole session.
  const ovist_protocol::settings::PlaybackSource& source() const { return source_; }

 private:
  static ovist_recorder::DataDirLock acquire(const fs::path& data) {
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    auto held = ovist_recorder::DataDirLock::acquire(data);
    if (!held) throw std::runtime_error("cannot lock the data folder");
    return std::move(*held);
  }

  ovist_recorder::DataDirLock lock_;
  std::optional<ovist_recorder::library::Library> library_;
  ovist_recorder::events::EventStream events_;
  std::shared_ptr<ovist_recorder::cloud::CloudHandle> handle_;
  ovist_protocol::settings::PlaybackSource source_;
};

// The serve of `source` as the cloud command handler runs it, with the viewer's offer when given;
// the plan or why not.
inline std::expected<ovist_protocol::settings::PlaybackPlan, std::string> serve(
    ovist_runtime::Runtime& rt, std::shared_ptr<ovist_recorder::cloud::CloudHandle> handle,
    const ovist_protocol::settings::PlaybackSource& source, const ovist_protocol::PlaybackId& id,
    std::optional<ovist_recorder::cloud::playback::DirectRequest> direct = std::nullopt) {
  using Result = std::expected<ovist_protocol::settings::PlaybackPlan, std::string>;
  return rt.block_on([](std::shared_ptr<ovist_recorder::cloud::CloudHandle> h, ovist_protocol::settings::PlaybackSource s,
                        ovist_protocol::PlaybackId i,
                        std::optional<ovist_recorder::cloud::playback::DirectRequest> d) -> ovist_runtime::Task<Result> {
    auto plan = co_await ovist_recorder::cloud::playback::serve(std::move(d), std::move(s), std::move(h), nullptr, i);
    if (!plan) co_return std::unexpected(plan.error().text);
    co_return std::move(*plan);
  }(std::move(handle), source, id, std::move(direct)));
}

// Until the playback has left the table (its session's end) and is no longer counted.
inline void wait_ended(ovist_recorder::cloud::CloudHandle& handle, const ovist_protocol::PlaybackId& id) {
  for (;;) {
    if (auto entry = handle.playbacks().insert(id)) {
      handle.playbacks().remove(id, entry->ticket);
      if (handle.uploads()->playbacks() == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace bench
