// Variants whose keys ask for an emulation, through zarn's whole compile: every module passes spirv-val.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "glsl_pipeline.h"

namespace brelind {
namespace {

using sources = std::vector<std::pair<gl_shader_stage, std::string>>;

// Writes a point size and two varyings, so the geometry shader after it, or the rasterizer when
// there is none, has both to take over.
const char* vs = R"(#version 450
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec4 v_tex;
void main() { gl_Position = position; v_colour = colour; v_tex = colour.yxzw; gl_PointSize = 3.0; })";

// Takes lines and emits line strips, the primitive that the stipple and smooth line keys act on,
// and passes on the point size and both varyings.
const char* gs = R"(#version 450
layout(lines) in;
layout(line_strip, max_vertices = 4) out;
layout(location = 0) in vec4 v_colour[];
layout(location = 1) in vec4 v_tex[];
layout(location = 0) out vec4 g_colour;
layout(location = 1) out vec4 g_tex;
void main() {
  for (int i = 0; i < 2; i++) {
    gl_Position = gl_in[i].gl_Position;
    gl_PointSize = gl_in[i].gl_PointSize;
    g_colour = v_colour[i];
    g_tex = v_tex[i];
    EmitVertex();
  }
  EndPrimitive();
})";

// Reads what the fragment cases change: a texel fetch at level 2 for the guarded fetch, a cube
// sampled and gathered for the cube-as-array mask, and gl_PointCoord for the flip and the smooth
// points. Reading g_tex also gives the sprite coordinate mask a varying to replace.
const char* fs = R"(#version 450
layout(location = 0) in vec4 g_colour;
layout(location = 1) in vec4 g_tex;
layout(location = 0) out vec4 colour;
uniform sampler2D plain;
uniform samplerCube cube;
void main() {
  colour = g_colour * texelFetch(plain, ivec2(g_tex.xy), 2) + texture(cube, g_tex.xyz) +
           textureGather(cube, g_tex.xyz, 1) + vec4(gl_PointCoord, 0, 1);
})";

// Compiles one program once per key. The first case must stay the one without emulation, because
// its modules become the baseline that each later case has to differ from.
TEST(emulation_variants, keys_that_ask_for_emulations_give_valid_modules) {
  if (!have_spirv_validator()) GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)";
  struct {
    const char* name;
    std::function<void(zarn_shader_key&)> set;
  } const cases[] = {
      {"no emulation", [](zarn_shader_key&) {}},
      {"line stipple", [](zarn_shader_key& k) { k.key.gs.stipple_lines = true; }},
      {"rectangular stipple", [](zarn_shader_key& k) { k.key.gs.stipple_lines = k.key.gs.rectangular_lines = true; }},
      {"smooth lines", [](zarn_shader_key& k) { k.key.gs.smooth_lines = true; }},
      {"smooth lines with their coverage",
       [](zarn_shader_key& k) { k.key.gs.smooth_lines = k.key.fs.smooth_lines = true; }},
      {"smooth stippled lines",
       [](zarn_shader_key& k) {
         // Both the geometry and the fragment parts are set here, because the line emulations add
         // varyings that one stage writes and the other reads.
         k.key.gs.smooth_lines = k.key.gs.stipple_lines = true;
         k.key.fs.smooth_lines = k.key.fs.stipple_lines = true;
       }},
      {"points as quads", [](zarn_shader_key& k) { k.key.gs.points_to_quads = true; }},
      {"provoking vertex", [](zarn_shader_key& k) { k.key.gs.provoking_vertex_mode = 1; }},
      {"provoking vertex rotated", [](zarn_shader_key& k) { k.key.gs.provoking_vertex_mode = 3; }},
      {"fragment stipple", [](zarn_shader_key& k) { k.key.fs.stipple_lines = true; }},
      {"smooth points", [](zarn_shader_key& k) { k.key.fs.smooth_points = true; }},
      {"point sprites", [](zarn_shader_key& k) { k.key.fs.point_sprite_coord_mask = 0x3; }},
      // The first byte is both the flip of the fragment key and the last-stage flag of the others.
      {"unflipped point coordinates", [](zarn_shader_key& k) { k.key.bytes[0] = 0; }},
      {"guarded texel fetch", [](zarn_shader_key& k) { k.key.fs.guard_texel_fetch = true; }},
      {"cube as array", [](zarn_shader_key& k) { k.cube_as_array_mask = ~0u; }},
  };
  // One screen and one context serve every case, so a difference between modules can come only
  // from the key.
  compiler_screen screen;
  const glsl_test_context context;
  std::vector<std::vector<uint32_t>> plain;
  for (const auto& c : cases) {
    zarn_shader_key key{};
    // Set before the case's own change, so that a case can undo it: the unflipped one clears the
    // whole first byte.
    key.key.gs.flags.is_last_vertex_stage = true;
    c.set(key);
    const program_result result = compile_glsl_program(
        screen, context, {{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_GEOMETRY, gs}, {VORL_SHADER_FRAGMENT, fs}},
        "vulkan1.3", &key);
    ASSERT_TRUE(result.linked) << result.log;
    // Holds the words of all stages in order, so a change in any one of them is enough to differ
    // from the baseline.
    std::vector<std::vector<uint32_t>> modules;
    for (const stage_module& module : result.stages) {
      EXPECT_FALSE(module.words.empty()) << c.name << ": " << shader_stage_name(module.stage);
      EXPECT_EQ(module.error, "") << c.name << ": " << shader_stage_name(module.stage);
      modules.push_back(module.words);
    }
    // Every emulation changes some stage.
    if (plain.empty())
      plain = modules;
    else
      EXPECT_NE(modules, plain) << c.name;
  }
}

