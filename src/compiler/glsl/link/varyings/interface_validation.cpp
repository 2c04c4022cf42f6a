/*
 * Checks that what one shader stage writes fits what the next one reads, and sets the length of
 * per-vertex input arrays. Outputs are first sorted into a table of slot components or a map by
 * name; inputs then look up their partner there, and validate_varying_pair compares the two.
 * Variables with explicit generic locations also pass through aliasing_check, which fills the
 * table as it looks for overlaps, so each stage and direction needs a table that starts empty.
 * Resizing rewrites variable types and then repairs the derefs that use them.
 */
#include "compiler/glsl/link/varyings/interface_validation.h"

#include <array>
#include <string>
#include <unordered_map>

#include "compiler/glsl/link/memory_failure.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/varyings/generic_slots.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/primitive.h"
#include "compiler/types/system_values.h"

namespace brelind {

namespace {

// Rows in a location_table. aliasing_check stops at this bound without an error, so code that
// indexes a table by slot must test the bound itself.
constexpr unsigned explicit_location_slots = 32;

// What occupies one component of a generic slot.
struct location_entry {
  const nir_variable* var = nullptr;
  bool is_integer = false;
  unsigned bit_size = 0;
  unsigned interpolation = 0;
  bool centroid = false, sample = false, patch = false;
};

using location_table = std::array<std::array<location_entry, 4>, explicit_location_slots>;

const char* interpolation_qualifier_name(unsigned interpolation) {
  switch (interpolation) {
    case INTERP_MODE_NONE: return "no";
    case INTERP_MODE_SMOOTH: return "smooth";
    case INTERP_MODE_FLAT: return "flat";
    case INTERP_MODE_NOPERSPECTIVE: return "noperspective";
    default: return "";
  }
}

const char* has_or_lacks(bool present) { return present ? "has" : "lacks"; }

// Booleans and handles count as integers here. A bool and an int in one location pass this test
// and are told apart by numeric_bit_size, 1 against 32.
bool is_integer_like(const glsl_type* type) { return type->is_integer() || type->is_boolean() || type->is_handle(); }

// A struct gives 0, which is not compared, since a shared struct location is rejected earlier. A
// type that reports no width counts as 32 bits.
unsigned numeric_bit_size(const glsl_type* type) {
  if (type->is_struct()) return 0;
  if (type->is_boolean()) return 1;
  if (type->is_handle()) return 64;
  const unsigned size = type->bit_size();
  return size ? size : 32;
}

// Drops the outer array that has one element per vertex, because locations are counted for a
// single vertex: a geometry input vec4 a[3] takes one location, not three.
const glsl_type* per_vertex_stripped(const nir_variable& var, gl_shader_stage stage) {
  return nir_is_arrayed_io(&var, stage) && var.type->is_array() ? var.type->array_element : var.type;
}

unsigned attribute_slots(const glsl_type* type) { return glsl_type_count_location_slots(type, false, false); }

// Holds what stays the same for one variable, so that check can run once per block member. The
// table is shared with the variables checked before it.
struct aliasing_check {
  location_table& table;
  shader_program& program;
  gl_shader_stage stage;
  const nir_variable& var;

