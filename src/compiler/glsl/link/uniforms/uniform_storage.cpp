/*
 * Flattens the uniforms and block members of the linked stages into one list of storage entries,
 * one for each value or innermost array, and gives samplers, images and subroutines their indices
 * in each stage. run notes which array elements GLSL code reaches, trims arrays, checks the
 * limits, then links the variables stage by stage. link_variable first tries to join entries that
 * an earlier stage made and otherwise lists new ones through entries; the walks share the block
 * offset and the type tree node as member state. Locations and value slots come last, once the
 * list no longer grows.
 */
#include "compiler/glsl/link/uniforms/uniform_storage.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/resource_list.h"
#include "compiler/glsl/link/uniforms/uniform_locations.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

constexpr nir_variable_mode uniform_modes = nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo;
constexpr unsigned max_opaque_units = 32;  // the sampler and image unit tables of a stage
constexpr unsigned unassigned_index = ~0u;

bool is_block_variable(const nir_variable& var) { return var.data.mode & (nir_var_mem_ubo | nir_var_mem_ssbo); }

// The elements of an array uniform that the code of one stage reaches, and the derefs that reach it.
struct used_elements {
  // The derefs of the variable itself, not of its elements: their type must follow when
  // resize_arrays trims the variable.
  std::vector<nir_deref_instr*> derefs;
  std::vector<uint32_t> bits;  // one per element of the flattened array
  // Of block arrays: the subscripts of each access that reaches a single element, outermost first; none where the index
  // varies. They keep the declared indices where a packed block array has lost the elements that nothing used.
  std::vector<std::vector<std::optional<unsigned>>> accesses;

  // The size to which the array can be cut, 0 when no bit is set. With only element 34 marked,
  // word 1 holds 4, which has 29 leading zeros: 32 + 32 - 29 = 35.
  unsigned highest_plus_one() const {
    for (size_t word = bits.size(); word-- > 0;)
      if (bits[word]) return unsigned(word * 32 + 32 - std::countl_zero(bits[word]));
    return 0;
  }
  // A varying index may land anywhere, so it matches any subscript: the access {1, none} reaches
  // element {1, 2} but not {0, 2}. The number of subscripts must agree as well.
  bool reaches(std::span<const unsigned> element) const {
    return std::ranges::any_of(accesses, [&](const std::vector<std::optional<unsigned>>& access) {
      return std::ranges::equal(access, element, [](std::optional<unsigned> index, unsigned declared) {
        return !index || *index == declared;
      });
    });
  }
};

using referenced_table = std::unordered_map<std::string, used_elements>;

struct array_path_step {
  unsigned size, index;  // an index equal to the size stands for every element
};

// Sets the bits of the elements that a path may reach. The first step of the path has stride 1, so
// sizes {2, 3} with indices {1, 2} mark bit 1 + 2 * 2 = 5, and a varying second index marks 1, 3
// and 5. A constant index outside the array is treated like a varying one, since it is not below
// the size.
void mark_elements(std::span<const array_path_step> path, unsigned stride, unsigned offset,
                   std::vector<uint32_t>& bits) {
  for (size_t i = 0; i < path.size(); i++) {
    const array_path_step step = path[i];
    if (step.index >= step.size) {
      for (unsigned e = 0; e < step.size; e++)
        mark_elements(path.subspan(i + 1), stride * step.size, offset + e * stride, bits);
      return;
    }
    offset += step.index * stride;
    stride *= step.size;
  }
  if (offset / 32 < bits.size()) bits[offset / 32] |= 1u << (offset % 32);
}

// Files one access under the name of the variable it starts from. The name alone shows that the
// stage uses the variable; for arrays, the leading subscripts are recorded as well.
void note_uniform_use(referenced_table& table, nir_deref_instr* deref) {
  if (!deref) return;
  std::vector<nir_deref_instr*> chain;
  for (nir_deref_instr* step = deref; step; step = step->parent_deref()) chain.push_back(step);
  nir_deref_instr* root = chain.back();
  if (root->deref_type != nir_deref_type_var || !(root->var->data.mode & uniform_modes)) return;
  nir_variable& var = *root->var;

  std::vector<array_path_step> path;
  std::vector<std::optional<unsigned>> access;
  const glsl_type* type = var.type;
  // Goes from the variable towards the access, so the outermost subscript comes first. The walk
  // ends at the first structure member: subscripts after it select something inside the element,
  // not the element.
  for (size_t i = chain.size() - 1; i-- > 0;) {
    const nir_deref_instr* step = chain[i];
    if (step->deref_type == nir_deref_type_struct) break;
    if (step->deref_type != nir_deref_type_array || !type->is_array()) break;
    const unsigned size = type->length;
    if (step->array_index.ssa->is_const()) {
      path.push_back({size, unsigned(step->array_index.ssa->const_uint())});
      access.push_back(path.back().index);
    } else {
      if (size == 0) return;  // an unsized array at the end of a storage block is not tracked
      path.push_back({size, size});
      access.push_back(std::nullopt);
    }
    type = type->array_element;
  }

  const std::string name = var.name ? var.name : "";
  auto [entry, inserted] = table.try_emplace(name);
  if (!var.type->is_array()) return;
  if (inserted) entry->second.bits.assign((std::max(glsl_type_flat_array_length(var.type), 1u) + 31) / 32, 0);
  unsigned depth = 0;
  for (const glsl_type* level = var.type; level->is_array(); level = level->array_element) depth++;
  // Only an access with a subscript for each dimension says which elements are used; one that
  // names the whole array or a part of it leaves no bits.
  if (path.size() == depth) {
    mark_elements(path, 1, 0, entry->second.bits);
    if (var.interface_type) entry->second.accesses.push_back(std::move(access));
  }
  entry->second.derefs.push_back(root);
}

