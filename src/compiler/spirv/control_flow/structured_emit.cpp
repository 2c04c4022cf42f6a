// The structured emission of a function: one walk over the ordered blocks that opens and closes NIR ifs and loops as
// constructs begin and end, and emits each edge by its branch type.
#include "compiler/spirv/control_flow/structured_cfg.h"

#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/ssa_value.h"

namespace brelind {
namespace {

// When a control word carries both bits of a pair, the DontFlatten or DontUnroll bit wins, because
// emit_conditional and set_loop_control test it first.
constexpr uint32_t selection_flatten = uint32_t(spv_selection_control::Flatten);
constexpr uint32_t selection_dont_flatten = uint32_t(spv_selection_control::DontFlatten);
constexpr uint32_t loop_unroll = uint32_t(spv_loop_control::Unroll);
constexpr uint32_t loop_dont_unroll = uint32_t(spv_loop_control::DontUnroll);
// The hints that NIR has no use for, but that a valid Loop Control may carry alone.
constexpr uint32_t loop_other_hints =
    uint32_t(spv_loop_control::DependencyInfinite) | uint32_t(spv_loop_control::DependencyLength) |
    uint32_t(spv_loop_control::MinIterations) | uint32_t(spv_loop_control::MaxIterations) |
    uint32_t(spv_loop_control::IterationMultiple) | uint32_t(spv_loop_control::PeelCount) |
    uint32_t(spv_loop_control::PartialCount);

// Holds the state of one walk over a function. `stack` has the constructs around the current
// block, outermost first, and `open_loops` those among them with a NIR loop. For each block, run()
// closes and opens constructs, emit_block() emits the instructions, and emit_edge() turns the way
// out into a jump, a flag or nothing. A NIR break leaves just one loop, so an exit through several
// sets flags that close() tests after an inner loop has ended.
struct structured_emitter {
  spirv_translation_state& b;
  vtn_function* func;
  vtn_instruction_handler handler;
  // Bound from `b`, so `b` has to be declared before it; the braces in
  // vtn_emit_structured_function fill just the three members above.
  nir_builder& nb = b.nb;
  std::vector<vtn_construct*> stack;
  // The constructs whose NIR loop is open, innermost last: the loop that a break or continue at the cursor leaves,
  // known without walking up the nesting.
  std::vector<vtn_construct*> open_loops;

  // The loop and its entry in open_loops are made together, so that a jump emitted next resolves
  // to this loop; close() removes the entry.
  void push_loop(vtn_construct* c) {
    c->nloop = nir_push_loop(nb);
    open_loops.push_back(c);
  }
  nir_loop* innermost_loop() {
    nir_loop* loop = open_loops.empty() ? nullptr : open_loops.back()->nloop;
    // A break or continue must sit inside the loop that it leaves. Blocks that nest badly can put
    // the cursor elsewhere, and the translation fails here before such a jump is built.
    vtn_fail_if(b, !nir_cf_node_may_lie_in_loop(nb.cursor.current_block(), loop),
                "The blocks do not form structured control flow");
    return loop;
  }
  void jump(nir_jump_type type) {
    nb.jump(type, type == nir_jump_break || type == nir_jump_continue ? innermost_loop() : nullptr);
  }

  // The initial store of false goes where the cursor stands. A break flag is therefore created
  // before its loop is pushed, so that the loop's body does not reset it.
  nir_variable* new_flag(const char* name) {
    nir_variable* var = nir_local_variable_create(nb.impl, glsl_bool_type, name);
    set_flag(var, false);
    return var;
  }
  void set_flag(nir_variable* var, bool value) { nb.store(nb.deref_var(var), nb.imm_bool(value), 1); }
  nir_def* flag(nir_variable* var) { return nb.load(nb.deref_var(var)); }

  vtn_construct* find_up(vtn_construct* c, vtn_construct_type type) {
    // A chain of parents longer than the function's number of constructs must repeat one, so the
    // count ends the walk on a cycle.
    for (size_t steps = 0; c; c = c->parent) {
      if (c->type == type) return c;
      vtn_fail_if(b, ++steps > func->constructs.size(), "The constructs' parents form a cycle");
    }
    return nullptr;
  }

