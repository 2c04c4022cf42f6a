// Arguments at the edges of what a record can hold: each call must be recorded when it fits, executed directly when
// it does not, and raise the same error as without the GL thread.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../threaded_context.h"
#include "gl/glthread/value_counts.h"

namespace brelind {
namespace {

// No record can be this long, as the largest in the table takes 1023 slots, so the value cannot be
// mistaken for a size.
constexpr uint32_t executed_directly = ~0u;

// The call runs twice, once in a direct and once in a threaded context, so it must not depend on
// what an earlier run left behind.
struct boundary_case {
  const char* name;
  std::function<void()> call;
  uint32_t slots;  // that the call records, or executed_directly
};

// Parentheses, not braces: this makes count elements of value 1, where braces would make a list of
// two numbers.
std::vector<GLint> values(size_t count) { return std::vector<GLint>(count, 1); }

// Makes a pointer of a chosen width for calls that store it without reading through it; no case
// draws, so the address is never followed. Values such as 0x100000000 need 64-bit pointers, as a
// narrower uintptr_t would cut them to 0.
const void* address(uint64_t value) { return reinterpret_cast<const void*>(uintptr_t(value)); }

// Slots are 8 bytes, and sizes round up to whole slots, with 1023 slots or 8184 bytes as the most
// a record takes. For 510 integer vectors that gives 12 + 510 * 16 = 8172 bytes, or 1022 slots;
// one more vector makes 8188 bytes, which no longer fits. When a record's fields change, the
// expected counts and the limits on both sides of the edge have to be worked out again.
const std::vector<boundary_case>& boundary_cases() {
  // 4096 values are 16384 bytes, twice what a record can hold, so even the calls that go just past
  // the limit read inside the array. Being static, it can be used by the lambdas without a capture
  // and outlives them.
  static const std::vector<GLint> big = values(4096);
  static const std::vector<GLfloat> planes(4096, 0.5f);
  // List names work the same way: 3 shorts give 12 + 6 = 18 bytes, so 3 slots, and an unknown type
  // adds no bytes, so 2. For bytes the edge is 12 + 8172 = 8184, exactly 1023 slots; for four-byte
  // names it is 2043, which is the same 8172 bytes. Doubles start at a multiple of 8, so 16 bytes
  // precede them and 1021 of them fill the record.
  static const std::vector<boundary_case> cases = {
      // 4 bytes of header and fields, 8 for the location and count, then 16 bytes for each vector.
      {"count 0 without values", [] { gl().Uniform4iv(0, 0, nullptr); }, 2},
      {"negative count", [] { gl().Uniform4iv(0, -1, big.data()); }, executed_directly},
      {"values missing", [] { gl().Uniform4iv(0, 1, nullptr); }, executed_directly},
      {"largest count that fits", [] { gl().Uniform4iv(0, 510, big.data()); }, 1022},
      {"one more than fits", [] { gl().Uniform4iv(0, 511, big.data()); }, executed_directly},
      // Twice the count wraps in 32 bits to a negative size.
      {"count whose array size wraps", [] { gl().DepthRangeArrayv(0, 0x40000000, nullptr); }, executed_directly},
      {"enum above 16 bits", [] { gl().TexParameteri(GL_TEXTURE_2D, 0x12345, 0); }, 2},
      {"texture parameter of four values",
       [] { gl().TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, big.data()); }, 3},
      {"texture parameter of one value", [] { gl().TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, big.data()); }, 2},
      // The executing side may accept a name that the table lacks, and would read values that were not copied.
      {"parameter name without a count", [] { gl().TexParameteriv(GL_TEXTURE_2D, 0x12345, big.data()); },
       executed_directly},
      {"light of three values", [] { gl().Lightfv(GL_LIGHT0, GL_SPOT_DIRECTION, planes.data()); }, 3},
      {"fog colour", [] { gl().Fogfv(GL_FOG_COLOR, planes.data()); }, 3},
      {"string", [] { gl().BindAttribLocation(0, 1, "position"); }, 3},
      {"string missing", [] { gl().BindAttribLocation(0, 1, nullptr); }, executed_directly},
      // Only as many names as there can be draw buffers are copied; the executing side refuses more first.
      {"more draw buffers than there are", [] { gl().DrawBuffers(12, reinterpret_cast<const GLenum*>(big.data())); },
       5},
      {"negative draw buffer count", [] { gl().DrawBuffers(-1, nullptr); }, executed_directly},
      // A pointer or offset that fits the room the other fields leave takes the record one slot shorter.
      {"attribute pointer of 32 bits",
       [] { gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, address(0xFFFFFFFF)); }, 2},
      {"attribute pointer above 32 bits",
       [] { gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, address(0x100000000)); }, 3},
      {"null vertex pointer", [] { gl().VertexPointer(2, GL_FLOAT, 0, nullptr); }, 1},
      {"vertex pointer", [] { gl().VertexPointer(2, GL_FLOAT, 0, address(0x40)); }, 2},
      {"normal pointer of 16 bits", [] { gl().NormalPointer(GL_FLOAT, 0, address(0xFFFF)); }, 1},
      {"normal pointer above 16 bits", [] { gl().NormalPointer(GL_FLOAT, 0, address(0x10000)); }, 2},
      {"vertex buffer offset of 32 bits", [] { gl().BindVertexBuffer(0, 0, 0xFFFFFFFF, 16); }, 2},
      {"negative vertex buffer offset", [] { gl().BindVertexBuffer(0, 0, -16, 16); }, 3},
      // Narrowed fields keep what does not fit as a value that the executing side refuses as it would the argument.
      {"attribute index above a byte", [] { gl().VertexAttribPointer(300, 4, GL_FLOAT, GL_FALSE, 0, address(0x40)); },
       2},
      {"negative component count", [] { gl().VertexAttribPointer(1, -1, GL_FLOAT, GL_FALSE, 0, address(0x40)); }, 2},
      {"negative stride beyond 16 bits",
       [] { gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, -40000, address(0x40)); }, executed_directly},
      {"vertex buffer binding above a byte", [] { gl().BindVertexBuffer(300, 0, 0, 16); }, 2},
      // List names: 12 bytes of fields, then the names, as long as their type says.
      {"list names", [] { gl().CallLists(3, GL_UNSIGNED_SHORT, big.data()); }, 3},
      {"list names of no type", [] { gl().CallLists(3, 0x1234, big.data()); }, 2},
      {"largest list-name array that fits", [] { gl().CallLists(8172, GL_UNSIGNED_BYTE, big.data()); }, 1023},
      {"one list name more than fits", [] { gl().CallLists(8173, GL_UNSIGNED_BYTE, big.data()); }, executed_directly},
      {"negative list-name count", [] { gl().CallLists(-1, GL_UNSIGNED_BYTE, big.data()); }, executed_directly},
      {"pixels from client memory",
       [] { gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, big.data()); },
       executed_directly},
      // Immediate-mode attributes: components from the first offset that fits their width.
      {"four shorts", [] { gl().Color4s(1, 2, 3, 4); }, 2},
      {"three shorts", [] { gl().Color3s(1, 2, 3); }, 1},
      {"three doubles", [] { gl().Vertex3d(1, 2, 3); }, 4},
      {"rectangle of shorts",
       [] {
         // Four shorts are 8 bytes and the record's id needs 2 more, which makes 10 bytes and so
         // two slots. Three shorts, as in the colour case above, fit beside the id in one.
         static const GLshort v[2][2] = {{1, 2}, {3, 4}};
         gl().Rectsv(v[0], v[1]);
       },
       2},
      {"list names of four bytes that fit", [] { gl().CallLists(2043, GL_INT, big.data()); }, 1023},
      {"list names of four bytes beyond", [] { gl().CallLists(2044, GL_INT, big.data()); }, executed_directly},
      {"doubles that fill a record", [] { gl().Uniform1dv(0, 1021, reinterpret_cast<const GLdouble*>(big.data())); },
       1023},
      {"one double more", [] { gl().Uniform1dv(0, 1022, reinterpret_cast<const GLdouble*>(big.data())); },
       executed_directly},
      {"program integers that fill a record", [] { gl().ProgramUniform1iv(0, 0, 2042, big.data()); }, 1023},
      {"one program integer more", [] { gl().ProgramUniform1iv(0, 0, 2043, big.data()); }, executed_directly},
      {"no sampler names", [] { gl().DeleteSamplers(0, nullptr); }, 1},
      {"negative sampler count", [] { gl().DeleteSamplers(-1, nullptr); }, executed_directly},
      {"named string of NUL-terminated length", [] { gl().NamedStringARB(GL_SHADER_INCLUDE_ARB, -1, "/a", 0, ""); },
       executed_directly},
      {"named string", [] { gl().NamedStringARB(GL_SHADER_INCLUDE_ARB, 3, "/ab", 1, "x"); }, 3},
      // The executing side refuses a null string even of length 0, and an empty payload would replay as one.
      {"named string without text", [] { gl().NamedStringARB(GL_SHADER_INCLUDE_ARB, 3, "/ab", 0, nullptr); },
       executed_directly},
      {"named string without a name", [] { gl().DeleteNamedStringARB(0, nullptr); }, executed_directly},
      {"empty debug message",
       [] {
         // A null text of length 0 is recorded here, fields alone, unlike the named string above,
         // which has to go to the executing side with its null pointer intact.
         gl().DebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 1, GL_DEBUG_SEVERITY_LOW, 0,
                                 nullptr);
       },
       3},
      {"empty debug group", [] { gl().PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, 0, nullptr); }, 2},
      {"empty program string",
       [] { gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 0, nullptr); }, 2},
      {"empty named program string",
       [] { gl().NamedProgramStringEXT(0, GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 0, nullptr); }, 2},
      {"empty object label", [] { gl().ObjectLabel(GL_BUFFER, 0, 0, nullptr); }, 2},
      {"empty fragment data name", [] { gl().BindFragDataLocationIndexed(0, 0, 0, ""); }, 3},
      {"sampler border colour", [] { gl().SamplerParameteriv(0, GL_TEXTURE_BORDER_COLOR, big.data()); }, 4},
      {"sampler filter", [] { gl().SamplerParameteriv(0, GL_TEXTURE_MIN_FILTER, big.data()); }, 2},
      {"patch outer levels", [] { gl().PatchParameterfv(GL_PATCH_DEFAULT_OUTER_LEVEL, planes.data()); }, 3},
      {"transform feedback mode above a byte", [] { gl().DrawTransformFeedbackStream(0x100, 0, 0); }, 2},
      {"query counter target above 16 bits", [] { gl().QueryCounter(0, 0x10000); }, 1},
      {"three buffer ranges",
       [] {
         // Three names of 4 bytes, three offsets and three sizes of 8 make 60 bytes. On top of the
         // two slots that the case without ranges takes, that is 76 bytes, rounded up to 10 slots.
         static const GLuint buffers[3] = {};
         static const GLintptr offsets[3] = {};
         static const GLsizeiptr sizes[3] = {};
         gl().BindBuffersRange(GL_UNIFORM_BUFFER, 0, 3, buffers, offsets, sizes);
       },
       10},
      {"no buffer ranges", [] { gl().BindBuffersRange(GL_UNIFORM_BUFFER, 0, 0, nullptr, nullptr, nullptr); }, 2},
      {"texture object border colour", [] { gl().TextureParameteriv(0, GL_TEXTURE_BORDER_COLOR, big.data()); }, 4},
      {"texture object filter", [] { gl().TextureParameteriv(0, GL_TEXTURE_MIN_FILTER, big.data()); }, 2},
      {"clear of the depth of a framebuffer object",
       [] { gl().ClearNamedFramebufferfv(0, GL_DEPTH, 0, planes.data()); }, 3},
      {"clear of a colour of a framebuffer object", [] { gl().ClearNamedFramebufferfv(0, GL_COLOR, 0, planes.data()); },
       4},
      {"vertex buffer offset above 32 bits", [] { gl().BindVertexBuffer(0, 0, 0x100000000, 16); }, 3},
      {"named vertex buffer offset of 16 bits", [] { gl().VertexArrayBindVertexBufferEXT(0, 0, 0, 0xFFFF, 16); }, 2},
      {"named vertex buffer offset above 16 bits", [] { gl().VertexArrayBindVertexBufferEXT(0, 0, 0, 0x10000, 16); },
       3},
      {"named vertex buffers that fill a record",
       [] {
         // Each buffer takes 4 bytes of name, 8 of offset and 4 of stride, so 510 of them need
         // 8160 bytes, and the fixed fields bring that to 1022 slots. A further one would add 16
         // bytes and pass 8184, which makes 510 the largest count that fits although the record is
         // one slot short of full.
         static const std::vector<GLuint> buffers(511);
         static const std::vector<GLintptr> offsets(511);
         static const std::vector<GLsizei> strides(511);
         gl().VertexArrayVertexBuffers(0, 0, 510, buffers.data(), offsets.data(), strides.data());
       },
       1022},
      {"identity matrix product of a named mode",
       [] {
         // The mode is not checked while recording, and an identity matrix is not left out: 64
         // bytes of matrix and one slot for the id and the mode make 9. Any error about the mode
         // comes from the executing side, and has to match that of the direct call.
         static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
         gl().MatrixMultfEXT(0x1234, identity);
       },
       9},
      {"edge flag pointer, null", [] { gl().EdgeFlagPointerEXT(0, 0, nullptr); }, 1},
      {"perf monitors that fill a record",
       [] { gl().DeletePerfMonitorsAMD(2044, reinterpret_cast<GLuint*>(const_cast<GLint*>(big.data()))); }, 1023},
      {"one perf monitor more",
       [] { gl().DeletePerfMonitorsAMD(2045, reinterpret_cast<GLuint*>(const_cast<GLint*>(big.data()))); },
       executed_directly},
      {"framebuffer draw buffers that fill a record",
       [] { gl().FramebufferDrawBuffersEXT(0, 2043, reinterpret_cast<const GLenum*>(big.data())); }, 1023},
      {"no framebuffer draw buffers", [] { gl().FramebufferDrawBuffersEXT(0, 0, nullptr); }, 2},
      {"program string that fills a record",
       [] {
         // The fixed fields take 16 bytes, as the empty named program string above shows with its
         // 2 slots, so 8168 characters end exactly at 8184. The length is passed explicitly and no
         // terminator is counted.
         static const std::vector<char> text(8168, 'a');
         gl().NamedProgramStringEXT(0, GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 8168, text.data());
       },
       1023},
      {"program string one byte beyond",
       [] {
         // 16 + 8169 = 8185 bytes would need a slot more than a record can have.
         static const std::vector<char> text(8169, 'a');
         gl().NamedProgramStringEXT(0, GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 8169, text.data());
       },
       executed_directly},
      {"texture unit border colour",
       [] { gl().MultiTexParameterivEXT(GL_TEXTURE0, GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, big.data()); }, 4},
      {"integer swizzle", [] { gl().TexParameterIiv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, big.data()); }, 3},
      {"texture unit eye plane",
       [] { gl().MultiTexGendvEXT(GL_TEXTURE0, GL_S, GL_EYE_PLANE, reinterpret_cast<const GLdouble*>(big.data())); },
       6},
      {"vertex array offset 0", [] { gl().VertexArrayVertexOffsetEXT(0, 0, 4, GL_FLOAT, 0, 0); }, 2},
      {"texture unit offset of 32 bits",
       [] { gl().VertexArrayMultiTexCoordOffsetEXT(0, 0, GL_TEXTURE1, 4, GL_FLOAT, 0, 0xFFFFFFFF); }, 3},
      {"negative size of a vertex array offset", [] { gl().VertexArrayColorOffsetEXT(0, 0, -1, GL_FLOAT, 0, 0); }, 2},
      {"vertex array offset 4", [] { gl().VertexArrayVertexOffsetEXT(0, 0, 4, GL_FLOAT, 0, 4); }, 3},
      {"integer attribute pointer index above a byte",
       [] { gl().VertexAttribIPointer(300, 4, GL_INT, 0, address(0x40)); }, 2},
      {"fragment data name of 8171 characters",
       [] {
         // This string is passed without a length, so its terminating NUL is copied as well: 12
         // bytes of fields, 8171 characters and the NUL fill 8184 bytes.
         static const std::string name(8171, 'a');
         gl().BindFragDataLocation(0, 0, name.c_str());
       },
       1023},
      {"fragment data name of 8172 characters",
       [] {
         // One character more makes 8185 bytes with the NUL. An implementation that forgot to
         // count the NUL would take this for a fit.
         static const std::string name(8172, 'a');
         gl().BindFragDataLocation(0, 0, name.c_str());
       },
       executed_directly},
      {"unsigned vectors that fit", [] { gl().Uniform4uiv(0, 510, reinterpret_cast<const GLuint*>(big.data())); },
       1022},
      {"unsigned vectors beyond", [] { gl().Uniform4uiv(0, 511, reinterpret_cast<const GLuint*>(big.data())); },
       executed_directly},
      {"point distance attenuation", [] { gl().PointParameterfv(GL_POINT_DISTANCE_ATTENUATION, planes.data()); }, 3},
      {"buffer offset of 32 bits", [] { gl().BindBufferOffsetEXT(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0, 0xFFFFFFFF); }, 2},
      {"negative buffer offset", [] { gl().BindBufferOffsetEXT(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0, -1); }, 3},
  };
  return cases;
}

