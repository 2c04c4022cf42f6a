/*
 * Generates LLVM code for a NIR shader by walking its control-flow tree with an explicit stack of
 * open lists. In a block, the phis are loaded first, then each other instruction except a jump is
 * turned into components that go into ctx_.values, and at the end the phis of the successors are
 * stored. Ifs and loops push their lists and open scopes in ctx_.exec, whose lane mask limits the
 * masked stores. Stage interface, memory and values all work through the same ctx_. An instruction
 * that cannot be translated fails the module, but the walk still runs to its end.
 */
#include "pipe/brelvm/shader/translate.h"

#include <deque>

#include "compiler/nir/analysis/float_class.h"
#include "compiler/nir/core/print.h"
#include "pipe/brelvm/core/coroutine.h"
#include "pipe/brelvm/core/host_call.h"
#include "pipe/brelvm/shader/alu.h"
#include "pipe/brelvm/shader/memory.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/brelvm/shader/stage_io.h"
#include "pipe/brelvm/shader/system_values.h"

namespace brelind {
namespace {

constexpr unsigned max_flat_instructions = 7;

// The answer goes to begin_if and begin_else. The list has to be a single block without texture
// instructions; constants are free, and everything else counts, phis and jumps included. Seven
// additions and three constants give true, while an eighth addition brings the count to 8 and
// gives false.
bool is_flat(const nir_cf_node_list& list) {
  if (!list.is_singular()) return false;
  unsigned count = 0;
  for (const nir_instr& instr : nir_first_block(list)->instrs)
    if (instr.is<nir_tex_instr>() || (!instr.is<nir_load_const_instr>() && ++count > max_flat_instructions))
      return false;
  return true;
}

class translator {
 public:
  translator(jit_module_state& state, const nir_shader& shader, const brelvm_shader_params& params,
             brelvm_shader_outputs& outputs)
      : ctx_(state, shader, params), io_(ctx_, outputs), memory_(ctx_) {}

  void run() {
    visit(ctx_.impl.body);
    // The outputs are finished only after the whole body has been walked, when no more
    // instructions can write them.
    io_.finish();
  }

 private:
  // A list of control-flow nodes being translated, and the construct that it is a part of. The nest is followed on
  // this stack rather than the machine's, because a shader's author chooses how deep it goes; a scope keeps its
  // place in the deque while the lists inside it are translated.
  struct open_list {
    enum class part { body, then_list, else_list, loop_body };

    nir_cf_node_list::iterator next, end;
    // Lanes that took another way have already written the phis that the list ends in.
    bool shares_exit = false;
    part of = part::body;
    const nir_if* branch = nullptr;
    // Set when the condition is a vector, so that lanes may go both ways. A scalar condition sends
    // all lanes the same way.
    bool divergent_branch = false;
    brelvm_exec_mask::if_scope if_scope;
    brelvm_exec_mask::loop_scope loop_scope;
  };

  static open_list& enter(std::deque<open_list>& stack, const nir_cf_node_list& list, bool shares_exit,
                          open_list::part of) {
    open_list& open = stack.emplace_back();
    open.next = list.begin();
    open.end = list.end();
    open.shares_exit = shares_exit;
    open.of = of;
    return open;
  }

  void visit(const nir_cf_node_list& body) {
    std::deque<open_list> stack;
    enter(stack, body, false, open_list::part::body);
    while (!stack.empty()) {
      open_list& top = stack.back();
      if (top.next == top.end) {
        leave(stack);
        continue;
      }
      // The iterator moves on before a nested list is pushed, so that the parent resumes behind
      // the if or loop once that list is popped.
      const nir_cf_node& node = *top.next++;
      // Only the last block of a list leads to its exit. An earlier one leads into an if or loop
      // of the same list, so it never needs the mask on this account.
      if (const auto* block = node.as<nir_block>()) visit(*block, top.shares_exit && !node.next());
      if (const auto* branch = node.as<nir_if>()) enter(stack, *branch);
      if (const auto* loop = node.as<nir_loop>()) enter(stack, *loop);
    }
  }

  void enter(std::deque<open_list>& stack, const nir_if& branch) {
    const jit_value condition = ctx_.values.get(branch.condition).to_bool();
    ctx_.values.clear_phis(*branch.block_after());
    // The then list is translated first and may store its phis in all lanes, because the else list
    // has not written any yet.
    open_list& then_list = enter(stack, branch.then_list, false, open_list::part::then_list);
    then_list.branch = &branch;
    then_list.divergent_branch = condition.length() > 1;
    ctx_.exec.begin_if(then_list.if_scope, condition, is_flat(branch.then_list));
  }

