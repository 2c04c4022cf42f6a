// Locals that hold 64-bit values, for devices that cannot declare them: with 64-bit integers but no doubles, the
// doubles become 64-bit integers of the same bits; without 64-bit integers, every 64-bit value is stored as pairs
// of 32-bit words, packed and unpacked at each access. The arithmetic itself is left to the 64-bit lowerings.
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/phis_to_scalar.h"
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

// The 32-bit form of a type, or null when this rewrite cannot give one (matrices of doubles without 64-bit
// integers, whose column access needs a run-time choice of members).
const glsl_type* split_type(const glsl_type* type, bool doubles_only) {
  if (type->is_array()) {
    const glsl_type* element = split_type(type->array_element, doubles_only);
    return element ? glsl_array_type_get(element, type->length, type->explicit_stride) : nullptr;
  }
  if (type->is_struct_or_interface()) {
    std::vector<glsl_field_record> fields(type->fields().begin(), type->fields().end());
    for (glsl_field_record& field : fields)
      if (!(field.type = split_type(field.type, doubles_only))) return nullptr;
    return glsl_struct_type_get(fields, type->name, type->packed);
  }
  if (!is_wide_base(type->base_type)) return type;
  if (doubles_only) {
    if (type->base_type != GLSL_TYPE_DOUBLE) return type;
    if (glsl_type_is_matrix(type)) return nullptr;
    return glsl_uint64_vector_type(type->vector_elements);
  }
  if (glsl_type_is_matrix(type)) return nullptr;
  const glsl_base_type half = half_base(type->base_type);
  const unsigned words = 2 * type->vector_elements;
  if (words <= words_per_member) return glsl_vector_type(half, words);
  const glsl_field_record members[2] = {
      {.type = glsl_vector_type(half, words_per_member), .name = "", .offset = 0},
      {.type = glsl_vector_type(half, words - words_per_member), .name = "", .offset = 16},
  };
  return glsl_struct_type_get(members, std::string("struct(") + type->name + ")", true);
}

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

}  // namespace

bool zarn_split_64bit_temporaries(nir_shader* nir, bool doubles_only) {
  bool progress = false;
  for (nir_function_impl& impl : nir->impls()) {
    bool changed = false;
    for (nir_variable& var : impl.locals) {
      if (!glsl_type_contains_64bit(var.type)) continue;
      if (doubles_only && !glsl_type_has_double(var.type)) continue;
      const glsl_type* split = split_type(var.type, doubles_only);
      if (!split || split == var.type) continue;
      var.type = split;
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
