/*
 * Checks how shared memory is laid out, how constant initialisers compare and which varyings and
 * uniforms may be removed. Three of the tests call the function under test on types, constants or
 * variables built by hand. The uniform test links a whole program through test_program instead and
 * reads the outcome from the variables left in the linked NIR.
 */
#include "compiler/glsl/link/filters.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "compiler/nir/core/constant.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/types/shader_slots.h"
#include "link_fixture.h"

namespace brelind {
namespace {

TEST(link_callbacks, shared_memory_takes_the_size_of_each_vector_and_aligns_three_as_four) {
  struct layout_case {
    const glsl_type* type;
    unsigned size, align;
  };
  // The size is components times component bytes, and the alignment is the same product with three
  // components counted as four: three 16-bit floats take 6 bytes and align to 8. A bool counts as
  // 4 bytes.
  const layout_case cases[] = {
      {glsl_float16_vector_type(3), 6, 8},
      {glsl_float_vector_type(3), 12, 16},
      {glsl_double_vector_type(1), 8, 8},
      {glsl_bool_vector_type(1), 4, 4},
      {glsl_vector_type(GLSL_TYPE_UINT8, 2), 2, 2},
      {glsl_uint64_vector_type(3), 24, 32},
      {glsl_int_vector_type(4), 16, 16},
  };
  for (const layout_case& c : cases) {
    const glsl_size_align layout = shared_memory_type_layout(c.type);
    EXPECT_EQ(layout.size, c.size) << glsl_type_name_of(c.type);
    EXPECT_EQ(layout.align, c.align) << glsl_type_name_of(c.type);
  }
}

TEST(link_callbacks, constant_initializers_are_equal_element_by_element) {
  // Two arrays of three floats, whose elements the cases change.
  struct array_constant {
    std::array<nir_constant, 3> storage{};
    std::array<nir_constant*, 3> elements{};
    nir_constant whole{};
    explicit array_constant(size_t count) {
      for (size_t i = 0; i < 3; i++) {
        storage[i].values[0].as_float32 = float(i);
        elements[i] = &storage[i];
      }
      // The span and the pointers refer to this object's own arrays, so a copy would still point
      // into its source.
      whole.elements = std::span(elements.data(), count);
    }
  };
  array_constant a(3), b(3);
  EXPECT_TRUE(link_constant_initializers_equal(&a.whole, &b.whole));
  // Only the last element differs, 2.0 against 5.0, so a comparison that stops early would miss
  // it.
  b.storage[2].values[0].as_float32 = 5.0f;
  EXPECT_FALSE(link_constant_initializers_equal(&a.whole, &b.whole));
  array_constant shorter(2);
  EXPECT_FALSE(link_constant_initializers_equal(&a.whole, &shorter.whole));
  array_constant null(3);
  // The elements still match those of a; the flag alone must make the two unequal.
  null.whole.is_null_constant = true;
  EXPECT_FALSE(link_constant_initializers_equal(&a.whole, &null.whole));
}

TEST(link_callbacks, separable_stages_keep_their_generic_varyings) {
  nir_variable generic, point_size;
  generic.data.location = VARYING_SLOT_VAR0 + 3;
  point_size.data.location = VARYING_SLOT_PSIZ;
  for (bool separate : {false, true}) {
    // The generic slot may go only when the stages are linked together; point size may go in both
    // modes.
    EXPECT_EQ(link_removable_varying_filter(generic, separate), !separate);
    EXPECT_TRUE(link_removable_varying_filter(point_size, separate));
  }
}

// Unreferenced uniforms go, but not the members of laid-out blocks or uniforms that the shader initialises.
TEST(link_callbacks, unreferenced_uniforms_that_stay_active) {
  glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX, R"(#version 460
    layout(std140) uniform Laid { vec4 laid; };
    layout(packed) uniform Packed { vec4 packed_member; };
    uniform float initialised = 2.0;
    uniform float plain;
    void main() { gl_Position = vec4(0); })"}});
  ASSERT_TRUE(program.link(context.ctx)) << program.log();
  const nir_shader* shader = program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir.get();
  // The blocks have no instance name, so they are found by the type name of the interface that a
  // variable belongs to.
  const auto has_block = [&](std::string_view name) {
    for (const nir_variable& var : shader->variables)
      if (var.interface_type && name == glsl_type_name_of(var.interface_type)) return true;
    return false;
  };
  EXPECT_TRUE(has_block("Laid"));
  EXPECT_FALSE(has_block("Packed"));
  EXPECT_TRUE(variable_named(shader, "initialised"));
  EXPECT_FALSE(variable_named(shader, "plain"));
}

}  // namespace
}  // namespace brelind
