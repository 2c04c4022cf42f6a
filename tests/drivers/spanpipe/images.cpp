#include <bit>
#include <string>

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// Stores 99 at (0, 0, 1) of IMAGE[0] through an access of the given target, then reads the texel back into the
// four words of BUFFER[0].
std::string store_and_load(const std::string& target) {
  return R"(COMP
PROPERTY CS_FIXED_BLOCK_WIDTH 1
PROPERTY CS_FIXED_BLOCK_HEIGHT 1
PROPERTY CS_FIXED_BLOCK_DEPTH 1
DCL IMAGE[0], 2D_ARRAY, PIPE_FORMAT_R32_UINT, WR
DCL BUFFER[0]
DCL TEMP[0..1]
IMM[0] UINT32 {0, 1, 99, 0}
MOV TEMP[0], IMM[0].xxyx
STORE IMAGE[0], TEMP[0], IMM[0].zzzz, )" +
         target + R"(, PIPE_FORMAT_R32_UINT
LOAD TEMP[1], IMAGE[0], TEMP[0], )" +
         target + R"(, PIPE_FORMAT_R32_UINT
STORE BUFFER[0].xyzw, IMM[0].xxxx, TEMP[1]
END
)";
}

// A view of layers 1 and 2 of a 2D array: a 2D access reaches the view's first layer, a 2D-array access the layer
// that it names; an access as another kind of image reads zeros, and stores nothing.
TEST(spanpipe_images, an_access_of_another_kind_of_image_reads_zeros_and_stores_nothing) {
  struct access_case {
    const char* target;
    int written_layer;  // -1: refused
  };
  constexpr access_case cases[] = {
      {"2D", 1}, {"2D_ARRAY", 2}, {"3D", -1}, {"1D", -1}, {"1D_ARRAY", -1}, {"CUBE", -1}, {"RECT", -1},
  };
  constexpr unsigned layers = 3, untouched = 7;
  driver_rig rig(create_tested_screen);
  pipe_context* pipe = rig.pipe;
  for (const access_case& test : cases) {
    const compute_handle shader = rig.create_compute_shader(store_and_load(test.target));
    ASSERT_TRUE(shader) << test.target;
    const ref<pipe_resource> image = rig.texture(PIPE_FORMAT_R32_UINT, 1, 1, layers), words = rig.buffer(16);
    rig.write(*image, std::array<uint32_t, layers>{untouched, untouched, untouched}.data());
    const pipe_image_view view = {.resource = image,
                                  .format = image->format,
                                  .access = PIPE_IMAGE_ACCESS_READ_WRITE,
                                  .shader_access = PIPE_IMAGE_ACCESS_READ_WRITE,
                                  .u = {.tex = {.first_layer = 1, .last_layer = 2}}};
    pipe->bind_compute_state(pipe, shader);
    pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, std::array{view}, 0);
    pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, std::array{pipe_shader_buffer{words, 0, 16}}, 0, 1);
    pipe->launch_grid(pipe, {.block = {1, 1, 1}, .grid = {1, 1, 1}});

    const bool accepted = test.written_layer >= 0;
    const std::array<uint32_t, 4> loaded = {rig.word(*words, 0), rig.word(*words, 1), rig.word(*words, 2),
                                            rig.word(*words, 3)};
    EXPECT_EQ(loaded, (accepted ? std::array<uint32_t, 4>{99, 0, 0, 1} : std::array<uint32_t, 4>{})) << test.target;
    for (unsigned layer = 0; layer < layers; ++layer)
      EXPECT_EQ(std::bit_cast<uint32_t>(rig.read(*image, layer)[0][0]),
                int(layer) == test.written_layer ? 99 : untouched)
          << test.target << ", layer " << layer;
    pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, {}, 1);
    pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, {}, 1, 0);
    pipe->delete_compute_state(pipe, shader);
  }
}

}  // namespace
}  // namespace brelind
