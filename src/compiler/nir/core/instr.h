// NIR instructions, the SSA values that they define and the sources through which they use others.
// A source is on its value's use list exactly while its instruction is in a block.
#pragma once

#include <cassert>
#include <span>

#include "compiler/nir/core/intrinsics.h"
#include "compiler/nir/core/variable.h"
#include "util/containers/intrusive_list.h"

namespace brelind {

struct nir_alu_instr;
struct nir_block;
struct nir_def;
struct nir_function;
struct nir_if;
struct nir_instr;
struct nir_intrinsic_instr;
struct nir_shader;

// One use of a value, by an instruction or as the condition of an if.
struct nir_src : list_node<> {
  nir_def* ssa = nullptr;

  bool is_if() const { return parent_ & if_tag; }
  nir_instr* parent_instr() const { return is_if() ? nullptr : reinterpret_cast<nir_instr*>(parent_); }
  nir_if* parent_if() const { return is_if() ? reinterpret_cast<nir_if*>(parent_ - if_tag) : nullptr; }
  void set_parent(nir_instr* instr) { parent_ = reinterpret_cast<uintptr_t>(instr); }
  void set_parent(nir_if* node) { parent_ = reinterpret_cast<uintptr_t>(node) | if_tag; }

  // The using instruction, if it is a T.
  template <typename T>
  T* user() const;

 private:
  static constexpr uintptr_t if_tag = 1;
  uintptr_t parent_ = 0;
};

constexpr unsigned NIR_NO_INDEX = ~0u;

// An SSA value, embedded in the instruction that defines it.
struct nir_def {
  nir_instr* parent_instr = nullptr;
  intrusive_list<nir_src> uses;
  unsigned index = NIR_NO_INDEX;  // given on first insertion; below the body's ssa_alloc
  uint8_t num_components = 0;
  uint8_t bit_size = 0;
  bool divergent = true;
  bool invariant_in_loop = false;

  // The defining instruction, if it is a T, or an ALU instruction or intrinsic of that operation.
  template <typename T>
  T* as() const;
  nir_alu_instr* as(nir_op op) const;
  nir_intrinsic_instr* as(nir_intrinsic_op op) const;

  nir_block* block() const;
  bool is_const() const;
  bool is_undef() const;
  bool is_unused() const { return uses.empty(); }
  bool has_single_use() const { return uses.is_singular(); }

  // A component of a value that is_const().
  nir_const_value const_value(unsigned component = 0) const;
  uint64_t const_uint(unsigned component = 0) const {
    return nir_const_value_as_uint(const_value(component), bit_size);
  }
  int64_t const_int(unsigned component = 0) const { return nir_const_value_as_int(const_value(component), bit_size); }
  double const_float(unsigned component = 0) const {
    return nir_const_value_as_float(const_value(component), bit_size);
  }
};

// One component of a value.
struct nir_scalar {
  nir_def* def = nullptr;
  unsigned comp = 0;

  bool is_const() const { return def->is_const(); }
  uint64_t const_uint() const { return def->const_uint(comp); }
  int64_t const_int() const { return def->const_int(comp); }
  double const_float() const { return def->const_float(comp); }

  // What this component of an ALU result reads from source `index`, which is per-component or scalar.
  nir_scalar alu_src(unsigned index) const;

  bool operator==(const nir_scalar&) const = default;
};

enum nir_instr_type : uint8_t {
  nir_instr_type_alu,
  nir_instr_type_deref,
  nir_instr_type_call,
  nir_instr_type_tex,
  nir_instr_type_intrinsic,
  nir_instr_type_load_const,
  nir_instr_type_jump,
  nir_instr_type_undef,
  nir_instr_type_phi,
  nir_instr_type_parallel_copy,
  nir_instr_type_debug_info,
};

// Instructions live in their shader's instruction allocator; make them with the nir_*_instr_create functions.
struct nir_instr : list_node<> {
  nir_block* block = nullptr;  // stale once the instruction is removed
  nir_instr_type kind;
  uint8_t pass_flags = 0;  // scratch for the running pass
  unsigned index = 0;      // valid under nir_metadata_instr_index

