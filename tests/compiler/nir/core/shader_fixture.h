// A fragment shader under construction, which must be valid when the test ends.
#pragma once

#include <gtest/gtest.h>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/print.h"

namespace brelind {

// Tests build through `b`, whose cursor moves along as they add instructions, and the helpers read
// and write at offset zero. `shader` owns what `b` points to.
class shader_fixture : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(nir_validation_errors(shader.get()), "") << nir_shader_to_string(shader.get()); }

  nir_def* input(unsigned components = 1, unsigned bit_size = 32) {
    return b.load_input(0, {.components = components, .bit_size = bit_size});
  }
  nir_def* condition() { return b.load_front_face(); }
  nir_intrinsic_instr* output(nir_def* value) { return b.store_output(value, 0); }

  // A loop that counts to `limit`; returns the counter's phi.
  nir_phi_instr* counting_loop(nir_def* limit) {
    nir_def* zero = b.imm_int(0);
    // Set only while the loop body is built, and the phi needs it as its second source. Hence the
    // sources are added after the loop, one for each way into the header.
    nir_def* next;
    nir_phi_instr* phi = nir_phi_instr_create(b.shader);
    nir_def_init(phi, &phi->def, 1, 32);
    nir_loop* loop = b.loop([&] {
      nir_builder_instr_insert(b, phi);
      b.break_if(b.ige(&phi->def, limit));
      next = b.iadd(&phi->def, 1);
    });
    nir_phi_instr_add_src(phi, loop->block_before(), zero);
    nir_phi_instr_add_src(phi, next->block(), next);
    return phi;
  }

  template <typename T>
  unsigned count() const {
    unsigned total = 0;
    for ([[maybe_unused]] T& instr : b.impl->each<T>()) total++;
    return total;
  }

  // The order of these three matters: the types outlive the shader, and `shader` is initialised
  // from `b`.
  glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, nullptr);
  tree_ptr<nir_shader> shader{b.shader};
};

}  // namespace brelind
