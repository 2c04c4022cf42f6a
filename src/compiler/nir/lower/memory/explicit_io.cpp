#include "compiler/nir/lower/memory/explicit_io.h"

#include <algorithm>
#include <cstdint>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/memory/explicit_types.h"

namespace brelind {

namespace {

constexpr nir_intrinsic_op none = nir_num_intrinsics;

// The intrinsics that reach one kind of memory.
struct memory_ops {
  nir_intrinsic_op load;
  nir_intrinsic_op store = none;
  nir_intrinsic_op atomic = none;
  nir_intrinsic_op atomic_swap = none;
};

memory_ops ops_for(nir_variable_mode mode, nir_address_format format, bool can_reorder) {
  if (mode == nir_var_mem_shared)
    return {nir_intrinsic_load_shared, nir_intrinsic_store_shared, nir_intrinsic_shared_atomic,
            nir_intrinsic_shared_atomic_swap};
  if (mode == nir_var_mem_task_payload)
    return {nir_intrinsic_load_task_payload, nir_intrinsic_store_task_payload, nir_intrinsic_task_payload_atomic,
            nir_intrinsic_task_payload_atomic_swap};
  if (mode == nir_var_mem_push_const) return {nir_intrinsic_load_push_constant};
  if (mode == nir_var_uniform) return {nir_intrinsic_load_kernel_input};

  if (format == nir_address_format_2x32bit_global)
    return {nir_intrinsic_load_global_2x32, nir_intrinsic_store_global_2x32, nir_intrinsic_global_atomic_2x32,
            nir_intrinsic_global_atomic_swap_2x32};
  if (mode == nir_var_mem_ubo && format == nir_address_format_64bit_global_32bit_offset)
    return {nir_intrinsic_load_global_constant_offset};
  if (mode == nir_var_mem_ubo && format == nir_address_format_64bit_bounded_global)
    return {nir_intrinsic_load_global_constant_bounded};
  if (nir_address_format_is_global(format, mode)) {
    const bool is_constant =
        (mode & (nir_var_mem_ubo | nir_var_mem_constant)) || (mode == nir_var_mem_global && can_reorder);
    return {is_constant ? nir_intrinsic_load_global_constant : nir_intrinsic_load_global, nir_intrinsic_store_global,
            nir_intrinsic_global_atomic, nir_intrinsic_global_atomic_swap};
  }

  if (mode == nir_var_mem_ssbo)
    return {nir_intrinsic_load_ssbo, nir_intrinsic_store_ssbo, nir_intrinsic_ssbo_atomic,
            nir_intrinsic_ssbo_atomic_swap};
  if (mode == nir_var_function_temp) return {nir_intrinsic_load_scratch, nir_intrinsic_store_scratch};
  return {mode == nir_var_mem_constant ? nir_intrinsic_load_constant : nir_intrinsic_load_ubo};
}

struct byte_range {
  unsigned base = 0;
  unsigned size = UINT32_MAX;
};

// The size of a range of the type: one past 32 bits is as good as unbounded.
unsigned range_size(const glsl_type* type) {
  return unsigned(std::min<uint64_t>(glsl_type_explicit_size(type), UINT32_MAX));
}

// The bytes of its buffer that a deref may reach.
byte_range reachable_range(const nir_deref_instr* deref, nir_address_format format) {
  byte_range range = {0, range_size(deref->type)};
  for (; deref->deref_type != nir_deref_type_var; deref = deref->parent_deref()) {
    if (deref->deref_type == nir_deref_type_cast) {
      const nir_def* addr = deref->parent.ssa;
      if (addr->as(nir_intrinsic_load_vulkan_descriptor)) break;
      if (addr->bit_size != 32 || nir_address_format_is_global(format, deref->modes)) return {};
      const nir_scalar offset = nir_scalar_skip_movs_and_vecs({deref->parent.ssa, addr->num_components - 1u});
      if (!offset.is_const()) return {};
      range.base += offset.const_uint();
      break;
    }
    const glsl_type* parent = deref->parent_deref()->type;
    if (deref->deref_type == nir_deref_type_struct) {
      range.base += parent->fields()[deref->field_index].offset;
      continue;
    }
    const unsigned stride = nir_deref_array_stride(deref), length = glsl_type_length_of(parent);
    if (stride && deref->has_index() && deref->array_index.ssa->is_const())
      range.base += stride * deref->array_index.ssa->const_uint();
    else if (stride && length && deref->deref_type != nir_deref_type_ptr_as_array)
      range.size += stride * (length - 1);
    else
      return {};
  }
  return range;
}

// The lowering of one load, store or atomic. The deref's value stands for its address.
class memory_access {
 public:
  memory_access(nir_builder& b, nir_intrinsic_instr& instr, nir_address_format format)
      : b_(b),
        instr_(instr),
        deref_(*instr.deref()),
        format_(format),
        scalar_size_(deref_.type->bit_size() / 8),
        alignment_(nir_deref_explicit_alignment(&deref_, true).value_or(nir_alignment{scalar_size_, 0})) {}

