/*
 * Compiles GL commands into display lists and compares what calling those lists gives the
 * executing table with what was expected. The noting functions go into the executing table first
 * and the save table is then built from it, so a command given between glNewList and glEndList is
 * recorded, and replay brings it out in the global `noted`. Tests compile with GL_COMPILE, where
 * nothing may be noted before the call, and with GL_COMPILE_AND_EXECUTE, where commands are noted
 * at once as well. Errors are read from the context right after the step that should raise them,
 * which tells an error of compiling from an error of replay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include "gl/main/dlist/list_compiler.h"
#include "gl/records/context/dispatch_tables.h"
#include "recording_table.h"

namespace brelind {
namespace {

// The commands that these tests watch, as the executing table would get them.
void install_noters(gl_dispatch_table& exec) {
  exec.Enable = [](GLenum cap) { note("Enable", {double(cap)}); };
  exec.ClearDepth = [](GLdouble depth) { note("ClearDepth", {depth}); };
  exec.ColorMask = [](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    note("ColorMask", {double(r), double(g), double(b), double(a)});
  };
  // GL_POSITION is noted with four components and any other name with its first alone, so a case
  // that checks a whole vector has to use GL_POSITION.
  exec.Lightfv = [](GLenum light, GLenum pname, const GLfloat* params) {
    std::vector<double> values{double(light), double(pname)};
    for (double value : values_of(params, pname == GL_POSITION ? 4 : 1)) values.push_back(value);
    note("Lightfv", values);
  };
  exec.TexParameteriv = [](GLenum target, GLenum pname, const GLint* params) {
    std::vector<double> values{double(target), double(pname)};
    for (double value : values_of(params, pname == GL_TEXTURE_BORDER_COLOR ? 4 : 1)) values.push_back(value);
    note("TexParameteriv", values);
  };
  // The count is noted as given, but a count of zero or less reads no values: values_of takes a
  // size_t, to which a negative product would convert as a huge length.
  exec.Uniform4fv = [](GLint location, GLsizei count, const GLfloat* value) {
    std::vector<double> values{double(location), double(count)};
    for (double v : values_of(value, count > 0 ? 4 * count : 0)) values.push_back(v);
    note("Uniform4fv", values);
  };
  exec.LoadMatrixf = [](const GLfloat* m) { note("LoadMatrixf", values_of(m, 16)); };
  // The count shows only as the number of noted values, so n must not be negative here.
  exec.DrawBuffers = [](GLsizei n, const GLenum* bufs) { note("DrawBuffers", values_of(bufs, n)); };
  // Notes the stride, the order and the first float of each point, and leaves out the target and
  // the range. A null array is noted as -1, which tells it from an array of no points.
  exec.Map1f = [](GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat* points) {
    std::vector<double> values{double(stride), double(order)};
    if (!points) values.push_back(-1);
    for (GLint i = 0; points && i < order; ++i) values.push_back(points[i * stride]);
    note("Map1f", values);
  };
  exec.VertexAttrib2fvNV = [](GLuint index, const GLfloat* v) {
    note("VertexAttrib2fvNV", {double(index), v[0], v[1]});
  };
  exec.VertexAttrib3fvNV = [](GLuint index, const GLfloat* v) {
    note("VertexAttrib3fvNV", {double(index), v[0], v[1], v[2]});
  };
  exec.VertexAttrib1fvNV = [](GLuint index, const GLfloat* v) { note("VertexAttrib1fvNV", {double(index), v[0]}); };
  exec.VertexAttrib4fvNV = [](GLuint index, const GLfloat* v) {
    note("VertexAttrib4fvNV", {double(index), v[0], v[1], v[2], v[3]});
  };
  exec.VertexAttribI4iv = [](GLuint index, const GLint* v) {
    note("VertexAttribI4iv", {double(index), double(v[0]), double(v[1]), double(v[2]), double(v[3])});
  };
  exec.Begin = [](GLenum mode) { note("Begin", {double(mode)}); };
  exec.End = [] { note("End", {}); };
  // Reads four floats for any name but GL_SHININESS, so a caller must pass an array of four even
  // where it looks at fewer.
  exec.Materialfv = [](GLenum face, GLenum pname, const GLfloat* params) {
    std::vector<double> values{double(face), double(pname)};
    for (double value : values_of(params, pname == GL_SHININESS ? 1 : 4)) values.push_back(value);
    note("Materialfv", values);
  };
  exec.CallList = [](GLuint list) { note("CallList", {double(list)}); };
  exec.ShadeModel = [](GLenum mode) { note("ShadeModel", {double(mode)}); };
  exec.BlendFunc = [](GLenum s, GLenum d) { note("BlendFunc", {double(s), double(d)}); };
  exec.BlendFuncSeparate = [](GLenum sc, GLenum dc, GLenum sa, GLenum da) {
    note("BlendFuncSeparate", {double(sc), double(dc), double(sa), double(da)});
  };
  exec.StencilFuncSeparate = [](GLenum face, GLenum func, GLint ref, GLuint mask) {
    note("StencilFuncSeparate", {double(face), double(func), double(ref), double(mask)});
  };
  exec.StencilFuncSeparateATI = [](GLenum front, GLenum back, GLint ref, GLuint mask) {
    note("StencilFuncSeparateATI", {double(front), double(back), double(ref), double(mask)});
  };
  exec.PopAttrib = [] { note("PopAttrib", {}); };
  exec.Uniform2d = [](GLint location, GLdouble x, GLdouble y) { note("Uniform2d", {double(location), x, y}); };
  exec.ProgramUniform1d = [](GLuint program, GLint location, GLdouble x) {
    note("ProgramUniform1d", {double(program), double(location), x});
  };
}

// Googletest builds a fixture for each test, so lists, the list base and pending errors start anew
// with the context `c`. The notes are global and outlive the fixture, which is why the constructor
// clears them.
struct replay : testing::Test {
  // The save table is built again, from the noting executing table.
  replay() {
    noted.clear();
    install_noters(*c.ctx.dispatch.exec);
    // Has to come after the noters are in place, and a test that changes the executing table later
    // has to call it again.
    install_save_functions(c.ctx);
  }

  // Compiles what `commands` gives into list `name`.
  void compile(GLuint name, const std::function<void()>& commands, GLenum mode = GL_COMPILE) {
    // The commands run here and now, between the two calls, so they may capture locals of the test
    // by reference. Replay does not run them again; it works from what the list has kept.
    gl().NewList(name, mode);
    commands();
    gl().EndList();
  }

  // Clears the notes first, so that the result holds only what this call of the list gave. The
  // notes are copied out and stay in `noted`, so a test that goes on to look at `noted` must clear
  // it itself. Errors raised by the replay stay pending for take_error.
  std::vector<noted_call> called(GLuint name) {
    noted.clear();
    gl().CallList(name);
    return noted;
  }

  // Commands compiled into a list, and what calling it gives the executing table.
  struct replay_case {
    const char* what;
    std::function<void()> commands;
    // Compared as a whole, so a missing command, an extra one or a changed order fails the case.
    std::vector<noted_call> expected;
  };

  // Compiles each case twice, into lists from `name` on, as a new list must know nothing of the one before.
  void expect_replays(std::span<const replay_case> cases, GLuint& name) {
    // `name` is raised before each use and ends as the last list compiled. Starting from 10, the
    // first case fills lists 11 and 12, the second 13 and 14, and list 9, which some cases call,
    // stays undefined.
    for (const replay_case& row : cases) {
      SCOPED_TRACE(row.what);
      for (int list = 0; list < 2; ++list) {
        // The second list gets the same commands right after the first. If the record of values
        // already set outlived glEndList, this list would lack the commands that the first one
        // holds.
        compile(++name, row.commands);
        EXPECT_EQ(called(name), row.expected);
      }
      EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    }
  }

  test_context c;
};

// Each command reads its arrays from `memory`, which is overwritten once the command has returned.
struct command_case {
  // Becomes part of the test's name, so two cases must still differ once their punctuation is
  // replaced.
  const char* name;
  // A plain function pointer, so the lambdas cannot capture; array arguments that must be
  // overwritten later have to go through `memory`.
  void (*call)(std::array<GLfloat, 32>& memory);
  noted_call expected;
};

// Each case stands for one way in which an argument's size is found: scalars by their type,
// vectors by the parameter name, arrays by a count, by a fixed length, or by a stride and an
// order.
const command_case command_cases[] = {
    {"scalars", [](auto&) { gl().Enable(GL_LIGHTING); }, {"Enable", {GL_LIGHTING}}},
    {"booleans", [](auto&) { gl().ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE); }, {"ColorMask", {1, 0, 1, 0}}},
    {"doubles", [](auto&) { gl().ClearDepth(0.25); }, {"ClearDepth", {0.25}}},
    {"a vector by its name",
     [](auto& memory) {
       memory = {1, 2, 3, 4};
       gl().Lightfv(GL_LIGHT1, GL_POSITION, memory.data());
     },
     {"Lightfv", {GL_LIGHT1, GL_POSITION, 1, 2, 3, 4}}},
    {"every component of a border colour",
     [](auto& memory) {
       const GLint colour[4] = {5, 6, 7, 8};
       // Copies the integers' bits into the float storage. Assigning them would convert 5 to 5.0f,
       // whose bits read back as another integer.
       std::memcpy(memory.data(), colour, sizeof colour);
       gl().TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, reinterpret_cast<GLint*>(memory.data()));
     },
     {"TexParameteriv", {GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, 5, 6, 7, 8}}},
    {"a counted array",
     [](auto& memory) {
       // Two vectors of four components, so a copy that counted vectors as floats would lose all
       // values after the second.
       memory = {1, 2, 3, 4, 5, 6, 7, 8};
       gl().Uniform4fv(3, 2, memory.data());
     },
     {"Uniform4fv", {3, 2, 1, 2, 3, 4, 5, 6, 7, 8}}},
    {"a negative count, for replay to refuse",
     [](auto& memory) { gl().Uniform4fv(3, -1, memory.data()); },
     {"Uniform4fv", {3, -1}}},
    {"a fixed array",
     [](auto& memory) {
       for (int i = 0; i < 16; ++i) memory[i] = float(i);
       gl().LoadMatrixf(memory.data());
     },
     {"LoadMatrixf", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
    {"draw buffers by their count",
     [](auto& memory) {
       const GLenum buffers[2] = {GL_BACK_LEFT, GL_FRONT_LEFT};
       std::memcpy(memory.data(), buffers, sizeof buffers);
       gl().DrawBuffers(2, reinterpret_cast<GLenum*>(memory.data()));
     },
     {"DrawBuffers", {GL_BACK_LEFT, GL_FRONT_LEFT}}},
    {"map points with their stride",
     [](auto& memory) {
       // With a stride of 3 and an order of 3 the points lie at 0, 3 and 6, which the noter reads
       // as 1, 2 and 3. The 9s between them must not show, and the stride given at replay must
       // still be 3 and fit the array that comes with it.
       memory = {1, 9, 9, 2, 9, 9, 3};
       gl().Map1f(GL_MAP1_INDEX, 0, 1, 3, 3, memory.data());
     },
     {"Map1f", {3, 3, 1, 2, 3}}},
};

struct command_replay : replay, testing::WithParamInterface<command_case> {};

// Gives the same command in three ways: directly, through a GL_COMPILE list and through a
// GL_COMPILE_AND_EXECUTE list. The direct call comes first because it checks the expectation and
// the noter without a list between them.
TEST_P(command_replay, gives_the_command_what_it_was_given) {
  const command_case& command = GetParam();
  std::array<GLfloat, 32> memory{};
  command.call(memory);
  EXPECT_EQ(noted, std::vector{command.expected}) << "direct";

  noted.clear();
  compile(1, [&] {
    command.call(memory);
    // Overwrites the arrays while the list is still open. A list that kept the pointer instead of
    // the values would replay -7s.
    memory.fill(-7);
  });
  EXPECT_TRUE(noted.empty()) << "GL_COMPILE";
  EXPECT_EQ(called(1), std::vector{command.expected}) << "GL_COMPILE";

  noted.clear();
  compile(
      2,
      [&] {
        // The case writes its values into `memory` again, so the -7s of the first list do not
        // matter here.
        command.call(memory);
        memory.fill(-7);
      },
      GL_COMPILE_AND_EXECUTE);
  EXPECT_EQ(noted, std::vector{command.expected}) << "GL_COMPILE_AND_EXECUTE";
  EXPECT_EQ(called(2), std::vector{command.expected}) << "GL_COMPILE_AND_EXECUTE";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Googletest accepts only letters, digits and underscores in a parameter's name, so "a vector by
// its name" becomes a_vector_by_its_name.
INSTANTIATE_TEST_SUITE_P(, command_replay, testing::ValuesIn(command_cases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& letter : name)
    if (!isalnum(letter)) letter = '_';
  return name;
});

// 0.1 has no exact float, so the list gives back 0.1f widened to a double, about 0.10000000149.
// The 0.25 of the command cases is exact in both types and cannot show this.
TEST_F(replay, doubles_replay_as_their_nearest_float) {
  compile(1, [] { gl().ClearDepth(0.1); });
  EXPECT_EQ(called(1), (std::vector<noted_call>{{"ClearDepth", {double(0.1f)}}}));
}

// Except the values of double uniforms, which a float would round or overflow.
TEST_F(replay, double_uniforms_keep_every_bit) {
  compile(1, [] {
    // 1e300 is far beyond the largest float, about 3.4e38, and would come back as infinity; 0.1
    // and 1.0 / 3 would come back rounded.
    gl().Uniform2d(3, 0.1, 1e300);
    gl().ProgramUniform1d(5, 7, 1.0 / 3);
  });
  EXPECT_EQ(called(1),
            (std::vector<noted_call>{{"Uniform2d", {3, 0.1, 1e300}}, {"ProgramUniform1d", {5, 7, 1.0 / 3}}}));
}

TEST_F(replay, lists_longer_than_a_block_replay_in_order) {
  compile(1, [] {
    // The loop counter serves as the capability, which the noter takes without checking, so each
    // command can be told from its neighbours and a lost or swapped one shows.
    for (GLenum cap = 0; cap < 1000; ++cap) gl().Enable(cap);
  });
  const std::vector<noted_call> calls = called(1);
  // Stops the test on a wrong size, as the loop below indexes up to 999.
  ASSERT_EQ(calls.size(), 1000u);
  for (GLenum cap = 0; cap < 1000; ++cap) EXPECT_EQ(calls[cap], (noted_call{"Enable", {double(cap)}}));
}

// The list calls itself, and each level notes one glEnable before going deeper. The number of
// notes is therefore the number of levels that ran. The call past the limit is dropped without an
// error, and the depth must be back at zero afterwards, or later calls would have fewer levels
// left.
TEST_F(replay, nesting_stops_at_sixty_four_levels) {
  compile(1, [] {
    gl().Enable(GL_BLEND);
    gl().CallList(1);
  });
  EXPECT_EQ(called(1).size(), MAX_LIST_NESTING);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(c.ctx.list.call_depth, 0u);
}

TEST_F(replay, call_lists_decodes_every_type_of_name) {
  // List n enables capability n, so the noted capabilities tell which lists ran and in what order.
  // The names go past the ranges of a byte, a short and a signed int.
  for (GLuint name : {2u, 5u, 258u, 300u, 3000000000u}) compile(name, [=] { gl().Enable(name); });
  const auto call_lists = [&](GLenum type, std::vector<uint8_t> bytes, GLsizei n = 1) {
    noted.clear();
    gl().CallLists(n, type, bytes.data());
    std::vector<GLenum> caps;
    for (const noted_call& call : noted) caps.push_back(GLenum(call.values[0]));
    return caps;
  };
  EXPECT_EQ(call_lists(GL_UNSIGNED_BYTE, {5, 2}, 2), (std::vector<GLenum>{5, 2}));
  // The byte types put the most significant byte first: 1 * 256 + 2 is 258, and below 1 * 256 + 44
  // is 300.
  EXPECT_EQ(call_lists(GL_2_BYTES, {1, 2}), std::vector<GLenum>{258});
  EXPECT_EQ(call_lists(GL_3_BYTES, {0, 1, 2}), std::vector<GLenum>{258});
  EXPECT_EQ(call_lists(GL_4_BYTES, {0, 0, 1, 44}), std::vector<GLenum>{300});
  // Fractions are cut off, so 2.9 calls list 2 and 5.5 calls list 5. 1e30 and NAN call nothing,
  // and the names after them still count. 3e9 is exact as a float and above INT_MAX, so converting
  // through a signed int would lose it.
  const float names[] = {2.9f, 5.5f, 1e30f, NAN, 3e9f};
  std::vector<uint8_t> bytes(sizeof names);
  std::memcpy(bytes.data(), names, sizeof names);
  EXPECT_EQ(call_lists(GL_FLOAT, bytes, 5), (std::vector<GLenum>{2, 5, 3000000000u}));
  const GLshort shorts[] = {300};
  // Shrinks the buffer to the two bytes of one short, which is read in the machine's own byte
  // order, unlike GL_2_BYTES.
  bytes.assign(2, 0);
  std::memcpy(bytes.data(), shorts, sizeof shorts);
  EXPECT_EQ(call_lists(GL_SHORT, bytes), std::vector<GLenum>{300});

  // The base is added to each decoded name: 250 + 8 is 258 and 250 + 50 is 300.
  gl().ListBase(250);
  EXPECT_EQ(call_lists(GL_BYTE, {8, 50}, 2), (std::vector<GLenum>{258, 300}));
}

TEST_F(replay, a_list_base_set_by_a_called_list_counts_from_the_next_call) {
  compile(1, [] { gl().ListBase(10); });
  compile(2, [] { gl().Enable(2); });
  compile(12, [] { gl().Enable(12); });
  const uint8_t names[] = {1, 2};
  noted.clear();
  // The base is read once, before the first name. List 1 sets it to 10 on the way, yet the second
  // name still calls list 2 and not list 12.
  gl().CallLists(2, GL_UNSIGNED_BYTE, names);
  EXPECT_EQ(noted, (std::vector<noted_call>{{"Enable", {2}}}));
  noted.clear();
  // Passes the name 2 alone, and the base now in force makes it 10 + 2, which is list 12.
  gl().CallLists(1, GL_UNSIGNED_BYTE, names + 1);
  EXPECT_EQ(noted, (std::vector<noted_call>{{"Enable", {12}}}));
}

TEST_F(replay, a_recorded_call_lists_keeps_its_names) {
  compile(7, [] { gl().Enable(7); });
  uint8_t names[] = {7, 7};
  compile(1, [&] {
    gl().CallLists(2, GL_UNSIGNED_BYTE, names);
    // The list must have copied the names; with the pointer alone it would find zeros at replay.
    names[0] = names[1] = 0;
    // Replay reports these.
    gl().CallLists(1, GL_DOUBLE, names);
    gl().CallLists(-1, GL_BYTE, names);
  });
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(called(1), (std::vector<noted_call>{{"Enable", {7}}, {"Enable", {7}}}));
  // The GL keeps the first error until it is read, so what shows is the bad type of the earlier
  // call and not the negative count after it. Neither call may run a list.
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
}

// The name keeps its old contents until glEndList. During the second compile glCallList(1)
// therefore executes the first list and notes its glEnable(1).
TEST_F(replay, recompiling_replaces_the_list_at_end_list) {
  compile(1, [] { gl().Enable(1); });
  noted.clear();
  compile(
      1,
      [] {
        gl().Enable(2);
        // The old list, while the new one is compiled.
        gl().CallList(1);
      },
      GL_COMPILE_AND_EXECUTE);
  EXPECT_EQ(noted, (std::vector<noted_call>{{"Enable", {2}}, {"Enable", {1}}}));
  // What is recorded is the name 1, not the contents it had then. Once replaced, the list calls
  // itself and notes its glEnable at each level down to the nesting limit.
  EXPECT_EQ(called(1), std::vector<noted_call>(MAX_LIST_NESTING, {"Enable", {2}}));
}

TEST_F(replay, state_commands_are_refused_inside_a_recorded_begin) {
  compile(1, [] {
    gl().Begin(GL_POINTS);
    gl().Enable(GL_BLEND);
    gl().End();
  });
  // Under GL_COMPILE the refusal is recorded with the list and raised only when the list is
  // called.
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // The empty primitive draws nothing.
  EXPECT_TRUE(called(1).empty());
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);

  compile(
      2,
      [&] {
        // When the commands execute as well, the error comes at once. Each one is read before the
        // next command, as a pending error would hide a later one.
        gl().Begin(GL_POINTS);
        gl().Enable(GL_BLEND);
        EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
        gl().Begin(GL_POINTS);
        EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
        gl().End();
      },
      GL_COMPILE_AND_EXECUTE);
}

TEST_F(replay, a_bad_begin_mode_is_an_error_of_the_list) {
  // GL_PATCHES is the highest primitive mode, so one more is the first bad one. The refused
  // glBegin opens no primitive, and no glEnd follows it.
  compile(1, [] { gl().Begin(GL_PATCHES + 1); });
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(called(1).empty());
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);

  // Inside a recorded glBegin, any second one is recursive, whatever its mode.
  compile(
      2,
      [&] {
        gl().Begin(GL_POINTS);
        gl().Begin(GL_PATCHES + 1);
        EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
        gl().End();
      },
      GL_COMPILE_AND_EXECUTE);
  // The glEnd matched the first glBegin, so the refused second one has left the primitive open and
  // in order.
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Both commands fail while the list is compiled, even under GL_COMPILE, and neither leaves a node
// that would raise the error again at replay. The inner glNewList does not disturb list 1, which
// the glEndList in compile still finishes.
TEST_F(replay, refused_commands_leave_nothing) {
  compile(1, [&] {
    gl().DrawArraysInstanced(GL_POINTS, 0, 1, 1);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    gl().NewList(2, GL_COMPILE);
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  });
  EXPECT_TRUE(called(1).empty());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Only a proxy of the command's own dimensions runs at once; with another the command is recorded, and its error is
// the list's.
TEST_F(replay, proxy_images_of_the_command_s_dimensions_run_at_once) {
  c.ctx.dispatch.exec->TexImage2D = [](GLenum target, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                       const void*) { note("TexImage2D", {double(target)}); };
  c.ctx.dispatch.exec->MultiTexImage1DEXT = [](GLenum, GLenum target, GLint, GLint, GLsizei, GLint, GLenum, GLenum,
                                               const void*) { note("MultiTexImage1DEXT", {double(target)}); };
  c.ctx.dispatch.exec->CompressedTexImage3D = [](GLenum target, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint,
                                                 GLsizei,
                                                 const void*) { note("CompressedTexImage3D", {double(target)}); };
  // The save table was built in the fixture's constructor, before these three noters existed, so
  // it is built again from the changed table.
  install_save_functions(c.ctx);
  struct image_call {
    void (*give)(GLenum target);
    GLenum target;
    // Whether the command runs while the list is compiled, leaving the list empty, or is recorded
    // for replay.
    bool at_once;
  };
  const auto image_2d = [](GLenum target) {
    gl().TexImage2D(target, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  };
  const auto multi_tex_1d = [](GLenum target) {
    gl().MultiTexImage1DEXT(GL_TEXTURE0, target, 0, GL_RGBA, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  };
  const auto compressed_3d = [](GLenum target) {
    gl().CompressedTexImage3D(target, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 4, 1, 0, 8, nullptr);
  };
  // The dimensions are those of the command, not of the texture. A 1D array is given by
  // glTexImage2D with its layers as the height, and a 2D array by the three-dimensional command. A
  // 2D multisample proxy belongs to a command of its own, so glTexImage2D records it.
  const image_call calls[] = {
      {image_2d, GL_PROXY_TEXTURE_2D, true},
      {image_2d, GL_PROXY_TEXTURE_CUBE_MAP, true},
      {image_2d, GL_PROXY_TEXTURE_RECTANGLE, true},
      {image_2d, GL_PROXY_TEXTURE_1D_ARRAY, true},
      {image_2d, GL_PROXY_TEXTURE_3D, false},
      {image_2d, GL_PROXY_TEXTURE_2D_MULTISAMPLE, false},
      {multi_tex_1d, GL_PROXY_TEXTURE_1D, true},
      {multi_tex_1d, GL_PROXY_TEXTURE_2D, false},
      {compressed_3d, GL_PROXY_TEXTURE_2D_ARRAY, true},
      {compressed_3d, GL_PROXY_TEXTURE_2D, false},
  };
  for (const image_call& call : calls) {
    noted.clear();
    compile(1, [&] { call.give(call.target); });
    // Each call must be noted exactly once, either while compiling or at replay: one count is 1
    // and the other 0. Noting it in both places would run the command twice.
    EXPECT_EQ(noted.size(), call.at_once ? 1u : 0u) << call.target;
    EXPECT_EQ(called(1).size(), call.at_once ? 0u : 1u) << call.target;
  }
}

TEST_F(replay, attributes_replay_through_the_attribute_commands) {
  compile(1, [] {
    gl().Color3f(1, 0.5f, 0);
    gl().Begin(GL_TRIANGLES);
    gl().Vertex2f(3, 4);
    gl().VertexAttribI4i(2, -1, 2, -3, 4);
    gl().End();
  });
  EXPECT_TRUE(noted.empty());
  // Each command keeps its own number of components, three for the colour and two for the
  // position. The integer attribute stays integer and keeps the index 2 that it was given, without
  // VERT_ATTRIB_GENERIC0 added.
  EXPECT_EQ(called(1), (std::vector<noted_call>{{"VertexAttrib3fvNV", {VERT_ATTRIB_COLOR0, 1, 0.5, 0}},
                                                {"Begin", {GL_TRIANGLES}},
                                                {"VertexAttrib2fvNV", {VERT_ATTRIB_POS, 3, 4}},
                                                {"VertexAttribI4iv", {2, -1, 2, -3, 4}},
                                                {"End", {}}}));
  gl().NewList(2, GL_COMPILE);
  // The generic attributes end at 15, so 16 is the first bad index. The error is read before
  // glEndList, because it is raised by compiling and not by replay.
  gl().VertexAttribI4i(16, 0, 0, 0, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().EndList();
}

// Attribute commands outside glBegin/glEnd keep their values as the floats that they convert to, bit for bit, and
// replay them through the float commands of their attributes.
TEST_F(replay, attributes_keep_the_values_that_they_convert_to) {
  // The nearest floats to 1/255 and 1/65535. A signed value c of n bits becomes (2c + 1) / (2^n -
  // 1), so glNormal3b(-128, 0, 127) gives -255/255, 1/255 and 255/255, and a zero does not stay
  // zero. Unsigned values are divided by 2^n - 1 alone, as in 128/255.
  const float k8 = std::bit_cast<float>(0x3B808081u), k16 = std::bit_cast<float>(0x37800080u);
  const float inf = INFINITY, u8_128 = 128.0f / 255;
  // As floats these are 1, 2, -1, infinity, 0.5 and 2^-24. The last is a denormal half, which a
  // conversion that flushed such values would turn into 0.
  const GLhalfNV halves[] = {0x3C00, 0x4000, 0xBC00, 0x7C00, 0x3800, 0x0001};
  // Two attributes of four components use all eight. The glVertexAttribs1fvNV case asks for five
  // attributes from VBO_ATTRIB_MAX - 2, where only two remain, so just the 1 and the 2 are taken.
  const GLfloat floats[] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct converted {
    const char* what;
    std::function<void()> command;
    std::vector<noted_call> expected;
  };
  // glColor3ub replays with four components and an alpha of 1, while glColor3f keeps three.
  // GL_TEXTURE9 wraps round the eight coordinate sets to set 1, and 16777217 rounds to 16777216,
  // as a float holds 24 bits. In the packed cases the ten bits 0x3FF are a signed -1, and the
  // exponents 15, 16 and 14 with empty mantissas give 1, 2 and 0.5, on which the normalising flag
  // has no effect.
  const converted cases[] = {
      {"glColor3ub",
       [] { gl().Color3ub(255, 0, 128); },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, 1, 0, u8_128, 1}}}},
      {"glColor3f", [] { gl().Color3f(1, 0, 0.5f); }, {{"VertexAttrib3fvNV", {VERT_ATTRIB_COLOR0, 1, 0, 0.5}}}},
      {"glNormal3b", [] { gl().Normal3b(-128, 0, 127); }, {{"VertexAttrib3fvNV", {VERT_ATTRIB_NORMAL, -1, k8, 1}}}},
      {"glColor4s",
       [] { gl().Color4s(-32768, -1, 0, 32767); },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, -1, -k16, k16, 1}}}},
      {"glColor4i",
       [] { gl().Color4i(INT_MIN, 0, 1, INT_MAX); },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, -1, 2.3283064e-10f, 6.9849193e-10f, 1}}}},
      {"glColor4us and glColor4ui",
       [] {
         gl().Color4us(65535, 0, 65535, 0);
         gl().Color4ui(UINT_MAX, 0, UINT_MAX, 0);
       },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, 1, 0, 1, 0}},
        {"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, 1, 0, 1, 0}}}},
      {"glMultiTexCoord2f of a unit past the eighth",
       [] { gl().MultiTexCoord2f(GL_TEXTURE9, 3, 4); },
       {{"VertexAttrib2fvNV", {VERT_ATTRIB_TEX0 + 1, 3, 4}}}},
      {"glIndexi", [] { gl().Indexi(16777217); }, {{"VertexAttrib1fvNV", {VERT_ATTRIB_COLOR_INDEX, 16777216}}}},
      {"glEdgeFlag", [] { gl().EdgeFlag(GL_FALSE); }, {{"VertexAttrib1fvNV", {VERT_ATTRIB_EDGEFLAG, 0}}}},
      {"glTexCoordP2ui, never normalised",
       [] { gl().TexCoordP2ui(GL_INT_2_10_10_10_REV, 0x3FFu | 2u << 10); },
       {{"VertexAttrib2fvNV", {VERT_ATTRIB_TEX0, -1, 2}}}},
      {"glColorP4ui",
       [] { gl().ColorP4ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0xFFFFFFFFu); },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, 1, 1, 1, 1}}}},
      {"glVertexAttribP3ui of small floats",
       [] { gl().VertexAttribP3ui(5, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_TRUE, 15u << 6 | 16u << 17 | 14u << 27); },
       {{"VertexAttrib3fvNV", {VERT_ATTRIB_GENERIC0 + 5, 1, 2, 0.5}}}},
      {"glColor4hvNV, unclamped",
       [&] { gl().Color4hvNV(halves); },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_COLOR0, 1, 2, -1, inf}}}},
      {"glMultiTexCoord2hNV",
       [] { gl().MultiTexCoord2hNV(GL_TEXTURE3, 0x3800, 0x0001); },
       {{"VertexAttrib2fvNV", {VERT_ATTRIB_TEX0 + 3, 0.5, 0x1p-24}}}},
      {"glVertexAttribs2hvNV, the highest attribute first",
       [&] { gl().VertexAttribs2hvNV(VERT_ATTRIB_GENERIC15, 2, halves); },
       {{"VertexAttrib2fvNV", {VERT_ATTRIB_EDGEFLAG, -1, inf}}, {"VertexAttrib2fvNV", {VERT_ATTRIB_GENERIC15, 1, 2}}}},
      {"glVertexAttribs4fvNV, the highest attribute first",
       [&] { gl().VertexAttribs4fvNV(VERT_ATTRIB_GENERIC14, 2, floats); },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_GENERIC15, 5, 6, 7, 8}},
        {"VertexAttrib4fvNV", {VERT_ATTRIB_GENERIC14, 1, 2, 3, 4}}}},
      // The NV numbers go on past the vertex attributes into the materials and the selection result offset, and end
      // there.
      {"glVertexAttribs1fvNV past the last attribute",
       [&] { gl().VertexAttribs1fvNV(VBO_ATTRIB_MAX - 2, 5, floats); },
       {{"VertexAttrib1fvNV", {VBO_ATTRIB_MAX - 1, 2}}, {"VertexAttrib1fvNV", {VBO_ATTRIB_MAX - 2, 1}}}},
      {"glVertexAttrib4fNV of a material's number",
       [] { gl().VertexAttrib4fNV(VBO_ATTRIB_MATERIAL0, 1, 2, 3, 4); },
       {{"VertexAttrib4fvNV", {VBO_ATTRIB_MATERIAL0, 1, 2, 3, 4}}}},
      {"glVertexAttrib4Nbv",
       [] {
         // Both -1 and 0 are here because they land on either side of zero: (2 * -1 + 1) / 255 is
         // -1/255 and (2 * 0 + 1) / 255 is 1/255.
         const GLbyte v[] = {-128, -1, 0, 127};
         gl().VertexAttrib4Nbv(1, v);
       },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_GENERIC0 + 1, -1, -0.003921569f, 0.003921569f, 1}}}},
      {"glVertexAttrib4Niv and glVertexAttrib4Nuiv",
       [] {
         // 1 / (2^32 - 1) rounds to 2^-32 as a float. The signed 0 and the unsigned 1 both come to
         // that value, by their different rules.
         const GLint i[] = {INT_MIN, -1, 0, INT_MAX};
         const GLuint u[] = {0, 1, UINT_MAX, 0};
         gl().VertexAttrib4Niv(2, i);
         gl().VertexAttrib4Nuiv(2, u);
       },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_GENERIC0 + 2, -1, -0x1p-32, 0x1p-32, 1}},
        {"VertexAttrib4fvNV", {VERT_ATTRIB_GENERIC0 + 2, 0, 0x1p-32, 1, 0}}}},
      {"glVertexAttrib4ubvNV",
       [] {
         // The NV command takes the attribute's number as it stands, so this sets the normal,
         // while glVertexAttrib4Nbv above counts from VERT_ATTRIB_GENERIC0. The last value is
         // 51/255, which is 0.2.
         const GLubyte v[] = {0, 128, 255, 51};
         gl().VertexAttrib4ubvNV(VERT_ATTRIB_NORMAL, v);
       },
       {{"VertexAttrib4fvNV", {VERT_ATTRIB_NORMAL, 0, u8_128, 1, 0.2f}}}},
      {"glVertexAttrib2s",
       [] { gl().VertexAttrib2s(4, -3, 7); },
       {{"VertexAttrib2fvNV", {VERT_ATTRIB_GENERIC0 + 4, -3, 7}}}},
  };
  for (const converted& row : cases) {
    // Reuses list 1 for each row, so what replays must come from this row's commands alone.
    compile(1, row.command);
    EXPECT_EQ(called(1), row.expected) << row.what;
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A material call that sets only values that the list has already set is left out of it.
TEST_F(replay, materials_that_change_nothing_are_recorded_once) {
  const GLfloat k[] = {0.25f, 0.5f, 0.75f, 1};
  // Differs from `k` only in the last component, so a comparison that stopped after three would
  // take the two for equal.
  const GLfloat other[] = {0.25f, 0.5f, 0.75f, 0.5f};
  const GLfloat zero[] = {0, 0, 0, 1};
  // -0.0f == 0.0f holds, so the list must compare bits to tell this from `zero`. The test's own
  // comparison of doubles cannot tell them apart either; it is the number of recorded calls that
  // shows the difference.
  const GLfloat negative_zero[] = {-0.0f, 0, 0, 1};
  // Builds the expected note with as many values as the Materialfv noter reads, one for
  // GL_SHININESS and four for other names.
  const auto material = [](GLenum face, GLenum pname, const GLfloat* v) {
    std::vector<double> values{double(face), double(pname)};
    for (unsigned i = 0; i < (pname == GL_SHININESS ? 1u : 4u); ++i) values.push_back(v[i]);
    return noted_call{"Materialfv", values};
  };
  const replay_case cases[] = {
      {"the same call twice",
       [&] {
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
       },
       {material(GL_FRONT, GL_DIFFUSE, k)}},
      {"a changed value",
       [&] {
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, other);
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
       },
       {material(GL_FRONT, GL_DIFFUSE, k), material(GL_FRONT, GL_DIFFUSE, other), material(GL_FRONT, GL_DIFFUSE, k)}},
      {"a side not yet set keeps the call whole",
       [&] {
         // After the first call only the front is known. The second sets both sides and is
         // recorded as given, not narrowed to the back. From then on the back is known too, and
         // the third call adds nothing.
         gl().Materialfv(GL_FRONT, GL_AMBIENT, k);
         gl().Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, k);
         gl().Materialfv(GL_BACK, GL_AMBIENT, k);
       },
       {material(GL_FRONT, GL_AMBIENT, k), material(GL_FRONT_AND_BACK, GL_AMBIENT, k)}},
      {"ambient and diffuse already set",
       [&] {
         // The combined name sets two values, and the call may be left out only because both are
         // already known to be equal.
         gl().Materialfv(GL_FRONT, GL_AMBIENT, k);
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
         gl().Materialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, k);
       },
       {material(GL_FRONT, GL_AMBIENT, k), material(GL_FRONT, GL_DIFFUSE, k)}},
      {"the integer and scalar forms",
       [&] {
         // The integer 8 converts to the 8.0f already recorded, so the second call is left out
         // although it came through another command.
         gl().Materialf(GL_FRONT, GL_SHININESS, 8);
         gl().Materiali(GL_FRONT, GL_SHININESS, 8);
       },
       {noted_call{"Materialfv", {GL_FRONT, GL_SHININESS, 8}}}},
      {"a called list may have changed them",
       [&] {
         gl().Materialf(GL_FRONT, GL_SHININESS, 8);
         // List 9 is undefined and replays nothing, but what it will hold when this list is called
         // cannot be known while compiling. Known values must be forgotten at the call, or the
         // setting after it could be lost.
         gl().CallList(9);
         gl().Materialf(GL_FRONT, GL_SHININESS, 8);
       },
       {noted_call{"Materialfv", {GL_FRONT, GL_SHININESS, 8}}, noted_call{"Materialfv", {GL_FRONT, GL_SHININESS, 8}}}},
      {"glPopAttrib may restore them",
       [&] {
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
         gl().PopAttrib();
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
       },
       {material(GL_FRONT, GL_DIFFUSE, k), noted_call{"PopAttrib", {}}, material(GL_FRONT, GL_DIFFUSE, k)}},
      {"a colour may change them through GL_COLOR_MATERIAL",
       [&] {
         // With GL_COLOR_MATERIAL enabled at replay a colour writes into the material, and the
         // list cannot tell whether it will be. The diffuse value is therefore recorded again
         // after the colour.
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
         gl().Color3f(1, 0, 0);
         gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
       },
       {material(GL_FRONT, GL_DIFFUSE, k), noted_call{"VertexAttrib3fvNV", {VERT_ATTRIB_COLOR0, 1, 0, 0}},
        material(GL_FRONT, GL_DIFFUSE, k)}},
      {"negative zero is another value",
       [&] {
         gl().Materialfv(GL_FRONT, GL_EMISSION, zero);
         gl().Materialfv(GL_FRONT, GL_EMISSION, negative_zero);
       },
       {material(GL_FRONT, GL_EMISSION, zero), material(GL_FRONT, GL_EMISSION, negative_zero)}},
  };
  GLuint name = 10;
  expect_replays(cases, name);

  // In GL_COMPILE_AND_EXECUTE mode every call executes.
  noted.clear();
  compile(
      ++name,
      [&] {
        gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
        gl().Materialfv(GL_FRONT, GL_DIFFUSE, k);
      },
      GL_COMPILE_AND_EXECUTE);
  // Both calls execute, as leaving one out applies to recording alone; the list itself holds a
  // single call.
  EXPECT_EQ(noted, (std::vector{material(GL_FRONT, GL_DIFFUSE, k), material(GL_FRONT, GL_DIFFUSE, k)}));
  EXPECT_EQ(called(name), std::vector{material(GL_FRONT, GL_DIFFUSE, k)});
}

// Like materials, a shade model that the list has set is recorded once, until a node may have changed it.
TEST_F(replay, a_shade_model_that_changes_nothing_is_recorded_once) {
  // With `smooth` the expected sequences can show a change and back, where the third call equals
  // the first but not the model set last.
  const noted_call flat{"ShadeModel", {GL_FLAT}}, smooth{"ShadeModel", {GL_SMOOTH}};
  const replay_case cases[] = {
      {"the same model twice",
       [] {
         gl().ShadeModel(GL_FLAT);
         gl().ShadeModel(GL_FLAT);
       },
       {flat}},
      {"a change and back",
       [] {
         gl().ShadeModel(GL_FLAT);
         gl().ShadeModel(GL_SMOOTH);
         gl().ShadeModel(GL_FLAT);
       },
       {flat, smooth, flat}},
      {"a called list may have changed it",
       [] {
         // The same doubt as for materials: list 9 may hold another shade model by the time it is
         // called, so the second glShadeModel must be kept.
         gl().ShadeModel(GL_FLAT);
         gl().CallList(9);
         gl().ShadeModel(GL_FLAT);
       },
       {flat, flat}},
      {"glPopAttrib may restore another",
       [] {
         gl().ShadeModel(GL_FLAT);
         gl().PopAttrib();
         gl().ShadeModel(GL_FLAT);
       },
       {flat, noted_call{"PopAttrib", {}}, flat}},
  };
  GLuint name = 10;
  expect_replays(cases, name);

  // In GL_COMPILE_AND_EXECUTE mode every call executes; inside a recorded glBegin none is recorded.
  noted.clear();
  compile(
      ++name,
      [&] {
        gl().ShadeModel(GL_FLAT);
        gl().ShadeModel(GL_FLAT);
        gl().Begin(GL_POINTS);
        // Refused at once because the commands also execute, and the refusal is recorded too, so
        // the replay below raises the same error again.
        gl().ShadeModel(GL_SMOOTH);
        EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
        gl().End();
      },
      GL_COMPILE_AND_EXECUTE);
  // Counts only the flat calls, so the check does not depend on what else the primitive notes. The
  // list keeps one of the two.
  EXPECT_EQ(std::ranges::count(noted, flat), 2);
  EXPECT_EQ(called(name), std::vector{flat});
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
}

// Two commands are recorded as the general command that they stand for, which is also what
// GL_COMPILE_AND_EXECUTE executes; inside a recorded glBegin they are refused once.
TEST_F(replay, shorthand_commands_are_recorded_as_the_general_command) {
  // One pair of factors serves both colour and alpha, so source and destination appear twice.
  const std::vector<noted_call> blend{{"BlendFuncSeparate", {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO}}};
  // The first function is for the front and the second for the back, with the same reference and
  // mask, so the one command becomes two, the front first.
  const std::vector<noted_call> stencil{{"StencilFuncSeparate", {GL_FRONT, GL_LESS, 1, 0xff}},
                                        {"StencilFuncSeparate", {GL_BACK, GL_GREATER, 1, 0xff}}};
  const auto blend_func = [] { gl().BlendFunc(GL_ONE, GL_ZERO); };
  const auto stencil_func = [] { gl().StencilFuncSeparateATI(GL_LESS, GL_GREATER, 1, 0xff); };
  const replay_case cases[] = {{"glBlendFunc", blend_func, blend}, {"glStencilFuncSeparateATI", stencil_func, stencil}};
  GLuint name = 10;
  expect_replays(cases, name);

  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    noted.clear();
    // Without a list the shorthand itself would reach the executing table; here the note must
    // already be the general command, the same as what the list replays.
    compile(++name, row.commands, GL_COMPILE_AND_EXECUTE);
    EXPECT_EQ(noted, row.expected);
    // Compiled without executing, so the refusal shows only at the call. The stencil shorthand
    // stands for two commands but must not leave a second error behind.
    compile(++name, [&] {
      gl().Begin(GL_POINTS);
      row.commands();
      gl().End();
    });
    EXPECT_TRUE(called(name).empty());
    EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR) << "one error";
  }
}

TEST_F(replay, a_bad_material_face_or_name_is_an_error_of_the_list) {
  const GLfloat k[] = {0.25f, 0.5f, 0.75f, 1};
  // Each pair has one bad half: GL_FRONT_LEFT names a colour buffer and not a material side, and
  // GL_POSITION belongs to lights.
  const GLenum errors[][2] = {{GL_FRONT_LEFT, GL_AMBIENT}, {GL_FRONT, GL_POSITION}};
  for (const bool inside_begin_end : {false, true})
    for (const auto [face, pname] : errors) {
      compile(1, [&] {
        if (inside_begin_end) gl().Begin(GL_POINTS);
        gl().Materialfv(face, pname, k);
        // The refused call has left the record unchanged.
        gl().Materialfv(GL_FRONT, GL_AMBIENT, k);
        if (inside_begin_end) gl().End();
      });
      EXPECT_EQ(c.take_error(), GL_NO_ERROR);
      std::vector<noted_call> calls = called(1);
      // Drops the notes of the primitive itself, so that both rounds, with and without glBegin,
      // share one expectation.
      std::erase_if(calls, [](const noted_call& call) { return call.command != "Materialfv"; });
      // The valid call has the same values as the refused one. Had the refused call been
      // remembered as setting them, this one would have been left out as a repeat and the list
      // would be empty.
      EXPECT_EQ(calls, (std::vector<noted_call>{{"Materialfv", {GL_FRONT, GL_AMBIENT, 0.25, 0.5, 0.75, 1}}}));
      EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    }
}

}  // namespace
}  // namespace brelind
