// Locals that hold 64-bit values, for devices that cannot declare them: with 64-bit integers but no doubles, the
// doubles become 64-bit integers of the same bits; without 64-bit integers, every 64-bit value is stored as pairs
// of 32-bit words, packed and unpacked at each access. The arithmetic itself is left to the 64-bit lowerings.
#include <algorithm>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/zarn/shader/optimize.h"
#include "drivers/zarn/shader/passes.h"

namespace brelind {
namespace {

constexpr unsigned words_per_member = 4;

glsl_base_type half_base(glsl_base_type base) {
  if (base == GLSL_TYPE_UINT64) return GLSL_TYPE_UINT;
  if (base == GLSL_TYPE_INT64) return GLSL_TYPE_INT;
  return GLSL_TYPE_FLOAT;
}

bool is_wide_base(glsl_base_type base) {
  return base == GLSL_TYPE_DOUBLE || base == GLSL_TYPE_INT64 || base == GLSL_TYPE_UINT64;
}

bool is_double_matrix(const glsl_type* type) {
  return glsl_type_is_matrix(type) && type->base_type == GLSL_TYPE_DOUBLE;
}

// The words that one column of a matrix of doubles takes: two per row, three rows counted as four.
unsigned column_words(const glsl_type* matrix) {
  return 2 * (matrix->vector_elements == 3 ? 4 : matrix->vector_elements);
}

// A matrix of doubles as a packed struct of four-word members, one or two per column, member i at byte 16 i.
const glsl_type* split_matrix_type(const glsl_type* type) {
  const unsigned members = type->matrix_columns * column_words(type) / words_per_member;
  std::vector<glsl_field_record> fields(members);
  for (unsigned i = 0; i < members; i++)
    fields[i] = {.type = glsl_vector_type(GLSL_TYPE_FLOAT, words_per_member), .name = "", .offset = int(16 * i)};
  return glsl_struct_type_get(fields, std::string("struct(") + type->name + ")", true);
}

// Whether a struct member's type holds what the split stores in 32-bit pairs.
bool holds_split_value(const glsl_type* type, bool doubles_only) {
  return doubles_only ? glsl_type_has_double(type) : glsl_type_contains_64bit(type);
}

// The 32-bit form of a type. `misaligned` is set when a struct member that holds a 64-bit value follows members
// whose words do not end on an 8-byte boundary (the variable is then marked as the transform-feedback layout
// marks such variables).
const glsl_type* split_type(const glsl_type* type, bool doubles_only, bool& misaligned) {
  if (type->is_array())
    return glsl_array_type_get(split_type(type->array_element, doubles_only, misaligned), type->length,
                               type->explicit_stride);
  if (type->is_struct_or_interface()) {
    std::vector<glsl_field_record> fields(type->fields().begin(), type->fields().end());
    unsigned bytes = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      bytes += 4 * glsl_type_component_slots(fields[i].type);
      fields[i].type = split_type(fields[i].type, doubles_only, misaligned);
      if (i + 1 < fields.size() && bytes % 8 != 0 && holds_split_value(fields[i + 1].type, doubles_only))
        misaligned = true;
    }
    return glsl_struct_type_get(fields, type->name, type->packed);
  }
  if (!is_wide_base(type->base_type)) return type;
  if (is_double_matrix(type)) return split_matrix_type(type);
  if (doubles_only) return type->base_type == GLSL_TYPE_DOUBLE ? glsl_uint64_vector_type(type->vector_elements) : type;
  const glsl_base_type half = half_base(type->base_type);
  const unsigned words = 2 * type->vector_elements;
  if (words <= words_per_member) return glsl_vector_type(half, words);
  const glsl_field_record members[2] = {
      {.type = glsl_vector_type(half, words_per_member), .name = "", .offset = 0},
      {.type = glsl_vector_type(half, words - words_per_member), .name = "", .offset = 16},
  };
  return glsl_struct_type_get(members, std::string("struct(") + type->name + ")", true);
}

// A load or store of a matrix column, or of one component of it, through a deref of the variable: its column is
// chosen at run time among the members that hold each column.
struct column_access {
  nir_intrinsic_instr* intr;
  nir_deref_instr* matrix;  // the deref of matrix type
  nir_def* column;
  nir_def* component;  // null for the whole column
};

class column_split {
 public:
  // Finds the accesses while the variable still has its matrix types.
  column_split(nir_function_impl& impl, const nir_variable& var) {
    for (nir_intrinsic_instr& intr : impl.each<nir_intrinsic_instr>()) {
      if (intr.intrinsic != nir_intrinsic_load_deref && intr.intrinsic != nir_intrinsic_store_deref) continue;
      nir_deref_instr* deref = intr.deref();
      if (deref->root_variable() != &var) continue;
      nir_def* component = nullptr;
      if (deref->deref_type == nir_deref_type_array && glsl_type_is_vector_or_scalar(deref->parent_deref()->type) &&
          deref->parent_deref()->deref_type == nir_deref_type_array) {
        component = deref->array_index.ssa;
        deref = deref->parent_deref();
      }
      nir_deref_instr* matrix = deref->deref_type == nir_deref_type_array ? deref->parent_deref() : nullptr;
      if (matrix && is_double_matrix(matrix->type))
        accesses_.push_back({&intr, matrix, deref->array_index.ssa, component});
    }
  }