TEST(emulation_variants, split_vertex_attributes_give_valid_modules) {
  if (!have_spirv_validator()) GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)";
  compiler_screen screen;
  const glsl_test_context context;
  // Bit 1 of split_attribs is set in both rounds; the second also sets the same bit of
  // split_attribs_first_full.
  for (uint32_t first_full : {0u, 0b10u}) {
    zarn_shader_key key{};
    // The vertex shader is alone in this program and so is its last vertex stage.
    key.key.vs.flags.is_last_vertex_stage = true;
    // The width of 1 goes with the u8 masks filled below.
    key.key.vs.split_mask_width = 1;
    key.key.vs.u8.split_attribs = 0b10;
    key.key.vs.u8.split_attribs_first_full = uint8_t(first_full);
    const program_result result = compile_glsl_program(screen, context, {{VORL_SHADER_VERTEX, vs}}, "vulkan1.3", &key);
    ASSERT_TRUE(result.linked) << result.log;
    ASSERT_EQ(result.stages.size(), 1u);
    EXPECT_FALSE(result.stages[0].words.empty());
    EXPECT_EQ(result.stages[0].error, "") << first_full;
  }
}

// Whether the module declares a variable decorated with the built-in `builtin`.
bool declares_builtin(const std::vector<uint32_t>& words, uint32_t builtin) {
  // SPIR-V opens with a five-word header. Each instruction then starts with a word that holds its
  // length in words in the upper half and its opcode in the lower: 0x00040047 is an OpDecorate
  // (71) of four words.
  constexpr uint32_t op_decorate = 71, decoration_builtin = 11, header_words = 5;
  for (size_t at = header_words; at < words.size();) {
    const uint32_t count = words[at] >> 16, opcode = words[at] & 0xffff;
    // A length of zero would keep the loop at the same word for ever.
    if (!count) break;
    // The words after the first are the target, the decoration and its operand. The length is
    // tested before the operand is read, since decorations without one take three words. Built-ins
    // on block members use another opcode and are not found here.
    if (opcode == op_decorate && count >= 4 && words[at + 2] == decoration_builtin && words[at + 3] == builtin)
      return true;
    at += count;
  }
  return false;
}

