/*
 * Expands the intrinsic and index lists into a constant table with one row per intrinsic, and maps
 * system values to the intrinsics that load them and back. Each list entry becomes a call to
 * effect, wrapped in value when it has a result, so the rows are computed at compile time. The
 * system value maps are built on first use by matching names against those rows, then corrected
 * from a short list of exceptions.
 */
#include "compiler/nir/core/intrinsics.h"

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brelind {
namespace {

// The vocabulary of intrinsic_list.inc.
namespace row_words {

#define NIR_INDEX(name, type) constexpr nir_index_kind name = nir_index_##name;
#include "compiler/nir/core/index_list.inc"

constexpr int8_t sized = 0, any = -1;
constexpr int any_size = 0;
// Negative, so that it cannot be mistaken for a mask of sizes, and shifted by one to keep source 0
// apart from any_size. like(2) is -3, which value turns back into -1 - -3 = 2.
constexpr int like(int src) { return -1 - src; }
enum freedom { pinned, removable, pure };

struct result {
  uint8_t components;
  int bit_sizes;
};

constexpr nir_intrinsic_info effect(const char* name, std::initializer_list<int8_t> srcs,
                                    std::initializer_list<nir_index_kind> indices) {
  nir_intrinsic_info row = {.name = name, .bit_size_src = -1};
  for (int8_t components : srcs) row.src_components[row.num_srcs++] = components;
  for (nir_index_kind kind : indices) {
    row.indices[row.num_indices++] = kind;
    // The count has already gone up here, so the first index maps to 1 and 0 is left to mean
    // absent.
    row.index_map[kind] = row.num_indices;
  }
  return row;
}

constexpr nir_intrinsic_info value(nir_intrinsic_info row, result dest, freedom level) {
  row.has_dest = true;
  row.dest_components = dest.components;
  if (dest.bit_sizes < 0)
    row.bit_size_src = int8_t(-1 - dest.bit_sizes);
  else
    row.dest_bit_sizes = uint8_t(dest.bit_sizes);
  // A pure row gets both flags, a removable one only this, a pinned one neither.
  row.can_eliminate = level != pinned;
  row.can_reorder = level == pure;
  return row;
}

// The lists pass sources and indices in parentheses to protect their commas; BRACED (0, 1) becomes
// the initializer {0, 1}.
#define BRACED(...) {__VA_ARGS__}
#define NIR_EFFECT(name, srcs, indices) effect(#name, BRACED srcs, BRACED indices),
#define NIR_VALUE(name, srcs, dest, indices, level) \
  value(effect(#name, BRACED srcs, BRACED indices), BRACED dest, level),
constexpr std::array<nir_intrinsic_info, nir_num_intrinsics> rows = {
#include "compiler/nir/core/intrinsic_list.inc"
};

}  // namespace row_words

// A system value X is loaded by the intrinsic load_x, save for these; the Xs without such an intrinsic are
// computed from others, or lowered before any load is made (the view indices take an array index as a source).
struct system_value_load {
  gl_system_value value;
  nir_intrinsic_op intrinsic;
};
constexpr system_value_load renamed_loads[] = {
    {SYSTEM_VALUE_VERTICES_IN, nir_intrinsic_load_patch_vertices_in},
    {SYSTEM_VALUE_GLOBAL_GROUP_SIZE, nir_intrinsic_load_global_size},
    {SYSTEM_VALUE_MESH_VIEW_INDICES, nir_num_intrinsics},
};

#define BRELIND_NAME(name) #name,
constexpr std::string_view system_value_identifiers[] = {BRELIND_SYSTEM_VALUES(BRELIND_NAME, BRELIND_NAME)};
#undef BRELIND_NAME
static_assert(std::size(system_value_identifiers) == SYSTEM_VALUE_MAX);

struct system_value_maps {
  std::array<nir_intrinsic_op, SYSTEM_VALUE_MAX> load;
  std::array<gl_system_value, nir_num_intrinsics> value;

  system_value_maps() {
    load.fill(nir_num_intrinsics);
    value.fill(SYSTEM_VALUE_MAX);
    std::unordered_map<std::string_view, nir_intrinsic_op> by_name;
    for (unsigned op = 0; op < nir_num_intrinsics; op++)
      by_name.emplace(row_words::rows[op].name, nir_intrinsic_op(op));
    for (unsigned sv = 0; sv < SYSTEM_VALUE_MAX; sv++) {
      std::string name = "load_";
      for (char c : system_value_identifiers[sv]) name += char(std::tolower(static_cast<unsigned char>(c)));
      if (auto found = by_name.find(name); found != by_name.end()) load[sv] = found->second;
    }
    // Runs after the name search so that these entries win; nir_num_intrinsics leaves the value
    // without a load. The reverse map is derived afterwards and so follows them.
    for (const auto& [sv, op] : renamed_loads) load[sv] = op;
    for (unsigned sv = 0; sv < SYSTEM_VALUE_MAX; sv++)
      if (load[sv] != nir_num_intrinsics) value[load[sv]] = gl_system_value(sv);
    // Reverse entries only: these intrinsics report a system value, but load is not pointed at
    // them.
    value[nir_intrinsic_load_barycentric_model] = SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL;
    value[nir_intrinsic_load_tess_coord_xy] = SYSTEM_VALUE_TESS_COORD;
  }
};

const system_value_maps& system_value_map() {
  static const system_value_maps maps;
  return maps;
}

}  // namespace

// constinit rules out run-time initialization, so static initializers elsewhere can read the
// table.
constinit const std::array<nir_intrinsic_info, nir_num_intrinsics> nir_intrinsic_infos = row_words::rows;

const char* const nir_index_names[nir_num_index_kinds] = {
#define NIR_INDEX(name, type) #name,
#include "compiler/nir/core/index_list.inc"
};

nir_intrinsic_op nir_intrinsic_for_system_value(unsigned system_value) {
  return system_value < SYSTEM_VALUE_MAX ? system_value_map().load[system_value] : nir_num_intrinsics;
}

gl_system_value nir_system_value_from_intrinsic(nir_intrinsic_op op) {
  return op < nir_num_intrinsics ? system_value_map().value[op] : SYSTEM_VALUE_MAX;
}

}  // namespace brelind
