/*
 * Decides whether the global declarations that several shaders make of one name agree, and fills
 * in on one side what only the other states. The first shader to declare a name puts its variable
 * in the caller's table; a later one is paired with that entry and goes through checks of type,
 * location, depth layout, initialiser, qualifiers and block. The checks also write: locations,
 * bindings and array sizes pass between the two variables, so a declaration can change after it
 * was recorded. The caller owns the table and must pass the same one for each shader that it wants
 * compared.
 */
#include "compiler/glsl/link/declarations.h"

#include "compiler/glsl/link/filters.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"

namespace brelind {
namespace {

constexpr char precision_mismatch[] = "declarations for %s `%s` have mismatching precision qualifiers\n";

// Inputs, outputs and plain globals are outside this mask, so under `uniforms_only` two shaders
// may use one name for them with different types.
constexpr nir_variable_mode uniform_modes = nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo;

// A variable without a name has no key for the table. A block instance, whose type without arrays
// is the interface type itself, is left to the checks that compare whole blocks. The members of a
// block without an instance name are not skipped.
bool is_skipped(const nir_variable& var, bool uniforms_only) {
  if (uniforms_only && !(var.data.mode & uniform_modes)) return true;
  if (!var.name || glsl_type_contains_subroutine(var.type)) return true;
  if (var.interface_type && glsl_type_strip_arrays(var.type) == var.interface_type) return true;
  return var.data.declaration_mode == nir_var_hidden;
}

bool is_atomic(const nir_variable& var) { return glsl_type_is_atomic_or_array_of(var.type); }

const char* block_name(const nir_variable& var) { return var.interface_type ? var.interface_type->name : ""; }

// The checks of one name that two shaders declare; false after an error that ends the cross-check.
struct declaration_pair {
  shader_program& program;
  const context_constants& constants;
  // Refers to the entry in the table, so assigning to it changes what later shaders are compared
  // with.
  recorded_declaration& recorded;
  nir_variable& declared;
  nir_shader* declared_shader;
  // The declaration seen before: the one compared with, even once an initialiser makes this one the recorded one.
  nir_variable& earlier = *recorded.var;

  nir_variable& old() const { return earlier; }
  const char* kind() const { return variable_kind_name(declared); }
  const char* name() const { return declared.name; }

  // Types are the same if their pointers are. Failing that, an array may be sized in one shader
  // and unsized in the other, as `float a[4]` and `float a[]`.
  bool types() {
    if (declared.type == old().type) return true;
    // The helper also returns true after it has reported an index out of range, so the result must
    // come from the link status.
    if (check_outermost_array_size(program, declared, old(), recorded.shader, true)) return program.data->is_linked();
    // The lengths are tested before `fields()[0]` is read, so a struct without fields is not
    // indexed.
    if ((declared.data.mode & old().data.mode & nir_var_mem_ssbo) && declared.data.from_ssbo_unsized_array &&
        old().data.from_ssbo_unsized_array && declared.type->is_struct_or_interface() &&
        old().type->is_struct_or_interface() && declared.type->length && old().type->length &&
        declared.type->fields()[0].type == old().type->fields()[0].type)
      return true;
    return linker_error_message(program, "%s `%s' declared as type `%s' and type `%s'\n", kind(), name(),
                                glsl_type_name_of(declared.type), glsl_type_name_of(old().type));
  }

  // An explicit location on either side is given to the other: 3 against none leaves both at 3,
  // while 3 against 5 is an error.
  bool locations() {
    if (declared.data.explicit_location) {
      if (old().data.explicit_location && old().data.location != declared.data.location)
        return linker_error_message(program, "explicit locations for %s `%s' have differing values\n", kind(), name());
      // This is compared even if the earlier declaration has no explicit location. A later
      // declaration without one does not get here.
      if (old().data.component != declared.data.component)
        return linker_error_message(program, "explicit components for %s `%s' have differing values\n", kind(), name());
      old().data.location = declared.data.location;
      old().data.explicit_location = true;
    } else {
      declared.data.location = old().data.location;
      declared.data.explicit_location = old().data.explicit_location;
    }
    // A binding passes only from this declaration to the earlier one, which is enough for the next
    // comparison: bindings of none, 2 and 4 in three shaders fail at the third.
    if (declared.data.explicit_binding) {
      if (old().data.explicit_binding && old().data.binding != declared.data.binding)
        return linker_error_message(program, "explicit bindings for %s `%s' have differing values\n", kind(), name());
      old().data.binding = declared.data.binding;
      old().data.explicit_binding = true;
    }
    // No flag says whether the offset was explicit, so the offsets of atomic counters must be
    // equal as they stand.
    if (is_atomic(declared) && declared.data.offset != old().data.offset)
      return linker_error_message(program, "offset specifications for %s `%s' have differing values\n", kind(), name());
    return true;
  }

  // Reports without a result, so `check` goes on to the other checks, and both messages can appear
  // for one variable.
  void frag_depth() {
    if (std::string_view(name()) != "gl_FragDepth") return;
    if (declared.data.depth_layout && declared.data.depth_layout != old().data.depth_layout)
      linker_error_message(
          program,
          "All redeclarations of gl_FragDepth in all fragment shaders in a single program must have the same set of "
          "qualifiers.\n");
    // Catches a shader that writes gl_FragDepth without a layout when the earlier declaration has
    // one; the test above lets that pass, as `depth_layout` is zero.
    if (declared.data.used && declared.data.depth_layout != old().data.depth_layout)
      linker_error_message(
          program,
          "If gl_FragDepth is redeclared with a layout qualifier in any fragment shader, it must be redeclared "
          "with the same layout qualifier in all fragment shaders that have assignments to gl_FragDepth\n");
  }

