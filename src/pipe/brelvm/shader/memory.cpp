/*
 * Translates loads, stores and atomics on buffers, shared memory, payloads, scratch, global
 * addresses and registers. Apart from registers and windows, each kind of memory is described by a
 * range, and load, store and atomic work on any range. Where a range has a base, lanes outside its
 * size read zeros and write nothing; without a base, the offset is itself the address. Constant
 * buffer loads at fixed places take a shorter path through windows, which the constructor opens
 * before any instruction is emitted. Registers must be declared before they are accessed, as the
 * declaration makes their storage.
 */
#include "pipe/brelvm/shader/memory.h"

#include "compiler/nir/core/value_queries.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/brelvm/shader/alu.h"
#include "pipe/brelvm/shader/atomics.h"
#include "pipe/brelvm/shader/prepare.h"

namespace brelind {
namespace {

constexpr unsigned word_bytes = 4;
// The most that one load can read, and so the size of the zeros that stand in for memory out of
// bounds.
constexpr unsigned max_access_bytes = NIR_MAX_COMPONENTS * sizeof(uint64_t);
// A window takes this much of the stack at most.
constexpr unsigned max_window_bytes = 4096;

// Trailing components that nothing reads may lie beyond the end of a buffer without harm.
unsigned components_to_load(const nir_def& def) {
  // If only components 0 and 2 are read, the mask is 5 and three components are loaded. At least
  // one is loaded even if none is read.
  return std::max<unsigned>(std::bit_width(nir_def_components_read_mask(&def)), 1);
}

// Where a constant buffer load ends, if that is known and near enough for a window; else 0.
unsigned window_end(const nir_intrinsic_instr& load) {
  const nir_def &buffer = *load.src[0].ssa, &offset = *load.src[1].ssa;
  if (!buffer.is_const() || buffer.num_components > 1 || !offset.is_const()) return 0;
  // Four components of 32 bits at offset 16 end at 16 + 4 * 32 / 8 = 32.
  const uint64_t end = offset.const_uint() + components_to_load(load.def) * load.def.bit_size / 8;
  return buffer.const_uint() < BRELVM_MAX_CONST_BUFFERS && end <= max_window_bytes ? end : 0;
}

// The offsets below this leave room for `bytes`.
jit_value offset_limit(const jit_value& size, unsigned bytes) { return brelvm_vec_max(size, bytes - 1) - (bytes - 1); }

brelvm_components load_scalars(const jit_value& address, unsigned count, unsigned bits) {
  brelvm_components components;
  for (unsigned c = 0; c < count; ++c) components.push_back((address + c * bits / 8).load(jit_uint(bits), 1));
  return components;
}

brelvm_components gather_components(const jit_value& base, const jit_value& offsets, unsigned count, unsigned bits) {
  // Words are gathered together in one call; other widths take one gather for each component, with
  // the base moved on.
  if (bits == 32) return brelvm_gather_words(count * bits, base, offsets);
  brelvm_components components;
  for (unsigned c = 0; c < count; ++c)
    components.push_back(brelvm_gather(jit_uint(bits), base + c * bits / 8, offsets));
  return components;
}

// Booleans are kept in registers as lane masks of 32 bits.
unsigned stored_bits(const nir_intrinsic_instr& declaration) {
  return declaration.reg_bit_size() == 1 ? 32 : declaration.reg_bit_size();
}

// A register that is no array declares 0 elements but still takes the room of one.
unsigned register_elements(const nir_intrinsic_instr& declaration) {
  return std::max(declaration.num_array_elems(), 1u);
}

}  // namespace

LLVMAtomicRMWBinOp brelvm_nir_atomic_rmw_op(nir_atomic_op op) {
  switch (op) {
    case nir_atomic_op_iadd: return LLVMAtomicRMWBinOpAdd;
    case nir_atomic_op_imin: return LLVMAtomicRMWBinOpMin;
    case nir_atomic_op_umin: return LLVMAtomicRMWBinOpUMin;
    case nir_atomic_op_imax: return LLVMAtomicRMWBinOpMax;
    case nir_atomic_op_umax: return LLVMAtomicRMWBinOpUMax;
    case nir_atomic_op_iand: return LLVMAtomicRMWBinOpAnd;
    case nir_atomic_op_ior: return LLVMAtomicRMWBinOpOr;
    case nir_atomic_op_ixor: return LLVMAtomicRMWBinOpXor;
    case nir_atomic_op_fadd: return LLVMAtomicRMWBinOpFAdd;
    case nir_atomic_op_fmin: return LLVMAtomicRMWBinOpFMin;
    case nir_atomic_op_fmax: return LLVMAtomicRMWBinOpFMax;
    case nir_atomic_op_inc_wrap: return LLVMAtomicRMWBinOpUIncWrap;
    case nir_atomic_op_dec_wrap: return LLVMAtomicRMWBinOpUDecWrap;
    // Compare and swap also ends here, which does no harm: brelvm_atomic_lanes does not look at
    // the operation when there is a value to swap in.
    default: return LLVMAtomicRMWBinOpXchg;
  }
}

brelvm_nir_memory::brelvm_nir_memory(brelvm_nir_context& ctx)
    : ctx_(ctx), state_(ctx.state), zeros_(state_.constant_data(std::array<std::byte, max_access_bytes>{})) {
  // In a coroutine the windows would take room in every frame.
  if (!ctx.params.coroutine) open_constant_windows();
}

// Most constant loads have a fixed place, so one test of the buffer's size can stand for them all.
void brelvm_nir_memory::open_constant_windows() {
  // The furthest end of any fixed load, for each buffer. Loads that end at 32 and at 100 share one
  // window of 100 bytes.
  std::array<unsigned, BRELVM_MAX_CONST_BUFFERS> ends = {};
  for (const nir_intrinsic_instr& load : ctx_.impl.each<nir_intrinsic_instr>())
    if (const unsigned end = load.intrinsic == nir_intrinsic_load_ubo ? window_end(load) : 0) {
      unsigned& furthest = ends[load.src[0].ssa->const_uint()];
      furthest = std::max(furthest, end);
    }
  for (unsigned buffer = 0; buffer < ends.size(); ++buffer)
    if (ends[buffer]) windows_[buffer] = open_constant_window(buffer, align_up(ends[buffer], word_bytes));
}

// A buffer that is too short is replaced by a copy that goes on with zeros.
jit_value brelvm_nir_memory::open_constant_window(unsigned buffer, unsigned bytes) {
  // The size is in bytes, as the buffer counts its constants in words.
  const range memory = buffer_range(brelvm_constant_buffer(ctx_.params.resources, state_.u32(buffer)), word_bytes);
  const auto padded_copy = [&] {
    const jit_value copy = brelvm_alloca(state_, jit_u32, bytes / word_bytes, "padded_constants");
    // The address is chosen before the load, so nothing beyond the buffer is read. For a window of
    // 32 bytes over a buffer of 20, the words at 0 to 16 are copied and those at 20 to 28 are
    // zero.
    for (const jit_value& offset : jit_range(0, state_.u32(bytes), word_bytes))
      (copy + offset).store(brelvm_vec_select(offset < memory.size, memory.base + offset, zeros_).load(jit_u32, 1));
    return std::vector{copy};
  };
  // A buffer that is long enough is used in place, without a copy.
  return brelvm_update_if(memory.size < bytes, {memory.base}, padded_copy, jit_odds::unlikely)[0];
}

brelvm_nir_memory::range brelvm_nir_memory::buffer_range(const jit_ptr<brelvm_jit_buffer>& buffer,
                                                         unsigned element_bytes) const {
  return {buffer.get(&brelvm_jit_buffer::data), buffer.get(&brelvm_jit_buffer::num_elements) * element_bytes};
}

brelvm_nir_memory::range brelvm_nir_memory::scratch_range() {
  // Each lane has its own stretch, rounded up to whole 64-bit words. A scratch size of 20 gives 24
  // bytes, and lane 2 begins at 48. The range's size is that of one lane, so offsets are tested
  // before the lane's start is added.
  const unsigned words = div_round_up(ctx_.shader.scratch_size, sizeof(uint64_t)), bytes = words * sizeof(uint64_t);
  // Allocated at the first access and shared by all later ones.
  if (!scratch_.exists()) scratch_ = private_storage(jit_u64, std::max(words, 1u) * ctx_.length, "scratch");
  return {scratch_, state_.u32(bytes), state_.lane_indices(jit_u32.lanes(ctx_.length)) * bytes};
}

// An array goes to the driver's scratch area, if it gives one, when it is large or the stack cannot take it.
jit_value brelvm_nir_memory::private_storage(brelvm_vec_type type, unsigned count, const char* name) {
  const uint64_t bytes = uint64_t(count) * (type.bits() / 8);
  const brelvm_shader_params& params = ctx_.params;
  if (!params.scratch_ptr.exists()) return brelvm_alloca(state_, type, count, name);
  // Both areas are only ever added to, so every array keeps its place for the whole shader. A
  // large array still goes to the stack if the scratch area is full and the stack has room; the
  // module fails when neither can take it.
  const bool fits_stack = stack_bytes_ + bytes <= brelvm_max_private_bytes;
  const uint64_t offset = align_up(scratch_used_, brelvm_scratch_alignment);
  if ((bytes > brelvm_max_stack_array_bytes || !fits_stack) && offset + bytes <= params.scratch_bytes) {
    scratch_used_ = offset + bytes;
    return params.scratch_ptr + int64_t(offset);
  }
  if (!fits_stack) state_.fail("the shader's private arrays are larger than its scratch area");
  stack_bytes_ += bytes;
  return brelvm_alloca(state_, type, count, name);
}

// Finds the buffer that source `index_src` names and applies the operation to it. The offset is
// expected in the source right after it.
brelvm_components brelvm_nir_memory::on_buffer(const nir_intrinsic_instr& instr, unsigned index_src, operation apply) {
  const bool is_constant = instr.intrinsic == nir_intrinsic_load_ubo;
  const unsigned element_bytes = is_constant ? word_bytes : 1;
  const jit_resources_ptr& resources = ctx_.params.resources;
  const nir_src& buffer = instr.src[index_src];
  // A handle is read from the first active lane and holds for all lanes, so no loop is needed and
  // the range gets no lanes of its own.
  if (buffer.ssa->num_components > 1) {
    const auto record = brelvm_descriptor_address(resources, ctx_.handle(buffer)).at(&brelvm_descriptor::buffer);
    return (this->*apply)(instr, buffer_range(record, element_bytes), index_src + 1);
  }
  // Stores have no result, so the loop over the indices keeps no variables for them.
  const unsigned results = instr.info().has_dest ? instr.def.num_components : 0;
  return ctx_.for_each_index(ctx_.uint_src(buffer), results, instr.def.bit_size, [&](auto& index, auto& lanes) {
    range memory =
        buffer_range((is_constant ? brelvm_constant_buffer : brelvm_storage_buffer)(resources, index), element_bytes);
    // Writes must be held to the lanes that chose this buffer, since the loop emits the access
    // once for every index.
    memory.lanes = lanes;
    return (this->*apply)(instr, memory, index_src + 1);
  });
}

brelvm_components brelvm_nir_memory::load_constant_buffer(const nir_intrinsic_instr& instr) {
  // The window reaches at least as far as this load, so no bounds test is needed. In a coroutine
  // there are no windows, and the load takes the general way.
  if (window_end(instr))
    if (const jit_value& window = windows_[instr.src[0].ssa->const_uint()]; window.exists())
      return load_scalars(window + instr.src[1].ssa->const_uint(), components_to_load(instr.def), instr.def.bit_size);
  return on_buffer(instr, 0, &brelvm_nir_memory::load);
}

jit_value brelvm_nir_memory::byte_offset(const nir_intrinsic_instr& instr, unsigned src) const {
  return ctx_.uint_src(instr.src[src]) + (instr.has_base() ? instr.base() : 0);
}

brelvm_components brelvm_nir_memory::load(const nir_intrinsic_instr& instr, const range& memory, unsigned offset_src) {
  const unsigned count = components_to_load(instr.def), bits = instr.def.bit_size;
  jit_value offset = byte_offset(instr, offset_src);
  if (!memory.base.exists()) {
    // There is no size to test an address against, so only the lanes whose results matter may
    // touch memory.
    const jit_value addresses = offset.broadcast(ctx_.length).to(jit_pointer), lanes = ctx_.exec.needed();
    brelvm_components components;
    for (unsigned c = 0; c < count; ++c)
      components.push_back(brelvm_masked_gather(jit_uint(bits), addresses + c * bits / 8, lanes));
    return components;
  }

  offset = offset.to(jit_u32);
  // Tested before the lane's own start is added, because the size is that of one lane.
  const jit_value limit = offset_limit(memory.size, count * bits / 8), inside = offset < limit;
  if (memory.lane_offsets.exists()) offset += memory.lane_offsets;
  // One address serves all lanes. Out of bounds it points to the zeros, which are long enough for
  // the largest load.
  if (offset.length() == 1) return load_scalars(brelvm_vec_select(inside, memory.base + offset, zeros_), count, bits);

  // A gather reads in every lane, so each needs a readable address. Lanes out of bounds read at
  // offset 0, which lies inside the buffer if any offset fits; if none does, the zeros become the
  // base.
  const jit_value base = brelvm_vec_select(limit != 0, memory.base, zeros_);
  brelvm_components components = gather_components(base, brelvm_vec_select(inside, offset, 0).as_int(), count, bits);
  // Those lanes fetched whatever stands at the start of the buffer, which is now replaced by zero.
  for (jit_value& component : components) component = brelvm_vec_select(inside, component, 0);
  return components;
}

// The address for each lane, and the mask of the lanes that may write there. `bytes` is counted
// from the offset, not from the first component written.
std::pair<jit_value, jit_value> brelvm_nir_memory::destination(const range& memory, const jit_value& offset,
                                                               unsigned bytes) const {
  const jit_value lanes = memory.lanes.exists() ? ctx_.exec.active() & memory.lanes : ctx_.exec.active();
  if (!memory.base.exists()) return {offset.to(jit_pointer), lanes};
  const jit_value own = offset.to(jit_u32);
  return {memory.base + (memory.lane_offsets.exists() ? own + memory.lane_offsets : own),
          lanes & (own < offset_limit(memory.size, bytes))};
}

// The lanes that must not write do so into a sink, which takes no branch.
void brelvm_nir_memory::store_run(jit_list<jit_value> components, const jit_value& addresses,
                                  const jit_value& writing) {
  const unsigned count = components.size();
  const brelvm_vec_type element = jit_uint(components[0].width());
  // Wide enough for a whole run of components.
  const jit_value sink = brelvm_alloca(state_, element.lanes(count), 1, "sink");
  std::vector<jit_value> parts;
  if (addresses.length() == 1) {
    // All lanes share one address, so a single store is enough, with the data of the lowest
    // writing lane. If none writes, some lane's data goes into the sink.
    const jit_value lane = brelvm_first_lane(writing);
    for (const jit_value& component : components) parts.push_back(component.as_uint().lane(lane));
    return brelvm_vec_select(writing.any(), addresses, sink).store(brelvm_gather_values(parts), 1);
  }
  for (const jit_value& component : components) parts.push_back(component.as_uint().broadcast(ctx_.length));
  // Puts each lane's components side by side, so that a lane needs one store. With three
  // components, those of lane 2 begin at 6.
  const jit_value runs = count == 1 ? parts[0] : brelvm_soa_to_aos(parts);
  const jit_value targets = brelvm_vec_select(writing, addresses, sink);
  // The stores go in lane order, so where addresses coincide the highest writing lane's data
  // stays.
  for (unsigned lane = 0; lane < ctx_.length; ++lane)
    targets.lane(lane).store(brelvm_extract_range(runs, lane * count, count), 1);
}

brelvm_components brelvm_nir_memory::store(const nir_intrinsic_instr& instr, const range& memory, unsigned offset_src) {
  const brelvm_components data = ctx_.values.get_all(instr.src[0]);
  const unsigned bytes = instr.src[0].ssa->bit_size / 8;
  const jit_value offset = byte_offset(instr, offset_src);
  for (unsigned mask = instr.write_mask(); mask;) {
    // Takes the lowest run of set bits off the mask, which ends the loop once it is empty. A mask
    // of 0b1011 gives components 0 and 1, then component 3.
    const auto [first, count] = pop_lowest_run(mask);
    // Tested for each run up to its own end, so an early run can still be written when a later one
    // would leave the buffer.
    const auto [addresses, writing] = destination(memory, offset, (first + count) * bytes);
    store_run(std::span(data).subspan(first, count), addresses + first * bytes, writing);
  }
  return {};
}

brelvm_components brelvm_nir_memory::atomic(const nir_intrinsic_instr& instr, const range& memory,
                                            unsigned offset_src) {
  const unsigned bytes = instr.def.bit_size / 8;
  const jit_value operand = ctx_.values.get(instr.src[offset_src + 1]);
  // Only the swap forms have a further source, the new value; the operand before it is then what
  // memory is compared with.
  const jit_value stored = offset_src + 2 < instr.src.size() ? ctx_.values.get(instr.src[offset_src + 2]) : jit_value();
  // Rounds the offset down to a multiple of the size, as LLVM's atomics need aligned addresses:
  // for 4 bytes, 7 becomes 4.
  const auto [addresses, writing] = destination(memory, byte_offset(instr, offset_src) & -int(bytes), bytes);
  return {brelvm_atomic_lanes(brelvm_nir_atomic_rmw_op(instr.atomic_op()), addresses, operand, stored, writing)};
}

// A register is laid out as [element][component][lane]. An index beyond it names the last element.
brelvm_components brelvm_nir_memory::access_register(const nir_intrinsic_instr& instr, bool is_store,
                                                     bool is_indirect) {
  // A store has its data in source 0 and the register in source 1; a load has the register in
  // source 0.
  const nir_def& name = *instr.src[is_store].ssa;
  const auto& declaration = name.parent_instr->to<nir_intrinsic_instr>();
  const brelvm_vec_type type = jit_uint(stored_bits(declaration)).lanes(ctx_.length);
  const unsigned count = declaration.reg_num_components(), vector_bytes = type.bits() / 8;
  const bool is_bool = declaration.reg_bit_size() == 1;

  const jit_value index = (is_indirect ? ctx_.uint_src(instr.src.back()).to(jit_u32) : state_.u32(0)) + instr.base();
  // With 8 lanes of 32 bits a vector takes 32 bytes. In a register of three components, element 2
  // begins at 2 * 3 * 32 = 192 and its component 1 at 224.
  jit_value offset = brelvm_vec_min(index, register_elements(declaration) - 1) * (count * vector_bytes);
  const bool scattered = offset.length() > 1;
  // Lanes with different elements each need their own address, so lane 5 of 32 bits adds 20. With
  // one shared element the whole vector is accessed at once.
  if (scattered) offset += state_.lane_indices(offset.type()) * (type.width / 8);

  brelvm_components loaded;
  for (unsigned c : set_bits(is_store ? instr.write_mask() : bit_mask(count))) {
    const jit_value base = registers_.at(&name) + c * vector_bytes;
    // A function, so that a store reads the old contents only when it has to merge with them.
    const auto old = [&] {
      return scattered ? brelvm_gather(type, base, offset.as_int()) : (base + offset).load(type);
    };
    if (!is_store) {
      loaded.push_back(is_bool ? old().to_bool() : old());
      continue;
    }
    const jit_value given = ctx_.values.get(instr.src[0], c);
    const jit_value value = (is_bool ? given.to_mask() : given).broadcast(ctx_.length);
    if (scattered)
      store_run({value}, base + offset, ctx_.exec.value());
    else
      (base + offset).store(ctx_.exec.has_mask() ? brelvm_vec_select(ctx_.exec.value(), value, old()) : value);
  }
  return loaded;
}

brelvm_emitted brelvm_nir_memory::emit(const nir_intrinsic_instr& instr) {
  using self = brelvm_nir_memory;
  const brelvm_shader_params& params = ctx_.params;
  // Without shared memory the range is empty but still has a base. A range with no base would make
  // load and store take the offsets for global addresses.
  const range shared = params.shared_ptr.exists() ? range{params.shared_ptr, params.shared_size.as_uint()}
                                                  : range{zeros_, state_.u32(0)};
  const range payload = params.payload_ptr.exists() ? range{params.payload_ptr, params.payload_size.as_uint()}
                                                    : range{zeros_, state_.u32(0)};
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_load_ubo: return load_constant_buffer(instr);
    case nir_intrinsic_load_push_constant:
      return load(instr, buffer_range(brelvm_constant_buffer(params.resources, state_.u32(0)), word_bytes), 0);
    case nir_intrinsic_load_constant:
      return load(instr, {state_.constant_data(ctx_.shader.constant_data), state_.u32(ctx_.shader.constant_data.size())}, 0);
    case nir_intrinsic_load_kernel_input: return load(instr, {params.kernel_args_ptr, state_.u32(INT32_MAX)}, 0);

    case nir_intrinsic_load_ssbo: return on_buffer(instr, 0, &self::load);
    case nir_intrinsic_store_ssbo: return on_buffer(instr, 1, &self::store);
    case nir_intrinsic_ssbo_atomic: case nir_intrinsic_ssbo_atomic_swap: return on_buffer(instr, 0, &self::atomic);
    case nir_intrinsic_get_ssbo_size: return on_buffer(instr, 0, &self::size);

    case nir_intrinsic_load_shared: return load(instr, shared, 0);
    case nir_intrinsic_store_shared: return store(instr, shared, 1);
    case nir_intrinsic_shared_atomic: case nir_intrinsic_shared_atomic_swap: return atomic(instr, shared, 0);

    case nir_intrinsic_load_task_payload: return load(instr, payload, 0);
    case nir_intrinsic_store_task_payload: return store(instr, payload, 1);
    case nir_intrinsic_task_payload_atomic: case nir_intrinsic_task_payload_atomic_swap:
      return atomic(instr, payload, 0);

    case nir_intrinsic_load_scratch: return load(instr, scratch_range(), 0);
    case nir_intrinsic_store_scratch: return store(instr, scratch_range(), 1);

    // The empty range has no base, so the offset is used as the full address.
    case nir_intrinsic_load_global: case nir_intrinsic_load_global_constant: return load(instr, {}, 0);
    case nir_intrinsic_store_global: return store(instr, {}, 1);
    case nir_intrinsic_global_atomic: case nir_intrinsic_global_atomic_swap: return atomic(instr, {}, 0);

    case nir_intrinsic_decl_reg:
      registers_[&instr.def] = declare_register(instr);
      // An empty list of components, unlike the empty answer below, tells the caller that the
      // intrinsic was handled.
      return brelvm_components{};
    case nir_intrinsic_load_reg: return access_register(instr, false, false);
    case nir_intrinsic_load_reg_indirect: return access_register(instr, false, true);
    case nir_intrinsic_store_reg: return access_register(instr, true, false);
    case nir_intrinsic_store_reg_indirect: return access_register(instr, true, true);
    default: return {};
  }
  // clang-format on
}

// Zeros keep what a shader reads before it writes from being undefined to LLVM, which could undo a bounds test.
jit_value brelvm_nir_memory::declare_register(const nir_intrinsic_instr& declaration) {
  const brelvm_vec_type type = jit_uint(stored_bits(declaration)).lanes(ctx_.length);
  // One vector of lanes for each component of each element, as access_register lays them out: 4
  // elements of 3 components take 12 vectors.
  const unsigned vectors = register_elements(declaration) * declaration.reg_num_components();
  const jit_value storage = private_storage(type, vectors, "reg");
  for (const jit_value& i : jit_range(0, state_.u32(vectors)))
    (storage + i * (type.bits() / 8)).store(state_.zero(type));
  return storage;
}

}  // namespace brelind
