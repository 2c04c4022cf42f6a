// Uniform and storage buffers as zarn addresses them: at most three generic arrays of words (the default uniform
// block, the other uniform blocks, the storage blocks), one variable per kind and bit size, reached through derefs
// whose indices count elements. The scan records which buffers a shader touches, the merge replaces the declared
// blocks, and the rewrite turns offset-based access into deref access.
#include <algorithm>
#include <bit>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/io/io_to_scalar.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/zarn/shader/passes.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// Turns a shader's buffer access from byte offsets into typed array elements, in stages that hand
// data on through the shader's masks and the NIR itself. zarn_scan_buffer_usage ORs the touched
// indices into ubo_mask and ssbo_mask, and zarn_merge_buffer_blocks places the merged variables by
// them, so the scan has to come first. zarn_lower_buffer_access then scales the offsets, finds the
// merged variables again through zarn_gather_bo_variables and replaces the intrinsics. Merge and
// gather each work out the first used block from the masks, so these must not change in between.
// The merge creates 32-bit variables alone; other widths are derived from them during the rewrite.
constexpr unsigned slot_bytes = 16;  // a buffer's size is counted in vec4 slots
constexpr unsigned word_bytes = 4;
constexpr unsigned words_per_slot = slot_bytes / word_bytes;
constexpr unsigned default_ubo = 0;

// A mask of the lowest count bits: 5 gives 0x1f. Counts of 32 and more are handled apart because
// shifting a 32-bit value by its full width is undefined.
uint32_t low_bits(unsigned count) { return count >= 32 ? ~0u : (1u << count) - 1; }

// Bits past the end of the set are dropped without notice, so a range that reaches beyond 128 is
// cut short instead of making bitset::set throw.
void set_flat_range(std::bitset<128>& bits, unsigned first, unsigned count) {
  for (unsigned i = first; i < first + count && i < bits.size(); i++) bits.set(i);
}

unsigned flat_length(const glsl_type* type) { return type->is_array() ? glsl_type_flat_array_length(type) : 1; }

// ---- usage scan ----

struct usage_scan {
  zarn_shader& zs;
  nir_shader* nir;
  bool needs_size = false;

  // A constant index marks one block. A dynamic one may reach any of them, so it marks all that
  // the shader declares: with num_ssbos at 5 the mask gains 0x1f. The & 31 keeps the shift inside
  // the 32-bit mask.
  void mark_ssbo(const nir_src& index) {
    if (index.ssa->is_const())
      zs.ssbo_mask |= 1u << (index.ssa->const_uint() & 31);
    else
      zs.ssbo_mask |= low_bits(nir->info.num_ssbos);
  }

  void visit(nir_intrinsic_instr& intr) {
    switch (intr.intrinsic) {
      case nir_intrinsic_get_ssbo_size:
        mark_ssbo(intr.src[0]);
        // A size query needs a runtime length, so this flag later makes the merge declare the
        // storage array unsized.
        needs_size = true;
        break;
      case nir_intrinsic_load_ubo:
      case nir_intrinsic_load_ubo_vec4:
        if (intr.src[0].ssa->is_const())
          zs.ubo_mask |= 1u << (intr.src[0].ssa->const_uint() & 31);
        else  // a dynamic index never names the default block
          zs.ubo_mask |= low_bits(nir->info.num_ubos) & ~1u;
        break;
      case nir_intrinsic_load_ssbo:
      case nir_intrinsic_ssbo_atomic:
      case nir_intrinsic_ssbo_atomic_swap: mark_ssbo(intr.src[0]); break;
      // A store carries its value in source 0, which moves the block index to source 1.
      case nir_intrinsic_store_ssbo: mark_ssbo(intr.src[1]); break;
      default: break;
    }
  }

