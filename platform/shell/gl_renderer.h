// Whether the web views of this desktop will draw with a GPU or in software,
// which decides WebKit's hardware-acceleration policy for every view.
//
// WebKit's accelerated path composites page layers with OpenGL. On a GPU that
// is the fast path. Without one, Mesa runs the same OpenGL on the processor
// (llvmpipe, softpipe, swrast): compositing then costs hundreds of milliseconds
// before the first frame and makes scrolling crawl, while WebKit's
// non-accelerated path paints the page on the processor directly and is
// several times faster there. Virtual machines, remote sessions and headless
// X servers are common cases without a GPU.
//
// The rule, asked once per process and answered without loading a GL driver:
//   - Software when LIBGL_ALWAYS_SOFTWARE is set to a true word ("1", "true",
//     "yes", "y"; any case): Mesa then draws in software in every process.
//   - Otherwise the EGL devices are listed (EGL_EXT_device_enumeration). A
//     device is a GPU when it is not Mesa's software device (its extensions
//     name "EGL_MESA_device_software") and, when it names a DRM render node,
//     this process may open that node for reading and writing (the web
//     process renders through it). Hardware when at least one GPU is listed,
//     Software when devices are listed and none is a GPU.
//   - Unknown when EGL or its device listing is missing or lists nothing:
//     WebKit's own choice then stands.
// Views choose the non-accelerated policy (WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
// for Software only; with Hardware or Unknown the accelerated path stays.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestu::platform::shell {

enum class GlRenderer { Hardware, Software, Unknown };

// What the rule reads of one EGL device.
struct GlDevice {
  bool software = false;                   // Mesa's software device
  std::optional<std::string> render_node;  // the DRM render node it names, if any
  bool render_node_usable = false;         // that node opens for reading and writing here
};

// The rule above over what was read: `always_software` is the value of
// LIBGL_ALWAYS_SOFTWARE (none when unset); `devices` is none when EGL could
// not list them. Pure.
GlRenderer gl_renderer_of(const std::optional<std::string>& always_software,
                          const std::optional<std::vector<GlDevice>>& devices);

// The rule over this process's environment and EGL. Reads the devices once
// and keeps the answer for the process; the first call costs a few
// milliseconds (libEGL and its vendor library are loaded, no driver). Any
// thread.
GlRenderer gl_renderer();

}  // namespace kestu::platform::shell
