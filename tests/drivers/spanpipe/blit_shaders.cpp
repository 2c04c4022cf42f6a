// A context builds the blitter's fragment shaders as it is made, so that no blit compiles one in the middle of a frame.
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// Collects the debug messages that announce fragment shaders and expects none from three blits,
// then exactly one from a shader bound afterwards. The hook goes in only after the rig has made
// its context, so whatever that step compiles is not counted. The last shader proves that the hook
// hears compilations, without which an empty list would mean nothing.
TEST(spanpipe_blit_shaders, blits_after_the_context_is_made_compile_none) {
  driver_rig rig(spanpipe_create_screen);
  std::vector<std::string> reports;
  rig.pipe->debug.data = &reports;
  // The lambda captures nothing, so the list reaches it through `data`, set just above.
  rig.pipe->debug.debug_message = [](void* data, uint32_t*, debug_message_type type, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    if (type == debug_message_type::shader_info && std::string_view(text).starts_with("FS"))
      static_cast<std::vector<std::string>*>(data)->push_back(text);
  };
  const auto whole = [](const ref<pipe_resource>& texture) {
    return pipe_blit_region{texture, 0, util_level_box(*texture, 0), texture->format};
  };
  const ref<pipe_resource> colors = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 8, 8),
                           floats = rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 4),
                           integers = rig.texture(PIPE_FORMAT_R32_UINT, 8, 8),
                           depth = rig.texture(PIPE_FORMAT_Z32_FLOAT, 8, 8);
  // Between them the blits need a filtered colour conversion from 8 by 8 down to 4 by 4, an
  // unsigned integer copy and a depth copy.
  rig.pipe->blit(
      rig.pipe, {.dst = whole(floats), .src = whole(colors), .mask = PIPE_MASK_RGBA, .filter = PIPE_TEX_FILTER_LINEAR});
  rig.pipe->blit(rig.pipe, {.dst = whole(integers), .src = whole(integers), .mask = PIPE_MASK_R});
  rig.pipe->blit(rig.pipe, {.dst = whole(depth), .src = whole(depth), .mask = PIPE_MASK_Z});
  EXPECT_EQ(reports, std::vector<std::string>());

  // A shader of the program's own is still reported.
  rig.use_fragment_shader("FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\nEND\n");
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace brelind
