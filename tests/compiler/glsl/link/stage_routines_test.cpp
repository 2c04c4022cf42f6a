#include <gtest/gtest.h>

#include "compiler/glsl/link/stage_routines.h"
#include "compiler/nir/core/shader.h"
#include "interface_fixture.h"

namespace brelind {
namespace {

struct texture_sources {
  nir_tex_src_type texture, sampler;
  unsigned bit_size;  // of the value naming the texture
};

// The sources of the first texture instruction of the entry point that name its texture and sampler.
std::optional<texture_sources> first_texture_sources(nir_shader& shader) {
  for (nir_tex_instr& tex : nir_entrypoint_impl(&shader)->each<nir_tex_instr>()) {
    texture_sources found{nir_tex_src_coord, nir_tex_src_coord, 0};
    for (const nir_tex_src& src : tex.src) {
      if (src.src_type == nir_tex_src_texture_deref || src.src_type == nir_tex_src_texture_handle) {
        found.texture = src.src_type;
        found.bit_size = src.ssa->bit_size;
      }
      if (src.src_type == nir_tex_src_sampler_deref || src.src_type == nir_tex_src_sampler_handle)
        found.sampler = src.src_type;
    }
    return found;
  }
  return std::nullopt;
}

// A bound sampler is named by its deref, a bindless one by the 64-bit handle loaded from it.
TEST(stage_routines, texture_lookups_name_their_sampler_by_deref_or_handle) {
  struct row {
    const char* declaration;
    nir_tex_src_type texture, sampler;
    unsigned bit_size;
  };
  const row rows[] = {
      {"uniform sampler2D s;", nir_tex_src_texture_deref, nir_tex_src_sampler_deref, 32},
      {"layout(bindless_sampler) uniform sampler2D s;", nir_tex_src_texture_handle, nir_tex_src_sampler_handle, 64},
  };
  for (const row& each : rows) {
    interface_fixture f;
    ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT,
                      std::string("#version 450\n#extension GL_ARB_bindless_texture : enable\n") + each.declaration +
                          "\nout vec4 c;\nvec4 look(sampler2D t) { return texture(t, vec2(0)); }\n"
                          "void main() { c = look(s); }\n"));
    nir_shader& nir = f.nir(VORL_SHADER_FRAGMENT);
    link_nir_inline_functions(&nir);
    const std::optional<texture_sources> found = first_texture_sources(nir);
    ASSERT_TRUE(found) << each.declaration;
    EXPECT_EQ(found->texture, each.texture) << each.declaration;
    EXPECT_EQ(found->sampler, each.sampler) << each.declaration;
    if (each.texture == nir_tex_src_texture_handle) EXPECT_EQ(found->bit_size, each.bit_size) << each.declaration;
  }
}

// Another program meets a separable stage's interface, so what it declares or redeclares stays; built-ins it did not
// redeclare do not.
TEST(stage_routines, only_declared_inputs_are_always_active) {
  interface_fixture f(gl_api::compat);
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT,
                    "#version 130\nin vec4 v;\nsmooth in vec4 gl_SecondaryColor;\n"
                    "void main() { gl_FragColor = v + gl_Color + gl_SecondaryColor; }\n"));
  nir_shader& nir = f.nir(VORL_SHADER_FRAGMENT);
  link_nir_set_always_active_io(&nir, nir_var_shader_in);
  unsigned checked = 0;
  for (const nir_variable& var : nir.variables_of(nir_var_shader_in)) {
    const std::string_view name = var.name ? var.name : "";
    if (name != "v" && name != "gl_Color" && name != "gl_SecondaryColor") continue;
    EXPECT_EQ(var.data.always_active_io, name != "gl_Color") << name;
    checked++;
  }
  EXPECT_EQ(checked, 3u);
}

}  // namespace
}  // namespace brelind
