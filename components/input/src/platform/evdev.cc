#include "platform/evdev.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace ovist_input::platform {
namespace {

constexpr std::size_t kKeyBytes = KEY_MAX / 8 + 1;
using KeyBits = std::array<std::uint8_t, kKeyBytes>;

bool has(std::span<const std::uint8_t> bits, int code) {
  const auto byte = static_cast<std::size_t>(code) / 8;
  return byte < bits.size() && (bits[byte] >> (code % 8)) & 1;
}

class Fd {
 public:
  Fd() : fd_(-1) {}
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

Fd open_device(const std::filesystem::path& p) {
  // direct read: an input device, read event by event
  return Fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

std::optional<KeyBits> key_bits(int fd) {
  unsigned long types = 0;
  if (::ioctl(fd, EVIOCGBIT(0, sizeof types), &types) < 0 || !(types & (1ul << EV_KEY))) return std::nullopt;
  KeyBits bits{};
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, bits.size()), bits.data()) < 0) return std::nullopt;
  return bits;
}

// event<N> files of the folder with their numbers, in number order.
std::vector<std::pair<int, std::filesystem::path>> event_files(const std::filesystem::path& dir) {
  std::vector<std::pair<int, std::filesystem::path>> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("event")) continue;
    int n = 0;
    const auto [p, e] = std::from_chars(name.data() + 5, name.data() + name.size(), n);
    if (e != std::errc{} || p != name.data() + name.size()) continue;
    out.emplace_back(n, it->path());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

class EvdevKeyboard final : public EventSource {
 public:
  explicit EvdevKeyboard(Fd fd) : fd_(std::move(fd)) {}
  int fd() const override { return fd_.get(); }
  bool read(std::vector<InputEvent>& out) override {
    std::array<input_event, 64> buf{};
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf.data(), sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        out.push_back(InputEvent{Clock::now(), ResetEvent{}});  // the device went away
        return false;
      }
      if (n == 0) return false;
      const Instant now = Clock::now();
      for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event); ++i) {
        if (auto e = decode_evdev_key(buf[i].type, buf[i].code, buf[i].value, now)) out.push_back(*e);
      }
    }
  }

 private:
  Fd fd_;
};

class EvdevPads final : public PadReader {
 public:
  explicit EvdevPads(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::optional<std::uint32_t> read(int slot) override {
    auto& s = slots_[static_cast<std::size_t>(slot)];
    if (!s.fd && !claim(s)) return std::nullopt;
    auto mask = read_mask(s.fd.get());
    if (!mask) {
      s.fd.reset();
      s.number = -1;
    }
    return mask;
  }

 private:
  struct Slot {
    Fd fd;
    int number = -1;
  };

  bool claim(Slot& s) {
    for (auto& [n, path] : event_files(dir_)) {
      if (std::any_of(slots_.begin(), slots_.end(), [&](const Slot& o) { return o.number == n; })) continue;
      Fd fd = open_device(path);
      if (!fd) continue;
      auto bits = key_bits(fd.get());
      if (!bits || !is_gamepad(*bits)) continue;
      s.fd = std::move(fd);
      s.number = n;
      return true;
    }
    return false;
  }

  static std::optional<std::uint32_t> read_mask(int fd) {
    KeyBits keys{};
    if (::ioctl(fd, EVIOCGKEY(keys.size()), keys.data()) < 0) return std::nullopt;
    const auto axis = [&](int code) -> std::optional<EvdevAxis> {
      input_absinfo info{};
      if (::ioctl(fd, EVIOCGABS(code), &info) < 0) return std::nullopt;
      return EvdevAxis{info.value, info.minimum, info.maximum};
    };
    EvdevPadState state{keys, axis(ABS_Z), axis(ABS_RZ), axis(ABS_HAT0X), axis(ABS_HAT0Y)};
    return pad_mask_from_evdev(state);
  }

  std::filesystem::path dir_;
  std::array<Slot, kControllerSlots> slots_;
};

}  // namespace

std::optional<InputEvent> decode_evdev_key(std::uint16_t type, std::uint16_t code, std::int32_t value, Instant at) {
  if (type != EV_KEY || value < 0 || value > 2) return std::nullopt;
  const bool down = value != 0;
  switch (code) {
    case BTN_LEFT: return InputEvent{at, MouseEvent{MouseButton::left, down}};
    case BTN_RIGHT: return InputEvent{at, MouseEvent{MouseButton::right, down}};
    case BTN_MIDDLE: return InputEvent{at, MouseEvent{MouseButton::middle, down}};
    case BTN_SIDE: return InputEvent{at, MouseEvent{MouseButton::back, down}};
    case BTN_EXTRA: return InputEvent{at, MouseEvent{MouseButton::forward, down}};
    default: break;
  }
  auto key = key_from_evdev_code(code);
  if (!key) return std::nullopt;
  return InputEvent{at, KeyEvent{*key, down}};
}

bool is_gamepad(std::span<const std::uint8_t> bits) { return has(bits, BTN_GAMEPAD); }

bool is_keyboard_or_mouse(std::span<const std::uint8_t> bits) {
  if (is_gamepad(bits)) return false;
  return (has(bits, KEY_A) && has(bits, KEY_Z) && has(bits, KEY_SPACE)) || has(bits, BTN_LEFT);
}

std::vector<std::unique_ptr<EventSource>> open_evdev_keyboards(const std::filesystem::path& dir) {
  std::vector<std::unique_ptr<EventSource>> out;
  for (auto& [n, path] : event_files(dir)) {
    Fd fd = open_device(path);
    if (!fd) continue;
    auto bits = key_bits(fd.get());
    if (!bits || !is_keyboard_or_mouse(*bits)) continue;
    out.push_back(std::make_unique<EvdevKeyboard>(std::move(fd)));
  }
  return out;
}

std::unique_ptr<PadReader> evdev_pad_reader(const std::filesystem::path& dir) {
  return std::make_unique<EvdevPads>(dir);
}

}  // namespace ovist_input::platform