  bool check(unsigned location, unsigned component, unsigned limit, const glsl_type* type, unsigned interpolation,
             bool centroid, bool sample, bool patch) const;
};

// Compares the locations from location up to limit with what earlier variables left in the table,
// and claims free components from component up to last. A vec2 at component 2 has last = 4: it
// claims 2 and 3, while occupants of 0 and 1 must still agree with it in type and qualifiers.
// Returns false once an error is logged.
bool aliasing_check::check(unsigned location, unsigned component, unsigned limit, const glsl_type* type,
                           unsigned interpolation, bool centroid, bool sample, bool patch) const {
  const glsl_type* t = glsl_type_strip_arrays(type);
  const char* direction = var.data.mode == nir_var_shader_in ? "in" : "out";
  const char* stage_name = shader_stage_name(stage);
  unsigned last = 4;
  // A 64-bit element takes two components. A dvec3 at component 0 gives last = 6, so it fills one
  // location and components 0 and 1 of the next.
  if (!t->is_struct()) last = component + t->vector_elements * (t->is_64bit() ? 2 : 1);
  const location_entry mine{&var, is_integer_like(t), numeric_bit_size(t), interpolation, centroid, sample, patch};

  while (location < limit && location < explicit_location_slots) {
    unsigned comp = 0;
    while (comp < 4) {
      location_entry& entry = table[location][comp];
      if (entry.var) {
        if (glsl_type_strip_arrays(entry.var->type)->is_struct() || t->is_struct()) {
          const nir_variable& structure = t->is_struct() ? var : *entry.var;
          return linker_error_message(program,
                                      "%s shader has multiple %sputs sharing the same location that don't have the "
                                      "same underlying numerical type. Struct variable '%s', location %u\n",
                                      stage_name, direction, structure.name, location);
        }
        if (comp >= component && comp < last)
          return linker_error_message(program,
                                      "%s shader has multiple %sputs explicitly assigned to location %d and "
                                      "component %d\n",
                                      stage_name, direction, int(location), int(comp));
        // The two variables use different components of one location, which is allowed if they
        // agree in these properties. A float beside an int fails on numerical type, a float beside
        // a double on 32 against 64 bits.
        const char* mismatch = nullptr;
        if (entry.is_integer != mine.is_integer)
          mismatch = "don't have the same underlying numerical type";
        else if (entry.bit_size != mine.bit_size)
          mismatch = "don't have the same underlying numerical bit size";
        else if (entry.interpolation != mine.interpolation)
          mismatch = "don't have the same interpolation qualification";
        else if (entry.centroid != mine.centroid || entry.sample != mine.sample || entry.patch != mine.patch)
          mismatch = "don't have the same auxiliary storage qualification";
        if (mismatch)
          return linker_error_message(program,
                                      "%s shader has multiple %sputs sharing the same location that %s. Location %u "
                                      "component %u.\n",
                                      stage_name, direction, mismatch, location, comp);
      } else if (comp >= component && comp < last) {
        entry = mine;
      }
      comp++;
      // A 64-bit vector that spills into the next location.
      if (comp == 4 && last > 4) {
        last -= 4;
        location++;
        component = 0;
        comp = 0;
        // The spill stays in the inner loop and bypasses the outer condition, so the bounds are
        // tested again before the table is indexed.
        if (location >= limit || location >= explicit_location_slots) return true;
      }
    }
    location++;
  }
  return true;
}

// Tests one variable against the stage's limit, then against the table. The limit is in
// components, four to a location: 64 components make 16 locations, so a vec4[3] at index 14 needs
// 14 + 3 = 17 and is refused.
bool validate_explicit_location(const context_constants& constants, location_table& table, const nir_variable& var,
                                shader_program& program, gl_shader_stage stage) {
  const glsl_type* type = per_vertex_stripped(var, stage);
  const unsigned slots = attribute_slots(type);
  const int index = varying_generic_slot_index(var, stage);
  const unsigned components = var.data.mode == nir_var_shader_out ? constants.stage[stage].max_output_components
                                                                  : constants.stage[stage].max_input_components;
  if (index < 0 || unsigned(index) + slots > components / 4)
    return linker_error_message(program, "Invalid location %u in %s shader\n", unsigned(index),
                                shader_stage_name(stage));

  const aliasing_check check{table, program, stage, var};
  const glsl_type* bare = glsl_type_strip_arrays(type);
  // Block members carry their own locations and qualifiers, so they are checked one by one. Their
  // locations are absolute, and the base to subtract depends on whether the member is per-patch.
  if (bare->is_interface()) {
    for (const glsl_field_record& field : bare->fields()) {
      const unsigned location =
          unsigned(field.location - (field.patch ? int(VARYING_SLOT_PATCH0) : int(VARYING_SLOT_VAR0)));
      if (!check.check(location, 0, location + attribute_slots(field.type), field.type, field.interpolation,
                       field.centroid, field.sample, field.patch))
        return false;
    }
    return true;
  }
  return check.check(unsigned(index), var.data.component, unsigned(index) + slots, type, var.data.interpolation,
                     var.data.centroid, var.data.sample, var.data.patch);
}

// Compares type, sample, patch, invariant and interpolation, in that order. A mismatch usually
// ends the check, but after a struct mismatch the qualifiers are still compared, so one pair can
// log two errors.
void validate_varying_pair(const context_constants& constants, shader_program& program, const nir_variable& input,
                           const nir_variable& output, gl_shader_stage consumer, gl_shader_stage producer) {
  const glsl_type* type = input.type;
  // A per-vertex input has an outer array that the output lacks: a vertex output vec4 is read as
  // vec4[3] by a geometry shader, so one level comes off. Between tessellation control and
  // evaluation both sides keep theirs, and the lengths are compared too.
  if (((producer == VORL_SHADER_VERTEX && consumer != VORL_SHADER_FRAGMENT) || consumer == VORL_SHADER_GEOMETRY) &&
      type->is_array())
    type = type->array_element;

  const char* producer_name = shader_stage_name(producer);
  const char* consumer_name = shader_stage_name(consumer);
  if (type != output.type) {
    if (output.type->is_struct()) {
      if (!glsl_struct_types_match(output.type, type, false, true, false))
        linker_error_message(program,
                             "%s shader output `%s' declared as struct `%s', doesn't match in type with %s shader "
                             "input declared as struct `%s'\n",
                             producer_name, output.name, output.type->name, consumer_name, type->name);
    } else if (!output.type->is_array() || !std::string_view(output.name ? output.name : "").starts_with("gl_")) {
      // Built-in arrays, such as the texture coordinates, may differ in size.
      linker_error_message(program,
                           "%s shader output `%s' declared as type `%s', but %s shader input declared as type `%s'\n",
                           producer_name, output.name, output.type->name, consumer_name, type->name);
      return;
    }
  }

  const auto qualifier = [&](bool out, bool in, const char* word) {
    if (out == in) return false;
    linker_error_message(program, "%s shader output `%s' %s %s qualifier, but %s shader input %s %s qualifier\n",
                         producer_name, output.name, has_or_lacks(out), word, consumer_name, has_or_lacks(in), word);
    return true;
  };
  if (qualifier(output.data.sample, input.data.sample, "sample")) return;
  if (qualifier(output.data.patch, input.data.patch, "patch")) return;
  // A difference in invariant is an error below GLSL ES 3.00 and below desktop GLSL 4.20, and is
  // ignored from those versions on.
  if (program.glsl_version < (program.is_es ? 300u : 420u) &&
      qualifier(output.data.explicit_invariant, input.data.explicit_invariant, "invariant"))
    return;

  unsigned out_interpolation = output.data.interpolation, in_interpolation = input.data.interpolation;
  // In ES a missing qualifier means smooth, so an unqualified output fits a smooth input.
  // Elsewhere the two count as different.
  if (program.is_es) {
    if (out_interpolation == INTERP_MODE_NONE) out_interpolation = INTERP_MODE_SMOOTH;
    if (in_interpolation == INTERP_MODE_NONE) in_interpolation = INTERP_MODE_SMOOTH;
  }
  // Desktop GLSL 4.40 and later accept a mismatch. ES version numbers, such as 320, lie below 440,
  // so ES stays bound by the rule.
  if (out_interpolation != in_interpolation && program.glsl_version < 440) {
    constexpr const char* message =
        "%s shader output `%s' specifies %s interpolation qualifier, but %s shader input specifies %s interpolation "
        "qualifier\n";
    const char* out_name = interpolation_qualifier_name(output.data.interpolation);
    const char* in_name = interpolation_qualifier_name(input.data.interpolation);
    if (constants.allow_glsl_cross_stage_interpolation_mismatch)
      linker_warning_message(program, message, producer_name, output.name, out_name, consumer_name, in_name);
    else
      linker_error_message(program, message, producer_name, output.name, out_name, consumer_name, in_name);
  }
}

// An input such as gl_Color can be fed by a front or a back output, so both are compared with it.
// A side that is null or not flagged as assigned is skipped without an error.
void validate_front_back_color(const context_constants& constants, shader_program& program, const nir_variable& input,
                               const nir_variable* front, const nir_variable* back, gl_shader_stage consumer,
                               gl_shader_stage producer) {
  if (front && front->data.assigned) validate_varying_pair(constants, program, input, *front, consumer, producer);
  if (back && back->data.assigned) validate_varying_pair(constants, program, input, *back, consumer, producer);
}

// Decides whether a used input without an output is an error; desktop GLSL before 4.20 lets it
// pass.
bool version_requires_match(const shader_program& program) { return program.glsl_version >= 420 || program.is_es; }

// Gives non-patch input arrays one element per vertex, keeping the element type. In a geometry
// shader with 3 vertices, a declared size of 4 is an error, and so is a recorded access to element
// 3. The loop stops there and leaves later variables as they were.
void resize_input_arrays(nir_shader& shader, shader_program& program, gl_shader_stage stage, unsigned vertices) {
  for (nir_variable& var : shader.variables_of(nir_var_shader_in)) {
    if (!var.type->is_array() || var.data.patch) continue;
    if (stage == VORL_SHADER_GEOMETRY) {
      if (!var.data.implicit_sized_array && var.type->length != 0 && var.type->length != vertices) {
        linker_error_message(program, "size of array %s declared as %u, but number of input vertices is %u\n", var.name,
                             var.type->length, vertices);
        break;
      }
      if (var.data.max_array_access >= int(vertices)) {
        linker_error_message(program, "%s shader accesses element %i of %s, but only %i input vertices\n", "geometry",
                             var.data.max_array_access, var.name, int(vertices));
        break;
      }
    }
    var.type = glsl_array_type_get(var.type->array_element, vertices);
    var.data.max_array_access = int(vertices) - 1;
  }
  // Derefs carry a type of their own and would keep the old array type without this. It runs after
  // an error too, since earlier variables may have changed.
  nir_fixup_deref_types(&shader);
}

// Patches and later kinds count as triangles.
unsigned vertices_of_primitive(vorl_prim primitive) {
  const unsigned vertices = vertices_per_prim(primitive);
  return vertices ? vertices : 3;
}

// Sorts the outputs first, then looks for partners for the inputs. A generic output with an
// explicit location goes into the table alone, so an input without a location does not find it by
// name. A failed location check ends the whole comparison; after other mismatches the loop goes on
// to the next input.
void validate_stage_interface(const context_constants& constants, shader_program& program,
                              const linked_shader& producer, const linked_shader& consumer) {
  const nir_shader& out_shader = *producer.program->nir;
  const nir_shader& in_shader = *consumer.program->nir;
  const gl_shader_stage producer_stage = producer.stage, consumer_stage = consumer.stage;
  std::unordered_map<std::string_view, const nir_variable*> outputs_by_name;
  // Inputs and outputs are numbered separately, so they need separate tables. input_table serves
  // the overlap check alone; partners are looked up in output_table.
  location_table output_table{}, input_table{};

  for (const nir_variable& output : out_shader.variables_of(nir_var_shader_out)) {
    if (output.data.explicit_location && output.data.location >= int(VARYING_SLOT_VAR0)) {
      if (!validate_explicit_location(constants, output_table, output, program, producer_stage)) return;
    } else if (!output.interface_type || std::string_view(output.name ? output.name : "").starts_with("gl_")) {
      outputs_by_name.emplace(output.name ? output.name : "", &output);
    }
  }
  const auto lookup = [&](std::string_view name) -> const nir_variable* {
    auto found = outputs_by_name.find(name);
    return found == outputs_by_name.end() ? nullptr : found->second;
  };

  for (const nir_variable& input : in_shader.variables_of(nir_var_shader_in)) {
    const std::string_view name = input.name ? input.name : "";
    if (input.data.used && (name == "gl_Color" || name == "gl_SecondaryColor")) {
      const bool primary = name == "gl_Color";
      validate_front_back_color(constants, program, input, lookup(primary ? "gl_FrontColor" : "gl_FrontSecondaryColor"),
                                lookup(primary ? "gl_BackColor" : "gl_BackSecondaryColor"), consumer_stage,
                                producer_stage);
      continue;
    }

    const nir_variable* output = nullptr;
    if (input.data.explicit_location && input.data.location >= int(VARYING_SLOT_VAR0)) {
      const unsigned slots = attribute_slots(per_vertex_stripped(input, consumer_stage));
      const int index = varying_generic_slot_index(input, consumer_stage);
      // Has to come before the loop, as it refuses a negative index, which the cast to unsigned
      // would turn into a huge slot.
      if (!validate_explicit_location(constants, input_table, input, program, consumer_stage)) return;
      bool next_input = false;
      // An input vec4[2] at location 3 looks at slots 3 and 4, and an output found there must
      // begin at 3 as well; a separate output at 4 is an error. An empty slot is an error if the
      // input is used and version_requires_match holds.
      for (unsigned slot = unsigned(index); slot < unsigned(index) + slots; slot++) {
        // The stage's limit may allow more locations than the table has rows, so this guards the
        // lookup below.
        if (slot >= explicit_location_slots) {
          linker_error_message(program, "Invalid location %u in %s shader\n", slot, shader_stage_name(consumer_stage));
          return;
        }
        output = output_table[slot][input.data.component].var;
        if (output && output->data.location != input.data.location) {
          linker_error_message(program, "%s shader input `%s' with explicit location has no matching output\n",
                               shader_stage_name(consumer_stage), input.name);
          break;
        }
        if (!output && input.data.used && version_requires_match(program)) {
          linker_error_message(program, "%s shader input `%s' with explicit location has no matching output\n",
                               shader_stage_name(consumer_stage), input.name);
          next_input = true;
          break;
        }
      }
      if (next_input) continue;
    } else if (input.interface_type) {
      continue;  // blocks are matched with the interface blocks
    } else {
      output = lookup(name);
    }

    if (output && !(input.interface_type && output->interface_type))
      validate_varying_pair(constants, program, input, *output, consumer_stage, producer_stage);
    // Generic inputs with an explicit location had this test in the slot loop, so leaving them out
    // avoids a second message.
    if (!output && input.data.used && !input.interface_type && !input.data.explicit_location &&
        version_requires_match(program))
      linker_error_message(program, "%s shader input `%s' has no matching output in the previous stage\n",
                           shader_stage_name(consumer_stage), input.name);
  }
}

// There is no partner here, so limits and overlaps within a stage are what is checked. If the
// first stage's inputs fail, the last stage's outputs are not looked at.
void validate_outer_explicit_locations(const context_constants& constants, shader_program& program,
                                       gl_shader_stage first, gl_shader_stage last) {
  const auto validate = [&](gl_shader_stage stage, nir_variable_mode mode) {
    if (stage == VORL_SHADER_NONE || !program.linked_shaders[stage]) return true;
    location_table table{};
    for (const nir_variable& var : program.linked_shaders[stage]->program->nir->variables_of(mode))
      if (var.data.explicit_location && var.data.location >= int(VARYING_SLOT_VAR0) &&
          !validate_explicit_location(constants, table, var, program, stage))
        return false;
    return true;
  };
  // Vertex inputs and fragment outputs are checked where their locations are assigned.
  if (first != VORL_SHADER_VERTEX && !validate(first, nir_var_shader_in)) return;
  if (last != VORL_SHADER_FRAGMENT) validate(last, nir_var_shader_out);
}

// A control stage fixes the patch size: with 3 output vertices, the evaluation inputs become
// arrays of 3. Without one, the size is set through the API at draw time, so the arrays get the
// maximum.
void resize_tess_eval_inputs(const context_constants& constants, shader_program& program) {
  linked_shader* eval = program.linked_shaders[VORL_SHADER_TESS_EVAL].get();
  if (!eval) return;
  linked_shader* control = program.linked_shaders[VORL_SHADER_TESS_CTRL].get();
  const unsigned vertices =
      control ? unsigned(control->program->nir->info.tess.tcs_vertices_out) : constants.max_patch_vertices;
  nir_shader& shader = *eval->program->nir;
  resize_input_arrays(shader, program, VORL_SHADER_TESS_EVAL, vertices);
  if (!control) return;

  // gl_PatchVerticesIn is then known at link time.
  for (nir_variable& var : shader.variables_of(nir_var_system_value)) {
    if (var.data.location != SYSTEM_VALUE_VERTICES_IN) continue;
    var.data.location = 0;
    var.data.explicit_location = false;
    var.data.mode = nir_var_mem_constant;
    nir_constant* constant = tree_new<nir_constant>(&var);
    constant->values[0].as_int32 = int32_t(vertices);
    var.constant_initializer = constant;
    var.data.has_initializer = true;
    // Derefs carry the variable's mode too and would still say system value without this.
    nir_fixup_deref_modes(&shader);
    break;
  }
}

void resize_geometry_inputs(shader_program& program) {
  linked_shader* geometry = program.linked_shaders[VORL_SHADER_GEOMETRY].get();
  if (!geometry) return;
  nir_shader& shader = *geometry->program->nir;
  resize_input_arrays(shader, program, VORL_SHADER_GEOMETRY,
                      vertices_of_primitive(vorl_prim(shader.info.gs.input_primitive)));
}

}  // namespace

void link_validate_stage_interface(const context_constants& constants, shader_program& program,
                                   const linked_shader& producer, const linked_shader& consumer) {
  return link_step_or_out_of_memory(program,
                                    [&] { return validate_stage_interface(constants, program, producer, consumer); });
}

void link_validate_outer_explicit_locations(const context_constants& constants, shader_program& program,
                                            gl_shader_stage first, gl_shader_stage last) {
  return link_step_or_out_of_memory(program,
                                    [&] { return validate_outer_explicit_locations(constants, program, first, last); });
}

// Has to run before link_validate_stage_interface sees the control and evaluation pair: array
// lengths are compared there, and an input declared as a[] would not equal an output of 3
// elements.
void link_resize_tess_eval_inputs(const context_constants& constants, shader_program& program) {
  return link_step_or_out_of_memory(program, [&] { return resize_tess_eval_inputs(constants, program); });
}

void link_resize_geometry_inputs(shader_program& program) {
  return link_step_or_out_of_memory(program, [&] { return resize_geometry_inputs(program); });
}

}  // namespace brelind