// The parameter is an index into boundary_cases(), so test names show just a number; the checks
// print the case's own name to make up for that.
struct boundaries : testing::TestWithParam<size_t> {};

// Runs one case in a fresh context and returns the error it raised. The slot count is written
// through recorded in the threaded case alone; a direct run leaves it as the caller set it.
GLenum run(const boundary_case& test, bool threaded, uint32_t* recorded) {
  drawing_context context(threaded);
  // Starts from an empty batch, so that even a record of 1023 slots has the most room there can
  // be. Were the batch flushed in the middle of the call, the difference taken below would no
  // longer be the record's size.
  if (threaded) glthread_finish(context.context.ctx);
  // Discards whatever creating the context may have raised, so that the error returned at the end
  // belongs to the call under test.
  context.context.take_error();
  const uint32_t before = threaded ? context.thread().used : 0;
  test.call();
  // The slots have to be counted before the finish below, which empties the batch. An unchanged
  // count means that nothing was recorded, so the call was executed directly.
  if (threaded) {
    *recorded = context.thread().used == before ? executed_directly : context.thread().used - before;
    glthread_finish(context.context.ctx);
  }
  // In the threaded case the finish above has made the worker run the record, so an error that it
  // raises is already there to be taken.
  return context.context.take_error();
}

TEST_P(boundaries, recorded_when_it_fits_with_the_error_of_the_direct_call) {
  const boundary_case& test = boundary_cases()[GetParam()];
  // 0 is neither a size found in the table nor the mark for direct execution, so a count that was
  // never written fails the comparison below.
  uint32_t recorded = 0, unused = 0;
  const GLenum direct = run(test, false, &unused);
  // This run also fills in recorded, so it has to come before the check of the slots. Comparing
  // with the direct error, not with one written in the table, keeps the cases free of GL's own
  // error rules.
  EXPECT_EQ(run(test, true, &recorded), direct) << test.name;
  EXPECT_EQ(recorded, test.slots) << test.name;
}