  // Records the texture units reached through a texture deref, for every stage but kernels. The
  // whole array counts as used whatever element is sampled: an array of 4 at driver_location 3
  // sets bits 3 to 6.
  void visit(nir_tex_instr& tex) {
    if (nir->info.stage == VORL_SHADER_KERNEL) return;
    const int at = tex.src_index(nir_tex_src_texture_deref);
    if (at < 0) return;
    const nir_deref_instr* deref = tex.src[at].ssa->as<nir_deref_instr>();
    const nir_variable* var = deref ? deref->root_variable() : nullptr;
    if (var) set_flat_range(nir->info.textures_used, var->data.driver_location, flat_length(var->type));
  }
};

// ---- merge ----

const glsl_type* word_array(unsigned bit_size, unsigned length) {
  // The explicit stride equals the element size in bytes, and zarn_gather_bo_variables later
  // recognises a variable's width by that stride alone. Any bit size other than 8, 16 or 64 gets
  // 32-bit elements. Callers pass length 0 for an unsized array.
  return glsl_array_type_get(glsl_vector_type(bit_size == 8    ? GLSL_TYPE_UINT8
                                              : bit_size == 16 ? GLSL_TYPE_UINT16
                                              : bit_size == 64 ? GLSL_TYPE_UINT64
                                                               : GLSL_TYPE_UINT,
                                              1),
                             length, bit_size / 8);
}

// The variable's size in vec4 slots: its slot count, or its declared block size when that is larger.
unsigned block_slots(const nir_variable& var) {
  unsigned size = nir_type_size_vec4(var.type->is_array() ? var.type : glsl_type_strip_arrays(var.type));
  if (var.interface_type) {
    const glsl_type* block = glsl_type_strip_arrays(var.interface_type);
    // A block whose single member is an unsized array has no declared size to offer, so it counts
    // as 0 bytes and the slot count from the type stands.
    const bool bare_unsized = block->length == 1 && block->fields()[0].type->is_unsized_array();
    const unsigned bytes = bare_unsized ? 0 : glsl_type_explicit_size(block);
    // Rounds up to whole slots: a block of 20 bytes gives (20 + 15) / 16 = 2.
    if (bytes) size = std::max(size, (bytes + slot_bytes - 1) / slot_bytes);
  }
  return size;
}

// Looks at the last member of the block, the one place where GLSL lets a storage block hold a
// runtime-sized array.
bool ends_unsized(const nir_variable& var) {
  if (!var.interface_type) return false;
  const glsl_type* block = glsl_type_strip_arrays(var.interface_type);
  return block->is_struct_or_interface() && block->length &&
         block->fields()[block->length - 1].type->is_unsized_array();
}

// Builds an array of count identical blocks, each with one member, the word array "base" at offset
// 0. The access rewrite depends on this shape: it indexes the block first, then member 0, then the
// element. For uniform blocks driver_location also tells the kinds apart later, 0 meaning the
// default block.
nir_variable* create_buffer(nir_shader* nir, nir_variable_mode mode, const char* name, unsigned count,
                            const glsl_type* words, bool interface, unsigned driver_location) {
  glsl_field_record base;
  base.type = words;
  base.name = "base";
  base.offset = 0;
  const glsl_type* block =
      interface ? glsl_interface_type_get({&base, 1}, GLSL_INTERFACE_PACKING_STD430, false, "struct")
                : glsl_struct_type_get({&base, 1}, "struct");
  const glsl_type* type = glsl_array_type_get(block, count);
  nir_variable* var = nir_variable_create(nir, mode, type, name);
  var->interface_type = type;
  var->data.driver_location = driver_location;
  return var;
}

// ---- offsets by bit size ----

struct offset_lowering {
  bool has_int64;

  // Stores define no value, so their width has to come from the value they write in source 0.
  static unsigned access_bits(const nir_intrinsic_instr& intr) {
    switch (intr.intrinsic) {
      case nir_intrinsic_store_shared:
      case nir_intrinsic_store_scratch: return intr.src[0].ssa->bit_size;
      case nir_intrinsic_store_ssbo: return intr.src[0].ssa->bit_size;
      default: return intr.def.bit_size;
    }
  }