  void enter(std::deque<open_list>& stack, const nir_loop& loop) {
    ctx_.values.clear_phis(*loop.block_after());
    // Lanes that continued early have already stored the phis at the head of the loop, so the end
    // of the body must not overwrite them.
    open_list& body = enter(stack, loop.body, loop.has_divergent_continue, open_list::part::loop_body);
    ctx_.exec.begin_loop(body.loop_scope, loop.has_divergent_break, loop.has_divergent_continue);
  }

  // Ends the innermost list; a then list goes on as its else list, in the same scope.
  void leave(std::deque<open_list>& stack) {
    open_list& done = stack.back();
    switch (done.of) {
      case open_list::part::then_list:
        ctx_.exec.begin_else(done.if_scope, is_flat(done.branch->else_list));
        done.next = done.branch->else_list.begin();
        done.end = done.branch->else_list.end();
        // With the condition 1,0,1,0 the then list stores a in all four lanes, and the else list
        // stores b under its mask, which leaves a,b,a,b. Without the mask the else list would wipe
        // out the values of lanes 0 and 2.
        done.shares_exit = done.divergent_branch;
        done.of = open_list::part::else_list;
        return;
      case open_list::part::else_list: ctx_.exec.end_if(done.if_scope); break;
      case open_list::part::loop_body: ctx_.exec.end_loop(done.loop_scope); break;
      case open_list::part::body: break;
    }
    stack.pop_back();
  }

  void visit(const nir_block& block, bool shares_exit) {
    // The phis have to be loaded before the first instruction that may read them.
    ctx_.values.enter_block(block);
    for (const nir_instr& instr : block.instrs) {
      if (instr.is<nir_phi_instr>() || instr.is<nir_jump_instr>()) continue;
      brelvm_components components = emit(instr);
      // Instructions without a result, such as stores, have no def. Those that return no
      // components for a def, such as an undef, get zeros from set.
      if (const nir_def* def = nir_instr_def(&instr)) ctx_.values.set(*def, std::move(components));
    }

    if (!block.jump()) return ctx_.values.leave_block(block, shares_exit);
    if (block.ends_in(nir_jump_break)) {
      // The phis are stored before emit_break, while the mask still stands for the lanes that jump
      // here. If lanes can break at different times, the mask also protects what earlier ones
      // stored.
      ctx_.values.leave_block(block, block.enclosing_loop()->has_divergent_break);
      ctx_.exec.emit_break();
    } else if (block.ends_in(nir_jump_continue)) {
      ctx_.values.leave_block(block, block.enclosing_loop()->has_divergent_continue);
      ctx_.exec.emit_continue();
    } else {
      refuse("Unknown NIR instr type: ", *block.jump());
    }
  }

  brelvm_components emit(const nir_instr& instr) {
    switch (instr.kind) {
      case nir_instr_type_alu: return emit(instr.to<nir_alu_instr>());
      case nir_instr_type_intrinsic: return emit(instr.to<nir_intrinsic_instr>());
      case nir_instr_type_tex: return brelvm_emit_tex(ctx_, instr.to<nir_tex_instr>());
      case nir_instr_type_load_const: return constant(instr.to<nir_load_const_instr>().def);
      case nir_instr_type_deref:  // read by its users
      case nir_instr_type_undef:
      case nir_instr_type_debug_info: return {};
      default: return refuse("Unknown NIR instr type: ", instr);
    }
  }

  brelvm_components constant(const nir_def& def) {
    brelvm_components components;
    // Each component is one scalar that all lanes share, not a vector.
    for (unsigned c = 0; c < def.num_components; ++c)
      components.push_back(ctx_.state.constant(jit_uint(def.bit_size), def.const_uint(c)));
    return components;
  }

