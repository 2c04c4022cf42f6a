/*
 * Rewrites the inputs or outputs of one shader stage so that several small values share one
 * variable per generic slot. varying_pack_stage picks the variables to pack, turns them into
 * temporaries and chooses where the copies go: at the start of the entry function for inputs,
 * before each vertex emission in a geometry shader, and before each exit otherwise. At each place
 * varying_packer walks a variable's type down to vectors, carrying a running location in 32-bit
 * components, and creates or reuses the packed variable of the slot it reaches. One packer serves
 * them all, so they share the packed variables.
 */
#include "compiler/glsl/link/varyings/packing.h"

#include <algorithm>
#include <string>

#include "compiler/glsl/link/resource_list.h"
#include "compiler/glsl/link/varyings/match_list.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

namespace {

constexpr std::string_view packed_prefix = "packed:";
constexpr char component_letters[] = "xyzw";
constexpr unsigned stream_field_mask = 2 * NIR_STREAM_PACKED - 1;  // the nine bits of nir_variable_data::stream

bool is_packed_name(const nir_variable& var) {
  return std::string_view(var.name ? var.name : "").starts_with(packed_prefix);
}

// Integers and doubles cannot be interpolated, so they count as flat whatever the variable's own
// qualifier says. The packed vector then holds ints.
bool is_flat(const nir_variable& var) {
  return var.data.interpolation == INTERP_MODE_FLAT || glsl_type_contains_integer(var.type) ||
         glsl_type_has_double(var.type);
}

unsigned all_components(unsigned n) { return (1u << n) - 1; }

class varying_packer {
 public:
  varying_packer(nir_shader& shader, const std::array<uint8_t, 64>& components, nir_variable_mode mode,
                 unsigned vertex_count)
      : shader_(shader), components_(components), mode_(mode), vertex_count_(vertex_count) {}

  // Returns the fine location (4 x slot + component) after the value.
  unsigned pack_value(nir_builder& b, nir_def* value, unsigned mask, const glsl_type* type, unsigned fine,
                      nir_variable& var, nir_deref_instr* deref, const std::string* name, bool top,
                      unsigned vertex_index);

 private:
  unsigned pack_arraylike(nir_builder& b, nir_def* value, unsigned mask, const glsl_type* type, unsigned fine,
                          nir_variable& var, nir_deref_instr* deref, const std::string* name, bool top,
                          unsigned vertex_index);
  nir_variable* packed_variable(unsigned slot, nir_variable& piece, const std::string* name, unsigned vertex_index);
  void store(nir_builder& b, nir_deref_instr* destination, nir_def* value, unsigned mask);