  // Down-casts that give null for another kind or operation.
  template <typename T>
  T* as() {
    return is<T>() ? static_cast<T*>(this) : nullptr;
  }
  template <typename T>
  const T* as() const {
    return is<T>() ? static_cast<const T*>(this) : nullptr;
  }
  nir_alu_instr* as(nir_op op);
  nir_intrinsic_instr* as(nir_intrinsic_op op);

  // Down-casts for when the kind is known.
  template <typename T>
  T& to() {
    assert(is<T>());
    return static_cast<T&>(*this);
  }
  template <typename T>
  const T& to() const {
    assert(is<T>());
    return static_cast<const T&>(*this);
  }

  template <typename T>
  bool is() const {
    if constexpr (std::is_same_v<T, nir_instr>)
      return true;
    else
      return kind == T::static_kind;
  }

  // Neighbours in the block; null at its ends.
  nir_instr* next() const { return list_next(const_cast<nir_instr&>(*this)); }
  nir_instr* prev() const { return list_prev(const_cast<nir_instr&>(*this)); }
  bool is_inserted() const { return list_is_linked(*this); }

 protected:
  explicit nir_instr(nir_instr_type kind) : kind(kind) {}
};

template <nir_instr_type Kind>
struct nir_instr_of_kind : nir_instr {
  static constexpr nir_instr_type static_kind = Kind;
  nir_instr_of_kind() : nir_instr(Kind) {}
};

using nir_swizzle = std::array<uint8_t, NIR_MAX_COMPONENTS>;
constexpr nir_swizzle NIR_IDENTITY_SWIZZLE = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct nir_alu_src : nir_src {
  nir_swizzle swizzle = NIR_IDENTITY_SWIZZLE;  // the source component for each component read

  nir_scalar scalar(unsigned component) const { return {ssa, swizzle[component]}; }
};

// The float-controls bits that an instruction carries itself: preserve signed zeros, infinities and NaNs.
constexpr unsigned NIR_FP_FAST_MATH_MASK = 0x1ff;

struct nir_alu_instr : nir_instr_of_kind<nir_instr_type_alu> {
  nir_op op;
  bool exact : 1 = false;  // no rewrite may change the result
  bool no_signed_wrap : 1 = false;
  bool no_unsigned_wrap : 1 = false;
  uint16_t fp_fast_math : 9 = 0;
  nir_def def;
  std::span<nir_alu_src> src;

  const nir_op_info& info() const { return nir_op_infos[op]; }
};

struct nir_deref_instr : nir_instr_of_kind<nir_instr_type_deref> {
  nir_deref_type deref_type;
  bool in_bounds = false;  // array, ptr_as_array
  nir_variable_mode modes = nir_var_none;
  const glsl_type* type = nullptr;
  nir_variable* var = nullptr;  // var
  nir_src parent;               // all but var
  nir_src array_index;          // array, ptr_as_array
  unsigned field_index = 0;     // struct
  unsigned ptr_stride = 0;      // cast
  unsigned align_mul = 0;
  unsigned align_offset = 0;
  nir_def def;

  bool has_index() const { return deref_type == nir_deref_type_array || deref_type == nir_deref_type_ptr_as_array; }
  bool mode_may_be(nir_variable_mode mask) const { return modes & mask; }
  bool mode_must_be(nir_variable_mode mask) const { return !(modes & ~mask); }

  // Null for a variable, and for a cast of something that is not a deref.
  nir_deref_instr* parent_deref() const {
    return deref_type == nir_deref_type_var ? nullptr : parent.ssa->as<nir_deref_instr>();
  }

