// Accesses to uniform buffers, storage buffers, shared memory, atomic counters and images.

#include "compiler/tgsi/from_nir/context.h"

namespace brelind {
namespace {

// Turns NIR memory intrinsics into TGSI loads, stores, atomics and size queries. n2t_emit_memory
// chooses the resource and address operands for each kind of memory and passes them to emit_read
// or emit_write, which end in emit_access, where qualifiers and image details are attached. Loads
// of vec4 uniform data instead read constant registers with no memory instruction. Indirect
// uniform buffer indices depend on first_ubo, which n2t_declare sets.
constexpr unsigned qualifier_bits = ACCESS_COHERENT | ACCESS_RESTRICT | ACCESS_VOLATILE;
// emit_access copies these flags bit for bit, which is right only while both sets have the same
// values.
static_assert(qualifier_bits == (TGSI_MEMORY_COHERENT | TGSI_MEMORY_RESTRICT | TGSI_MEMORY_VOLATILE));

tgsi_opcode atomic_opcode(n2t_context& c, const nir_intrinsic_instr& instr) {
  switch (instr.atomic_op()) {
    case nir_atomic_op_iadd: return TGSI_OPCODE_ATOMUADD;
    case nir_atomic_op_imin: return TGSI_OPCODE_ATOMIMIN;
    case nir_atomic_op_umin: return TGSI_OPCODE_ATOMUMIN;
    case nir_atomic_op_imax: return TGSI_OPCODE_ATOMIMAX;
    case nir_atomic_op_umax: return TGSI_OPCODE_ATOMUMAX;
    case nir_atomic_op_iand: return TGSI_OPCODE_ATOMAND;
    case nir_atomic_op_ior: return TGSI_OPCODE_ATOMOR;
    case nir_atomic_op_ixor: return TGSI_OPCODE_ATOMXOR;
    case nir_atomic_op_xchg: return TGSI_OPCODE_ATOMXCHG;
    case nir_atomic_op_fadd: return TGSI_OPCODE_ATOMFADD;
    case nir_atomic_op_cmpxchg: return TGSI_OPCODE_ATOMCAS;
    // The opcode returned after a failure only lets the caller finish building its instruction;
    // c.fail has reported the error.
    default: c.fail("Unknown intrinsic: ", &instr); return TGSI_OPCODE_ATOMXCHG;
  }
}

void emit_access(n2t_context& c, const nir_intrinsic_instr& instr, tgsi_opcode opcode, const ureg_dst& destination,
                 std::span<const ureg_src> sources) {
  tgsi_inst_record& record = c.emit(opcode, destination, sources);
  record.head.has_memory = true;
  // Access flags other than the three qualifiers are masked off, so that they cannot end up as
  // stray bits in the field.
  if (instr.has_access()) record.memory.qualifier = instr.access() & qualifier_bits;
  if (instr.has_image_dim()) {
    record.memory.target = tgsi_texture_target_for(instr.image_dim(), instr.image_array(), false);
    record.memory.format = instr.format();
  }
}

// A load, query or atomic: the operands given, then the intrinsic's sources from `first_value` for as many as the
// opcode has.
void emit_read(n2t_context& c, nir_intrinsic_instr& instr, tgsi_opcode opcode, std::vector<ureg_src> operands,
               unsigned first_value = 0) {
  // The opcode decides how many sources are taken. A storage buffer compare-and-swap arrives with
  // the buffer alone and ATOMCAS wants four operands, so sources 1, 2 and 3 follow: offset,
  // comparison and new value. When the operands given are enough, `first_value` is not used.
  while (operands.size() < tgsi_opcode_info_get(opcode)->src_count)
    operands.push_back(c.source(instr.src[first_value++]));
  emit_access(c, instr, opcode, c.destination(instr.def), operands);
}

void emit_write(n2t_context& c, const nir_intrinsic_instr& instr, const ureg_src& resource, const ureg_src& address,
                const nir_src& value) {
  // STORE has the resource as its destination, so the write mask is put on that. Intrinsics
  // without a write mask write all four channels.
  const unsigned mask =
      instr.has_write_mask() ? n2t_channel_mask(instr.write_mask(), value.ssa->bit_size) : TGSI_WRITEMASK_XYZW;
  emit_access(c, instr, TGSI_OPCODE_STORE, ureg_dst(resource).masked(mask), std::array{address, c.source(value)});
}

ureg_src uniform_buffer(n2t_context& c, const nir_src& block) {
  const ureg_src constants(TGSI_FILE_CONST, 0);
  if (block.ssa->is_const()) return constants.in_dimension(c.constant_index(*block.ssa));
  // An indirect index is relative to the first block, so that it names a range of declared buffers.
  const ureg_src relative =
      c.compute(TGSI_OPCODE_UADD, {c.source(block), c.immediate({-c.first_ubo})}, TGSI_WRITEMASK_X);
  // With first_ubo 1 and index 3, the addition leaves 2 and the operand names 1 + 2, buffer 3
  // again. The negated unsigned number wraps around, and UADD wraps too, which makes it a
  // subtraction.
  return constants.in_dimension(c.first_ubo, c.address(relative, n2t_address_dimension));
}

void emit_load_ubo_vec4(n2t_context& c, nir_intrinsic_instr& load) {
  // The base and the offset count whole vec4 slots. The component counts in units of the value's
  // size, so component 1 of a 64-bit load starts at channel 2, or z.
  const ureg_src element = c.indexed(uniform_buffer(c, load.src[0]).offset_by(load.base()), load.src[1]);
  c.store(load.def, n2t_shift_by_first_component(element, load.component() * (load.def.bit_size / 32),
                                                 n2t_channel_count(load.def)));
}

ureg_src storage_buffer(n2t_context& c, const nir_src& block) {
  return c.indexed(ureg_src(TGSI_FILE_BUFFER, 0), block, n2t_address_resource);
}

ureg_src shared_memory(n2t_context& c) { return ureg_declare_memory(c.builder, TGSI_MEMORY_KIND_SHARED); }

ureg_src shared_offset(n2t_context& c, const nir_intrinsic_instr& instr, unsigned source) {
  // `source` is a parameter because a store has its value before the offset. The base is added
  // only if it is not 0, which saves an instruction.
  const ureg_src offset = c.source(instr.src[source]);
  return instr.base() ? c.compute(TGSI_OPCODE_UADD, {offset, c.immediate({uint32_t(instr.base())})}, TGSI_WRITEMASK_X)
                      : offset;
}

// `step` replaces the value operand of an increment or decrement.
void emit_counter(n2t_context& c, nir_intrinsic_instr& instr, tgsi_opcode opcode, int32_t step = 0) {
  constexpr unsigned counter_shift = 2;
  const ureg_src offset = c.source(instr.src[0]);
  // Byte offsets are shifted to counter numbers, in agreement with declare_opaque_uniform: range
  // base 8 and constant offset 4 give 2 + 1, counter 3. The intrinsic's base is the buffer and
  // becomes the dimension.
  ureg_src counter = ureg_src(TGSI_FILE_HWATOMIC, instr.range_base() >> counter_shift).in_dimension(instr.base());
  if (instr.src[0].ssa->is_const())
    counter = counter.offset_by(c.constant_index(*instr.src[0].ssa) >> counter_shift);
  else
    counter = counter.indexed_by(c.address(
        c.compute(TGSI_OPCODE_USHR, {offset, c.immediate({counter_shift})}, TGSI_WRITEMASK_X), n2t_address_resource));

  // A step completes the three operands of ATOMUADD, so emit_read takes nothing more. A plain read
  // is complete with two, and the other atomics take their values from source 1 on.
  std::vector operands{counter, offset};
  if (step) operands.push_back(ureg_declare_immediate_int(c.builder, {step}));
  emit_read(c, instr, opcode, operands, 1);
}

ureg_src image(n2t_context& c, const nir_intrinsic_instr& instr) {
  // A bindless image has no range base, and its first source is the handle itself. Otherwise that
  // source is an index counted from the range base.
  const bool is_bindless = !instr.has_range_base();
  return is_bindless ? c.source(instr.src[0])
                     : c.indexed(ureg_src(TGSI_FILE_IMAGE, instr.range_base()), instr.src[0], n2t_address_resource);
}

ureg_src image_position(n2t_context& c, const nir_intrinsic_instr& instr) {
  if (instr.image_dim() != GLSL_SAMPLER_DIM_MS) return c.source(instr.src[1]);
  // A multisampled access carries its sample number in w. The coordinates are copied to a
  // temporary so that w can be filled in without changing the source.
  const ureg_dst position = c.compute(TGSI_OPCODE_MOV, {c.source(instr.src[1])}, TGSI_WRITEMASK_XYZ);
  c.emit(TGSI_OPCODE_MOV, position.masked(TGSI_WRITEMASK_W), {c.source(instr.src[2]).scalar(TGSI_SWIZZLE_X)});
  return position;
}

void emit_image_samples(n2t_context& c, nir_intrinsic_instr& instr) {
  const ureg_dst size = c.new_temp();
  // RESQ returns the sample count in w, so only that channel is requested and then read as a
  // scalar.
  emit_access(c, instr, TGSI_OPCODE_RESQ, size.masked(TGSI_WRITEMASK_W), std::array{image(c, instr)});
  c.store(instr.def, ureg_src(size).scalar(TGSI_SWIZZLE_W));
}

}  // namespace

bool n2t_emit_memory(n2t_context& c, nir_intrinsic_instr& instr) {
  const std::span<nir_src> src = instr.src;
  switch (instr.intrinsic) {
    case nir_intrinsic_load_ubo_vec4: emit_load_ubo_vec4(c, instr); break;
    case nir_intrinsic_load_ubo: emit_read(c, instr, TGSI_OPCODE_LOAD, {uniform_buffer(c, src[0])}, 1); break;

    case nir_intrinsic_load_ssbo: emit_read(c, instr, TGSI_OPCODE_LOAD, {storage_buffer(c, src[0])}, 1); break;
    case nir_intrinsic_get_ssbo_size: emit_read(c, instr, TGSI_OPCODE_RESQ, {storage_buffer(c, src[0])}); break;
    // A store lists its value first, then block and offset, whereas a load begins with the block.
    case nir_intrinsic_store_ssbo: emit_write(c, instr, storage_buffer(c, src[1]), c.source(src[2]), src[0]); break;
    case nir_intrinsic_ssbo_atomic:
    case nir_intrinsic_ssbo_atomic_swap:
      emit_read(c, instr, atomic_opcode(c, instr), {storage_buffer(c, src[0])}, 1);
      break;

    case nir_intrinsic_load_shared:
      emit_read(c, instr, TGSI_OPCODE_LOAD, {shared_memory(c), shared_offset(c, instr, 0)});
      break;
    case nir_intrinsic_store_shared: emit_write(c, instr, shared_memory(c), shared_offset(c, instr, 1), src[0]); break;
    case nir_intrinsic_shared_atomic:
    case nir_intrinsic_shared_atomic_swap:
      emit_read(c, instr, atomic_opcode(c, instr), {shared_memory(c), shared_offset(c, instr, 0)}, 1);
      break;

    case nir_intrinsic_atomic_counter_read: emit_counter(c, instr, TGSI_OPCODE_LOAD); break;
    case nir_intrinsic_atomic_counter_inc: emit_counter(c, instr, TGSI_OPCODE_ATOMUADD, 1); break;
    // A decrement is an addition of -1. TGSI atomics return the value from before the operation,
    // which is what a post-decrement wants.
    case nir_intrinsic_atomic_counter_post_dec: emit_counter(c, instr, TGSI_OPCODE_ATOMUADD, -1); break;
    case nir_intrinsic_atomic_counter_add: emit_counter(c, instr, TGSI_OPCODE_ATOMUADD); break;
    case nir_intrinsic_atomic_counter_min: emit_counter(c, instr, TGSI_OPCODE_ATOMIMIN); break;
    case nir_intrinsic_atomic_counter_max: emit_counter(c, instr, TGSI_OPCODE_ATOMIMAX); break;
    case nir_intrinsic_atomic_counter_and: emit_counter(c, instr, TGSI_OPCODE_ATOMAND); break;
    case nir_intrinsic_atomic_counter_or: emit_counter(c, instr, TGSI_OPCODE_ATOMOR); break;
    case nir_intrinsic_atomic_counter_xor: emit_counter(c, instr, TGSI_OPCODE_ATOMXOR); break;
    case nir_intrinsic_atomic_counter_exchange: emit_counter(c, instr, TGSI_OPCODE_ATOMXCHG); break;
    case nir_intrinsic_atomic_counter_comp_swap: emit_counter(c, instr, TGSI_OPCODE_ATOMCAS); break;

    case nir_intrinsic_image_load:
    case nir_intrinsic_bindless_image_load:
      emit_read(c, instr, TGSI_OPCODE_LOAD, {image(c, instr), image_position(c, instr)});
      break;
    case nir_intrinsic_image_store:
    case nir_intrinsic_bindless_image_store:
      emit_write(c, instr, image(c, instr), image_position(c, instr), src[3]);
      break;
    case nir_intrinsic_image_atomic:
    case nir_intrinsic_image_atomic_swap:
    case nir_intrinsic_bindless_image_atomic:
    case nir_intrinsic_bindless_image_atomic_swap:
      // Sources 0 to 2 are the image, the coordinates and the sample number, so the atomic's
      // values begin at 3, even when the image is not multisampled and source 2 goes unread.
      emit_read(c, instr, atomic_opcode(c, instr), {image(c, instr), image_position(c, instr)}, 3);
      break;
    case nir_intrinsic_image_size:
    case nir_intrinsic_bindless_image_size: emit_read(c, instr, TGSI_OPCODE_RESQ, {image(c, instr)}); break;
    case nir_intrinsic_image_samples:
    case nir_intrinsic_bindless_image_samples: emit_image_samples(c, instr); break;
    // Nothing has been emitted at this point, so the caller can go on to try the intrinsic as a
    // system value.
    default: return false;
  }
  return true;
}

}  // namespace brelind