  nir_shader& shader_;
  const std::array<uint8_t, 64>& components_;
  nir_variable_mode mode_;
  unsigned vertex_count_;
  std::array<nir_variable*, 64> packed_{};
};

// Returns the variable of a slot, creating it from the first piece that lands there. Qualifiers,
// precision and base type come from that piece; a later one adds its name and its
// always_active_io. Pieces that share a slot must therefore agree on interpolation and the
// auxiliary qualifiers beforehand.
nir_variable* varying_packer::packed_variable(unsigned slot, nir_variable& piece, const std::string* name,
                                              unsigned vertex_index) {
  const unsigned generic = slot - VARYING_SLOT_VAR0;
  nir_variable*& packed = packed_[generic];
  if (packed) {
    // Geometry inputs reach a slot once per vertex, so joining names for vertex 0 only keeps the
    // other vertices from repeating them.
    if (name && vertex_index == 0) {
      const std::string joined = std::string(packed->name) + "," + *name;
      packed->name = tree_strdup(packed, joined.c_str());
    }
    packed->data.always_active_io |= piece.data.always_active_io;
    return packed;
  }
  const bool flat = is_flat(piece);
  // A slot whose count is 0 still gets one component, as a vector cannot be empty.
  const glsl_type* vector =
      glsl_vector_type(flat ? GLSL_TYPE_INT : GLSL_TYPE_FLOAT, std::max(1u, unsigned(components_[generic])));
  const glsl_type* type = vertex_count_ ? glsl_array_type_get(vector, vertex_count_) : vector;
  const std::string packed_name = std::string(packed_prefix) + (name ? *name : std::string());
  packed = nir_variable_create(&shader_, mode_, type, packed_name.c_str());
  packed->data.location = int(slot);
  packed->data.component = 0;
  packed->data.centroid = piece.data.centroid;
  packed->data.sample = piece.data.sample;
  packed->data.patch = piece.data.patch;
  packed->data.precision = piece.data.precision;
  packed->data.interpolation = flat ? INTERP_MODE_FLAT : piece.data.interpolation;
  packed->data.always_active_io = piece.data.always_active_io;
  packed->data.stream = NIR_STREAM_PACKED;
  return packed;
}

// Writes a value to the destination components that the mask names. A value of another width is
// spread out first: two channels with mask 0b1100 become (undef, undef, x, y) for a vec4
// destination, and only z and w are written.
void varying_packer::store(nir_builder& b, nir_deref_instr* destination, nir_def* value, unsigned mask) {
  const glsl_type* bare = glsl_type_strip_arrays(destination->type);
  const unsigned size = bare->vector_elements;
  mask &= all_components(size);
  if (value->num_components != size) {
    std::array<nir_def*, 4> parts{};
    unsigned next = 0;
    for (unsigned i = 0; i < size; i++) {
      if (mask & (1u << i))
        parts[i] = value->num_components == 1 ? value : b.channel(value, std::min(next++, value->num_components - 1u));
      else
        parts[i] = b.undef(1, value->bit_size);
    }
    value = b.vec({parts.data(), size});
  }
  if (!mask) mask = all_components(value->num_components);
  b.store(destination, value, mask);
}

// Packs array elements or matrix columns one after another. With top set, the array is the
// per-vertex one of a geometry input: each element starts at the same location and only the vertex
// index changes.
unsigned varying_packer::pack_arraylike(nir_builder& b, nir_def* value, unsigned mask, const glsl_type* type,
                                        unsigned fine, nir_variable& var, nir_deref_instr* deref,
                                        const std::string* name, bool top, unsigned vertex_index) {
  const unsigned length = glsl_type_length_of(type);
  const unsigned dmul = glsl_type_strip_arrays(type)->is_64bit() ? 2 : 1;
  // 64-bit elements that would run past the slot start on an even component. Two doubles from
  // component 1 need 2 * 2 + 1 = 5 components, so they move to component 2.
  if (length * dmul + fine % 4 > 4) fine = (fine + dmul - 1) / dmul * dmul;
  for (unsigned i = 0; i < length; i++) {
    nir_deref_instr* element = b.deref_array(deref, nir_operand(int64_t(i)));
    const glsl_type* element_type = glsl_type_element(type);
    if (top) {
      pack_value(b, value, mask, element_type, fine, var, element, name, false, i);
    } else {
      const std::string piece = name ? *name + "[" + std::to_string(i) + "]" : std::string();
      fine = pack_value(b, value, mask, element_type, fine, var, element, name ? &piece : nullptr, false, vertex_index);
    }
  }
  return fine;
}

// Structures, arrays and matrices only recurse; copies are emitted for scalars and vectors. A null
// value makes an output leaf load from deref. For inputs, the mask tells which components of deref
// a split piece stands for, and ~0u means all of them.
unsigned varying_packer::pack_value(nir_builder& b, nir_def* value, unsigned mask, const glsl_type* type, unsigned fine,
                                    nir_variable& var, nir_deref_instr* deref, const std::string* name, bool top,
                                    unsigned vertex_index) {
  if (type->is_struct()) {
    for (unsigned i = 0; i < type->length; i++) {
      nir_deref_instr* field = b.deref_struct(deref, i);
      const std::string piece = name ? *name + "." + type->fields()[i].name : std::string();
      fine = pack_value(b, value, mask, type->fields()[i].type, fine, var, field, name ? &piece : nullptr, false,
                        vertex_index);
    }
    return fine;
  }
  if (type->is_array()) return pack_arraylike(b, value, mask, type, fine, var, deref, name, top, vertex_index);
  const bool wide = type->is_64bit();
  const unsigned dmul = wide ? 2 : 1;
  if (glsl_type_is_matrix(type))
    return pack_arraylike(b, value, mask, type, fine, var, deref, name, false, vertex_index);

  const bool outputs = mode_ == nir_var_shader_out;
  const unsigned n = type->vector_elements * dmul;
  if (fine % 4 + n > 4) {
    if (fine % dmul) fine = (fine + dmul - 1) / dmul * dmul;
    if (fine % 4 + n > 4) {
      // The vector crosses a slot boundary: its left part ends this slot and its right part begins the next.
      const unsigned left = (4 - fine % 4) / dmul;
      const unsigned right = type->vector_elements - left;
      // An input piece that is split again still has deref on the whole vector, so counting starts
      // at the first component in its mask. A dvec4 at component 2 puts x in the first slot and
      // yzw, mask 0b1110, in the next; that piece splits once more, from offset 1, into yz and w.
      unsigned offset = 0;
      if (mask != ~0u && mask)
        while (offset < left && !(mask & (1u << offset))) offset++;
      const auto piece = [&](unsigned first, unsigned count, unsigned piece_fine) {
        std::string piece_name;
        if (name) piece_name = *name + "." + std::string(component_letters + first, count);
        nir_def* piece_value = nullptr;
        unsigned piece_mask = all_components(count) << first;
        // An output piece carries its own swizzled value, so its mask goes back to ~0u. An input
        // piece has no value yet and keeps the mask that says where to store it.
        if (outputs) {
          nir_def* whole = value ? value : b.load(deref);
          std::array<unsigned, 4> swizzle{};
          for (unsigned c = 0; c < count; c++) swizzle[c] = first + c;
          piece_value = b.swizzle(whole, {swizzle.data(), count});
          piece_mask = ~0u;
        }
        return pack_value(b, piece_value, piece_mask, glsl_vector_type(type->base_type, count), piece_fine, var, deref,
                          name ? &piece_name : nullptr, false, vertex_index);
      };
      fine = left > 0 ? piece(offset, left, fine) : fine + 1;
      return piece(left + offset, right, fine);
    }
  }

  const unsigned slot = fine / 4, component = fine % 4;
  // A location outside the generic slots gets no copy, but the returned location still advances
  // for the pieces after it.
  if (slot < VARYING_SLOT_VAR0 || slot - VARYING_SLOT_VAR0 >= packed_.size()) return fine + n;
  nir_variable* packed = packed_variable(slot, var, name, vertex_index);
  nir_deref_instr* packed_deref = b.deref_var(packed);
  if (vertex_count_) packed_deref = b.deref_array(packed_deref, nir_operand(int64_t(vertex_index)));
  // Each component has two bits for its stream: stream 1 at components 2 and 3 adds 1 << 4 and 1
  // << 6, which is 0x50. Stream 0 needs no bits set.
  if (const unsigned stream = varying_stream(var))
    for (unsigned c = component; c < component + n && c < 4; c++)
      packed->data.stream = (packed->data.stream | (stream << (2 * c))) & stream_field_mask;

  if (outputs) {
    nir_def* source = value ? value : b.load(deref);
    if (wide) {
      // Each 64-bit component takes two 32-bit ones.
      for (unsigned c = 0; c < source->num_components; c++) {
        nir_def* halves = b.unpack_64_2x32(b.channel(source, c));
        store(b, packed_deref, halves, all_components(2) << (component + 2 * c));
      }
    } else {
      store(b, packed_deref, source, all_components(n) << component);
    }
  } else {
    nir_def* loaded = b.load(packed_deref);
    std::array<unsigned, 4> swizzle{};
    for (unsigned c = 0; c < n; c++) swizzle[c] = component + c;
    nir_def* source = b.swizzle(loaded, {swizzle.data(), n});
    const unsigned variable_mask = mask == ~0u ? all_components(type->vector_elements) : mask;
    if (wide) {
      // bit steps through the set bits of the mask so that each joined pair reaches its own
      // component. The z of a split dvec3 arrives with mask 0b100, so bit moves to 2 before the
      // store.
      unsigned bit = 0;
      for (unsigned c = 0; c < type->vector_elements; c++) {
        while (bit < 4 && !(variable_mask & (1u << bit))) bit++;
        nir_def* joined = b.pack_64_2x32(b.swizzle(source, {2 * c, 2 * c + 1}));
        store(b, deref, joined, 1u << bit);
        bit++;
      }
    } else {
      store(b, deref, source, variable_mask);
    }
  }
  return fine + n;
}

}  // namespace