  // The variable at the root of the chain; null when a cast lies on the way.
  nir_variable* root_variable() const {
    const nir_deref_instr* step = this;
    while (step && step->deref_type != nir_deref_type_var)
      step = step->deref_type == nir_deref_type_cast ? nullptr : step->parent_deref();
    return step ? step->var : nullptr;
  }
};

struct nir_call_instr : nir_instr_of_kind<nir_instr_type_call> {
  nir_function* callee = nullptr;
  nir_src indirect_callee;  // unset for a direct call
  std::span<nir_src> params;
};

struct nir_tex_src : nir_src {
  nir_tex_src_type src_type = nir_tex_src_coord;
};

using nir_tg4_offsets = std::array<std::array<int8_t, 2>, 4>;
constexpr nir_tg4_offsets NIR_DEFAULT_TG4_OFFSETS = {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};

// All of a texture instruction but its sources and result, so that it can be copied and compared in one piece.
struct nir_tex_params {
  nir_texop op = nir_texop_tex;
  glsl_sampler_dim sampler_dim = GLSL_SAMPLER_DIM_1D;
  nir_alu_type dest_type = nir_type_invalid;
  uint8_t coord_components = 0;  // with the array layer
  bool is_array = false;
  bool is_shadow = false;
  bool is_new_style_shadow = false;  // the comparison gives one component, not four
  bool is_sparse = false;            // the result has a further component, the residency code
  uint8_t gather_component = 0;
  bool layer_has_derivative = false;
  bool is_gather_implicit_lod = false;
  bool texture_non_uniform = false;
  bool sampler_non_uniform = false;
  nir_tg4_offsets tg4_offsets = NIR_DEFAULT_TG4_OFFSETS;
  unsigned texture_index = 0;
  unsigned sampler_index = 0;
  uint32_t backend_flags = 0;

  bool operator==(const nir_tex_params&) const = default;
};

struct nir_tex_instr : nir_instr_of_kind<nir_instr_type_tex>, nir_tex_params {
  nir_def def;
  std::span<nir_tex_src> src;

  nir_tex_params& params() { return *this; }
  const nir_tex_params& params() const { return *this; }

  // The position of the source of that type, or -1.
  int src_index(nir_tex_src_type type) const {
    for (size_t i = 0; i < src.size(); i++)
      if (src[i].src_type == type) return static_cast<int>(i);
    return -1;
  }

  // The value of the source of that type, or null.
  nir_def* find(nir_tex_src_type type) const {
    const int i = src_index(type);
    return i < 0 ? nullptr : src[i].ssa;
  }
};

struct nir_intrinsic_instr : nir_instr_of_kind<nir_instr_type_intrinsic> {
  nir_intrinsic_op intrinsic;
  uint8_t num_components = 0;  // of the sources and result whose size the table leaves open
  std::array<uint32_t, NIR_INTRINSIC_MAX_INDICES> const_index = {};
  const char* name = nullptr;  // for dumps
  nir_def def;                 // only if info().has_dest
  std::span<nir_src> src;

  const nir_intrinsic_info& info() const { return nir_intrinsic_infos[intrinsic]; }
  nir_deref_instr* deref(unsigned src_index = 0) const { return src[src_index].ssa->as<nir_deref_instr>(); }

  bool has_index(nir_index_kind kind) const { return info().index_map[kind] != 0; }
  unsigned index_slot(nir_index_kind kind) const {
    assert(has_index(kind));
    return info().index_map[kind] - 1;
  }

