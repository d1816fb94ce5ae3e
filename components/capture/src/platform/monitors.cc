// RandR 1.5 monitors of the X display, with the adapter of each found through its outputs' DRM
// connectors.
#include "capture/platform/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <map>
#include <memory>

#include "capture/platform/adapters.h"
#include "capture/platform/x_display.h"

namespace ovist_capture::platform {

namespace {

// The text from Xlib must be released with XFree, so it is copied first. A failed lookup gives
// empty text, and monitor_devices skips such a monitor.
std::string atom_name(Display* display, Atom atom) {
  char* text = XGetAtomName(display, atom);
  if (text == nullptr) return {};
  std::string name(text);
  XFree(text);
  return name;
}

// The kernel's connector names for what the X drivers call an output: the modesetting driver
// names "HDMI-A-1" as "HDMI-1".
std::vector<std::string> connector_forms(const std::string& output) {
  // The name as given is tried first. "HDMI-1" yields "HDMI-1" and "HDMI-A-1"; a name that already
  // has the A or B stays alone, as do names like "DP-1".
  std::vector<std::string> forms{output};
  if (output.starts_with("HDMI-") && !output.starts_with("HDMI-A-") && !output.starts_with("HDMI-B-")) {
    forms.push_back("HDMI-A-" + output.substr(5));
  }
  return forms;
}

// The adapter of a monitor from the names of its outputs: the card with a matching connector,
// else the only card when the server runs on a GPU at all (it has providers). Xvfb has neither.
std::string monitor_adapter(const std::vector<std::string>& outputs, const std::vector<DrmAdapter>& adapters,
                            bool server_has_providers) {
  // Outputs are tried in order and the first match decides, so a monitor spanning outputs of two
  // cards is given the card of its first matched output.
  for (const auto& output : outputs) {
    for (const auto& form : connector_forms(output)) {
      for (const auto& adapter : adapters) {
        for (const auto& connector : adapter.connectors) {
          if (connector == form) return adapter.name;
        }
      }
    }
  }
  if (server_has_providers && adapters.size() == 1 && !outputs.empty()) return adapters.front().name;
  return {};
}

bool has_randr_15(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  int major = 0;
  int minor = 0;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  // Monitors came with version 1.5, so 1.4 fails here while 1.5, 1.6 and 2.0 pass. XRRGetMonitors
  // may be called only after this holds.
  return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

std::vector<MonitorDevice> monitor_devices(const XDisplay& x, const std::filesystem::path& sysfs_root) {
  Display* display = x.get();
  std::vector<MonitorDevice> result;
  if (display == nullptr || !has_randr_15(display)) return result;
  const Window root = x.root();

  int count = 0;
  // True asks for active monitors only. The array is freed as a whole by XRRFreeMonitors, also on
  // an early return.
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(XRRGetMonitors(display, root, True, &count),
                                                                        &XRRFreeMonitors);
  if (!monitors || count <= 0) return result;

  // The Current form returns what the server already knows and does not probe the hardware, which
  // can be slow. Without resources the monitors are still listed, but with no output names no
  // adapter is matched.
  std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
      XRRGetScreenResourcesCurrent(display, root), &XRRFreeScreenResources);
  std::map<RROutput, std::string> output_names;
  if (resources) {
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* info = XRRGetOutputInfo(display, resources.get(), resources->outputs[i]);
      if (info == nullptr) continue;
      // The length comes from nameLen, and the copy is made before info is freed.
      output_names.emplace(resources->outputs[i], std::string(info->name, static_cast<std::size_t>(info->nameLen)));
      XRRFreeOutputInfo(info);
    }
  }
  bool has_providers = false;
  if (XRRProviderResources* providers = XRRGetProviderResources(display, root)) {
    has_providers = providers->nproviders > 0;
    XRRFreeProviderResources(providers);
  }
  AdapterSources sources;
  // Only the sysfs root is replaced; the paths of the id list keep their default.
  sources.sysfs_root = sysfs_root;
  const std::vector<DrmAdapter> adapters = drm_adapters(sources);

  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors.get()[i];
    if (m.width < 0 || m.height < 0) continue;
    std::string name = atom_name(display, m.name);
    if (name.empty()) continue;
    std::vector<std::string> outputs;
    for (int o = 0; o < m.noutput; ++o) {
      auto found = output_names.find(m.outputs[o]);
      // An output missing from the map is passed over, so outputs can end up shorter than noutput,
      // or empty, and an empty list never gets an adapter.
      if (found != output_names.end()) outputs.push_back(found->second);
    }
    MonitorDevice device;
    device.path = name;
    device.name = std::move(name);
    device.adapter = monitor_adapter(outputs, adapters, has_providers);
    device.width = m.width;
    device.height = m.height;
    device.x = m.x;
    device.y = m.y;
    device.primary = m.primary != 0;
    device.hmonitor = m.name;
    result.push_back(std::move(device));
  }
  return result;
}

std::vector<MonitorDevice> monitor_devices(const std::filesystem::path& sysfs_root) {
  auto display = open_display();
  if (!display) return {};
  return monitor_devices(*display, sysfs_root);
}

}  // namespace ovist_capture::platform
