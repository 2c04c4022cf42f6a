// Loads, stores and atomics on buffers, shared and scratch memory, and register arrays.
// Nothing but a global address reaches outside its memory: such a load gives zeros, and such a write is dropped.
#pragma once

#include <unordered_map>

#include "pipe/brelvm/shader/context.h"

namespace brelind {

class brelvm_nir_memory {
 public:
  explicit brelvm_nir_memory(brelvm_nir_context& ctx);

  brelvm_emitted emit(const nir_intrinsic_instr& instr);

 private:
  struct range {
    jit_value base, size;    // scalars; a range without them is all of memory
    jit_value lane_offsets;  // if each lane has a range of its own
    jit_value lanes;         // if only these may write
  };
  // `offset` is the index of the source with the offset or address.
  using operation = brelvm_components (brelvm_nir_memory::*)(const nir_intrinsic_instr&, const range&, unsigned offset);

  void open_constant_windows();
  jit_value open_constant_window(unsigned buffer, unsigned bytes);
  range buffer_range(const jit_ptr<brelvm_jit_buffer>& buffer, unsigned element_bytes) const;
  range scratch_range();
  // Room for `count` values of `type` in private memory.
  jit_value private_storage(brelvm_vec_type type, unsigned count, const char* name);
  brelvm_components on_buffer(const nir_intrinsic_instr& instr, unsigned index_src, operation apply);
  brelvm_components load_constant_buffer(const nir_intrinsic_instr& instr);

  jit_value byte_offset(const nir_intrinsic_instr& instr, unsigned src) const;
  brelvm_components load(const nir_intrinsic_instr& instr, const range& memory, unsigned offset_src);
  brelvm_components store(const nir_intrinsic_instr& instr, const range& memory, unsigned offset_src);
  brelvm_components atomic(const nir_intrinsic_instr& instr, const range& memory, unsigned offset_src);
  brelvm_components size(const nir_intrinsic_instr&, const range& memory, unsigned) { return {memory.size}; }

  // The addresses of `bytes` at `offset`, and the lanes that may write there.
  std::pair<jit_value, jit_value> destination(const range& memory, const jit_value& offset, unsigned bytes) const;
  void store_run(jit_list<jit_value> components, const jit_value& addresses, const jit_value& writing);

  jit_value declare_register(const nir_intrinsic_instr& declaration);
  brelvm_components access_register(const nir_intrinsic_instr& instr, bool is_store, bool is_indirect);

  brelvm_nir_context& ctx_;
  jit_module_state& state_;
  jit_value zeros_;  // what a load from outside reads instead
  jit_value scratch_;
  uint64_t stack_bytes_ = 0, scratch_used_ = 0;              // of private memory, when there is a scratch area
  std::array<jit_value, BRELVM_MAX_CONST_BUFFERS> windows_;  // where constant offsets need no test
  std::unordered_map<const nir_def*, jit_value> registers_;
};

}  // namespace brelind
