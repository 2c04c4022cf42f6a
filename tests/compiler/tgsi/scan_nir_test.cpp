/*
 * Builds a small NIR fragment shader that reads one channel of an input array and writes it to a
 * colour output, then checks the TGSI-style summary that the scan makes of it.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "compiler/tgsi/scan.h"

namespace brelind {
namespace {

TEST(tgsi_scan, summarises_nir_varyings) {
  const glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, nullptr);
  const tree_ptr<nir_shader> shader(b.shader);
  nir_variable* input = nir_variable_create(b.shader, nir_var_shader_in, glsl_array_type_get(glsl_ivec2_type, 2), "in");
  input->data.location = VARYING_SLOT_VAR3;
  input->data.component = 2;
  input->data.interpolation = INTERP_MODE_NONE;
  nir_variable* second_source =
      nir_variable_create_at_location(b.shader, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_int_type);
  second_source->data.index = 1;
  b.store(second_source, b.channel(b.load(b.deref_array(b.deref_var(input), 1)), 1));

  tgsi_scan_result scan;
  nir_scan_shader_info(shader.get(), &scan, false);
  // Element 1 of the array lies one slot past VAR3. Channel 1 of a variable that starts at
  // component 2 is channel 3, so only w is used, and element 0 is not read.
  EXPECT_EQ(scan.input_semantic_index[1], 13);
  EXPECT_EQ(scan.input_interpolation[1], TGSI_INTERPOLATE_CONSTANT);
  EXPECT_EQ(scan.input_usage[0], 0);
  EXPECT_EQ(scan.input_usage[1], TGSI_WRITEMASK_W);
  EXPECT_EQ(scan.output_semantic_index[0], 1);
  EXPECT_EQ(scan.output_usage[0], TGSI_WRITEMASK_X);
}

}  // namespace
}  // namespace brelind
