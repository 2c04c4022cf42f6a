/*
 * Makes loops end for an invocation that has discarded: a boolean records the discard, and the
 * loops break when it is set. One boolean serves the whole shader, so a discard in a called
 * function also ends the loops of its caller at their next check. Each function gets a fresh
 * `discard_flow`, which first collects loops, continues and discards and edits afterwards, so that
 * its walk does not meet the code that it inserts.
 */
#include <vector>

#include "compiler/glsl/link/static_checks.h"
#include "compiler/nir/core/builder.h"

namespace brelind {
namespace {

struct discard_flow {
  struct continue_in {
    nir_jump_instr* jump;
    nir_loop* loop;
  };

  nir_variable* discarded;
  std::vector<nir_loop*> loops;
  std::vector<continue_in> continues;
  std::vector<nir_intrinsic_instr*> discards;

  // Keeps its own list of the lists still to see, each with the loop around it, since a shader's author chooses how
  // deep ifs and loops nest.
  void collect(nir_cf_node_list& body) {
    struct list_in {
      nir_cf_node_list* list;
      nir_loop* loop;
    };
    std::vector<list_in> pending{{&body, nullptr}};
    while (!pending.empty()) {
      const list_in at = pending.back();
      pending.pop_back();
      for (nir_cf_node& node : *at.list) {
        if (auto* block = node.as<nir_block>()) {
          for (nir_instr& instr : block->instrs) {
            if (auto* jump = instr.as<nir_jump_instr>(); jump && jump->type == nir_jump_continue)
              continues.push_back({jump, at.loop});
            if (auto* intrinsic = instr.as<nir_intrinsic_instr>(); intrinsic && is_discard(*intrinsic))
              discards.push_back(intrinsic);
          }
        } else if (auto* branch = node.as<nir_if>()) {
          // Both branches keep the loop around the `if`, so a continue inside them is still paired
          // with the loop that it continues.
          pending.push_back({&branch->then_list, at.loop});
          pending.push_back({&branch->else_list, at.loop});
        } else if (auto* loop = node.as<nir_loop>()) {
          loops.push_back(loop);
          pending.push_back({&loop->body, loop});
        }
      }
    }
  }

  static bool is_discard(const nir_intrinsic_instr& instr) {
    switch (instr.intrinsic) {
      case nir_intrinsic_terminate:
      case nir_intrinsic_terminate_if:
      case nir_intrinsic_demote:
      case nir_intrinsic_demote_if: return true;
      default: return false;
    }
  }

  void break_check(nir_builder& b, nir_loop* loop) const {
    b.if_then(b.load(discarded), [&] { b.jump(nir_jump_break, loop); });
  }

  void lower(nir_function_impl* impl) {
    collect(impl->body);
    nir_builder b(impl);
    for (nir_intrinsic_instr* instr : discards) {
      // The store has to come first, since an invocation that terminates does not reach what
      // follows.
      b.cursor = nir_before_instr(instr);
      const bool conditional =
          instr->intrinsic == nir_intrinsic_terminate_if || instr->intrinsic == nir_intrinsic_demote_if;
      // A later conditional discard that does not fire must not clear an earlier one.
      b.store(discarded, conditional ? b.ior(b.load(discarded), instr->src[0].ssa) : b.imm_bool(true));
    }
    // A continue skips the end of the body, where the other check goes, so it needs one of its
    // own.
    for (const continue_in& at : continues) {
      b.cursor = nir_before_instr(at.jump);
      break_check(b, at.loop);
    }
    for (nir_loop* loop : loops) {
      nir_block* last = loop->last_body_block();
      // A body that ends in a jump does not reach its end: a continue was given its check above,
      // and other jumps leave the loop.
      if (last->jump()) continue;
      b.cursor = nir_after_block(last);
      break_check(b, loop);
    }
  }
};

}  // namespace

void lower_discard_flow(nir_shader* shader) {
  nir_variable* discarded = nir_variable_create(shader, nir_var_shader_temp, glsl_bool_vector_type(1), "discarded");
  for (nir_function_impl& impl : shader->impls()) {
    // Only the entry point clears the boolean. Clearing it in a called function would lose a
    // discard made before the call.
    if (impl.function->is_entrypoint) {
      nir_builder b(nir_before_impl(&impl));
      b.store(discarded, b.imm_bool(false));
    }
    discard_flow{.discarded = discarded}.lower(&impl);
  }
}

}  // namespace brelind