  // Marks the break variables from the block's construct up to `to`, not included; returns how many there were.
  unsigned mark_breaks(vtn_construct* from, vtn_construct* to) {
    unsigned count = 0;
    for (vtn_construct* c = from; c && c != to; c = c->parent) {
      if (c->break_var) {
        vtn_fail_if(b, !c->nloop, "c->nloop");
        ++count;
        // The block's own construct is counted but gets no flag, since the jump that follows
        // leaves its loop directly. The flags further out make close() break again from the loops
        // in between.
        if (c != from) set_flag(c->break_var, true);
      } else {
        vtn_fail_if(b, c->nloop != nullptr, "!c->nloop");
      }
    }
    return count;
  }

  // Leaves `to`, possibly through several NIR loops. With no other loop in between, one break is
  // enough and no flag is set. For a block in a selection with its own loop, inside loop L,
  // mark_breaks returns 1, so L's break_var becomes true and the jump leaves the selection's loop;
  // close() then tests L's flag behind that loop and breaks out of L.
  void break_to(vtn_block* block, vtn_construct* to) {
    vtn_fail_if(b, !to, "to_break");
    vtn_fail_if(b, !to->nloop, "to_break->nloop");
    vtn_construct* from = block->parent;
    vtn_fail_if(b, !from, "from");
    if (mark_breaks(from, to)) set_flag(to->break_var, true);
    jump(nir_jump_break);
  }

  void emit_mesh_tasks(vtn_block* block) {
    vtn_fail_if(b, !block, "block");
    vtn_fail_if(b, !block->branch, "block->branch");
    const vtn_words w = vtn_instruction_at(b, block->branch);
    vtn_fail_if(b, w.opcode() != spv_op::OpEmitMeshTasksEXT, "(w[0] & SpvOpCodeMask) == SpvOpEmitMeshTasksEXT");
    nir_def* counts = nb.vec({vtn_def_of_id(b, w[1]), vtn_def_of_id(b, w[2]), vtn_def_of_id(b, w[3])});
    // The opcode word and three group counts make four words; a fifth is the payload variable.
    if (w.size() == 4)
      nb.launch_mesh_workgroups(counts);
    else if (w.size() == 5)
      nb.launch_mesh_workgroups_with_payload_deref(counts, vtn_def_of_id(b, w[4]));
    else
      vtn_abort_translation(b, "Invalid EmitMeshTasksEXT.");
    nb.jump(nir_jump_halt);
  }

