// The inputs and outputs of a stage, whether reached through variables or lowered, and the vertices that a geometry
// shader emits. An index beyond its variable reads zero and writes nothing.
#pragma once

#include "pipe/brelvm/shader/context.h"
#include "pipe/brelvm/shader/gs_streams.h"

namespace brelind {

class brelvm_nir_stage_io {
 public:
  brelvm_nir_stage_io(brelvm_nir_context& ctx, brelvm_shader_outputs& outputs);

  brelvm_emitted emit(const nir_intrinsic_instr& instr);
  // After the last instruction: closes the open primitives.
  void finish();

 private:
  // What an instruction reads or writes.
  struct access {
    bool is_output = false, is_fb_fetch = false;
    unsigned location = 0;                    // of the variable, like the next two
    unsigned first_slot = 0, slot_count = 0;  // driver locations
    jit_value vertex, slot, channel;          // the slot counts from first_slot, and the channel may lie beyond it
  };
  // One 32-bit word of an access.
  struct word {
    brelvm_io_address at;
    jit_value inside;
  };

  access variable_of(const nir_intrinsic_instr& instr) const;
  access access_of(const nir_intrinsic_instr& instr) const;
  word word_of(const access& where, unsigned index) const;
  void for_each_place(const access& where, const brelvm_io_address& at,
                      function_ref<void(unsigned slot, unsigned channel, const jit_value& chosen)> visit) const;

  jit_value fetch(const access& where, const brelvm_io_address& at, const brelvm_interp_point& point);
  brelvm_components load(const nir_intrinsic_instr& instr, const brelvm_interp_point& point = {});
  void store_word(const access& where, unsigned index, const jit_value& value);
  void store(const nir_intrinsic_instr& instr, const nir_src& data);

  brelvm_nir_context& ctx_;
  jit_module_state& state_;
  brelvm_shader_outputs& outputs_;
  brelvm_gs_streams streams_;
};

}  // namespace brelind
