/*
 * Reduces the component counts of values to what their users read. Where all users are ALU
 * instructions, components can be dropped from the middle or merged with equal ones, because a
 * user's swizzle can follow them; a compaction plans the new layout and applies it to both sides.
 * Other values are at most cut at the end, which leaves the remaining components in place. Blocks
 * and instructions are visited in reverse, so savings in a user carry on to its sources within the
 * same walk.
 */
#include "compiler/nir/opt/values/shrink_vectors.h"

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/opt/values/vector_sizes.h"

namespace brelind {
namespace {

// clang-format off
constexpr nir_intrinsic_op trimmable_loads[] = {
    nir_intrinsic_load_constant, nir_intrinsic_load_global, nir_intrinsic_load_global_constant,
    nir_intrinsic_load_input, nir_intrinsic_load_input_vertex, nir_intrinsic_load_interpolated_input,
    nir_intrinsic_load_kernel_input, nir_intrinsic_load_per_primitive_input, nir_intrinsic_load_per_vertex_input,
    nir_intrinsic_load_push_constant, nir_intrinsic_load_scratch, nir_intrinsic_load_shared, nir_intrinsic_load_ssbo,
    nir_intrinsic_load_ubo, nir_intrinsic_load_uniform};
// clang-format on

bool has_only_alu_uses(const nir_def& def) {
  return std::ranges::all_of(def.uses, [](const nir_src& use) { return use.user<nir_alu_instr>(); });
}

// The components that stay, and where each old one is to be found among them.
struct compaction {
  std::vector<unsigned> kept;
  nir_swizzle position = {};

  // With components 0, 1 and 3 read and 1 equal to 0, kept becomes {0, 3} and position maps 0 and
  // 1 to 0 and 3 to 1. Without a comparison function nothing is merged.
  compaction(unsigned read_mask, function_ref<bool(unsigned, unsigned)> are_equal) {
    while (read_mask) {
      const unsigned component = pop_lowest_bit(read_mask);
      const auto twin =
          std::ranges::find_if(kept, [&](unsigned other) { return are_equal && are_equal(component, other); });
      position[component] = twin - kept.begin();
      if (twin == kept.end()) kept.push_back(component);
    }
    // Not every count is a valid vector size, so the last component is repeated up to the next
    // valid one. That can use up the whole saving, which shrinks() then detects.
    if (!kept.empty()) kept.resize(nir_round_up_components(kept.size()), kept.back());
  }

  bool shrinks(const nir_def& def) const { return !kept.empty() && kept.size() < def.num_components; }

  // The cast relies on every use being an ALU source, which a nonzero movable_read_mask
  // guarantees.
  void reswizzle_uses(nir_def& def) const {
    for (nir_src& use : def.uses)
      for (uint8_t& component : static_cast<nir_alu_src&>(use).swizzle) component = position[component];
  }