// Both stages of an interface must get the same answer for a varying, or they would look for it in
// different places. Types made of full 32-bit vec4s, such as vec4[3] or mat4, already fill their
// slots and are not packed.
bool varying_needs_packing(gl_shader_stage stage, const nir_variable& var, const varying_packing_options& options) {
  if (var.data.explicit_location || var.data.must_be_shader_input) return false;
  const glsl_type* type = nir_is_arrayed_io(&var, stage) && var.type->is_array() ? var.type->array_element : var.type;
  const bool aggregate = type->is_array() || type->is_struct() || glsl_type_is_matrix(type);
  // Captured scalars and vectors stay whole under disable_xfb_packing. Under
  // disable_varying_packing, only variables that exist for capture alone, and aggregates while
  // transform feedback is on, reach the type test.
  if (options.disable_xfb_packing && var.data.is_xfb && !aggregate && options.xfb_enabled) return false;
  if (options.disable_varying_packing && !var.data.is_xfb_only && !(aggregate && options.xfb_enabled)) return false;
  const glsl_type* bare = glsl_type_strip_arrays(type);
  if (bare->is_struct()) return true;
  return bare->vector_elements != 4 || bare->is_64bit();
}

void varying_pack_stage(const context_constants& constants, shader_program& program, linked_shader& stage,
                        unsigned slot_count, const std::array<uint8_t, 64>& components, nir_variable_mode mode,
                        unsigned vertex_count, const varying_packing_options& options) {
  nir_shader& shader = *stage.program->nir;
  nir_function_impl* impl = nir_entrypoint_impl(&shader);
  if (!impl) return;

  // Separable programs list the variables that a packed one replaces on their outer interface.
  int first = -1, last = -1;
  for (gl_shader_stage s : gl_shader_stages)
    if (program.linked_shaders[s]) {
      if (first < 0) first = s;
      last = s;
    }
  const bool exposed = program.separable && (mode == nir_var_shader_in ? first == stage.stage : last == stage.stage);

  varying_packer packer(shader, components, mode, vertex_count);
  std::vector<nir_variable*> selected;
  for (nir_variable& var : shader.variables_of(mode))
    if (var.data.mode == mode && var.data.location >= int(VARYING_SLOT_VAR0) &&
        varying_needs_packing(stage.stage, var, options) && !is_packed_name(var))
      selected.push_back(&var);

  for (nir_variable* var : selected) {
    if (exposed) link_add_packed_varying_resource(program, *var, stage.stage);
    var->data.mode = nir_var_shader_temp;
  }

  const auto pack_all = [&](nir_builder& b, bool top) {
    for (nir_variable* var : selected) {
      const std::string name = var->name ? var->name : "";
      packer.pack_value(b, nullptr, ~0u, var->type, 4 * unsigned(var->data.location) + var->data.component, *var,
                        b.deref_var(var), &name, top, 0);
    }
  };

  if (mode == nir_var_shader_in) {
    nir_builder b(impl, nir_before_impl(impl));
    pack_all(b, vertex_count != 0);
  } else if (shader.info.stage == VORL_SHADER_GEOMETRY) {
    // Emitting a vertex takes the outputs as they stand, so the packed ones must be up to date
    // before each emission.
    for (nir_intrinsic_instr& intrin : impl->each<nir_intrinsic_instr>())
      if (intrin.intrinsic == nir_intrinsic_emit_vertex) {
        nir_builder b(impl, nir_before_instr(&intrin));
        pack_all(b, false);
      }
  } else {
    std::vector<nir_block*> exits;
    for (nir_block& block : impl->blocks())
      if (block.ends_in(nir_jump_return) || block.ends_in(nir_jump_halt)) exits.push_back(&block);
    for (nir_block* block : exits) {
      nir_builder b(impl, nir_before_instr(block->jump()));
      pack_all(b, false);
    }
    if (!impl->last_block()->jump()) {
      nir_builder b(impl, nir_after_block(impl->last_block()));
      pack_all(b, false);
    }
  }

  // Derefs made before the mode change still carry the old mode. Once the temporaries have become
  // locals, the fix-up makes each deref agree with its variable.
  nir_lower_global_vars_to_local(&shader);
  nir_fixup_deref_modes(&shader);
}

}  // namespace brelind
