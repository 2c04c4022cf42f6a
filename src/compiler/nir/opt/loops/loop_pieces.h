// A loop taken apart at its exits, from which any number of iterations can be laid out in its place.
// The values that the loop carries live in registers meanwhile; the caller puts them back into SSA form.
#pragma once

#include "compiler/nir/analysis/loop_analysis.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {

struct nir_shader;

class nir_loop_pieces {
 public:
  // What one iteration does at an exit.
  enum class outcome : uint8_t { stays, leaves, tested };

  // The loop must have been analysed, and not be complex.
  nir_loop_pieces(nir_function_impl& impl, nir_loop& loop);
  // Removes the loop.
  ~nir_loop_pieces();
  nir_loop_pieces(const nir_loop_pieces&) = delete;
  nir_loop_pieces& operator=(const nir_loop_pieces&) = delete;

  // What follows a tested exit, later iterations included, nests in the branch that stays.
  void add_iteration(function_ref<outcome(const nir_loop_exit&)> decide);
  // A loop for the iterations that are left.
  nir_loop* add_remainder();

 private:
  struct section {
    const nir_loop_exit* exit;
    nir_cf_list before;
    nir_cf_list leaving;
    nir_cf_list staying;
  };

  void paste(const nir_cf_list& piece) { b_.cursor = nir_cf_paste_copy(piece, b_.cursor, *b_.impl, &copies_); }
  // The leaving branch ends in a break out of `remainder`, the loop around the cursor, when there is one.
  nir_if* add_test(const section& part, nir_loop* remainder);

  nir_loop& loop_;
  std::vector<section> sections_;
  nir_cf_list tail_;
  nir_remap_table copies_;  // the latest copy of each value
  nir_builder b_;
};

}  // namespace brelind
