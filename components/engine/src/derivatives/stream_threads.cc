// A GstTaskPool whose tasks each run on a thread of their own, and the stream-status handler.
#include "engine/derivatives/stream_threads.h"

#include <mutex>
#include <vector>

#include "engine/derivatives/priority.h"

namespace {

// One started thread. Its address is handed out as the task id, so it stays allocated until
// finalize, even after the thread has been joined.
struct Worker {
  GThread* thread = nullptr;
  bool joined = false;
};

// Carries the task to its new thread. The trampoline deletes it after the task returns, or push
// does when no thread starts.
struct Call {
  GstTaskPoolFunction func;
  gpointer data;
};

}  // namespace

extern "C" {

// GObject zero-fills instance memory and runs no C++ constructors, so the members are pointers
// that init creates and finalize deletes.
typedef struct {
  GstTaskPool parent;
  std::mutex* lock;
  std::vector<Worker*>* workers;
} HalvaneDerivativeTaskPool;

typedef struct {
  GstTaskPoolClass parent_class;
} HalvaneDerivativeTaskPoolClass;

G_DEFINE_TYPE(HalvaneDerivativeTaskPool, halvane_derivative_task_pool, GST_TYPE_TASK_POOL)

}

namespace {

HalvaneDerivativeTaskPool* self_of(GstTaskPool* pool) { return reinterpret_cast<HalvaneDerivativeTaskPool*>(pool); }

gpointer trampoline(gpointer data) {
  auto* call = static_cast<Call*>(data);
  call->func(call->data);
  delete call;
  return nullptr;
}

// g_thread_join gives up the thread handle and may run once per thread, so joined marks the handle
// as spent.
void join_worker(Worker* w) {
  if (w->joined || !w->thread) return;
  w->joined = true;
  g_thread_join(w->thread);
}

void prepare(GstTaskPool*, GError**) {}

// Picks the workers under the lock but waits outside it, because a task that calls push while it
// is being waited for needs the same lock.
void join_all(HalvaneDerivativeTaskPool* self) {
  std::vector<Worker*> pending;
  {
    std::lock_guard guard(*self->lock);
    for (auto* w : *self->workers) {
      if (!w->joined) pending.push_back(w);
    }
  }
  for (auto* w : pending) join_worker(w);
}

void cleanup(GstTaskPool* pool) { join_all(self_of(pool)); }

gpointer push(GstTaskPool* pool, GstTaskPoolFunction func, gpointer data, GError** error) {
  auto* self = self_of(pool);
  auto* call = new Call{func, data};
  GThread* thread = g_thread_try_new("derivative", trampoline, call, error);
  // No trampoline will run, so the Call is freed here; g_thread_try_new has already filled in
  // error.
  if (!thread) {
    delete call;
    return nullptr;
  }
  auto* w = new Worker{thread, false};
  std::lock_guard guard(*self->lock);
  self->workers->push_back(w);
  return w;
}

void join(GstTaskPool* pool, gpointer id) {
  auto* self = self_of(pool);
  Worker* w = nullptr;
  {
    std::lock_guard guard(*self->lock);
    for (auto* candidate : *self->workers) {
      // The id is compared as an address, so an unknown or already joined handle leaves w null and
      // the call returns at once.
      if (candidate == id && !candidate->joined) w = candidate;
    }
  }
  if (w) join_worker(w);
}

// Frees nothing, because the list still owns the Worker and finalize deletes it.
void dispose_handle(GstTaskPool*, gpointer) {}

void finalize(GObject* object) {
  auto* self = reinterpret_cast<HalvaneDerivativeTaskPool*>(object);
  join_all(self);
  for (auto* w : *self->workers) delete w;
  delete self->workers;
  delete self->lock;
  G_OBJECT_CLASS(halvane_derivative_task_pool_parent_class)->finalize(object);
}

}  // namespace

static void halvane_derivative_task_pool_class_init(HalvaneDerivativeTaskPoolClass* klass) {
  auto* pool_class = GST_TASK_POOL_CLASS(klass);
  pool_class->prepare = prepare;
  pool_class->cleanup = cleanup;
  pool_class->push = push;
  pool_class->join = join;
  pool_class->dispose_handle = dispose_handle;
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

static void halvane_derivative_task_pool_init(HalvaneDerivativeTaskPool* self) {
  self->lock = new std::mutex;
  self->workers = new std::vector<Worker*>;
}

namespace ovist_engine::derivatives::priority {

GstTaskPool* private_task_pool() {
  auto* pool = GST_TASK_POOL(g_object_new(halvane_derivative_task_pool_get_type(), nullptr));
  // Turns the floating reference into one that the caller owns and must drop.
  gst_object_ref_sink(pool);
  gst_task_pool_prepare(pool, nullptr);
  return pool;
}

// A sync handler runs on the thread that posts the message, so ENTER and LEAVE are handled on the
// streaming thread itself.
GstBusSyncReply on_stream_status(GstBus*, GstMessage* message, gpointer pool) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
  GstStreamStatusType type;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  switch (type) {
    // Posted before the task's thread starts, while its pool can still be replaced.
    case GST_STREAM_STATUS_TYPE_CREATE:
      if (pool) {
        const GValue* v = gst_message_get_stream_status_object(message);
        if (v && G_VALUE_HOLDS(v, GST_TYPE_TASK)) {
          gst_task_set_pool(GST_TASK(g_value_get_object(v)), GST_TASK_POOL(pool));
        }
      }
      break;
    case GST_STREAM_STATUS_TYPE_ENTER:
      (void)lower();
      break;
    case GST_STREAM_STATUS_TYPE_LEAVE:
      restore_last();
      break;
    default:
      break;
  }
  return GST_BUS_PASS;
}

void watch_stream_threads(GstElement* pipeline, GstTaskPool* pool) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return;
  // The handler holds its own pool reference, which the destroy notify drops. With a null pool
  // tasks keep their default pool, but ENTER and LEAVE are still handled.
  if (pool) gst_object_ref(pool);
  gst_bus_set_sync_handler(bus, on_stream_status, pool, pool ? gst_object_unref : nullptr);
  gst_object_unref(bus);
}

}  // namespace ovist_engine::derivatives::priority
