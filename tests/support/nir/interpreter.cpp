#include "support/nir/interpreter.h"

#include <stdexcept>

#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "support/nir/machine_memory.h"
#include "util/hash.h"

namespace brelind {
namespace {

constexpr unsigned max_blocks_run = 200'000;
constexpr unsigned default_buffer_bytes = 256;

using vector_value = std::array<nir_const_value, NIR_MAX_COMPONENTS>;

struct invocation_ended {};

struct call_frame {
  std::vector<vector_value> params;
  std::vector<vector_value> values;  // by value index
  std::map<std::pair<const nir_def*, uint64_t>, vector_value> registers;
};

nir_const_value apply_atomic(nir_atomic_op op, unsigned bits, nir_const_value old, nir_const_value x,
                             nir_const_value swapped) {
  auto fold = [&](nir_op alu) { return nir_fold_scalar(alu, bits, {old, x}); };
  switch (op) {
    case nir_atomic_op_iadd: return fold(nir_op_iadd);
    case nir_atomic_op_imin: return fold(nir_op_imin);
    case nir_atomic_op_umin: return fold(nir_op_umin);
    case nir_atomic_op_imax: return fold(nir_op_imax);
    case nir_atomic_op_umax: return fold(nir_op_umax);
    case nir_atomic_op_iand: return fold(nir_op_iand);
    case nir_atomic_op_ior: return fold(nir_op_ior);
    case nir_atomic_op_ixor: return fold(nir_op_ixor);
    case nir_atomic_op_fadd: return fold(nir_op_fadd);
    case nir_atomic_op_fmin: return fold(nir_op_fmin);
    case nir_atomic_op_fmax: return fold(nir_op_fmax);
    case nir_atomic_op_xchg: break;
    case nir_atomic_op_cmpxchg: return fold(nir_op_ieq).as_bool ? swapped : old;
    case nir_atomic_op_fcmpxchg: return fold(nir_op_feq).as_bool ? swapped : old;
    case nir_atomic_op_inc_wrap: return {old.as_uint64 >= x.as_uint64 ? 0 : old.as_uint64 + 1};
    case nir_atomic_op_dec_wrap:
      return {old.as_uint64 == 0 || old.as_uint64 > x.as_uint64 ? x.as_uint64 : old.as_uint64 - 1};
  }
  return x;
}

// The memory that a lowered access names, or nir_var_none.
nir_variable_mode addressed_memory(nir_intrinsic_op op) {
  // clang-format off
  switch (op) {
    case nir_intrinsic_load_ubo: case nir_intrinsic_load_ubo_vec4: return nir_var_mem_ubo;
    case nir_intrinsic_load_uniform: return nir_var_uniform;
    case nir_intrinsic_load_push_constant: return nir_var_mem_push_const;
    case nir_intrinsic_load_constant: return nir_var_mem_constant;
    case nir_intrinsic_load_scratch: case nir_intrinsic_store_scratch: return nir_var_function_temp;
    case nir_intrinsic_load_ssbo: case nir_intrinsic_store_ssbo:
    case nir_intrinsic_ssbo_atomic: case nir_intrinsic_ssbo_atomic_swap: return nir_var_mem_ssbo;
    case nir_intrinsic_load_shared: case nir_intrinsic_store_shared:
    case nir_intrinsic_shared_atomic: case nir_intrinsic_shared_atomic_swap: return nir_var_mem_shared;
    case nir_intrinsic_load_global: case nir_intrinsic_load_global_constant: case nir_intrinsic_store_global:
    case nir_intrinsic_global_atomic: case nir_intrinsic_global_atomic_swap: return nir_var_mem_global;
    default: return nir_var_none;
  }
  // clang-format on
}

class machine {
 public:
  machine(const nir_shader& shader, const nir_run_inputs& inputs)
      : shader_(shader), inputs_(inputs), memory_(shader, inputs) {}

