/*
 * Executes a shader instruction by instruction and reports its outputs, buffers, effects and
 * errors. A machine holds one invocation: call() follows the block successors, run() evaluates an
 * instruction into the current frame, and loads and stores go through nir_machine_memory. What has
 * no model gets values derived from a key and the seed, so that two runs with equal operands
 * agree. For a subgroup, lock_step walks the structured control flow, with a machine for each lane
 * and a set of running lanes; it calls enter() before any step, computes the subgroup intrinsics
 * across the lanes and ends with finish().
 */
#include "support/nir/interpreter.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <stdexcept>

#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "support/nir/machine_memory.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

// Blocks that a run may enter before it is taken to be endless, calls included. In lock step a
// block counts once for the group, not once for each lane.
constexpr unsigned max_blocks_run = 200'000;
constexpr unsigned default_buffer_bytes = 256;

using vector_value = std::array<nir_const_value, NIR_MAX_COMPONENTS>;

// Thrown to unwind from any depth of calls when the invocation ends early. It has no base class,
// so that a handler for std::exception does not take a discard for an error.
struct invocation_ended {};

struct call_frame {
  std::vector<vector_value> params;
  std::vector<vector_value> values;  // by value index
  // Keyed by the def of the register's declaration and the element within it. An element is made,
  // all zero, at its first use, so a read before a write gives zero.
  std::map<std::pair<const nir_def*, uint64_t>, vector_value> registers;
};