  // Two 32-bit loads of the same kind joined into one 64-bit value.
  nir_def* split_load(nir_builder& b, nir_intrinsic_instr& intr, nir_def* words) {
    // The offset counts 32-bit words here, so the halves lie at words and words + 1, the low half
    // first. A 64-bit load at byte 24 arrives as word 6 and reads words 6 and 7.
    nir_def* halves[2];
    for (unsigned i = 0; i < 2; i++) {
      nir_def* offset = b.iadd_imm(words, i);
      nir_intrinsic_args args{.components = 1, .bit_size = 32, .align_mul = word_bytes};
      switch (intr.intrinsic) {
        case nir_intrinsic_load_shared: halves[i] = b.load_shared(offset, args); break;
        case nir_intrinsic_load_scratch: halves[i] = b.load_scratch(offset, args); break;
        case nir_intrinsic_load_ssbo:
          args.access = intr.access();
          halves[i] = b.load_ssbo(intr.src[0].ssa, offset, args);
          break;
        default:
          args.range = word_bytes;
          halves[i] = b.load_ubo(intr.src[0].ssa, offset, args);
          break;
      }
    }
    return b.pack_64_2x32_split(halves[0], halves[1]);
  }

  void split_store(nir_builder& b, nir_intrinsic_instr& intr, nir_def* words) {
    nir_def* value = intr.src[0].ssa;
    // Low half first, matching split_load, so that a value stored in halves reads back unchanged.
    nir_def* halves[2] = {b.unpack_64_2x32_split_x(value), b.unpack_64_2x32_split_y(value)};
    for (unsigned i = 0; i < 2; i++) {
      nir_def* offset = b.iadd_imm(words, i);
      const nir_intrinsic_args args{.align_mul = word_bytes, .write_mask = 1};
      switch (intr.intrinsic) {
        case nir_intrinsic_store_shared: b.store_shared(halves[i], offset, args); break;
        case nir_intrinsic_store_scratch: b.store_scratch(halves[i], offset, args); break;
        default: b.store_ssbo(halves[i], intr.src[1].ssa, offset, args); break;
      }
    }
  }

  // Changes byte offsets into element offsets by dividing by the access size: byte 24 becomes 6
  // for 32-bit access and 12 for 16-bit. A 64-bit access that the device cannot do becomes two
  // 32-bit ones, with the offset divided by 4 instead. Atomics are never split, since two halves
  // would no longer be one atomic operation.
  bool visit(nir_builder& b, nir_intrinsic_instr& intr) {
    int offset_src;
    bool store = false;
    bool never_split = false;
    switch (intr.intrinsic) {
      case nir_intrinsic_load_shared:
      case nir_intrinsic_load_scratch: offset_src = 0; break;
      case nir_intrinsic_store_shared:
      case nir_intrinsic_store_scratch: offset_src = 1, store = true; break;
      case nir_intrinsic_load_ssbo:
      case nir_intrinsic_load_ubo: offset_src = 1; break;
      case nir_intrinsic_store_ssbo: offset_src = 2, store = true; break;
      case nir_intrinsic_ssbo_atomic:
      case nir_intrinsic_ssbo_atomic_swap: offset_src = 1, never_split = true; break;
      default: return false;
    }
    const unsigned bits = access_bits(intr);
    bool split = bits == 64 && !has_int64 && !never_split;
    // Even with 64-bit integers, a double in the default block may start on a 4-byte boundary. At
    // byte 12 a division by 8 would give element 1, which is byte 8, so the load is split and
    // reads words 3 and 4.
    if (intr.intrinsic == nir_intrinsic_load_ubo && bits == 64 && intr.src[0].ssa->is_const() &&
        intr.src[0].ssa->const_uint() == default_ubo)
      split = !has_int64 || intr.align_offset() % 8 != 0;
    nir_def* offset = intr.src[offset_src].ssa;
    if (!split) {
      nir_src_rewrite(&intr.src[offset_src], b.udiv_imm(offset, bits / 8));
      return true;
    }
    nir_def* words = b.udiv_imm(offset, word_bytes);
    // A split handles one component; wider 64-bit access was scalarised before.
    if (store) {
      split_store(b, intr, words);
    } else {
      nir_def_rewrite_uses(&intr.def, split_load(b, intr, words));
    }
    nir_instr_remove(&intr);
    return true;
  }
};

