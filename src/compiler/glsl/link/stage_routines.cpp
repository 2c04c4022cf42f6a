/*
 * Prepares the NIR of one linked stage: it tests whether the calls can be inlined, inlines them,
 * and works out from the stores how clip and cull distances are used. The size estimate walks the
 * call graph without changing it and needs a graph free of cycles, so the recursion check comes
 * first. Inlining then pastes the bodies and turns texture sources, which can by then be traced
 * back to a variable, into derefs or handles. Problems become link errors on the program, and the
 * memo of sizes lasts for one estimate.
 */
#include "compiler/glsl/link/stage_routines.h"

#include <cinttypes>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/static_checks.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/lower/variables/initializers.h"
#include "compiler/nir/opt/variables/deref_chains.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The translation names a sampler through an intrinsic on its deref, so that inlining sees an ordinary value.
void resolve_texture_sources(nir_shader* shader) {
  nir_function_impl* entry = nir_entrypoint_impl(shader);
  if (!entry) return;
  nir_builder b(entry);
  for (nir_tex_instr& tex : entry->each<nir_tex_instr>()) {
    const int sampler_src = tex.src_index(nir_tex_src_sampler_deref_intrinsic);
    if (sampler_src < 0) continue;
    nir_intrinsic_instr* intrinsic = tex.src[sampler_src].ssa->as(nir_intrinsic_deref_texture_src);
    if (!intrinsic) continue;
    nir_deref_instr* deref = intrinsic->deref();
    b.cursor = nir_before_instr(&tex);
    const nir_variable* var = deref->root_variable();
    const bool plain_uniform = deref->modes == nir_var_uniform && var && !var->data.bindless;
    // A non-bindless uniform is still named by its deref. Anything else, including a deref with no
    // known root variable, holds a handle, which is loaded just before the texture instruction.
    nir_def* value = plain_uniform ? &deref->def : b.load(deref);
    // One value serves both the sampler and the texture source, so only their types differ.
    for (nir_tex_src& src : tex.src) {
      if (src.src_type == nir_tex_src_sampler_deref_intrinsic)
        src.src_type = plain_uniform ? nir_tex_src_sampler_deref : nir_tex_src_sampler_handle;
      else if (src.src_type == nir_tex_src_texture_deref_intrinsic)
        src.src_type = plain_uniform ? nir_tex_src_texture_deref : nir_tex_src_texture_handle;
      else
        continue;
      nir_src_rewrite(&src, value);
    }
    // Several texture instructions may share the intrinsic, so it goes only once the last of them
    // has been rewritten.
    if (intrinsic->def.is_unused()) nir_instr_remove(intrinsic);
  }
}

// A function that nothing calls cannot write gl_ClipVertex, whatever its body says.
void remove_uncalled_functions(nir_shader* shader) {
  std::unordered_set<const nir_function*> called;
  // The set is complete before the first removal, since removing a function also takes away the
  // calls in its body.
  for (nir_function_impl& impl : shader->impls())
    for (nir_call_instr& call : impl.each<nir_call_instr>()) called.insert(call.callee);
  for (nir_function& function : removable(shader->functions))
    if (function.impl && !function.is_entrypoint && !called.contains(&function)) list_remove(function);
}

// What an instruction becomes once copies are lowered: a copy of an aggregate loads and stores each of its leaves.
uint64_t lowered_size(const nir_instr& instr) {
  const nir_intrinsic_instr* copy = instr.as<nir_intrinsic_instr>();
  if (!copy || copy->intrinsic != nir_intrinsic_copy_deref) return 1;
  // A struct with 5 leaves counts as 10: five loads and five stores. The product saturates, so a
  // huge array cannot wrap round to a small size.
  return saturating_multiply(uint64_t(2), glsl_type_leaf_count_64(copy->deref(0)->type));
}

// The sizes of functions with every call inlined, each worked out once, after those of its callees. The walk keeps
// its own stack, since a chain of calls may be as long as the author likes.
class inlined_sizes {
 public:
  // Works depth first: a function stays on the stack until its callees have sizes. If main has 4
  // instructions and two calls to a function of 3, the result is 4 + 3 + 3 = 10, since a call is
  // replaced by the body. A cycle would keep the loop running for ever.
  uint64_t of(const nir_function_impl& root) {
    std::vector<const nir_function_impl*> pending{&root};
    while (!pending.empty()) {
      const nir_function_impl* impl = pending.back();
      // A function can be pushed more than once before it is sized, for instance by two calls in
      // one body; the later copies are dropped here.
      if (sizes_.contains(impl)) {
        pending.pop_back();
        continue;
      }
      bool callees_known = true;
      for (const nir_call_instr& call : impl->each<nir_call_instr>())
        if (call.callee->impl && !sizes_.contains(call.callee->impl)) {
          pending.push_back(call.callee->impl);
          callees_known = false;
        }
      if (!callees_known) continue;
      pending.pop_back();
      uint64_t size = 0;
      for (const nir_instr& instr : impl->each()) {
        const nir_call_instr* call = instr.as<nir_call_instr>();
        // A callee without a body has no size to look up, so such a call counts as one
        // instruction.
        size = saturating_add(size, call && call->callee->impl ? sizes_.at(call->callee->impl) : lowered_size(instr));
      }
      sizes_.emplace(impl, size);
    }
    return sizes_.at(&root);
  }