// The new contents of a memory word: `old` is what it held and `x` the operand, or the value
// compared against for the two compare-and-swap operations, which store `swapped` on a match and
// otherwise put `old` back.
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
    // Counts from 0 to x and wraps: with x = 3, an old value of 2 gives 3, and 3 or more gives 0.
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
  // Keeps references to both arguments, which must outlive the machine.
  machine(const nir_shader& shader, const nir_run_inputs& inputs)
      : shader_(shader), inputs_(inputs), memory_(shader, inputs) {}

  // Runs the entry point to its end. An invocation that ends early is a normal result, while other
  // exceptions become the error text; in each case the memory as it stood at that point is
  // collected.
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

  // For a run in lock step, which walks the control flow itself and computes the subgroup intrinsics. The calls
  // below throw invocation_ended when the invocation ends, and other exceptions when it cannot go on.
  void enter(const nir_function_impl& impl) {
    for (const nir_variable& output : shader_.variables_of(nir_var_shader_out)) memory_.place_of(output);
    entry_frame_ = {{}, std::vector<vector_value>(impl.ssa_alloc)};
    // The frame lives in the machine itself, so the machine must stay where it is after this;
    // lock_step holds its machines by pointer.
    frame_ = &entry_frame_;
    memory_.reset_locals(impl);
    in_lock_step_ = true;
  }
  void fail(const std::string& error) { result_.error = error; }
  nir_run_result finish() {
    memory_.collect(result_);
    return result_;
  }

  vector_value& value(const nir_def* def) { return frame_->values[def->index]; }
  uint64_t uint_of(const nir_src& src) { return value(src.ssa)[0].as_uint64; }

  // All phis read their sources before any is written.
  void run_phis(const nir_block& block, const nir_block* previous) {
    std::vector<vector_value> incoming;
    for (nir_phi_instr& phi : block.phis()) incoming.push_back(value(phi.src_from(previous)->src.ssa));
    auto next = incoming.begin();
    for (nir_phi_instr& phi : block.phis()) value(&phi.def) = *next++;
  }

  // The result starts as zero, so components that a case does not set, and defs of kinds without a
  // case, read as zero.
  void run(nir_instr& instr) {
    auto values_of = [&](const nir_def* def) -> const nir_const_value* { return value(def).data(); };
    nir_def* def = nir_instr_def(&instr);
    vector_value result = {};
    // Lets the caller supply the result of a texture or intrinsic instruction. When it returns
    // true the model is skipped with all its effects, so an intercepted store writes nothing.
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
        // A call would run to its end for one lane and never meet the other lanes at a subgroup
        // operation.
        if (in_lock_step_) throw std::runtime_error("calls are not run in lock step");
        const auto& invocation = instr.to<nir_call_instr>();
        std::vector<vector_value> params;
        for (const nir_src& param : invocation.params) params.push_back(value(param.ssa));
        call(*invocation.callee->impl, std::move(params));
        break;
      }
      case nir_instr_type_parallel_copy: throw std::runtime_error("a parallel copy was left behind");
      // run_phis() has already written these; going on would overwrite them with zero.
      case nir_instr_type_phi: return;
      default: break;
    }
    if (def) value(def) = result;
  }

 private:
  // The value of a deref is its position in places_.
  nir_place place(const nir_src& src) { return places_.at(uint_of(src)); }

  // Gives the callee its own frame and walks its blocks until the end block. An exception leaves
  // frame_ at a frame that is gone, so after a throw only memory_ and result_ may be read.
  void call(const nir_function_impl& impl, std::vector<vector_value> params) {
    call_frame frame = {std::move(params), std::vector<vector_value>(impl.ssa_alloc)};
    call_frame* caller = std::exchange(frame_, &frame);
    memory_.reset_locals(impl);
    const nir_block* previous = nullptr;
    for (const nir_block* block = impl.start_block(); block != impl.end_block;) {
      if (++blocks_run_ > max_blocks_run) throw std::runtime_error("the shader does not end");
      run_phis(*block, previous);
      for (nir_instr& instr : block->instrs) run(instr);
      // The successor is worked out from the block that has just run, before `block` moves on; the
      // old block then tells the next one's phis which source to take.
      previous = std::exchange(block, successor(*block));
    }
    frame_ = caller;
  }

  const nir_block* successor(const nir_block& block) {
    if (block.ends_in(nir_jump_halt)) throw invocation_ended{};
    if (block.ends_in(nir_jump_goto_if))
      return uint_of(block.jump()->condition) ? block.jump()->target : block.jump()->else_target;
    // Only a block without a jump can run into an if. successors[1] is then taken when the
    // condition is zero, and successors[0] in all other cases.
    const nir_if* branch = block.jump() ? nullptr : nir_block_following_if(&block);
    return block.successors[branch && !uint_of(branch->condition)];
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
      // Stands for the first element only; expand() works out the others when a copy needs them.
      case nir_deref_type_array_wildcard: return memory_.element(parent, 0);
      case nir_deref_type_ptr_as_array:
        // The index is signed: -1 with a stride of 16 moves the place back by 16 bytes.
        parent.offset += nir_const_value_as_int(value(deref.array_index.ssa)[0], deref.array_index.ssa->bit_size) *
                         nir_deref_array_stride(&deref);
        return parent;
      default: parent.type = deref.type; return parent;
    }
  }

  // The places that a deref stands for: several when it has wildcards.
  std::vector<nir_place> expand(const nir_deref_instr& deref) {
    const bool is_wildcard = deref.deref_type == nir_deref_type_array_wildcard;
    // Other steps are taken from the place that follow() stored. Arrays and structs are walked
    // again, because a wildcard may stand above them.
    if (!deref.parent_deref() ||
        !(is_wildcard || deref.deref_type == nir_deref_type_array || deref.deref_type == nir_deref_type_struct))
      return {places_.at(value(&deref.def)[0].as_uint64)};
    // For a[*].b with three elements in a, the parent gives a[0], a[1] and a[2], and each gets its
    // member b. The innermost wildcard varies fastest.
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
    // A deref goes by the identity of its place, not by its position in places_, which depends on
    // how many derefs ran before and would change when a pass adds or removes one.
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
    // Adding makes the order of the sources irrelevant, while mixing in the type keeps their roles
    // apart, so that a coordinate does not count the same as a bias of equal value.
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
      // A mask of 0b101 writes components 0 and 2 and leaves what lies at component 1 alone.
      for (unsigned c : set_bits(instr.write_mask())) memory_.write(at, c, data->bit_size, value(data)[c]);
      return {};
    }
    const vector_value old = load(at, instr.def);
    if (instr.has_atomic_op()) {
      const bool swaps = instr.atomic_op() == nir_atomic_op_cmpxchg || instr.atomic_op() == nir_atomic_op_fcmpxchg;
      // Compare-and-swap takes the value to compare and then the new one. For the rest there is
      // one operand, so front and back are the same and apply_atomic() does not look at the
      // second.
      const auto operands = instr.src.last(swaps ? 2 : 1);
      memory_.write(at, 0, instr.def.bit_size,
                    apply_atomic(instr.atomic_op(), instr.def.bit_size, old[0], {uint_of(operands.front())},
                                 {uint_of(operands.back())}));
    }
    return old;
  }

  // The sources come in the order of stored data, buffer index and offset, where the first two may
  // be absent: a storage buffer store has its offset in source 2, its load in source 1, and a
  // shared load in source 0.
  nir_place buffer_place(const nir_intrinsic_instr& instr, nir_variable_mode mode) {
    unsigned next = instr.has_write_mask();
    const unsigned index = mode & (nir_var_mem_ubo | nir_var_mem_ssbo) ? uint_of(instr.src[next++]) : 0;
    uint64_t offset = uint_of(instr.src[next]);
    // The sum wraps at 32 bits, so an offset of 0xfffffff0, which is -16, with a base of 32 gives
    // byte 16.
    if (instr.has_base()) offset = uint32_t(offset + instr.base());
    // These two count in vectors of four words.
    if (instr.intrinsic == nir_intrinsic_load_ubo_vec4)
      offset = 16 * offset + instr.component() * instr.def.bit_size / 8;
    // The base is already in the sum and is scaled with it: offset 2 and base 1 give byte 48.
    if (instr.intrinsic == nir_intrinsic_load_uniform) offset *= 16;
    return {.in = nir_place::bytes, .buffer = &memory_.buffer(mode, index), .offset = offset};
  }

  // Two elements of shared memory, offset0 and offset1 elements (or steps of 64 elements) past the offset.
  vector_value access_shared_pair(const nir_intrinsic_instr& instr) {
    const bool is_store = !instr.info().has_dest;
    const unsigned bit_size = is_store ? instr.src[0].ssa->bit_size : instr.def.bit_size;
    // For 32-bit data, an offset1 of 3 is 12 bytes on, or 768 when the steps are of 64 elements.
    const uint64_t stride = bit_size / 8 * (instr.st64() ? NIR_SHARED2_ST64_ELEMENTS : 1);
    vector_value result = {};
    for (unsigned i : {0, 1}) {
      const uint64_t element = i ? instr.offset1() : instr.offset0();
      const nir_place at = {.in = nir_place::bytes,
                            .buffer = &memory_.buffer(nir_var_mem_shared, 0),
                            .offset = uint32_t(uint_of(instr.src[is_store]) + element * stride)};
      if (is_store)
        memory_.write(at, 0, bit_size, value(instr.src[0].ssa)[i]);
      else
        result[i] = memory_.read(at, 0, bit_size);
    }
    return result;
  }

  nir_place io_place(const nir_intrinsic_instr& instr) {
    const nir_io_semantics semantics = instr.io_semantics();
    const nir_src* vertex = nir_io_arrayed_index_src(&instr);
    const nir_alu_type type = instr.has_src_type()    ? instr.src_type()
                              : instr.has_dest_type() ? instr.dest_type()
                                                      : nir_type_float;
    // The offset source counts whole locations, so location 5 with offset 2 is slot 7; the upper
    // half of a wide vector takes the slot after that.
    const int location = int(semantics.location + uint_of(*nir_io_offset_src(&instr))) + semantics.high_dvec2;
    return {
        .in = nir_io_intrinsic_mode(&instr) == nir_var_shader_in ? nir_place::input : nir_place::output,
        .type = nir_alu_type_base(type) == nir_type_float ? glsl_float_type : glsl_uint_type,
        .io = {location, instr.component(), vertex ? unsigned(uint_of(*vertex)) : 0, semantics.dual_source_blend_index},
        .high_16bits = bool(semantics.high_16bits)};
  }

  // Reads or writes a register element in the current frame. The element is the base plus the
  // indirect index, if there is one: base 2 and index 3 give element 5.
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
      // The order matters: for 2 with both modifiers this gives -2, while negating first would
      // give 2. The register keeps its value.
      modify(instr.legacy_fabs(), nir_op_fabs);
      modify(instr.legacy_fneg(), nir_op_fneg);
    }
    return moved;
  }

  // What has no model here is a function of its operands if it is free of effects, and is logged if not.
  vector_value run_opaque(const nir_intrinsic_instr& instr) {
    // A value given by the caller comes first and is not logged. It may have at most
    // NIR_MAX_COMPONENTS entries, the room in the result.
    if (auto given = inputs_.system_values.find(instr.intrinsic); given != inputs_.system_values.end()) {
      vector_value result = {};
      std::ranges::copy(given->second, result.begin());
      return result;
    }
    uint64_t key = hash_object(instr.const_index, instr.intrinsic);
    for (const nir_src& src : instr.src) key = nir_test_mix(key, key_of(src));
    // The log holds the name and a key of the operands, in the order of execution, so a call that
    // is lost, moved or given other operands shows up when logs are compared.
    if (!instr.info().can_eliminate)
      result_.effects.push_back(std::string(instr.info().name) + " " + std::to_string(key));
    if (!instr.info().has_dest) return {};
    const bool is_float =
        nir_alu_type_base(nir_intrinsic_result_alu_type(&instr)) == nir_type_float ||
        (instr.src.empty() && instr.def.num_components > 1 && shader_.info.stage != VORL_SHADER_COMPUTE);
    return made_up(key, instr.def, is_float && instr.def.bit_size >= 16);
  }

  // Tries lowered buffer accesses first, then lowered inputs and outputs, then the intrinsics with
  // a case here; the rest go to run_opaque().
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
        // at() throws when the source has fewer places than the destination, and the run ends with
        // that as its error.
        for (size_t i = 0; i < to.size(); i++) memory_.copy(to[i], from.at(i));
        return {};
      }
      case nir_intrinsic_load_reg: case nir_intrinsic_load_reg_indirect:
      case nir_intrinsic_store_reg: case nir_intrinsic_store_reg_indirect:
        return access_register(instr);
      case nir_intrinsic_load_shared2_amd: case nir_intrinsic_store_shared2_amd: return access_shared_pair(instr);
      case nir_intrinsic_load_param: return frame_->params.at(instr.param_idx());
      case nir_intrinsic_get_ssbo_size: case nir_intrinsic_get_ubo_size: return {{{default_buffer_bytes}}};

      case nir_intrinsic_demote_if: case nir_intrinsic_terminate_if:
        if (!uint_of(instr.src[0])) return {};
        [[fallthrough]];
      case nir_intrinsic_demote: case nir_intrinsic_terminate:
        // A demoted invocation stops here like a terminated one, so nothing after this runs; what
        // it wrote before is still collected.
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
      case nir_intrinsic_read_invocation_cond_vyre:
      case nir_intrinsic_shuffle: case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan:
        // A lone invocation is its whole group, so a vote, a scan or a shuffle gives back its own
        // operand. lock_step computes these across its lanes and does not come here.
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
      // system_values is looked up only in there, so it cannot change an intrinsic that has a case
      // above; an intercept can.
      default: return run_opaque(instr);
    }
    // clang-format on
  }

  const nir_shader& shader_;
  const nir_run_inputs& inputs_;
  nir_machine_memory memory_;
  nir_run_result result_;
  // Belongs to the machine, not the frame, so a deref passed to a call still names its place
  // there.
  std::vector<nir_place> places_;
  call_frame* frame_ = nullptr;
  call_frame entry_frame_;
  unsigned blocks_run_ = 0;
  bool in_lock_step_ = false;
};

