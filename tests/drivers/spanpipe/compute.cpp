// spanpipe's compute launches: the interpreters of a work group share its memory and wait for each other at barriers,
// and an indirect launch reads its grid from a buffer.
#include <vector>

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

constexpr unsigned block_width = 6, groups = 2, sentinel = 0xdead;

// Invocation i of a group stores i + 1 in shared word i, waits, and then writes shared word 5 - i, written by another
// invocation on another interpreter, to word i of its group's six in the buffer.
constexpr char mirror[] = R"(COMP
PROPERTY CS_FIXED_BLOCK_WIDTH 6
PROPERTY CS_FIXED_BLOCK_HEIGHT 1
PROPERTY CS_FIXED_BLOCK_DEPTH 1
DCL SV[0], THREAD_ID
DCL SV[1], BLOCK_ID
DCL BUFFER[0]
DCL MEMORY[0], SHARED
DCL TEMP[0..2]
IMM[0] UINT32 {4, 20, 1, 24}
UMUL TEMP[0].x, SV[0].xxxx, IMM[0].xxxx
UADD TEMP[1].x, SV[0].xxxx, IMM[0].zzzz
STORE MEMORY[0].x, TEMP[0].xxxx, TEMP[1].xxxx
BARRIER
UADD TEMP[0].y, IMM[0].yyyy, -TEMP[0].xxxx
LOAD TEMP[2].x, MEMORY[0], TEMP[0].yyyy
UMAD TEMP[0].z, SV[1].xxxx, IMM[0].wwww, TEMP[0].xxxx
STORE BUFFER[0].x, TEMP[0].zzzz, TEMP[2].xxxx
END
)";

TEST(spanpipe_compute, a_group_shares_its_memory_across_a_barrier_and_runs_only_its_invocations) {
  driver_rig rig(create_tested_screen);
  pipe_context* pipe = rig.pipe;
  const compute_handle shader = rig.create_compute_shader(mirror, 4 * block_width);
  ASSERT_TRUE(shader);
  // Room past the last group for the two lanes of its second interpreter that lie outside the block.
  constexpr unsigned words = groups * block_width + 2;
  const ref<pipe_resource> output = rig.buffer(4 * words);
  const std::vector<uint32_t> unwritten(words, sentinel);
  rig.write(*output, unwritten.data());
  const ref<pipe_resource> indirect = rig.buffer(16);
  rig.write(*indirect, std::array<uint32_t, 4>{99, groups, 1, 1}.data());

  pipe->bind_compute_state(pipe, shader);
  pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, std::array{pipe_shader_buffer{output, 0, 4 * words}}, 0, 1);
  pipe->launch_grid(pipe, {.block = {block_width, 1, 1}, .indirect = indirect, .indirect_offset = 4});

  for (unsigned word = 0; word < words; ++word)
    EXPECT_EQ(rig.word(*output, word), word < groups * block_width ? block_width - word % block_width : sentinel)
        << "word " << word;
  pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, {}, 0, 1);
  pipe->delete_compute_state(pipe, shader);
}

}  // namespace
}  // namespace brelind
