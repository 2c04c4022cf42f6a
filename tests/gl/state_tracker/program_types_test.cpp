#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/types/glsl_type.h"
#include "driver_context.h"

namespace brelind {
namespace {

class program_types : public testing::TestWithParam<driver_kind> {
 protected:
  program_types() : context(GetParam()) { context.bind_framebuffer(1, 1); }

  driver_context context;
};

// The structures of a program, which its uniforms, its stages and their variants use, go with the program, so that a
// program that links programs of new structures again and again does not grow without end. A driver may keep the
// shaders of its last few scenes for a while, so the count need only stop growing.
TEST_P(program_types, go_with_the_program_that_uses_them) {
  constexpr unsigned programs = 16;
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  std::vector<size_t> types_after;
  for (unsigned round = 0; round < programs; round++) {
    // Names of this driver's own, which no earlier test can have made.
    const std::string prefix = "S" + std::to_string(int(GetParam())) + "_" + std::to_string(round) + "_";
    std::string fragment = "#version 130\n";
    for (unsigned i = 0; i < 300; i++) fragment += "struct " + prefix + std::to_string(i) + " { vec4 v[2]; };\n";
    fragment += "struct " + prefix + "outer { " + prefix + "299 inner[2]; float f; };\n";
    fragment += "uniform " + prefix + "outer u;\nout vec4 color;\n";
    fragment += "void main() { " + prefix + "298 local; local.v[1] = vec4(0.5); ";
    fragment += "color = u.inner[1].v[0] * u.f + local.v[1]; }\n";
    const GLuint program =
        link_program("#version 130\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n", fragment.c_str());
    gl().UseProgram(program);
    gl().Uniform1f(gl().GetUniformLocation(program, "u.f"), 1.0f);
    gl().DrawArrays(GL_POINTS, 0, 1);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    gl().UseProgram(0);
    gl().DeleteProgram(program);
    gl().Finish();
    types_after.push_back(glsl_type_cache_size());
  }
  // Were each program to keep its types, the least count of the second half would be above every count of the first.
  const auto half = types_after.begin() + programs / 2;
  EXPECT_LE(*std::min_element(half, types_after.end()), *std::max_element(types_after.begin(), half))
      << "programs left their types behind: " << testing::PrintToString(types_after);
}

// Not lanepipe, whose threads go on building the optimised code of a deleted program's shaders for the disk cache,
// and hold the shaders until they are done: seconds each in a debug build.
INSTANTIATE_TEST_SUITE_P(drivers, program_types,
                         testing::Values(driver_kind::spanpipe, driver_kind::spanpipe_compiled));

}  // namespace
}  // namespace brelind
