#include "compiler/nir/opt/code_motion/global_code_motion.h"

#include "compiler/nir/analysis/cse_set.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// Hoisting out of larger loops would keep too many values alive.
constexpr unsigned max_hoisting_loop_size = 99;

bool has_uniform_binding(nir_def* resource) {
  const nir_binding binding = nir_chase_binding(resource);
  return binding.success &&
         std::ranges::all_of(std::span(binding.indices).first(binding.num_indices), [](nir_def* index) {
           nir_src src;
           src.ssa = index;
           return nir_src_is_statically_uniform(src);
         });
}

// A resource index may be uniform only among the invocations that reach the instruction.
bool resource_allows_motion(const nir_tex_instr& tex, const nir_tex_src& src) {
  switch (src.src_type) {
    case nir_tex_src_texture_deref: return tex.texture_non_uniform || has_uniform_binding(src.ssa);
    case nir_tex_src_sampler_deref: return tex.sampler_non_uniform || has_uniform_binding(src.ssa);
    case nir_tex_src_texture_offset:
    case nir_tex_src_texture_handle: return tex.texture_non_uniform || nir_src_is_statically_uniform(src);
    case nir_tex_src_sampler_offset:
    case nir_tex_src_sampler_handle: return tex.sampler_non_uniform || nir_src_is_statically_uniform(src);
    default: return true;
  }
}

// Whether every index on the way from a push-constant deref to its variable is statically uniform; a chain that does
// not reach a variable may index anything.
bool has_uniform_indices(const nir_deref_instr& deref) {
  for (const nir_deref_instr* step = &deref; step->deref_type != nir_deref_type_var;) {
    if (step->has_index() && !nir_src_is_statically_uniform(step->array_index)) return false;
    step = step->parent_deref();
    if (!step) return false;
  }
  return true;
}

bool resource_allows_motion(const nir_intrinsic_instr& instr) {
  constexpr nir_intrinsic_op buffer_ops[] = {nir_intrinsic_load_ubo, nir_intrinsic_load_ssbo,
                                             nir_intrinsic_get_ubo_size, nir_intrinsic_get_ssbo_size};
  if (instr.intrinsic == nir_intrinsic_load_push_constant) return nir_src_is_statically_uniform(instr.src[0]);
  if (instr.intrinsic == nir_intrinsic_load_deref && instr.deref()->modes == nir_var_mem_push_const)
    return has_uniform_indices(*instr.deref());
  if (instr.src.empty() || (instr.has_access() && (instr.access() & ACCESS_NON_UNIFORM))) return true;
  const bool names_resource = instr.has_image_dim() || std::ranges::count(buffer_ops, instr.intrinsic) ||
                              (instr.deref() && instr.deref()->mode_may_be(nir_var_mem_ubo | nir_var_mem_ssbo));
  return !names_resource || has_uniform_binding(instr.src[0].ssa);
}

// Whether a back end can take the value apart by component where it is made, so that a move of some of its
// components may stand anywhere. Any other value keeps its moves beside it.
bool can_take_apart(const nir_def& value) {
  constexpr nir_intrinsic_op loads[] = {
      nir_intrinsic_interp_deref_at_centroid,
      nir_intrinsic_interp_deref_at_offset,
      nir_intrinsic_interp_deref_at_sample,
      nir_intrinsic_load_global,
      nir_intrinsic_load_global_constant,
      nir_intrinsic_load_input,
      nir_intrinsic_load_per_primitive_input,
      nir_intrinsic_load_ssbo,
      nir_intrinsic_load_ubo,
      nir_intrinsic_load_uniform,
  };
  const nir_instr& producer = *value.parent_instr;
  if (const auto* alu = producer.as<nir_alu_instr>())
    return !alu->info().output_size || alu->op == nir_op_vec2 || alu->op == nir_op_vec3 || alu->op == nir_op_vec4;
  if (const auto* intrinsic = producer.as<nir_intrinsic_instr>()) {
    if (intrinsic->intrinsic == nir_intrinsic_load_deref)
      return !intrinsic->deref()->mode_may_be(nir_var_shader_temp | nir_var_function_temp);
    return std::ranges::count(loads, intrinsic->intrinsic) != 0;
  }
  return producer.is<nir_load_const_instr>() || producer.is<nir_undef_instr>();
}

bool is_movable(const nir_instr& instr) {
  if (const auto* tex = instr.as<nir_tex_instr>())
    return std::ranges::all_of(tex->src, [&](const nir_tex_src& src) { return resource_allows_motion(*tex, src); });
  if (const auto* intrinsic = instr.as<nir_intrinsic_instr>())
    return nir_intrinsic_is_reorderable(intrinsic) && resource_allows_motion(*intrinsic);
  if (const auto* alu = instr.as<nir_alu_instr>()) return alu->op != nir_op_mov || can_take_apart(*alu->src[0].ssa);
  return instr.is<nir_deref_instr>() || instr.is<nir_load_const_instr>();
}

bool are_in_one_if(const nir_instr& a, const nir_instr& b) {
  return a.block->parent == b.block->parent && a.block->parent->kind == nir_cf_node_if;
}

class code_motion {
 public:
  explicit code_motion(nir_function_impl& impl) : impl_(impl), blocks_(impl.num_blocks) { describe(impl.body, {}); }

