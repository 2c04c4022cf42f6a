// Turns a draw into an indexed draw of a primitive type that its consumer has, with the provoking vertex where the
// consumer expects it.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/types/primitive.h"

namespace brelind {

enum index_provoking_vertex : uint8_t { INDEX_PV_FIRST, INDEX_PV_LAST };

class index_conversion {
 public:
  // For `count` input vertices or indices. Bit p of `prim_mask` says that the consumer draws primitive type p.
  index_conversion(uint32_t prim_mask, vorl_prim prim, uint32_t count, index_provoking_vertex in_pv,
                   index_provoking_vertex out_pv);

  vorl_prim out_prim() const { return out_prim_; }
  // How many indices come out. An incomplete last primitive is dropped.
  uint64_t out_count() const { return uint64_t{group_count_} * group_size_; }

  // The smallest index size, 2 or 4, that holds the generated indices without reaching a restart value.
  unsigned generated_index_size(uint32_t start) const { return uint64_t{start} + count_ < UINT16_MAX ? 2 : 4; }

  // Out is uint16_t or uint32_t, and In one of those or uint8_t.
  template <class Out>
  void generate(uint32_t start, Out* out) const;
  template <class In, class Out>
  void translate(const In* in, Out* out) const;
  // Loops, fans, polygons and quads begin anew after each restart value, and the output is padded with that value.
  // In other primitives it is copied like any index.
  template <class In, class Out>
  void translate_with_restart(const In* in, uint32_t restart_index, Out* out) const;

 private:
  static constexpr unsigned max_group_size = 6;

  // Where one output index comes from: `offset`, plus `step` for each group before it.
  struct position {
    int8_t offset, step;
  };

  uint32_t groups_in(uint32_t count) const;
  template <class Out, class Fetch>
  Out* write_groups(uint32_t count, uint32_t groups, Fetch fetch, Out* out) const;

  vorl_prim prim_, out_prim_;
  uint32_t count_;
  unsigned group_size_, first_group_needs_, group_step_;
  uint32_t group_count_;
  std::array<position, max_group_size> patterns_[2];  // For even and odd groups.
};

}  // namespace brelind
