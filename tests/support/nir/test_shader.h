// A shader to build by hand in a test, with its own compiler options.
#pragma once

#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/print.h"
#include "support/nir/pass_check.h"

namespace brelind {

struct nir_test_shader {
  explicit nir_test_shader(gl_shader_stage stage = VORL_SHADER_FRAGMENT)
      : b(nir_builder_init_simple_shader(stage, &options)) {}

  // Each call reads or writes a slot of its own.
  nir_def* input(unsigned components = 1, unsigned bit_size = 32, nir_alu_type type = nir_type_float) {
    return b.load_input(
        0, {.components = components, .bit_size = bit_size, .dest_type = type, .io_semantics = {.location = inputs++}});
  }
  nir_def* int_input(unsigned components = 1, unsigned bit_size = 32) {
    return input(components, bit_size, nir_type_int);
  }
  nir_intrinsic_instr* output(nir_def* value, nir_alu_type type = nir_type_uint) {
    const unsigned slot = std::exchange(outputs, outputs + div_round_up(value->num_components * 2u, 4));
    return b.store_output(value, 0, {.io_semantics = {.location = slot}, .src_type = type});
  }

  // A phi at the top of the loop being built; give it its sources once the loop is closed.
  nir_phi_instr* loop_phi(unsigned bit_size = 32) {
    nir_phi_instr* phi = nir_phi_instr_create(b.shader);
    nir_def_init(phi, &phi->def, 1, bit_size);
    nir_builder_instr_insert(b, phi);
    return phi;
  }
  void close_phi(nir_phi_instr* phi, nir_def* initial, nir_def* carried) {
    const auto& loop = phi->block->parent->to<nir_loop>();
    nir_phi_instr_add_src(phi, loop.block_before(), initial);
    nir_phi_instr_add_src(phi, loop.last_body_block(), carried);
  }

  // Of an opcode or an intrinsic.
  unsigned count(auto op) const {
    unsigned total = 0;
    for (nir_instr& instr : b.impl->each()) total += instr.as(op) != nullptr;
    return total;
  }
  // Of a kind of instruction: count<nir_phi_instr>().
  template <typename T>
  unsigned count() const {
    unsigned total = 0;
    for (const nir_instr& instr : b.impl->each()) total += instr.is<T>();
    return total;
  }

  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  nir_builder b;
  tree_ptr<nir_shader> shader{b.shader};
  unsigned inputs = 0;
  unsigned outputs = 0;
};

}  // namespace brelind
