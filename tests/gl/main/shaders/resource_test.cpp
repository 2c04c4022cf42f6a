/*
 * Checks what a linked program reports about its uniforms, blocks and inputs: names, indices,
 * locations, properties and bindings, and the errors for queries that do not apply. Each test gets
 * its own fixture, which links the same two shaders before the test body runs. The tests mostly
 * turn a name into an index with index_of and pass that index to further queries, so the expected
 * numbers all trace back to the shader text in make(). Errors are read through
 * context.take_error() and have to be taken after a refused call, because GL keeps the first one
 * until it is read.
 */
#include <functional>
#include <string>

#include "program_fixture.h"

namespace brelind {
namespace {

struct resources : program_test {
  GLuint make() {
    // The highest element of each array is used on purpose: arr[3] and offsets[2] keep all four
    // and all three elements active, since a linker may trim an array to the last element in use.
    // The tests count on the sizes 4 and 3, on binding 2 and on the std140 layout of the block, so
    // a change to this text changes their numbers.
    return link({{GL_VERTEX_SHADER, R"(#version 450
in vec4 position;
in vec2 offsets[3];
in mat3 basis;
uniform float arr[4];
void main() { gl_Position = position + vec4(offsets[2], 0, 0) * arr[3] + vec4(basis[1], 0) * arr[0]; }
)"},
                 {GL_FRAGMENT_SHADER, R"(#version 450
layout(std140, binding = 2) uniform Lights { vec4 first; float second; vec2 third; } lights;
uniform float x;
out vec4 colour;
void main() { colour = lights.first * lights.second * x + vec4(lights.third, 0, 0); }
)"}});
  }
  // A name that is no resource of the interface gives GL_INVALID_INDEX, which tests compare
  // against before they use an index.
  GLuint index_of(GLenum interface, const char* name) { return gl().GetProgramResourceIndex(program, interface, name); }

  // The initialiser runs after the base fixture is constructed, so link() can already be called
  // from make().
  GLuint program = make();
};

TEST_F(resources, array_names_resolve_to_elements) {
  const GLint base = gl().GetUniformLocation(program, "arr");
  ASSERT_GE(base, 0);
  // Elements take consecutive locations, so arr[3] is base + 3. Refused are an index one past the
  // end, a leading zero and a subscript with a stray letter. Block members live in a buffer and
  // have no location, whether they are spelled with the instance name or the block name.
  const std::pair<const char*, GLint> cases[] = {
      {"arr[0]", base}, {"arr[3]", base + 3}, {"arr[4]", -1},       {"arr[01]", -1},
      {"arr[1x]", -1},  {"lights.first", -1}, {"Lights.first", -1}, {"nothing", -1},
  };
  for (const auto& [name, location] : cases) EXPECT_EQ(gl().GetUniformLocation(program, name), location) << name;

  // An array is one resource. Its plain name and its element 0 lead to the same index, while
  // arr[2], which does have a location, is no resource name.
  EXPECT_EQ(index_of(GL_UNIFORM, "arr[2]"), GL_INVALID_INDEX);
  EXPECT_EQ(index_of(GL_UNIFORM, "arr[0]"), index_of(GL_UNIFORM, "arr"));
  EXPECT_NE(index_of(GL_UNIFORM, "arr"), GL_INVALID_INDEX);

  // Had both lookups failed, the sides would be -1 and -1 + 2 = 1, so the check cannot pass on two
  // missing names.
  EXPECT_EQ(gl().GetAttribLocation(program, "offsets[2]"), gl().GetAttribLocation(program, "offsets") + 2);
  const GLint basis = gl().GetAttribLocation(program, "basis");
  EXPECT_GE(basis, 0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(resources, names_are_cut_to_the_buffer_and_arrays_get_a_subscript) {
  const GLuint arr = index_of(GL_UNIFORM, "arr");
  // Each row is a buffer size, the text expected in it and the length reported. One byte goes to
  // the terminator, which the length leaves out: size 5 holds the four characters "arr[", and 7 is
  // the smallest size that holds all six of "arr[0]".
  const std::tuple<GLsizei, std::string, GLsizei> cases[] = {
      {5, "arr[", 4}, {4, "arr", 3}, {7, "arr[0]", 6}, {1, "", 0}};
  for (const auto& [size, expected, expected_length] : cases) {
    // The old contents and the length of -1 make a missing write visible. With size 1 the call
    // still has to put a terminator over the "g" and report 0.
    char name[16] = "garbage";
    GLsizei length = -1;
    gl().GetProgramResourceName(program, GL_UNIFORM, arr, size, &length, name);
    EXPECT_EQ(name, expected) << size;
    EXPECT_EQ(length, expected_length) << size;
  }
  const GLenum name_length = GL_NAME_LENGTH;
  GLint value = 0;
  gl().GetProgramResourceiv(program, GL_UNIFORM, arr, 1, &name_length, 1, nullptr, &value);
  // GL_NAME_LENGTH counts both the subscript and the terminator: 6 + 1 for "arr[0]", and 1 + 1 for
  // "x" below.
  EXPECT_EQ(value, 7);
  gl().GetProgramResourceiv(program, GL_UNIFORM, index_of(GL_UNIFORM, "x"), 1, &name_length, 1, nullptr, &value);
  EXPECT_EQ(value, 2);

  char name[32];
  GLint size = 0;
  GLenum type = 0;
  gl().GetActiveUniform(program, arr, sizeof name, nullptr, &size, &type, name);
  EXPECT_STREQ(name, "arr[0]");
  EXPECT_EQ(size, 4);
  EXPECT_EQ(type, GLenum(GL_FLOAT));
  // The order of inputs is not assumed, so they are searched by name. An index past the last input
  // raises an error, which ends the loop through the assertion; on a match, size still holds the
  // value of that input.
  for (GLuint i = 0;; ++i) {
    gl().GetActiveAttrib(program, i, sizeof name, nullptr, &size, &type, name);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR) << "no input named offsets";
    if (std::string(name) == "offsets") break;
  }
  EXPECT_EQ(size, 3) << "an input is listed without [0]";
}

TEST_F(resources, property_lists_follow_one_another_within_the_buffer) {
  const GLuint block = index_of(GL_UNIFORM_BLOCK, "Lights");
  ASSERT_NE(block, GL_INVALID_INDEX);
  // GL_ACTIVE_VARIABLES writes one value for each member and the other two write one each, so
  // three properties fill 3 + 1 + 1 = 5 values. The name length then lands in values[3], as
  // "Lights" plus its terminator, and the binding in values[4].
  const GLenum properties[] = {GL_ACTIVE_VARIABLES, GL_NAME_LENGTH, GL_BUFFER_BINDING};
  GLint values[8];
  // The filler -99 shows which elements the query left alone.
  std::fill(std::begin(values), std::end(values), -99);
  GLsizei length = 0;
  gl().GetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 3, properties, 8, &length, values);
  ASSERT_EQ(length, 5) << "three variables, then the name length and the binding";
  EXPECT_EQ(values[3], 7);
  EXPECT_EQ(values[4], 2);
  EXPECT_EQ(values[5], -99);
  // The first three values are themselves uniform indices, in no assumed order. Under std140 the
  // vec4 lies at 0, the float at 16, and the vec2 is aligned to 8 and so moves from 20 to 24.
  for (int i = 0; i < 3; ++i) {
    const GLenum offset = GL_OFFSET;
    GLint member_offset = -1;
    gl().GetProgramResourceiv(program, GL_UNIFORM, GLuint(values[i]), 1, &offset, 1, nullptr, &member_offset);
    EXPECT_TRUE(member_offset == 0 || member_offset == 16 || member_offset == 24) << member_offset;
  }

  std::fill(std::begin(values), std::end(values), -99);
  // Room for two values ends in the middle of the three members: the list is cut there, and length
  // tells what was written, not what was wanted.
  gl().GetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 3, properties, 2, &length, values);
  EXPECT_EQ(length, 2) << "nothing is written past bufSize";
  EXPECT_EQ(values[2], -99);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  GLint data_size = 0;
  gl().GetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &data_size);
  // The last member starts at 24 and takes 8 bytes, which gives 32.
  EXPECT_EQ(data_size, 32);
  gl().GetActiveUniformBlockiv(program, block, GL_ATOMIC_COUNTER_BUFFER_BINDING, &data_size);
  EXPECT_EQ(data_size, 2);
}

TEST_F(resources, interface_queries_refuse_what_does_not_apply) {
  // Takes the error straight after the query, so that one refusal cannot hide the next.
  const auto error_of = [&](GLenum interface, GLenum pname) {
    GLint value = 0;
    gl().GetProgramInterfaceiv(program, interface, pname, &value);
    return context.take_error();
  };
  // A known property that the interface lacks is an invalid operation: counter buffers have no
  // names, and a plain uniform has no list of variables. A value that is no property or no
  // interface at all is an invalid enum.
  EXPECT_EQ(error_of(GL_ATOMIC_COUNTER_BUFFER, GL_MAX_NAME_LENGTH), GL_INVALID_OPERATION);
  EXPECT_EQ(error_of(GL_UNIFORM, GL_MAX_NUM_ACTIVE_VARIABLES), GL_INVALID_OPERATION);
  EXPECT_EQ(error_of(GL_UNIFORM, GL_RGBA), GL_INVALID_ENUM);
  EXPECT_EQ(error_of(GL_RGBA, GL_ACTIVE_RESOURCES), GL_INVALID_ENUM);
  GLint count = 0;
  gl().GetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_MAX_NUM_ACTIVE_VARIABLES, &count);
  EXPECT_EQ(count, 3);
  gl().GetProgramInterfaceiv(program, GL_UNIFORM, GL_MAX_NAME_LENGTH, &count);
  // The longest uniform name is a block member, spelled with its block name: 13 characters and a
  // terminator make 14, against 7 for "arr[0]".
  EXPECT_EQ(count, GLint(std::string("Lights.second").size() + 1));
}

TEST_F(resources, bindings_take_effect_at_the_next_link) {
  // Names that begin with "gl_" are reserved and cannot be bound.
  gl().BindAttribLocation(program, 3, "gl_Vertex");
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  // The request is only recorded; the linked program keeps its locations until it is linked again.
  // The inputs need 1 + 3 + 3 = 7 locations, so 9 is not a number they would be expected to get by
  // themselves.
  gl().BindAttribLocation(program, 9, "position");
  EXPECT_NE(gl().GetAttribLocation(program, "position"), 9);
  gl().LinkProgram(program);
  EXPECT_EQ(gl().GetAttribLocation(program, "position"), 9);

  // The index is looked up after the second link, since a link may number the resources anew.
  const GLuint block = index_of(GL_UNIFORM_BLOCK, "Lights");
  // Clears what the link left behind, so that new_driver_state shows the effect of the calls below
  // alone. Binding 2 is the one from the shader text and changes nothing; 5 does.
  context.forget_changes();
  gl().UniformBlockBinding(program, block, 2);
  EXPECT_EQ(ctx.new_driver_state, 0u) << "the binding it has already";
  gl().UniformBlockBinding(program, block, 5);
  EXPECT_NE(ctx.new_driver_state, 0u);
  GLint binding = 0;
  gl().GetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 5);
  gl().UniformBlockBinding(program, 7, 1);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);

  const char* names[] = {"x", "nothing", nullptr, "Lights.second"};
  // A zero could pass for a real index, so the entries that expect GL_INVALID_INDEX prove that the
  // call wrote them. Neither the unknown name nor the null one stops the entries after it from
  // being filled.
  GLuint indices[4] = {};
  gl().GetUniformIndices(program, 4, names, indices);
  EXPECT_EQ(indices[0], index_of(GL_UNIFORM, "x"));
  EXPECT_EQ(indices[1], GL_INVALID_INDEX);
  EXPECT_EQ(indices[2], GL_INVALID_INDEX) << "a null name";
  EXPECT_EQ(indices[3], index_of(GL_UNIFORM, "Lights.second"));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(resources, refusals_name_the_call_and_what_it_lacked) {
  keep_messages();
  const GLuint block = index_of(GL_UNIFORM_BLOCK, "Lights"), x = index_of(GL_UNIFORM, "x");
  GLint value = 0, size = 0;
  GLenum type = 0;
  char name[16] = {};
  // Far above the number of uniforms or inputs in this program, so it is out of range for both.
  const GLuint bad_index = 99;
  const GLenum location_index = GL_LOCATION_INDEX, name_length = GL_NAME_LENGTH;
  // One row for each refusal: the call, its error and its exact message. The calls capture by
  // reference and run only in the loop below, so a program created inside a row is a new one that
  // was never linked. A limit taken from ctx.consts is itself the first value refused, and storage
  // block 0 fails as "0 >= 0" because the shaders declare none. The message for
  // glBindFragDataLocation carries the name of the indexed call.
  struct refusal {
    std::function<void()> call;
    GLenum error;
    std::string message;
  } cases[] = {
      {[&] { gl().UniformBlockBinding(program, 7, 1); }, GL_INVALID_VALUE, "glUniformBlockBinding(block index 7 >= 1)"},
      {[&] { gl().UniformBlockBinding(program, block, ctx.consts.max_uniform_buffer_bindings); }, GL_INVALID_VALUE,
       "glUniformBlockBinding(block binding " + std::to_string(ctx.consts.max_uniform_buffer_bindings) +
           " >= " + std::to_string(ctx.consts.max_uniform_buffer_bindings) + ")"},
      {[&] { gl().ShaderStorageBlockBinding(program, 0, 0); }, GL_INVALID_VALUE,
       "glShaderStorageBlockBinding(block index 0 >= 0)"},
      {[&] { gl().GetActiveUniformBlockiv(program, block, GL_RGBA, &value); }, GL_INVALID_ENUM,
       "glGetActiveUniformBlockiv(pname 0x1908 (GL_RGBA))"},
      {[&] { gl().GetActiveUniformBlockiv(program, 55, GL_UNIFORM_BLOCK_BINDING, &value); }, GL_INVALID_VALUE,
       "glGetActiveUniformBlockiv(bufferindex 55)"},
      {[&] { gl().GetActiveUniformBlockName(program, block, -1, nullptr, name); }, GL_INVALID_VALUE,
       "glGetActiveUniformBlockName(bufSize -1 < 0)"},
      {[&] { gl().GetActiveUniformName(program, x, -1, nullptr, name); }, GL_INVALID_VALUE,
       "glGetActiveUniformName(bufSize -1 < 0)"},
      {[&] { gl().GetActiveAtomicCounterBufferiv(program, 0, GL_ATOMIC_COUNTER_BUFFER_BINDING, &value); },
       GL_INVALID_VALUE, "glGetActiveAtomicCounterBufferiv(bufferindex 0)"},
      {[&] { gl().GetUniformIndices(program, -1, nullptr, nullptr); }, GL_INVALID_VALUE,
       "glGetUniformIndices(uniformCount < 0)"},
      {[&] { gl().BindAttribLocation(program, 3, "gl_Vertex"); }, GL_INVALID_OPERATION,
       "glBindAttribLocation(illegal name)"},
      {[&] { gl().BindAttribLocation(program, ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs, "position"); },
       GL_INVALID_VALUE,
       "glBindAttribLocation(" + std::to_string(ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs) +
           " >= " + std::to_string(ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs) + ")"},
      {[&] { gl().BindFragDataLocationIndexed(program, 0, 1, "gl_FragColor"); }, GL_INVALID_OPERATION,
       "glBindFragDataLocationIndexed(illegal name)"},
      {[&] { gl().BindFragDataLocationIndexed(program, 0, 2, "colour"); }, GL_INVALID_VALUE,
       "glBindFragDataLocationIndexed(index)"},
      {[&] { gl().BindFragDataLocationIndexed(program, ctx.consts.max_dual_source_draw_buffers, 1, "colour"); },
       GL_INVALID_VALUE, "glBindFragDataLocationIndexed(colorNumber)"},
      {[&] { gl().BindFragDataLocation(program, ctx.consts.max_draw_buffers, "colour"); }, GL_INVALID_VALUE,
       "glBindFragDataLocationIndexed(colorNumber)"},
      {[&] { gl().GetProgramInterfaceiv(program, GL_ATOMIC_COUNTER_BUFFER, GL_MAX_NAME_LENGTH, &value); },
       GL_INVALID_OPERATION, "glGetProgramInterfaceiv(GL_ATOMIC_COUNTER_BUFFER pname GL_MAX_NAME_LENGTH)"},
      {[&] { gl().GetProgramInterfaceiv(program, GL_UNIFORM, GL_RGBA, &value); }, GL_INVALID_ENUM,
       "glGetProgramInterfaceiv(pname GL_RGBA)"},
      {[&] { gl().GetProgramInterfaceiv(program, GL_UNIFORM, GL_LINK_STATUS, &value); }, GL_INVALID_ENUM,
       "glGetProgramInterfaceiv(pname GL_LINK_STATUS)"},
      {[&] { gl().GetProgramInterfaceiv(program, 0x1234, GL_ACTIVE_RESOURCES, &value); }, GL_INVALID_ENUM,
       "glGetProgramInterfaceiv(0x1234)"},
      {[&] { gl().GetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, nullptr); }, GL_INVALID_OPERATION,
       "glGetProgramInterfaceiv(params NULL)"},
      {[&] { gl().GetProgramResourceIndex(program, GL_ATOMIC_COUNTER_BUFFER, "x"); }, GL_INVALID_ENUM,
       "glGetProgramResourceIndex(GL_ATOMIC_COUNTER_BUFFER)"},
      {[&] { gl().GetProgramResourceName(program, GL_TRANSFORM_FEEDBACK_BUFFER, 0, 16, nullptr, name); },
       GL_INVALID_ENUM, "glGetProgramResourceName(GL_TRANSFORM_FEEDBACK_BUFFER)"},
      {[&] { gl().GetProgramResourceName(program, GL_UNIFORM, bad_index, 16, nullptr, name); }, GL_INVALID_VALUE,
       "glGetProgramResourceName(index 99)"},
      {[&] { gl().GetProgramResourceLocation(program, GL_UNIFORM_BLOCK, "Lights"); }, GL_INVALID_ENUM,
       "glGetProgramResourceLocation(GL_UNIFORM_BLOCK Lights)"},
      {[&] { gl().GetProgramResourceLocationIndex(program, GL_UNIFORM, "x"); }, GL_INVALID_ENUM,
       "glGetProgramResourceLocationIndex(GL_UNIFORM)"},
      {[&] { gl().GetProgramResourceiv(program, GL_UNIFORM, x, 0, &name_length, 1, nullptr, &value); },
       GL_INVALID_VALUE, "glGetProgramResourceiv(propCount <= 0)"},
      {[&] { gl().GetProgramResourceiv(program, GL_UNIFORM, bad_index, 1, &name_length, 1, nullptr, &value); },
       GL_INVALID_VALUE, "glGetProgramResourceiv(GL_UNIFORM index 99 bufSize 1)"},
      {[&] { gl().GetProgramResourceiv(program, GL_UNIFORM, x, 1, &location_index, 1, nullptr, &value); },
       GL_INVALID_OPERATION, "glGetProgramResourceiv(GL_UNIFORM prop GL_LOCATION_INDEX)"},
      {[&] { gl().GetActiveUniform(program, bad_index, 16, nullptr, &size, &type, name); }, GL_INVALID_VALUE,
       "glGetActiveUniform(index)"},
      {[&] { gl().GetActiveUniform(program, x, -1, nullptr, &size, &type, name); }, GL_INVALID_VALUE,
       "glGetActiveUniform(maxLength < 0)"},
      {[&] { gl().GetActiveUniformsiv(program, 1, &bad_index, GL_UNIFORM_TYPE, &value); }, GL_INVALID_VALUE,
       "glGetActiveUniformsiv(index)"},
      {[&] { gl().GetActiveAttrib(program, bad_index, 16, nullptr, &size, &type, name); }, GL_INVALID_VALUE,
       "glGetActiveAttrib(index)"},
      {[&] { gl().GetActiveAttrib(gl().CreateProgram(), 0, 16, nullptr, &size, &type, name); }, GL_INVALID_VALUE,
       "glGetActiveAttrib(program not linked)"},
      {[&] { gl().GetAttribLocation(gl().CreateProgram(), "position"); }, GL_INVALID_OPERATION,
       "glGetAttribLocation(program not linked)"},
      {[&] { gl().GetFragDataIndex(gl().CreateProgram(), "colour"); }, GL_INVALID_OPERATION,
       "glGetFragDataIndex(program not linked)"},
  };
  for (const refusal& c : cases) {
    // Without this, a call that reports nothing could be judged by the message of the row before.
    last_message.clear();
    c.call();
    EXPECT_EQ(context.take_error(), c.error) << c.message;
    EXPECT_EQ(last_message, c.message);
  }
}

}  // namespace
}  // namespace brelind
