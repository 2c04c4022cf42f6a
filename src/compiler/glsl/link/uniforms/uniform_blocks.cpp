/*
 * Builds the lists of uniform and storage blocks of a program and lays out their members. For each
 * linked stage and each kind, a builder gathers the blocks, checks their sizes before listing
 * anything, and fills one entry per block array element. GLSL blocks are found by name and laid
 * out by std140 or std430 rules, while SPIR-V blocks take the offsets in their types. The stage
 * lists are then merged into the program's list, and the stages are given pointers into it, so
 * that list must not be resized afterwards.
 */
#include "compiler/glsl/link/uniforms/uniform_blocks.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include "compiler/glsl/link/memory_failure.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

// Selects the variable mode, the size limit and the program list that a block belongs to.
enum class block_kind : uint8_t { uniform, storage };

constexpr nir_variable_mode block_mode(block_kind kind) {
  return kind == block_kind::uniform ? nir_var_mem_ubo : nir_var_mem_ssbo;
}

// The used elements of one level of a block array, shared by all elements of the level above.
struct block_array_level {
  // Distinct indices in order of first use, or all of them in ascending order once a dynamic index
  // or a non-packed layout asks for the whole level.
  std::vector<unsigned> elements;
  unsigned aoa_size;  // the product of the lengths of this level and those below
};

// One block name within a stage. The members of a block without an instance name are separate
// variables that share one entry, and var is the first of them.
struct active_block {
  const glsl_type* type;  // of the instance variable with its arrays, or the block
  nir_variable* var;
  std::vector<block_array_level> levels;  // outermost first; empty when no element was recorded
  bool has_instance_name;
};

// An instance has the block itself as its type, perhaps in arrays. A member of a block without an
// instance name has its own type, and only interface_type leads to the block.
bool is_block_instance(const nir_variable& var) { return glsl_type_strip_arrays(var.type)->is_interface(); }

// What layout rules a block follows.
struct block_layout {
  // When false, std140 rules apply, also to packed and shared blocks.
  bool std430;

  unsigned alignment(const glsl_type* type, bool row_major) const {
    return std430 ? glsl_type_packed_base_alignment(type, row_major) : glsl_type_buffer_base_alignment(type, row_major);
  }
  uint64_t size(const glsl_type* type, bool row_major) const {
    return std430 ? glsl_type_std430_size(type, row_major) : glsl_type_std140_size(type, row_major);
  }
  const glsl_type* laid_out(const glsl_type* type, bool row_major) const {
    return std430 ? glsl_type_get_std430_type(type, row_major) : glsl_type_get_std140_type(type, row_major);
  }
};

block_layout layout_of(const context_constants& constants, const glsl_type* block) {
  return {glsl_type_layout_class(block, constants.use_std430_as_default_packing) == GLSL_INTERFACE_PACKING_STD430};
}

// A binding's data size is a whole number of vec4s.
constexpr unsigned vec4_bytes = 16;

