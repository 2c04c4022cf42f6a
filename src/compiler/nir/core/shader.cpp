/*
 * Creates shaders, functions and control flow nodes, and finds, removes or renumbers what they
 * hold. A new body, if or loop comes with the blocks it cannot be without. Edges between blocks
 * are stored at both ends, as successor and predecessor, and have to be changed together.
 */
#include "compiler/nir/core/shader.h"

#include "util/memory/gc_alloc.h"

namespace brelind {
namespace {

constexpr nir_shader_compiler_options default_options;

nir_block* append_block(nir_shader* shader, nir_cf_node* parent, nir_cf_node_list& list) {
  nir_block* block = nir_block_create(shader);
  block->parent = parent;
  list.push_back(*block);
  return block;
}

nir_function_impl* first_impl_from(nir_function* function) {
  while (function && !function->impl) function = list_next(*function);
  return function ? function->impl : nullptr;
}

}  // namespace

nir_shader* nir_shader_create(const void* mem_ctx, gl_shader_stage stage, const nir_shader_compiler_options* options,
                              const shader_info* info) {
  // Held by a tree_ptr until the end, so that an exception from allocated_or_throw frees the
  // half-made shader.
  tree_ptr<nir_shader> shader(tree_new<nir_shader>(mem_ctx));
  shader->gc = static_cast<gc_context*>(allocated_or_throw(gc_context_create(shader.get())));
  shader->options = options ? options : &default_options;
  shader->type_scope = ref<glsl_type_scope>(glsl_current_type_scope());
  // A given info is taken whole, and the stage argument then has no effect.
  if (info)
    shader->info = *info;
  else
    shader->info.stage = stage;
  return shader.release();
}

nir_function* nir_function_create(nir_shader* shader, const char* name) {
  auto* function = tree_new<nir_function>(shader);
  function->name = tree_strdup(function, name);
  function->shader = shader;
  shader->functions.push_back(*function);
  return function;
}

nir_function_impl* nir_function_impl_create_bare(nir_shader* shader) {
  auto* impl = tree_new<nir_function_impl>(shader);
  nir_block* start = append_block(shader, impl, impl->body);
  // The end block has the body as its parent but is not in its list, so a walk over the list does
  // not meet it.
  impl->end_block = nir_block_create(shader);
  impl->end_block->parent = impl;
  start->successors[0] = impl->end_block;
  impl->end_block->predecessors.add(start);
  return impl;
}

nir_function_impl* nir_function_impl_create(nir_function* function) {
  function->impl = nir_function_impl_create_bare(function->shader);
  function->impl->function = function;
  return function->impl;
}

nir_block* nir_block_create(const void* mem_ctx) { return tree_new<nir_block>(mem_ctx); }

nir_if* nir_if_create(nir_shader* shader) {
  auto* node = tree_new<nir_if>(shader);
  append_block(shader, node, node->then_list);
  append_block(shader, node, node->else_list);
  return node;
}

nir_loop* nir_loop_create(nir_shader* shader) {
  auto* loop = tree_new<nir_loop>(shader);
  nir_block* header = append_block(shader, loop, loop->body);
  // An empty loop runs back to its start, so the one block is its own successor and predecessor.
  header->successors[0] = header;
  header->predecessors.add(header);
  return loop;
}

// Needs impl->function, which nir_function_impl_create_bare does not set.
nir_function_impl* nir_next_impl(const nir_function_impl* impl) { return first_impl_from(list_next(*impl->function)); }

nir_walk<nir_function_impl, nir_next_impl> nir_shader::impls() const { return {first_impl_from(functions.first())}; }

nir_function_impl* nir_entrypoint_impl(const nir_shader* shader) {
  // From the back, so the last function marked wins; the result is null if that one has no body.
  for (nir_function& function : shader->functions.reversed())
    if (function.is_entrypoint) return function.impl;
  return nullptr;
}

void nir_shader_remove_non_entrypoint_functions(nir_shader* shader) {
  for (nir_function& function : removable(shader->functions))
    if (!function.is_entrypoint) list_remove(function);
}

unsigned nir_impl_index_ssa_defs(nir_function_impl* impl) {
  // Live defs are recorded by index, so they no longer hold after renumbering. Three values get 0,
  // 1 and 2, and ssa_alloc becomes 3, one past the last index.
  impl->valid_metadata &= ~nir_metadata_live_defs;
  impl->ssa_alloc = 0;
  for (nir_instr& instr : impl->each()) nir_foreach_def(&instr, [&](nir_def& def) { def.index = impl->ssa_alloc++; });
  return impl->ssa_alloc;
}

void nir_shader_clear_pass_flags(nir_shader* shader) {
  for (nir_function_impl& impl : shader->impls())
    for (nir_instr& instr : impl.each()) instr.pass_flags = 0;
}

}  // namespace brelind