  bool run(bool value_number) {
    number_values(value_number);
    for (nir_instr* instr : order_) schedule_early(*instr);
    for (size_t i = order_.size(); i--;) schedule_late(*order_[i]);
    // Users come after their sources, so removing from the end leaves only uses that count for nothing: by a phi
    // from an unreachable block, or in one.
    for (size_t i = order_.size(); i--;) {
      if (places_[i].chosen) continue;
      nir_def* value = nir_instr_def(order_[i]);
      if (!value->is_unused()) {
        nir_builder b(&impl_, nir_before_impl(&impl_));
        nir_def_rewrite_uses(value, b.undef(value->num_components, value->bit_size));
      }
      nir_instr_remove(order_[i]);
      progress_ = true;
    }
    if (!progress_) return false;

    // Appending in the old order keeps every value ahead of its uses.
    for (nir_instr* instr : order_)
      if (nir_block* chosen = places_[instr->index].chosen;
          chosen && !instr->is<nir_phi_instr>() && !instr->is<nir_jump_instr>())
        nir_instr_move(nir_after_block_before_jump(chosen), instr, &impl_);
    return true;
  }

 private:
  struct block_info {
    unsigned loop_depth = 0;
    unsigned if_depth = 0;
    bool in_small_loop = false;  // directly, not within an if
  };

  struct place {
    bool movable;
    nir_block* earliest;
    nir_block* chosen;
  };

  void describe(const nir_cf_node_list& list, block_info info) {
    for (const nir_cf_node& node : list) {
      if (const auto* branch = node.as<nir_if>()) {
        describe(branch->then_list, {info.loop_depth, info.if_depth + 1});
        describe(branch->else_list, {info.loop_depth, info.if_depth + 1});
      } else if (const auto* loop = node.as<nir_loop>()) {
        size_t size = 0;
        for (const nir_block& block : loop->blocks()) size += block.instrs.size();
        describe(loop->body, {info.loop_depth + 1, info.if_depth, size <= max_hoisting_loop_size});
      } else {
        blocks_[node.to<nir_block>().index] = info;
      }
    }
  }

  void number_values(bool everywhere) {
    nir_cse_set seen;
    for (nir_instr& instr : impl_.each()) {
      const bool movable = is_movable(instr) && !nir_block_unreachable_test(instr.block);
      if (movable && (everywhere ? seen.add_or_replace(&instr) : seen.add_or_replace(&instr, are_in_one_if))) {
        nir_instr_remove(&instr);
        progress_ = true;
        continue;
      }
      instr.index = order_.size();
      order_.push_back(&instr);
      places_.push_back({movable, instr.block, instr.block});
    }
  }

  // The sources of an instruction lie on one path of the dominator tree, so the highest index is the deepest.
  void schedule_early(nir_instr& instr) {
    place& own = places_[instr.index];
    if (!own.movable) return;
    own.earliest = impl_.start_block();
    nir_foreach_src(&instr, [&](const nir_src& src) {
      nir_block* available = places_[src.ssa->parent_instr->index].earliest;
      if (available->index > own.earliest->index) own.earliest = available;
    });
  }

  // A use by an instruction that is itself removed counts for nothing, and a movable instruction that nothing
  // needs is removed.
  void schedule_late(const nir_instr& instr) {
    place& own = places_[instr.index];
    if (!own.movable) return;
    nir_block* latest = nullptr;
    for (const nir_src& use : nir_instr_def(&instr)->uses) {
      const bool at_user = !use.is_if() && !use.user<nir_phi_instr>();
      latest = nir_block_common_dominator(
          latest, at_user ? places_[use.parent_instr()->index].chosen : nir_src_use_block(&use));
    }
    if (!latest) {
      own.chosen = nullptr;
      return;
    }
    own.chosen = hoist(instr, sink(instr, latest), own.earliest);
    progress_ |= own.chosen != instr.block;
  }

  // Only constants follow their uses into branches, as far as the first block of that depth.
  nir_block* sink(const nir_instr& instr, nir_block* latest) const {
    if (!nir_block_dominance_test(instr.block, latest)) return latest;
    if (!instr.is<nir_load_const_instr>()) return instr.block;
    nir_block* best = nullptr;
    for (nir_block* block = latest; block != instr.block->imm_dom; block = block->imm_dom)
      if (info(block).loop_depth <= info(instr.block).loop_depth &&
          (!best || info(block).if_depth >= info(best).if_depth))
        best = block;
    return best;
  }

  nir_block* hoist(const nir_instr& instr, nir_block* best, const nir_block* earliest) const {
    const nir_loop* loop = instr.block->enclosing_loop();
    if (!loop || (loop->last_body_block()->ends_in(nir_jump_break) && loop->header()->predecessors.size() == 1) ||
        !(info(instr.block).in_small_loop || instr.is<nir_tex_instr>() || instr.is<nir_load_const_instr>()))
      return best;
    for (nir_block* block = best; block != earliest->imm_dom; block = block->imm_dom)
      if (info(block).loop_depth < info(best).loop_depth) best = block;
    return best;
  }

  const block_info& info(const nir_block* block) const { return blocks_[block->index]; }

  nir_function_impl& impl_;
  std::vector<block_info> blocks_;
  std::vector<nir_instr*> order_;
  std::vector<place> places_;  // by instruction index
  bool progress_ = false;
};

}  // namespace

bool nir_opt_global_code_motion(nir_shader* shader, bool value_number) {
  return nir_run_on_impls(shader, {.needs = nir_metadata_control_flow, .keeps = nir_metadata_control_flow},
                          [&](nir_function_impl& impl) {
                            nir_metadata_preserve(&impl, nir_metadata_all & ~nir_metadata_instr_index);
                            return code_motion(impl).run(value_number);
                          });
}

}  // namespace brelind
