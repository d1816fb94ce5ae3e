// Lowered derivative threads: the saved-level stack, the lowered thread of a decode, and the
// private task pool whose streaming threads are lowered and never handed back.
#include "engine/derivatives/priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include "derivatives_media.h"
#include "engine/derivatives/decode.h"
#include "engine/derivatives/frame_decoder.h"
#include "engine/derivatives/peak_decoder.h"
#include "engine/derivatives/stream_threads.h"
#include "engine/transcode/pipeline.h"

namespace ovist_engine::derivatives::priority {
namespace {

int nice_now() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }
bool may_raise() { return ::geteuid() == 0; }

TEST(DerivativesPriority, NestedLoweringsUndoInReverseOrder) {
  std::thread([] {
    const int start = nice_now();
    ASSERT_LT(start, kLoweredNice);
    const bool first = lower();
    ASSERT_TRUE(first);
    EXPECT_EQ(nice_now(), kLoweredNice);
    const bool second = lower();  // already lowest: saves that level
    EXPECT_EQ(nice_now(), kLoweredNice);
    restore(second);
    EXPECT_EQ(nice_now(), kLoweredNice);
    restore(false);  // nothing due
    EXPECT_EQ(nice_now(), kLoweredNice);
    restore(first);
    if (may_raise()) {
      EXPECT_EQ(nice_now(), start);
    }
    restore_last();  // empty stack: nothing
  }).join();
}

TEST(DerivativesPriority, ADecodeThreadIsLoweredAndTheCallerIsNot) {
  const int caller = nice_now();
  int inside = -100;
  run_lowered([&] { inside = nice_now(); });
  EXPECT_EQ(inside, std::max(caller, kLoweredNice));
  EXPECT_EQ(nice_now(), caller);
}

struct Seen {
  std::set<long> threads;
  std::set<int> nices;
};
std::mutex seen_lock;

GstPadProbeReturn note(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  std::lock_guard guard(seen_lock);
  seen->threads.insert(::syscall(SYS_gettid));
  seen->nices.insert(nice_now());
  return GST_PAD_PROBE_OK;
}

// Runs "videotestsrc ! queue ! fakesink" (two streaming threads) with or without the handler.
Seen stream(bool watched) {
  Seen seen;
  EXPECT_TRUE(transcode::init());
  GError* error = nullptr;
  GstElement* p = gst_parse_launch("videotestsrc num-buffers=5 ! queue name=q ! fakesink name=s", &error);
  if (error) g_error_free(error);
  GstTaskPool* pool = watched ? private_task_pool() : nullptr;
  if (watched) watch_stream_threads(p, pool);
  for (const char* name : {"q", "s"}) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(p), name);
    GstPad* pad = gst_element_get_static_pad(e, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, note, &seen, nullptr);
    gst_object_unref(pad);
    gst_object_unref(e);
  }
  EXPECT_TRUE(transcode::run_pipeline(p, std::nullopt, nullptr, nullptr));
  gst_object_unref(p);
  if (pool) {
    gst_task_pool_cleanup(pool);
    gst_object_unref(pool);
  }
  return seen;
}

TEST(DerivativesPriority, StreamingThreadsComeFromThePrivatePoolLowered) {
  const auto plain = stream(false);
  EXPECT_EQ(plain.nices, std::set<int>{nice_now()});
  const auto first = stream(true);
  EXPECT_EQ(first.threads.size(), 2u);
  EXPECT_EQ(first.nices, std::set<int>{kLoweredNice});
  // The threads ended with their pool: a later pipeline on the shared pool runs on other
  // threads, at the normal level.
  const auto after = stream(false);
  EXPECT_EQ(after.nices, std::set<int>{nice_now()});
  for (long t : after.threads) EXPECT_EQ(first.threads.count(t), 0u);
}

TEST(DerivativesPriority, ADecodeLeavesLaterPipelinesAtNormalPriority) {
  // The first framework thread pools of this process come into being during a lowered decode;
  // the pipelines after it must still stream at the normal level.
  const auto& file = testing::derivative_media().ball;
  auto summary = decode::codec_of(file);
  ASSERT_TRUE(summary);
  const MediaTime times[] = {MediaTime{0}, MediaTime{1'000'000}};
  ASSERT_TRUE(decode::frames(file, *summary, times, 32, 24, nullptr, nullptr));
  const std::uint32_t levels[] = {100};
  ASSERT_TRUE(decode::audio(testing::derivative_media().two_tracks, levels, MediaTime{0}, nullptr, nullptr));
  EXPECT_EQ(stream(false).nices, std::set<int>{nice_now()});
}

TEST(DerivativesPriority, OtherMessagesPassUnchanged) {
  ASSERT_TRUE(transcode::init());
  GstMessage* eos = gst_message_new_eos(nullptr);
  EXPECT_EQ(on_stream_status(nullptr, eos, nullptr), GST_BUS_PASS);
  gst_message_unref(eos);
  std::thread([] {
    GstElement* owner = gst_element_factory_make("fakesink", nullptr);
    gst_object_ref_sink(owner);
    const int before = nice_now();
    GstMessage* pause = gst_message_new_stream_status(nullptr, GST_STREAM_STATUS_TYPE_PAUSE, owner);
    EXPECT_EQ(on_stream_status(nullptr, pause, nullptr), GST_BUS_PASS);
    EXPECT_EQ(nice_now(), before);
    GstMessage* leave = gst_message_new_stream_status(nullptr, GST_STREAM_STATUS_TYPE_LEAVE, owner);
    EXPECT_EQ(on_stream_status(nullptr, leave, nullptr), GST_BUS_PASS);  // empty stack: nothing
    EXPECT_EQ(nice_now(), before);
    gst_message_unref(pause);
    gst_message_unref(leave);
    gst_object_unref(owner);
  }).join();
}

}  // namespace
}  // namespace ovist_engine::derivatives::priority
