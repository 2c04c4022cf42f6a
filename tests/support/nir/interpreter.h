// Runs one invocation of a NIR shader, as the oracle for passes: results must be equal before and after.
// Whatever a test leaves unset (inputs, uniforms, buffers, system values, texels) gets a small value from the seed.
#pragma once

#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "compiler/nir/core/shader.h"

namespace brelind {

// A component of a varying, the same whether it is reached through a variable or a lowered intrinsic. A 64-bit
// component takes two, and is found under the first.
struct nir_io_key {
  int location = 0;
  unsigned component = 0;
  unsigned vertex = 0;  // of arrayed IO; for the outputs of a geometry shader, the count of earlier vertices
  unsigned index = 0;   // the dual-source index

  auto operator<=>(const nir_io_key&) const = default;
};

// 32-bit words by byte offset.
using nir_buffer_words = std::map<uint64_t, uint32_t>;

struct nir_run_inputs {
  uint32_t seed = 0;
  std::map<nir_io_key, nir_const_value> inputs;
  std::map<nir_intrinsic_op, std::vector<nir_const_value>> system_values;
  std::map<std::string, std::vector<nir_const_value>> uniforms;  // by variable name, flattened to components
  std::map<unsigned, nir_buffer_words> ubos;                     // by index; a block variable's is its binding
  std::map<unsigned, nir_buffer_words> ssbos;

  // Offered every texture instruction and intrinsic first. Returns true after writing the result, if there is one.
  using value_reader = function_ref<const nir_const_value*(const nir_def*)>;
  function_ref<bool(const nir_instr&, value_reader, nir_const_value* result)> intercept;
};

struct nir_run_result {
  std::map<nir_io_key, uint64_t> outputs;      // the bits of every component written; NaNs are made canonical
  std::map<unsigned, nir_buffer_words> ssbos;  // only the words written
  nir_buffer_words global_memory;
  std::vector<std::string> effects;  // vertices emitted, image stores and the like, in order
  bool discarded = false;            // outputs are then empty
  std::string error;                 // an instruction that cannot be run, or a loop that does not end

  bool operator==(const nir_run_result&) const = default;

  // These throw for a component that was not written.
  uint32_t output_uint(int location, unsigned component = 0) const {
    return uint32_t(outputs.at({location, component}));
  }
  float output_float(int location, unsigned component = 0) const {
    return std::bit_cast<float>(output_uint(location, component));
  }
};
std::ostream& operator<<(std::ostream& out, const nir_run_result& result);

// Undefined values, unwritten variables and reads out of bounds give zero; writes out of bounds are dropped.
// The invocation is alone in its subgroup, and derivatives are zero.
nir_run_result nir_interpret(const nir_shader* shader, const nir_run_inputs& inputs = {});

inline constexpr unsigned nir_max_subgroup_invocations = 128;

// Runs one subgroup, an invocation for each element of `invocations`, in lock step through structured control
// flow: a subgroup intrinsic sees the invocations that reach it together. Only those marked in `active` run; the
// others have empty results. An invocation that reads the value of one outside the group gets a made-up value.
// The entry point must call no function.
std::vector<nir_run_result> nir_interpret_subgroup(const nir_shader* shader,
                                                   std::span<const nir_run_inputs> invocations,
                                                   const std::vector<bool>& active);

}  // namespace brelind
