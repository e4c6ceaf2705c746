/*
 * Works out once per process whether GL would run on a GPU or on the CPU, and if on the CPU, sets
 * environment variables that turn GL use off in GDK and WebKit. LIBGL_ALWAYS_SOFTWARE is consulted
 * first, then the EGL device list. The verdict is cached, and the names of the variables set are
 * published through an atomic pointer for later readers. Environment changes reach only code that
 * reads the variables afterwards, so keep_gl_out_of_process has to run before those libraries
 * look.
 */
#include "platform/shell/gl_renderer.h"

#include <atomic>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace kestu::platform::shell {

namespace {

bool true_word(std::string_view value) {
  std::string lower(value);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "1" || lower == "true" || lower == "yes" || lower == "y";
}

// Whether the space-separated list `extensions` holds `name`.
bool has_extension(const char* extensions, std::string_view name) {
  if (extensions == nullptr) return false;
  std::string_view rest = extensions;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    // Compares whole words, so a longer name that merely starts with `name` does not match. For
    // the last word `blank` is npos and substr yields all that remains.
    if (rest.substr(0, blank) == name) return true;
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

bool opens_read_write(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// nullopt means EGL could not be asked, while an empty vector means it answered with no devices.
std::optional<std::vector<GlDevice>> egl_devices() {
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration")) return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return std::nullopt;
  std::array<EGLDeviceEXT, 32> found{};
  EGLint count = 0;
  // At most 32 devices are written, and `count` is the number written, so the loop stays inside
  // `found`.
  if (query_devices(static_cast<EGLint>(found.size()), found.data(), &count) != EGL_TRUE) return std::nullopt;
  std::vector<GlDevice> devices;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(found[i], EGL_EXTENSIONS);
    GlDevice device;
    device.software = has_extension(extensions, "EGL_MESA_device_software");
    if (has_extension(extensions, "EGL_EXT_device_drm_render_node")) {
      if (const char* node = query_string(found[i], EGL_DRM_RENDER_NODE_FILE_EXT)) {
        device.render_node = node;
        device.render_node_usable = opens_read_write(node);
      }
    }
    devices.push_back(std::move(device));
  }
  // A failed query can leave an EGL error behind; nobody should read it later.
  (void)eglGetError();
  return devices;
}

}  // namespace

GlRenderer gl_renderer_of(const std::optional<std::string>& always_software,
                          const std::optional<std::vector<GlDevice>>& devices) {
  if (always_software && true_word(*always_software)) return GlRenderer::Software;
  if (!devices) return GlRenderer::Unknown;
  // A device without a render node path still counts as a GPU; one whose node cannot be opened
  // does not. An unopenable GPU plus a software device therefore gives Software.
  const bool gpu = std::any_of(devices->begin(), devices->end(), [](const GlDevice& d) {
    return !d.software && (!d.render_node || d.render_node_usable);
  });
  if (gpu) return GlRenderer::Hardware;
  return devices->empty() ? GlRenderer::Unknown : GlRenderer::Software;
}

GlRenderer gl_renderer() {
  static const GlRenderer answer = [] {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const std::optional<std::string> always = forced ? std::optional<std::string>(forced) : std::nullopt;
    // Checked here as well because egl_devices() is an argument below and would run before
    // gl_renderer_of could look at the variable.
    if (always && true_word(*always)) return GlRenderer::Software;
    return gl_renderer_of(always, egl_devices());
  }();
  return answer;
}

std::vector<EnvSetting> gl_free_environment(GlRenderer renderer) {
  if (renderer != GlRenderer::Software) return {};
  return {
      {"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}};
}

namespace {
// Null until keep_gl_out_of_process runs, then points at its function-local static.
std::atomic<const std::vector<std::string>*> switches_set{nullptr};
}  // namespace

std::vector<std::string> set_unless_present(std::span<const EnvSetting> settings) {
  std::vector<std::string> names;
  for (const EnvSetting& setting : settings) {
    const std::string name(setting.name);
    if (std::getenv(name.c_str()) != nullptr) continue;
    // Only names set here are reported; a value the user already chose, even an empty one, stays.
    if (::setenv(name.c_str(), std::string(setting.value).c_str(), 0) == 0) names.push_back(name);
  }
  return names;
}

std::vector<std::string> gl_switches_set() {
  const std::vector<std::string>* set = switches_set.load(std::memory_order_acquire);
  return set ? *set : std::vector<std::string>{};
}

const std::vector<std::string>& keep_gl_out_of_process() {
  static const std::vector<std::string> set = set_unless_present(gl_free_environment(gl_renderer()));
  switches_set.store(&set, std::memory_order_release);
  return set;
}

}  // namespace kestu::platform::shell
