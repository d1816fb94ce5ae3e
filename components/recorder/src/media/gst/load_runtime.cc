// Loading GStreamer for the backend: initialise, check the manifest's plug-ins, probe the
// encoders, list the GPUs, log what was found.
#include "recorder/media/gst/load_runtime.h"

#include <gst/gst.h>

#include <fmt/format.h>

#include "recorder/media/gst/backend.h"
#include "recorder/media/gst/context_work.h"
#include "protocol/json.h"
#include "recorder/media/manifest.h"
#include "runtime/log.h"

namespace ovist_recorder::media::gst {
namespace {

constexpr std::string_view kLoadLogTarget = "ovist_recorder::media::gst";

ovist_protocol::status::MediaRuntimeSource protocol_source(runtime::MediaRuntimeSource source) {
  // Anything other than bundled is reported as system.
  return source == runtime::MediaRuntimeSource::bundled ? ovist_protocol::status::MediaRuntimeSource::bundled
                                                        : ovist_protocol::status::MediaRuntimeSource::system;
}

std::string element_or_none(const std::optional<ovist_protocol::status::EncoderInfo>& encoder) {
  return encoder ? encoder->element : std::string("none");
}

}  // namespace

// Hands the manifest check a lookup in GStreamer's registry and returns the names it did not find.
// GStreamer must already be initialised. The registry pointer is borrowed and is not released
// here.
std::vector<std::string> missing_plugins() {
  GstRegistry* registry = gst_registry_get();
  return manifest::missing_plugins([registry](std::string_view name) {
    // The name is copied into a string because a string_view need not end in a null, which the C
    // call requires.
    GstPlugin* plugin = gst_registry_find_plugin(registry, std::string(name).c_str());
    if (plugin == nullptr) return false;
    // The lookup returns a new reference, so it is released once the plug-in is known to exist.
    gst_object_unref(plugin);
    return true;
  });
}

// Leaves out the nano part, so 1.24.3 with nano 0 and with nano 1 both read "1.24.3".
std::string framework_version() {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  return fmt::format("{}.{}.{}", major, minor, micro);
}

// Creates the context first, since everything after it depends on that succeeding, and then
// gathers the facts the backend keeps.
MediaResult<std::shared_ptr<MediaBackend>> load_runtime(const LoadRequest& request) {
  auto context = ContextWork::create(request.no_hardware);
  if (!context) return std::unexpected(error::capture_start(context.error()));

  GstFacts facts;
  facts.runtime = ovist_protocol::status::MediaRuntime{
      .source = protocol_source(request.source), .version = framework_version(), .missing_plugins = missing_plugins()};
  const auto source = ovist_protocol::json::debug_form(facts.runtime.source);
  // Missing plug-ins do not fail the load. The list goes into the facts and the log, and the
  // backend is still returned.
  if (facts.runtime.missing_plugins.empty()) {
    OVIST_LOG_INFO(kLoadLogTarget, "GStreamer runtime loaded", {"source", source}, {"version", facts.runtime.version});
  } else {
    OVIST_LOG_ERROR(kLoadLogTarget, "GStreamer plugins are missing; capture and media jobs that need them will fail",
                    {"source", source}, {"version", facts.runtime.version},
                    {"missing", fmt::format("{}", fmt::join(facts.runtime.missing_plugins, ", "))});
  }

  auto encoders = (*context)->encoder_summary();
  facts.hardware_encoder = std::move(encoders.encoder);
  facts.cpu_encoder = std::move(encoders.cpu_encoder);
  facts.gpus = (*context)->list_gpus();
  std::string gpu_names;
  // The separator is added only once a name is present: two GPUs A and B give "A, B", and none
  // gives an empty string.
  for (const auto& gpu : facts.gpus) gpu_names += (gpu_names.empty() ? "" : ", ") + gpu.name;
  OVIST_LOG_INFO(kLoadLogTarget, "encoders probed", {"hardware", request.no_hardware},
                 {"hardware_encoder", element_or_none(facts.hardware_encoder)},
                 {"cpu_encoder", element_or_none(facts.cpu_encoder)}, {"gpus", gpu_names});

  // The context is moved away here, so the queries on it have to come before this line. The
  // blocking pool pointer must not be null.
  return std::make_shared<GstBackend>(std::move(facts), std::move(*context), *request.blocking);
}

}  // namespace ovist_recorder::media::gst