// The shader's sample mask applies only where the framebuffer has several samples: on a single-sampled one a mask
// that clears sample 0 must keep the fragment, so the variant for it writes no mask at all.
TEST(emulation_variants, the_sample_mask_is_written_only_for_multisampled_framebuffers) {
  // Clears the bit of sample 0, the only one that a single-sampled framebuffer has.
  const char* masking = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1); gl_SampleMask[0] = 0; })";
  // SampleMask in the SPIR-V built-in enumeration.
  constexpr uint32_t builtin_sample_mask = 20;
  compiler_screen screen;
  const glsl_test_context context;
  for (const bool multisampled : {false, true}) {
    zarn_shader_key key{};
    key.key.fs.multisampled = multisampled;
    const program_result result = compile_glsl_program(
        screen, context, {{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, masking}}, "vulkan1.3", &key);
    ASSERT_TRUE(result.linked) << result.log;
    for (const stage_module& module : result.stages)
      if (module.stage == VORL_SHADER_FRAGMENT)
        EXPECT_EQ(declares_builtin(module.words, builtin_sample_mask), multisampled) << multisampled;
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The Location of each variable of the module that has a name, by name.
std::map<std::string, uint32_t> named_locations(const std::vector<uint32_t>& words) {
  constexpr uint32_t op_name = 5, op_decorate = 71, decoration_location = 30, header_words = 5;
  // Names and locations are gathered by id first and joined after the walk, so the order of the
  // two kinds of instruction does not matter.
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, uint32_t> locations;
  for (size_t at = header_words; at < words.size();) {
    const uint32_t count = words[at] >> 16, opcode = words[at] & 0xffff;
    if (!count) break;
    // The name is a null-terminated string packed into the words after the target id, so it can be
    // read in place.
    if (opcode == op_name) names[words[at + 1]] = reinterpret_cast<const char*>(&words[at + 2]);
    if (opcode == op_decorate && count >= 4 && words[at + 2] == decoration_location)
      locations[words[at + 1]] = words[at + 3];
    at += count;
  }
  std::map<std::string, uint32_t> by_name;
  // Variables without a name are left out. Where two ids share a name, the higher id's location
  // stays, as the map is walked in id order.
  for (auto [id, location] : locations)
    if (names.contains(id)) by_name[names[id]] = location;
  return by_name;
}

// The varyings that the line emulations add take one location on both sides of the geometry and fragment stages,
// apart from the program's own, whether the fragment shader reads every varying of the stage before it or not.
TEST(emulation_variants, line_emulation_varyings_meet_at_one_location) {
  // Leaves g_tex without a reader, so the stages' lists of varyings differ unless the added ones
  // are placed alike.
  const char* reads_one = R"(#version 450
layout(location = 0) in vec4 g_colour;
layout(location = 0) out vec4 colour;
void main() { colour = g_colour; })";
  struct emulation {
    const char* name;
    bool stipple, smooth;
  } const emulations[] = {{"stipple", true, false}, {"smooth", false, true}, {"smooth stipple", true, true}};
  compiler_screen screen;
  const glsl_test_context context;
  // Three emulations with two readers each make six compiles. The test reads the modules itself
  // and so needs no validator.
  for (const emulation& e : emulations)
    for (const char* reader : {fs, reads_one}) {
      SCOPED_TRACE(testing::Message() << e.name << (reader == fs ? ", every varying read" : ", one read"));
      zarn_shader_key key{};
      key.key.gs.flags.is_last_vertex_stage = true;
      key.key.gs.stipple_lines = key.key.fs.stipple_lines = e.stipple;
      key.key.gs.smooth_lines = key.key.fs.smooth_lines = e.smooth;
      const program_result result = compile_glsl_program(
          screen, context, {{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_GEOMETRY, gs}, {VORL_SHADER_FRAGMENT, reader}},
          nullptr, &key);
      ASSERT_TRUE(result.linked) << result.log;
      ASSERT_EQ(result.stages.size(), 3u);
      const std::map<std::string, uint32_t> geometry = named_locations(result.stages[1].words);
      const std::map<std::string, uint32_t> fragment = named_locations(result.stages[2].words);
      // The names to look for follow the flags: stipple alone expects one, and smooth stipple
      // expects both.
      std::vector<const char*> added;
      if (e.stipple) added.push_back("__stipple");
      if (e.smooth) added.push_back("__line_coord");
      for (const char* name : added) {
        // Fatal, because at() below throws for a name that is absent.
        ASSERT_TRUE(geometry.contains(name) && fragment.contains(name)) << name;
        EXPECT_EQ(geometry.at(name), fragment.at(name)) << name;
        // Skips names that start with two underscores, so the added varying is compared with the
        // program's own outputs, such as g_colour and g_tex.
        for (const auto& [other, location] : geometry)
          if (other != name && !other.starts_with("__")) EXPECT_NE(location, geometry.at(name)) << name << " " << other;
      }
    }
}

}  // namespace
}  // namespace brelind