unsigned align_to(unsigned value, unsigned alignment) {
  // Any alignment will do, not just powers of two, and 0 leaves the value alone. For example, 20
  // aligned to 16 is (20 + 15) / 16 * 16 = 32.
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// A SPIR-V block's size from its explicit offsets and strides, padded as a binding's data size is.
uint64_t spirv_block_size(const glsl_type* block) {
  // For 20 bytes this gives 35, and the next line takes off the remainder 3 to leave 32. The
  // saturating sum keeps an enormous block from wrapping to a small size that would pass the limit
  // check.
  const uint64_t padded = saturating_add(glsl_type_explicit_size(block), vec4_bytes - 1);
  return padded - padded % vec4_bytes;
}

unsigned aoa_size(const glsl_type* type) { return glsl_type_flat_array_length(type); }

// One stage's blocks of one kind, before they are merged into the program's list.
struct stage_blocks {
  std::vector<buffer_block> blocks;
};

// Made afresh for one stage and one kind, and meant for a single call of build, since active and
// block_index are not reset.
struct stage_block_builder {
  const context_constants& constants;
  shader_program& program;
  nir_shader& shader;
  gl_shader_stage stage;
  block_kind kind;
  // Pointers that find_or_add returns into this vector hold only until the next block is added,
  // which may move the entries.
  std::vector<active_block> active;

  active_block* find_or_add(nir_variable& var);
  void mark_array_use(nir_deref_instr* deref);
  bool build(stage_blocks& out);
  // Whether the block, of `size` bytes, is no bigger than a buffer binding may be, which is checked before its members
  // are listed, since arrays of structures list a member for each element.
  bool fits_a_binding(const glsl_type* block_type, uint64_t size) const;
  // Whether the `elements` blocks of one declaration list no more members than link_max_block_members, counted from
  // the type before any is listed.
  bool lists_few_enough_members(const glsl_type* block_type, unsigned elements) const;

  // The fill of one block and its members.
  stage_blocks* out = nullptr;
  // The next free entry of out->blocks. Each fill_block call uses one, so the calls must add up to
  // the count that build sized the list for.
  unsigned block_index = 0;

  void fill_block_array(const active_block& block, std::string name, size_t level, unsigned binding_offset,
                        unsigned first_index);
  void fill_block(const active_block* block, nir_variable& var, const std::string* name, unsigned binding_offset,
                  unsigned linearized_index);
};

struct member_fill {
  shader_program& program;
  bool spirv;
  block_layout layout;
  const glsl_type* block_type;
  bool array_instance;
  std::vector<buffer_block_member>& members;
  // The running position in bytes, carried through the whole recursion, so that each member starts
  // where the previous one left off.
  unsigned offset = 0;
  unsigned buffer_size = 0;

  void fill(std::string& name, const glsl_type* type, bool row_major, bool last_field);
};

// Walks the type down to its simple members and appends one entry for each. A block without an
// instance name that holds vec4 a and a struct array s[2] with a float x lists "a", "s[0].x" and
// "s[1].x". All levels share the one name string, and each cuts it back to the length it had on
// entry.
void member_fill::fill(std::string& name, const glsl_type* type, bool row_major, bool last_field) {
  const size_t length = name.size();
  if (glsl_type_is_simple_or_array_of_simple(type)) {
    buffer_block_member member;
    member.type = type;
    const glsl_type* bare = glsl_type_strip_arrays(type);
    member.row_major = glsl_type_is_matrix(bare) && bare->row_major;
    // The offset was set by the enclosing structure. The entry gets no name, which same_block
    // allows for.
    if (spirv) {
      member.offset = offset;
      offset += glsl_type_explicit_size(type, true);
    } else {
      member.name = name;
      if (array_instance) {
        // "Block[2].member" is known to the uniform linker as "Block.member".
        const size_t open = name.find('[');
        const size_t dot = name.find('.', open);
        // The dot is sought after the first bracket, so all indices of the block go while those of
        // members stay: "Block[1][2].s[3].x" becomes "Block.s[3].x".
        member.index_name = open == std::string::npos ? name : name.substr(0, open) + name.substr(dot);
      } else {
        member.index_name = name;
      }
      const glsl_type* laid = type;
      // An unsized array is measured as one element. In std430, a float array after a vec4 starts
      // at 16 and ends at 20, which makes the buffer size 32.
      if (type->is_unsized_array()) {
        if (!last_field)
          linker_error_message(program,
                               "unsized array `%s' definition: only last member of a shader storage block can be "
                               "defined as unsized array",
                               name.c_str());
        laid = type->array_element;
      }
      member.offset = align_to(offset, layout.alignment(laid, row_major));
      offset = member.offset + layout.size(laid, row_major);
      buffer_size = align_to(offset, vec4_bytes);
    }
    members.push_back(std::move(member));
    return;
  }

  const bool structure = type->is_struct();
  // A structure is aligned both before and after its members. In std140, a structure with one
  // float ends at 4 and is padded to 16, so the next array element or member starts there.
  if (structure && !spirv) offset = align_to(offset, layout.alignment(type, row_major));
  if (type->is_struct_or_interface()) {
    const unsigned struct_base = offset;
    const std::span<const glsl_field_record> fields = type->fields();
    for (size_t i = 0; i < fields.size(); i++) {
      const glsl_field_record& field = fields[i];
      // SPIR-V offsets count from the start of the enclosing structure. In GLSL only the members
      // of the block itself take an explicit offset, with -1 meaning none; members of nested
      // structures follow the layout rules.
      if (spirv)
        offset = struct_base + unsigned(field.offset);
      else if (field.offset != -1 && type == block_type)
        offset = unsigned(field.offset);
      name.resize(length);
      if (!name.empty()) name += '.';
      name += field.name;
      // The flag stays true only along the last member at each level, which is the one place where
      // an unsized array is accepted.
      fill(name, field.type, field.is_row_major(row_major), last_field && i + 1 == fields.size());
    }
  } else {
    // An unsized array of structures has length 0 and still lists its members once, under "[0]".
    const unsigned elements = std::max(type->length, 1u);
    for (unsigned i = 0; i < elements; i++) {
      name.resize(length);
      name += "[" + std::to_string(i) + "]";
      fill(name, type->array_element, row_major, last_field);
    }
  }
  name.resize(length);
  if (structure && !spirv) offset = align_to(offset, layout.alignment(type, row_major));
}

// Looks a block up by name, and adds it if it is new. A second variable with the same block name
// must agree on the type and on having an instance name; otherwise the link fails and the result
// is null.
active_block* stage_block_builder::find_or_add(nir_variable& var) {
  const glsl_type* block_type = glsl_type_strip_arrays(var.interface_type);
  const bool instance = is_block_instance(var);
  const glsl_type* type = instance ? var.type : var.interface_type;
  for (active_block& block : active)
    if (std::string_view(glsl_type_strip_arrays(block.var->interface_type)->name) == block_type->name) {
      if (block.type != type || block.has_instance_name != instance) {
        linker_error_message(program, "%s block `%s' has mismatching definitions",
                             kind == block_kind::uniform ? "uniform" : "storage", block_type->name);
        return nullptr;
      }
      return &block;
    }
  active.push_back({.type = type, .var = &var, .levels = {}, .has_instance_name = instance});
  return &active.back();
}

// A constant index past a block array, which folding a dynamic index after compilation can leave, reaches the last
// element, as a dynamic index does. Clamped here, the accesses and the listed blocks name the same elements.
void clamp_block_array_indices(nir_deref_instr* deref) {
  for (nir_deref_instr* step = deref; step && step->deref_type != nir_deref_type_var; step = step->parent_deref()) {
    // Only steps that choose an element of a block array count; an index into an array member is
    // left alone.
    if (step->deref_type != nir_deref_type_array || !glsl_type_strip_arrays(step->type)->is_interface()) continue;
    nir_def* index = step->array_index.ssa;
    const unsigned length = glsl_type_length_of(step->parent_deref()->type);
    if (!index->is_const() || length == 0 || index->const_uint() < length) continue;
    nir_builder b(nir_before_instr(step));
    // With 4 blocks, a constant index of 7 becomes 3. The index is replaced for this step alone,
    // since other instructions may use the same constant.
    nir_src_rewrite(&step->array_index, b.imm_int(length - 1, index->bit_size));
  }
}

// Records which elements of a packed block array an access reaches. Accesses of the other kind are
// passed over, as that kind has its own builder.
void stage_block_builder::mark_array_use(nir_deref_instr* deref) {
  if (!deref || !deref->mode_may_be(nir_var_mem_ubo | nir_var_mem_ssbo)) return;
  nir_variable* var = deref->root_variable();
  if (!var || var->data.mode != block_mode(kind) || !var->interface_type) return;
  // This must happen before the path is read, so that the recorded indices lie below the array
  // length.
  clamp_block_array_indices(deref);
  active_block* block = find_or_add(*var);
  if (!block) return;
  // Blocks of other layouts keep all their elements, which build has already listed.
  if (glsl_type_strip_arrays(block->type)->interface_packing != GLSL_INTERFACE_PACKING_PACKED ||
      !block->type->is_array())
    return;

  // The path from the variable outwards.
  std::vector<nir_deref_instr*> path;
  for (nir_deref_instr* step = deref; step; step = step->parent_deref()) path.push_back(step);
  std::reverse(path.begin(), path.end());
  const glsl_type* type = block->type;
  // Entry 0 of the path is the variable, so the array steps start at 1, and the first step into a
  // member ends the walk. Indices are kept per level, not per access: using b[0][1] and b[2][3] of
  // b[3][4] records {0, 2} and {1, 3}, which keeps four blocks, b[0][3] and b[2][1] among them.
  for (size_t i = 1, level = 0; i < path.size() && path[i]->deref_type == nir_deref_type_array; i++, level++) {
    if (block->levels.size() <= level) block->levels.push_back({.elements = {}, .aoa_size = aoa_size(type)});
    std::vector<unsigned>& elements = block->levels[level].elements;
    if (path[i]->array_index.ssa->is_const()) {
      const unsigned index = unsigned(path[i]->array_index.ssa->const_uint());
      if (std::find(elements.begin(), elements.end(), index) == elements.end()) elements.push_back(index);
    } else if (elements.size() < type->length) {
      elements.resize(type->length);
      for (unsigned e = 0; e < type->length; e++) elements[e] = e;
    }
    type = type->array_element;
  }
}

void use_every_element(active_block& block) {
  // The variables of one block without an instance name share an entry and come here in turn, so
  // levels from an earlier visit must go first.
  block.levels.clear();
  for (const glsl_type* level = block.type; level->is_array(); level = level->array_element) {
    block_array_level entry{.elements = std::vector<unsigned>(level->length), .aoa_size = aoa_size(level)};
    for (unsigned i = 0; i < level->length; i++) entry.elements[i] = i;
    block.levels.push_back(std::move(entry));
  }
}

// Every array level trimmed to its listed elements.
const glsl_type* resize_block_array(const glsl_type* type, std::span<const block_array_level> levels) {
  // Lengths change and element types stay: b[3][4] with the levels {0, 2} and {1, 3} becomes
  // b[2][2].
  if (!type->is_array() || levels.empty()) return type;
  const glsl_type* element = resize_block_array(type->array_element, levels.subspan(1));
  return glsl_array_type_get(element, unsigned(levels.front().elements.size()));
}

// Visits the listed elements with the innermost level fastest. Names and bindings keep the
// declared positions while the linearized index is dense: for b[3][4] with {0, 2} and {1, 3}
// listed in that order, b[2][3] has binding offset 2 * 4 + 3 = 11 but linearized index 3.
void stage_block_builder::fill_block_array(const active_block& block, std::string name, size_t level,
                                           unsigned binding_offset, unsigned first_index) {
  const size_t length = name.size();
  for (unsigned x : block.levels[level].elements) {
    name.resize(length);
    name += "[" + std::to_string(x) + "]";
    if (level + 1 < block.levels.size())
      fill_block_array(block, name, level + 1, binding_offset + x * block.levels[level + 1].aoa_size, first_index);
    else
      fill_block(&block, *block.var, &name, binding_offset + x, block_index - first_index);
  }
}

// Fills the next entry of the list and moves block_index on. A null name marks a SPIR-V block,
// which comes without an active entry.
void stage_block_builder::fill_block(const active_block* active_entry, nir_variable& var, const std::string* name,
                                     unsigned binding_offset, unsigned linearized_index) {
  buffer_block& block = out->blocks[block_index];
  const glsl_type* block_type = glsl_type_strip_arrays(var.interface_type);
  if (name) block.name = resource_name(*name);
  // The offset is added to the declared binding, so element 2 of an array at binding 5 gets 7.
  // Without an explicit binding, every element gets 0.
  block.binding = var.data.explicit_binding ? binding_offset + var.data.binding : 0;
  block.packing = block_type->interface_packing;
  block.row_major = block_type->row_major;
  block.linearized_array_index = linearized_index;
  const bool spirv = !name;
  if (spirv) block.stage_mask = uint8_t(shader_stage_bit(stage));

  member_fill fill{program,
                   spirv,
                   layout_of(constants, block_type),
                   block_type,
                   active_entry && active_entry->has_instance_name && var.type->is_array(),
                   block.members};
  // Members are prefixed by the block's name and indices only when the block has an instance name;
  // otherwise they stand bare, as the shader refers to them.
  std::string prefix = name && active_entry && active_entry->has_instance_name ? *name : std::string();
  fill.fill(prefix, block_type, block_type->row_major, true);
  block.size = spirv ? unsigned(spirv_block_size(block_type)) : fill.buffer_size;

  // Checked again because explicit offsets, which the check in build leaves out, can make the
  // block larger.
  if (kind == block_kind::storage && block.size > constants.max_shader_storage_block_size)
    linker_error_message(program,
                         "shader storage block `%s' has size %u, which is larger than the maximum allowed (%u)",
                         block_type->name, block.size, constants.max_shader_storage_block_size);
  block_index++;
}

// Takes the size in 64 bits, so that a block too large for unsigned is still compared at its true
// size. A size equal to the limit passes.
bool stage_block_builder::fits_a_binding(const glsl_type* block_type, uint64_t size) const {
  // A module without names has blocks without them.
  const char* name = block_type->name ? block_type->name : "";
  if (kind == block_kind::uniform) {
    if (size <= constants.max_uniform_block_size) return true;
    return linker_error_message(program, "Uniform block %s too big (%" PRIu64 "/%u)\n", name, size,
                                constants.max_uniform_block_size);
  }
  if (size <= constants.max_shader_storage_block_size) return true;
  return linker_error_message(
      program, "shader storage block `%s' has size %" PRIu64 ", which is larger than the maximum allowed (%u)", name,
      size, constants.max_shader_storage_block_size);
}

bool stage_block_builder::lists_few_enough_members(const glsl_type* block_type, unsigned elements) const {
  const uint64_t members =
      saturating_multiply(glsl_type_uniform_entry_count(block_type), uint64_t(std::max(elements, 1u)));
  if (members <= link_max_block_members) return true;
  return linker_error_message(program, "%s `%s' has too many members (%" PRIu64 ", at most %" PRIu64 ")",
                              kind == block_kind::uniform ? "uniform block" : "shader storage block",
                              block_type->name ? block_type->name : "", members, link_max_block_members);
}

// Works in the order that the data needs: check and lay out the types, gather the accesses, trim
// packed arrays, count, then fill. An error may leave the result partly built, so the link status
// decides whether it can be used.
bool stage_block_builder::build(stage_blocks& result) {
  out = &result;
  const bool spirv = program.data->spirv;
  unsigned num_blocks = 0;

  if (!spirv) {
    for (nir_variable& var : shader.variables_of(block_mode(kind))) {
      if (!var.interface_type) continue;
      const glsl_type* block_type = glsl_type_strip_arrays(var.interface_type);
      const block_layout layout = layout_of(constants, block_type);
      // The size that the members need, without explicit offsets, which can only add to it.
      if (!fits_a_binding(block_type, layout.size(block_type, block_type->row_major))) return false;
      const glsl_type* laid = layout.laid_out(block_type, block_type->row_major);
      // The variable must take the laid-out type as well. An instance gets the whole block back
      // inside its arrays, while a lone member gets the type of the field that bears its name.
      if (is_block_instance(var)) {
        var.type = glsl_type_rewrap_arrays(laid, var.type);
      } else {
        const int field = glsl_struct_field_index(laid, var.name ? var.name : "");
        if (field >= 0) var.type = glsl_struct_field_type_at(laid, unsigned(field));
      }
      var.interface_type = laid;
      // Comes after the types are replaced, since the entry stores them and later lookups compare
      // against them.
      active_block* block = find_or_add(var);
      if (!block) return false;
      if (laid->interface_packing != GLSL_INTERFACE_PACKING_PACKED) use_every_element(*block);
    }

    for (nir_function_impl& impl : shader.impls())
      for (nir_intrinsic_instr& intrin : impl.each<nir_intrinsic_instr>()) {
        switch (intrin.intrinsic) {
          // A copy reads its second deref and writes its first, so it marks both by falling
          // through.
          case nir_intrinsic_copy_deref: mark_array_use(intrin.deref(1)); [[fallthrough]];
          case nir_intrinsic_load_deref:
          case nir_intrinsic_store_deref:
          case nir_intrinsic_deref_buffer_array_length: mark_array_use(intrin.deref(0)); break;
          default: break;
        }
      }

    for (active_block& block : active) {
      // A packed array that no access reaches keeps all its elements.
      if (block.levels.empty()) use_every_element(block);
      // Trimming waits until all accesses are gathered, because a later one may still add an
      // element.
      if (!block.levels.empty() &&
          glsl_type_strip_arrays(block.type)->interface_packing == GLSL_INTERFACE_PACKING_PACKED) {
        block.type = resize_block_array(block.type, block.levels);
        block.var->type = block.type;
      }
      // The check comes before the list is sized, so a block with too many members costs no
      // memory.
      if (!lists_few_enough_members(glsl_type_strip_arrays(block.var->interface_type), aoa_size(block.type)))
        return false;
      num_blocks += std::max(aoa_size(block.type), 1u);
    }
  } else {
    for (nir_variable& var : shader.variables_of(block_mode(kind))) {
      if (!var.interface_type) continue;
      const glsl_type* block_type = glsl_type_strip_arrays(var.interface_type);
      if (!fits_a_binding(block_type, spirv_block_size(block_type)) ||
          !lists_few_enough_members(block_type, aoa_size(var.type)))
        return false;
      num_blocks += std::max(aoa_size(var.type), 1u);
    }
  }

  if (num_blocks == 0) return true;
  // Derefs carry types of their own, which must follow the changes made to the variables above.
  nir_fixup_deref_types(&shader);
  result.blocks.resize(num_blocks);
  // A mismatch found while accesses were marked does not stop that walk, so it is caught here,
  // before filling.
  if (!program.data->is_linked()) return false;

  if (spirv) {
    for (nir_variable& var : shader.variables_of(block_mode(kind))) {
      if (!var.interface_type) continue;
      // The element number serves as both binding offset and linearized index, so four blocks at
      // binding 2 take 2 to 5.
      for (unsigned i = 0; i < std::max(aoa_size(var.type), 1u); i++) fill_block(nullptr, var, nullptr, i, i);
    }
  } else {
    for (const active_block& block : active) {
      const glsl_type* block_type = glsl_type_strip_arrays(block.var->interface_type);
      if (block.type->is_array()) {
        // The current block_index goes in as the first index, so that each block array counts its
        // linearized indices from 0.
        fill_block_array(block, block_type->name, 0, 0, block_index);
      } else {
        const std::string name = block_type->name;
        fill_block(&block, *block.var, &name, 0, 0);
      }
    }
  }
  return true;
}

bool same_block(const buffer_block& a, const buffer_block& b) {
  if (a.binding != b.binding || a.members.size() != b.members.size() || a.packing != b.packing ||
      a.row_major != b.row_major)
    return false;
  for (size_t i = 0; i < a.members.size(); i++) {
    const buffer_block_member &x = a.members[i], &y = b.members[i];
    // Names count only when both sides have one, because SPIR-V members have none.
    if ((!x.name.empty() && !y.name.empty() && x.name != y.name) || x.type != y.type || x.row_major != y.row_major ||
        x.offset != y.offset)
      return false;
  }
  return true;
}

// Joins the stage lists in stage order, with one entry for each distinct block. If one stage has A
// and B and the next has B and C, the program gets A, B, C and the second stage the indices 1 and
// 2. Equal blocks must also agree in layout, or the list is emptied and the link fails.
bool merge_stage_blocks(shader_program& program, block_kind kind,
                        std::array<stage_blocks, VORL_SHADER_STAGES>& stages) {
  shader_program_data& data = *program.data;
  std::vector<buffer_block>& merged = kind == block_kind::uniform ? data.uniform_blocks : data.storage_blocks;
  merged.clear();
  // Positions rather than pointers, because merged may move its entries while it still grows.
  std::array<std::vector<unsigned>, VORL_SHADER_STAGES> program_index;

  for (gl_shader_stage stage : gl_shader_stages) {
    for (const buffer_block& block : stages[stage].blocks) {
      auto found = std::find_if(merged.begin(), merged.end(), [&](const buffer_block& other) {
        // SPIR-V blocks may lack names, so there the binding identifies a block.
        return data.spirv ? other.binding == block.binding : other.name.string == block.name.string;
      });
      if (found != merged.end() && !same_block(*found, block)) {
        merged.clear();
        return linker_error_message(program, "buffer block with binding `%i' has mismatching definitions\n",
                                    int(block.binding));
      }
      if (found == merged.end()) {
        merged.push_back(block);
        found = merged.end() - 1;
      }
      found->stage_mask |= block.stage_mask;
      program_index[stage].push_back(unsigned(found - merged.begin()));
    }
  }

  // The program's list keeps its size from here on, so the stages may point into it.
  for (gl_shader_stage stage : gl_shader_stages) {
    linked_shader* linked = program.linked_shaders[stage].get();
    if (!linked) continue;
    gl_program& prog = *linked->program;
    std::vector<buffer_block*>& pointers =
        kind == block_kind::uniform ? prog.linked.uniform_blocks : prog.linked.storage_blocks;
    pointers.clear();
    for (unsigned index : program_index[stage]) pointers.push_back(&merged[index]);
  }
  return true;
}

}  // namespace