 private:
  std::unordered_map<const nir_function_impl*, uint64_t> sizes_;
};

}  // namespace

uint64_t link_nir_inlined_size(const nir_shader& shader) {
  inlined_sizes sizes;
  uint64_t total = 0;
  for (const nir_function& function : shader.functions)
    if (function.impl && function.is_entrypoint) total = saturating_add(total, sizes.of(*function.impl));
  return total;
}

bool link_nir_calls_can_be_inlined(shader_program& program, const nir_shader& shader, gl_shader_stage stage) {
  // This must precede the size estimate, which would not end on a recursive shader. The link
  // status is read rather than a result, so an earlier link error stops the work here too.
  check_static_recursion(program, &shader);
  if (!program.data->is_linked()) return false;
  const uint64_t inlined = link_nir_inlined_size(shader);
  if (inlined <= link_max_inlined_instructions) return true;
  return linker_error_message(program,
                              "%s shader too big: with its calls inlined it would hold %" PRIu64
                              " instructions, more than %" PRIu64 "\n",
                              shader_stage_name(stage), inlined, link_max_inlined_instructions);
}

// The order matters. Initializers become stores first, so that a local is set again wherever its
// function is pasted, and returns are lowered because a pasted return would leave the caller.
// Texture sources come last, when a sampler passed as an argument can be followed to its variable
// in the entry point.
void link_nir_inline_functions(nir_shader* shader) {
  nir_pass(shader, nir_lower_variable_initializers, nir_var_all);
  nir_pass(shader, nir_lower_returns);
  nir_pass(shader, nir_inline_function_calls);
  nir_pass(shader, nir_opt_deref_chains);
  nir_shader_remove_non_entrypoint_functions(shader);
  resolve_texture_sources(shader);
}

void link_nir_find_writes(const nir_shader* shader, link_written_variables& query) {
  for (nir_function_impl& impl : shader->impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      if (instr.intrinsic != nir_intrinsic_store_deref && instr.intrinsic != nir_intrinsic_copy_deref) continue;
      const nir_variable* var = instr.deref(0)->root_variable();
      // Without this test, a store whose variable is unknown would match an empty slot of the
      // query.
      if (!var) continue;
      for (unsigned i = 0; i < 3; i++)
        if (query.vars[i] == var) {
          query.written[i] = true;
          break;
        }
    }
}

void link_analyze_clip_cull_usage(shader_program& program, nir_shader* shader, bool remove_dead_functions,
                                  shader_info& info) {
  if (remove_dead_functions) remove_uncalled_functions(shader);
  // Zeroed before the first return, so that old shaders and those that write gl_ClipVertex end
  // with sizes of 0.
  info.clip_distance_array_size = 0;
  info.cull_distance_array_size = 0;
  if (program.glsl_version < (program.is_es ? 300u : 130u)) return;

  // The enumerators index the array below, so both must keep the same order.
  enum { clip_distance, cull_distance, clip_vertex };
  link_written_variables writes{
      .vars = {
          nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_CLIP_DIST0),
          nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_CULL_DIST0),
          nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_CLIP_VERTEX),
      }};
  link_nir_find_writes(shader, writes);
  const char* stage = shader_stage_name(shader->info.stage);
  if (!program.is_es && writes.written[clip_vertex]) {
    if (writes.written[clip_distance])
      linker_error_message(program, "%s shader writes to both `gl_ClipVertex' and `gl_ClipDistance'\n", stage);
    else if (writes.written[cull_distance])
      linker_error_message(program, "%s shader writes to both `gl_ClipVertex' and `gl_CullDistance'\n", stage);
    return;
  }
  // The size is the declared length, not the number of elements stored: writing element 0 of an
  // array of 4 gives 4.
  if (writes.written[clip_distance])
    info.clip_distance_array_size = glsl_type_length_of(writes.vars[clip_distance]->type);
  if (writes.written[cull_distance])
    info.cull_distance_array_size = glsl_type_length_of(writes.vars[cull_distance]->type);
}

void link_nir_set_always_active_io(nir_shader* shader, nir_variable_mode modes) {
  for (nir_variable& var : shader->variables_of(modes))
    if (var.data.declaration_mode != nir_var_declared_implicitly) var.data.always_active_io = true;
}

}  // namespace brelind
