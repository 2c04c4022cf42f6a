// Where the values of a NIR function live in generated code. One that the lanes share is a scalar, any other a vector.
// Phis, and values that are read outside the branch or loop that defines them, pass through variables.
#pragma once

#include <vector>

#include "compiler/nir/core/shader.h"
#include "pipe/brelvm/shader/exec_mask.h"

namespace brelind {

// The components of one value. Booleans are jit_bool; the type of any other is whatever made it, of the right width.
using brelvm_components = std::vector<jit_value>;

// A variable for one component; it starts as zero.
class brelvm_nir_variable {
 public:
  brelvm_nir_variable(jit_module_state& state, unsigned bit_size, unsigned length);

  jit_value load() const;
  // With a lane mask, the other lanes keep what they hold.
  void store(const jit_value& value, const jit_value& mask = {}) const;
  void clear() const { variable_.store(0); }

 private:
  jit_var variable_;
  bool is_bool_;
};

class brelvm_nir_values {
 public:
  // The divergence of `impl` must be marked, and its values and blocks numbered.
  brelvm_nir_values(jit_module_state& state, const nir_function_impl& impl, const brelvm_exec_mask& exec);

  jit_value get(const nir_src& src, unsigned component = 0) const;
  brelvm_components get_all(const nir_src& src) const;
  // Components beyond the value's own are dropped, and missing ones are zero.
  void set(const nir_def& def, brelvm_components components);

  // Before an if or a loop, for the block that follows it, so that nothing lives on from an earlier iteration.
  void clear_phis(const nir_block& block) const;
  // At the end of `from`. Unless `masked`, it overwrites all lanes.
  void leave_block(const nir_block& from, bool masked) const;
  void enter_block(const nir_block& block);

 private:
  using variables = std::vector<brelvm_nir_variable>;

  struct entry {
    brelvm_components components;
    unsigned last_block = 0;  // of the list that defines it
    variables phi;
    variables latest;    // for uses beyond last_block
    variables per_lane;  // likewise, behind a loop that the lanes leave at different times
  };

  void plan(const nir_cf_node_list& list);
  void plan(const nir_def& def, unsigned last_block);
  variables make_variables(const nir_def& def, bool divergent) const;
  bool escapes(const nir_src& use) const;

  jit_module_state& state_;
  const brelvm_exec_mask& exec_;
  const unsigned length_;
  std::vector<entry> entries_;
};

}  // namespace brelind
