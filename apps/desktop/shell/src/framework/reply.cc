// Replies travel to the main thread, where WebKit takes them.
#include "framework/reply.h"

#include "framework/bridge_script.h"
#include "framework/main_thread.h"

namespace ovist_desktop::framework {

Reply::~Reply() {
  if (sink_) send("{\"ok\":null}");
}

void Reply::ok(std::string json) { send("{\"ok\":" + (json.empty() ? std::string("null") : json) + "}"); }

void Reply::fail(std::string text) { send("{\"err\":" + js_string(text) + "}"); }

void Reply::send(std::string text) {
  if (!sink_) return;
  // The posted function holds the only reference, so the sink (and WebKit's reply object in it)
  // is released on the main thread too.
  post([sink = std::move(sink_), text = std::move(text)]() mutable { sink->deliver(std::move(text)); });
  sink_.reset();
}

}  // namespace ovist_desktop::framework
