/*
 * Walks the blocks of a function and joins narrow per-component operations into wider ones. In
 * each block phis are paired first, so that their users come to read one value; then each ALU
 * instruction looks in `candidates_` for an earlier one with an equal key. A pair becomes one
 * instruction at the place of the earlier, and `replace_pair` moves the users over. This changes
 * the users' sources and so their keys, so waiting users are taken out of the map and offered
 * again, which lets combination spread from operands to their readers.
 */
#include "compiler/nir/opt/values/vectorize_alu.h"

#include <map>
#include <optional>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

using width_callback = function_ref<unsigned(const nir_instr&)>;

constexpr unsigned default_width = 4;
constexpr unsigned max_sources = 4;  // of a per-component opcode

// Instructions with equal keys read neighbouring components of the same values, or constants.
struct alu_key {
  nir_op op;
  unsigned bit_size;
  std::array<std::pair<unsigned, unsigned>, max_sources> sources = {};  // value index, and group of components

  auto operator<=>(const alu_key&) const = default;
};

// The first source's components, then the second's, at the cursor.
nir_def* gather(nir_builder& b, std::span<const nir_scalar> scalars) {
  if (!std::ranges::all_of(scalars, &nir_scalar::is_const)) return nir_build_vec(b, {scalars.data(), scalars.size()});
  std::vector<nir_const_value> values;
  for (const nir_scalar& scalar : scalars) values.push_back(scalar.def->const_value(scalar.comp));
  return b.imm(values, scalars[0].def->bit_size);
}

// Components of one value, in one swizzle: the value itself when they are all of it in order.
nir_def* select(nir_builder& b, std::span<const nir_scalar> scalars) {
  std::vector<unsigned> components;
  for (const nir_scalar& scalar : scalars) components.push_back(scalar.comp);
  return b.swizzle(scalars[0].def, components);
}

class vectorizer {
 public:
  vectorizer(nir_function_impl& impl, width_callback width) : b_(&impl), width_(width) {}

  bool run() {
    for (nir_block& block : b_.impl->blocks()) {
      combine_phis(block);
      for (nir_alu_instr& alu : block.each<nir_alu_instr>()) visit(alu);
    }
    return progress_;
  }

 private:
  unsigned width_of(const nir_instr& instr) const { return width_ ? width_(instr) : default_width; }

  // The sum must suit the stricter of the two widths: under the default of four, 2 + 2 fits and 3
  // + 2 does not.
  bool fit_together(const nir_def& a, const nir_def& b) const {
    const unsigned total = a.num_components + b.num_components;
    return total <= std::min(width_of(*a.parent_instr), width_of(*b.parent_instr)) && nir_num_components_valid(total);
  }

  std::optional<alu_key> key_of(const nir_alu_instr& alu) const {
    const unsigned width = width_of(alu);
    // A width of 0 leaves here, before it can serve as a divisor below. Opcodes with fixed output
    // or input sizes are ruled out because their components cannot simply be appended.
    if (alu.op == nir_op_mov || alu.def.num_components >= width || alu.info().output_size ||
        alu.src.size() > max_sources)
      return std::nullopt;
    alu_key key = {alu.op, alu.def.bit_size};
    for (size_t i = 0; i < alu.src.size(); i++) {
      const nir_alu_src& src = alu.src[i];
      // At width 4, components 0 to 3 are group 0 and 4 to 7 are group 1; an operand that reads 3
      // and 4 spans two groups and gives no key.
      const unsigned group = src.swizzle[0] / width;
      auto strays = [&](unsigned component) { return component / width != group; };
      if (alu.info().input_sizes[i] ||
          std::ranges::any_of(std::span(src.swizzle).first(alu.def.num_components), strays))
        return std::nullopt;
      // Constants of one bit size share a key whatever their values, because combine() can build a
      // new constant from both.
      key.sources[i] =
          src.ssa->is_const() ? std::pair(NIR_NO_INDEX, unsigned(src.ssa->bit_size)) : std::pair(src.ssa->index, group);
    }
    return key;
  }

  void offer(nir_alu_instr& alu) {
    if (const std::optional<alu_key> key = key_of(alu)) candidates_[*key] = &alu;
  }

  // Must run before the sources of `alu` change, since its entry is found by the key computed from
  // them. An entry that by now belongs to another instruction stays.
  bool withdraw(const nir_alu_instr& alu) {
    const std::optional<alu_key> key = key_of(alu);
    const auto entry = key ? candidates_.find(*key) : candidates_.end();
    if (entry == candidates_.end() || entry->second != &alu) return false;
    candidates_.erase(entry);
    return true;
  }

  void visit(nir_alu_instr& alu) {
    const std::optional<alu_key> key = key_of(alu);
    if (!key) return;
    nir_alu_instr* earlier = std::exchange(candidates_[*key], &alu);
    if (!earlier || !nir_block_dominance_test(earlier->block, alu.block) || !fit_together(earlier->def, alu.def))
      return;
    // Neither of the pair may stay in the map, as combine() removes both.
    candidates_.erase(*key);
    combine(*earlier, alu);
  }

