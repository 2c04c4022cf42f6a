// Questions about deref chains: their steps from root to leaf, their uses, and whether two of them alias.
#pragma once

#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

// The steps of a chain, root first, without trivial casts. Short chains allocate nothing.
class nir_deref_path {
 public:
  explicit nir_deref_path(nir_deref_instr* leaf);

  // The views point into the path, so a path made for the loop over them must outlive it: views of a temporary
  // are refused.
  std::span<nir_deref_instr* const> steps() const& {
    return {size_ > inline_steps ? long_.data() : short_.data(), size_};
  }
  std::span<nir_deref_instr* const> after_root() const& { return steps().subspan(1); }
  void steps() const&& = delete;
  void after_root() const&& = delete;
  nir_deref_instr* root() const { return steps().front(); }
  nir_deref_instr* leaf() const { return steps().back(); }
  nir_deref_instr* operator[](size_t index) const { return steps()[index]; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t inline_steps = 6;
  size_t size_ = 0;
  std::array<nir_deref_instr*, inline_steps> short_ = {};
  std::vector<nir_deref_instr*> long_;
};

// A deref whose path is built on first use and shared by copies, for comparing one deref with many.
struct nir_deref_and_path {
  nir_deref_instr* deref = nullptr;
  nir_deref_path* path = nullptr;
};
const nir_deref_path& nir_deref_and_path_get_path(nir_deref_and_path* deref, const void* mem_ctx);

enum nir_deref_compare_result : uint8_t {
  nir_derefs_do_not_alias = 0,
  nir_derefs_equal_bit = 1 << 0,  // comes with all the others
  nir_derefs_may_alias_bit = 1 << 1,
  nir_derefs_a_contains_b_bit = 1 << 2,
  nir_derefs_b_contains_a_bit = 1 << 3,
};
BRELIND_ENUM_FLAGS(nir_deref_compare_result);

nir_deref_compare_result nir_compare_deref_paths(const nir_deref_path& a, const nir_deref_path& b);
nir_deref_compare_result nir_compare_derefs(nir_deref_instr* a, nir_deref_instr* b);
nir_deref_compare_result nir_compare_derefs_and_paths(const void* mem_ctx, nir_deref_and_path* a,
                                                      nir_deref_and_path* b);

// A cast that changes neither modes, type nor the shape of the pointer.
bool nir_deref_cast_is_trivial(const nir_deref_instr* cast);
// Whether the chain has a cast or an index that is not constant.
bool nir_deref_instr_has_indirect(const nir_deref_instr* deref);
bool nir_deref_instr_has_const_out_of_bounds_index(const nir_deref_instr* deref);

enum nir_deref_use_options : uint8_t {
  nir_deref_use_simple_only = 0,
  nir_deref_use_allow_memcpy_src = 1 << 0,
  nir_deref_use_allow_memcpy_dst = 1 << 1,
  nir_deref_use_allow_atomics = 1 << 2,
};
BRELIND_ENUM_FLAGS(nir_deref_use_options);

// Whether the deref, or one derived from it, is used as anything but the address of a load, store or copy.
bool nir_deref_instr_has_complex_use(const nir_deref_instr* deref,
                                     nir_deref_use_options options = nir_deref_use_simple_only);

// Removes the deref (which may be null) and then its parents, as long as they are unused.
bool nir_deref_instr_remove_if_unused(nir_deref_instr* deref);

// The bytes between the elements that this step indexes; 0 when the type has no explicit layout.
unsigned nir_deref_array_stride(const nir_deref_instr* deref);
unsigned nir_deref_struct_field_offset(const glsl_type* type, glsl_type_size_align_func size_align,
                                       unsigned field_index);

}  // namespace brelind