// ---- deref access ----

struct access_rewrite {
  nir_shader* nir;
  zarn_buffer_vars& vars;

  // Makes a variable of another width from the 32-bit template, with the same number of blocks and
  // the array length rescaled to cover the same bytes: 64 words become 32 elements of 64 bits, 128
  // of 16 bits or 256 of 8 bits. A length of 0 stays 0, so an unsized array remains unsized.
  nir_variable* derived(nir_variable* templ, const char* base_name, unsigned bit_size, bool ubos) {
    const glsl_type* block = glsl_type_strip_arrays(templ->type);
    const glsl_type* words = block->fields()[0].type;
    const unsigned length = words->length;
    const unsigned new_length = bit_size == 64 ? length / 2 : length * 32 / bit_size;
    std::vector<glsl_field_record> fields(block->fields().begin(), block->fields().end());
    fields[0].type = word_array(bit_size, new_length);
    if (fields.size() > 1) {
      fields[1].type = word_array(bit_size, 0);
      fields[1].name = "unsized";
    }
    const glsl_type* new_block = block->is_interface()
                                     ? glsl_interface_type_get(fields, block->interface_packing, false, block->name)
                                     : glsl_struct_type_get(fields, block->name);
    nir_variable* var = nir_variable_clone(templ, nir);
    var->name = tree_asprintf(var, "%s@%u", base_name, bit_size);
    var->type = glsl_array_type_get(new_block, glsl_type_length_of(templ->type));
    var->interface_type = var->type;
    // block_index tests this field for zero, so a variable derived for the other uniform blocks
    // needs a nonzero value to have its index shifted.
    var->data.driver_location = ubos ? 1 : 0;
    nir_shader_add_variable(nir, var);
    return var;
  }

  // Picks the table by buffer kind and the entry by width. As var is a reference into the table, a
  // derived variable is stored there and reused by later accesses of the same width. Without a
  // 32-bit template the result is null, and visit then leaves the intrinsic as it is.
  nir_variable* get(bool ssbo, const nir_src& block_index, unsigned bit_size) {
    const bool default_block = !ssbo && block_index.ssa->is_const() && block_index.ssa->const_uint() == default_ubo;
    auto& table = ssbo ? vars.ssbos : default_block ? vars.uniform_0 : vars.ubos;
    const char* name = ssbo ? "ssbos" : default_block ? "uniform_0" : "ubos";
    nir_variable*& var = table[zarn_bo_slot(bit_size)];
    if (!var && table[zarn_bo_slot(32)])
      var = derived(table[zarn_bo_slot(32)], name, bit_size, !ssbo && !default_block);
    return var;
  }

  // Builds the path var[block].member0[offset], where offset counts elements of the variable's own
  // width. With convert set, both indices are first brought to the bit size of the deref.
  nir_deref_instr* element(nir_builder& b, nir_variable* var, nir_def* block, nir_def* offset, bool convert) {
    nir_deref_instr* root = b.deref_var(var);
    const unsigned index_bits = root->def.bit_size;
    if (convert) {
      block = b.i2i(block, index_bits);
      offset = b.i2i(offset, index_bits);
    }
    return b.deref_array(b.deref_struct(b.deref_array(root, block), 0), offset);
  }

  // The merged arrays begin at the first block in use, so the shader's index has to be moved down
  // to match. For uniform blocks 1 is taken off for the default block, then first_ubo: with blocks
  // 2 and 3 in use first_ubo is 1, and index 3 becomes 3 - 1 - 1 = 1. Storage blocks lose
  // first_ssbo alone, and the default block keeps its index.
  nir_def* block_index(nir_builder& b, nir_def* index, bool ssbo, const nir_variable* var) {
    if (ssbo) return vars.first_ssbo ? b.iadd_imm(index, uint64_t(-int64_t(vars.first_ssbo))) : index;
    if (var->data.driver_location == 0) return index;
    index = b.iadd_imm(index, uint64_t(-1));
    return vars.first_ubo ? b.iadd_imm(index, uint64_t(-int64_t(vars.first_ubo))) : index;
  }