  nir_run_result run() {
    try {
      for (const nir_variable& output : shader_.variables_of(nir_var_shader_out)) memory_.place_of(output);
      call(*nir_entrypoint_impl(&shader_), {});
    } catch (const invocation_ended&) {
    } catch (const std::exception& problem) {
      result_.error = problem.what();
    }
    memory_.collect(result_);
    return result_;
  }

 private:
  vector_value& value(const nir_def* def) { return frame_->values[def->index]; }
  uint64_t uint_of(const nir_src& src) { return value(src.ssa)[0].as_uint64; }
  // The value of a deref is its position in places_.
  nir_place place(const nir_src& src) { return places_.at(uint_of(src)); }

  void call(const nir_function_impl& impl, std::vector<vector_value> params) {
    call_frame frame = {std::move(params), std::vector<vector_value>(impl.ssa_alloc)};
    call_frame* caller = std::exchange(frame_, &frame);
    memory_.reset_locals(impl);
    const nir_block* previous = nullptr;
    for (const nir_block* block = impl.start_block(); block != impl.end_block;) {
      if (++blocks_run_ > max_blocks_run) throw std::runtime_error("the shader does not end");
      run_phis(*block, previous);
      for (nir_instr& instr : block->instrs) run(instr);
      previous = std::exchange(block, successor(*block));
    }
    frame_ = caller;
  }

  const nir_block* successor(const nir_block& block) {
    if (block.ends_in(nir_jump_halt)) throw invocation_ended{};
    if (block.ends_in(nir_jump_goto_if))
      return uint_of(block.jump()->condition) ? block.jump()->target : block.jump()->else_target;
    const nir_if* branch = block.jump() ? nullptr : nir_block_following_if(&block);
    return block.successors[branch && !uint_of(branch->condition)];
  }

  // All phis read their sources before any is written.
  void run_phis(const nir_block& block, const nir_block* previous) {
    std::vector<vector_value> incoming;
    for (nir_phi_instr& phi : block.phis()) incoming.push_back(value(phi.src_from(previous)->src.ssa));
    auto next = incoming.begin();
    for (nir_phi_instr& phi : block.phis()) value(&phi.def) = *next++;
  }

  void run(nir_instr& instr) {
    auto values_of = [&](const nir_def* def) -> const nir_const_value* { return value(def).data(); };
    nir_def* def = nir_instr_def(&instr);
    vector_value result = {};
    auto intercepted = [&] { return inputs_.intercept && inputs_.intercept(instr, values_of, result.data()); };
    switch (instr.kind) {
      case nir_instr_type_alu:
        nir_fold_alu_instr(&instr.to<nir_alu_instr>(), result.data(), shader_.info.float_controls_execution_mode,
                           values_of);
        break;
      case nir_instr_type_load_const: std::ranges::copy(instr.to<nir_load_const_instr>().value, result.begin()); break;
      case nir_instr_type_deref:
        places_.push_back(follow(instr.to<nir_deref_instr>()));
        result[0].as_uint64 = places_.size() - 1;
        break;
      case nir_instr_type_tex:
        if (!intercepted()) result = sample(instr.to<nir_tex_instr>());
        break;
      case nir_instr_type_intrinsic:
        if (!intercepted()) result = run_intrinsic(instr.to<nir_intrinsic_instr>());
        break;
      case nir_instr_type_call: {
        const auto& invocation = instr.to<nir_call_instr>();
        std::vector<vector_value> params;
        for (const nir_src& param : invocation.params) params.push_back(value(param.ssa));
        call(*invocation.callee->impl, std::move(params));
        break;
      }
      case nir_instr_type_parallel_copy: throw std::runtime_error("a parallel copy was left behind");
      case nir_instr_type_phi: return;
      default: break;
    }
    if (def) value(def) = result;
  }