  // Emits what it takes to leave `block` along one edge, at the cursor, which must not stand
  // behind a jump. Forward and back edges need no code: the walk places the next block where
  // control arrives, and the end of a NIR loop's body leads back to its start.
  void emit_edge(vtn_block* block, const vtn_block_successor& succ) {
    check_reachable_cursor();
    vtn_construct* inner = block->parent;
    switch (succ.branch_type) {
      case vtn_branch_type_none: vtn_abort_translation(b, "%s", "!\"invalid branch type\"");
      case vtn_branch_type_forward:
      case vtn_branch_type_loop_back_edge: return;
      case vtn_branch_type_if_break:
        vtn_fail_if(b, inner->type != vtn_construct_type_selection, "inner_if->type == vtn_construct_type_selection");
        // Without a loop of its own, the selection is left by running off the end of its if. With
        // one, a break has to skip what follows in the body.
        if (inner->nloop) break_to(block, inner);
        return;
      case vtn_branch_type_switch_break: {
        vtn_construct* swtch = inner->innermost_switch;
        vtn_fail_if(b, !swtch, "swtch");
        vtn_construct* cse = inner->innermost_case;
        // The parent test keeps a case of an outer switch from being left here. A case without a
        // loop simply runs off the end of its if.
        if (cse && cse->parent == swtch && cse->nloop) break_to(block, cse);
        return;
      }
      case vtn_branch_type_switch_fallthrough: {
        vtn_construct* cse = inner->innermost_case;
        vtn_fail_if(b, !cse, "cse");
        vtn_construct* swtch = cse->parent;
        vtn_fail_if(b, !swtch || swtch->type != vtn_construct_type_switch, "swtch->type == vtn_construct_type_switch");
        vtn_fail_if(b, !succ.block->switch_case, "succ->block->switch_case != NULL");
        vtn_construct* target = find_up(succ.block->parent, vtn_construct_type_case);
        vtn_fail_if(b, !target, "target != NULL && target->type == vtn_construct_type_case");
        vtn_fail_if(b, target->parent != swtch, "target->parent == swtch");
        vtn_fail_if(b, !target->fallthrough_var, "target->fallthrough_var");
        // open() adds this flag to the target's condition, so the target must come later in the
        // block order. The store has to precede the break, behind which nothing runs.
        set_flag(target->fallthrough_var, true);
        if (cse->nloop) break_to(block, cse);
        return;
      }
      case vtn_branch_type_loop_break:
        vtn_fail_if(b, !inner->innermost_loop, "loop");
        break_to(block, inner->innermost_loop);
        return;
      case vtn_branch_type_loop_continue: {
        vtn_construct* loop = inner->innermost_loop;
        vtn_fail_if(b, !loop, "loop");
        vtn_fail_if(b, loop->type != vtn_construct_type_loop, "to_continue->type == vtn_construct_type_loop");
        vtn_fail_if(b, !loop->nloop, "to_continue->nloop");
        // Take selection S2 in selection S1 in loop L, all with NIR loops, and a continue from S2.
        // mark_breaks sets S1's flag and returns 2, L's continue_var is set, and the break leaves
        // S2. Behind S2, close() sees S1's flag and breaks; behind S1 it sees L's continue_var and
        // continues L. With a count of 0 the cursor is directly in L's loop and a plain continue
        // does.
        if (mark_breaks(inner, loop)) {
          set_flag(loop->continue_var, true);
          jump(nir_jump_break);
        } else {
          jump(nir_jump_continue);
        }
        return;
      }
      case vtn_branch_type_discard:
        // A demoted invocation keeps running, unlike a killed one, so the edge also has to leave
        // the loop around it, or the loop would go on.
        if (b.demote_on_discard) {
          nb.demote();
          if (inner->innermost_loop) break_to(block, inner->innermost_loop);
        } else {
          vtn_emit_kill(b);
        }
        return;
      case vtn_branch_type_terminate_invocation: nb.terminate(); return;
      case vtn_branch_type_ignore_intersection:
        nb.ignore_ray_intersection();
        nb.jump(nir_jump_halt);
        return;
      case vtn_branch_type_terminate_ray:
        nb.terminate_ray();
        nb.jump(nir_jump_halt);
        return;
      case vtn_branch_type_emit_mesh_tasks: emit_mesh_tasks(block); return;
      case vtn_branch_type_return:
        vtn_fail_if(b, !block, "block");
        // The value is stored first, since no code can follow the jump.
        vtn_store_return_value(b, block);
        nb.jump(nir_jump_return);
        return;
    }
    vtn_abort_translation(b, "Invalid branch type");
  }

  // The condition under which the switch takes the case.
  nir_def* case_condition(vtn_construct* swtch, nir_def* selector, const vtn_switch_case* cse) {
    nir_def* any = nb.imm_bool(false);
    // The default is taken when no other target matches, so literals that share its block need no
    // test of their own. With targets 1, 2 and a default that also lists 3, the condition is
    // !(selector == 1 || selector == 2), which holds for 3. The recursion goes one level deep, as
    // it skips default targets.
    if (cse->is_default) {
      for (const vtn_block_successor& succ : func->ordered_blocks[swtch->start_pos]->successors)
        if (succ.block->switch_case && !succ.block->switch_case->is_default)
          any = nb.ior(any, case_condition(swtch, selector, succ.block->switch_case));
      return nb.inot(any);
    }
    for (uint64_t literal : cse->values) {
      // A one-bit selector is a NIR boolean, so it serves as the condition itself, inverted for
      // the literal 0, where wider ones are compared.
      nir_def* match = selector->bit_size == 1 ? (literal ? selector : nb.inot(selector))
                                               : nb.ieq(selector, nb.imm_int(int64_t(literal), selector->bit_size));
      any = nb.ior(any, match);
    }
    return any;
  }

