#include <gtest/gtest.h>

#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/pipeline/pipeline_state.h"
#include "fake_screen.h"

namespace brelind {
namespace {

class zarn_fake_pipeline_keys : public zarn_fake_screen {};

// A pipeline made with its strides baked in cannot serve a draw that sets them in the command buffer, nor the other
// way round, even when no buffer is enabled and so no stride is compared; strides count only where baked in.
TEST_F(zarn_fake_pipeline_keys, strides_set_by_the_pipeline_or_the_command_buffer_never_share_a_pipeline) {
  make_screen(ZARN_DEBUG_FLUSHSYNC, {}, false);
  screen_->info.have_EXT_extended_dynamic_state = true;
  screen_->info.have_EXT_vertex_input_dynamic_state = false;
  zarn_gfx_pipeline_state dynamic{}, baked{};
  dynamic.uses_dynamic_stride = true;
  dynamic.vertex_buffers_enabled_mask = 1;
  dynamic.vertex_strides[0] = 16;
  EXPECT_FALSE(zarn_gfx_pipeline_key_equal(screen_, dynamic, baked));

  baked.vertex_buffers_enabled_mask = 1;
  baked.vertex_strides[0] = 16;
  zarn_gfx_pipeline_state other_strides = dynamic;
  other_strides.vertex_strides[0] = 32;
  EXPECT_TRUE(zarn_gfx_pipeline_key_equal(screen_, dynamic, other_strides));
  other_strides.uses_dynamic_stride = false;
  EXPECT_FALSE(zarn_gfx_pipeline_key_equal(screen_, baked, other_strides));
}

}  // namespace
}  // namespace brelind
