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
//
// With Software the program's own process keeps the GL driver out as well.
// GTK and WebKit's UI side would otherwise each open an EGL or GLX display
// at start only to learn what the views will never use: loading Mesa's
// software driver and LLVM costs about 50 MB of resident memory and a few
// hundred milliseconds before the window exists. Three switches, set in the
// environment before GTK starts, close those doors: GDK makes no GL visuals,
// WebKit's UI side offers no DMA-BUF renderer (nothing to composite), and
// the render device it tells the web process about is named instead of
// looked up through EGL (a name no DRM device has: the web process then
// opens none, as with no GPU). WebKit then cannot composite in this process
// at all, so the views offer no view transitions either (web_view.cpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// One environment variable and its value.
struct EnvSetting {
  std::string_view name;
  std::string_view value;
};

// Sets each of `settings` that the environment does not hold yet (a value
// the user set stands) and answers the names it set. Before other threads
// read the environment (setenv is not thread-safe).
std::vector<std::string> set_unless_present(std::span<const EnvSetting> settings);

// The switches above for `renderer`: the three for Software, none otherwise. Pure.
std::vector<EnvSetting> gl_free_environment(GlRenderer renderer);

// Sets the switches of gl_free_environment(gl_renderer()) that the
// environment does not hold yet (a value the user set stands) and answers
// the names it set, so that programs this one opens for the user can be
// started without them. Call once, before GTK is initialised and before
// other threads read the environment; later calls set nothing and answer
// the same names. Main thread.
const std::vector<std::string>& keep_gl_out_of_process();

// The names keep_gl_out_of_process set in this process's environment; empty
// before it ran. Sets nothing and loads nothing. Any thread.
std::vector<std::string> gl_switches_set();

// The rule over this process's environment and EGL. Reads the devices once
// and keeps the answer for the process; the first call costs a few
// milliseconds (libEGL and its vendor library are loaded, no driver). Any
// thread.
GlRenderer gl_renderer();

}  // namespace kestu::platform::shell