  void set_loop_control(vtn_construct* loop, vtn_block* header) {
    // Word 3 of OpLoopMerge follows the merge and continue ids. The NIR loop must already be
    // pushed, as the control is stored in it. A nonzero word without any known bit ends the
    // translation.
    const uint32_t control = vtn_instruction_at(b, header->merge)[3];
    if (control == 0)
      loop->nloop->control = nir_loop_control_none;
    else if (control & loop_dont_unroll)
      loop->nloop->control = nir_loop_control_dont_unroll;
    else if (control & loop_unroll)
      loop->nloop->control = nir_loop_control_unroll;
    else if (control & loop_other_hints)
      loop->nloop->control = nir_loop_control_none;
    else
      vtn_abort_translation(b, "Invalid loop control");
  }

  void open(vtn_construct* c, vtn_block* block) {
    switch (c->type) {
      case vtn_construct_type_function: return;
      case vtn_construct_type_selection:
        // This loop wraps the if that emit_conditional pushes later for the header, so a break
        // inside the if skips the rest of the selection.
        if (c->needs_nloop) {
          c->break_var = new_flag("if_break");
          push_loop(c);
        }
        return;
      case vtn_construct_type_loop:
        c->break_var = new_flag("loop_break");
        // Created outside the loop but cleared as the first thing in its body, so that a continue
        // recorded in one iteration is not seen in the next. break_var is cleared once, before the
        // loop.
        c->continue_var = nir_local_variable_create(nb.impl, glsl_bool_type, "loop_continue");
        push_loop(c);
        set_flag(c->continue_var, false);
        set_loop_control(c, block);
        return;
      case vtn_construct_type_continue:
        vtn_fail_if(b, !c->parent || !c->parent->nloop, "The continue construct's loop is not open");
        nir_push_continue(nb, c->parent->nloop);
        return;
      case vtn_construct_type_switch:
        // The fall-through flags are cleared ahead of all the cases, because an earlier case sets
        // the flag of a later one. Targets at or past the switch's end, such as a default that
        // goes straight to the merge block, are no cases of it. Several targets may lead to one
        // case, which still gets a single flag.
        for (const vtn_block_successor& succ : block->successors) {
          if (succ.block->pos >= c->end_pos) continue;
          vtn_construct* cse = succ.block->parent ? succ.block->parent->innermost_case : nullptr;
          vtn_fail_if(b, !cse || cse->type != vtn_construct_type_case, "c->type == vtn_construct_type_case");
          if (cse->needs_fallthrough && !cse->fallthrough_var) cse->fallthrough_var = new_flag("fallthrough");
        }
        return;
      case vtn_construct_type_case: {
        vtn_construct* swtch = c->parent;
        // A switch becomes a row of ifs, one per case, each testing the selector of the header's
        // OpSwitch again. The fall-through flag is loaded here, after the earlier cases have run.
        const vtn_words branch = vtn_instruction_at(b, func->ordered_blocks[swtch->start_pos]->branch);
        vtn_fail_if(b, !block->switch_case, "The case's block is no case target");
        nir_def* condition = case_condition(swtch, vtn_def_of_id(b, branch[1]), block->switch_case);
        if (c->fallthrough_var) condition = nb.ior(condition, flag(c->fallthrough_var));
        if (c->needs_nloop) {
          c->break_var = new_flag("case_break");
          push_loop(c);
        }
        c->nif = nir_push_if(nb, condition);
        return;
      }
    }
  }