  // After the variable took its new type: each access reads or writes the words of its column.
  void rewrite(nir_function_impl& impl, nir_variable& var) {
    nir_builder b(&impl);
    for (const column_access& access : accesses_) {
      const glsl_type* matrix_type = access.matrix->type;
      b.cursor = nir_before_instr(access.intr);
      nir_deref_instr* matrix = nir_rebuild_deref_on_var(b, access.matrix, &var);
      const bool is_load = access.intr->intrinsic == nir_intrinsic_load_deref;
      if (is_load) {
        nir_def* column = load_column(b, matrix, matrix_type, access.column, 0);
        nir_def* value = access.component ? b.vector_extract(column, access.component) : column;
        nir_def_rewrite_uses(&access.intr->def, value);
      } else {
        nir_def* value = access.intr->src[1].ssa;
        unsigned mask = access.intr->write_mask();
        if (access.component) {
          value = b.vector_insert(load_column(b, matrix, matrix_type, access.column, 0), value, access.component);
          mask = nir_all_components(matrix_type->vector_elements);
        }
        store_column(b, matrix, matrix_type, access.column, 0, value, mask);
      }
      nir_instr_remove(access.intr);
    }
  }

  bool empty() const { return accesses_.empty(); }

 private:
  // The words of column `j` start at member (j x column words) / 4; the last column takes every other index.
  static unsigned first_member(const glsl_type* matrix, unsigned j) {
    return j * column_words(matrix) / words_per_member;
  }

  nir_def* load_column(nir_builder& b, nir_deref_instr* matrix, const glsl_type* type, nir_def* index, unsigned j) {
    if (j + 1 == type->matrix_columns) return load_column_at(b, matrix, type, j);
    return b.if_else(
        b.ieq(index, b.imm_int(j, index->bit_size)), [&] { return load_column_at(b, matrix, type, j); },
        [&] { return load_column(b, matrix, type, index, j + 1); });
  }

  nir_def* load_column_at(nir_builder& b, nir_deref_instr* matrix, const glsl_type* type, unsigned j) {
    std::vector<nir_def*> words;
    const unsigned rows = type->vector_elements;
    for (unsigned m = first_member(type, j); words.size() < 2 * rows; m++) {
      nir_def* member = b.load(b.deref_struct(matrix, m));
      for (unsigned c = 0; c < member->num_components; c++) words.push_back(b.channel(member, c));
    }
    std::vector<nir_def*> components;
    for (unsigned c = 0; c < rows; c++) components.push_back(b.pack_64_2x32(b.vec({words[2 * c], words[2 * c + 1]})));
    return b.vec(components);
  }

  void store_column(nir_builder& b, nir_deref_instr* matrix, const glsl_type* type, nir_def* index, unsigned j,
                    nir_def* value, unsigned mask) {
    if (j + 1 == type->matrix_columns) return store_column_at(b, matrix, type, j, value, mask);
    b.if_else(
        b.ieq(index, b.imm_int(j, index->bit_size)), [&] { store_column_at(b, matrix, type, j, value, mask); },
        [&] { store_column(b, matrix, type, index, j + 1, value, mask); });
  }

  void store_column_at(nir_builder& b, nir_deref_instr* matrix, const glsl_type* type, unsigned j, nir_def* value,
                       unsigned mask);

  std::vector<column_access> accesses_;
};

struct access_split {
  std::vector<nir_instr*> dead;

  // The words of a value of n 64-bit components, by member of the split type.
  static std::vector<nir_def*> words_of(nir_builder& b, nir_def* value) {
    std::vector<nir_def*> words;
    for (unsigned c = 0; c < value->num_components; c++) {
      nir_def* pair = b.unpack_64_2x32(b.channel(value, c));
      words.push_back(b.channel(pair, 0));
      words.push_back(b.channel(pair, 1));
    }
    return words;
  }

  static unsigned pair_mask(unsigned mask) {
    unsigned words = 0;
    for (unsigned c = 0; c < 4; c++)
      if (mask & (1u << c)) words |= 3u << (2 * c);
    return words;
  }

