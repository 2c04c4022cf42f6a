// The intrinsics other than those of inputs, outputs and memory: system values, barriers, kills and the like.

#include <algorithm>

#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/semantics.h"

namespace brelind {
namespace {

// The intrinsics that are one instruction with the same operands.
std::optional<tgsi_opcode> direct_opcode(nir_intrinsic_op intrinsic) {
  // An empty result is no error: n2t_emit_intrinsic then tries the other emitters. Plain
  // derivatives use the same opcode as coarse ones, since NIR leaves their precision open.
  switch (intrinsic) {
    case nir_intrinsic_ddx:
    case nir_intrinsic_ddx_coarse: return TGSI_OPCODE_DDX;
    case nir_intrinsic_ddy:
    case nir_intrinsic_ddy_coarse: return TGSI_OPCODE_DDY;
    case nir_intrinsic_ddx_fine: return TGSI_OPCODE_DDX_FINE;
    case nir_intrinsic_ddy_fine: return TGSI_OPCODE_DDY_FINE;
    case nir_intrinsic_ballot: return TGSI_OPCODE_BALLOT;
    case nir_intrinsic_read_first_invocation: return TGSI_OPCODE_READ_FIRST;
    case nir_intrinsic_read_invocation: return TGSI_OPCODE_READ_INVOC;
    case nir_intrinsic_vote_all: return TGSI_OPCODE_VOTE_ALL;
    case nir_intrinsic_vote_any: return TGSI_OPCODE_VOTE_ANY;
    case nir_intrinsic_vote_ieq: return TGSI_OPCODE_VOTE_EQ;
    case nir_intrinsic_is_helper_invocation: return TGSI_OPCODE_READ_HELPER;
    case nir_intrinsic_shader_clock: return TGSI_OPCODE_CLOCK;
    case nir_intrinsic_demote: return TGSI_OPCODE_DEMOTE;
    case nir_intrinsic_terminate: return TGSI_OPCODE_KILL;
    default: return {};
  }
}

// Sources are passed on in NIR's order, so an opcode belongs in direct_opcode only if TGSI takes
// them in that order too. Intrinsics without a result, such as demote, get an empty destination.
void emit_direct(n2t_context& c, nir_intrinsic_instr& instr, tgsi_opcode opcode) {
  std::vector<ureg_src> sources;
  for (const nir_src& src : instr.src) sources.push_back(c.source(src));
  c.emit(opcode, instr.info().has_dest ? c.destination(instr.def) : ureg_dst{}, sources);
}

bool emit_system_value(n2t_context& c, nir_intrinsic_instr& load) {
  const gl_system_value value = nir_system_value_from_intrinsic(load.intrinsic);
  const tgsi_semantic semantic = tgsi_semantic_for_system_value(value);
  // The mapping gives BLOCK_SIZE for whatever it does not know.
  if (semantic == TGSI_SEMANTIC_BLOCK_SIZE && value != SYSTEM_VALUE_WORKGROUP_SIZE) return false;
  const ureg_src source =
      n2t_swizzle_for_mask(ureg_declare_system_value(c.builder, semantic), bit_mask(n2t_channel_count(load.def)));
  // Without native integers the shader calculates in floats, so these integer ids are converted:
  // vertex 3 becomes 3.0.
  if (!c.native_integers && (value == SYSTEM_VALUE_VERTEX_ID || value == SYSTEM_VALUE_INSTANCE_ID))
    c.emit(TGSI_OPCODE_U2F, c.destination(load.def), {source});
  else
    c.store(load.def, source);
  return true;
}

// KILL_IF wants a negative float.
void emit_terminate_if(n2t_context& c, const nir_intrinsic_instr& instr) {
  ureg_src condition = c.source(instr.src[0]);
  // A true Boolean is all ones here, and ANDing it with the bits of 1.0 leaves 1.0; false leaves
  // 0.0. Once negated, -1.0 kills and -0.0 does not, as it is not below zero. Without native
  // integers the condition is a float already.
  if (c.native_integers) condition = c.compute(TGSI_OPCODE_AND, {condition, c.immediate(1.0f)}, TGSI_WRITEMASK_X);
  c.emit(TGSI_OPCODE_KILL_IF, {}, {condition.scalar(TGSI_SWIZZLE_X).negated()});
}

// Memory is ordered first and invocations wait afterwards. Either half can be missing: a memory
// scope of none clears the modes, and without flags no MEMBAR is emitted.
void emit_barrier(n2t_context& c, const nir_intrinsic_instr& barrier) {
  const nir_variable_mode modes = barrier.memory_scope() == SCOPE_NONE ? nir_var_none : barrier.memory_modes();
  uint32_t flags = 0;
  if (modes & nir_var_image) flags |= TGSI_MEMBAR_SHADER_IMAGE;
  if (modes & nir_var_mem_shared) flags |= TGSI_MEMBAR_SHARED;
  if (modes & nir_var_mem_ssbo) flags |= TGSI_MEMBAR_SHADER_BUFFER | TGSI_MEMBAR_ATOMIC_BUFFER;
  if (modes & nir_var_mem_global) flags |= TGSI_MEMBAR_SHADER_BUFFER;
  // The thread group flag narrows a memory barrier to one workgroup, so it is added only when some
  // kind of memory is already named.
  if (flags && shader_stage_is_compute(c.shader.info.stage) && barrier.memory_scope() == SCOPE_WORKGROUP)
    flags |= TGSI_MEMBAR_THREAD_GROUP;
  if (flags) c.emit(TGSI_OPCODE_MEMBAR, {}, {c.immediate({flags})});
  if (barrier.execution_scope() != SCOPE_NONE) c.emit(TGSI_OPCODE_BARRIER);
}

// Only registers carry values narrower than a channel; nothing else reads or writes them as such.
bool has_narrow_value(const nir_intrinsic_instr& instr) {
  // One-bit values are Booleans, which take a whole channel, so only sizes in between, such as 8
  // and 16, count as narrow.
  const auto is_narrow = [](const nir_def& value) { return value.bit_size > 1 && value.bit_size < 32; };
  return (instr.info().has_dest && is_narrow(instr.def)) ||
         std::ranges::any_of(instr.src, [&](const nir_src& source) { return is_narrow(*source.ssa); });
}

}  // namespace

void n2t_emit_intrinsic(n2t_context& c, nir_intrinsic_instr& instr) {
  switch (instr.intrinsic) {
    // Absorbed into the operands of other instructions.
    case nir_intrinsic_decl_reg:
    case nir_intrinsic_load_reg:
    case nir_intrinsic_load_reg_indirect:
    case nir_intrinsic_store_reg:
    case nir_intrinsic_store_reg_indirect: break;
    case nir_intrinsic_barrier: emit_barrier(c, instr); break;
    case nir_intrinsic_terminate_if: emit_terminate_if(c, instr); break;
    case nir_intrinsic_emit_vertex: c.emit(TGSI_OPCODE_EMIT, {}, {c.immediate({instr.stream_id()})}); break;
    case nir_intrinsic_end_primitive: c.emit(TGSI_OPCODE_ENDPRIM, {}, {c.immediate({instr.stream_id()})}); break;
    default:
      // The order matters. Width is checked before anything is emitted, and an emitter that
      // returns false has emitted nothing, so the next can still try. The second error is reached
      // only when none of them knows the intrinsic.
      if (has_narrow_value(instr))
        c.fail("NIR-to-TGSI: error: value does not fit a register: ", &instr);
      else if (const std::optional opcode = direct_opcode(instr.intrinsic))
        emit_direct(c, instr, *opcode);
      else if (!n2t_emit_io(c, instr) && !n2t_emit_memory(c, instr) && !emit_system_value(c, instr))
        c.fail("Unknown intrinsic: ", &instr);
  }
}

}  // namespace brelind
