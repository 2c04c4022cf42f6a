// What shaders read and write besides their inputs and outputs: uniform blocks, storage blocks, atomic counters,
// compute dispatches and transform feedback.

#include <cstring>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {

namespace {

// Runs shaders on a live GL context and checks the memory they read or wrote. The tests create
// buffers with make_buffer, attach them to the indexed binding points that the shaders name, then
// draw or dispatch. Results come back through read_buffer, except in the uniform block test, which
// judges the colour at the centre of the drawn image. After a compute dispatch a memory barrier
// must come before the read, or the mapping might not show the shader's writes. The compute tests
// skip themselves when has_compute says the context is too old.
template <class T>
std::vector<T> read_buffer(GLenum target, GLuint buffer, size_t count) {
  glBindBuffer(target, buffer);
  std::vector<T> values(count);
  // A failed mapping returns null, and the vector then keeps the zeros it was built with, so the
  // caller's comparison sees zeros instead of buffer contents.
  if (const void* mapped = glMapBufferRange(target, 0, GLsizeiptr(count * sizeof(T)), GL_MAP_READ_BIT)) {
    std::memcpy(values.data(), mapped, count * sizeof(T));
    glUnmapBuffer(target);
  }
  return values;
}

// Leaves the new buffer bound to target, which the indirect dispatch relies on. The caller owns
// the name and must delete it. Null data allocates the size but leaves the contents undefined.
GLuint make_buffer(GLenum target, GLsizeiptr size, const void* data) {
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);
  glBufferData(target, size, data, GL_DYNAMIC_COPY);
  return buffer;
}

class shader_resources : public on_each_context {
 protected:
  // Versions are compared as two-digit numbers, so 31 stands for OpenGL ES 3.1 and 43 for OpenGL
  // 4.3, the first of each to have compute shaders in core.
  bool has_compute() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 43; }
};

// std140: a vec4, then a float array whose elements each take 16 bytes, then a block bound at an offset.
TEST_P(shader_resources, read_uniform_blocks_in_the_std140_layout_from_their_bindings) {
  const GLuint program = covering_program(R"(
layout(std140) uniform Values {
  vec4 base;
  float weights[3];
  vec2 shift;
};
out vec4 result;
void main() { result = base * weights[2] + vec4(shift, 0.0, 0.0); })");
  const GLuint block = glGetUniformBlockIndex(program, "Values");
  ASSERT_NE(block, GL_INVALID_INDEX);
  GLint size = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  // The size is a lower bound because an implementation may round the block up to a whole vec4,
  // here 80 bytes.
  EXPECT_GE(size, 72);  // 16 + 3 * 16 + 8
  // Binding 2 is set from the API because the shader gives none. It differs from the default of 0,
  // so the draw also shows that this call takes effect.
  glUniformBlockBinding(program, block, 2);

  GLint alignment = 256;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  // One alignment unit of filler comes first, then 20 floats for the block. The filler is -1, so a
  // shader that ignored the bound offset would read it and give a visibly different colour.
  std::vector<float> data(alignment / sizeof(float) + 20, -1.0f);
  float* values = data.data() + alignment / sizeof(float);
  const float base[] = {0.5f, 0.25f, 1, 1};
  std::memcpy(values, base, sizeof base);
  // In floats, base fills 0 to 3, the weights start at 4, 8 and 12, and shift is at 16. The gaps
  // stay -1: a tightly packed array would put weights[2] at 6 and read -1 instead of 1.
  values[4] = values[8] = 0;
  values[12] = 1;  // weights[2]
  values[16] = 0.25f;
  values[17] = 0.5f;
  const GLuint buffer = make_buffer(GL_UNIFORM_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data());
  // The offset must be a multiple of the queried alignment, and one whole unit is the smallest
  // that isn't zero. The 80 bytes cover the 72 used, rounded up to a vec4.
  glBindBufferRange(GL_UNIFORM_BUFFER, 2, buffer, alignment, 20 * sizeof(float));
  glUseProgram(program);
  cover();
  // Red is 0.5 * 1 + 0.25 and green is 0.25 * 1 + 0.5, both 0.75, which is 191 of 255. Blue and
  // alpha stay at 1.
  EXPECT_TRUE(near(centre(), {191, 191, 255, 255})) << centre();
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
}