  nir_place follow(const nir_deref_instr& deref) {
    if (deref.deref_type == nir_deref_type_var) return memory_.place_of(*deref.var);
    if (deref.deref_type == nir_deref_type_cast && deref.modes == nir_var_mem_global && !deref.parent_deref())
      return {.in = nir_place::bytes,
              .type = deref.type,
              .buffer = &memory_.buffer(deref.modes),
              .offset = uint_of(deref.parent)};

    nir_place parent = place(deref.parent);
    switch (deref.deref_type) {
      case nir_deref_type_array: return memory_.element(parent, uint_of(deref.array_index));
      case nir_deref_type_struct: return memory_.member(parent, deref.field_index);
      case nir_deref_type_array_wildcard: return memory_.element(parent, 0);
      case nir_deref_type_ptr_as_array:
        parent.offset += nir_const_value_as_int(value(deref.array_index.ssa)[0], deref.array_index.ssa->bit_size) *
                         nir_deref_array_stride(&deref);
        return parent;
      default: parent.type = deref.type; return parent;
    }
  }

  // The places that a deref stands for: several when it has wildcards.
  std::vector<nir_place> expand(const nir_deref_instr& deref) {
    const bool is_wildcard = deref.deref_type == nir_deref_type_array_wildcard;
    if (!deref.parent_deref() ||
        !(is_wildcard || deref.deref_type == nir_deref_type_array || deref.deref_type == nir_deref_type_struct))
      return {places_.at(value(&deref.def)[0].as_uint64)};
    std::vector<nir_place> places;
    for (const nir_place& parent : expand(*deref.parent_deref())) {
      if (is_wildcard)
        for (unsigned i = 0; i < glsl_type_length_of(parent.type); i++) places.push_back(memory_.element(parent, i));
      else
        places.push_back(deref.has_index() ? memory_.element(parent, uint_of(deref.array_index))
                                           : memory_.member(parent, deref.field_index));
    }
    return places;
  }

  uint64_t key_of(const nir_src& src) {
    if (src.ssa->as<nir_deref_instr>()) return place(src).identity;
    return hash_data64(value(src.ssa).data(), src.ssa->num_components * sizeof(nir_const_value));
  }

  vector_value made_up(uint64_t key, const nir_def& def, bool is_float) {
    vector_value result = {};
    for (unsigned c = 0; c < def.num_components; c++)
      result[c] = nir_test_value(nir_test_mix(key, inputs_.seed) + c, is_float, def.bit_size);
    return result;
  }

  // Depends on every operand, but not on their order.
  vector_value sample(const nir_tex_instr& tex) {
    uint64_t key = nir_test_mix(tex.op, tex.texture_index);
    for (const nir_tex_src& src : tex.src) key += nir_test_mix(src.src_type, key_of(src));
    return made_up(key, tex.def, nir_alu_type_base(tex.dest_type) == nir_type_float);
  }

  vector_value load(const nir_place& from, const nir_def& def) {
    vector_value result = {};
    for (unsigned c = 0; c < def.num_components; c++) result[c] = memory_.read(from, c, def.bit_size);
    return result;
  }

  // A load, a store of source `stored`, or an atomic whose operands are the last sources.
  vector_value access(const nir_intrinsic_instr& instr, const nir_place& at, unsigned stored = 0) {
    if (instr.has_write_mask()) {
      const nir_def* data = instr.src[stored].ssa;
      for (unsigned c : set_bits(instr.write_mask())) memory_.write(at, c, data->bit_size, value(data)[c]);
      return {};
    }
    const vector_value old = load(at, instr.def);
    if (instr.has_atomic_op()) {
      const bool swaps = instr.atomic_op() == nir_atomic_op_cmpxchg || instr.atomic_op() == nir_atomic_op_fcmpxchg;
      const auto operands = instr.src.last(swaps ? 2 : 1);
      memory_.write(at, 0, instr.def.bit_size,
                    apply_atomic(instr.atomic_op(), instr.def.bit_size, old[0], {uint_of(operands.front())},
                                 {uint_of(operands.back())}));
    }
    return old;
  }

