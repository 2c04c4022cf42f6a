// The emission of one function: phis become local variables, the blocks come out structured (structured_cfg.h) or,
// for kernels, as NIR blocks joined by gotos, and a few passes tidy the result.
#include "compiler/spirv/module/functions.h"

#include <atomic>
#include <deque>
#include <unordered_set>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/repair_ssa.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/spirv/control_flow/structured_cfg.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/preamble.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// Read once per process: -1 until then.
std::atomic<int> force_unstructured = -1;

// Relaxed order is enough here: two threads that both still see -1 read the same option and store
// the same 0 or 1, and no other data is published through the atomic.
bool unstructured_forced() {
  int value = force_unstructured.load(std::memory_order_relaxed);
  if (value < 0) {
    value = debug_get_bool_option("VORL_SPIRV_FORCE_UNSTRUCTURED", false) ? 1 : 0;
    force_unstructured.store(value, std::memory_order_relaxed);
  }
  return value;
}

// Second half of a phi: stores the incoming values into its variable at the ends of the
// predecessors. It has to wait until the whole body is emitted, because the back edge of a loop
// names a value and a block that come after the phi.
void phi_handler_store(spirv_translation_state& b, vtn_words w, vtn_phi_table& table) {
  auto found = table.variables.find(w.data());
  if (found == table.variables.end()) return;  // of a block that was never emitted
  // Words 0 to 2 are the opcode, the result type and the result id. An OpPhi of 7 words therefore
  // has (7 - 3) / 2 = 2 pairs, at i = 3 and i = 5.
  vtn_fail_if(b, (w.size() - 3) % 2 != 0, "OpPhi ends inside a (value, block) pair");
  for (uint32_t i = 3; i + 1 < w.size(); i += 2) {
    vtn_block* predecessor = vtn_block_of_id(b, w[i + 1]);
    if (!predecessor->end_nop) continue;
    b.nb.cursor = nir_after_instr(predecessor->end_nop);
    vtn_deref_store(b, vtn_ssa_value_of(b, w[i]), b.nb.deref_var(found->second), ACCESS_NONE);
  }
}

// First half of a phi: its result becomes a load from a new local variable, registered for the
// second walk. Returning false at the first instruction that is neither label nor phi ends the
// walk there.
bool phi_handler_first(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (opcode == spv_op::OpLabel) return true;
  if (opcode != spv_op::OpPhi) return false;
  const vtn_type* type = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, !type->type, "An OpPhi must have a type that values can have");
  nir_variable* var = nir_local_variable_create(b.nb.impl, glsl_get_bare_type(type->type), "phi");
  vtn_walk_decorations(b, vtn_value_lookup(b, w[2]), [&](int member, const vtn_decoration& decoration) {
    if (member < 0 && spv_decoration(decoration.decoration) == spv_decoration::RelaxedPrecision)
      var->data.precision = GLSL_PRECISION_MEDIUM;
  });
  b.phi_table->variables[w.data()] = var;
  // The load at the head of the block captures the old value before a later block end stores a new
  // one. Two phis of a loop that swap their values therefore work: the stores write the loaded
  // values, not the variables' current contents.
  vtn_push_ssa_value(b, w[2], vtn_deref_load(b, b.nb.deref_var(var), ACCESS_NONE));
  return true;
}

// The markers that the phi stores were placed after have served their purpose; drivers know no nop.
void remove_block_end_markers(nir_function_impl& impl) {
  intrusive_list<nir_instr> removed;
  for (nir_instr& instr : impl.each())
    if (instr.as(nir_intrinsic_nop)) {
      nir_instr_remove(&instr);
      removed.push_back(instr);
    }
  nir_instr_free_list(removed);
}

bool phi_handler_second(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (opcode == spv_op::OpPhi) phi_handler_store(b, w, *b.phi_table);
  return true;
}

// A new block at the end of an unstructured body.
nir_block* append_block(spirv_translation_state& b) {
  nir_block* block = nir_block_create(b.shader);
  b.nb.impl->body.push_back(*block);
  block->parent = b.nb.impl;
  return block;
}

