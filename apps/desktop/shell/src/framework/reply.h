// The answer to one page call: a JSON value or a failure text, given once, from any thread.
#pragma once

#include <memory>
#include <string>

namespace ovist_desktop::framework {

class Reply {
 public:
  struct Sink {
    virtual ~Sink() = default;
    // Called once, on the main thread, with the reply's JSON text ({"ok":...} or {"err":"..."}).
    virtual void deliver(std::string text) = 0;
  };

  explicit Reply(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) = default;
  Reply& operator=(Reply&&) = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // A reply dropped without an answer answers null, so no page call stays pending.
  ~Reply();

  // `json` is the value's JSON text ("null" for none).
  void ok(std::string json);
  void fail(std::string text);

 private:
  void send(std::string text);
  std::shared_ptr<Sink> sink_;
};

}  // namespace ovist_desktop::framework