  nir_place buffer_place(const nir_intrinsic_instr& instr, nir_variable_mode mode) {
    unsigned next = instr.has_write_mask();
    const unsigned index = mode & (nir_var_mem_ubo | nir_var_mem_ssbo) ? uint_of(instr.src[next++]) : 0;
    uint64_t offset = uint_of(instr.src[next]);
    if (instr.has_base()) offset = uint32_t(offset + instr.base());
    // These two count in vectors of four words.
    if (instr.intrinsic == nir_intrinsic_load_ubo_vec4)
      offset = 16 * offset + instr.component() * instr.def.bit_size / 8;
    if (instr.intrinsic == nir_intrinsic_load_uniform) offset *= 16;
    return {.in = nir_place::bytes, .buffer = &memory_.buffer(mode, index), .offset = offset};
  }

  nir_place io_place(const nir_intrinsic_instr& instr) {
    const nir_io_semantics semantics = instr.io_semantics();
    const nir_src* vertex = nir_io_arrayed_index_src(&instr);
    const nir_alu_type type = instr.has_src_type()    ? instr.src_type()
                              : instr.has_dest_type() ? instr.dest_type()
                                                      : nir_type_float;
    const int location = int(semantics.location + uint_of(*nir_io_offset_src(&instr))) + semantics.high_dvec2;
    return {.in = nir_io_intrinsic_mode(&instr) == nir_var_shader_in ? nir_place::input : nir_place::output,
            .type = nir_alu_type_base(type) == nir_type_float ? glsl_float_type : glsl_uint_type,
            .io = {location, instr.component(), vertex ? unsigned(uint_of(*vertex)) : 0,
                   semantics.dual_source_blend_index}};
  }

  vector_value access_register(const nir_intrinsic_instr& instr) {
    const bool is_store = instr.has_write_mask();
    const auto address = instr.src.subspan(is_store);
    vector_value& reg =
        frame_->registers[{address[0].ssa, uint32_t(instr.base() + (address.size() > 1 ? uint_of(address[1]) : 0))}];
    const nir_def* data = is_store ? instr.src[0].ssa : &instr.def;
    vector_value moved = is_store ? value(data) : reg;
    auto modify = [&](bool wanted, nir_op op) {
      for (unsigned c = 0; wanted && c < data->num_components; c++)
        moved[c] = nir_fold_scalar(op, data->bit_size, {moved[c]});
    };
    if (is_store) {
      modify(instr.legacy_fsat(), nir_op_fsat);
      for (unsigned c : set_bits(instr.write_mask())) reg[c] = moved[c];
    } else {
      modify(instr.legacy_fabs(), nir_op_fabs);
      modify(instr.legacy_fneg(), nir_op_fneg);
    }
    return moved;
  }

  // What has no model here is a function of its operands if it is free of effects, and is logged if not.
  vector_value run_opaque(const nir_intrinsic_instr& instr) {
    if (auto given = inputs_.system_values.find(instr.intrinsic); given != inputs_.system_values.end()) {
      vector_value result = {};
      std::ranges::copy(given->second, result.begin());
      return result;
    }
    uint64_t key = hash_object(instr.const_index, instr.intrinsic);
    for (const nir_src& src : instr.src) key = nir_test_mix(key, key_of(src));
    if (!instr.info().can_eliminate)
      result_.effects.push_back(std::string(instr.info().name) + " " + std::to_string(key));
    if (!instr.info().has_dest) return {};
    const bool is_float =
        nir_alu_type_base(nir_intrinsic_result_alu_type(&instr)) == nir_type_float ||
        (instr.src.empty() && instr.def.num_components > 1 && shader_.info.stage != VORL_SHADER_COMPUTE);
    return made_up(key, instr.def, is_float && instr.def.bit_size >= 16);
  }