// Looks at texture and image operations, atomic counters, loads, stores and copies. A variable
// that is only declared gets no entry, which is how stage_references_variable tells the two apart.
void gather_referenced_uniforms(nir_shader& shader, referenced_table& table) {
  for (nir_function_impl& impl : shader.impls())
    for (nir_instr& instr : impl.each()) {
      if (nir_tex_instr* tex = instr.as<nir_tex_instr>()) {
        // Texture and sampler can come from different variables, so both sources are noted.
        for (nir_tex_src_type type : {nir_tex_src_sampler_deref, nir_tex_src_texture_deref})
          if (nir_def* src = tex->find(type)) note_uniform_use(table, src->as<nir_deref_instr>());
        continue;
      }
      nir_intrinsic_instr* intrin = instr.as<nir_intrinsic_instr>();
      if (!intrin) continue;
      switch (intrin->intrinsic) {
        case nir_intrinsic_atomic_counter_add_deref:
        case nir_intrinsic_atomic_counter_and_deref:
        case nir_intrinsic_atomic_counter_comp_swap_deref:
        case nir_intrinsic_atomic_counter_exchange_deref:
        case nir_intrinsic_atomic_counter_inc_deref:
        case nir_intrinsic_atomic_counter_max_deref:
        case nir_intrinsic_atomic_counter_min_deref:
        case nir_intrinsic_atomic_counter_or_deref:
        case nir_intrinsic_atomic_counter_post_dec_deref:
        case nir_intrinsic_atomic_counter_pre_dec_deref:
        case nir_intrinsic_atomic_counter_read_deref:
        case nir_intrinsic_atomic_counter_xor_deref:
        case nir_intrinsic_image_deref_atomic:
        case nir_intrinsic_image_deref_atomic_swap:
        case nir_intrinsic_image_deref_load:
        case nir_intrinsic_image_deref_sparse_load:  // a load like any other
        case nir_intrinsic_image_deref_samples:
        case nir_intrinsic_image_deref_size:
        case nir_intrinsic_image_deref_store:
        case nir_intrinsic_load_deref:
        case nir_intrinsic_store_deref: note_uniform_use(table, intrin->deref(0)); break;
        case nir_intrinsic_copy_deref:
          note_uniform_use(table, intrin->deref(0));
          note_uniform_use(table, intrin->deref(1));
          break;
        default: break;
      }
    }
}

// Mirrors a uniform's type. Samplers and images of one member of an array of structures get consecutive indices, so
// the index counter of a node covers all the elements of the arrays around it.
struct type_tree_node {
  unsigned next_index = unassigned_index;
  unsigned array_size = 1;
  type_tree_node* parent = nullptr;
  // One child shared by the elements of an array, or one per structure member.
  std::vector<type_tree_node> children;

  // Children keep the address of their parent, so a vector of children is sized before its nodes
  // are built, and the tree must not be moved afterwards. An unsized array counts as one element.
  void build(const glsl_type* type, type_tree_node* up) {
    parent = up;
    if (type->is_array()) {
      array_size = std::max(type->length, 1u);
      children.resize(1);
      children[0].build(type->array_element, this);
    } else if (type->is_struct_or_interface()) {
      children.resize(type->length);
      for (unsigned i = 0; i < type->length; i++) children[i].build(type->fields()[i].type, this);
    }
  }
};

gl_texture_index sampler_target_index(const glsl_type* type) {
  const bool array = type->sampler_array;
  switch (type->sampler_dim) {
    case GLSL_SAMPLER_DIM_1D: return array ? TEXTURE_1D_ARRAY_INDEX : TEXTURE_1D_INDEX;
    case GLSL_SAMPLER_DIM_2D: return array ? TEXTURE_2D_ARRAY_INDEX : TEXTURE_2D_INDEX;
    case GLSL_SAMPLER_DIM_3D: return TEXTURE_3D_INDEX;
    case GLSL_SAMPLER_DIM_CUBE: return array ? TEXTURE_CUBE_ARRAY_INDEX : TEXTURE_CUBE_INDEX;
    case GLSL_SAMPLER_DIM_RECT: return TEXTURE_RECT_INDEX;
    case GLSL_SAMPLER_DIM_BUF: return TEXTURE_BUFFER_INDEX;
    case GLSL_SAMPLER_DIM_EXTERNAL: return TEXTURE_EXTERNAL_INDEX;
    case GLSL_SAMPLER_DIM_MS: return array ? TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX : TEXTURE_2D_MULTISAMPLE_INDEX;
    default: return TEXTURE_BUFFER_INDEX;
  }
}

// The subscripts of an element of a block array, outermost first: {1, 2} for "B[1][2]" after the block name "B".
std::vector<unsigned> block_subscripts(std::string_view element_name, size_t block_name_length) {
  std::vector<unsigned> subscripts;
  // Subscripts are peeled off the end, so they arrive innermost first and are reversed below.
  // Stopping at the length of the block name keeps the name itself whole.
  for (std::string_view rest = element_name; rest.size() > block_name_length;) {
    const std::optional<resource_subscript> last = parse_resource_name_subscript(rest);
    if (!last) break;
    subscripts.push_back(last->index);
    rest = last->base;
  }
  std::ranges::reverse(subscripts);
  return subscripts;
}

