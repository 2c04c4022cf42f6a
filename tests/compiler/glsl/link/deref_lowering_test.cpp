#include <gtest/gtest.h>

#include "compiler/glsl/link/lower/atomic_counter_derefs.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/lower/texture/image_derefs.h"
#include "compiler/program/shader_program.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

// A fragment shader that indexes a two-dimensional array of opaque uniforms with inputs 0 and 1, and writes what
// the access returns to output 0.
struct indexed_access {
  indexed_access() : b(nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &options)) {}
  ~indexed_access() { tree_free(b.shader); }

  nir_deref_instr* element(nir_variable* var) {
    auto input = [&](unsigned slot) {
      return b.load_input(0, {.dest_type = nir_type_int, .io_semantics = {.location = slot}});
    };
    return b.deref_array(b.deref_array(b.deref_var(var), input(0)), input(1));
  }
  void output(nir_def* value) {
    b.store_output(value, 0, {.io_semantics = {.location = 0}, .src_type = nir_type_uint});
  }

  // What the access gets: the value of its first source plus 1000 times its base.
  uint32_t run(nir_intrinsic_op op, unsigned i, unsigned j) const {
    nir_run_inputs inputs;
    inputs.inputs[{0, 0}] = nir_const_value{.as_uint64 = i};
    inputs.inputs[{1, 0}] = nir_const_value{.as_uint64 = j};
    auto intercept = [&](const nir_instr& instr, auto values, nir_const_value* result) {
      const auto* access = instr.as<nir_intrinsic_instr>();
      if (!access || access->intrinsic != op) return false;
      const uint64_t base = access->has_base() ? access->base() : 0;
      result[0].as_uint64 = values(access->src[0].ssa)[0].as_uint64 + 1000 * base + 100 * access->range_base();
      return true;
    };
    inputs.intercept = intercept;
    const nir_run_result outcome = nir_interpret(b.shader, inputs);
    EXPECT_EQ(outcome.error, "");
    return outcome.output_uint(0);
  }

  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  nir_builder b;
};

// Sparse loads are loads too, and name their image the same way.
TEST(image_derefs, arrays_of_images_become_flat_indices_from_the_first_unit) {
  struct operation {
    nir_intrinsic_op deref_form, index_form;
    unsigned components;
  };
  for (operation op : {operation{nir_intrinsic_image_deref_load, nir_intrinsic_image_load, 4},
                       operation{nir_intrinsic_image_deref_sparse_load, nir_intrinsic_image_sparse_load, 5}})
    for (bool in_range_base : {false, true}) {
      indexed_access shader;
      shader.options.image_binding_in_range_base = in_range_base;
      const glsl_type* image = glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
      nir_variable* u = nir_variable_create(shader.b.shader, nir_var_image,
                                            glsl_array_type_get(glsl_array_type_get(image, 2), 3), "u");
      u->data.driver_location = 5;
      nir_builder& b = shader.b;
      nir_intrinsic_instr* load =
          b.intrinsic(op.deref_form, {&shader.element(u)->def, b.imm_zero(4, 32), b.undef(1, 32), b.imm_int(0)},
                      {.components = op.components, .dest_type = nir_type_float, .image_dim = GLSL_SAMPLER_DIM_2D});
      shader.output(b.channel(&load->def, 0));
      EXPECT_FALSE(glsl_nir_lower_image_derefs(b.shader, true)) << "only bindless images are lowered at link time";
      ASSERT_TRUE(glsl_nir_lower_image_derefs(b.shader, false));
      EXPECT_EQ(load->intrinsic, op.index_form);
      // i·2 + j + 5, the first unit in the index or in range_base (here weighted by 100).
      EXPECT_EQ(shader.run(op.index_form, 2, 1), in_range_base ? 5u + 500 : 10u) << in_range_base;
    }
}