// Invocations that run together.
using lane_set = std::bitset<nir_max_subgroup_invocations>;

// The subgroup intrinsics, by the definitions of the subgroup extensions: each invocation sees those that reach the
// same instruction with it.
class lock_step {
 public:
  // Each lane gets a machine with memory of its own, so lanes see each other's data only through
  // the subgroup intrinsics.
  lock_step(const nir_shader& shader, std::span<const nir_run_inputs> inputs) : size_(unsigned(inputs.size())) {
    for (const nir_run_inputs& given : inputs) machines_.push_back(std::make_unique<machine>(shader, given));
    previous_.resize(size_);
  }

  std::vector<nir_run_result> run(const nir_function_impl& impl, lane_set lanes) {
    for (unsigned lane = 0; lane < size_; lane++) machines_[lane]->enter(impl);
    try {
      run_list(impl.body, lanes);
    } catch (const std::exception& problem) {
      for (unsigned lane = 0; lane < size_; lane++) machines_[lane]->fail(problem.what());
    }
    std::vector<nir_run_result> results;
    for (unsigned lane = 0; lane < size_; lane++)
      results.push_back(lanes[lane] ? machines_[lane]->finish() : nir_run_result{});
    return results;
  }

 private:
  // The lanes that left a loop's body early. `broke` grows over the passes until the loop ends,
  // while `continued` is emptied at the start of each pass.
  struct loop_exits {
    lane_set broke, continued;
  };