  template <typename Components>
  void gather(Components& components) const {
    // Copying in place works because the components kept are in rising order, so each moves to its
    // own place or a lower one. For {1, 3}, place 0 takes component 1 and then place 1 takes
    // component 3.
    for (size_t i = 0; i < kept.size(); i++) components[i] = components[kept[i]];
  }
};

// Only ALU users can follow a component to a new place.
unsigned movable_read_mask(const nir_def& def) {
  // Zero means either that nothing is read or that the components may not move. Both give an empty
  // plan, which shrinks nothing.
  return def.num_components > 1 && has_only_alu_uses(def) ? nir_def_components_read_mask(&def) : 0;
}

bool shrink_vec(nir_builder& b, nir_alu_instr& vec) {
  const compaction plan(movable_read_mask(vec.def),
                        [&](unsigned i, unsigned j) { return vec.src[i].scalar(0) == vec.src[j].scalar(0); });
  if (!plan.shrinks(vec.def)) return false;
  std::vector<nir_scalar> scalars;
  for (unsigned component : plan.kept) scalars.push_back(vec.src[component].scalar(0));
  // The swizzles have to change while the uses still hang on the old vector, as the replacement
  // moves them away.
  plan.reswizzle_uses(vec.def);
  nir_def_replace(&vec.def, nir_build_vec(b, scalars));
  return true;
}

bool shrink_alu(nir_builder& b, nir_alu_instr& alu) {
  if (nir_op_is_vec(alu.op)) return shrink_vec(b, alu);
  // A fixed operand or result size ties the components together, as in a dot product, so none can
  // be dropped alone.
  if (alu.info().output_size || std::ranges::any_of(alu.info().input_sizes, [](unsigned size) { return size; }))
    return false;
  // Two result components are equal if each source reads the same component for both. Thus a.xxy +
  // b.zzw shrinks to a.xy + b.zw.
  const compaction plan(movable_read_mask(alu.def), [&](unsigned i, unsigned j) {
    return std::ranges::all_of(alu.src, [&](const nir_alu_src& src) { return src.swizzle[i] == src.swizzle[j]; });
  });
  if (!plan.shrinks(alu.def)) return false;
  for (nir_alu_src& src : alu.src) plan.gather(src.swizzle);
  plan.reswizzle_uses(alu.def);
  alu.def.num_components = plan.kept.size();
  return true;
}

bool shrink_constant(nir_load_const_instr& constant) {
  nir_def& def = constant.def;
  // The comparison is on bit patterns, so 0.0 and -0.0 stay apart. A fully read (1, 0, 1, 0)
  // becomes (1, 0) with positions 0, 1, 0, 1.
  const compaction plan(movable_read_mask(def),
                        [&](unsigned i, unsigned j) { return def.const_uint(i) == def.const_uint(j); });
  if (!plan.shrinks(def)) return false;
  plan.gather(constant.value);
  plan.reswizzle_uses(def);
  def.num_components = plan.kept.size();
  constant.value = constant.value.first(def.num_components);
  return true;
}

// Whether the use only carries each component round a loop, back to the same component of the phi.
bool only_feeds_back(const nir_phi_instr& phi, const nir_alu_src& use) {
  const nir_alu_instr& user = *use.user<nir_alu_instr>();
  const unsigned index = &use - user.src.data();
  // Source i of a vector construction lands in component i, so it must read component i of the
  // phi. Other ops must work per component and read the phi without reordering.
  const bool in_place = nir_op_is_vec(user.op)
                            ? use.swizzle[0] == index
                            : !user.info().input_sizes[index] && nir_alu_src_is_trivial_ssa(&user, index);
  return in_place &&
         std::ranges::all_of(user.def.uses, [&](const nir_src& next) { return next.parent_instr() == &phi; });
}

bool shrink_phi(nir_builder& b, nir_phi_instr& phi) {
  if (!movable_read_mask(phi.def)) return false;
  // Components that only circulate are not needed. If only x of a vec4 phi is used outside while
  // an addition carries all four round the loop, the phi shrinks to x.
  unsigned needed = 0;
  for (const nir_src& use : phi.def.uses)
    if (!only_feeds_back(phi, static_cast<const nir_alu_src&>(use))) needed |= nir_src_components_read(use);
  const compaction plan(needed, nullptr);
  if (!plan.shrinks(phi.def)) return false;

  // A user in the loop keeps its width for now and reads component 0 in place of dropped ones. The
  // swizzle put on the source below leaves those results out.
  plan.reswizzle_uses(phi.def);
  phi.def.num_components = plan.kept.size();
  for (nir_phi_src& source : phi.srcs) {
    b.cursor = nir_after_def(source.src.ssa);
    nir_src_rewrite(&source.src, b.swizzle(source.src.ssa, plan.kept));
  }
  return true;
}

bool trim_end(nir_def& def) {
  if (def.num_components == 1 ||
      std::ranges::any_of(def.uses, [](const nir_src& use) { return use.user<nir_intrinsic_instr>(); }))
    return false;
  const unsigned read = nir_def_components_read_mask(&def);
  // Gaps are kept, since no swizzle changes: reading x and z gives the mask 0b101 and a width of
  // 3.
  if (!read || nir_round_up_components(std::bit_width(read)) >= def.num_components) return false;
  def.num_components = nir_round_up_components(std::bit_width(read));
  return true;
}

// Reading only z and w of a 32-bit vec4 gives first = 2 and count = 2. The load then starts 2
// components or 8 bytes later; with an align_mul of 16, an align_offset of 12 becomes (12 + 8) %
// 16 = 4.
bool trim_start(nir_builder& b, nir_intrinsic_instr& load) {
  const unsigned read = movable_read_mask(load.def), first = read ? std::countr_zero(read) : 0;
  const unsigned count = std::bit_width(read) - first;
  nir_src* offset = load.has_align_offset() ? nir_io_offset_src(&load) : nullptr;
  if (first == 0 || !nir_num_components_valid(count)) return false;
  if (load.has_component() && load.def.bit_size < 64) {
    load.set_component(load.component() + first);
  } else if (offset) {
    const unsigned skipped = first * load.def.bit_size / 8;
    load.set_align_offset((load.align_offset() + skipped) % load.align_mul());
    nir_src_rewrite(offset, b.iadd_imm(offset->ssa, skipped));
  } else {
    return false;
  }
  // Serves as a plain shift here: the range has no gaps, so each old component moves down by
  // first.
  compaction(bit_range<unsigned>(first, count), nullptr).reswizzle_uses(load.def);
  load.def.num_components = count;
  return true;
}

bool drop_unread_residency(nir_def& def) {
  // The residency code is the last component, so the shift leaves a nonzero value exactly when it
  // is read.
  if (nir_def_components_read_mask(&def) >> (def.num_components - 1) || !has_only_alu_uses(def)) return false;
  def.num_components--;
  return true;
}

bool shrink_intrinsic(nir_builder& b, nir_intrinsic_instr& load, bool shrink_start) {
  constexpr std::pair<nir_intrinsic_op, nir_intrinsic_op> plain_forms[] = {
      {nir_intrinsic_image_sparse_load, nir_intrinsic_image_load},
      {nir_intrinsic_image_deref_sparse_load, nir_intrinsic_image_deref_load},
      {nir_intrinsic_bindless_image_sparse_load, nir_intrinsic_bindless_image_load}};
  // trim_start also ends the vector at the last component read, so trim_end is needed only when it
  // did nothing.
  bool progress = std::ranges::count(trimmable_loads, load.intrinsic) &&
                  ((shrink_start && trim_start(b, load)) || trim_end(load.def));
  for (const auto& [sparse, plain] : plain_forms) {
    if (load.intrinsic != sparse || !drop_unread_residency(load.def)) continue;
    nir_intrinsic_change_op(&load, plain);
    progress = true;
  }
  // The intrinsic stores its own component count, which has to agree with that of its result.
  if (progress) load.num_components = load.def.num_components;
  return progress;
}

bool shrink(nir_builder& b, nir_instr& instr, bool shrink_start) {
  b.cursor = nir_before_instr(&instr);
  switch (instr.kind) {
    case nir_instr_type_alu:
      return instr.to<nir_alu_instr>().def.num_components > 1 && shrink_alu(b, instr.to<nir_alu_instr>());
    case nir_instr_type_intrinsic: return shrink_intrinsic(b, instr.to<nir_intrinsic_instr>(), shrink_start);
    case nir_instr_type_load_const: return shrink_constant(instr.to<nir_load_const_instr>());
    case nir_instr_type_undef: return trim_end(instr.to<nir_undef_instr>().def);
    case nir_instr_type_phi: return shrink_phi(b, instr.to<nir_phi_instr>());
    case nir_instr_type_tex: {
      auto& tex = instr.to<nir_tex_instr>();
      // The exchange returns the old flag, known to be true here, so clearing it also reports the
      // progress.
      return tex.is_sparse && drop_unread_residency(tex.def) && std::exchange(tex.is_sparse, false);
    }
    default: return false;
  }
}

}  // namespace

bool nir_opt_shrink_vectors(nir_shader* shader, bool shrink_start) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    // Backwards, since a narrower user reads less of its sources.
    nir_builder b(&impl);
    bool progress = false;
    for (nir_block& block : impl.blocks_reversed()) {
      for (nir_instr *instr = block.instrs.last(), *previous; instr; instr = previous) {
        // Taken before shrinking, because the instruction may be replaced and lose its place in
        // the list.
        previous = instr->prev();
        progress |= shrink(b, *instr, shrink_start);
      }
    }
    return progress;
  });
}

}  // namespace brelind