  void close(vtn_construct* e) {
    // After an early merge, the open if is the constant one that close_constructs pushed, not
    // e->nif, so null is passed in its place.
    if (e->nif) nir_pop_if(nb, e->end_pos == e->merge_pos ? e->nif : nullptr);
    if (e->nloop) {
      if (e->type != vtn_construct_type_loop) {
        // The loop of a selection or case must run once, so its body ends in a break unless a jump
        // is already there. The cursor may still be inside a nested if, hence the move to the
        // body's last block. The break needs `e` on top of open_loops, so the entry is popped
        // afterwards.
        nir_block* last = e->nloop->last_body_block();
        nb.cursor = nir_after_block(last);
        if (!last->jump()) jump(nir_jump_break);
      }
      nir_pop_loop(nb, e->nloop);
      assert(!open_loops.empty() && open_loops.back() == e);
      open_loops.pop_back();
    }
    if (e->type != vtn_construct_type_selection && e->type != vtn_construct_type_loop &&
        e->type != vtn_construct_type_case)
      return;
    // The nearest construct around `e` with a loop.
    vtn_construct* outer = open_loops.empty() ? nullptr : open_loops.back();
    if (!outer) return;
    // A pending continue can be carried out just where the loop to continue is the nearest open
    // one. Further in, the break flags below bring control outwards one loop at a time.
    if (e->needs_continue_propagation && outer == e->innermost_loop) {
      vtn_fail_if(b, outer == e, "loop != top");
      nb.if_then(flag(outer->continue_var), [&] { jump(nir_jump_continue); });
    }
    if (e->needs_break_propagation) {
      vtn_fail_if(b, !outer->break_var, "parent_with_nloop->break_var");
      nb.if_then(flag(outer->break_var), [&] { jump(nir_jump_break); });
    }
  }

  // Ends the constructs that stop at this block, innermost first, and then puts the cursor where
  // the block belongs in the construct that remains on top.
  void close_constructs(vtn_block* block) {
    bool closed = false;
    for (;;) {
      vtn_construct* e = stack.back();
      if (e->end_pos == block->pos || (block->pos == e->merge_pos && !e->nif)) {
        close(e);
        stack.pop_back();
        closed = true;
        vtn_fail_if(b, stack.empty(), "The function construct ends inside the function");
        continue;
      }
      if (block->pos == e->merge_pos) {
        // An early merge: the rest of the selection runs whichever way it went.
        nir_pop_if(nb, e->nif);
        // With merge_pos 5 and end_pos 8, blocks 5 to 7 go into this if, which both sides reach.
        // They stay inside the construct, and inside its loop if it has one, until close() pops
        // the if at 8.
        nir_push_if(nb, nb.imm_bool(true));
        vtn_fail_if(b, block->pos >= e->end_pos, "block->pos < top->end_pos");
        return;
      }
      vtn_fail_if(b, block->pos >= e->end_pos, "block->pos < top->end_pos");
      if (!closed && e->type == vtn_construct_type_selection &&
          (block->pos == e->then_pos || block->pos == e->else_pos)) {
        vtn_fail_if(b, !e->nif, "top->nif");
        vtn_fail_if(b, func->ordered_blocks[e->start_pos]->successors.size() != 2, "header->successors_count == 2");
        nb.cursor = nir_after_cf_list(block->pos == e->then_pos ? e->nif->then_list : e->nif->else_list);
      }
      return;
    }
  }

