// Stand-in encoders for the capture session tests, registered under hardware encoder names that
// this machine lacks: x264 inside a bin whose input drops every frame (nothing is ever encoded)
// or swallows end of stream (the muxer never finishes), and x265 inside a bin that fails after a
// few frames. Include from one test source of a binary only.
#pragma once

#include <gst/gst.h>

#include <mutex>

namespace ovist_capture::testing {

// "vah264enc": takes frames and encodes none.
inline constexpr const char* kSilentEncoder = "vah264enc";
// "nvh264enc": encodes, but end of stream never passes.
inline constexpr const char* kEndlessEncoder = "nvh264enc";
// "vah265enc" (H.265): encodes three frames, then posts an error.
inline constexpr const char* kFailingEncoder = "vah265enc";

namespace fakes {

struct FakeEncoder {
  GstBin parent;
};
struct FakeEncoderClass {
  GstBinClass parent_class;
};

// Both kinds of bin take this I420 sink template, so a caller has to convert its video to I420
// before linking to any of them.
GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=I420"));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264"));
GstStaticPadTemplate hevc_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h265"));

// Dropping in a probe still returns GST_FLOW_OK to the pushing element, so upstream goes on
// sending as if the frames were encoded.
GstPadProbeReturn drop_buffers(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

// Reads the event without checking the probe type, so install it for event probes only. Caps and
// segment events must pass, since the encoder can't negotiate without them.
GstPadProbeReturn drop_eos(GstPad*, GstPadProbeInfo* info, gpointer) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

// Runs from instance init, so a new element already has its encoder and both pads. `silent` picks
// which one of the two probes sits in front of x264enc.
void build(GstBin* bin, bool silent) {
  GstElement* enc = gst_element_factory_make("x264enc", nullptr);
  // Sets the enum property from its text name. With zerolatency x264 holds no frames back for
  // lookahead, so output follows input frame by frame.
  gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
  gst_bin_add(bin, enc);
  GstPad* sink = gst_element_get_static_pad(enc, "sink");
  GstPad* src = gst_element_get_static_pad(enc, "src");
  // Pads inside a bin can't be linked from outside it, so ghost pads stand for them. A ghost pad
  // keeps its own reference to its target, which is why the two taken above can be released.
  GstPad* ghost_sink = gst_ghost_pad_new_from_template("sink", sink, gst_static_pad_template_get(&sink_template));
  GstPad* ghost_src = gst_ghost_pad_new_from_template("src", src, gst_static_pad_template_get(&src_template));
  gst_object_unref(sink);
  gst_object_unref(src);
  // The buffer probe leaves events alone, so a silent encoder still passes end of stream; the
  // event probe leaves buffers alone, so an endless one still encodes.
  if (silent)
    gst_pad_add_probe(ghost_sink, GST_PAD_PROBE_TYPE_BUFFER, drop_buffers, nullptr, nullptr);
  else
    gst_pad_add_probe(ghost_sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, drop_eos, nullptr, nullptr);
  gst_element_add_pad(GST_ELEMENT(bin), ghost_sink);
  gst_element_add_pad(GST_ELEMENT(bin), ghost_src);
}

// After the third encoded frame, an error from the bin, as a failing hardware encoder posts it.
GstPadProbeReturn fail_after_three(GstPad* pad, GstPadProbeInfo*, gpointer) {
  // The probe sits on the ghost pad, whose parent is the bin and not x265enc, so the error names
  // the bin as its source. The call returns a reference, released at the end.
  auto* bin = GST_ELEMENT(gst_pad_get_parent(pad));
  // The count lives on the bin, so each instance has its own. Unset data reads as null, which is
  // 0, and the first frame makes it 1.
  auto count = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(bin), "frames")) + 1;
  g_object_set_data(G_OBJECT(bin), "frames", GINT_TO_POINTER(count));
  // Equality posts the error once: frame 4 makes the count 4 and posts nothing. The third frame
  // and later ones still flow, so the failure shows on the bus only.
  if (count == 3) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_ENCODE, "the device stopped encoding");
    gst_element_post_message(bin, gst_message_new_error(GST_OBJECT(bin), error, "test encoder"));
    g_error_free(error);
  }
  gst_object_unref(bin);
  return GST_PAD_PROBE_OK;
}