bool link_nir_uniform_blocks(const context_constants& constants, shader_program& program) {
  return link_step_or_out_of_memory(program, [&] {
    std::array<stage_blocks, VORL_SHADER_STAGES> uniform_blocks, storage_blocks;
    shader_program_data& data = *program.data;

    for (gl_shader_stage stage : gl_shader_stages) {
      linked_shader* linked = program.linked_shaders[stage].get();
      if (!linked) continue;
      gl_program& prog = *linked->program;
      nir_shader& shader = *prog.nir;
      // The results of both builds are ignored, since failures show in the link status below. Both
      // kinds are thus examined before the stage gives up.
      stage_block_builder{constants, program, shader, stage, block_kind::uniform, {}}.build(uniform_blocks[stage]);
      stage_block_builder{constants, program, shader, stage, block_kind::storage, {}}.build(storage_blocks[stage]);

      const stage_limits& limits = constants.stage[stage];
      if (uniform_blocks[stage].blocks.size() > limits.max_uniform_blocks)
        linker_error_message(program, "Too many %s uniform blocks (%d/%d)\n", shader_stage_name(stage),
                             int(uniform_blocks[stage].blocks.size()), int(limits.max_uniform_blocks));
      if (storage_blocks[stage].blocks.size() > limits.max_shader_storage_blocks)
        linker_error_message(program, "Too many %s shader storage blocks (%d/%d)\n", shader_stage_name(stage),
                             int(storage_blocks[stage].blocks.size()), int(limits.max_shader_storage_blocks));
      if (!data.is_linked()) return false;

      data.linked_stages |= shader_stage_bit(stage);
      prog.info.num_ubos = shader.info.num_ubos = uint8_t(uniform_blocks[stage].blocks.size());
      prog.info.num_ssbos = shader.info.num_ssbos = uint8_t(storage_blocks[stage].blocks.size());
    }

    // Merging waits for the blocks of all stages, and storage blocks are merged only if the
    // uniform blocks agreed.
    return merge_stage_blocks(program, block_kind::uniform, uniform_blocks) &&
           merge_stage_blocks(program, block_kind::storage, storage_blocks);
  });
}

}  // namespace brelind