  // base(), set_base() and has_base(), and so on for every kind of index.
#define NIR_INDEX(name, type)                                                                          \
  type name() const { return nir_index_decode<type>(const_index[index_slot(nir_index_##name)]); }      \
  void set_##name(type value) { const_index[index_slot(nir_index_##name)] = nir_index_encode(value); } \
  bool has_##name() const { return has_index(nir_index_##name); }
#include "compiler/nir/core/index_list.inc"

  // The largest power of two that divides the offset.
  unsigned align() const { return align_offset() ? 1u << std::countr_zero(align_offset()) : align_mul(); }
  void set_align(unsigned mul, unsigned offset) {
    set_align_mul(mul);
    set_align_offset(offset);
  }
};

struct nir_load_const_instr : nir_instr_of_kind<nir_instr_type_load_const> {
  nir_def def;
  std::span<nir_const_value> value;
};

struct nir_jump_instr : nir_instr_of_kind<nir_instr_type_jump> {
  nir_jump_type type;
  nir_src condition;                 // goto_if
  nir_block* target = nullptr;       // goto, goto_if
  nir_block* else_target = nullptr;  // goto_if
};

struct nir_undef_instr : nir_instr_of_kind<nir_instr_type_undef> {
  nir_def def;
};

struct nir_phi_src : list_node<> {
  nir_block* pred = nullptr;
  nir_src src;

  // The phi source that embeds `use`, whose parent must be a phi.
  static nir_phi_src& of(const nir_src& use);
};

struct nir_phi_instr : nir_instr_of_kind<nir_instr_type_phi> {
  intrusive_list<nir_phi_src> srcs;
  nir_def def;

  nir_phi_src* src_from(const nir_block* pred) const {
    for (nir_phi_src& source : srcs)
      if (source.pred == pred) return &source;
    return nullptr;
  }
};

struct nir_parallel_copy_entry : list_node<> {
  bool src_is_reg = false;
  bool dest_is_reg = false;
  nir_src src;
  nir_def dest_def;  // unless dest_is_reg
  nir_src dest_reg;  // if dest_is_reg
};

struct nir_parallel_copy_instr : nir_instr_of_kind<nir_instr_type_parallel_copy> {
  intrusive_list<nir_parallel_copy_entry> entries;
};

enum nir_debug_info_type : uint8_t { nir_debug_info_src_loc, nir_debug_info_string };

struct nir_debug_info_instr : nir_instr_of_kind<nir_instr_type_debug_info> {
  nir_debug_info_type type;
  nir_src filename;  // a source location whose line is not 0
  unsigned line = 0;
  unsigned column = 0;
  unsigned spirv_offset = 0;
  nir_def def;             // a string
  std::span<char> string;  // followed by a zero
};

template <typename T>
T* nir_src::user() const {
  return is_if() ? nullptr : parent_instr()->as<T>();
}

template <typename T>
T* nir_def::as() const {
  return parent_instr->as<T>();
}

inline nir_alu_instr* nir_instr::as(nir_op op) {
  auto* alu = as<nir_alu_instr>();
  return alu && alu->op == op ? alu : nullptr;
}

inline nir_intrinsic_instr* nir_instr::as(nir_intrinsic_op op) {
  auto* intrinsic = as<nir_intrinsic_instr>();
  return intrinsic && intrinsic->intrinsic == op ? intrinsic : nullptr;
}

inline nir_alu_instr* nir_def::as(nir_op op) const { return parent_instr->as(op); }
inline nir_intrinsic_instr* nir_def::as(nir_intrinsic_op op) const { return parent_instr->as(op); }
inline nir_block* nir_def::block() const { return parent_instr->block; }
inline bool nir_def::is_const() const { return parent_instr->is<nir_load_const_instr>(); }
inline bool nir_def::is_undef() const { return parent_instr->is<nir_undef_instr>(); }
inline nir_const_value nir_def::const_value(unsigned component) const {
  return parent_instr->to<nir_load_const_instr>().value[component];
}

inline nir_scalar nir_scalar::alu_src(unsigned index) const {
  const auto& alu = def->parent_instr->to<nir_alu_instr>();
  return alu.src[index].scalar(alu.info().input_sizes[index] ? 0 : comp);
}

// Creation. The instruction is in no block and its sources are unset: assign their `ssa` before inserting it.
// Only constants and undefs come with their value initialised; the others need nir_def_init.
nir_alu_instr* nir_alu_instr_create(nir_shader* shader, nir_op op);
nir_deref_instr* nir_deref_instr_create(nir_shader* shader, nir_deref_type type);
nir_call_instr* nir_call_instr_create(nir_shader* shader, nir_function* callee);
nir_tex_instr* nir_tex_instr_create(nir_shader* shader, unsigned num_srcs);
nir_intrinsic_instr* nir_intrinsic_instr_create(nir_shader* shader, nir_intrinsic_op op);
nir_load_const_instr* nir_load_const_instr_create(nir_shader* shader, unsigned num_components, unsigned bit_size);
nir_jump_instr* nir_jump_instr_create(nir_shader* shader, nir_jump_type type);
nir_undef_instr* nir_undef_instr_create(nir_shader* shader, unsigned num_components, unsigned bit_size);
nir_phi_instr* nir_phi_instr_create(nir_shader* shader);
nir_parallel_copy_instr* nir_parallel_copy_instr_create(nir_shader* shader);
nir_debug_info_instr* nir_debug_info_instr_create(nir_shader* shader, nir_debug_info_type type, unsigned length);

void nir_def_init(nir_instr* instr, nir_def* def, unsigned num_components, unsigned bit_size);

// These keep the use lists right whether or not the instruction is in a block.
nir_phi_src* nir_phi_instr_add_src(nir_phi_instr* phi, nir_block* pred, nir_def* value);
void nir_phi_instr_remove_src(nir_phi_src* source);
void nir_tex_instr_add_src(nir_tex_instr* tex, nir_tex_src_type type, nir_def* value);
void nir_tex_instr_remove_src(nir_tex_instr* tex, unsigned index);
void nir_instr_init_src(nir_instr* instr, nir_src* src, nir_def* value);
void nir_instr_clear_src(nir_src* src);

// Appends an empty entry, which the copy owns.
nir_parallel_copy_entry* nir_parallel_copy_add_entry(nir_parallel_copy_instr* copy);

// Copies value and swizzle into a source that is on no use list.
inline void nir_alu_src_copy(nir_alu_src* dest, const nir_alu_src& src) {
  dest->ssa = src.ssa;
  dest->swizzle = src.swizzle;
}

// Makes a source that is on a use list read another value.
inline void nir_src_rewrite(nir_src* src, nir_def* value) {
  list_remove(*src);
  src->ssa = value;
  value->uses.push_back(*src);
}

void nir_def_rewrite_uses(nir_def* def, nir_def* replacement);
// Leaves alone the uses between the definition and `after` (inclusive), which lies in the same block.
void nir_def_rewrite_uses_after(nir_def* def, nir_def* replacement, nir_instr* after);
// Rewrites all uses and removes the defining instruction.
void nir_def_replace(nir_def* def, nir_def* replacement);

// Takes the instruction out of its block and its sources off their use lists. It stays allocated.
void nir_instr_remove(nir_instr* instr);
void nir_instr_free(nir_instr* instr);
void nir_instr_free_list(intrusive_list<nir_instr>& list);

// The one value that the instruction defines; null when it has none, and for a parallel copy.
nir_def* nir_instr_def(const nir_instr* instr);

// Calls `visit(nir_src&)` for each source. A visitor that returns bool stops the walk with false, which is then
// the result.
template <typename Visit>
bool nir_foreach_src(nir_instr* instr, Visit&& visit) {
  auto one = [&](nir_src& src) {
    if constexpr (std::is_void_v<decltype(visit(src))>) {
      visit(src);
      return true;
    } else {
      return static_cast<bool>(visit(src));
    }
  };
  auto all = [&](auto sources) {
    for (nir_src& src : sources)
      if (!one(src)) return false;
    return true;
  };
  switch (instr->kind) {
    case nir_instr_type_alu: return all(instr->to<nir_alu_instr>().src);
    case nir_instr_type_tex: return all(instr->to<nir_tex_instr>().src);
    case nir_instr_type_intrinsic: return all(instr->to<nir_intrinsic_instr>().src);
    case nir_instr_type_deref: {
      auto& deref = instr->to<nir_deref_instr>();
      return deref.deref_type == nir_deref_type_var ||
             (one(deref.parent) && (!deref.has_index() || one(deref.array_index)));
    }
    case nir_instr_type_call: {
      auto& call = instr->to<nir_call_instr>();
      return (!call.indirect_callee.ssa || one(call.indirect_callee)) && all(call.params);
    }
    case nir_instr_type_jump: {
      auto& jump = instr->to<nir_jump_instr>();
      return jump.type != nir_jump_goto_if || one(jump.condition);
    }
    case nir_instr_type_phi:
      for (nir_phi_src& source : instr->to<nir_phi_instr>().srcs)
        if (!one(source.src)) return false;
      return true;
    case nir_instr_type_parallel_copy:
      for (nir_parallel_copy_entry& entry : instr->to<nir_parallel_copy_instr>().entries)
        if (!one(entry.src) || (entry.dest_is_reg && !one(entry.dest_reg))) return false;
      return true;
    case nir_instr_type_debug_info: {
      auto& debug = instr->to<nir_debug_info_instr>();
      return debug.type != nir_debug_info_src_loc || debug.line == 0 || one(debug.filename);
    }
    case nir_instr_type_load_const:
    case nir_instr_type_undef: break;
  }
  return true;
}

// Calls `visit(nir_def&)` for each value that the instruction defines.
template <typename Visit>
void nir_foreach_def(nir_instr* instr, Visit&& visit) {
  if (auto* copy = instr->as<nir_parallel_copy_instr>()) {
    for (nir_parallel_copy_entry& entry : copy->entries)
      if (!entry.dest_is_reg) visit(entry.dest_def);
  } else if (nir_def* def = nir_instr_def(instr)) {
    visit(*def);
  }
}

}  // namespace brelind