// The NIR block of a target, made and queued when it has none yet.
nir_block* block_for(spirv_translation_state& b, uint32_t id, std::deque<vtn_block*>& work) {
  vtn_block* block = vtn_block_of_id(b, id);
  // Making and queuing happen in one step, so a target named by several branches, or a loop header
  // met again, is queued and emitted once.
  if (!block->block) {
    block->block = append_block(b);
    work.push_back(block);
  }
  return block->block;
}

void emit_goto(spirv_translation_state& b, nir_block* target) {
  nir_jump_instr* jump = nir_jump_instr_create(b.shader, nir_jump_goto);
  jump->target = target;
  nir_builder_instr_insert(b.nb, jump);
}

void emit_goto_if(spirv_translation_state& b, nir_def* condition, nir_block* target, nir_block* else_target) {
  nir_jump_instr* jump = nir_jump_instr_create(b.shader, nir_jump_goto_if);
  jump->target = target;
  jump->else_target = else_target;
  nir_instr_init_src(jump, &jump->condition, condition);
  nir_builder_instr_insert(b.nb, jump);
}

// Becomes a chain of tests, one for each target other than the default. With 1 and 2 leading to A,
// 5 to B and default D, the chain is: s == 1 or s == 2 goes to A, else s == 5 goes to B, else D.
void emit_unstructured_switch(spirv_translation_state& b, vtn_words branch, std::deque<vtn_block*>& work) {
  nir_builder& nb = b.nb;
  std::span<vtn_switch_case*> cases = vtn_collect_switch_cases(b, branch);
  nir_def* selector = vtn_def_of_id(b, branch[1]);
  const vtn_switch_case* fallback = nullptr;
  for (const vtn_switch_case* cse : cases) {
    // Literals that share the default's block need no test, since a selector that matches no other
    // case falls through to the final goto.
    if (cse->is_default) {
      fallback = cse;
      continue;
    }
    nir_def* condition = nb.imm_bool(false);
    for (uint64_t literal : cse->values)
      condition = nb.ior(condition, selector->bit_size == 1
                                        ? (literal ? selector : nb.inot(selector))
                                        : nb.ieq(selector, nb.imm_int(int64_t(literal), selector->bit_size)));
    nir_block* next = append_block(b);
    emit_goto_if(b, condition, block_for(b, cse->block->label[1], work), next);
    nb.cursor = nir_after_block(next);
  }
  vtn_fail_if(b, !fallback, "def != NULL");
  emit_goto(b, block_for(b, fallback->block->label[1], work));
}

// A worklist started at the entry emits the blocks that branches reach. A block's dominators lie
// on the path by which it was found, so they are emitted before it and the values it takes from
// them exist.
void emit_unstructured(spirv_translation_state& b, vtn_function* func, vtn_instruction_handler handler) {
  nir_builder& nb = b.nb;
  nir_function_impl* impl = nb.impl;
  impl->structured = false;
  func->start_block->block = impl->start_block();
  std::deque<vtn_block*> work = {func->start_block};
  while (!work.empty()) {
    vtn_block* block = work.front();
    work.pop_front();
    vtn_fail_if(b, !block->block, "block->block");
    nb.cursor = nir_after_block(block->block);
    const uint32_t* body = vtn_emit_block_phis(b, block->label, block->branch);
    vtn_emit_instructions(b, body, block->branch, handler);
    // The marker goes between the body and the jump, the one place where a phi store sees the
    // block's values and still runs before control leaves.
    block->end_nop = nb.nop();

    const vtn_words branch = vtn_instruction_at(b, block->branch);
    switch (branch.opcode()) {
      case spv_op::OpBranch: emit_goto(b, block_for(b, branch[1], work)); break;
      case spv_op::OpBranchConditional: {
        nir_def* condition = vtn_def_of_id(b, branch[1]);
        vtn_fail_if(b, condition->num_components != 1 || condition->bit_size != 1,
                    "The condition of OpBranchConditional must be a boolean scalar");
        nir_block* on_true = block_for(b, branch[2], work);
        if (branch[2] == branch[3]) {
          emit_goto(b, on_true);
          break;
        }
        emit_goto_if(b, condition, on_true, block_for(b, branch[3], work));
        break;
      }
      case spv_op::OpSwitch: emit_unstructured_switch(b, branch, work); break;
      case spv_op::OpKill:
        // The kill is an intrinsic and does not end a NIR block, so a goto to the end block must
        // follow.
        vtn_emit_kill(b);
        emit_goto(b, impl->end_block);
        break;
      case spv_op::OpReturn:
      case spv_op::OpReturnValue:
      case spv_op::OpUnreachable:
        vtn_store_return_value(b, block);
        emit_goto(b, impl->end_block);
        break;
      // The prepass also accepts terminators that have no translation here, such as
      // OpTerminateInvocation; they stop the translation.
      default: vtn_abort_translation(b, "Unhandled opcode %s", spirv_name_op(branch.opcode()));
    }
  }
}