  void lower() {
    const unsigned stride = std::max(deref_.type->explicit_stride, scalar_size_);
    const bool by_component = instr_.num_components > 1 && (stride > scalar_size_ || is_bounded());
    nir_def* value = is_store() ? instr_.src[1].ssa : nullptr;
    if (is_block()) {
      lower_block(value);
    } else if (value && by_component) {
      for (unsigned i : set_bits(instr_.write_mask())) build({i * stride, 1, b_.channel(value, i), 1});
    } else if (value) {
      build({0, instr_.num_components, value, instr_.write_mask()});
    } else if (by_component) {
      auto load = [&](unsigned i) { return build({i * stride, 1}); };
      nir_def_rewrite_uses(&instr_.def, nir_build_components(b_, instr_.num_components, load));
    } else {
      nir_def_rewrite_uses(&instr_.def, build({0, instr_.def.num_components}));
    }
    nir_instr_remove(&instr_);
  }

 private:
  // All of the access, or one component of it.
  struct piece {
    unsigned offset;
    unsigned components;
    nir_def* value = nullptr;  // of a store
    unsigned write_mask = 0;
    nir_def* element = nullptr;  // scalars beyond `offset`, for an offset known only when the shader runs
  };

  bool is_bounded() const { return format_ == nir_address_format_64bit_bounded_global; }
  bool is_store() const {
    return instr_.intrinsic == nir_intrinsic_store_deref || instr_.intrinsic == nir_intrinsic_store_deref_block_intel;
  }
  bool is_block() const {
    return instr_.intrinsic == nir_intrinsic_load_deref_block_intel ||
           instr_.intrinsic == nir_intrinsic_store_deref_block_intel;
  }

  // A subgroup's block access: component c of invocation i is scalar i + c * (subgroup size) of the block, so that
  // the subgroup as a whole reads or writes one stretch of memory per component.
  void lower_block(nir_def* value) {
    nir_def* invocation = b_.load_subgroup_invocation();
    nir_def* size = b_.load_subgroup_size();
    const auto element = [&](unsigned c) { return c ? b_.iadd(invocation, b_.imul_imm(size, c)) : invocation; };
    if (value) {
      for (unsigned c : set_bits(instr_.write_mask()))
        build({.offset = 0, .components = 1, .value = b_.channel(value, c), .write_mask = 1, .element = element(c)});
      return;
    }
    auto load = [&](unsigned c) { return build({.offset = 0, .components = 1, .element = element(c)}); };
    nir_def_rewrite_uses(&instr_.def, nir_build_components(b_, instr_.num_components, load));
  }