TEST_P(shader_resources, let_a_compute_dispatch_write_storage_and_count_with_atomics) {
  if (!has_compute()) GTEST_SKIP() << "no compute shaders before OpenGL 4.3 and OpenGL ES 3.1";
  const std::string header = kind().is_es() ? shader_header() : "#version 430 core\n";
  const std::string source = header + R"(
layout(local_size_x = 8) in;
layout(std430, binding = 1) buffer Output {
  uint total;
  uint values[];
};
layout(binding = 0, offset = 4) uniform atomic_uint invocations;
uniform uint scale;
void main() {
  uint index = gl_GlobalInvocationID.x;
  values[index] = index * scale + gl_WorkGroupID.x;
  atomicAdd(total, index);
  atomicCounterIncrement(invocations);
})";
  const GLuint program = build_program({{GL_COMPUTE_SHADER, source}});
  glUseProgram(program);
  glUniform1ui(glGetUniformLocation(program, "scale"), 3);

  constexpr unsigned groups = 4, invocations = groups * 8;
  // One more element than there are invocations, because total sits in front of values. So
  // values[i] is read back as element i + 1.
  const std::vector<GLuint> zeros(invocations + 1, 0);
  const GLuint storage = make_buffer(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(zeros.size() * sizeof(GLuint)), zeros.data());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, storage);
  // Two counters are allocated because the shader's counter is declared at byte offset 4, the
  // second of them.
  const GLuint counters = make_buffer(GL_ATOMIC_COUNTER_BUFFER, 2 * sizeof(GLuint), zeros.data());
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counters);

  glDispatchCompute(groups, 1, 1);
  // This barrier makes shader writes visible to later buffer mappings, which is how read_buffer
  // gets at them.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  const std::vector<GLuint> written = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, storage, invocations + 1);
  // The sum of the indices 0 to 31, which is 496. An invocation that was lost or run twice would
  // usually change it.
  EXPECT_EQ(written[0], invocations * (invocations - 1) / 2);
  // The last term is the work group, with eight invocations in each: index 9 lies in group 1 and
  // stores 9 * 3 + 1 = 28.
  for (unsigned i = 0; i < invocations; ++i) EXPECT_EQ(written[i + 1], i * 3 + i / 8) << "value " << i;
  EXPECT_EQ(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, counters, 2)[1], invocations);

  // The same dispatch from an indirect buffer, counted on from where the first left off.
  const GLuint group_counts[] = {2, 1, 1};
  const GLuint indirect = make_buffer(GL_DISPATCH_INDIRECT_BUFFER, sizeof group_counts, group_counts);
  // The argument is a byte offset into the buffer still bound to the indirect target by
  // make_buffer. Two groups of eight add 16 to the 32 already counted. The indexed bindings from
  // the first dispatch still hold, since read_buffer changes only the generic ones.
  glDispatchComputeIndirect(0);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  EXPECT_EQ(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, counters, 2)[1], invocations + 16);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteBuffers(1, &indirect);
  glDeleteBuffers(1, &counters);
  glDeleteBuffers(1, &storage);
  glDeleteProgram(program);
}