  void emit_conditional(vtn_block* block) {
    const vtn_words branch = vtn_instruction_at(b, block->branch);
    const vtn_block_successor& first = block->successors[0];
    const vtn_block_successor& second = block->successors[1];
    const bool same = first.block == second.block;
    nir_def* condition = vtn_def_of_id(b, branch[1]);
    vtn_fail_if(b, condition->num_components != 1 || condition->bit_size != 1,
                "The condition of OpBranchConditional must be a boolean scalar");
    // With equal targets the condition has no effect, so the edge is emitted once, under a
    // constant true.
    if (same) condition = nb.imm_bool(true);
    nir_if* nif = nir_push_if(nb, condition);
    emit_edge(block, first);
    if (!same) {
      nir_push_else(nb, nif);
      emit_edge(block, second);
    }
    nir_pop_if(nb, nif);

    vtn_construct* c = block->parent;
    // The header's if is kept in the construct so that close_constructs can return to its lists
    // and close() can step out of it.
    if (c->type == vtn_construct_type_selection && c->start_pos == block->pos) {
      vtn_fail_if(b, c->nif != nullptr, "c->nif == NULL");
      c->nif = nif;
      vtn_fail_if(b, !block->merge, "block->merge != NULL");
      const vtn_words merge = vtn_instruction_at(b, block->merge);
      // A loop header can be the header of a selection too. Its merge instruction is then
      // OpLoopMerge, whose word 2 is the continue target and not a control.
      if (merge.opcode() == spv_op::OpSelectionMerge) {
        const uint32_t control = merge[2];
        if (control == 0)
          nif->control = nir_selection_control_none;
        else if (control & selection_dont_flatten)
          nif->control = nir_selection_control_dont_flatten;
        else if (control & selection_flatten)
          nif->control = nir_selection_control_flatten;
        else
          vtn_abort_translation(b, "Invalid selection control");
      }
      nb.cursor = nir_after_cf_list(nif->then_list);
    } else if (first.branch_type == vtn_branch_type_forward) {
      vtn_fail_if(b, second.branch_type == vtn_branch_type_forward && !same,
                  "An OpSelectionMerge instruction is required to precede an OpBranchConditional instruction that "
                  "has different True Label and False Label operands where neither are declared merge blocks or "
                  "Continue Targets.");
      // One side goes on and the other has left, so the blocks that follow are nested in the side
      // that goes on. For `if (c) break;` with a forward second edge, they land in the else list.
      // If neither side goes forward, the cursor stays behind the if.
      nb.cursor = nir_after_cf_list(nif->then_list);
    } else if (second.branch_type == vtn_branch_type_forward) {
      nb.cursor = nir_after_cf_list(nif->else_list);
    }
  }

  // Code after a jump could never run, and NIR has no place for it: only blocks that do not form structured
  // control flow lead there.
  void check_reachable_cursor() {
    const nir_cursor& cursor = nb.cursor;
    const bool after_jump = (cursor.option == nir_cursor::after_block && cursor.block->jump()) ||
                            (cursor.option == nir_cursor::after_instr && cursor.instr->is<nir_jump_instr>());
    vtn_fail_if(b, after_jump, "The blocks do not form structured control flow");
  }

  void emit_block(vtn_block* block) {
    check_reachable_cursor();
    const uint32_t* body = vtn_emit_block_phis(b, block->label, block->merge ? block->merge : block->branch);
    vtn_emit_instructions(b, body, block->merge ? block->merge : block->branch, handler);
    // Marks the end of the block's own instructions, ahead of the flags, ifs and jumps that its
    // edges add.
    block->end_nop = nb.nop();
    // A switch header emits no edges, since open() tests the selector for each case.
    if (block->parent->type == vtn_construct_type_switch) return;
    if (block->successors.size() == 1) {
      vtn_fail_if(b, block->successors[0].branch_type == vtn_branch_type_none,
                  "block->successors[0].branch_type != vtn_branch_type_none");
      emit_edge(block, block->successors[0]);
    } else if (block->successors.size() == 2) {
      emit_conditional(block);
    }
  }

  void run() {
    vtn_fail_if(b, func->constructs.empty() || func->constructs[0]->type != vtn_construct_type_function,
                "current->type == vtn_construct_type_function");
    stack.push_back(func->constructs[0]);
    size_t next = 1;
    for (vtn_block* block : func->ordered_blocks) {
      close_constructs(block);
      // `next` moves forward only, so the constructs must be sorted by start_pos, with outer ones
      // before inner ones that start at the same block. Closing comes first, because the merge
      // block of one construct can be the header of another.
      while (next < func->constructs.size() && func->constructs[next]->start_pos == block->pos) {
        vtn_construct* c = func->constructs[next++];
        stack.push_back(c);
        open(c, block);
      }
      emit_block(block);
    }
    // Constructs are closed on reaching a block at their end, so just the function construct,
    // which ends past the last block, may be left.
    vtn_fail_if(b, stack.size() != 1, "count_construct_stack(&stack) == 1");
  }
};

}  // namespace

void vtn_emit_structured_function(spirv_translation_state& b, vtn_function* func, vtn_instruction_handler handler) {
  structured_emitter{b, func, handler}.run();
}

}  // namespace brelind
