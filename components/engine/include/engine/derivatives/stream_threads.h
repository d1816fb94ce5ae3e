// The streaming threads of derivative pipelines: a task pool of their own, whose every task
// gets a new thread that ends with it, and the bus's synchronous handler that moves each task
// onto that pool and lowers its thread while it streams. So a lowered thread is never handed
// back to the framework's shared pool, and capture and export pipelines never run on one.
#pragma once

#include <gst/gst.h>

namespace ovist_engine::derivatives::priority {

// A new private task pool, prepared (a full reference); `gst_task_pool_cleanup` joins its threads.
GstTaskPool* private_task_pool();

// Synchronous bus handler; `pool` (a GstTaskPool or null) receives every created task. Passes
// every message on.
GstBusSyncReply on_stream_status(GstBus* bus, GstMessage* message, gpointer pool);

// Installs the handler on the pipeline's bus with its own reference to `pool`.
void watch_stream_threads(GstElement* pipeline, GstTaskPool* pool);

}  // namespace ovist_engine::derivatives::priority
