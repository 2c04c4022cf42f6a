/*
 * Gives the entry point a launch at its end, then makes each launch in the shader the last thing
 * on its path. The steps depend on their order: the closing launch is added first, payload
 * accesses move to shared memory next, and only then does launch_lowering copy the payload and cut
 * off what follows. Shared memory may grow twice, for the count word and then for the payload,
 * each placed after what is already there. The cuts leave return jumps behind, which are lowered
 * at the end, before dead code is cleared away.
 */
#include "compiler/nir/lower/task_shader.h"

#include <unordered_set>

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The payload copy moves vectors of four words, each invocation its own.
constexpr unsigned copy_vector_bytes = 16;
constexpr unsigned word_bytes = 4;

// Makes the whole workgroup wait for one another and orders shared memory only. Callers pass
// release after writing, acquire before reading, or both.
nir_intrinsic_instr* workgroup_barrier(nir_builder& b, nir_memory_semantics semantics) {
  return b.barrier({.execution_scope = SCOPE_WORKGROUP,
                    .memory_modes = nir_var_mem_shared,
                    .memory_scope = SCOPE_WORKGROUP,
                    .memory_semantics = semantics});
}

// The older style of mesh shading writes the number of mesh workgroups as an output. It is kept in a shared word
// that starts at zero and is launched at the end.
void lower_task_count(nir_shader& shader) {
  // The word goes after the existing shared data at the next multiple of 4. A size of 10 gives a
  // base of 12 and a new size of 16.
  const unsigned count_base = align_up(shader.info.shared_size, word_bytes);
  shader.info.shared_size = count_base + word_bytes;

  nir_run_intrinsic_pass(&shader, nir_metadata_none, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    b.cursor = nir_after_instr(&instr);
    // The slot of the output is not looked at: any output load or store here is taken for the
    // count, so the shader must have no other outputs by this point.
    if (instr.intrinsic == nir_intrinsic_load_output) {
      nir_def* count = b.load_shared(
          b.imm_int(0), {.components = 1, .bit_size = 32, .align_mul = word_bytes, .base = int(count_base)});
      nir_def_rewrite_uses(&instr.def, count);
    } else if (instr.intrinsic == nir_intrinsic_store_output) {
      nir_def* value = instr.src[0].ssa;
      b.store_shared(value, b.imm_int(0),
                     {.align_mul = value->bit_size / 8u,
                      .base = int(count_base),
                      .write_mask = nir_all_components(value->num_components)});
    } else {
      return false;
    }
    nir_instr_remove(&instr);
    return true;
  });

  nir_function_impl* entry = nir_entrypoint_impl(&shader);
  nir_builder b(nir_before_impl(entry));
  nir_def* zero = b.imm_int(0);
  // All invocations write the same zero, so it does not matter which write lands last. The barrier
  // after it matters more: without it, a slow invocation could write its zero over a count that
  // another has already stored.
  b.store_shared(zero, zero, {.align_mul = word_bytes, .base = int(count_base), .write_mask = 1});
  workgroup_barrier(b, NIR_MEMORY_RELEASE);

  b.cursor = nir_after_block_before_jump(entry->last_block());
  // Waits until the other invocations have stored their counts. Without it, an early one could
  // still read the initial zero or an older value.
  workgroup_barrier(b, NIR_MEMORY_ACQUIRE);
  nir_def* count =
      b.load_shared(zero, {.components = 1, .bit_size = 32, .align_mul = word_bytes, .base = int(count_base)});
  // The single count becomes the first dimension, so a count of 5 launches 5 by 1 by 1 workgroups.
  // The range covers the whole payload, as the old style names no part of it.
  b.launch_mesh_workgroups(b.vec({count, b.imm_int(1), b.imm_int(1)}),
                           {.base = 0, .range = shader.info.task_payload_size});
  nir_metadata_preserve(entry, nir_metadata_none);
}

// A load shows its width in its result and a store in its first source, the value written.
bool is_small_payload_access(const nir_intrinsic_instr& instr) {
  if (instr.intrinsic == nir_intrinsic_load_task_payload) return instr.def.bit_size < 32;
  if (instr.intrinsic == nir_intrinsic_store_task_payload) return instr.src[0].ssa->bit_size < 32;
  return false;
}

