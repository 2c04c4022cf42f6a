/*
 * Runs one compute dispatch that writes and reads a layered image through a view narrower than the
 * image. The shader leaves what it loaded in a buffer, so the test can check loads from the buffer
 * and stores from the image itself. Where the driver has the statistics, a query around the
 * dispatch also checks the number of invocations.
 */
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// Invocation x stores 100 + x at layer x of the image, then reads it back into word x of the buffer.
constexpr char layer_writer[] = R"(COMP
PROPERTY CS_FIXED_BLOCK_WIDTH 4
PROPERTY CS_FIXED_BLOCK_HEIGHT 1
PROPERTY CS_FIXED_BLOCK_DEPTH 1
DCL SV[0], THREAD_ID
DCL IMAGE[0], 2D_ARRAY, PIPE_FORMAT_R32_UINT, WR
DCL BUFFER[0]
DCL TEMP[0..2]
IMM[0] UINT32 {0, 4, 100, 0}
MOV TEMP[0], IMM[0].xxxx
MOV TEMP[0].z, SV[0].xxxx
UADD TEMP[1].x, SV[0].xxxx, IMM[0].zzzz
STORE IMAGE[0], TEMP[0], TEMP[1].xxxx, 2D_ARRAY, PIPE_FORMAT_R32_UINT
LOAD TEMP[2], IMAGE[0], TEMP[0], 2D_ARRAY, PIPE_FORMAT_R32_UINT
UMUL TEMP[0].w, SV[0].xxxx, IMM[0].yyyy
STORE BUFFER[0].x, TEMP[0].wwww, TEMP[2].xxxx
END
)";

// The view holds layers 1 and 2 of four: invocations 2 and 3 reach beyond it, and neither store nor read.
// Every invocation of every group is counted.
TEST(compute, images_stay_within_their_view_and_each_invocation_counts) {
  driver_rig rig(create_tested_screen);
  pipe_context* pipe = rig.pipe;
  const compute_handle shader = rig.create_compute_shader(layer_writer);
  ASSERT_TRUE(shader);
  constexpr unsigned layers = 4, untouched = 7;
  const ref<pipe_resource> image = rig.texture(PIPE_FORMAT_R32_UINT, 1, 1, layers), words = rig.buffer(4 * layers);
  // The fill differs from 0 and from every value the shader stores, so a stray store into layer 0
  // or 3 would show.
  rig.write(*image, std::array<uint32_t, layers>{untouched, untouched, untouched, untouched}.data());
  // The shader's layer index counts from first_layer: invocation 0 stores 100 in layer 1, and
  // invocation 1 stores 101 in layer 2.
  const pipe_image_view view = {.resource = image,
                                .format = image->format,
                                .access = PIPE_IMAGE_ACCESS_READ_WRITE,
                                .shader_access = PIPE_IMAGE_ACCESS_READ_WRITE,
                                .u = {.tex = {.first_layer = 1, .last_layer = 2}}};
  pipe->bind_compute_state(pipe, shader);
  pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, std::array{view}, 0);
  pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, std::array{pipe_shader_buffer{words, 0, 4 * layers}}, 0, 1);

  // The invocations are counted where the driver has pipeline statistics.
  const bool counts = rig.screen->caps.pipeline_statistics_query || rig.screen->caps.pipeline_statistics_query_2;
  query_object* query =
      counts ? pipe->create_query(pipe, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, PIPE_STAT_QUERY_CS_INVOCATIONS)
             : nullptr;
  if (query) pipe->begin_query(pipe, query);
  // THREAD_ID restarts at 0 in each group, so all six groups write the same values to the same
  // places and their order doesn't matter.
  pipe->launch_grid(pipe, {.block = {4, 1, 1}, .grid = {3, 2, 1}});
  if (query) {
    pipe->end_query(pipe, query);
    query_result result{};
    ASSERT_TRUE(pipe->get_query_result(pipe, query, true, &result));
    pipe->destroy_query(pipe, query);
    EXPECT_EQ(result.u64, 4 * 3 * 2);
  }

  // Invocations 2 and 3 still write their words, with the 0 that a load outside the view gives.
  EXPECT_EQ((std::array{rig.word(*words, 0), rig.word(*words, 1), rig.word(*words, 2), rig.word(*words, 3)}),
            (std::array<uint32_t, layers>{100, 101, 0, 0}));
  // The texel's bits arrive in a float, so they are reinterpreted, not converted.
  for (unsigned layer = 0; layer < layers; ++layer)
    EXPECT_EQ(std::bit_cast<uint32_t>(rig.read(*image, layer)[0][0]), layer == 1   ? 100
                                                                      : layer == 2 ? 101
                                                                                   : untouched)
        << "layer " << layer;
  pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, {}, 1);
  pipe->delete_compute_state(pipe, shader);
}

}  // namespace
}  // namespace brelind