  nir_def* build(const piece& part) {
    nir_variable_mode modes = deref_.modes;
    if (modes & nir_var_shader_temp) modes = (modes & ~nir_var_shader_temp) | nir_var_function_temp;
    nir_def* addr = nir_build_addr_iadd_imm(b_, &deref_.def, format_, deref_.modes, part.offset);
    if (part.element) {
      nir_def* bytes = b_.u2u(b_.imul_imm(part.element, scalar_size_), nir_address_format_offset_bit_size(format_));
      addr = nir_build_addr_iadd(b_, addr, format_, deref_.modes, bytes);
    }
    return build_for_modes(part, addr, modes);
  }

  // Builds both branches, and joins their results if the access has any.
  nir_def* branch(nir_def* condition, function_ref<nir_def*()> taken, function_ref<nir_def*()> otherwise) {
    if (instr_.info().has_dest) return b_.if_else(condition, taken, otherwise);
    b_.if_else(condition, [&] { taken(); }, [&] { otherwise(); });
    return nullptr;
  }

  nir_def* build_for_modes(const piece& part, nir_def* addr, nir_variable_mode modes) {
    if (std::has_single_bit(+modes)) return build_for_mode(part, addr, modes);
    if (nir_address_format_is_global(format_, nir_var_none)) return build_for_mode(part, addr, nir_var_mem_global);
    const nir_variable_mode first = modes & nir_var_function_temp ? nir_var_function_temp : nir_var_mem_shared;
    return branch(
        build_runtime_addr_mode_check(b_, addr, first), [&] { return build_for_mode(part, addr, first); },
        [&] { return build_for_modes(part, addr, modes & ~first); });
  }

  nir_intrinsic_op choose_op(nir_variable_mode mode) const {
    const memory_ops ops = ops_for(mode, format_, instr_.access() & ACCESS_CAN_REORDER);
    switch (instr_.intrinsic) {
      case nir_intrinsic_load_deref:
      case nir_intrinsic_load_deref_block_intel: return ops.load;
      case nir_intrinsic_store_deref:
      case nir_intrinsic_store_deref_block_intel: return ops.store;
      case nir_intrinsic_deref_atomic: return ops.atomic;
      default: return ops.atomic_swap;
    }
  }

  void add_address(std::vector<nir_operand>& sources, nir_intrinsic_op op, nir_def* addr, nir_variable_mode mode) {
    if (op == nir_intrinsic_load_global_constant_offset || op == nir_intrinsic_load_global_constant_bounded) {
      sources.insert(sources.end(), {b_.pack_64_2x32(b_.trim(addr, 2)), addr_to_offset(b_, addr, format_)});
      if (is_bounded()) sources.push_back(b_.channel(addr, 2));
    } else if (nir_address_format_is_global(format_, mode)) {
      sources.push_back(addr_to_global(b_, addr, format_));
    } else {
      if (!nir_address_format_is_offset(format_, mode)) sources.push_back(addr_to_index(b_, addr, format_));
      sources.push_back(addr_to_offset(b_, addr, format_));
    }
  }

  byte_range range_of(nir_intrinsic_op op) const {
    switch (op) {
      case nir_intrinsic_load_ubo: return reachable_range(&deref_, format_);
      case nir_intrinsic_load_constant: return {0, unsigned(b_.shader->constant_data.size())};
      case nir_intrinsic_load_kernel_input: return {0, b_.shader->num_uniforms};
      case nir_intrinsic_load_push_constant: return {0, range_size(deref_.root_variable()->type)};
      default: return {};
    }
  }