  void combine(nir_alu_instr& first, nir_alu_instr& second) {
    // The place of `first` dominates `second` and so the users of both. Equal keys mean that
    // `second` reads the same values as `first`, or constants, so all sources are at hand here.
    b_.cursor = nir_after_instr(&first);
    auto& both = nir_instr_clone(b_.shader, &first)->to<nir_alu_instr>();
    both.def.num_components += second.def.num_components;
    // An exact half makes the whole exact, while a promise not to wrap holds only if both halves
    // give it.
    both.exact |= second.exact;
    both.fp_fast_math |= second.fp_fast_math;
    both.no_signed_wrap &= second.no_signed_wrap;
    both.no_unsigned_wrap &= second.no_unsigned_wrap;
    for (size_t i = 0; i < both.src.size(); i++) {
      // Appends the second swizzle to the first: a.xy and a.z become a.xyz. Sources that differ
      // are both constants, as the keys were equal, and are gathered into a new one.
      if (first.src[i].ssa == second.src[i].ssa) {
        std::copy_n(second.src[i].swizzle.begin(), second.def.num_components,
                    &both.src[i].swizzle[first.def.num_components]);
        continue;
      }
      std::vector<nir_scalar> constants;
      for (const nir_alu_instr* alu : {&first, &second})
        for (unsigned c = 0; c < alu->def.num_components; c++) constants.push_back(alu->src[i].scalar(c));
      both.src[i].ssa = gather(b_, constants);
      both.src[i].swizzle = NIR_IDENTITY_SWIZZLE;
    }
    nir_builder_instr_insert(b_, &both);
    replace_pair(first.def, second.def, both.def);
    // The result may grow further: at width 4, four scalar additions join as 1 + 1, 2 + 1 and 3 +
    // 1.
    offer(both);
  }

  void replace_pair(nir_def& first, nir_def& second, nir_def& both) {
    replace(first, both, 0);
    replace(second, both, first.num_components);
    progress_ = true;
  }

  void replace(nir_def& part, nir_def& both, unsigned start) {
    for (nir_src& use : removable(part.uses)) {
      auto* user = use.user<nir_alu_instr>();
      if (!user) continue;
      const bool was_candidate = withdraw(*user);
      auto& src = static_cast<nir_alu_src&>(use);
      // If `first` has two components, x of `second` is z of the combined value.
      for (unsigned c = 0; c < nir_alu_instr_src_num_components(user, &src - user->src.data()); c++)
        src.swizzle[c] += start;
      nir_src_rewrite(&use, &both);
      if (was_candidate) offer(*user);
    }
    // Users that are not ALU instructions have no swizzle to adjust, so they read the part through
    // extracted channels.
    if (!part.is_unused())
      nir_def_rewrite_uses(&part, b_.channels(&both, bit_range<unsigned>(start, part.num_components)));
    nir_instr_remove(part.parent_instr);
  }

  static std::vector<nir_scalar> incoming(const nir_phi_instr& first, const nir_phi_instr& second,
                                          const nir_block* pred) {
    std::vector<nir_scalar> scalars;
    for (const nir_phi_instr* phi : {&first, &second})
      for (unsigned c = 0; c < phi->def.num_components; c++)
        scalars.push_back(nir_scalar_skip_movs_and_vecs({phi->src_from(pred)->src.ssa, c}));
    return scalars;
  }

  // What arrives over a back edge has not been visited yet; it only has to look as if it might combine.
  bool phis_match(const nir_phi_instr& first, const nir_phi_instr& second) const {
    if (first.def.bit_size != second.def.bit_size || first.srcs.empty() || !fit_together(first.def, second.def))
      return false;
    const unsigned width = width_of(first);
    return std::ranges::all_of(first.block->predecessors, [&](const nir_block* pred) {
      const std::vector<nir_scalar> scalars = incoming(first, second, pred);
      const nir_scalar model = scalars[0];
      return std::ranges::all_of(scalars, [&](const nir_scalar& scalar) {
        if (model.is_const()) return scalar.is_const();
        if (scalar.comp / width != model.comp / width) return false;
        // A forward edge must bring components of one value, as combine_phis() selects them with a
        // single swizzle.
        if (pred->index < first.block->index) return scalar.def == model.def;
        const auto* alu = model.def->as<nir_alu_instr>();
        return alu ? scalar.def->as(alu->op) != nullptr
                   : scalar.def->parent_instr->kind == model.def->parent_instr->kind;
      });
    });
  }

  void combine_phis(nir_block& block) {
    std::vector<nir_phi_instr*> phis;
    // The test also drops phis of width 0, by which phis_match() would divide.
    for (nir_phi_instr& phi : block.phis())
      if (phi.def.num_components < width_of(phi)) phis.push_back(&phi);
    for (auto later = phis.begin(); later != phis.end(); ++later) {
      // A merged phi takes the slot of the later one and clears the earlier, so it can meet the
      // next: of four scalar phis that match, the first two join, then the third, then the fourth.
      const auto earlier =
          std::find_if(phis.begin(), later, [&](const nir_phi_instr* phi) { return phi && phis_match(*phi, **later); });
      if (earlier == later) continue;
      std::vector<nir_phi_input> inputs;
      for (nir_block* pred : block.predecessors) {
        b_.cursor = nir_after_block_before_jump(pred);
        const std::vector<nir_scalar> scalars = incoming(**earlier, **later, pred);
        inputs.push_back(
            {pred, pred->index < block.index && !scalars[0].is_const() ? select(b_, scalars) : gather(b_, scalars)});
      }
      nir_def* both = nir_insert_phi(&block, inputs, b_.impl);
      // Channels extracted for other users must follow all phis of the block.
      b_.cursor = nir_after_phis(&block);
      replace_pair(std::exchange(*earlier, nullptr)->def, (*later)->def, *both);
      *later = both->as<nir_phi_instr>();
    }
  }

  nir_builder b_;
  width_callback width_;
  std::map<alu_key, nir_alu_instr*> candidates_;  // the latest of each kind
  bool progress_ = false;
};

}  // namespace

bool nir_opt_vectorize_alu(nir_shader* shader, width_callback width) {
  return nir_run_on_impls(shader, {.needs = nir_metadata_control_flow, .keeps = nir_metadata_control_flow},
                          [&](nir_function_impl& impl) { return vectorizer(impl, width).run(); });
}

}  // namespace brelind