// Rounds up to a multiple: 20 with alignment 16 gives 32. An alignment of 0 leaves the value as it
// is.
unsigned align_to(unsigned value, unsigned alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// What one stage uses, started afresh for the next one. The next_ counters hand out indices, the
// unit and component sums are checked or stored at the end of the stage, and the masks have one
// bit per unit or storage block.
struct stage_state {
  unsigned next_sampler = 0, next_bindless_sampler = 0, next_image = 0, next_bindless_image = 0;
  unsigned next_subroutine = 0;
  unsigned sampler_units = 0, image_units = 0, uniform_components = 0;
  uint32_t samplers_used = 0, shadow_samplers = 0, storage_blocks_written = 0;
  parameter_list* parameters = nullptr;
};

// Holds state with three lifetimes: the program's, the stage's, reset in run, and the variable's,
// set in link_variable. The recursive walks read and advance the last group instead of passing it
// along, so they have to start from link_variable.
struct uniform_linker {
  const context_constants& constants;
  shader_program& program;
  shader_program_data& data;
  bool fill_parameters;
  bool spirv;
  // Filled for GLSL only. A stage's table is emptied once its variables are linked.
  std::array<referenced_table, VORL_SHADER_STAGES> referenced;
  std::unordered_map<std::string, unsigned> names;  // full uniform name: storage index
  unsigned num_hidden = 0, num_values = 0, explicit_location_end = 0;

  // The stage.
  gl_shader_stage stage = VORL_SHADER_VERTEX;
  gl_program* prog = nullptr;
  stage_state st;

  // The variable.
  nir_variable* var = nullptr;
  const glsl_type* block_interface = nullptr;  // when the variable is a block instance
  bool in_block = false, std430 = false;
  unsigned offset = 0;
  // Raised before a top-level member of a block is listed, so that entries works out its top-level
  // array once and the nested members inherit the result.
  bool starts_top_level_array = false;
  unsigned top_level_array_size = 0, top_level_array_stride = 0;
  type_tree_node* node = nullptr;

  bool run();
  void resize_arrays();
  bool declarations_fit_the_limits();
  bool count_storage();
  bool link_stage_variables();
  bool link_variable(nir_variable& variable);
  void find_block(std::vector<buffer_block>& blocks, const std::string& name);
  int entries(const glsl_type* type, int location, std::string* name, bool row_major);
  bool update_named(const glsl_type* type, std::string& name, bool& first);
  void assign_opaque_index(uniform_storage& uniform, const glsl_type* type);
  void add_parameters(unsigned index, const glsl_type* type);
  void store_stage_results(linked_shader& linked);

  // SPIR-V programs gather no accesses, so their variables count as used in the stage that
  // declares them.
  bool stage_references_variable() const { return spirv || referenced[stage].contains(var->name ? var->name : ""); }
  unsigned base_alignment(const glsl_type* type, bool row_major) const {
    return std430 ? glsl_type_packed_base_alignment(type, row_major) : glsl_type_buffer_base_alignment(type, row_major);
  }
  unsigned layout_size(const glsl_type* type, bool row_major) const {
    return std430 ? glsl_type_std430_size(type, row_major) : glsl_type_std140_size(type, row_major);
  }
  std::vector<buffer_block>& block_list() const {
    return var->data.mode == nir_var_mem_ssbo ? data.storage_blocks : data.uniform_blocks;
  }
  int block_index_of(const std::string& name, bool instance_array) const;
};

// Trims one-dimensional arrays to the highest element that any stage reaches, with the same size
// in each stage so that the declarations still match: with a[2] used in one stage and a[5] in
// another, float a[10] becomes a[6] in both. Blocks are left alone because their layout is shared
// with the contents of a buffer. The accesses of all stages must have been gathered first.
void uniform_linker::resize_arrays() {
  for (gl_shader_stage s : gl_shader_stages) {
    linked_shader* linked = program.linked_shaders[s].get();
    if (!linked) continue;
    for (nir_variable& v : linked->program->nir->variables_of(uniform_modes)) {
      const glsl_type* type = v.type;
      if (!type->is_array() || type->array_element->is_array() || is_block_variable(v) ||
          glsl_type_is_atomic_or_array_of(type) || glsl_type_strip_arrays(type)->is_subroutine() ||
          v.constant_initializer)
        continue;
      const std::string name = v.name ? v.name : "";
      unsigned used = 0;
      for (gl_shader_stage other : gl_shader_stages) {
        auto found = referenced[other].find(name);
        if (found != referenced[other].end()) used = std::max(used, found->second.highest_plus_one());
        if (used == type->length) break;
      }
      // Nothing known of an array that no access reaches element by element: it keeps its size.
      if (used == 0 || used >= type->length) continue;
      if (!v.state_slots.empty()) {
        // State slots come in equal groups per element: 40 slots for 10 elements, cut to 6
        // elements, leave 40 / 10 * 6 = 24.
        const size_t slots = v.state_slots.size() / type->length * used;
        v.state_slots = v.state_slots.first(slots);
      }
      v.type = glsl_array_type_get(type->array_element, used);
      auto found = referenced[s].find(name);
      // Derefs carry a type of their own, so those of this variable must change with it before the
      // fixup runs.
      if (found != referenced[s].end())
        for (nir_deref_instr* deref : found->second.derefs) deref->type = v.type;
      nir_fixup_deref_types(linked->program->nir.get());
    }
  }
}

// Reserves the list before entries are made. GLSL variables with the same name in several stages
// share entries and are counted once, a block under its block name; SPIR-V variables are not
// matched by name, so each declaration counts and the sum may be too high.
bool uniform_linker::count_storage() {
  std::unordered_set<std::string> seen;
  uint64_t count = 0;
  for (gl_shader_stage s : gl_shader_stages) {
    linked_shader* linked = program.linked_shaders[s].get();
    if (!linked) continue;
    for (nir_variable& v : linked->program->nir->variables_of(uniform_modes)) {
      const glsl_type* type = v.type;
      std::string name = v.name ? v.name : "";
      if (v.interface_type && glsl_type_strip_arrays(v.type)->is_interface()) {
        type = glsl_type_strip_arrays(v.type);
        name = type->name;
      }
      if (spirv || seen.insert(name).second) count = saturating_add(count, glsl_type_uniform_entry_count(type));
    }
  }
  try {
    data.uniforms.reserve(count);
  } catch (const std::bad_alloc&) {
    return linker_error_message(program, "Out of memory while linking uniforms.\n");
  }
  return true;
}

// Finds the first block of the variable's kind that matches: by binding for SPIR-V, else by name.
// An array of instances has one block per element, so "B" has to match "B[0]" but not "Bar[0]",
// which is why the '[' is tested. The result is -1 when there is none.
int uniform_linker::block_index_of(const std::string& name, bool instance_array) const {
  const std::vector<buffer_block>& blocks = block_list();
  for (size_t i = 0; i < blocks.size(); i++) {
    const std::string& block = blocks[i].name.string;
    if (spirv            ? blocks[i].binding == var->data.binding
        : instance_array ? block.size() > name.size() && block.starts_with(name) && block[name.size()] == '['
                         : block == name)
      return int(i);
  }
  return -1;
}

// Ties the variable to its program blocks: marks the stage as a user of the blocks it refers to,
// records writable storage blocks, and sets the location and starting offset for the later walk.
// If no block is found, the location stays as it was and the offset stays 0.
void uniform_linker::find_block(std::vector<buffer_block>& blocks, const std::string& name) {
  const bool instance = block_interface != nullptr;
  const bool instance_array = instance && var->type->is_array();
  const uint32_t stage_bit = shader_stage_bit(stage);
  const bool references = stage_references_variable();

  int block_index = -1;
  std::vector<unsigned> elements;  // the program blocks that the variable stands for
  if (!spirv && instance_array) {
    auto used = referenced[stage].find(var->name ? var->name : "");
    for (size_t i = 0; i < blocks.size(); i++) {
      const std::string& block = blocks[i].name.string;
      if (!(block.size() > name.size() && block.starts_with(name) && block[name.size()] == '[')) continue;
      if (block_index < 0) block_index = int(i);
      elements.push_back(unsigned(i));
      // Only elements that an access can reach are marked; the others stay in the list without
      // this stage's bit.
      if (used != referenced[stage].end() && used->second.reaches(block_subscripts(block, name.size())))
        blocks[i].stage_mask |= stage_bit;
    }
  } else {
    block_index = block_index_of(name, false);
    if (block_index >= 0) {
      elements.push_back(unsigned(block_index));
      if (!spirv && references) blocks[block_index].stage_mask |= stage_bit;
    }
  }

  // The write mask indexes the stage's own list of storage blocks, which need not be contiguous in the program's.
  if (var->data.mode == nir_var_mem_ssbo && !(var->data.access & ACCESS_NON_WRITEABLE)) {
    const std::vector<buffer_block*>& own = prog->linked.storage_blocks;
    for (unsigned index : elements) {
      auto at = std::find(own.begin(), own.end(), &data.storage_blocks[index]);
      const size_t position = size_t(at - own.begin());
      // The mask has 32 bits; blocks further down the stage's list are not recorded.
      if (at != own.end() && position < 32) st.storage_blocks_written |= 1u << position;
    }
  }

  if (block_index < 0) return;
  const buffer_block& block = blocks[block_index];
  if (!spirv && !instance) {
    // A member of a block without instance name: its name, up to the first '.' or '[', is the member's.
    const glsl_type* type = var->type;
    // Chooses how much of a flattened member name to compare: a structure s is listed as "s.x" and
    // cut at '.', an array of structures as "a[0].x" and cut at '['. A plain array of values has
    // no separator and must match in full.
    const char separator = type->is_struct() ? '.'
                           : type->is_array_of_arrays() || (type->is_array() && type->array_element->is_struct())
                               ? '['
                               : '\0';
    const std::string_view var_name = var->name ? var->name : "";
    for (const buffer_block& candidate : blocks)
      for (size_t m = 0; m < candidate.members.size(); m++) {
        std::string_view member = candidate.members[m].name;
        if (separator) member = member.substr(0, member.find(separator));
        if (member != var_name) continue;
        if (references) blocks[&candidate - blocks.data()].stage_mask |= stage_bit;
        // The location becomes the index of the member's first entry in the block, and the walk
        // starts at that entry's offset.
        var->data.location = int(m);
        offset = candidate.members[m].offset;
        return;
      }
    return;
  }
  if (instance) {
    var->data.location = block_index;
    offset = block.members.empty() ? 0 : block.members[0].offset;
  }
}

// Adds a parameter for each column of each element, two where a 64-bit column needs two slots: a
// mat4[3] gives 3 * 4 = 12. Storage block members are left out, and so are types with opaque
// handles unless the variable is bindless.
void uniform_linker::add_parameters(unsigned index, const glsl_type* type) {
  parameter_list* list = st.parameters;
  const uniform_storage& uniform = data.uniforms[index];
  if (!list || uniform.is_shader_storage || (glsl_type_contains_opaque_handle(type) && !var->data.bindless)) return;

  const glsl_type* bare = glsl_type_strip_arrays(type);
  const bool dual_slot = glsl_type_is_wide64(bare);
  const unsigned n = std::max(glsl_type_flat_array_length(type), 1u) * bare->matrix_columns * (dual_slot ? 2 : 1);
  reserve_parameter_storage(*list, n, n);
  const bool packed = constants.packed_driver_uniform_storage;
  const unsigned components = bare->vector_elements * (bare->is_64bit() ? 2 : 1);
  for (unsigned i = 0; i < n; i++) {
    unsigned size = 4;
    if (packed) {
      // With packed storage a parameter has its true size. A wide 64-bit vector of three has 6
      // components and alternates between 4 and 2; a 16-bit vector of three takes (3 + 1) / 2 = 2.
      size = dual_slot ? (i % 2 == 0 ? 4 : components - 4) : components;
      if (bare->is_16bit()) size = (size + 1) / 2;
    }
    const int entry = add_parameter(*list, register_file::uniform, uniform.name.string, size, bare->gl_type, nullptr,
                                    state_tokens{}, !packed);
    list->entries[entry].uniform_storage_index = index;
    // By now the location is the storage index of the variable's first entry, since the callers'
    // side sets it before adding parameters.
    list->entries[entry].main_uniform_storage_index = unsigned(var->data.location);
  }
}

// Gives the entry its index for the current stage and adds what it uses to the stage's sums. Both
// are per stage, so this also has to run for entries that an earlier stage made. Plain values only
// add components and take no index.
void uniform_linker::assign_opaque_index(uniform_storage& uniform, const glsl_type* type) {
  const unsigned slots = glsl_type_component_slots(type);
  const unsigned elements = uniform.element_count();
  const glsl_type* bare = glsl_type_strip_arrays(type);
  const bool outside_blocks = !in_block;

  // The index of the node, given on first use: its elements and those of the arrays around it are consecutive.
  auto node_index = [&](unsigned& counter, bool& just_assigned) {
    // For struct { sampler2D a; sampler2D b[2]; } s[3], a reserves 1 * 3 = 3 indices, 0 to 2, and
    // b reserves 2 * 3 = 6, 3 to 8. The entry s[1].b then gets 5, because each visit moves the
    // node on by the entry's own elements.
    just_assigned = node->next_index == unassigned_index;
    if (just_assigned) {
      node->next_index = counter;
      unsigned span = 1;
      for (const type_tree_node* up = node; up; up = up->parent) span *= up->array_size;
      counter += span;
    }
    const unsigned index = node->next_index;
    node->next_index += elements;
    return index;
  };

  unsigned index = 0;
  if (bare->is_sampler()) {
    // A sampler inside a block is a handle in the buffer, so it is bindless whatever its
    // declaration says.
    const bool bindless = var->data.bindless || in_block;
    bool just_assigned = false;
    unsigned& counter = bindless ? st.next_bindless_sampler : st.next_sampler;
    index = node_index(counter, just_assigned);
    const gl_texture_index target = sampler_target_index(bare);
    if (bindless) {
      if (just_assigned) {
        std::vector<bindless_sampler>& table = prog->linked.bindless_samplers;
        const size_t old = table.size();
        if (table.size() < counter) table.resize(counter);
        for (size_t i = old; i < table.size(); i++) table[i].target = target;
      }
      if (outside_blocks) st.uniform_components += slots;
    } else {
      // A handle takes two component slots, so half of them is the number of units: sampler2D[3]
      // has 6 slots and 3 units.
      st.sampler_units += slots / 2;
      // The first visit covers the whole span at once, so later elements have nothing to add. The
      // bound of 32 keeps the shift within the width of the masks.
      if (just_assigned)
        for (unsigned unit = index; unit < std::min(counter, max_opaque_units); unit++) {
          prog->sampler_targets[unit] = target;
          st.samplers_used |= 1u << unit;
          if (bare->sampler_shadow) st.shadow_samplers |= 1u << unit;
        }
    }
  } else if (bare->is_image()) {
    const gl_access_qualifier access = var->data.access;
    if (var->data.bindless) {
      index = st.next_bindless_image;
      st.next_bindless_image += elements;
      std::vector<bindless_image>& table = prog->linked.bindless_images;
      const size_t old = table.size();
      if (table.size() < st.next_bindless_image) table.resize(st.next_bindless_image);
      for (size_t i = old; i < table.size(); i++) table[i].access = access;
    } else {
      // Images are numbered in the order of the walk, without the grouping by tree node that
      // samplers get.
      index = st.next_image;
      st.next_image += elements;
      st.image_units += slots / 2;
      for (unsigned unit = index; unit < std::min(st.next_image, max_opaque_units); unit++)
        prog->linked.image_access[unit] = access;
    }
    if (var->data.mode != nir_var_mem_ssbo) st.uniform_components += slots;
  } else if (bare->is_subroutine()) {
    index = st.next_subroutine;
    st.next_subroutine += elements;
    prog->linked.num_subroutine_uniforms++;
    if (outside_blocks) st.uniform_components += slots;
  } else {
    if (outside_blocks) st.uniform_components += slots;
    return;
  }
  // The initialiser and binding code reads this slot to find the stage's units.
  uniform.opaque[stage] = {.index = uint16_t(index), .active = true};
}

// Lists a new variable, one entry per leaf, and returns how many locations the leaves take, or -1
// when memory runs out. An explicit location runs through the members: struct { vec4 a; float
// b[3]; } at 5 gives a 5 and b 6 to 8, and returns 4. A location of -1 stays -1. The name is one
// shared buffer that each level cuts back to its own length.
int uniform_linker::entries(const glsl_type* type, int location, std::string* name, bool row_major) {
  const bool storage_member = var->data.mode == nir_var_mem_ssbo;
  // For a top-level member that is an array of structures or of arrays, its size and stride are
  // noted; other members give 1 and 0. Clearing the flag keeps nested arrays from replacing them.
  if (starts_top_level_array && storage_member) {
    if (type->is_array() && (type->array_element->is_struct_or_interface() || type->array_element->is_array())) {
      top_level_array_size = type->length;
      top_level_array_stride = type->explicit_stride;
    } else {
      top_level_array_size = 1;
      top_level_array_stride = 0;
    }
    starts_top_level_array = false;
  }

  // The same split as in update_named and set_uniform_initializer; the three must agree on what
  // makes one entry.
  const bool aggregate =
      type->is_struct_or_interface() ||
      (type->is_array() && (type->array_element->is_struct_or_interface() || type->array_element->is_array()));
  if (aggregate) {
    type_tree_node* parent = node;
    node = parent->children.empty() ? nullptr : &parent->children[0];
    const unsigned length = type->is_unsized_array() ? 1 : type->length;
    if (length == 0) {
      node = parent;
      return 0;
    }
    const bool structure = type->is_struct();
    // The layout rules align a structure at its start and pad it after its last member, so that
    // what follows begins on a boundary. SPIR-V states its offsets instead.
    if (structure && in_block && !spirv) offset = align_to(offset, base_alignment(type, row_major));
    const size_t name_length = name ? name->size() : 0;
    const unsigned struct_base = offset;
    int count = 0;
    for (unsigned i = 0; i < length; i++) {
      const glsl_type* member_type;
      bool member_row_major = row_major;
      if (name) name->resize(name_length);
      if (type->is_struct_or_interface()) {
        const glsl_field_record& field = type->fields()[i];
        member_type = field.type;
        if (in_block) {
          // Member offsets in SPIR-V count from the start of the structure, not of the block. In
          // GLSL only an explicit offset on a member of the block instance itself replaces the
          // running one.
          if (spirv)
            offset = struct_base + unsigned(field.offset);
          else if (field.offset != -1 && type == block_interface)
            offset = unsigned(field.offset);
          if (type->is_interface()) starts_top_level_array = true;
        }
        if (name) *name += (name->empty() ? "" : ".") + std::string(field.name);
        member_row_major = field.is_row_major(row_major);
        node = &parent->children[i];
      } else {
        member_type = type->array_element;
        if (name) *name += "[" + std::to_string(i) + "]";
      }
      const int used = entries(member_type, location, name, member_row_major);
      if (used < 0) return -1;
      if (location != -1) location += used;
      count += used;
    }
    if (name) name->resize(name_length);
    if (structure && in_block && !spirv) offset = align_to(offset, base_alignment(type, row_major));
    node = parent;
    return count;
  }

  const unsigned index = unsigned(data.uniforms.size());
  try {
    data.uniforms.emplace_back();
  } catch (const std::bad_alloc&) {
    linker_error_message(program, "Out of memory during linking.\n");
    return -1;
  }
  uniform_storage& uniform = data.uniforms.back();
  if (name) uniform.name = resource_name(*name);
  uniform.type = type->is_array() ? type->array_element : type;
  uniform.array_elements = type->is_array() ? type->length : 0;
  uniform.top_level_array_size = top_level_array_size;
  uniform.top_level_array_stride = top_level_array_stride;
  const bool subroutine = glsl_type_strip_arrays(type)->is_subroutine();
  if (spirv || subroutine || stage_references_variable()) uniform.active_stage_mask |= shader_stage_bit(stage);
  uniform.remap_location = location < 0 ? UNMAPPED_UNIFORM_LOCATION : unsigned(location);
  uniform.hidden = var->data.declaration_mode == nir_var_hidden;
  if (uniform.hidden) num_hidden++;
  uniform.is_shader_storage = storage_member;
  uniform.is_bindless = var->data.bindless;
  uniform.builtin = uniform.name.string.starts_with("gl_");

  if (in_block) {
    const glsl_type* bare = glsl_type_strip_arrays(type);
    uniform.array_stride = type->is_array() ? int(type->explicit_stride) : 0;
    if (glsl_type_is_matrix(bare)) {
      uniform.matrix_stride = int(bare->explicit_stride);
      uniform.row_major = bare->row_major;
    } else {
      uniform.matrix_stride = 0;
    }
    // The offset is aligned before the member is placed and moved past it afterwards. In std140, a
    // vec3 after a float moves from 4 to 16 and leaves 28 for the next member.
    if (!spirv) offset = align_to(offset, base_alignment(type, uniform.row_major));
    uniform.offset = int(offset);
    uniform.block_index = spirv ? block_index_of({}, false)
                                : block_index_of(glsl_type_strip_arrays(var->interface_type)->name,
                                                 block_interface && var->type->is_array());
    offset += spirv ? glsl_type_explicit_size(type) : layout_size(type, uniform.row_major);
  }

  assign_opaque_index(uniform, type);
  if (uniform.remap_location != UNMAPPED_UNIFORM_LOCATION)
    explicit_location_end = std::max(explicit_location_end, uniform.remap_location + uniform.element_count());
  if (!in_block && !uniform.builtin) add_parameters(index, type);
  if (name) names.emplace(*name, index);
  if (!uniform.builtin && !storage_member && !in_block) num_values += glsl_type_component_slots(type);
  return int(uniform.element_count());
}

// Joins a variable to the entries that an earlier stage listed under the same names. It takes the
// same path through type, name and tree as entries, and returns false at the first name it does
// not find; link_variable then lists the variable instead.
bool uniform_linker::update_named(const glsl_type* type, std::string& name, bool& first) {
  const bool aggregate =
      type->is_struct_or_interface() ||
      (type->is_array() && (type->array_element->is_struct_or_interface() || type->array_element->is_array()));
  if (aggregate) {
    type_tree_node* parent = node;
    const unsigned length = type->is_unsized_array() ? 1 : type->length;
    const size_t name_length = name.size();
    bool found = true;
    for (unsigned i = 0; i < length && found; i++) {
      name.resize(name_length);
      const glsl_type* member_type;
      if (type->is_struct_or_interface()) {
        const glsl_field_record& field = type->fields()[i];
        member_type = field.type;
        name += (name.empty() ? "" : ".") + std::string(field.name);
        node = &parent->children[i];
      } else {
        member_type = type->array_element;
        name += "[" + std::to_string(i) + "]";
        node = &parent->children[0];
      }
      found = update_named(member_type, name, first);
    }
    name.resize(name_length);
    node = parent;
    return found;
  }

  auto found = names.find(name);
  if (found == names.end()) return false;
  uniform_storage& uniform = data.uniforms[found->second];
  // The location is the index of the first entry, so it is set once per variable. Block variables
  // keep the one find_block gave them.
  if (first && !in_block) var->data.location = int(found->second);
  first = false;
  assign_opaque_index(uniform, type);
  if (stage_references_variable() || glsl_type_strip_arrays(type)->is_subroutine())
    uniform.active_stage_mask |= shader_stage_bit(stage);
  if (!in_block && !uniform.builtin) add_parameters(found->second, type);
  return true;
}

// Links one variable of the current stage: sets up the walk, finds its block, then looks for
// entries it can share before making its own. A false result means that entries ran out of memory.
bool uniform_linker::link_variable(nir_variable& variable) {
  var = &variable;
  in_block = is_block_variable(variable);
  offset = 0;
  top_level_array_size = top_level_array_stride = 0;
  // True when the variable is the block itself or an array of it, not a single member. Its entries
  // are then named after the block instead of the variable.
  const bool instance =
      variable.interface_type && (spirv ? variable.type == variable.interface_type ||
                                              glsl_type_strip_arrays(variable.type) == variable.interface_type
                                        : glsl_type_strip_arrays(variable.type)->is_interface());
  const glsl_type* type = variable.type;
  std::string name = variable.name ? variable.name : "";
  block_interface = nullptr;
  starts_top_level_array = false;
  if (instance) {
    type = glsl_type_strip_arrays(variable.type);
    block_interface = type;
    name = type->name;
  } else {
    starts_top_level_array = true;
  }
  if (in_block && variable.interface_type) {
    const glsl_type* block = glsl_type_strip_arrays(variable.interface_type);
    std430 = glsl_type_layout_class(block, constants.use_std430_as_default_packing) == GLSL_INTERFACE_PACKING_STD430;
  }

  // Built anew for each variable in each stage, because the index counters in its nodes must start
  // unassigned. node points into it and must not be used after this call.
  type_tree_node tree;
  tree.build(type, nullptr);
  node = &tree;
  if (in_block)
    find_block(block_list(), instance ? name : std::string(glsl_type_strip_arrays(variable.interface_type)->name));

  if (!spirv) {
    bool first = true;
    std::string lookup = name;
    if (update_named(type, lookup, first)) return true;
  } else if (in_block) {
    // SPIR-V blocks are matched by kind and binding. A location set by find_block gives way to the
    // index of the first matching entry.
    bool found = false;
    for (size_t i = 0; i < data.uniforms.size(); i++) {
      uniform_storage& uniform = data.uniforms[i];
      if (uniform.is_shader_storage != (variable.data.mode == nir_var_mem_ssbo) || uniform.block_index < 0) continue;
      if (block_list()[uniform.block_index].binding != variable.data.binding) continue;
      uniform.active_stage_mask |= shader_stage_bit(stage);
      if (!found) variable.data.location = int(i);
      found = true;
    }
    if (found) return true;
  } else if (variable.data.location != -1) {
    for (size_t i = 0; i < data.uniforms.size(); i++) {
      uniform_storage& uniform = data.uniforms[i];
      if (uniform.remap_location != unsigned(variable.data.location)) continue;
      uniform.active_stage_mask |= shader_stage_bit(stage);
      variable.data.location = int(i);
      if (!uniform.builtin) add_parameters(unsigned(i), type);
      return true;
    }
  }

  // An explicit location is the remap location of the first entry; members of blocks get theirs later.
  const int location = in_block ? -1 : variable.data.location;
  // The explicit location was copied above, so the field can now take the index of the entry that
  // is about to be added first.
  if (!in_block) variable.data.location = int(data.uniforms.size());
  const bool row_major = variable.data.matrix_layout == GLSL_MATRIX_LAYOUT_ROW_MAJOR;
  return entries(type, location, spirv ? nullptr : &name, row_major) >= 0;
}

// Checks the unit counts before anything is stored, so a stage over its limit keeps what it had.
// After such an error, run still goes on to the next stage.
void uniform_linker::store_stage_results(linked_shader& linked) {
  const stage_limits& limits = constants.stage[stage];
  if (st.sampler_units > limits.max_texture_image_units) {
    linker_error_message(program, "Too many %s shader texture samplers\n", shader_stage_name(stage));
    return;
  }
  if (st.image_units > limits.max_image_uniforms) {
    linker_error_message(program, "Too many %s shader image uniforms (%u > %u)\n", shader_stage_name(stage),
                         st.image_units, limits.max_image_uniforms);
    return;
  }
  prog->samplers_used = st.samplers_used;
  prog->linked.storage_blocks_written = st.storage_blocks_written;
  prog->info.num_textures = uint8_t(st.sampler_units);
  prog->info.num_images = uint8_t(st.image_units);
  linked.shadow_samplers = st.shadow_samplers;
  linked.num_uniform_components = st.uniform_components;
  linked.num_combined_uniform_components = st.uniform_components;
}

// Storage is made element by element, and a structure of structures can flatten to more entries than any memory
// holds, so a declaration beyond the stage's limit on components or the program's on locations is refused before any
// storage is listed, counted in 64 bits from the declarations. The components are those of plain values and of
// structures without opaque members; what this lets through is counted exactly once stored. Both counts leave out
// what the final ones may leave out, so that only a program that those would refuse is refused here.
bool uniform_linker::declarations_fit_the_limits() {
  // A GLSL name counts once for the program's locations, while components count in each stage that
  // declares them. The views point at the variables' own names, which outlive this call.
  std::unordered_set<std::string_view> seen;
  uint64_t locations = 0;
  for (gl_shader_stage s : gl_shader_stages) {
    const linked_shader* linked = program.linked_shaders[s].get();
    if (!linked) continue;
    uint64_t components = 0;
    for (const nir_variable& variable : linked->program->nir->variables_of(nir_var_uniform)) {
      if (variable.interface_type) continue;
      const glsl_type* bare = glsl_type_strip_arrays(variable.type);
      if (bare->is_numeric_or_bool() || (bare->is_struct() && !glsl_type_contains_opaque_handle(bare)))
        components = saturating_add(components, glsl_type_component_slots_64(variable.type));
      const std::string_view name = variable.name ? variable.name : "";
      if (variable.data.declaration_mode != nir_var_hidden && !name.starts_with("gl_") && !bare->is_subroutine() &&
          !bare->is_atomic_uint() && (spirv || seen.insert(name).second))
        locations = saturating_add(locations, glsl_type_leaf_count_64(variable.type));
    }
    if (components > constants.stage[s].max_uniform_components && !constants.tolerate_too_many_uniforms)
      return linker_error_message(program, "Too many %s shader default uniform block components\n",
                                  shader_stage_name(s));
  }
  if (locations > constants.max_uniform_locations)
    return linker_error_message(program, "count of uniform locations > MAX_UNIFORM_LOCATIONS(%" PRIu64 " > %u)",
                                locations, constants.max_uniform_locations);
  return true;
}

// The order matters: the accesses of all GLSL stages are gathered before arrays are trimmed, and
// the trimmed sizes are what the limit check and the reservation count. Locations wait until the
// last stage is linked, because the remap tables point into the list.
bool uniform_linker::run() {
  data.uniforms.clear();
  if (!spirv) {
    for (gl_shader_stage s : gl_shader_stages)
      if (linked_shader* linked = program.linked_shaders[s].get())
        gather_referenced_uniforms(*linked->program->nir, referenced[s]);
    if (!constants.disable_uniform_array_resize) resize_arrays();
  }
  if (!declarations_fit_the_limits() || !count_storage()) return false;

  for (gl_shader_stage s : gl_shader_stages) {
    linked_shader* linked = program.linked_shaders[s].get();
    if (!linked) continue;
    stage = s;
    prog = linked->program.get();
    st = {};
    if (fill_parameters) st.parameters = &prog->parameters;
    for (nir_variable& variable : prog->nir->variables_of(uniform_modes))
      if (!link_variable(variable)) return false;
    referenced[s].clear();
    store_stage_results(*linked);
  }

  data.num_hidden_uniforms = num_hidden;
  data.uniform_data_slots.assign(num_values, constant_value{});
  if (spirv) program.uniform_remap_table.resize(explicit_location_end);
  link_setup_uniform_remap_tables(constants, program);
  return true;
}

}  // namespace

// The containers used during linking can throw, so an allocation failure that reaches this level
// becomes a link error instead of leaving the linker as an exception.
bool link_nir_uniforms(const context_constants& constants, shader_program& program, bool fill_parameters) {
  uniform_linker linker{constants, program, *program.data, fill_parameters, program.data->spirv};
  try {
    return linker.run();
  } catch (const std::bad_alloc&) {
    return linker_error_message(program, "Out of memory while linking uniforms.\n");
  }
}

}  // namespace brelind
