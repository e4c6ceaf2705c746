/*
 * Pins the choice between hardware and software drawing. A table of cases feeds gl_renderer_of
 * made-up device lists and values of LIBGL_ALWAYS_SOFTWARE, so its rows need neither a GPU nor
 * EGL. A separate test asks gl_renderer about the real machine, and the last two fix which
 * environment settings go with each renderer.
 */
#include "platform/shell/gl_renderer.h"

#include <gtest/gtest.h>

namespace kestu::platform::shell {
namespace {

// Rows fill this by position, so the order of the fields must match the rows below.
struct RendererCase {
  std::string name;
  std::optional<std::string> always_software;
  std::optional<std::vector<GlDevice>> devices;
  GlRenderer expected;
};

// GoogleTest finds this by the argument's namespace and prints the name instead of the raw bytes
// of the struct when a case fails.
void PrintTo(const RendererCase& c, std::ostream* os) { *os << c.name; }

class GlRendererTest : public ::testing::TestWithParam<RendererCase> {};

TEST_P(GlRendererTest, ChoosesTheRenderingPath) {
  EXPECT_EQ(gl_renderer_of(GetParam().always_software, GetParam().devices), GetParam().expected) << GetParam().name;
}

const GlDevice kSoftware{.software = true, .render_node = std::nullopt, .render_node_usable = false};
const GlDevice kGpu{.software = false, .render_node = "/dev/dri/renderD128", .render_node_usable = true};
// Differs from kGpu only in that the node cannot be opened, which is enough to turn the answer
// from Hardware to Software.
const GlDevice kGpuClosed{.software = false, .render_node = "/dev/dri/renderD128", .render_node_usable = false};
// The usable flag is false here too, yet Hardware is expected: the flag counts only when a node is
// named.
const GlDevice kGpuNoNode{.software = false, .render_node = std::nullopt, .render_node_usable = false};

using Devices = std::vector<GlDevice>;

// "yes" without a device listing still gives Software, so the variable is judged before the
// devices. A missing listing and an empty one both give Unknown, not Software.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlRendererTest,
    ::testing::Values(
        RendererCase{"only Mesa's software device (a headless X server)", std::nullopt, Devices{kSoftware},
                     GlRenderer::Software},
        RendererCase{"a GPU beside the software device", std::nullopt, Devices{kSoftware, kGpu}, GlRenderer::Hardware},
        RendererCase{"a GPU whose render node this user cannot open", std::nullopt, Devices{kSoftware, kGpuClosed},
                     GlRenderer::Software},
        RendererCase{"a GPU naming no render node", std::nullopt, Devices{kGpuNoNode}, GlRenderer::Hardware},
        RendererCase{"one usable GPU among closed ones", std::nullopt, Devices{kGpuClosed, kGpu}, GlRenderer::Hardware},
        RendererCase{"software forced with 1", "1", Devices{kGpu}, GlRenderer::Software},
        RendererCase{"software forced with TRUE", "TRUE", Devices{kGpu}, GlRenderer::Software},
        RendererCase{"software forced with yes, no devices listed", "yes", std::nullopt, GlRenderer::Software},
        RendererCase{"the switch set to 0", "0", Devices{kGpu}, GlRenderer::Hardware},
        RendererCase{"the switch empty", "", Devices{kSoftware}, GlRenderer::Software},
        RendererCase{"no device listing", std::nullopt, std::nullopt, GlRenderer::Unknown},
        RendererCase{"an empty device listing", std::nullopt, Devices{}, GlRenderer::Unknown}));

TEST(GlRenderer, AnswersTheSameEveryTime) {
  // The answer depends on the machine running the test, so two calls are compared with each other
  // and not with a fixed value.
  const GlRenderer first = gl_renderer();
  EXPECT_EQ(gl_renderer(), first);
}

TEST(GlFreeEnvironment, SoftwareRenderingClosesEveryWayToTheGlDriver) {
  std::vector<std::pair<std::string, std::string>> settings;
  // EnvSetting has no equality operator, so the settings are copied into pairs of strings, which
  // compare and print.
  for (const EnvSetting& s : gl_free_environment(GlRenderer::Software)) settings.emplace_back(s.name, s.value);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}};
  // Comparing vectors also fixes the order and the number of the settings.
  EXPECT_EQ(settings, expected);
}

TEST(GlFreeEnvironment, AGpuOrAnUnknownRendererKeepsTheEnvironment) {
  EXPECT_TRUE(gl_free_environment(GlRenderer::Hardware).empty());
  EXPECT_TRUE(gl_free_environment(GlRenderer::Unknown).empty());
}

}  // namespace
}  // namespace kestu::platform::shell