  // The lanes that reach the end of the list.
  lane_set run_list(const nir_cf_node_list& list, lane_set lanes) {
    for (const nir_cf_node& node : list) {
      if (lanes.none()) break;
      if (const auto* block = node.as<nir_block>()) lanes = run_block(*block, lanes);
      if (const auto* branch = node.as<nir_if>()) {
        // With lanes 0 to 3 running and the condition true in 0 and 2, the else list gets 1 and 3.
        // What comes back is joined, so a lane that left by a jump is missing after the if.
        lane_set taken;
        for (unsigned lane : each(lanes)) taken[lane] = machines_[lane]->uint_of(branch->condition) != 0;
        lanes = run_list(branch->then_list, lanes & taken) | run_list(branch->else_list, lanes & ~taken);
      }
      if (const auto* loop = node.as<nir_loop>()) lanes = run_loop(*loop, lanes);
    }
    return lanes;
  }

  // The loop goes on as long as one lane does, while lanes that broke wait in loops_. Lanes that
  // returned or ended are in neither set and do not come back.
  lane_set run_loop(const nir_loop& loop, lane_set lanes) {
    loops_.emplace_back();
    while (lanes.any()) {
      loops_.back().continued.reset();
      lanes = run_list(loop.body, lanes) | loops_.back().continued;
      if (loop.has_continue_construct()) lanes = run_list(loop.continue_list, lanes);
    }
    const lane_set left = loops_.back().broke;
    loops_.pop_back();
    return left;
  }

