// How translated code reaches the inputs and outputs of its stage, whose layout only the caller knows.
// Data travels in 32-bit floats, as its bits if it is of another type. A fetch may give a scalar that all lanes share.
#pragma once

#include "pipe/brelvm/core/flow.h"
#include "pipe/interface/limits.h"

namespace brelind {

// The variables that a shader's outputs end up in, by driver location. Those that it never writes do not exist.
// A fragment shader's depth lies in channel 2 of its slot, and its stencil reference in channel 1.
struct brelvm_shader_outputs {
  std::array<std::array<jit_var, 4>, PIPE_MAX_SHADER_OUTPUTS> slots;
  unsigned length = 0;  // of the vectors; set by the translation

  // Zero where nothing is written.
  jit_vec4 load(jit_module_state& state, unsigned slot) const {
    return jit_vec4_of([&](unsigned channel) {
      const jit_var& variable = slots[slot][channel];
      return variable.exists() ? variable.load() : state.zero(jit_f32.lanes(length));
    });
  }
};

// One channel of an input or output. Each index is unsigned and 32 bits wide: a constant, a scalar or a vector.
struct brelvm_io_address {
  jit_value vertex;   // exists only for what is arrayed by vertex; the interface must bound it
  jit_value slot;     // a driver location; always below PIPE_MAX_SHADER_INPUTS
  jit_value channel;  // always below 4
};

// In these interfaces a `mask` is a lane mask of 32-bit lanes, and a count is a vector.

class brelvm_tcs_iface {
 public:
  virtual jit_value fetch_input(const brelvm_io_address& at) = 0;
  virtual jit_value fetch_output(const brelvm_io_address& at) = 0;
  virtual void store_output(const brelvm_io_address& at, const jit_value& vector, const jit_value& mask) = 0;

 protected:
  ~brelvm_tcs_iface() = default;
};

class brelvm_tes_iface {
 public:
  virtual jit_value fetch_input(const brelvm_io_address& at) = 0;

 protected:
  ~brelvm_tes_iface() = default;
};

class brelvm_gs_iface {
 public:
  virtual jit_value fetch_input(const brelvm_io_address& at) = 0;
  // `total_vertices` have gone to the stream before this one, fewer than the shader's maximum in the lanes of `mask`.
  virtual void emit_vertex(const brelvm_shader_outputs& outputs, const jit_value& total_vertices, const jit_value& mask,
                           unsigned stream) = 0;
  // In the lanes of `mask`, primitive number `primitives` ends with `vertices`, at least one.
  virtual void end_primitive(const jit_value& vertices, const jit_value& primitives, const jit_value& mask,
                             unsigned stream) = 0;
  virtual void epilogue(const jit_value& total_vertices, const jit_value& primitives, unsigned stream) = 0;

 protected:
  ~brelvm_gs_iface() = default;
};

// A mesh shader's outputs are arrayed by vertex or primitive (the `vertex` of an address), and the workgroup shares
// them, so they live where the caller keeps them.
class brelvm_mesh_iface {
 public:
  virtual jit_value fetch_output(const brelvm_io_address& at) = 0;
  virtual void store_output(const brelvm_io_address& at, const jit_value& vector, const jit_value& mask) = 0;
  // Each count is as the first lane of `mask` has it; none if the mask is empty.
  virtual void set_counts(const jit_value& vertices, const jit_value& primitives, const jit_value& mask) = 0;

 protected:
  ~brelvm_mesh_iface() = default;
};

class brelvm_task_iface {
 public:
  // The numbers of mesh workgroups along x, y and z, as the first lane of `mask` has them.
  virtual void launch(const std::array<jit_value, 3>& groups, const jit_value& mask) = 0;

 protected:
  ~brelvm_task_iface() = default;
};

// Where in its pixel an input is evaluated.
struct brelvm_interp_point {
  enum { declared, centroid, sample, offset } kind = declared;
  jit_value sample_index;
  std::array<jit_value, 2> offsets;
};

class brelvm_fs_iface {
 public:
  // `first_slot` is that of the variable, whose qualifiers hold for all its slots.
  virtual jit_value interp(const brelvm_io_address& at, unsigned first_slot, const brelvm_interp_point& point) = 0;
  // What the target of a FRAG_RESULT_* holds.
  virtual jit_vec4 fb_fetch(unsigned location) = 0;

 protected:
  ~brelvm_fs_iface() = default;
};

}  // namespace brelind
