/*
 * Collecting and inlining are the two halves of specialising a shader on uniform values. The first
 * walks back from the condition of each if to the constants and uniform words it is computed from,
 * and publishes those words in the shader info when all of them fit in a small set shared by the
 * whole shader. The second takes word offsets with their values and puts constants in place of the
 * loaded components. Both recognise a load through loaded_dword(), so they agree on which loads
 * count and how words are numbered.
 */
#include "compiler/nir/opt/memory/inline_uniforms.h"

#include <optional>

#include "compiler/nir/analysis/loop_analysis.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

constexpr unsigned dword_size = 4;
// Expressions are graphs, so a walk without a budget could take exponential time.
constexpr unsigned max_condition_size = 1024;

// The first word that the instruction loads, if it reads 32-bit values from a known place in uniform buffer 0.
std::optional<uint64_t> loaded_dword(const nir_intrinsic_instr* load) {
  if (!load || load->intrinsic != nir_intrinsic_load_ubo || load->def.bit_size != 32) return std::nullopt;
  const nir_def *buffer = load->src[0].ssa, *offset = load->src[1].ssa;
  if (buffer->num_components != 1 || !buffer->is_const() || buffer->const_uint() != 0 || !offset->is_const())
    return std::nullopt;
  // Byte offsets become word numbers here: a load at byte 20 starts at word 5.
  return offset->const_uint() / dword_size;
}

// Copied for each attempt, so that a condition which does not qualify records nothing.
struct dword_set {
  std::array<uint16_t, MAX_INLINABLE_UNIFORMS> dwords = {};
  unsigned count = 0;
  // Counts visits to ALU instructions, not distinct ones: a shared operand is paid for each time
  // it is reached.
  unsigned budget = max_condition_size;

  // A word already present costs no slot, so it succeeds even when the set is full. A new one
  // fails if no slot is left or its number exceeds 16 bits.
  bool add(uint64_t dword) {
    if (std::ranges::count(std::span(dwords).first(count), dword)) return true;
    if (count == dwords.size() || dword > UINT16_MAX) return false;
    dwords[count++] = dword;
    return true;
  }

  // False if the value depends on anything but constants and words that fit in the set.
  bool add_inputs_of(nir_scalar value) {
    value = nir_scalar_skip_movs_and_vecs(value);
    if (value.is_const()) return true;
    // Component 2 of a load at byte 16 is word 4 + 2 = 6.
    if (const auto dword = loaded_dword(value.def->as<nir_intrinsic_instr>())) return add(*dword + value.comp);
    const auto* alu = value.def->as<nir_alu_instr>();
    // Whatever is neither constant, uniform load nor ALU result, such as a phi, disqualifies the
    // whole condition.
    if (!alu || budget == 0) return false;
    budget--;
    for (unsigned i = 0; i < alu->src.size(); i++) {
      // A fixed input size means that the operation reads that many components whichever result is
      // wanted, as a dot product does, so all of them must qualify. Size 0 means one input
      // component for each result component.
      const unsigned fixed_size = alu->info().input_sizes[i];
      if (!fixed_size && !add_inputs_of(value.alu_src(i))) return false;
      for (unsigned c = 0; c < fixed_size; c++)
        if (!add_inputs_of(alu->src[i].scalar(c))) return false;
    }
    return true;
  }

  // The trip count of a loop is known once the start, step and limit of its counter are.
  bool add_loop_bounds(nir_scalar condition, const nir_loop_info& loop) {
    // Negating the exit test changes neither the counter nor its limit, so one inot is looked
    // through.
    if (condition.def->as(nir_op_inot)) condition = condition.alu_src(0);
    const auto* test = condition.def->as<nir_alu_instr>();
    if (!test || !nir_alu_instr_is_comparison(test) || test->src.size() != 2) return false;
    // The counter may stand on either side of the comparison. The first side that is an induction
    // variable decides the result, and the opposite side is then the limit.
    for (unsigned side : {0, 1}) {
      const nir_scalar counter = condition.alu_src(side);
      if (const nir_loop_induction* induction = loop.induction(counter.def))
        return add_inputs_of({induction->init_src->ssa, counter.comp}) &&
               add_inputs_of(induction->update_src->scalar(counter.comp)) && add_inputs_of(condition.alu_src(!side));
    }
    return false;
  }
};

void record_condition(dword_set& found, const nir_if& branch) {
  const nir_scalar condition = {branch.condition.ssa, 0};
  const auto* loop = branch.parent->as<nir_loop>();
  // Only an if that sits directly in the loop's body can match, as the parent is the only node
  // examined.
  const bool is_exit = loop && std::ranges::count(loop->info->exits, &branch, &nir_loop_exit::exit_if);
  found.budget = max_condition_size;
  // The bounds of a loop exit are tried first, since its condition depends on a counter that
  // add_inputs_of() alone would reject. The second attempt starts from a fresh copy, which
  // discards the words and the budget spent by the first.
  if (dword_set attempt = found; is_exit && attempt.add_loop_bounds(condition, *loop->info))
    found = attempt;
  else if (attempt = found; attempt.add_inputs_of(condition))
    found = attempt;
}

}  // namespace

// Slots go to conditions in the order they are met. One that needs more than remain is skipped,
// and a later one that needs fewer can still be recorded.
void nir_collect_inlinable_uniform_offsets(nir_shader* shader) {
  dword_set found;
  for (nir_function_impl& impl : shader->impls()) {
    nir_metadata_require(&impl, nir_metadata_loop_analysis, nir_var_all);
    for (const nir_block& block : impl.blocks())
      if (const nir_if* branch = nir_block_following_if(&block)) record_condition(found, *branch);
  }
  shader->info.inlinable_uniform_dw_offsets = found.dwords;
  shader->info.num_inlinable_uniforms = found.count;
}

bool nir_inline_uniform_values(nir_shader* shader, std::span<const uint32_t> values,
                               std::span<const uint16_t> dword_offsets) {
  // Surplus entries of the longer list are ignored, which keeps values[known] in bounds below.
  dword_offsets = dword_offsets.first(std::min(values.size(), dword_offsets.size()));
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& load) {
    const std::optional<uint64_t> first = loaded_dword(&load);
    const unsigned size = load.def.num_components;
    // The subtraction is unsigned, so one comparison checks both ends. For a load of 3 components
    // from word 4, word 6 gives 2 and matches, while word 3 wraps to a huge number and does not.
    if (!first || std::ranges::none_of(dword_offsets, [&](uint64_t dword) { return dword - *first < size; }))
      return false;

    nir_def* components[NIR_MAX_COMPONENTS];
    // Each component is rebuilt by itself. If only word 5 is known, a vec4 load from word 4
    // becomes a constant for component 1 and single-word loads at bytes 16, 24 and 28. Those loads
    // touch no listed word, so they are not rewritten again.
    for (unsigned c = 0; c < size; c++) {
      const unsigned offset = (*first + c) * dword_size;
      const size_t known = std::ranges::find(dword_offsets, *first + c) - dword_offsets.begin();
      components[c] = known < dword_offsets.size() ? b.imm_int(values[known])
                                                   : b.load_ubo(load.src[0].ssa, offset,
                                                                {.align_mul = NIR_ALIGN_MUL_MAX,
                                                                 .align_offset = offset,
                                                                 .range = dword_size,
                                                                 .range_base = offset});
    }
    nir_def_replace(&load.def, b.vec(std::span(components, size)));
    return true;
  });
}

}  // namespace brelind