void build_failing(GstBin* bin) {
  GstElement* enc = gst_element_factory_make("x265enc", nullptr);
  gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
  gst_bin_add(bin, enc);
  GstPad* sink = gst_element_get_static_pad(enc, "sink");
  GstPad* src = gst_element_get_static_pad(enc, "src");
  GstPad* ghost_sink = gst_ghost_pad_new_from_template("sink", sink, gst_static_pad_template_get(&sink_template));
  GstPad* ghost_src = gst_ghost_pad_new_from_template("src", src, gst_static_pad_template_get(&hevc_src_template));
  gst_object_unref(sink);
  gst_object_unref(src);
  // On the source side the probe counts encoded buffers, not the raw frames that went in.
  gst_pad_add_probe(ghost_src, GST_PAD_PROBE_TYPE_BUFFER, fail_after_three, nullptr, nullptr);
  gst_element_add_pad(GST_ELEMENT(bin), ghost_sink);
  gst_element_add_pad(GST_ELEMENT(bin), ghost_src);
}

// Registering the element reads templates and metadata from the class, so a factory's H.265 output
// is known before an instance exists.
void hevc_class_init(gpointer klass, gpointer) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sink_template);
  gst_element_class_add_static_pad_template(element, &hevc_src_template);
  gst_element_class_set_static_metadata(element, "Failing test encoder", "Codec/Encoder/Video", "A stand-in encoder",
                                        "tests");
}

GType failing_type() {
  GTypeInfo info{};
  info.class_size = sizeof(FakeEncoderClass);
  info.class_init = hevc_class_init;
  info.instance_size = sizeof(FakeEncoder);
  // GObject runs this after GstBin's own instance init, so the bin can already take children. The
  // unary plus turns the lambda into a plain function pointer for the cast.
  info.instance_init = GInstanceInitFunc(+[](GTypeInstance* i, gpointer) { build_failing(GST_BIN(i)); });
  return g_type_register_static(GST_TYPE_BIN, "HalvaneFailingEncoder", &info, GTypeFlags(0));
}

void class_init(gpointer klass, gpointer) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sink_template);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Test encoder", "Codec/Encoder/Video", "A stand-in encoder", "tests");
}

// `name` must be new to the process, as GObject refuses a second type of the same name. The init
// function can't capture `silent`, so each value has its own lambda.
GType fake_type(const char* name, bool silent) {
  GTypeInfo info{};
  info.class_size = sizeof(FakeEncoderClass);
  info.class_init = class_init;
  info.instance_size = sizeof(FakeEncoder);
  info.instance_init = silent ? GInstanceInitFunc(+[](GTypeInstance* i, gpointer) { build(GST_BIN(i), true); })
                              : GInstanceInitFunc(+[](GTypeInstance* i, gpointer) { build(GST_BIN(i), false); });
  return g_type_register_static(GST_TYPE_BIN, name, &info, GTypeFlags(0));
}

}  // namespace fakes

// Registers the three once; after gst_init.
inline void register_fake_encoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Rank none keeps the fakes out of automatic element selection; they are made only when asked
    // for by name.
    gst_element_register(nullptr, kSilentEncoder, GST_RANK_NONE, fakes::fake_type("HalvaneSilentEncoder", true));
    gst_element_register(nullptr, kEndlessEncoder, GST_RANK_NONE, fakes::fake_type("HalvaneEndlessEncoder", false));
    gst_element_register(nullptr, kFailingEncoder, GST_RANK_NONE, fakes::failing_type());
  });
}

}  // namespace ovist_capture::testing
