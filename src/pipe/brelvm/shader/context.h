// What the emitters of NIR's instructions share while one shader is translated.
#pragma once

#include <optional>

#include "pipe/brelvm/shader/translate.h"
#include "pipe/brelvm/shader/values.h"

namespace brelind {

// An emitter's answer to an intrinsic: its components, or nothing if the intrinsic is not one of its own.
using brelvm_emitted = std::optional<brelvm_components>;

struct brelvm_nir_context {
  brelvm_nir_context(jit_module_state& state, const nir_shader& shader, const brelvm_shader_params& params);

  jit_module_state& state;
  const nir_shader& shader;
  const nir_function_impl& impl;
  const brelvm_shader_params& params;
  brelvm_exec_mask exec;
  const unsigned length;
  brelvm_nir_values values;

  jit_value uint_src(const nir_src& src, unsigned component = 0) const { return values.get(src, component).as_uint(); }

  // Resources are chosen one at a time. `emit` gets a scalar index and the mask of the lanes that have it, once for
  // each index that occurs, and gives `count` components of `bit_size` bits.
  using indexed_emitter = function_ref<brelvm_components(const jit_value& index, const jit_value& lanes)>;
  brelvm_components for_each_index(const jit_value& index, unsigned count, unsigned bit_size, indexed_emitter emit);

  // A descriptor set and a binding, or an address, as the first active lane has them.
  brelvm_handle handle(const nir_src& src) const;
};

brelvm_components brelvm_emit_tex(brelvm_nir_context& ctx, const nir_tex_instr& tex);
brelvm_emitted brelvm_emit_image_op(brelvm_nir_context& ctx, const nir_intrinsic_instr& instr);
brelvm_emitted brelvm_emit_subgroup_op(brelvm_nir_context& ctx, const nir_intrinsic_instr& instr);

LLVMAtomicRMWBinOp brelvm_nir_atomic_rmw_op(nir_atomic_op op);

}  // namespace brelind
