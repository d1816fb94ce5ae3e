/* Preloaded into xdg-desktop-portal-wlr by scripts/with-wayland-desktop, and nowhere else.
 *
 * Debian 12's xdg-desktop-portal-wlr 0.7 starts a screen cast only once wlr-screencopy has named a
 * dmabuf format for the frame, and a compositor without a GPU (sway headless on the pixman
 * renderer) names shared memory only, so every Start fails ("unable to receive a valid format
 * from wlr_screencopy"). This library stands between libwayland-client and the portal's listener
 * of each screencopy frame: when the compositor ends a frame's buffer announcements without a
 * dmabuf format, the portal is told of one (XRGB8888 at the announced size) before it hears that
 * the announcements are done. With no GBM device the portal still offers PipeWire only
 * shared-memory buffers, so the cast runs over shared memory.
 *
 * Built by the script with cc at the start of each desktop; it needs no Wayland headers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct wl_proxy;
const char *wl_proxy_get_class(struct wl_proxy *proxy);
uint32_t wl_proxy_get_version(struct wl_proxy *proxy);

/* The events of zwlr_screencopy_frame_v1 in the protocol's order; linux_dmabuf and buffer_done
 * came with version 3. */
struct frame_events {
  void (*buffer)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride);
  void (*flags)(void *data, struct wl_proxy *frame, uint32_t flags);
  void (*ready)(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
  void (*failed)(void *data, struct wl_proxy *frame);
  void (*damage)(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void (*linux_dmabuf)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height);
  void (*buffer_done)(void *data, struct wl_proxy *frame);
};

enum { kXrgb8888 = 0x34325258 /* 'XR24' */ };

/* One frame's stand-in listener. It lives until the frame's last event (ready or failed); a frame
 * destroyed before either keeps its few bytes. */
struct frame_hook {
  struct frame_events events;       /* ours, handed to libwayland */
  const struct frame_events *real;  /* the portal's */
  void *data;
  uint32_t width, height;
  int dmabuf_named;
};

static struct frame_hook *hook_of(void *data) { return (struct frame_hook *)data; }

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
  struct frame_hook *h = hook_of(data);
  h->width = width;
  h->height = height;
  if (h->real->buffer) h->real->buffer(h->data, frame, format, width, height, stride);
}

static void on_flags(void *data, struct wl_proxy *frame, uint32_t flags) {
  struct frame_hook *h = hook_of(data);
  if (h->real->flags) h->real->flags(h->data, frame, flags);
}

static void on_ready(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec) {
  struct frame_hook *h = hook_of(data);
  if (h->real->ready) h->real->ready(h->data, frame, sec_hi, sec_lo, nsec);
  free(h);
}

static void on_failed(void *data, struct wl_proxy *frame) {
  struct frame_hook *h = hook_of(data);
  if (h->real->failed) h->real->failed(h->data, frame);
  free(h);
}

static void on_damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  struct frame_hook *h = hook_of(data);
  if (h->real->damage) h->real->damage(h->data, frame, x, y, width, height);
}

static void on_linux_dmabuf(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height) {
  struct frame_hook *h = hook_of(data);
  h->dmabuf_named = 1;
  if (h->real->linux_dmabuf) h->real->linux_dmabuf(h->data, frame, format, width, height);
}

static void on_buffer_done(void *data, struct wl_proxy *frame) {
  struct frame_hook *h = hook_of(data);
  if (!h->dmabuf_named && h->width > 0 && h->height > 0 && h->real->linux_dmabuf)
    h->real->linux_dmabuf(h->data, frame, kXrgb8888, h->width, h->height);
  if (h->real->buffer_done) h->real->buffer_done(h->data, frame);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
  typedef int (*add_listener_fn)(struct wl_proxy *, void (**)(void), void *);
  static add_listener_fn next;
  if (!next) next = (add_listener_fn)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (!next) return -1;
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0 || wl_proxy_get_version(proxy) < 3)
    return next(proxy, implementation, data);
  struct frame_hook *h = calloc(1, sizeof *h);
  if (!h) return next(proxy, implementation, data);
  h->real = (const struct frame_events *)implementation;
  h->data = data;
  h->events.buffer = on_buffer;
  h->events.flags = on_flags;
  h->events.ready = on_ready;
  h->events.failed = on_failed;
  h->events.damage = on_damage;
  h->events.linux_dmabuf = on_linux_dmabuf;
  h->events.buffer_done = on_buffer_done;
  const int added = next(proxy, (void (**)(void))&h->events, h);
  if (added != 0) free(h);
  return added;
}