  bool visit(nir_builder& b, nir_intrinsic_instr& intr) {
    const bool ssbo = intr.intrinsic != nir_intrinsic_load_ubo;
    switch (intr.intrinsic) {
      case nir_intrinsic_load_ubo:
      case nir_intrinsic_load_ssbo: {
        nir_variable* var = get(ssbo, intr.src[0], intr.def.bit_size);
        if (!var) return false;
        nir_def* block = block_index(b, intr.src[0].ssa, ssbo, var);
        std::vector<nir_def*> components;
        // One load for each component at consecutive elements, since a deref names a single
        // element: a vec2 at element 6 reads 6 and 7. The results are joined again so that users
        // see the same vector.
        for (unsigned i = 0; i < intr.def.num_components; i++) {
          nir_deref_instr* at = element(b, var, block, b.iadd_imm(intr.src[1].ssa, i), true);
          components.push_back(b.load(at, ssbo ? intr.access() : ACCESS_NONE));
        }
        nir_def_rewrite_uses(&intr.def, b.vec(components));
        nir_instr_remove(&intr);
        return true;
      }
      case nir_intrinsic_store_ssbo: {
        nir_def* value = intr.src[0].ssa;
        nir_variable* var = get(true, intr.src[1], value->bit_size);
        if (!var) return false;
        // The whole value goes through the deref of one element, which relies on stores having
        // been scalarised earlier in zarn_lower_buffer_access.
        nir_deref_instr* at = element(b, var, block_index(b, intr.src[1].ssa, true, var), intr.src[2].ssa, true);
        b.store(at, value, nir_all_components(value->num_components), intr.access());
        nir_instr_remove(&intr);
        return true;
      }
      case nir_intrinsic_ssbo_atomic:
      case nir_intrinsic_ssbo_atomic_swap: {
        nir_variable* var = get(true, intr.src[0], intr.def.bit_size);
        if (!var) return false;
        nir_def* block = block_index(b, intr.src[0].ssa, true, var);
        std::vector<nir_def*> components;
        for (unsigned i = 0; i < intr.def.num_components; i++) {
          nir_deref_instr* at = element(b, var, block, b.iadd_imm(intr.src[1].ssa, i), false);
          const nir_intrinsic_args args{.bit_size = intr.def.bit_size, .atomic_op = intr.atomic_op()};
          components.push_back(intr.intrinsic == nir_intrinsic_ssbo_atomic
                                   ? b.deref_atomic(at, intr.src[2].ssa, args)
                                   : b.deref_atomic_swap(at, intr.src[2].ssa, intr.src[3].ssa, args));
        }
        nir_def_rewrite_uses(&intr.def, b.vec(components));
        nir_instr_remove(&intr);
        return true;
      }
      default: return false;
    }
  }
};

// The length of the first member's word array, or 0 when accesses are not checked.
unsigned checked_length(const nir_variable* var) {
  if (!var) return 0;
  const glsl_type* block = glsl_type_strip_arrays(var->type);
  if (!block->is_struct_or_interface() || !block->length) return 0;
  // The declared type says nothing about how long a runtime-sized buffer is, so access to it is
  // left unchecked.
  if (block->fields()[block->length - 1].type->is_unsized_array()) return 0;
  const glsl_type* first = block->fields()[0].type;
  return first->is_array() ? first->length : 0;
}

}  // namespace

// Walks the entry point alone, so access inside other functions is not recorded. Bits are added to
// the masks without clearing them first. The result tells whether a storage buffer's size is
// queried and is meant for the needs_size parameter of zarn_merge_buffer_blocks.
bool zarn_scan_buffer_usage(zarn_shader& zs, nir_shader* nir) {
  usage_scan scan{zs, nir};
  nir_function_impl* impl = nir_entrypoint_impl(nir);
  for (nir_instr& instr : impl->each<nir_instr>()) {
    if (auto* intr = instr.as<nir_intrinsic_instr>()) scan.visit(*intr);
    if (auto* tex = instr.as<nir_tex_instr>()) scan.visit(*tex);
  }
  return scan.needs_size;
}