// Every atomic operation on storage, from eight invocations whose order is left open, so that each final value is
// the same in any order; the values returned show the operation's own read. The further counter operations run where
// the context offers them.
TEST_P(shader_resources, combine_atomic_operations_from_invocations_in_any_order) {
  if (!has_compute()) GTEST_SKIP() << "no compute shaders before OpenGL 4.3 and OpenGL ES 3.1";
  const bool counter_operations = !kind().is_es() && has_extension("GL_ARB_shader_atomic_counter_ops");
  // The macro is defined under the same condition that guards the check of the second counter
  // below, so shader and test agree on whether it is touched.
  const std::string header =
      kind().is_es() ? shader_header()
      : counter_operations
          ? "#version 430 core\n#extension GL_ARB_shader_atomic_counter_ops : require\n#define COUNTER_OPERATIONS\n"
          : "#version 430 core\n";
  const std::string source = header + R"(
layout(local_size_x = 8) in;
layout(std430, binding = 1) buffer Memory {
  uint minimum, maximum, conjunction, disjunction, exclusive, exchanged, exchanged_sum, swapped, swaps;
  int signed_minimum, signed_maximum, counted_below;
};
layout(binding = 0) uniform atomic_uint counter;
#ifdef COUNTER_OPERATIONS
layout(binding = 0, offset = 4) uniform atomic_uint subtracted;
#endif
void main() {
  uint i = gl_LocalInvocationID.x;
  atomicMin(minimum, i + 10u);
  atomicMax(maximum, i * 3u);
  atomicAnd(conjunction, ~(1u << i));
  atomicOr(disjunction, 1u << (2u * i));
  atomicXor(exclusive, 3u << i);
  atomicAdd(exchanged_sum, atomicExchange(exchanged, i + 1u));
  atomicAdd(swaps, atomicCompSwap(swapped, 0u, 7u) == 0u ? 1u : 0u);
  atomicMin(signed_minimum, -int(i));
  atomicMax(signed_maximum, int(i) - 20);
  // Decrement returns the value after it, so from 100 each sees one of 92 to 99.
  if (atomicCounterDecrement(counter) < 92u) atomicAdd(counted_below, 1);
#ifdef COUNTER_OPERATIONS
  atomicCounterSubtractARB(subtracted, 5u);
#endif
})";
  const GLuint program = build_program({{GL_COMPUTE_SHADER, source}});
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // The order follows the members of Memory. Each start value lets its operation show: 100 lies
  // above every candidate for the minimum, all ones gives the AND bits to clear, and -100 lies
  // below every signed candidate.
  const GLuint initial[] = {100, 0, ~0u, 0, 0, 0, 0, 0, 0, 5, GLuint(-100), 0};
  const GLuint memory = make_buffer(GL_SHADER_STORAGE_BUFFER, sizeof initial, initial);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, memory);
  const GLuint counter_start[] = {100, 100};
  const GLuint counters = make_buffer(GL_ATOMIC_COUNTER_BUFFER, sizeof counter_start, counter_start);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counters);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);

  const std::vector<GLuint> got = read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, memory, std::size(initial));
  EXPECT_EQ(got[0], 10u) << "atomicMin";
  EXPECT_EQ(got[1], 21u) << "atomicMax";
  // Each invocation clears its own bit, so the low eight go.
  EXPECT_EQ(got[2], 0xffffff00u) << "atomicAnd";
  // Invocation i sets bit 2 * i, giving the even bits 0 to 14.
  EXPECT_EQ(got[3], 0x5555u) << "atomicOr";
  // Neighbouring pairs of bits overlap and cancel: bits 1 to 7 are each flipped twice, while bits
  // 0 and 8 are flipped once and remain.
  EXPECT_EQ(got[4], 0x101u) << "atomicXor";
  // Each exchange hands back what it replaced, so the starting 0 and the stored 1 to 8 are each
  // counted once, either in the sum or as the value left at the end. The total is 36 whichever
  // invocation comes last.
  EXPECT_EQ(got[5] + got[6], 36u) << "atomicExchange: the last value and those it replaced are 0 to 8";
  EXPECT_EQ(got[7], 7u) << "atomicCompSwap";
  // Only the first invocation finds 0 and stores 7. The other seven get 7 back and add nothing.
  EXPECT_EQ(got[8], 1u) << "atomicCompSwap succeeds once";
  EXPECT_EQ(GLint(got[9]), -7) << "atomicMin on int";
  EXPECT_EQ(GLint(got[10]), -13) << "atomicMax on int";
  EXPECT_EQ(got[11], 0u) << "atomicCounterDecrement returns the value after it";
  const std::vector<GLuint> counted = read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, counters, 2);
  EXPECT_EQ(counted[0], 92u) << "atomicCounterDecrement";
  // Eight subtractions of 5 from 100. Without the extension this counter is never touched, so it
  // isn't checked.
  if (counter_operations) EXPECT_EQ(counted[1], 60u) << "atomicCounterSubtract";
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteBuffers(1, &counters);
  glDeleteBuffers(1, &memory);
  glDeleteProgram(program);
}

