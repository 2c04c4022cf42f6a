// Transform-feedback captures of parts of outputs through zarn's whole compile, in linked and in separable programs:
// every module passes spirv-val, whose Vulkan rules include that no two outputs share a location and component.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/types/glsl_type_layout.h"
#include "glsl_pipeline.h"

namespace brelind {
namespace {

using sources = std::vector<std::pair<gl_shader_stage, std::string>>;

std::string failures(const program_result& result) {
  if (!result.linked) return "did not link: " + result.log;
  std::string text;
  for (const stage_module& module : result.stages)
    if (module.words.empty() || !module.error.empty())
      text += std::string(shader_stage_name(module.stage)) + ": " +
              (module.error.empty() ? "no module" : module.error) + "\n";
  return text;
}

// The outputs that the captures below take parts of: an array indexed where the index is not known, which stays one
// output over three slots, a vector, the clip distances and a double vector over two slots.
const char* outputs =
    "uniform int shift;\n"
    "out vec4 colour;\n"
    "out vec2 parts[3];\n"
    "flat out dvec3 wide;\n"
    "out float gl_ClipDistance[2];\n";

const char* writes =
    "  colour = vec4(p.xy * 0.5 + 0.5, 0.25, 1.0);\n"
    "  for (int i = 0; i < 3; ++i) parts[(i + shift) % 3] = p.xy * float(i);\n"
    "  wide = dvec3(p.xyz);\n"
    "  gl_ClipDistance[0] = 1.0; gl_ClipDistance[1] = p.x + 2.0;\n";

const std::string vertex_shader = std::string("#version 410 core\nlayout(location = 0) in vec4 p;\n") + outputs +
                                  "void main() {\n  gl_Position = p;\n" + writes + "}\n";

const std::string geometry_shader = std::string(
                                        "#version 410 core\n"
                                        "layout(triangles) in;\n"
                                        "layout(triangle_strip, max_vertices = 3) out;\n") +
                                    outputs +
                                    "void main() {\n"
                                    "  for (int v = 0; v < 3; ++v) {\n"
                                    "    vec4 p = gl_in[v].gl_Position;\n"
                                    "    gl_Position = p;\n" +
                                    writes +
                                    "    EmitVertex();\n"
                                    "  }\n"
                                    "}\n";

const char* passing_vertex_shader =
    "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n";

const char* fragment_shader =
    "#version 410 core\n"
    "in vec4 colour;\n"
    "in vec2 parts[3];\n"
    "out vec4 result;\n"
    "void main() { result = colour + vec4(parts[1], 0.0, 0.0); }\n";

TEST(xfb_capture, captures_of_parts_of_outputs_give_valid_modules) {
  if (!have_spirv_validator()) GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)";
  const std::vector<std::string> captured = {"parts[2]", "gl_ClipDistance[1]", "parts[0]", "colour", "wide"};
  const struct {
    const char* name;
    sources stages;
  } programs[] = {
      {"vertex and fragment", {{VORL_SHADER_VERTEX, vertex_shader}, {VORL_SHADER_FRAGMENT, fragment_shader}}},
      {"vertex alone", {{VORL_SHADER_VERTEX, vertex_shader}}},
      {"geometry",
       {{VORL_SHADER_VERTEX, passing_vertex_shader},
        {VORL_SHADER_GEOMETRY, geometry_shader},
        {VORL_SHADER_FRAGMENT, fragment_shader}}},
  };
  compiler_screen screen;
  glsl_test_context context;
  for (const auto& program : programs)
    for (bool separable : {false, true}) {
      SCOPED_TRACE(std::string(program.name) + (separable ? ", separable" : ", linked"));
      // A separable program has one stage: each stage is a program of its own, the captures in the last.
      if (separable) {
        for (size_t i = 0; i < program.stages.size(); i++) {
          const bool last_vertex =
              program.stages[i].first != VORL_SHADER_FRAGMENT &&
              (i + 1 == program.stages.size() || program.stages[i + 1].first == VORL_SHADER_FRAGMENT);
          const program_options options{.separable = true,
                                        .captured = last_vertex ? captured : std::vector<std::string>{}};
          EXPECT_EQ(failures(compile_glsl_program(screen, context, {program.stages[i]}, "vulkan1.3", nullptr, options)),
                    "");
        }
      } else {
        EXPECT_EQ(failures(compile_glsl_program(screen, context, program.stages, "vulkan1.3", nullptr,
                                                {.captured = captured})),
                  "");
      }
    }
}

// The components of a stage's outputs, which the device limits: a geometry shader's, times its vertices.
unsigned output_components(const zarn_shader& zs) {
  unsigned components = 0;
  for (const nir_variable& var : zs.nir->variables_of(nir_var_shader_out))
    components += glsl_type_component_slots(var.type);
  return components;
}

// Captures of parts of outputs are captured in place, so that they add no outputs to a geometry shader that emits as
// many vertices as its outputs allow: a vector held a component a variable, and elements of an array indexed with
// values that are not known.
TEST(xfb_capture, captures_add_no_outputs) {
  const std::vector<std::string> captured = {"parts[2]", "parts[0]", "colour", "wide"};
  compiler_screen screen;
  glsl_test_context context;
  const auto components = [&](const std::vector<std::string>& captures) {
    created_program created;
    // Separable, so that the outputs stay without a next stage that reads them.
    create_glsl_program(screen, context, {{VORL_SHADER_GEOMETRY, geometry_shader}}, created,
                        {.separable = true, .captured = captures});
    EXPECT_TRUE(created.linked) << created.log;
    return created.linked ? output_components(*created.shaders.back()) : 0u;
  };
  const unsigned uncaptured = components({});
  EXPECT_GT(uncaptured, 0u);
  EXPECT_EQ(components(captured), uncaptured);
}

// Other shapes of capture: members of a structure, built-ins, a buffer for each varying, skipped components, and
// the streams of a geometry shader.
TEST(xfb_capture, other_captures_give_valid_modules) {
  if (!have_spirv_validator()) GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)";
  const std::string structure_vs =
      "#version 410 core\n"
      "layout(location = 0) in vec4 p;\n"
      "struct pair { float a; vec3 b; };\n"
      "out pair s;\n"
      "out vec3 normal;\n"
      "void main() { gl_Position = p; gl_PointSize = 2.0; s.a = p.w; s.b = p.xyz; normal = p.zyx; }\n";
  const std::string streams_gs =
      "#version 410 core\n"
      "layout(points) in;\n"
      "layout(points, max_vertices = 2) out;\n"
      "layout(stream = 0) out vec4 first;\n"
      "layout(stream = 1) out vec3 second;\n"
      "void main() {\n"
      "  first = gl_in[0].gl_Position; gl_Position = first; EmitStreamVertex(0);\n"
      "  second = first.xyz; EmitStreamVertex(1);\n"
      "}\n";
  // A matrix in a structure, an array captured whole, and a vector and an array of which the shader writes only a
  // part.
  const std::string matrix_member_vs =
      "#version 450\n"
      "layout(location = 0) in vec4 p;\n"
      "struct holder { mat4x2 m; };\n"
      "out holder target;\n"
      "void main() { gl_Position = p; target.m = mat4x2(p.xy, p.zw, p.yx, p.wz); }\n";
  const std::string whole_array_vs =
      "#version 450\n"
      "layout(location = 0) in vec4 p;\n"
      "flat out uvec3 target[2];\n"
      "void main() { gl_Position = p; target[0] = uvec3(p.xyz); target[1] = uvec3(p.wzy); }\n";
  const std::string partly_written_array_vs =
      "#version 450\n"
      "layout(location = 0) in vec4 p;\n"
      "flat out uvec3 target[2];\n"
      "void main() { gl_Position = p; target[0].x = uint(p.x); target[1] = uvec3(p.yzw); }\n";
  const std::string partly_written_vs =
      "#version 450\n"
      "layout(location = 0) in vec4 p;\n"
      "out vec4 v;\n"
      "void main() { gl_Position = p; v.xy = vec2(0.25, 0.5); }\n";
  const struct {
    const char* name;
    sources stages;
    std::vector<std::string> captured;
    bool separate_buffers;
  } programs[] = {
      {"a matrix member", {{VORL_SHADER_VERTEX, matrix_member_vs}}, {"target.m"}, false},
      {"a whole array", {{VORL_SHADER_VERTEX, whole_array_vs}}, {"target"}, false},
      {"a vector written in part", {{VORL_SHADER_VERTEX, partly_written_vs}}, {"v"}, false},
      {"an array written in part", {{VORL_SHADER_VERTEX, partly_written_array_vs}}, {"target"}, false},
      {"structure members and built-ins",
       {{VORL_SHADER_VERTEX, structure_vs}},
       {"s.b", "gl_Position", "gl_PointSize", "normal", "s.a"},
       false},
      {"a buffer for each", {{VORL_SHADER_VERTEX, structure_vs}}, {"s.b", "normal", "gl_Position"}, true},
      {"skipped components",
       {{VORL_SHADER_VERTEX, structure_vs}},
       {"normal", "gl_SkipComponents3", "s.a", "gl_NextBuffer", "s.b"},
       false},
      {"streams",
       {{VORL_SHADER_VERTEX, passing_vertex_shader}, {VORL_SHADER_GEOMETRY, streams_gs}},
       {"first", "gl_NextBuffer", "second"},
       false},
  };
  compiler_screen screen;
  glsl_test_context context;
  for (const auto& program : programs)
    for (bool separable : {false, true}) {
      SCOPED_TRACE(std::string(program.name) + (separable ? ", separable" : ", linked"));
      const program_options options{
          .separable = separable, .captured = program.captured, .separate_buffers = program.separate_buffers};
      if (separable)
        EXPECT_EQ(
            failures(compile_glsl_program(screen, context, {program.stages.back()}, "vulkan1.3", nullptr, options)),
            "");
      else
        EXPECT_EQ(failures(compile_glsl_program(screen, context, program.stages, "vulkan1.3", nullptr, options)), "");
    }
}

}  // namespace
}  // namespace brelind
