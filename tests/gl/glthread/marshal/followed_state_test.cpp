// Sequences whose answers the GL thread may give from its own copies: with the thread they must see the same
// values and errors as without it, including after calls that the executing side refuses.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "../threaded_context.h"

namespace brelind {
namespace {

// What a sequence saw: values it read and the errors it met, in order.
struct observer {
  // Lets error() find the GL thread; the calls themselves go through gl(), so this context must be
  // the current one.
  gl_context& ctx;
  // Booleans, enums, error codes and pointers are all widened to int64_t so that two runs compare
  // with one ==. A run that pushed an entry more or less would shift everything after it.
  std::vector<int64_t> seen;

  // A recorded call raises its error only when the worker executes it, hence the wait before
  // GetError. GetError returns one code and clears it, so an error not asked for here turns up at
  // a later call.
  void error() {
    if (ctx.glthread && ctx.glthread->enabled) glthread_finish(ctx);
    seen.push_back(int64_t(gl().GetError()));
  }
  // Pushes two entries, the value and then the error. A refused query writes nothing, so the -1
  // stays and cannot be mistaken for a real 0.
  void integer(GLenum pname) {
    GLint value = -1;
    gl().GetIntegerv(pname, &value);
    seen.push_back(value);
    error();
  }
  // IsEnabled returns false for a refused capability as well as for a disabled one; only the error
  // pushed after it tells them apart.
  void enabled(GLenum cap) {
    seen.push_back(gl().IsEnabled(cap));
    error();
  }
  void pointer(GLenum pname) {
    void* value = nullptr;
    gl().GetPointerv(pname, &value);
    seen.push_back(int64_t(reinterpret_cast<uintptr_t>(value)));
    error();
  }
};

struct sequence {
  const char* name;
  gl_api api;
  std::function<void(observer&)> run;
};

constexpr std::array<GLfloat, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The list is built on the first call, which comes from the suite's instantiation during static
// initialization. As a function-local static it exists by then, whatever order the globals are
// initialized in.
const std::vector<sequence>& sequences() {
  static const std::vector<sequence> list = {
      {"an active texture unit that does not exist", gl_api::compat,
       [](observer& o) {
         gl().ActiveTexture(GL_TEXTURE2);
         // This unit is refused, so the query must still give GL_TEXTURE2, the last one accepted.
         gl().ActiveTexture(GL_TEXTURE0 + 10000);
         o.error();
         o.integer(GL_ACTIVE_TEXTURE);
       }},
      {"an active texture unit compiled into a list", gl_api::compat,
       [](observer& o) {
         // GL_COMPILE stores ActiveTexture without executing it, so the active unit stays
         // GL_TEXTURE0. ClientActiveTexture is client state, which lists do not store: it takes
         // effect at once and gives GL_TEXTURE3.
         gl().NewList(1, GL_COMPILE);
         gl().ActiveTexture(GL_TEXTURE3);
         gl().ClientActiveTexture(GL_TEXTURE3);
         gl().EndList();
         o.integer(GL_ACTIVE_TEXTURE);
         o.integer(GL_CLIENT_ACTIVE_TEXTURE);
       }},
      {"a generic attribute past the last", gl_api::compat,
       [](observer& o) {
         GLint attributes = 0;
         gl().GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
         // The addresses are only asked back, not read, so made-up numbers serve. The refused
         // attribute call must leave 0x40 here, not 0x80.
         gl().EdgeFlagPointer(0, reinterpret_cast<const void*>(uintptr_t{0x40}));
         gl().VertexAttribPointer(GLuint(attributes), 4, GL_FLOAT, GL_FALSE, 0,
                                  reinterpret_cast<const void*>(uintptr_t{0x80}));
         o.error();
         o.pointer(GL_EDGE_FLAG_ARRAY_POINTER);
       }},
      {"blending saved with the colour buffer", gl_api::compat,
       [](observer& o) {
         gl().Enable(GL_BLEND);
         gl().PushAttrib(GL_COLOR_BUFFER_BIT);
         // Changed after the push, so the pop must bring blending back: both forms of the query
         // give 1.
         gl().Disable(GL_BLEND);
         gl().PopAttrib();
         o.enabled(GL_BLEND);
         o.integer(GL_BLEND);
       }},
      {"blending of draw buffer 0", gl_api::compat,
       [](observer& o) {
         // For an indexed capability, IsEnabled answers for draw buffer 0, so the indexed calls
         // must show through the plain query: 1, then 0.
         gl().Enablei(GL_BLEND, 0);
         o.enabled(GL_BLEND);
         gl().Disablei(GL_BLEND, 0);
         o.enabled(GL_BLEND);
       }},
      {"a capability that the core profile lacks", gl_api::core,
       [](observer& o) {
         // Both names belong to fixed-function state, so the core profile answers false with
         // GL_INVALID_ENUM. An answer from a copy without that error would differ.
         o.enabled(GL_LIGHTING);
         o.enabled(GL_TEXTURE_2D);
       }},
      {"an identity product with a bad matrix mode", gl_api::compat,
       [](observer& o) {
         gl().MatrixMode(GL_TEXTURE);
         gl().ActiveTexture(GL_TEXTURE0 + 7);
         // The refused mode leaves GL_TEXTURE selected, and its error must survive the product
         // that follows, which changes no matrix.
         gl().MatrixMode(0x1234);
         gl().MultMatrixf(identity.data());
         o.error();
         o.integer(GL_MATRIX_MODE);
       }},
      {"an identity product between Begin and End", gl_api::compat,
       [](observer& o) {
         gl().Begin(GL_POINTS);
         // The product would change nothing, yet it may not simply be dropped: between Begin and
         // End it must raise GL_INVALID_OPERATION.
         gl().MultMatrixf(identity.data());
         gl().End();
         o.error();
       }},
      {"queries and draws after a refused Begin", gl_api::compat,
       [](observer& o) {
         // A refused Begin opens no primitive. The draw and the query after it are therefore
         // legal, while the End has nothing to close and raises GL_INVALID_OPERATION.
         gl().Begin(0x1234);
         o.error();
         gl().DrawArrays(GL_POINTS, 0, 1);
         o.error();
         o.integer(GL_MATRIX_MODE);
         gl().End();
         o.error();
       }},
      {"queries between Begin and End, and a Begin compiled into a list", gl_api::compat,
       [](observer& o) {
         gl().Begin(GL_TRIANGLES);
         gl().Vertex2f(0, 0);
         // State queries are not allowed inside a primitive, so the value stays -1 even if a copy
         // holds the right unit.
         o.integer(GL_ACTIVE_TEXTURE);
         gl().End();
         gl().NewList(2, GL_COMPILE);
         // This Begin is only compiled, so the context is not inside a primitive and the
         // DrawArrays after the list is legal.
         gl().Begin(GL_POINTS);
         gl().End();
         gl().EndList();
         gl().DrawArrays(GL_POINTS, 0, 1);
         o.error();
         o.integer(GL_ACTIVE_TEXTURE);
       }},
      {"matrix modes compiled into a list, and executed", gl_api::compat,
       [](observer& o) {
         // The three answers differ by how the mode is met: compiled only, it stays GL_MODELVIEW;
         // compiled and executed, it becomes GL_TEXTURE; calling list 3 then makes it
         // GL_PROJECTION.
         gl().NewList(3, GL_COMPILE);
         gl().MatrixMode(GL_PROJECTION);
         gl().EndList();
         o.integer(GL_MATRIX_MODE);
         gl().NewList(4, GL_COMPILE_AND_EXECUTE);
         gl().MatrixMode(GL_TEXTURE);
         gl().EndList();
         o.integer(GL_MATRIX_MODE);
         gl().CallList(3);
         o.integer(GL_MATRIX_MODE);
       }},
      {"matrix modes that select no classic stack", gl_api::compat,
       [](observer& o) {
         gl().MatrixMode(GL_PROJECTION);
         gl().MatrixMode(GL_TEXTURE0 + 1);
         o.integer(GL_MATRIX_MODE);
         gl().MatrixMode(GL_MATRIX0_ARB);
         o.integer(GL_MATRIX_MODE);
         gl().PushMatrix();
         // This asks for the depth of whichever stack the current mode selects, so it shows where
         // the push went.
         o.integer(GL_CURRENT_MATRIX_STACK_DEPTH_ARB);
         gl().MatrixMode(GL_MODELVIEW);
         gl().Begin(GL_POINTS);
         // Refused inside the primitive, so the mode asked for at the end is still GL_MODELVIEW.
         gl().MatrixMode(GL_PROJECTION);
         gl().End();
         o.error();
         o.integer(GL_MATRIX_MODE);
       }},
      {"the texture stack of the unit made active", gl_api::compat,
       [](observer& o) {
         gl().MatrixMode(GL_TEXTURE);
         gl().ActiveTexture(GL_TEXTURE2);
         // There is one texture stack per unit, starting at depth 1. Two pushes on unit 2 and one
         // on unit 1 give, where the stacks have room, depth 2 for unit 1 and then 3 for unit 2.
         gl().PushMatrix();
         gl().PushMatrix();
         gl().ActiveTexture(GL_TEXTURE1);
         gl().PushMatrix();
         o.integer(GL_TEXTURE_STACK_DEPTH);
         gl().ActiveTexture(GL_TEXTURE2);
         o.integer(GL_TEXTURE_STACK_DEPTH);
         gl().Begin(GL_POINTS);
         gl().ActiveTexture(GL_TEXTURE1);
         gl().End();
         o.error();
         // Unit and depth are both asked for, because a copy of the unit that disagreed with the
         // executing side would also pick the wrong stack.
         o.integer(GL_ACTIVE_TEXTURE);
         o.integer(GL_TEXTURE_STACK_DEPTH);
       }},
      {"a client texture unit that does not exist", gl_api::compat,
       [](observer& o) {
         gl().ClientActiveTexture(GL_TEXTURE1);
         gl().ClientActiveTexture(GL_TEXTURE0 + 10000);
         o.error();
         o.integer(GL_CLIENT_ACTIVE_TEXTURE);
         gl().NewList(5, GL_COMPILE);
         gl().ClientActiveTexture(GL_TEXTURE2);
         gl().EndList();
         o.integer(GL_CLIENT_ACTIVE_TEXTURE);
       }},
      {"texture units and matrix modes saved by the attribute stack", gl_api::compat,
       [](observer& o) {
         gl().ActiveTexture(GL_TEXTURE2);
         gl().MatrixMode(GL_TEXTURE);
         // Saves unit 2 and mode GL_TEXTURE, but not the contents of the matrix stacks. After the
         // pop, the next PushMatrix must reach the texture stack of unit 2 and bring it to depth
         // 2.
         gl().PushAttrib(GL_TEXTURE_BIT | GL_TRANSFORM_BIT);
         gl().ActiveTexture(GL_TEXTURE1);
         gl().MatrixMode(GL_PROJECTION);
         gl().PushMatrix();
         o.integer(GL_ATTRIB_STACK_DEPTH);
         gl().PopAttrib();
         o.integer(GL_ACTIVE_TEXTURE);
         o.integer(GL_MATRIX_MODE);
         gl().PushMatrix();
         o.integer(GL_TEXTURE_STACK_DEPTH);
         // Nothing is left to pop: this raises GL_STACK_UNDERFLOW, and the depth must stay 0
         // rather than wrap.
         gl().PopAttrib();
         o.error();
         o.integer(GL_ATTRIB_STACK_DEPTH);
       }},
      {"an attribute stack filled past its depth", gl_api::compat,
       [](observer& o) {
         // Were the stack 16 deep, pushes 16 to 19 would be refused while their ActiveTexture
         // calls still took effect. The first pop would then restore the unit saved at i = 15,
         // that is 15 % 4 = 3, and the last four pops would underflow.
         for (int i = 0; i < 20; ++i) {
           gl().ActiveTexture(GL_TEXTURE0 + i % 4);
           gl().PushAttrib(GL_TEXTURE_BIT);
         }
         o.error();
         o.integer(GL_ATTRIB_STACK_DEPTH);
         for (int i = 0; i < 20; ++i) {
           gl().PopAttrib();
           o.integer(GL_ACTIVE_TEXTURE);
         }
         // The underflow errors were already taken by integer() inside the loop, so this checks
         // that none remains.
         o.error();
       }},
      {"attributes pushed directly and popped recorded", gl_api::compat,
       [](observer& o) {
         gl().ActiveTexture(GL_TEXTURE2);
         gl().PushAttrib(GL_TEXTURE_BIT);
         gl().PopAttrib();
         gl().NewList(6, GL_COMPILE);
         gl().ActiveTexture(GL_TEXTURE0);
         gl().EndList();
         gl().ActiveTexture(GL_TEXTURE3);
         // The called list leaves the copies unsure, so that the push is executed directly.
         gl().CallList(6);
         gl().PushAttrib(GL_TEXTURE_BIT);
         gl().ActiveTexture(GL_TEXTURE1);
         gl().PopAttrib();
         // The answer must be GL_TEXTURE0, which the called list set before the second push.
         // GL_TEXTURE2 would come from the first push, GL_TEXTURE3 from ignoring the list.
         o.integer(GL_ACTIVE_TEXTURE);
       }},
      {"blending of draw buffer 0 under the attribute stack", gl_api::compat,
       [](observer& o) {
         gl().Enablei(GL_BLEND, 0);
         gl().PushAttrib(GL_COLOR_BUFFER_BIT);
         gl().Disablei(GL_BLEND, 0);
         // Draw buffer 1 must not influence the plain query, which gives 0 here and 1 once the pop
         // restores draw buffer 0.
         gl().Enablei(GL_BLEND, 1);
         o.enabled(GL_BLEND);
         gl().PopAttrib();
         o.enabled(GL_BLEND);
         gl().Enablei(GL_BLEND, 10000);
         o.error();
         o.enabled(GL_BLEND);
       }},
      {"uniform locations of linked, unlinked and missing programs", gl_api::compat,
       [](observer& o) {
         const GLchar* source = "uniform vec4 tint;\nuniform vec4 unused;\nvoid main() { gl_FragColor = tint; }\n";
         const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
         gl().ShaderSource(shader, 1, &source, nullptr);
         gl().CompileShader(shader);
         const GLuint program = gl().CreateProgram();
         const GLuint unlinked = gl().CreateProgram();
         gl().AttachShader(program, shader);
         // Pushes the location and then its error, since -1 alone does not tell an inactive
         // uniform from a refused program.
         const auto location = [&](GLuint name, const GLchar* uniform) {
           o.seen.push_back(gl().GetUniformLocation(name, uniform));
           o.error();
         };
         // Before the link this is -1 with GL_INVALID_OPERATION; an answer remembered from here
         // would be wrong after LinkProgram.
         location(program, "tint");
         gl().LinkProgram(program);
         location(program, "tint");
         // Declared but not read by main, so it is not active: -1 without an error, as for a name
         // that the source lacks.
         location(program, "unused");
         location(program, "absent");
         location(program, nullptr);
         location(unlinked, "tint");
         location(unlinked, nullptr);
         // A shader's name raises GL_INVALID_OPERATION, whereas 0 and a name that was not created
         // raise GL_INVALID_VALUE.
         location(shader, "tint");
         location(0, "tint");
         location(program + 100, "tint");
         // The program is not in use, so it goes at once, and a location known earlier must no
         // longer be given.
         gl().DeleteProgram(program);
         location(program, "tint");
       }},
      {"fixed-function names in the core profile", gl_api::core,
       [](observer& o) {
         o.integer(GL_MATRIX_MODE);
         o.integer(GL_MODELVIEW_STACK_DEPTH);
         o.integer(GL_ATTRIB_STACK_DEPTH);
         o.integer(GL_CLIENT_ACTIVE_TEXTURE);
         o.integer(GL_VERTEX_ARRAY);
         // The one name here that the core profile keeps; the others are refused and leave -1.
         o.integer(GL_ACTIVE_TEXTURE);
       }},
      {"a capability that OpenGL ES lacks", gl_api::es2,
       [](observer& o) {
         o.enabled(GL_LIGHTING);
         o.enabled(GL_BLEND);
       }},
      {"a capability asked between Begin and End", gl_api::compat,
       [](observer& o) {
         gl().Enable(GL_CULL_FACE);
         gl().Begin(GL_POINTS);
         o.enabled(GL_CULL_FACE);
         gl().End();
         o.enabled(GL_CULL_FACE);
       }},
      {"client arrays by every form", gl_api::compat,
       [](observer& o) {
         gl().EnableClientState(GL_COLOR_ARRAY);
         // Names unit 1 without selecting it, so the array shows only after ClientActiveTexture
         // moves to that unit.
         gl().EnableClientStateiEXT(GL_TEXTURE_COORD_ARRAY, 1);
         gl().EnableClientState(0x1234);
         o.error();
         gl().ClientActiveTexture(GL_TEXTURE1);
         o.enabled(GL_TEXTURE_COORD_ARRAY);
         o.enabled(GL_COLOR_ARRAY);
         o.enabled(GL_EDGE_FLAG_ARRAY);
         // The pop must undo both later changes: the vertex array reads 0 again and the colour
         // array 1.
         gl().PushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
         gl().DisableClientState(GL_COLOR_ARRAY);
         gl().EnableClientState(GL_VERTEX_ARRAY);
         o.enabled(GL_COLOR_ARRAY);
         gl().PopClientAttrib();
         o.enabled(GL_VERTEX_ARRAY);
         o.enabled(GL_COLOR_ARRAY);
         // Enabled as client state but asked for through the server capability, so it is no array
         // like the others.
         gl().EnableClientState(GL_PRIMITIVE_RESTART_NV);
         o.error();
         o.enabled(GL_PRIMITIVE_RESTART);
       }},
      {"buffers deleted between a client push and its pop", gl_api::compat,
       [](observer& o) {
         GLuint names[2];
         gl().GenBuffers(2, names);
         gl().BindBuffer(GL_PIXEL_PACK_BUFFER, names[0]);
         gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, names[1]);
         gl().PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
         gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
         // The name is deleted while the saved client state still refers to it. The run without
         // the thread decides what the pop restores.
         gl().DeleteBuffers(1, &names[0]);
         gl().PopClientAttrib();
         o.integer(GL_PIXEL_PACK_BUFFER_BINDING);
         o.integer(GL_ELEMENT_ARRAY_BUFFER_BINDING);
         gl().PushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
         gl().DeleteBuffers(1, &names[1]);
         gl().PopClientAttrib();
         o.integer(GL_ELEMENT_ARRAY_BUFFER_BINDING);
       }},
      {"client arrays of a named vertex array", gl_api::compat,
       [](observer& o) {
         GLuint vao = 0;
         gl().GenVertexArrays(1, &vao);
         // Edits an object that is not bound, so the first answer is 0 and the one after the bind
         // is 1.
         gl().EnableVertexArrayEXT(vao, GL_NORMAL_ARRAY);
         o.enabled(GL_NORMAL_ARRAY);
         gl().BindVertexArray(vao);
         o.enabled(GL_NORMAL_ARRAY);
         // This name was not generated, so the bind is refused and the previous object stays
         // bound.
         gl().BindVertexArray(vao + 100);
         o.error();
         o.enabled(GL_NORMAL_ARRAY);
         // Deleting the bound object returns to the default one, whose normal array is off.
         gl().DeleteVertexArrays(1, &vao);
         o.enabled(GL_NORMAL_ARRAY);
       }},
      {"a program that cannot be used", gl_api::compat,
       [](observer& o) {
         gl().UseProgram(999);
         o.integer(GL_CURRENT_PROGRAM);
         gl().UseProgram(0);
         o.integer(GL_CURRENT_PROGRAM);
       }},
      {"lists called by number after a base", gl_api::compat,
       [](observer& o) {
         gl().NewList(21, GL_COMPILE);
         gl().Enable(GL_DEPTH_TEST);
         // Compiled along with the enable, so calling the list also replaces the base, and the
         // last query gives 5.
         gl().ListBase(5);
         gl().EndList();
         o.enabled(GL_DEPTH_TEST);
         gl().ListBase(20);
         // With base 20 these call lists 21 and 23; list 23 does not exist and is skipped without
         // an error.
         const GLushort names[] = {1, 3};
         gl().CallLists(2, GL_UNSIGNED_SHORT, names);
         o.enabled(GL_DEPTH_TEST);
         o.integer(GL_LIST_BASE);
       }},
      {"a framebuffer name that the core profile refuses", gl_api::core,
       [](observer& o) {
         GLuint framebuffer = 0;
         gl().GenFramebuffers(1, &framebuffer);
         gl().BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
         o.integer(GL_READ_FRAMEBUFFER_BINDING);
         // The core profile refuses names that were not generated. GL_FRAMEBUFFER would have
         // changed both bindings, so both are asked for.
         gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer + 100);
         o.integer(GL_DRAW_FRAMEBUFFER_BINDING);
         o.integer(GL_READ_FRAMEBUFFER_BINDING);
         gl().DeleteFramebuffers(1, &framebuffer);
         o.integer(GL_READ_FRAMEBUFFER_BINDING);
       }},
      {"matrix stacks named by their mode", gl_api::compat,
       [](observer& o) {
         gl().MatrixPushEXT(GL_PROJECTION);
         gl().MatrixPushEXT(GL_PROJECTION);
         o.integer(GL_PROJECTION_STACK_DEPTH);
         // The modelview stack holds only its first matrix, so this underflows and its depth must
         // remain 1. The projection stack goes from 3 to 2.
         gl().MatrixPopEXT(GL_MODELVIEW);
         o.error();
         gl().MatrixPushEXT(0x1234);
         o.error();
         gl().MatrixPopEXT(GL_PROJECTION);
         o.integer(GL_PROJECTION_STACK_DEPTH);
         o.integer(GL_MODELVIEW_STACK_DEPTH);
         gl().NewList(31, GL_COMPILE);
         gl().MatrixPushEXT(GL_MODELVIEW);
         gl().EndList();
         o.integer(GL_MODELVIEW_STACK_DEPTH);
       }},
      {"a stride beyond sixteen bits", gl_api::compat,
       [](observer& o) {
         // 40000 fits sixteen unsigned bits but would read as -25536 in signed ones. A recorded
         // form that narrowed it would change the stride or the error.
         gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 40000, reinterpret_cast<const void*>(uintptr_t{0x40}));
         o.error();
         GLint stride = 0;
         gl().GetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
         o.seen.push_back(stride);
         o.error();
       }},
  };
  return list;
}

// Runs the sequence in a fresh context that is destroyed on return, so neither run sees the
// other's state. The leading error() records anything that creating the context left behind.
std::vector<int64_t> observe(const sequence& test, bool threaded) {
  drawing_context context(threaded, {.api = test.api});
  observer o{context.context.ctx, {}};
  o.error();
  test.run(o);
  return o.seen;
}

struct followed_state : testing::TestWithParam<size_t> {};

// No values are written down: the run without the thread supplies them, so a mistake common to
// both runs goes unnoticed here.
TEST_P(followed_state, answers_as_without_the_gl_thread) {
  const sequence& test = sequences()[GetParam()];
  const std::vector<int64_t> direct = observe(test, false);
  EXPECT_EQ(observe(test, true), direct) << test.name;
}

// The parameter is an index into sequences(), with the end excluded; the readable name appears
// only in the failure message.
INSTANTIATE_TEST_SUITE_P(sequences, followed_state, testing::Range<size_t>(0, sequences().size()));

}  // namespace
}  // namespace brelind