  vector_value run_intrinsic(const nir_intrinsic_instr& instr) {
    if (const nir_variable_mode mode = addressed_memory(instr.intrinsic))
      return access(instr, buffer_place(instr, mode));
    if (nir_io_intrinsic_mode(&instr)) return access(instr, io_place(instr));

    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_load_deref: case nir_intrinsic_store_deref:
      case nir_intrinsic_deref_atomic: case nir_intrinsic_deref_atomic_swap:
      case nir_intrinsic_interp_deref_at_centroid: case nir_intrinsic_interp_deref_at_sample:
      case nir_intrinsic_interp_deref_at_offset:
        return access(instr, place(instr.src[0]), 1);
      case nir_intrinsic_copy_deref: {
        const std::vector<nir_place> to = expand(*instr.deref(0)), from = expand(*instr.deref(1));
        for (size_t i = 0; i < to.size(); i++) memory_.copy(to[i], from.at(i));
        return {};
      }
      case nir_intrinsic_load_reg: case nir_intrinsic_load_reg_indirect:
      case nir_intrinsic_store_reg: case nir_intrinsic_store_reg_indirect:
        return access_register(instr);
      case nir_intrinsic_load_param: return frame_->params.at(instr.param_idx());
      case nir_intrinsic_get_ssbo_size: case nir_intrinsic_get_ubo_size: return {{{default_buffer_bytes}}};

      case nir_intrinsic_demote_if: case nir_intrinsic_terminate_if:
        if (!uint_of(instr.src[0])) return {};
        [[fallthrough]];
      case nir_intrinsic_demote: case nir_intrinsic_terminate:
        result_.discarded = true;
        throw invocation_ended{};
      case nir_intrinsic_emit_vertex: case nir_intrinsic_emit_vertex_with_counter:
        memory_.emit_vertex();
        result_.effects.push_back("vertex " + std::to_string(instr.stream_id()));
        return {};
      case nir_intrinsic_end_primitive: case nir_intrinsic_end_primitive_with_counter:
        result_.effects.push_back("end " + std::to_string(instr.stream_id()));
        return {};

      case nir_intrinsic_vote_all: case nir_intrinsic_vote_any: case nir_intrinsic_ballot:
      case nir_intrinsic_read_first_invocation: case nir_intrinsic_read_invocation: case nir_intrinsic_as_uniform:
      case nir_intrinsic_shuffle: case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan:
        return value(instr.src[0].ssa);
      case nir_intrinsic_elect: case nir_intrinsic_vote_ieq:
        return {nir_const_value_for_bool(true, instr.def.bit_size)};
      case nir_intrinsic_ddx: case nir_intrinsic_ddx_coarse: case nir_intrinsic_ddx_fine:
      case nir_intrinsic_ddy: case nir_intrinsic_ddy_coarse: case nir_intrinsic_ddy_fine:
      case nir_intrinsic_load_helper_invocation: case nir_intrinsic_is_helper_invocation:
      case nir_intrinsic_first_invocation: case nir_intrinsic_load_subgroup_invocation:
      case nir_intrinsic_decl_reg: case nir_intrinsic_barrier: case nir_intrinsic_nop:
      case nir_intrinsic_set_vertex_and_primitive_count:
        return {};
      default: return run_opaque(instr);
    }
    // clang-format on
  }

  const nir_shader& shader_;
  const nir_run_inputs& inputs_;
  nir_machine_memory memory_;
  nir_run_result result_;
  std::vector<nir_place> places_;
  call_frame* frame_ = nullptr;
  unsigned blocks_run_ = 0;
};

}  // namespace

nir_run_result nir_interpret(const nir_shader* shader, const nir_run_inputs& inputs) {
  return machine(*shader, inputs).run();
}

std::ostream& operator<<(std::ostream& out, const nir_run_result& result) {
  for (const auto& [key, bits] : result.outputs)
    out << " out[" << key.vertex << "][" << key.location << "]." << key.component << "=" << std::hex << bits
        << std::dec;
  for (const auto& [index, words] : result.ssbos)
    for (const auto& [offset, word] : words)
      out << " ssbo" << index << "[" << offset << "]=" << std::hex << word << std::dec;
  for (const auto& [address, word] : result.global_memory)
    out << " global[" << address << "]=" << std::hex << word << std::dec;
  for (const std::string& effect : result.effects) out << " {" << effect << "}";
  return out << (result.discarded ? " discarded " : " ") << result.error;
}

}  // namespace brelind