// Replaces all declared blocks of a kind by one array whose blocks have the size of the largest,
// as array elements share one type. Blocks of 3 and 10 slots both become 10 slots, or 40 words.
void zarn_merge_buffer_blocks(zarn_shader& zs, nir_shader* nir, bool needs_size) {
  unsigned default_slots = 0, ubo_slots = 0, ssbo_slots = 0;
  for (nir_variable& var : nir->variables_of(nir_var_mem_ubo | nir_var_mem_ssbo)) {
    // Atomic counters keep their own variables and do not count towards the sizes.
    if (glsl_type_strip_arrays(var.type)->is_atomic_uint()) continue;
    const unsigned size = block_slots(var);
    if (var.data.mode == nir_var_mem_ssbo) {
      ssbo_slots = std::max(ssbo_slots, size);
      needs_size |= ends_unsized(var);
    } else {
      (var.data.driver_location == 0 ? default_slots : ubo_slots) =
          std::max(var.data.driver_location == 0 ? default_slots : ubo_slots, size);
    }
    // As temporaries the old blocks can be swept away by the dead variable pass. The derefs must
    // be given the new mode first, and the merged variables are created only afterwards so that
    // they are not demoted too.
    var.data.mode = nir_var_shader_temp;
  }
  nir_fixup_deref_modes(nir);
  nir_remove_dead_variables(nir, nir_var_shader_temp);
  zarn_optimize_nir(nir, nullptr, false);

  const unsigned default_offset = nir->info.first_ubo_is_default_ubo ? 1 : 0;
  if (nir->info.num_ubos) {
    const unsigned blocks = nir->info.num_ubos - default_offset;
    if (nir->num_uniforms && (zs.ubo_mask & 1))
      create_buffer(nir, nir_var_mem_ubo, "uniform_0@32", 1, word_array(32, default_slots * words_per_slot), true, 0);
    const uint32_t other = zs.ubo_mask & ~1u;
    if (blocks > 0 && other) {
      // Bit 0 belongs to the default block, hence the - 1. With num_ubos 4, a leading default
      // block and blocks 2 and 3 in use, blocks is 3 and first is 1: the array gets 2 blocks and
      // driver_location 2.
      const unsigned first = unsigned(std::countr_zero(other)) - 1;
      create_buffer(nir, nir_var_mem_ubo, "ubos@32", blocks - first, word_array(32, ubo_slots * words_per_slot), false,
                    first + default_offset);
    }
  }
  if (nir->info.num_ssbos && zs.ssbo_mask) {
    // Leading unused blocks are left out: 4 blocks with mask 0b1100 give first 2 and an array of
    // 2.
    const unsigned first = unsigned(std::countr_zero(zs.ssbo_mask));
    create_buffer(nir, nir_var_mem_ssbo, "ssbos@32", nir->info.num_ssbos - first,
                  word_array(32, needs_size ? 0 : ssbo_slots * words_per_slot), false, first);
  }
}

zarn_buffer_vars zarn_gather_bo_variables(const zarn_shader& zs, const nir_shader* nir) {
  zarn_buffer_vars vars;
  const uint32_t ubos = zs.ubo_mask & ~1u;
  // Must agree with first in zarn_merge_buffer_blocks, because block_index subtracts it from the
  // shader's indices.
  vars.first_ubo = ubos ? std::countr_zero(ubos) - 1 : 0;
  vars.first_ssbo = zs.ssbo_mask ? std::countr_zero(zs.ssbo_mask) : 0;
  for (nir_variable& var : nir->variables_of(nir_var_mem_ubo | nir_var_mem_ssbo)) {
    const glsl_type* block = glsl_type_strip_arrays(var.type);
    if (!block->is_struct_or_interface() || !block->length) continue;
    const unsigned stride = block->fields()[0].type->explicit_stride;
    // Skips types without an explicit stride and keeps the slot at 4 or less. Strides 1, 2, 4 and
    // 8 map to slots 0, 1, 2 and 4.
    if (!stride || stride > 8) continue;
    const unsigned slot = stride / 2;
    if (var.data.mode == nir_var_mem_ssbo)
      vars.ssbos[slot] = &var;
    else
      (var.data.driver_location ? vars.ubos : vars.uniform_0)[slot] = &var;
  }
  return vars;
}

