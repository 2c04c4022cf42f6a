/*
 * Links programs with atomic counters and checks how the linker gathers them into buffers. The
 * first test reads the result from the program's data: the buffer list, the uniforms that each
 * buffer refers to, and the offsets and indices stored with each uniform. The second runs a table
 * of small vertex shaders, built by vertex_counters, through the shared helper expect_link_results
 * and looks for the messages on overlaps and limits.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "link_fixture.h"

namespace brelind {
namespace {

// Matches the whole stored name, so an element of an array of arrays is asked for with its
// subscript, as in d[1]. The reference points into the program's uniform list and lives no longer
// than that list.
const uniform_storage& uniform_named(const shader_program& program, std::string_view name) {
  const std::vector<uniform_storage>& uniforms = program.data->uniforms;
  const auto found = std::ranges::find(uniforms, name, [](const uniform_storage& u) { return u.name.string; });
  EXPECT_NE(found, uniforms.end()) << name;
  return *found;
}

// A counter of two stages is one uniform of its buffer, and the elements of an array of arrays keep their offsets.
TEST(atomic_buffers, counters_are_listed_once_with_their_own_offsets) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 430\n"
                                  "layout(binding = 1, offset = 0) uniform atomic_uint c;\n"
                                  "void main() { gl_Position = vec4(atomicCounter(c)); }\n"},
                                 {VORL_SHADER_FRAGMENT,
                                  "#version 430\n"
                                  "layout(binding = 1, offset = 0) uniform atomic_uint c;\n"
                                  "layout(binding = 1, offset = 4) uniform atomic_uint d[2][3];\n"
                                  "layout(binding = 3) uniform atomic_uint e;\n"
                                  "out vec4 color;\n"
                                  "void main() { color = vec4(atomicCounterIncrement(d[1][2]) +\n"
                                  "                           atomicCounter(c) + atomicCounter(e)); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  const shader_program_data& data = *program.program.data;
  // Bindings 1 and 3 are used, so there are two buffers; the list is indexed by position, not by
  // binding.
  ASSERT_EQ(data.atomic_buffers.size(), 2u);
  const atomic_buffer& first = data.atomic_buffers[0];
  EXPECT_EQ(first.binding, 1u);
  // c takes bytes 0 to 3 and the six counters of d bytes 4 to 27, which makes 28.
  EXPECT_EQ(first.minimum_size, 4u + 2 * 3 * 4);
  std::vector<unsigned> listed = first.uniforms;
  // adjacent_find sees only neighbours, so equal indices have to be sorted together first. The
  // list is a copy, and the program's own order stays as it was.
  std::ranges::sort(listed);
  EXPECT_EQ(std::ranges::adjacent_find(listed), listed.end()) << "a counter is listed twice";
  EXPECT_EQ(listed.size(), 3u);  // c, d[0] and d[1]
  EXPECT_EQ(first.stage_mask, (1u << VORL_SHADER_VERTEX) | (1u << VORL_SHADER_FRAGMENT));

  EXPECT_EQ(uniform_named(program.program, "c").offset, 0);
  EXPECT_EQ(uniform_named(program.program, "d[0]").offset, 4);
  // Each d[i] holds three counters of 4 bytes, so d[1] starts at 4 + 3 * 4 = 16.
  EXPECT_EQ(uniform_named(program.program, "d[1]").offset, 16);
  EXPECT_EQ(uniform_named(program.program, "d[1]").array_stride, 4);
  // The fragment stage lists both buffers; the vertex stage only the first, at its position 0.
  const uniform_storage& e = uniform_named(program.program, "e");
  // The position of the buffer in the list, although its binding is 3.
  EXPECT_EQ(e.atomic_buffer_index, 1);
  EXPECT_EQ(e.opaque[VORL_SHADER_FRAGMENT].index, 1);
  EXPECT_EQ(uniform_named(program.program, "c").opaque[VORL_SHADER_VERTEX].index, 0);
  EXPECT_EQ(program.program.linked_shaders[VORL_SHADER_VERTEX]->program->linked.atomic_buffers.size(), 1u);
}

// The sum must read every declared counter, so that each one is in use when the linker checks
// offsets and counts buffers.
std::string vertex_counters(const std::string& declarations, const std::string& sum) {
  return "#version 430\n" + declarations + "void main() { gl_Position = vec4(" + sum + "); }\n";
}

// Counters overlap by the bytes of their own element, and a stage counts the buffers it uses.
TEST(atomic_buffers, overlaps_and_limits_are_reported) {
  // A counter takes 4 bytes. a[3] covers bytes 0 to 11, so b at 8 falls on a[2]; a[2][3] covers
  // bytes 0 to 23, so b at 24 is the first that fits behind it. In the last case the two bindings
  // make two buffers against a limit of 1.
  const link_case cases[] = {
      {"same offset",
       {{VORL_SHADER_VERTEX, vertex_counters("layout(binding = 0, offset = 0) uniform atomic_uint a;\n"
                                             "layout(binding = 0, offset = 0) uniform atomic_uint b;\n",
                                             "atomicCounter(a) + atomicCounter(b)")}},
       "Atomic counter b declared at offset 0 which is already in use."},
      {"into an array",
       {{VORL_SHADER_VERTEX, vertex_counters("layout(binding = 0, offset = 0) uniform atomic_uint a[3];\n"
                                             "layout(binding = 0, offset = 8) uniform atomic_uint b;\n",
                                             "atomicCounter(a[2]) + atomicCounter(b)")}},
       "Atomic counter b declared at offset 8 which is already in use."},
      {"after an array of arrays",
       {{VORL_SHADER_VERTEX, vertex_counters("layout(binding = 0, offset = 0) uniform atomic_uint a[2][3];\n"
                                             "layout(binding = 0, offset = 24) uniform atomic_uint b;\n",
                                             "atomicCounter(a[1][2]) + atomicCounter(b)")}},
       ""},
      {"stage buffers",
       {{VORL_SHADER_VERTEX, vertex_counters("layout(binding = 0) uniform atomic_uint a;\n"
                                             "layout(binding = 1) uniform atomic_uint b;\n",
                                             "atomicCounter(a) + atomicCounter(b)")}},
       "Too many vertex shader atomic counter buffers",
       gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_VERTEX].max_atomic_buffers = 1; }},
  };
  expect_link_results(cases);
}

}  // namespace
}  // namespace brelind
