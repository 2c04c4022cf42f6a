/*
 * Links small GLSL programs, binds or lowers the sampler and image derefs of the fragment stage's
 * NIR, and checks the units that result. Expected first units are not written as numbers:
 * fragment_unit reads them from the uniform storage that the link filled, so each test has to link
 * before it can compare. Two tests share the shaders of sampling_shaders, one stopping once the
 * variables are bound, the other going on to the texture instructions; the third declares images
 * of its own. Each test also asks the NIR validator for errors after its pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "compiler/glsl/link/lower/opaque_derefs.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/validate.h"
#include "link_fixture.h"

namespace brelind {
namespace {

// Looks a name up as the link stored it: a structure member is found under its element, such as
// "s[0].b", and an array of samplers under its bare name, "t". A missing name fails the test
// without ending it, and ~0u is returned so that end() is not dereferenced.
unsigned fragment_unit(const shader_program& program, std::string_view name) {
  const std::vector<uniform_storage>& uniforms = program.data->uniforms;
  const auto found = std::ranges::find(uniforms, name, [](const uniform_storage& u) { return u.name.string; });
  EXPECT_NE(found, uniforms.end()) << name;
  return found == uniforms.end() ? ~0u : found->opaque[VORL_SHADER_FRAGMENT].index;
}

// s[i].b[j] is dynamic at both levels, s[2].b[1] is constant at both, and t[i] is read by
// texelFetch, so one shader covers offsets, folded units and the separate texelFetch marks. Member
// a and the uniform unused are declared but not sampled.
std::vector<test_source> sampling_shaders() {
  return {{VORL_SHADER_VERTEX, "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n"},
          {VORL_SHADER_FRAGMENT,
           "#version 430\nstruct S { sampler2D a; sampler2D b[2]; };\n"
           "uniform S s[3];\nuniform sampler2D t[4];\nuniform sampler2D unused;\n"
           "uniform int i, j;\nout vec4 color;\n"
           "void main() { color = texture(s[i].b[j], vec2(0.0)) + texture(s[2].b[1], vec2(0.0)) +\n"
           "                      texelFetch(t[i], ivec2(0), 0); }\n"}};
}

TEST(opaque_derefs, samplers_take_their_units_and_structure_members_are_flattened) {
  const glsl_test_context context;
  test_program program(context, sampling_shaders());
  // The linked stage is dereferenced next, so a failed link has to end the test here.
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  nir_shader* shader = program.program.linked_shaders[VORL_SHADER_FRAGMENT]->program->nir.get();
  ASSERT_TRUE(glsl_nir_bind_opaque_derefs(shader, &program.program));
  EXPECT_EQ(nir_validation_errors(shader), "");

  // Both accesses to s[…].b share one variable, which is indexed like s and b were.
  const nir_variable* flat = variable_named(shader, "lower@s.b");
  ASSERT_TRUE(flat);
  const glsl_type* sampler = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
  // Three elements of two samplers each: the outer array comes from s and the inner one from b.
  // With the units laid out in that order, s[i].b[j] is i * 2 + j past the first.
  EXPECT_EQ(flat->type, glsl_array_type_get(glsl_array_type_get(sampler, 2), 3));
  EXPECT_EQ(flat->data.binding, fragment_unit(program.program, "s[0].b"));

  const unsigned t = fragment_unit(program.program, "t");
  EXPECT_EQ(variable_named(shader, "t")->data.binding, t);
  // The index of t[i] is unknown, so all four units of t count as used, and as used by texelFetch.
  for (unsigned unit = t; unit < t + 4; unit++) {
    EXPECT_TRUE(shader->info.textures_used[unit]) << unit;
    EXPECT_TRUE(shader->info.textures_used_by_txf[unit]) << unit;
  }
  // 3 * 2 = 6 units, all marked because s[i].b[j] may reach any of them. They are sampled with
  // texture() alone, so the texelFetch set must leave them out.
  for (unsigned unit = flat->data.binding; unit < flat->data.binding + 6; unit++) {
    EXPECT_TRUE(shader->info.textures_used[unit]) << unit;
    EXPECT_FALSE(shader->info.textures_used_by_txf[unit]) << unit;
  }
  // No code refers to this uniform, so the variable may be gone; its binding is compared only if
  // it is still there.
  if (const nir_variable* unused = variable_named(shader, "unused"))
    EXPECT_EQ(unused->data.binding, fragment_unit(program.program, "unused"));
}

// Each image marks the units of its stage's image table, and buffer and multisample images their own sets too.
TEST(opaque_derefs, images_mark_their_units_by_kind) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX, "#version 460\nvoid main() { gl_Position = vec4(0.0); }\n"},
                                 {VORL_SHADER_FRAGMENT,
                                  "#version 460\nlayout(r32f) uniform imageBuffer buffers[2];\n"
                                  "layout(rgba8) uniform image2DMS samples;\nlayout(rgba8) uniform image2D plain;\n"
                                  "uniform int i;\nout vec4 color;\n"
                                  "void main() { color = imageLoad(buffers[i], 0) + imageLoad(samples, ivec2(0), 1) +\n"
                                  "                      imageLoad(plain, ivec2(0)); }\n"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  nir_shader* shader = program.program.linked_shaders[VORL_SHADER_FRAGMENT]->program->nir.get();
  glsl_nir_bind_opaque_derefs(shader, &program.program);
  EXPECT_EQ(nir_validation_errors(shader), "");

  // What one image uniform should mark: a run of count units from its first, and whether those
  // units also belong to the buffer or multisample set.
  struct image_units {
    const char* name;
    unsigned count;
    bool buffer, multisample;
  };
  const image_units images[] = {{"buffers", 2, true, false}, {"samples", 1, false, true}, {"plain", 1, false, false}};
  unsigned units = 0;
  for (const image_units& image : images) {
    const unsigned first = fragment_unit(program.program, image.name);
    EXPECT_EQ(variable_named(shader, image.name)->data.binding, first) << image.name;
    for (unsigned unit = first; unit < first + image.count; unit++) {
      EXPECT_TRUE(shader->info.images_used[unit]) << image.name;
      // Compared for equality and not just for being set, so a plain image's unit marked as a
      // buffer fails too.
      EXPECT_EQ(shader->info.image_buffers[unit], image.buffer) << image.name;
      EXPECT_EQ(shader->info.msaa_images[unit], image.multisample) << image.name;
    }
    units += image.count;
  }
  // The runs add up to 2 + 1 + 1 = 4. A unit marked outside them, or one shared by two images,
  // would change the number of set bits.
  EXPECT_EQ(shader->info.images_used.count(), units);
}

// Lowered for a driver that takes units, no lookup keeps a deref: a constant index folds into the unit, and a
// dynamic one becomes an offset from the first unit of the array.
TEST(opaque_derefs, lookups_become_units_and_offsets) {
  const glsl_test_context context;
  test_program program(context, sampling_shaders());
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  nir_shader* shader = program.program.linked_shaders[VORL_SHADER_FRAGMENT]->program->nir.get();
  ASSERT_TRUE(glsl_nir_lower_opaque_derefs(shader, &program.program));
  EXPECT_EQ(nir_validation_errors(shader), "");

  const unsigned members = fragment_unit(program.program, "s[0].b"), t = fragment_unit(program.program, "t");
  std::multiset<std::pair<unsigned, bool>> lookups;  // unit, and whether an offset is added to it
  for (nir_block& block : nir_entrypoint_impl(shader)->blocks())
    for (nir_instr& instr : block.instrs)
      if (const auto* tex = instr.as<nir_tex_instr>()) {
        // A negative index means that the instruction has no source of that kind.
        EXPECT_LT(tex->src_index(nir_tex_src_texture_deref), 0);
        EXPECT_LT(tex->src_index(nir_tex_src_sampler_deref), 0);
        lookups.insert({tex->texture_index, tex->src_index(nir_tex_src_texture_offset) >= 0});
      }
  // s[2].b[1] is the sixth of the six units of s[…].b.
  EXPECT_EQ(lookups, (std::multiset<std::pair<unsigned, bool>>{{members, true}, {members + 5, false}, {t, true}}));
}

}  // namespace
}  // namespace brelind