// Counter buffers, where a driver has no counters of its own, take storage-buffer slots after the program's storage
// blocks, by binding: a program with every storage block that a stage may have and a counter at the last binding
// takes the last of those slots, and each must still reach its own buffer.
TEST_P(shader_resources, reach_every_storage_block_and_the_last_counter_binding_at_once) {
  if (!has_compute()) GTEST_SKIP() << "no compute shaders before OpenGL 4.3 and OpenGL ES 3.1";
  GLint blocks = 0, bindings = 0, counter_buffers = 0;
  glGetIntegerv(GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, &blocks);
  glGetIntegerv(GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, &bindings);
  glGetIntegerv(GL_MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS, &counter_buffers);
  ASSERT_GT(blocks, 0);
  ASSERT_GT(bindings, 0);
  ASSERT_GT(counter_buffers, 0);
  const GLint last_binding = bindings - 1;
  // A second counter at binding 0 needs a stage that allows two counter buffers, and a last
  // binding that isn't 0 itself, or both would share one binding.
  const bool first_too = counter_buffers > 1 && last_binding > 0;

  std::string source =
      (kind().is_es() ? shader_header() : std::string("#version 430 core\n")) + "layout(local_size_x = 1) in;\n";
  std::string body;
  for (GLint i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    source += "layout(std430, binding = " + n + ") buffer Block" + n + " { uint value" + n + "; };\n";
    // Block i stores i + 1, so a write that lands in another block's buffer shows as the wrong
    // number, and a missing one as the initial 0.
    body += "  value" + n + " = " + std::to_string(i + 1) + "u;\n";
  }
  source += "layout(binding = " + std::to_string(last_binding) + ") uniform atomic_uint last;\n";
  if (first_too) {
    source += "layout(binding = 0) uniform atomic_uint first;\n";
    // Two increments here against one for the last counter, so that swapped buffers would be
    // noticed.
    body += "  atomicCounterIncrement(first);\n  atomicCounterIncrement(first);\n";
  }
  source += "void main() {\n" + body + "  atomicCounterIncrement(last);\n}\n";
  const GLuint program = build_program({{GL_COMPUTE_SHADER, source}});
  ASSERT_NE(program, 0u);
  glUseProgram(program);

  const GLuint zero = 0;
  std::vector<GLuint> storage(static_cast<size_t>(blocks));
  for (GLint i = 0; i < blocks; ++i) {
    storage[size_t(i)] = make_buffer(GL_SHADER_STORAGE_BUFFER, sizeof zero, &zero);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(i), storage[size_t(i)]);
  }
  const GLuint last_counter = make_buffer(GL_ATOMIC_COUNTER_BUFFER, sizeof zero, &zero);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, GLuint(last_binding), last_counter);
  // Created even when the shader has no such counter, so the deletion at the end needs no
  // condition. It is attached to binding 0 only when the shader uses it.
  const GLuint first_counter = make_buffer(GL_ATOMIC_COUNTER_BUFFER, sizeof zero, &zero);
  if (first_too) glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, first_counter);
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);

  for (GLint i = 0; i < blocks; ++i)
    EXPECT_EQ(read_buffer<GLuint>(GL_SHADER_STORAGE_BUFFER, storage[size_t(i)], 1)[0], GLuint(i + 1)) << "block " << i;
  EXPECT_EQ(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, last_counter, 1)[0], 1u) << "binding " << last_binding;
  if (first_too) EXPECT_EQ(read_buffer<GLuint>(GL_ATOMIC_COUNTER_BUFFER, first_counter, 1)[0], 2u) << "binding 0";
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteBuffers(1, &first_counter);
  glDeleteBuffers(1, &last_counter);
  glDeleteBuffers(GLsizei(blocks), storage.data());
  glDeleteProgram(program);
}

