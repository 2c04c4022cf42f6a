/*
 * Gives generic vertex inputs and fragment outputs their locations, writing them into the NIR
 * variables of the linked stages. A first walk takes locations from layout qualifiers or from the
 * API binding maps and claims their bits in a mask. Variables still without one are queued, sorted
 * and placed first-fit into the bits left free. Claims must all precede automatic placement, since
 * the search avoids only what the mask already holds.
 */
#include "compiler/glsl/link/varyings/attribute_locations.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "compiler/glsl/link/memory_failure.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

namespace {

constexpr unsigned max_generic_indices = 32;
constexpr unsigned max_explicit_fragment_outputs = 64;  // draw buffers times components

// A variable waiting for automatic placement. The arrival number breaks ties between equal slot
// counts, so such variables keep the order in which the shader lists them.
struct to_place {
  unsigned slots;
  unsigned arrival;
  nir_variable* var;
};

// 64-bit types with more than two components take two generic attributes a column.
bool is_dual_slot(const glsl_type* type) { return glsl_type_is_wide64(glsl_type_strip_arrays(type)); }

// Shifting a 32-bit value by 32 is undefined, so full width is handled apart. low_bits(3) is
// 0b111.
uint32_t low_bits(unsigned n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// An unbound name gives nullopt rather than 0, because 0 is itself a possible bound value.
std::optional<unsigned> bound_value(const binding_map& map, const std::string& name) {
  auto found = map.find(name);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Looks for variable derefs in function bodies, so a gl_Vertex that is declared but never
// referenced does not count.
bool uses_gl_vertex(const nir_shader& shader) {
  for (nir_function_impl& impl : shader.impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
      if (deref.deref_type == nir_deref_type_var && deref.var->name && std::string_view(deref.var->name) == "gl_Vertex")
        return true;
  return false;
}

// Serves one stage and one run() call: the masks accumulate and are never reset.
class location_assigner {
 public:
  location_assigner(const context_constants& constants, shader_program& program, gl_shader_stage target)
      : constants_(constants), program_(program), target_(target), vertex_(target == VORL_SHADER_VERTEX) {
    base_ = vertex_ ? int(VERT_ATTRIB_GENERIC0) : int(FRAG_RESULT_DATA0);
    limit_ = vertex_ ? constants.stage[VORL_SHADER_VERTEX].max_attribs
                     : std::max(constants.max_draw_buffers, constants.max_dual_source_draw_buffers);
    // Bits at and above the limit start out used, which keeps automatic placement below it. With a
    // limit of 16 the mask starts as 0xFFFF0000.
    used_ = ~low_bits(limit_);
  }

  bool run();

 private:
  const char* kind() const { return vertex_ ? "vertex shader input" : "fragment shader output"; }
  bool place_explicit(nir_variable& var, unsigned slots);
  bool check_total();

  const context_constants& constants_;
  shader_program& program_;
  gl_shader_stage target_;
  bool vertex_;
  int base_;
  unsigned limit_;
  // Bit n stands for location base_ + n in both masks. A dual-slot variable sets its bits in each
  // of them.
  uint32_t used_ = 0, double_storage_ = 0;
  std::vector<nir_variable*> explicit_outputs_;
};

// Claims the slots of a variable whose location is already known. The caller passes only locations
// at or above base_, so attr is not negative here.
bool location_assigner::place_explicit(nir_variable& var, unsigned slots) {
  const uint32_t use_mask = low_bits(slots);
  const int attr = var.data.location - base_;
  // Tests the end of the range, not just its start: with a limit of 16, four slots at 14 reach 18
  // and are refused.
  if (unsigned(attr) + slots > limit_)
    return linker_error_message(program_, "insufficient contiguous locations available for %s `%s' %d %d %d\n", kind(),
                                var.name, int(used_), int(use_mask), attr);

  const uint32_t bits = use_mask << attr;
  if (bits & used_) {
    if (!vertex_ && !program_.is_es) {
      const glsl_type* bare = glsl_type_strip_arrays(var.type);
      for (const nir_variable* other : explicit_outputs_) {
        const int other_attr = other->data.location - base_;
        const unsigned other_slots = glsl_type_count_location_slots(other->type, false, false);
        // Ranges are half-open, so two slots at 0 and one slot at 2 do not meet.
        if (other->data.index != var.data.index || other_attr + int(other_slots) <= attr ||
            attr + int(slots) <= other_attr)
          continue;
        const glsl_type* other_bare = glsl_type_strip_arrays(other->type);
        if (other_bare->base_type != bare->base_type)
          return linker_error_message(program_, "types do not match for aliased %ss %s and %s\n", kind(), other->name,
                                      var.name);
        // Desktop outputs may share a location if their components are disjoint. A vec2 at
        // component 0 gives 0b0011 and one at component 2 gives 0b1100, which passes; at component
        // 1 it gives 0b0110 and collides.
        const uint32_t mine = low_bits(bare->vector_elements) << var.data.component;
        const uint32_t theirs = low_bits(other_bare->vector_elements) << other->data.component;
        if (mine & theirs)
          return linker_error_message(program_, "overlapping component is assigned to %ss %s and %s (component=%d)\n",
                                      kind(), other->name, var.name, int(var.data.component));
      }
    } else if (!vertex_ || (program_.is_es && program_.glsl_version >= 300)) {
      return linker_error_message(program_, "overlapping location is assigned to %s `%s' %d %d %d\n", kind(), var.name,
                                  int(used_), int(use_mask), attr);
    } else {
      // Vertex inputs may alias outside ES 3.00 and later, so this only warns and the claim goes
      // on.
      linker_warning_message(program_, "overlapping location is assigned to %s `%s' %d %d %d\n", kind(), var.name,
                             int(used_), int(use_mask), attr);
    }
  }
  if (!vertex_ && !program_.is_es && explicit_outputs_.size() < max_explicit_fragment_outputs)
    explicit_outputs_.push_back(&var);
  used_ |= bits;
  if (is_dual_slot(var.type)) double_storage_ |= bits;
  return true;
}

bool location_assigner::check_total() {
  if (!vertex_) return true;
  // Dual-slot bits are counted twice, so 10 used locations of which 7 are dual make 17 and exceed
  // a limit of 16. The mask drops the bits preset above the limit.
  const unsigned total = unsigned(std::popcount(used_ & low_bits(limit_)) + std::popcount(double_storage_));
  if (total > limit_)
    return linker_error_message(program_, "attempt to use %d vertex attribute slots only %d available ", int(total),
                                int(limit_));
  return true;
}

bool location_assigner::run() {
  linked_shader* linked = program_.linked_shaders[target_].get();
  if (!linked) return true;
  nir_shader& shader = *linked->program->nir;
  std::vector<to_place> pending;

  for (nir_variable& var : shader.variables_of(vertex_ ? nir_var_shader_in : nir_var_shader_out)) {
    const std::string name = var.name ? var.name : "";
    const unsigned slots = glsl_type_count_location_slots(var.type, vertex_, false);
    if (var.data.explicit_location) {
      if (var.data.location < 0 || var.data.location >= base_ + int(limit_))
        return linker_error_message(program_, "invalid explicit location %d specified for `%s'\n",
                                    var.data.location < 0 ? var.data.location : var.data.location - base_,
                                    name.c_str());
    } else if (vertex_) {
      // The bound value is stored without adding base_, so the map has to hold numbers that
      // already include it.
      if (std::optional<unsigned> bound = bound_value(program_.attribute_bindings, name))
        var.data.location = int(*bound);
    } else {
      std::string lookup = name;
      std::optional<unsigned> bound = bound_value(program_.frag_data_bindings, lookup);
      // An array is also bound under the name of its first element.
      for (const glsl_type* type = var.type; !bound && type->is_array(); type = type->array_element) {
        lookup += "[0]";
        bound = bound_value(program_.frag_data_bindings, lookup);
      }
      if (bound) {
        var.data.location = int(*bound);
        // Uses the spelling that matched above, with any "[0]" suffixes, so location and index
        // come from the same name.
        if (std::optional<unsigned> index = bound_value(program_.frag_data_index_bindings, lookup))
          var.data.index = *index;
      }
    }

    if (name == "gl_LastFragData") continue;
    if (!vertex_ && var.data.index != 0 && var.data.location - base_ >= int(constants_.max_dual_source_draw_buffers))
      return linker_error_message(program_,
                                  "output location %d >= GL_MAX_DUAL_SOURCE_DRAW_BUFFERS with index %u for %s\n",
                                  var.data.location - base_, unsigned(var.data.index), name.c_str());

    // -1 marks a variable that neither the shader nor a binding has placed.
    if (var.data.location == -1) {
      if (pending.size() >= limit_)
        return linker_error_message(program_, "too many %s (max %u)",
                                    vertex_ ? "vertex shader inputs" : "fragment shader outputs", limit_);
      // Locations below base_, and outputs with a nonzero index, match neither branch and claim no
      // bits.
      pending.push_back({slots, unsigned(pending.size()), &var});
    } else if (var.data.location >= base_ && var.data.index == 0) {
      if (!place_explicit(var, slots)) return false;
    }
  }

  if (!check_total()) return false;
  if (pending.empty()) return true;
  // Larger variables go first, before small ones split the free runs. With 8 locations and 4
  // taken, a one-slot variable placed first would take 0 and leave no run of four; sorted, the
  // four-slot one gets 0 to 3 and the small one 5.
  std::stable_sort(pending.begin(), pending.end(), [](const to_place& a, const to_place& b) {
    return a.slots != b.slots ? a.slots > b.slots : a.arrival < b.arrival;
  });

  // Generic attribute 0 aliases gl_Vertex, and only an explicit binding may take it.
  if (vertex_ && uses_gl_vertex(shader)) used_ |= 1;

  for (const to_place& entry : pending) {
    const uint32_t use_mask = low_bits(entry.slots);
    int attr = -1;
    // Zero slots or more than the mask can describe leave attr at -1 and end in the error below.
    // For two slots and used bits 0b101, candidates 0, 1 and 2 collide and 3 is taken.
    if (entry.slots > 0 && entry.slots <= max_generic_indices)
      for (unsigned candidate = 0; candidate + entry.slots <= max_generic_indices; candidate++)
        if (!((use_mask << candidate) & used_)) {
          attr = int(candidate);
          break;
        }
    if (attr < 0)
      return linker_error_message(program_, "insufficient contiguous locations available for %s `%s'\n", kind(),
                                  entry.var->name ? entry.var->name : "");
    entry.var->data.location = base_ + attr;
    used_ |= use_mask << attr;
    if (is_dual_slot(entry.var->type)) double_storage_ |= use_mask << attr;
  }
  // Counted again because the placements above added bits, dual-slot ones included.
  return check_total();
}

}  // namespace

// Each stage has its own assigner, so vertex and fragment locations never compete. A failed vertex
// run skips the fragment stage, and a stage that is not linked counts as success.
bool link_assign_vertex_and_fragment_locations(const context_constants& constants, shader_program& program) {
  return link_step_or_out_of_memory(program, [&] {
    return location_assigner(constants, program, VORL_SHADER_VERTEX).run() &&
           location_assigner(constants, program, VORL_SHADER_FRAGMENT).run();
  });
}

}  // namespace brelind