  void load(nir_builder& b, nir_intrinsic_instr& intr, nir_deref_instr& deref) {
    const unsigned n = intr.def.num_components;
    std::vector<nir_def*> words;
    if (2 * n <= words_per_member) {
      nir_def* value = b.load(&deref);
      for (unsigned c = 0; c < 2 * n; c++) words.push_back(b.channel(value, c));
    } else {
      for (unsigned m = 0; m < 2; m++) {
        nir_def* value = b.load(b.deref_struct(&deref, m));
        for (unsigned c = 0; c < value->num_components; c++) words.push_back(b.channel(value, c));
      }
    }
    std::vector<nir_def*> components;
    for (unsigned c = 0; c < n; c++) components.push_back(b.pack_64_2x32(b.vec({words[2 * c], words[2 * c + 1]})));
    nir_def_rewrite_uses(&intr.def, b.vec(components));
    dead.push_back(&intr);
  }

  void store(nir_builder& b, nir_intrinsic_instr& intr, nir_deref_instr& deref) {
    nir_def* value = intr.src[1].ssa;
    const std::vector<nir_def*> words = words_of(b, value);
    const unsigned mask = pair_mask(intr.write_mask());
    if (words.size() <= words_per_member) {
      b.store(&deref, b.vec(words), mask);
    } else {
      b.store(b.deref_struct(&deref, 0), b.vec({words.begin(), words.begin() + words_per_member}),
              mask & ((1u << words_per_member) - 1));
      b.store(b.deref_struct(&deref, 1), b.vec({words.begin() + words_per_member, words.end()}),
              mask >> words_per_member);
    }
    dead.push_back(&intr);
  }

  bool run(nir_function_impl& impl, const nir_variable& var) {
    nir_builder b(&impl);
    for (nir_intrinsic_instr& intr : impl.each<nir_intrinsic_instr>()) {
      const bool is_load = intr.intrinsic == nir_intrinsic_load_deref;
      if (!is_load && intr.intrinsic != nir_intrinsic_store_deref) continue;
      nir_deref_instr& deref = *intr.deref();
      if (deref.root_variable() != &var) continue;
      const nir_def& value = is_load ? intr.def : *intr.src[1].ssa;
      if (value.bit_size != 64) continue;
      b.cursor = nir_before_instr(&intr);
      if (is_load)
        load(b, intr, deref);
      else
        store(b, intr, deref);
    }
    for (nir_instr* instr : dead) nir_instr_remove(instr);
    const bool changed = !dead.empty();
    dead.clear();
    return changed;
  }
};

void column_split::store_column_at(nir_builder& b, nir_deref_instr* matrix, const glsl_type* type, unsigned j,
                                   nir_def* value, unsigned mask) {
  const std::vector<nir_def*> words = access_split::words_of(b, value);
  const unsigned word_mask = access_split::pair_mask(mask);
  for (unsigned first = 0, m = first_member(type, j); first < words.size(); first += words_per_member, m++) {
    const unsigned count = std::min<unsigned>(words_per_member, words.size() - first);
    const unsigned member_mask = (word_mask >> first) & nir_all_components(count);
    if (!member_mask) continue;
    nir_def* part = b.vec({words.begin() + first, words.begin() + first + count});
    b.store(b.deref_struct(matrix, m), b.pad(part, words_per_member), member_mask);
  }
}

}  // namespace

bool zarn_split_64bit_temporaries(nir_shader* nir, bool doubles_only) {
  bool progress = false;
  for (nir_function_impl& impl : nir->impls()) {
    bool changed = false;
    for (nir_variable& var : impl.locals) {
      if (!glsl_type_contains_64bit(var.type)) continue;
      if (doubles_only && !glsl_type_has_double(var.type)) continue;
      bool misaligned = false;
      const glsl_type* split = split_type(var.type, doubles_only, misaligned);
      if (split == var.type) continue;
      if (misaligned) var.data.is_xfb = true;
      column_split columns(impl, var);
      var.type = split;
      columns.rewrite(impl, var);
      // The derefs of the old columns have no user left, and no type under the new one.
      if (!columns.empty()) nir_opt_dce(nir);
      nir_fixup_deref_types(nir);
      if (!doubles_only) access_split{}.run(impl, var);
      changed = true;
    }
    if (changed) nir_metadata_preserve(&impl, nir_metadata_none);
    progress |= changed;
  }
  if (progress) {
    nir_pass(nir, nir_scalarize_alu, zarn_instr_has_64bit_value);
    nir_pass(nir, nir_lower_phis_to_scalar, false);
    zarn_optimize_nir(nir, nullptr, false);
  }
  return progress;
}

}  // namespace brelind