  lane_set run_block(const nir_block& block, lane_set lanes) {
    if (++blocks_run_ > max_blocks_run) throw std::runtime_error("the shader does not end");
    for (unsigned lane : each(lanes)) guarded(lanes, lane, [&] { machines_[lane]->run_phis(block, previous_[lane]); });
    for (nir_instr& instr : block.instrs) {
      const auto* intrinsic = instr.as<nir_intrinsic_instr>();
      if (intrinsic && is_subgroup_op(intrinsic->intrinsic)) {
        // These bypass machine::run(), so neither an intercept nor system_values applies to them
        // in lock step.
        run_across(*intrinsic, lanes);
        continue;
      }
      // each() returns a copy, so guarded() may take a lane out of the set during the loop.
      for (unsigned lane : each(lanes)) guarded(lanes, lane, [&] { machines_[lane]->run(instr); });
    }
    for (unsigned lane : each(lanes)) previous_[lane] = &block;
    if (block.ends_in(nir_jump_break)) loops_.back().broke |= lanes;
    if (block.ends_in(nir_jump_continue)) loops_.back().continued |= lanes;
    // Any jump empties the set. Lanes that broke or continued have just been saved; calls are not
    // run in lock step, so a return ends the invocation.
    return block.jump() ? lane_set() : lanes;
  }

  // An invocation that ends leaves the group.
  void guarded(lane_set& lanes, unsigned lane, auto&& step) {
    try {
      step();
    } catch (const invocation_ended&) {
      // Other exceptions pass through to run() and end the walk for the whole group.
      lanes[lane] = false;
    }
  }

  // In ascending order, which compute() needs to find the first lane at the front.
  std::vector<unsigned> each(const lane_set& lanes) const {
    std::vector<unsigned> members;
    for (unsigned lane = 0; lane < size_; lane++)
      if (lanes[lane]) members.push_back(lane);
    return members;
  }

  // The intrinsics that compute() must know: one listed here without a case there falls through to
  // source_lane() and is taken for a rotation. Each must also have a result, since run_across()
  // writes one unconditionally.
  static bool is_subgroup_op(nir_intrinsic_op op) {
    // clang-format off
    switch (op) {
      case nir_intrinsic_load_subgroup_size: case nir_intrinsic_load_subgroup_invocation:
      case nir_intrinsic_load_subgroup_eq_mask: case nir_intrinsic_load_subgroup_ge_mask:
      case nir_intrinsic_load_subgroup_gt_mask: case nir_intrinsic_load_subgroup_le_mask:
      case nir_intrinsic_load_subgroup_lt_mask:
      case nir_intrinsic_ballot: case nir_intrinsic_ballot_relaxed: case nir_intrinsic_inverse_ballot:
      case nir_intrinsic_ballot_bitfield_extract: case nir_intrinsic_ballot_bit_count_reduce:
      case nir_intrinsic_ballot_bit_count_inclusive: case nir_intrinsic_ballot_bit_count_exclusive:
      case nir_intrinsic_ballot_find_lsb: case nir_intrinsic_ballot_find_msb:
      case nir_intrinsic_elect: case nir_intrinsic_first_invocation:
      case nir_intrinsic_vote_all: case nir_intrinsic_vote_any: case nir_intrinsic_vote_feq: case nir_intrinsic_vote_ieq:
      case nir_intrinsic_quad_vote_all: case nir_intrinsic_quad_vote_any:
      case nir_intrinsic_read_first_invocation: case nir_intrinsic_read_invocation: case nir_intrinsic_as_uniform:
      case nir_intrinsic_read_invocation_cond_vyre:
      case nir_intrinsic_shuffle: case nir_intrinsic_shuffle_xor: case nir_intrinsic_shuffle_up:
      case nir_intrinsic_shuffle_down: case nir_intrinsic_rotate: case nir_intrinsic_quad_broadcast:
      case nir_intrinsic_quad_swap_horizontal: case nir_intrinsic_quad_swap_vertical:
      case nir_intrinsic_quad_swap_diagonal: case nir_intrinsic_masked_swizzle_amd: case nir_intrinsic_mbcnt_amd:
      case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan: case nir_intrinsic_exclusive_scan:
        return true;
      default: return false;
    }
    // clang-format on
  }