  nir_def* build_for_mode(const piece& part, nir_def* addr, nir_variable_mode mode) {
    // Only the shader sees these, so Booleans can keep its own form there; in buffers they are 0 or 1.
    const bool is_private = mode & (nir_var_mem_shared | nir_var_function_temp);
    const bool is_boolean = (part.value ? part.value->bit_size : instr_.def.bit_size) == 1;
    const nir_intrinsic_op op = choose_op(mode);
    assert(op != none);

    std::vector<nir_operand> sources;
    if (part.value)
      sources.push_back(!is_boolean ? part.value : is_private ? b_.b2b32(part.value) : b_.b2i32(part.value));
    add_address(sources, op, addr, mode);
    if (instr_.has_atomic_op())
      for (const nir_src& operand : instr_.src.subspan(1)) sources.push_back(operand.ssa);

    // A block access reaches beyond the deref's own type.
    const byte_range range = part.element && op == nir_intrinsic_load_ubo ? byte_range{} : range_of(op);
    // An offset known only when the shader runs keeps the alignment of one scalar.
    const unsigned align_mul = part.element ? std::min(alignment_.mul, scalar_size_) : alignment_.mul;
    const nir_intrinsic_args args = {.components = part.components,
                                     .bit_size = 8 * scalar_size_,
                                     .access = instr_.access(),
                                     .align_mul = align_mul,
                                     .align_offset = (alignment_.offset + part.offset) % align_mul,
                                     .atomic_op = instr_.has_atomic_op() ? instr_.atomic_op() : nir_atomic_op{},
                                     .range = range.size,
                                     .range_base = range.base,
                                     .write_mask = part.write_mask};
    auto emit = [&] { return &b_.intrinsic(op, sources, args)->def; };
    auto zero = [&] { return part.value ? nullptr : b_.imm_zero(part.components, args.bit_size); };
    const bool needs_check = is_bounded() && op != nir_intrinsic_load_global_constant_bounded;
    nir_def* result = needs_check ? branch(addr_is_in_bounds(b_, addr, scalar_size_), emit, zero) : emit();
    if (part.value || !is_boolean) return result;
    return is_private ? b_.b2b1(result) : b_.ine(result, 0);
  }