// SPIR-V ids are global, so an invalid module can use a value of one function in another; NIR cannot express
// that, and such a use would corrupt whatever reads it later.
void check_values_are_local(spirv_translation_state& b, nir_function_impl* impl) {
  std::unordered_set<const nir_block*> blocks;
  for (nir_block& block : impl->blocks()) blocks.insert(&block);
  std::unordered_set<const nir_variable*> locals;
  for (const nir_variable& var : impl->locals) locals.insert(&var);
  auto check = [&](const nir_src& src) {
    vtn_fail_if(b, src.ssa && !blocks.contains(src.ssa->parent_instr->block),
                "A value is used outside the function that defines it");
  };
  // An if condition is not a source of an instruction, so the walk over instructions below would
  // miss it.
  for (nir_block& block : impl->blocks())
    if (const nir_if* nif = nir_block_following_if(&block)) check(nif->condition);
  for (nir_instr& instr : impl->each()) {
    // Other modes are left out because their variables belong to the shader, not to one function.
    if (const nir_deref_instr* deref = instr.as<nir_deref_instr>())
      vtn_fail_if(b,
                  deref->deref_type == nir_deref_type_var && deref->var->data.mode == nir_var_function_temp &&
                      !locals.contains(deref->var),
                  "A variable is used outside the function that declares it");
    nir_foreach_src(&instr, check);
  }
}

}  // namespace

void vtn_emit_kill(spirv_translation_state& b) {
  if (b.shader->options->discard_as_demote)
    b.nb.demote();
  else
    b.nb.terminate();
}

const uint32_t* vtn_emit_block_phis(spirv_translation_state& b, const uint32_t* start, const uint32_t* end) {
  return vtn_walk_instructions(b, start, end, phi_handler_first);
}

void vtn_emit_instructions(spirv_translation_state& b, const uint32_t* start, const uint32_t* end,
                           vtn_instruction_handler handler) {
  vtn_walk_instructions(b, start, end, handler);
}

// The order is fixed: the phi stores need the values of the finished body and the markers, so the
// markers go after the second walk, and the check for foreign values sees the phi stores as well.
void vtn_emit_function_body(spirv_translation_state& b, vtn_function* func, vtn_instruction_handler handler) {
  nir_function_impl* impl = func->nir_func->impl;
  vtn_fail_if(b, !impl, "A function declaration cannot be emitted");
  b.nb = nir_builder(impl);
  b.nb.exact = b.exact;
  b.func = func;
  vtn_phi_table phis;
  b.phi_table = &phis;

  if (vtn_is_kernel(b) || unstructured_forced())
    emit_unstructured(b, func, handler);
  else
    vtn_emit_structured_function(b, func, handler);

  vtn_walk_instructions(b, func->start_block->label, func->end, phi_handler_second);
  b.phi_table = nullptr;
  check_values_are_local(b, impl);
  remove_block_end_markers(*impl);

  if (impl->structured) nir_opt_copy_prop_impl(impl);
  // Derefs are remade in the blocks that use them before the SSA repair, which otherwise might
  // have to join them with phis.
  nir_rematerialize_derefs_in_use_blocks(impl);
  if (impl->structured) nir_impl_repair_ssa(impl);
  func->emitted = true;
}

}  // namespace brelind