// The range takes its end from the table, so a case added there is run without a change here. The
// table is a static local, built on first use, and so is ready whenever the tests are registered.
INSTANTIATE_TEST_SUITE_P(cases, boundaries, testing::Range<size_t>(0, boundary_cases().size()));

// The core profile refuses a buffer name that was never generated, which the application thread cannot tell: the
// pixels then stay in client memory, and must be read before the call returns.
TEST(pixel_buffers, a_bind_that_may_be_refused_leaves_pixels_read_at_once) {
  drawing_context context(true, {.api = gl_api::core});
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // The refused bind leaves no unpack buffer bound, so the pointer given below is client memory.
  // Were the bind believed, that pointer would be recorded as an offset into buffer 4321 and
  // followed later, if at all.
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 4321);
  std::array<uint8_t, 4> texel = {0x10, 0x20, 0x30, 0x40};
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
  // Keeps what was passed, as the next line overwrites the source. The overwrite has to come
  // before the texture is read back, because that read waits for the worker and would hide a late
  // copy.
  const std::array<uint8_t, 4> sent = texel;
  texel.fill(0xEE);
  std::array<uint8_t, 4> read{};
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
  // Four 8-bit components stored as GL_RGBA8 come back unchanged, so the bytes can be compared
  // exactly. A late read of the source would give 0xEE in all four.
  EXPECT_EQ(read, sent);
}

}  // namespace
}  // namespace brelind