  nir_builder& b_;
  nir_intrinsic_instr& instr_;
  nir_deref_instr& deref_;
  nir_address_format format_;
  unsigned scalar_size_;
  nir_alignment alignment_;
};

nir_def* variable_address(nir_builder& b, const nir_variable& var, nir_address_format format) {
  const nir_variable_mode mode = var.data.mode;
  const unsigned bit_size = nir_address_format_bit_size(format);
  if (!nir_address_format_is_global(format, mode)) {
    const uint64_t tag = format == nir_address_format_62bit_generic ? nir_generic_address_tag(mode) : 0;
    return b.imm_int(tag | var.data.driver_location, bit_size);
  }
  const nir_intrinsic_op op = mode == nir_var_mem_shared     ? nir_intrinsic_load_shared_base_ptr
                              : mode == nir_var_mem_global   ? nir_intrinsic_load_global_base_ptr
                              : mode == nir_var_mem_constant ? nir_intrinsic_load_constant_base_ptr
                                                             : nir_intrinsic_load_scratch_base_ptr;
  const nir_intrinsic_args args = {.components = nir_address_format_num_components(format),
                                   .bit_size = bit_size,
                                   .base = mode == nir_var_function_temp};
  return nir_build_addr_iadd_imm(b, &b.intrinsic(op, {}, args)->def, format, mode, var.data.driver_location);
}

nir_def* runtime_array_length(nir_builder& b, const nir_intrinsic_instr& query, nir_address_format format) {
  nir_def* addr = query.src[0].ssa;
  nir_def* size = nir_address_format_is_global(format, nir_var_mem_ssbo)
                      ? b.channel(addr, 2)
                      : b.get_ssbo_size(addr_to_index(b, addr, format), {.access = query.access()});
  return b.udiv_imm(b.usub_sat(size, addr_to_offset(b, addr, format)), query.deref()->type->explicit_stride);
}

bool lower_deref(nir_builder& b, nir_deref_instr& deref, nir_address_format format) {
  if (deref.modes == nir_var_uniform && (deref.type->is_sampler() || deref.type->is_texture())) return false;
  if (!deref.def.is_unused())
    nir_def_rewrite_uses(&deref.def, nir_explicit_io_address_from_deref(b, &deref, deref.parent.ssa, format));
  nir_instr_remove(&deref);
  return true;
}

bool lower_intrinsic(nir_builder& b, nir_intrinsic_instr& instr, nir_variable_mode modes, nir_address_format format) {
  if (instr.intrinsic == nir_intrinsic_launch_mesh_workgroups_with_payload_deref) {
    if (!(modes & nir_var_mem_task_payload)) return false;
    const nir_variable& payload = *instr.deref(1)->var;
    b.launch_mesh_workgroups(instr.src[0].ssa,
                             {.base = int(payload.data.driver_location), .range = range_size(payload.type)});
    nir_instr_remove(&instr);
    return true;
  }
  if (instr.src.empty() || !instr.deref() || !instr.deref()->mode_may_be(modes)) return false;
  switch (instr.intrinsic) {
    case nir_intrinsic_load_deref:
    case nir_intrinsic_store_deref:
    case nir_intrinsic_load_deref_block_intel:
    case nir_intrinsic_store_deref_block_intel:
    case nir_intrinsic_deref_atomic:
    case nir_intrinsic_deref_atomic_swap: memory_access(b, instr, format).lower(); return true;
    case nir_intrinsic_deref_buffer_array_length:
      nir_def_replace(&instr.def, runtime_array_length(b, instr, format));
      return true;
    case nir_intrinsic_deref_mode_is:
      if (nir_address_format_is_global(format, nir_var_none))
        nir_intrinsic_change_op(&instr, nir_intrinsic_addr_mode_is);
      else
        nir_def_replace(&instr.def, build_runtime_addr_mode_check(b, instr.src[0].ssa, instr.memory_modes()));
      return true;
    default: return false;
  }
}

}  // namespace

nir_def* nir_explicit_io_address_from_deref(nir_builder& b, nir_deref_instr* deref, nir_def* parent,
                                            nir_address_format format) {
  if (deref->deref_type == nir_deref_type_var) return variable_address(b, *deref->var, format);
  if (deref->deref_type == nir_deref_type_struct) {
    const int offset = deref->parent_deref()->type->fields()[deref->field_index].offset;
    return nir_build_addr_iadd_imm(b, parent, format, deref->modes, offset);
  }
  if (!deref->has_index()) return parent;

  const unsigned stride = nir_deref_array_stride(deref), bit_size = nir_address_format_offset_bit_size(format);
  nir_def* index = deref->array_index.ssa;
  nir_def* offset = deref->in_bounds && deref->deref_type == nir_deref_type_array
                        ? b.u2u(b.amul_imm(b.u2u(index, 32), stride), bit_size)
                        : b.amul_imm(b.i2i(index, bit_size), stride);
  return nir_build_addr_iadd(b, parent, format, deref->modes, offset);
}

bool nir_lower_explicit_io(nir_shader* shader, nir_variable_mode modes, nir_address_format format) {
  return nir_run_on_impls(shader, {}, [&](nir_function_impl& impl) {
    std::vector<nir_instr*> pending;
    for (nir_instr& instr : impl.each())
      if (instr.is<nir_deref_instr>() || instr.is<nir_intrinsic_instr>()) pending.push_back(&instr);

    // Backwards, so that each access and each step still sees the chain above it.
    nir_builder b(&impl);
    bool progress = false;
    for (; !pending.empty(); pending.pop_back()) {
      b.cursor = nir_before_instr(pending.back());
      if (auto* deref = pending.back()->as<nir_deref_instr>())
        progress |= deref->mode_may_be(modes) && lower_deref(b, *deref, format);
      else
        progress |= lower_intrinsic(b, pending.back()->to<nir_intrinsic_instr>(), modes, format);
    }
    return progress;
  });
}

}  // namespace brelind