// The order matters: access is scalarised first because a split handles one component, and offsets
// become element counts before the rewrite uses them as array indices. Shared and scratch access
// stays an intrinsic with its offset already divided, so a second run on the same shader would
// divide it again.
void zarn_lower_buffer_access(const zarn_screen& screen, const zarn_shader& zs, nir_shader* nir) {
  nir_pass(nir, nir_lower_io_to_scalar, nir_var_mem_ubo | nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global,
           nullptr);
  offset_lowering offsets{screen.info.feats.features.shaderInt64 != VK_FALSE};
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow,
                         [&](nir_builder& b, nir_intrinsic_instr& intr) { return offsets.visit(b, intr); });
  zarn_buffer_vars vars = zarn_gather_bo_variables(zs, nir);
  access_rewrite rewrite{nir, vars};
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow,
                         [&](nir_builder& b, nir_intrinsic_instr& intr) { return rewrite.visit(b, intr); });
}

// Handles loads and stores with a constant offset, which is compared with the array length as an
// element index. Dynamic offsets and arrays without a known length are left alone.
bool zarn_remove_bo_out_of_bounds(nir_shader* nir, const zarn_buffer_vars& vars) {
  return nir_run_intrinsic_pass(nir, nir_metadata_dominance, [&](nir_builder& b, nir_intrinsic_instr& intr) {
    const bool store = intr.intrinsic == nir_intrinsic_store_ssbo;
    if (intr.intrinsic != nir_intrinsic_load_ubo && intr.intrinsic != nir_intrinsic_load_ssbo && !store) return false;
    const nir_src& offset = intr.src[store ? 2 : 1];
    if (!offset.ssa->is_const()) return false;
    const nir_src& block = intr.src[store ? 1 : 0];
    const unsigned bits = store ? intr.src[0].ssa->bit_size : intr.def.bit_size;
    const nir_variable* var;
    if (intr.intrinsic == nir_intrinsic_load_ubo)
      var = (block.ssa->is_const() && block.ssa->const_uint() == default_ubo ? vars.uniform_0
                                                                             : vars.ubos)[zarn_bo_slot(bits)];
    else
      var = vars.ssbos[zarn_bo_slot(bits)];
    const unsigned length = checked_length(var);
    if (!length) return false;
    const uint64_t first = offset.ssa->const_uint();
    const unsigned count = store ? intr.src[0].ssa->num_components : intr.def.num_components;
    // Nothing to do when the last component is still inside. With length 16, a vec4 at 14 ends at
    // 17 and goes on: components 14 and 15 are loaded anew and the other two become 0.
    if (first + count - 1 < length) return false;
    if (!store) {
      // The components still inside are loaded anew, so that no access past the end remains.
      nir_def* inside = nullptr;
      if (first < length) {
        nir_intrinsic_args args{.components = unsigned(length - first),
                                .bit_size = bits,
                                .align_mul = intr.align_mul(),
                                .align_offset = intr.align_offset()};
        if (intr.intrinsic == nir_intrinsic_load_ssbo) {
          args.access = intr.access();
          inside = b.load_ssbo(block.ssa, offset.ssa, args);
        } else {
          args.range_base = intr.range_base();
          args.range = intr.range();
          inside = b.load_ubo(block.ssa, offset.ssa, args);
        }
      }
      // inside is null when the access starts past the end, but then no component passes the
      // length test and it is not touched.
      std::vector<nir_def*> components;
      for (unsigned i = 0; i < count; i++)
        components.push_back(first + i < length ? b.channel(inside, i) : b.imm_int(0, bits));
      nir_def_rewrite_uses(&intr.def, b.vec(components));
    }
    // A store that crosses the end is dropped whole, including the components that would still
    // have fit.
    nir_instr_remove(&intr);
    return true;
  });
}

}  // namespace brelind