// A single matching access anywhere moves the whole payload, since all accesses have to work on
// the same copy.
bool payload_goes_to_shared(const nir_shader& shader, nir_task_shader_lowering_options options) {
  if (!options.payload_in_shared_for_atomics && !options.payload_in_shared_for_small_types) return false;
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      const bool atomic = instr.intrinsic == nir_intrinsic_task_payload_atomic ||
                          instr.intrinsic == nir_intrinsic_task_payload_atomic_swap;
      if ((options.payload_in_shared_for_atomics && atomic) ||
          (options.payload_in_shared_for_small_types && is_small_payload_access(instr)))
        return true;
    }
  return false;
}

// nir_num_intrinsics stands for "no shared form" and tells the caller to leave the instruction
// alone.
nir_intrinsic_op shared_form(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_load_task_payload: return nir_intrinsic_load_shared;
    case nir_intrinsic_store_task_payload: return nir_intrinsic_store_shared;
    case nir_intrinsic_task_payload_atomic: return nir_intrinsic_shared_atomic;
    case nir_intrinsic_task_payload_atomic_swap: return nir_intrinsic_shared_atomic_swap;
    default: return nir_num_intrinsics;
  }
}

// The payload and shared forms take the same sources and the same indices in the same places.
bool move_payload_access_to_shared(nir_intrinsic_instr& instr, unsigned payload_base) {
  const nir_intrinsic_op op = shared_form(instr.intrinsic);
  if (op == nir_num_intrinsics) return false;
  // The layout within the payload stays the same and only its start moves: base 4 with the payload
  // at 32 becomes 36.
  const int base = instr.base();
  instr.intrinsic = op;
  instr.set_base(base + int(payload_base));
  return true;
}

// Handles the launches one at a time: copies the payload before the launch if it lives in shared
// memory, deletes what comes after, and ends the path with a return. A launch stays in the shader
// once handled and the search restarts from the top, so done_ is what makes the loop in run() end.
class launch_lowering {
 public:
  launch_lowering(nir_shader& shader, nir_task_shader_lowering_options options, bool payload_in_shared,
                  unsigned payload_base)
      : shader_(shader), options_(options), payload_in_shared_(payload_in_shared), payload_base_(payload_base) {}

  void run() {
    // Cutting after one launch can delete others, so each is found afresh.
    for (auto found = next_launch(); found.second; found = next_launch()) lower(*found.first, *found.second);
  }

 private:
  std::pair<nir_function_impl*, nir_intrinsic_instr*> next_launch() {
    for (nir_function_impl& impl : shader_.impls())
      for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
        if (instr.intrinsic == nir_intrinsic_launch_mesh_workgroups && !done_.contains(&instr)) return {&impl, &instr};
    return {};
  }

  void lower(nir_function_impl& impl, nir_intrinsic_instr& launch) {
    done_.insert(&launch);
    nir_builder b(&impl, nir_before_instr(&launch));
    if (payload_in_shared_) copy_payload(b, unsigned(launch.base()), launch.range());

    // First the rest of the launch's own block is removed, then the nodes behind that block in the
    // same list. Code after an enclosing if or loop is not deleted here, but the return added
    // below jumps past it.
    nir_block* block = launch.block;
    while (nir_instr* after = list_next(static_cast<nir_instr&>(launch))) nir_instr_remove(after, &impl);
    nir_cf_node* last = block;
    while (last->next()) last = last->next();
    if (last != block) {
      nir_cf_list following;
      nir_cf_list_extract(&following, nir_after_block(block), nir_after_block(&last->to<nir_block>()), b.impl);
      nir_cf_list_delete(&following);
    }
    b.cursor = nir_after_instr(&launch);
    b.jump(nir_jump_return);
  }