// One way of laying out captured varyings, with the number of buffers that it fills.
struct capture_case {
  const char* what;
  GLenum mode;
  int buffers;  // one interleaved, or one for each varying
};

const capture_case capture_cases[] = {
    {"interleaved", GL_INTERLEAVED_ATTRIBS, 1},
    {"separate", GL_SEPARATE_ATTRIBS, 2},
};

TEST_P(shader_resources, capture_vertex_outputs_by_transform_feedback) {
  const std::string vertex = shader_header() + R"(
out vec4 position;
out float number;
void main() {
  number = float(gl_VertexID) * 2.0;
  position = vec4(float(gl_VertexID), 1.0, 2.0, 3.0);
  gl_Position = position;
})";
  const std::string fragment = shader_header() + R"(
out vec4 result;
void main() { result = vec4(1.0); })";
  constexpr int points = 4;
  for (const capture_case& row : capture_cases) {
    SCOPED_TRACE(row.what);
    const GLuint program = glCreateProgram();
    const GLuint shaders[] = {compile_shader({GL_VERTEX_SHADER, vertex}),
                              compile_shader({GL_FRAGMENT_SHADER, fragment})};
    for (GLuint shader : shaders) glAttachShader(program, shader);
    const char* varyings[] = {"position", "number"};
    // The choice of varyings takes effect at the next link, so it must come before glLinkProgram.
    // Their order here sets the order in the buffer, or the binding each goes to in separate mode.
    glTransformFeedbackVaryings(program, 2, varyings, row.mode);
    glLinkProgram(program);
    ASSERT_TRUE(is_linked(program)) << info_log(program);
    glUseProgram(program);

    GLuint buffers[2] = {};
    for (int i = 0; i < row.buffers; ++i) {
      // Five floats a vertex hold position and number together, 80 bytes in all. Separate mode
      // uses the same size, though position needs only 64 bytes and number 16.
      buffers[i] = make_buffer(GL_TRANSFORM_FEEDBACK_BUFFER, 5 * points * sizeof(float), nullptr);
      glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, buffers[i]);
    }
    GLuint query;
    glGenQueries(1, &query);
    // Capture happens before rasterization, so discarding the primitives leaves the buffers filled
    // and the framebuffer untouched.
    glEnable(GL_RASTERIZER_DISCARD);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, points);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    glDisable(GL_RASTERIZER_DISCARD);
    GLuint written = 0;
    // Asking for the result waits until the query has finished. With points, each vertex is one
    // primitive, so four are expected.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &written);
    EXPECT_EQ(written, GLuint(points));

    std::vector<float> expected_first, expected_second;
    for (int vertex_id = 0; vertex_id < points; ++vertex_id) {
      const float position[] = {float(vertex_id), 1, 2, 3};
      expected_first.insert(expected_first.end(), position, position + 4);
      (row.buffers == 1 ? expected_first : expected_second).push_back(vertex_id * 2.0f);
    }
    EXPECT_EQ(read_buffer<float>(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[0], expected_first.size()), expected_first);
    if (row.buffers == 2)
      EXPECT_EQ(read_buffer<float>(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[1], expected_second.size()), expected_second);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

    glDeleteQueries(1, &query);
    // Only as many names as this row created; the array's second entry stays 0 in interleaved
    // mode.
    glDeleteBuffers(row.buffers, buffers);
    for (GLuint shader : shaders) glDeleteShader(shader);
    glDeleteProgram(program);
  }
}

INSTANTIATE_ON_EACH_CONTEXT(shader_resources);

}  // namespace
}  // namespace brelind