  brelvm_components emit(const nir_alu_instr& alu) {
    brelvm_components operands;
    // Only the first swizzle channel of each source is read, which is enough for an operation with
    // one component. For a vec operation these operands already are the result, one component per
    // source.
    for (const nir_alu_src& src : alu.src) operands.push_back(ctx_.values.get(src, src.swizzle[0]));
    if (nir_op_is_vec(alu.op)) return operands;

    brelvm_nan_mode nan_mode = BRELVM_NAN_OTHER;
    if (alu.op == nir_op_fmin || alu.op == nir_op_fmax) {
      const auto is_number = [&](unsigned src) {
        return nir_analyze_float_class(float_classes_, &alu, src).is_not_nan;
      };
      // One operand known to be a number is enough for this mode, and the swap below puts it
      // second. If only operand 0 is known, the two change places; if operand 1 is known, they
      // stay.
      if (is_number(0) || is_number(1)) nan_mode = BRELVM_NAN_SECOND;
      if (!is_number(1)) std::swap(operands[0], operands[1]);
    }
    brelvm_components components;
    for (unsigned c = 0; c < alu.def.num_components; ++c) {
      // Copy propagation may leave a move of several components.
      if (c > 0 && alu.op != nir_op_mov) return refuse("Unsupported opcode: ", alu);
      // A move with the swizzle zyx starts with z from above, then fetches y and x here.
      if (c > 0) operands[0] = ctx_.values.get(alu.src[0], alu.src[0].swizzle[c]);
      components.push_back(brelvm_nir_emit_alu_op(alu.op, operands, alu.def.bit_size, nan_mode));
    }
    // An opcode that brelvm_nir_emit_alu_op does not handle shows up as a value that does not
    // exist.
    return components[0].exists() ? components : refuse("Unsupported opcode: ", alu);
  }

  brelvm_components emit(const nir_intrinsic_instr& instr) {
    // The emitters are asked in turn until one takes the intrinsic. An empty list of components
    // counts as taken, as for a store, and differs from no result at all, which passes it on.
    brelvm_emitted result = io_.emit(instr);
    if (!result) result = memory_.emit(instr);
    if (!result) result = brelvm_emit_system_value(ctx_, instr);
    if (!result) result = brelvm_emit_image_op(ctx_, instr);
    if (!result) result = brelvm_emit_subgroup_op(ctx_, instr);
    if (!result) result = emit_control(instr);
    return result ? *std::move(result) : refuse("Unsupported intrinsic: ", instr);
  }

  brelvm_emitted emit_control(const nir_intrinsic_instr& instr) {
    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_terminate: case nir_intrinsic_demote: ctx_.exec.kill(ctx_.state.one(jit_bool)); break;
      case nir_intrinsic_terminate_if: case nir_intrinsic_demote_if:
        ctx_.exec.kill(ctx_.values.get(instr.src[0]).to_bool());
        break;
      case nir_intrinsic_barrier: emit_barrier(instr); break;
      // One thread shades all the fragments of a pixel, in order.
      case nir_intrinsic_begin_invocation_interlock: case nir_intrinsic_end_invocation_interlock:
      case nir_intrinsic_nop: break;
      case nir_intrinsic_shader_clock: {
        // The 64-bit time is split with the low half first: 0x100000005 becomes 5 and 1.
        const jit_value time = brelvm_call_host(ctx_.state, host_routine::get_time_hook, jit_u64, {});
        return {{time.to(jit_u32), (time >> 32).to(jit_u32)}};
      }
      default: return {};
    }
    // clang-format on
    return brelvm_components{};
  }

  // A workgroup runs on one thread, so only wider scopes need the processor to order its accesses.
  void emit_barrier(const nir_intrinsic_instr& barrier) {
    // A barrier for shared memory alone needs no fence, but one that names shared memory together
    // with other modes does.
    if (barrier.memory_semantics() && barrier.memory_scope() > SCOPE_WORKGROUP &&
        barrier.memory_modes() != nir_var_mem_shared)
      LLVMBuildFence(ctx_.state.builder(), LLVMAtomicOrderingSequentiallyConsistent, false, "");
    // The fence comes before the suspension, so it is in place when other invocations get to run.
    if (barrier.execution_scope() >= SCOPE_WORKGROUP && ctx_.params.coroutine) ctx_.params.coroutine->suspend();
  }

  // The walk goes on with zeros, so that the function stays well formed.
  brelvm_components refuse(std::string_view reason, const nir_instr& instr) {
    ctx_.state.fail(std::string(reason) + nir_instr_to_string(&instr));
    return {};
  }

  brelvm_nir_context ctx_;
  brelvm_nir_stage_io io_;
  brelvm_nir_memory memory_;
  // Kept for the whole walk, so that one fmin or fmax can reuse what was found for another; the
  // shader does not change meanwhile.
  nir_float_class_cache float_classes_;
};

}  // namespace

void nir_to_llvm_soa(jit_module_state& state, const nir_shader& shader, const brelvm_shader_params& params,
                     brelvm_shader_outputs& outputs) {
  // The translator only refers to the prepared shader, so this owner has to live until run
  // returns. The length of the mask gives the number of lanes, so params.mask must not be null.
  const tree_ptr<nir_shader> prepared = brelvm_nir_prepare(shader, params.mask->value().length());
  translator(state, *prepared, params, outputs).run();
}

}  // namespace brelind
