/*
 * Follows interface blocks through the stage merge, the lowering of named blocks to separate
 * variables, and the matching of blocks between stages. Tests that look at a block's type or at
 * the lowering call merged_stage, which stops after the merge so that the block variable can still
 * be found. The test of built-in blocks needs two stages to meet, so it runs the full link.
 */
#include <gtest/gtest.h>

#include <string>

#include "compiler/glsl/link/interface_blocks.h"
#include "compiler/glsl/link/stage_merge.h"
#include "compiler/nir/core/shader.h"
#include "link_fixture.h"

namespace brelind {
namespace {

// The stage as the stage merge leaves it, before the rest of the link.
nir_shader* merged_stage(test_program& program, const glsl_context& ctx) {
  clear_shader_program_data(program.program);
  // The status is written after the data is cleared, so that the merge starts from a program that
  // counts as linked.
  program.program.data->link_status = program_link_status::linked;
  std::vector<shader_object*> shaders;
  for (const ref<shader_object>& shader : program.program.shaders) shaders.push_back(shader.get());
  std::unique_ptr<linked_shader> linked = link_stage_shaders(ctx, program.program, shaders);
  // An ASSERT would return without a value, which this function cannot do, so a failure gives null
  // and the callers assert on that.
  EXPECT_TRUE(linked) << program.log();
  if (!linked) return nullptr;
  program.program.glsl_version = 330;
  // The raw pointer is taken before linked is moved into the program, which then owns the NIR; it
  // is valid only while the test_program lives.
  nir_shader* shader = linked->program->nir.get();
  program.program.linked_shaders[linked->stage] = std::move(linked);
  return shader;
}

TEST(interface_blocks, instances_become_their_members) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 330\nout Data { vec4 p; float q[2]; } d;\n"
                                  "void main() { d.p = vec4(1.0); d.q[1] = 2.0; gl_Position = d.p; }\n"}});
  nir_shader* shader = merged_stage(program, context.ctx);
  ASSERT_TRUE(shader);
  lower_named_interface_blocks(program.program);
  const nir_variable* p = variable_named(shader, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data.mode, nir_var_shader_out);
  EXPECT_EQ(std::string_view(p->interface_type->name), "Data");
  // The array member stays one variable of type float[2]; it is not split into its elements.
  EXPECT_EQ(variable_named(shader, "q")->type, glsl_array_type_get(glsl_float_vector_type(1), 2));
  // Accesses must be rewritten along with the declarations. The source writes d.p, reads it back
  // and indexes d.q, so a deref chain that the lowering missed would still start at d.
  for (nir_function_impl& impl : shader->impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
      if (deref.deref_type == nir_deref_type_var) EXPECT_NE(std::string_view(deref.var->name), "d");
}

TEST(interface_blocks, unsized_members_take_their_size_from_the_highest_index) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 430\nout Data { float f[]; } d;\n"
                                  "void main() { d.f[5] = 1.0; gl_Position = vec4(0.0); }\n"}});
  nir_shader* shader = merged_stage(program, context.ctx);
  ASSERT_TRUE(shader);
  const nir_variable* d = variable_named(shader, "d");
  ASSERT_TRUE(d);
  // The highest index used is 5, so the unsized array becomes float[6]. The size must appear in
  // the block's type, not only in the variable's.
  EXPECT_EQ(d->interface_type->fields()[0].type, glsl_array_type_get(glsl_float_vector_type(1), 6));
}

// A stage that does not redeclare its block of built-in inputs or outputs has all of it, so any redeclaration in the
// stage beside it meets it.
TEST(interface_blocks, a_redeclared_built_in_block_meets_an_implicit_one) {
  const glsl_test_context context;
  const char* geometry = R"(#version 450
    layout(triangles) in;
    layout(triangle_strip, max_vertices = 3) out;
    INPUT
    out gl_PerVertex { vec4 gl_Position; float gl_CullDistance[8]; };
    void main() { gl_Position = gl_in[0].gl_Position; gl_CullDistance[7] = 1.0; EmitVertex(); })";
  // The first row redeclares the block in the vertex shader and leaves gl_in implicit; the second
  // does the reverse.
  const struct {
    const char *vertex, *input;
  } cases[] = {
      {"#version 450\nout gl_PerVertex { vec4 gl_Position; float gl_CullDistance[8]; };\n"
       "void main() { gl_Position = vec4(0.0); gl_CullDistance[0] = 1.0; }\n",
       ""},
      {"#version 450\nvoid main() { gl_Position = vec4(0.0); }\n", "in gl_PerVertex { vec4 gl_Position; } gl_in[];"},
  };
  for (const auto& row : cases) {
    std::string source = geometry;
    // The 5 is the length of the placeholder. An empty replacement leaves the geometry shader with
    // the implicit gl_in.
    source.replace(source.find("INPUT"), 5, row.input);
    test_program program(context, {{VORL_SHADER_VERTEX, row.vertex}, {VORL_SHADER_GEOMETRY, source.c_str()}});
    EXPECT_TRUE(program.link(context.ctx)) << program.log() << row.vertex << source;
  }
}

// Its size is that of the buffer bound at the draw, whatever the packing and the indices into it.
TEST(interface_blocks, the_last_member_of_a_storage_block_stays_unsized_in_every_packing) {
  const glsl_test_context context;
  for (const char* packing : {"std430", "std140", "shared", "packed"}) {
    SCOPED_TRACE(packing);
    const std::string source = std::string("#version 430\nlayout(local_size_x = 1) in;\nlayout(") + packing +
                               ") buffer Data { float h; float f[]; } d;\nvoid main() { d.h = d.f[5]; }\n";
    test_program program(context, {{VORL_SHADER_COMPUTE, source.c_str()}});
    nir_shader* shader = merged_stage(program, context.ctx);
    ASSERT_TRUE(shader);
    const nir_variable* d = variable_named(shader, "d");
    ASSERT_TRUE(d);
    // Field 1 is f, after h. The index 5 would size an output block's member to 6 elements, as in
    // the test above, but must not do so here.
    EXPECT_TRUE(d->interface_type->fields()[1].type->is_unsized_array());
  }
}

}  // namespace
}  // namespace brelind