  uint64_t operand(unsigned lane, const nir_src& src) const {
    return nir_const_value_as_uint(machines_[lane]->value(src.ssa)[0], src.ssa->bit_size);
  }

  // Bit k of a ballot, in component k / bit size.
  static bool bit_of(const vector_value& bits, const nir_def& shape, uint64_t k) {
    // With 32-bit components, bit 37 is bit 5 of component 1. A bit past the last component reads
    // as false.
    const uint64_t component = k / shape.bit_size;
    return component < shape.num_components &&
           nir_const_value_as_uint(bits[component], shape.bit_size) >> k % shape.bit_size & 1;
  }

  template <typename Test>
  vector_value ballot_of(const nir_def& shape, Test&& has_bit) const {
    // Bits at or past the group size stay zero, even where the test would accept them: in a group
    // of 8, the ge mask of lane 5 is 0xe0.
    vector_value bits = {};
    for (unsigned k = 0; k < size_ && k < shape.num_components * shape.bit_size; k++)
      if (has_bit(k)) bits[k / shape.bit_size].as_uint64 |= uint64_t(1) << k % shape.bit_size;
    return bits;
  }

  // Of an invocation that is not in the group: anything, as long as it differs from invocation to invocation.
  vector_value value_in(unsigned lane, const nir_def* def, const lane_set& lanes) const {
    if (lane < size_ && lanes[lane]) return machines_[lane]->value(def);
    vector_value made_up = {};
    for (unsigned c = 0; c < def->num_components; c++)
      made_up[c] = nir_const_value_for_int(nir_test_mix(lane, 0x5eed + c), def->bit_size);
    return made_up;
  }