  // Each invocation copies whole vectors at its own place, as many rounds as the workgroup needs, then those left
  // over go to the first invocations and the last partial vector to the first one alone.
  void copy_payload(nir_builder& b, unsigned base, unsigned range) {
    const auto& size = shader_.info.workgroup_size;
    const unsigned invocations = unsigned(size[0]) * size[1] * size[2];
    const unsigned vectors = range / copy_vector_bytes;
    // Worked example: a range of 100 bytes and 4 invocations give 6 whole vectors, so 1 round and
    // 2 left over. That leaves 100 - 64 - 32 = 4 bytes, a tail of one word. A partial word at the
    // end is rounded up and copied whole.
    const unsigned rounds = vectors / invocations, left_over = vectors % invocations;
    const unsigned tail_words =
        div_round_up(range - copy_vector_bytes * rounds * invocations - copy_vector_bytes * left_over, word_bytes);
    const unsigned shared_start = payload_base_ + base;
    unsigned offset = options_.payload_offset_bytes;

    nir_def* index = b.load_local_invocation_index();
    nir_def* address = b.options().expand_bitops ? b.imul(index, b.imm_int(copy_vector_bytes))
                                                 : b.ishl(index, b.imm_int(std::countr_zero(copy_vector_bytes)));
    // An invocation copies words that others may have written, so all of their shared stores must
    // be finished and visible before the first load.
    workgroup_barrier(b, NIR_MEMORY_ACQ_REL);

    // The address stays fixed for an invocation and only the base moves on between calls. With 4
    // invocations, number 3 has address 48 and reaches 48 and then 64 + 48 = 112 in two rounds.
    const auto copy = [&](unsigned components) {
      nir_def* value = b.load_shared(address, {.components = components,
                                               .bit_size = 32,
                                               .align_mul = copy_vector_bytes,
                                               .base = int(shared_start + offset)});
      b.store_task_payload(
          value, address, {.align_mul = word_bytes, .base = int(offset), .write_mask = nir_all_components(components)});
    };
    // This loop runs in the compiler, so the shader gets one load and store pair per round and no
    // loop of its own.
    for (unsigned round = 0; round < rounds; ++round) {
      copy(copy_vector_bytes / word_bytes);
      offset += copy_vector_bytes * invocations;
    }
    if (left_over) {
      b.if_then(b.ilt(index, b.imm_int(left_over)), [&] { copy(copy_vector_bytes / word_bytes); });
      offset += copy_vector_bytes * left_over;
    }
    // The address of invocation 0 is 0, so the offset alone points at the tail.
    if (tail_words) b.if_then(b.ieq(index, b.imm_int(0)), [&] { copy(tail_words); });
  }

  nir_shader& shader_;
  const nir_task_shader_lowering_options options_;
  const bool payload_in_shared_;
  const unsigned payload_base_;
  std::unordered_set<const nir_intrinsic_instr*> done_;
};

}  // namespace

bool nir_lower_task_shader(nir_shader* shader, nir_task_shader_lowering_options options) {
  if (shader->info.stage != VORL_SHADER_TASK) return false;

  if (shader->info.outputs_written & slot_bit(VARYING_SLOT_TASK_COUNT)) {
    lower_task_count(*shader);
  } else {
    // Only reached on paths that end without a launch, since every launch cuts off what follows it.
    nir_function_impl* entry = nir_entrypoint_impl(shader);
    nir_builder b(nir_after_block_before_jump(entry->last_block()));
    // Zero workgroups means nothing is launched, and with a range of 0 copy_payload emits no
    // copies for it.
    b.launch_mesh_workgroups(b.imm_zero(3, 32), {.base = 0, .range = 0});
    nir_metadata_preserve(entry, nir_metadata_none);
  }

  const bool payload_in_shared = payload_goes_to_shared(*shader, options);
  // Taken only now because lower_task_count may have enlarged shared memory. The start is rounded
  // up for the vector loads of the copy: a size of 36 puts the payload at 48.
  const unsigned payload_base = align_up(shader->info.shared_size, copy_vector_bytes);
  if (payload_in_shared) {
    shader->info.shared_size = payload_base + shader->info.task_payload_size;
    // Has to come before launch_lowering, whose copy stores to the real payload. Run afterwards,
    // this pass would turn those stores into shared ones as well.
    nir_run_intrinsic_pass(shader, nir_metadata_none, [&](nir_builder&, nir_intrinsic_instr& instr) {
      return move_payload_access_to_shared(instr, payload_base);
    });
  }

  launch_lowering(*shader, options, payload_in_shared, payload_base).run();

  nir_lower_returns(shader);
  bool progress;
  // Removing dead branches can leave values unused, and removing values can empty branches, so
  // both passes repeat until neither changes anything.
  do {
    progress = nir_opt_dead_cf(shader);
    progress |= nir_opt_dce(shader);
  } while (progress);
  return true;
}

}  // namespace brelind
