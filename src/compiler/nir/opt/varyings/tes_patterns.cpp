#include <optional>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {
namespace {

constexpr unsigned patch_vertices = 3;

// The only use of a per-vertex load of a constant vertex, when it is an ALU instruction.
nir_alu_instr* per_vertex_load_single_alu_use(const nir_intrinsic_instr& load, unsigned& vertex, unsigned& seen) {
  if (load.intrinsic != nir_intrinsic_load_per_vertex_input || !load.def.has_single_use()) return nullptr;
  const nir_def* index = nir_io_arrayed_index_src(&load)->ssa;
  if (!index->is_const() || index->const_uint() >= patch_vertices) return nullptr;
  vertex = unsigned(index->const_uint());
  if (seen & (1u << vertex)) return nullptr;
  seen |= 1u << vertex;
  return load.def.uses.first()->user<nir_alu_instr>();
}

struct vertex_term {
  nir_alu_instr* alu;   // the product of the vertex's value and a coordinate component
  unsigned coordinate;  // the component
};

// Whether the ALU multiplies `load` by one component of the tessellation coordinate; records the coordinate.
std::optional<unsigned> coordinate_factor(const nir_alu_instr& alu, const nir_def& load, nir_def*& coordinate) {
  if (alu.exact) return std::nullopt;
  for (unsigned i = 0; i < 2; i++) {
    if (alu.src[i].ssa != &load) continue;
    const nir_scalar other = nir_scalar_skip_movs_and_vecs(alu.src[1 - i].scalar(0));
    if (!value_is_system_value_load(other.def, SYSTEM_VALUE_TESS_COORD)) return std::nullopt;
    if (coordinate && coordinate != other.def) return std::nullopt;
    coordinate = other.def;
    return other.comp;
  }
  return std::nullopt;
}

// The order of the coordinate components by vertex, or 0 when it is neither of the two recognised.
uint32_t order_of(const std::array<unsigned, patch_vertices>& components) {
  const unsigned nibbles = components[0] | components[1] << 4 | components[2] << 8;
  if (nibbles == 0x210) return tes_order_xyz;
  if (nibbles == 0x102) return tes_order_zxy;
  return 0;
}

// The three terms of the slot, one for each vertex, when its loads are the three patch vertices, each used once.
bool gather_terms(varying_link_state& state, unsigned slot, std::array<vertex_term, patch_vertices>& terms,
                  nir_def*& coordinate) {
  const auto& loads = state.slots[slot].consumer_loads;
  if (loads.size() != patch_vertices) return false;
  unsigned seen = 0, used_coordinates = 0;
  for (nir_intrinsic_instr* load : loads) {
    unsigned vertex;
    nir_alu_instr* use = per_vertex_load_single_alu_use(*load, vertex, seen);
    if (!use || (use->op != nir_op_fmul && use->op != nir_op_ffma)) return false;
    const std::optional<unsigned> component = coordinate_factor(*use, load->def, coordinate);
    if (!component || (used_coordinates & (1u << *component))) return false;
    used_coordinates |= 1u << *component;
    terms[vertex] = {use, *component};
  }
  return true;
}

nir_alu_instr* single_alu_use(const nir_alu_instr& alu) {
  return alu.def.has_single_use() ? alu.def.uses.first()->user<nir_alu_instr>() : nullptr;
}

void record(varying_link_state& state, unsigned slot, nir_alu_instr* root, const std::array<vertex_term, 3>& terms,
            nir_def* coordinate) {
  const uint32_t order = order_of({terms[0].coordinate, terms[1].coordinate, terms[2].coordinate});
  if (!order) return;
  varying_scalar_slot& record = state.slots[slot];
  record.pattern_root = root;
  record.pattern_order = order;
  record.pattern_coord = coordinate;
}

}  // namespace

bool detect_tes_interp_fadd(varying_link_state& state, unsigned slot) {
  std::array<vertex_term, patch_vertices> terms;
  nir_def* coordinate = nullptr;
  if (!gather_terms(state, slot, terms, coordinate)) return false;
  std::vector<nir_alu_instr*> sums;
  for (const vertex_term& term : terms) {
    nir_alu_instr* sum = term.alu->op == nir_op_fmul ? single_alu_use(*term.alu) : nullptr;
    if (!sum || sum->op != nir_op_fadd || sum->exact) return false;
    if (std::ranges::find(sums, sum) == sums.end()) sums.push_back(sum);
  }
  if (sums.size() != 2) return false;
  for (unsigned i = 0; i < 2; i++) {
    if (single_alu_use(*sums[i]) != sums[1 - i]) continue;
    record(state, slot, sums[1 - i], terms, coordinate);
    return state.slots[slot].pattern_root != nullptr;
  }
  return false;
}

void detect_tes_interp_ffma(varying_link_state& state, unsigned slot) {
  std::array<vertex_term, patch_vertices> terms;
  nir_def* coordinate = nullptr;
  if (!gather_terms(state, slot, terms, coordinate)) return;
  nir_alu_instr* product = nullptr;
  std::vector<nir_alu_instr*> fmas;
  for (const vertex_term& term : terms) {
    if (term.alu->op == nir_op_fmul) {
      if (product) return;
      product = term.alu;
    } else {
      fmas.push_back(term.alu);
    }
  }
  // The product is read through the interpolation alone, as every other part of it, so that the interpolation may
  // take its place.
  if (!product || fmas.size() != 2 || !product->def.has_single_use()) return;
  // The product is added by one multiply-add, which is the addend of the other.
  auto addend_of = [](const nir_alu_instr* fma) { return fma->src[2].ssa->parent_instr; };
  for (unsigned i = 0; i < 2; i++) {
    if (addend_of(fmas[i]) != product || !fmas[i]->def.has_single_use()) continue;
    nir_alu_instr* root = single_alu_use(*fmas[i]);
    if (root == fmas[1 - i] && addend_of(root) == fmas[i]) record(state, slot, root, terms, coordinate);
    return;
  }
}

}  // namespace brelind