  // The source invocation of a shuffle, rotation or quad operation.
  uint64_t source_lane(const nir_intrinsic_instr& instr, unsigned lane) const {
    const uint64_t k = instr.src.size() > 1 ? operand(lane, instr.src[1]) : 0;
    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_shuffle: case nir_intrinsic_read_invocation: return k;
      case nir_intrinsic_shuffle_xor: return lane ^ k;
      // For lane 1 and k = 2 this wraps to a huge number, which compute() turns into a lane
      // outside the group.
      case nir_intrinsic_shuffle_up: return lane - k;
      case nir_intrinsic_shuffle_down: return lane + k;
      case nir_intrinsic_quad_broadcast: return (lane & ~3u) + k;
      case nir_intrinsic_quad_swap_horizontal: return lane ^ 1;
      case nir_intrinsic_quad_swap_vertical: return lane ^ 2;
      case nir_intrinsic_quad_swap_diagonal: return lane ^ 3;
      case nir_intrinsic_masked_swizzle_amd: {
        const nir_swizzle_mask_layout& layout = nir_masked_swizzle_layout;
        const uint32_t mask = instr.swizzle_mask(), within = layout.field_limit() - 1;
        // These low bits go through and, or and xor in turn, and the bits above them stay. With
        // masks 6, 1 and 2, an id of 5 becomes 4, then 5, then 7.
        const uint32_t id = lane & within;
        return (lane & ~uint64_t(within)) +
               (((id & layout.field(mask, 0)) | layout.field(mask, 1)) ^ layout.field(mask, 2));
      }
      default: {
        // A cluster size of 0 means the whole group. The masking needs a power of two: with
        // clusters of 4, lane 6 and k = 3 give 4 + (9 & 3) = 5.
        const unsigned cluster = instr.cluster_size() ? instr.cluster_size() : size_;
        return (lane & ~uint64_t(cluster - 1)) + ((lane + k) & (cluster - 1));
      }
    }
    // clang-format on
  }

  // Combines the invocations of the group that `counts` accepts, in order.
  vector_value fold(const nir_intrinsic_instr& instr, const lane_set& lanes, auto&& counts) const {
    const nir_def* data = instr.src[0].ssa;
    vector_value total;
    // Starting from the identity gives a lane with nothing to combine a proper result: an
    // exclusive integer sum is 0 in the first lane.
    total.fill(nir_alu_binop_identity(instr.reduction_op(), data->bit_size));
    for (unsigned k : each(lanes))
      if (counts(k))
        for (unsigned c = 0; c < data->num_components; c++)
          total[c] = nir_fold_scalar(instr.reduction_op(), data->bit_size, {total[c], machines_[k]->value(data)[c]});
    return total;
  }

  // The result of a subgroup intrinsic for one lane, from the operands of the lanes that run with
  // it. `lanes` must not be empty, as `first` is the lowest of them.
  vector_value compute(const nir_intrinsic_instr& instr, unsigned lane, const lane_set& lanes) const {
    const nir_def& def = instr.def;
    const nir_def* data = instr.src.empty() ? nullptr : instr.src[0].ssa;
    const unsigned first = each(lanes).front();
    const auto boolean = [&](bool value) { return vector_value{nir_const_value_for_bool(value, def.bit_size)}; };
    const auto uint = [&](uint64_t value) { return vector_value{nir_const_value_for_int(value, def.bit_size)}; };
    const auto own = [&] { return machines_[lane]->value(data); };
    const auto holds = [&](unsigned k) { return machines_[k]->uint_of(instr.src[0]) != 0; };
    const auto all_of = [&](auto&& test) { return std::ranges::all_of(each(lanes), test); };
    const auto any_of = [&](auto&& test) { return std::ranges::any_of(each(lanes), test); };
    const auto in_quad = [&](unsigned k) { return k / 4 == lane / 4; };
    // The ballot is this lane's own operand, and bits past the group size do not count. For
    // 0b1011, lane 1 gets 2 inclusive and 1 exclusive.
    const auto count_bits = [&](auto&& below) {
      uint64_t total = 0;
      for (unsigned k = 0; k < size_; k++) total += below(k) && bit_of(own(), *data, k);
      return uint(total);
    };
    // vote_feq compares as numbers, so 0 and -0 agree and a NaN agrees with nothing, even in a
    // group of one; vote_ieq compares bits.
    const auto equal_to_first = [&](unsigned k) {
      for (unsigned c = 0; c < data->num_components; c++) {
        const nir_const_value x = machines_[k]->value(data)[c], y = machines_[first]->value(data)[c];
        if (instr.intrinsic == nir_intrinsic_vote_feq
                ? !nir_fold_scalar(nir_op_feq, data->bit_size, {x, y}).as_bool
                : nir_const_value_as_uint(x, data->bit_size) != nir_const_value_as_uint(y, data->bit_size))
          return false;
      }
      return true;
    };
    const auto set_bits_where = [&](auto&& test) { return ballot_of(def, test); };
    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_load_subgroup_size: return uint(size_);
      case nir_intrinsic_load_subgroup_invocation: return uint(lane);
      case nir_intrinsic_load_subgroup_eq_mask: return set_bits_where([&](unsigned k) { return k == lane; });
      case nir_intrinsic_load_subgroup_ge_mask: return set_bits_where([&](unsigned k) { return k >= lane; });
      case nir_intrinsic_load_subgroup_gt_mask: return set_bits_where([&](unsigned k) { return k > lane; });
      case nir_intrinsic_load_subgroup_le_mask: return set_bits_where([&](unsigned k) { return k <= lane; });
      case nir_intrinsic_load_subgroup_lt_mask: return set_bits_where([&](unsigned k) { return k < lane; });
      case nir_intrinsic_ballot: case nir_intrinsic_ballot_relaxed:
        return set_bits_where([&](unsigned k) { return lanes[k] && holds(k); });
      case nir_intrinsic_inverse_ballot: return boolean(bit_of(own(), *data, lane));
      case nir_intrinsic_ballot_bitfield_extract: return boolean(bit_of(own(), *data, operand(lane, instr.src[1])));
      case nir_intrinsic_ballot_bit_count_reduce: return count_bits([](unsigned) { return true; });
      case nir_intrinsic_ballot_bit_count_inclusive: return count_bits([&](unsigned k) { return k <= lane; });
      case nir_intrinsic_ballot_bit_count_exclusive: return count_bits([&](unsigned k) { return k < lane; });
      // An exclusive count plus the second source: ballot 0b1011 in lane 3 with 5 to add gives 2 +
      // 5 = 7.
      case nir_intrinsic_mbcnt_amd:
        return uint(nir_const_value_as_uint(count_bits([&](unsigned k) { return k < lane; })[0], def.bit_size) +
                    operand(lane, instr.src[1]));
      case nir_intrinsic_ballot_find_lsb: case nir_intrinsic_ballot_find_msb: {
        // Stays -1 for an empty ballot. For 0b0110, find_lsb keeps the first hit, 1, while
        // find_msb goes on to 2.
        int64_t found = -1;
        for (unsigned k = 0; k < size_; k++)
          if (bit_of(own(), *data, k) && (found < 0 || instr.intrinsic == nir_intrinsic_ballot_find_msb)) found = k;
        return uint(found);
      }
      case nir_intrinsic_elect: return boolean(lane == first);
      case nir_intrinsic_first_invocation: return uint(first);
      case nir_intrinsic_vote_all: return boolean(all_of(holds));
      case nir_intrinsic_vote_any: return boolean(any_of(holds));
      case nir_intrinsic_vote_feq: case nir_intrinsic_vote_ieq: return boolean(all_of(equal_to_first));
      case nir_intrinsic_quad_vote_all:
        return boolean(all_of([&](unsigned k) { return !in_quad(k) || holds(k); }));
      case nir_intrinsic_quad_vote_any: return boolean(any_of([&](unsigned k) { return in_quad(k) && holds(k); }));
      case nir_intrinsic_as_uniform: return own();
      case nir_intrinsic_read_first_invocation: return value_in(first, data, lanes);
      case nir_intrinsic_read_invocation_cond_vyre: {
        const std::vector<unsigned> active = each(lanes);
        const auto chosen = std::ranges::find_if(active, [&](unsigned k) { return machines_[k]->uint_of(instr.src[1]); });
        return value_in(chosen == active.end() ? size_ : *chosen, data, lanes);
      }
      case nir_intrinsic_reduce: {
        // Lanes with the same quotient form a cluster: with a size of 4, lane 6 combines the
        // running lanes among 4 to 7.
        const unsigned cluster = instr.cluster_size() ? std::min(instr.cluster_size(), size_) : size_;
        return fold(instr, lanes, [&](unsigned k) { return k / cluster == lane / cluster; });
      }
      case nir_intrinsic_inclusive_scan: return fold(instr, lanes, [&](unsigned k) { return k <= lane; });
      case nir_intrinsic_exclusive_scan: return fold(instr, lanes, [&](unsigned k) { return k < lane; });
      // The cap comes before the narrowing to 32 bits; without it a source of 2^32 would name lane
      // 0.
      default: return value_in(unsigned(std::min<uint64_t>(source_lane(instr, lane), size_)), data, lanes);
    }
    // clang-format on
  }

  // Every result is computed before any is written.
  void run_across(const nir_intrinsic_instr& instr, const lane_set& lanes) {
    // The lanes may all have ended earlier in the block, and compute() needs a first one.
    if (lanes.none()) return;
    std::vector<vector_value> results;
    for (unsigned lane : each(lanes)) results.push_back(compute(instr, lane, lanes));
    auto next = results.begin();
    for (unsigned lane : each(lanes)) machines_[lane]->value(&instr.def) = *next++;
  }

  // Counts the inactive invocations too, which keep their numbers and show up in the subgroup
  // size.
  const unsigned size_;
  std::vector<std::unique_ptr<machine>> machines_;
  // The block that each lane ran last. After an if, lanes reach the same phi from different
  // blocks.
  std::vector<const nir_block*> previous_;
  std::vector<loop_exits> loops_;
  unsigned blocks_run_ = 0;
};

}  // namespace

nir_run_result nir_interpret(const nir_shader* shader, const nir_run_inputs& inputs) {
  return machine(*shader, inputs).run();
}

std::vector<nir_run_result> nir_interpret_subgroup(const nir_shader* shader,
                                                   std::span<const nir_run_inputs> invocations,
                                                   const std::vector<bool>& active) {
  // Checked before the set is filled, as indexing a bitset past its size is undefined. This is
  // thrown to the caller, not put in a result.
  if (invocations.size() > nir_max_subgroup_invocations) throw std::invalid_argument("too many invocations");
  lane_set lanes;
  // Missing entries count as inactive: for four invocations and {true, false, true}, only lanes 0
  // and 2 run.
  for (size_t lane = 0; lane < invocations.size(); lane++) lanes[lane] = lane < active.size() && active[lane];
  return lock_step(*shader, invocations).run(*nir_entrypoint_impl(shader), lanes);
}

// Keys are decimal and values hexadecimal. std::hex stays on until undone, hence the std::dec
// after each value, without which the next key would come out in hexadecimal.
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