  // A written initialiser takes over the entry from a declaration that has none or an implicit
  // one. An implicit initialiser neither takes over nor conflicts. Two written ones must be equal,
  // so 1.0 against 2.0 fails.
  bool initializers() {
    if (declared.constant_initializer) {
      if (!old().constant_initializer || old().data.implicit_initializer) {
        if (!declared.data.implicit_initializer) recorded = {declared_shader, &declared};
      } else if (!declared.data.implicit_initializer &&
                 !link_constant_initializers_equal(old().constant_initializer, declared.constant_initializer)) {
        return linker_error_message(program, "initializers for %s `%s' have differing values\n", kind(), name());
      }
    }
    // An initialiser may have no constant value, and then there is nothing to compare. Such a one
    // is refused next to any other initialiser, constant or not.
    if (declared.data.has_initializer && old().data.has_initializer &&
        (!declared.constant_initializer || !old().constant_initializer))
      return linker_error_message(program, "shared global variable `%s' has multiple non-constant initializers.\n",
                                  name());
    return true;
  }

  bool qualifiers() {
    if (declared.data.invariant != old().data.invariant)
      return linker_error_message(program, "declarations for %s `%s' have mismatching invariant qualifiers\n", kind(),
                                  name());
    if (declared.data.centroid != old().data.centroid)
      return linker_error_message(program, "declarations for %s `%s' have mismatching centroid qualifiers\n", kind(),
                                  name());
    if (declared.data.sample != old().data.sample)
      return linker_error_message(program, "declarations for %s `%s` have mismatching sample qualifiers\n", kind(),
                                  name());
    if (declared.data.image_format != old().data.image_format)
      return linker_error_message(program, "declarations for %s `%s` have mismatching image format qualifiers\n",
                                  kind(), name());
    if (program.is_es && !constants.allow_glsl_relaxed_es && !declared.interface_type &&
        declared.data.precision != old().data.precision) {
      // Below version 300 a mismatch is an error only if both shaders use the variable; otherwise
      // it is a warning and the checks go on.
      if ((declared.data.used && old().data.used) || program.glsl_version >= 300)
        return linker_error_message(program, precision_mismatch, kind(), name());
      linker_warning_message(program, precision_mismatch, kind(), name());
    }
    return true;
  }

  // Plain globals and members of blocks without an instance name both arrive here, so one name may
  // turn out to be a member in one shader and a global in the other.
  bool blocks() {
    if (declared.interface_type == old().interface_type) return true;
    if (!declared.interface_type || !old().interface_type)
      return linker_error_message(program, "declarations for %s `%s` are inside block `%s` and outside a block", kind(),
                                  name(), block_name(declared.interface_type ? declared : old()));
    // Blocks of one name are the same block; a difference within them is the block checks' to find.
    if (std::string_view(block_name(old())) == block_name(declared)) return true;
    return linker_error_message(program, "declarations for %s `%s` are inside blocks `%s` and `%s`", kind(), name(),
                                block_name(old()), block_name(declared));
  }

  bool check() {
    // Locations are merged before `initializers` can make this declaration the recorded one, so
    // the new entry already holds the location that both share.
    if (!types() || !locations()) return false;
    frag_depth();
    return initializers() && qualifiers() && blocks();
  }
};

}  // namespace

// False means that the pair is not a sized and an unsized array of matching elements, and nothing
// was changed or reported. True means that the pair was dealt with, which includes an error
// reported for an index.
bool check_outermost_array_size(shader_program& program, const nir_variable& declared, nir_variable& recorded,
                                nir_shader* recorded_shader, bool exact_element_types) {
  const glsl_type* a = declared.type;
  const glsl_type* b = recorded.type;
  if (!a->is_array() || !b->is_array()) return false;
  const bool elements_match = exact_element_types
                                  ? a->array_element == b->array_element
                                  : glsl_record_compare_no_precision(a->array_element, b->array_element);
  if (!elements_match || a->is_unsized_array() == b->is_unsized_array()) return false;
  const char* message = "%s `%s' declared as type `%s' but outermost dimension has an index of `%i'\n";
  if (a->is_unsized_array()) {
    // The access is the highest index, so with a length of 4 an index of 3 fits and 4 is an error.
    // A recorded array that comes from an unsized one in a storage block is exempt.
    if (declared.data.max_array_access >= int(b->length) && !recorded.data.from_ssbo_unsized_array)
      linker_error_message(program, message, variable_kind_name(declared), declared.name, glsl_type_name_of(b),
                           declared.data.max_array_access);
    return true;
  }
  if (recorded.data.max_array_access >= int(a->length))
    linker_error_message(program, message, variable_kind_name(declared), declared.name, glsl_type_name_of(a),
                         recorded.data.max_array_access);
  recorded.type = a;
  // The recorded shader already has derefs typed after the unsized array. They must follow the
  // variable's new type, or the two would disagree.
  nir_fixup_deref_types(recorded_shader);
  return true;
}

void check_global_declarations(const context_constants& constants, shader_program& program, nir_shader* shader,
                               declaration_table& table, bool uniforms_only) {
  for (nir_variable& var : shader->variables) {
    if (is_skipped(var, uniforms_only)) continue;
    // The key is a view of the variable's own name, so that name must live as long as the table.
    // If it is already there, the table stays as it is and `entry` is the earlier declaration.
    auto [entry, added] = table.try_emplace(var.name, recorded_declaration{shader, &var});
    if (added) continue;
    if (!declaration_pair{program, constants, entry->second, var, shader}.check()) return;
  }
}

}  // namespace brelind