// An image that is not a plain image uniform is reached through its handle, at link time already, and takes its
// format and access from the variable. Queries that the driver answers itself keep their derefs.
TEST(image_derefs, other_images_are_loaded_as_handles_and_queries_keep_their_derefs) {
  for (const bool declared_bindless : {false, true}) {
    indexed_access shader;
    nir_builder& b = shader.b;
    const glsl_type* image = glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
    nir_variable* handle =
        nir_variable_create(b.shader, declared_bindless ? nir_var_image : nir_var_uniform, image, "handle");
    handle->data.bindless = declared_bindless;
    handle->data.image_format = PIPE_FORMAT_R32_FLOAT;
    handle->data.access = ACCESS_COHERENT;
    nir_variable* bound = nir_variable_create(b.shader, nir_var_image, image, "bound");
    const nir_intrinsic_args image_2d = {.image_dim = GLSL_SAMPLER_DIM_2D};
    nir_intrinsic_instr* load = b.intrinsic(
        nir_intrinsic_image_deref_load, {&b.deref_var(handle)->def, b.imm_zero(4, 32), b.undef(1, 32), b.imm_int(0)},
        {.components = 4, .dest_type = nir_type_float, .image_dim = GLSL_SAMPLER_DIM_2D});
    nir_intrinsic_instr* format = b.intrinsic(nir_intrinsic_image_deref_format, {&b.deref_var(bound)->def}, image_2d);
    shader.output(b.iadd(b.channel(&load->def, 0), &format->def));

    ASSERT_TRUE(glsl_nir_lower_image_derefs(b.shader, true)) << declared_bindless;
    EXPECT_EQ(load->intrinsic, nir_intrinsic_bindless_image_load);
    const nir_intrinsic_instr* loaded = load->src[0].ssa->as(nir_intrinsic_load_deref);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->deref()->var, handle);
    EXPECT_EQ(load->format(), PIPE_FORMAT_R32_FLOAT);
    EXPECT_TRUE(load->access() & ACCESS_COHERENT);

    EXPECT_FALSE(glsl_nir_lower_image_derefs(b.shader, false)) << "a format query is not an access";
    EXPECT_EQ(format->intrinsic, nir_intrinsic_image_deref_format);
  }
}

// A descriptor names its image like an access: by unit for a plain image uniform, by handle for any other.
TEST(image_derefs, descriptors_are_lowered_as_accesses) {
  indexed_access shader;
  nir_builder& b = shader.b;
  const glsl_type* image = glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
  nir_variable* bound = nir_variable_create(b.shader, nir_var_image, image, "bound");
  nir_variable* handle = nir_variable_create(b.shader, nir_var_uniform, image, "handle");
  const nir_intrinsic_args descriptor = {.components = 8, .image_dim = GLSL_SAMPLER_DIM_2D};
  nir_intrinsic_instr* of_bound =
      b.intrinsic(nir_intrinsic_image_deref_descriptor_amd, {&b.deref_var(bound)->def}, descriptor);
  nir_intrinsic_instr* of_handle =
      b.intrinsic(nir_intrinsic_image_deref_descriptor_amd, {&b.deref_var(handle)->def}, descriptor);
  shader.output(b.iadd(b.channel(&of_bound->def, 0), b.channel(&of_handle->def, 0)));
  ASSERT_TRUE(glsl_nir_lower_image_derefs(b.shader, false));
  EXPECT_EQ(of_bound->intrinsic, nir_intrinsic_image_descriptor_amd);
  EXPECT_EQ(of_handle->intrinsic, nir_intrinsic_bindless_image_descriptor_amd);
}

TEST(atomic_counter_derefs, counters_become_buffer_and_byte_offset) {
  for (bool in_range_base : {false, true}) {
    indexed_access shader;
    shader.options.atomic_offset_in_range_base = in_range_base;
    nir_variable* a = nir_variable_create(shader.b.shader, nir_var_uniform,
                                          glsl_array_type_get(glsl_array_type_get(glsl_atomic_uint_type, 3), 2), "a");
    a->data.binding = 2;
    a->data.offset = 8;
    nir_builder& b = shader.b;
    shader.output(b.atomic_counter_read_deref(&shader.element(a)->def));
    const shader_program program;
    ASSERT_TRUE(glsl_nir_lower_atomic_counter_derefs(b.shader, program, true));
    // a[1][2]: 8 + 2·4 + 1·12 bytes in buffer 2; under range_base the 8 moves there (weighted by 100).
    EXPECT_EQ(shader.run(nir_intrinsic_atomic_counter_read, 1, 2), in_range_base ? 20u + 2000 + 800 : 28u + 2000);
  }
}

// A counter that the shader reaches through a local copy has no buffer or offset of its own to take.
TEST(atomic_counter_derefs, counters_of_other_variables_keep_their_dereference) {
  indexed_access shader;
  nir_builder& b = shader.b;
  nir_variable* local =
      nir_local_variable_create(b.impl, glsl_array_type_get(glsl_array_type_get(glsl_atomic_uint_type, 3), 2), "local");
  nir_def* read = b.atomic_counter_read_deref(&shader.element(local)->def);
  shader.output(read);
  const shader_program program;
  EXPECT_FALSE(glsl_nir_lower_atomic_counter_derefs(b.shader, program, true));
  EXPECT_EQ(read->parent_instr->as<nir_intrinsic_instr>()->intrinsic, nir_intrinsic_atomic_counter_read_deref);
}

}  // namespace
}  // namespace brelind
