// The rewrites that bring GL's samplers and images within Vulkan's descriptor model and SPIR-V's image types: no
// arrays of arrays of descriptors, no bindless handles as plain integers, no multisampled storage images or 1D
// depth images where the device lacks them, and bindless access through arrays whose type matches each access.
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/texture.h"
#include "drivers/zarn/shader/passes.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// Changes the types of sampler, image and IO variables and then brings the code that uses them
// into line. Most passes here retype the declarations first, patch the instructions whose operands
// or indices depend on the old type, and let nir_fixup_deref_types carry the new types down the
// deref chains. Bindless lowering works the other way round: it starts from each texture or image
// instruction and creates a variable when the access needs a type not yet declared, with
// bindless_arrays sharing these variables across the whole shader.
constexpr unsigned flat_sampler_stride = 8;
constexpr unsigned bindless_array_length = 1024;

// Each value is both the index into zarn_bindless_vars and the binding number in the bindless set,
// so a change of order here changes the bindings that the shader uses.
enum bindless_slot : unsigned {
  BINDLESS_TEXTURES,
  BINDLESS_TEXEL_BUFFERS,
  BINDLESS_IMAGES,
  BINDLESS_STORAGE_TEXEL_BUFFERS,
};

// Holds for arrays of any depth, so a variable still passes after zarn_flatten_sampler_arrays has
// made its type a flat array; the deref walk there relies on that.
bool is_handle_array(const glsl_type* type) {
  const glsl_type* bare = glsl_type_strip_arrays(type);
  return type->is_array() && (bare->is_sampler() || bare->is_image());
}

// The bit size is dropped, so 16-bit and 32-bit integer results share one array type. Whatever is
// neither int nor uint counts as float.
glsl_base_type base_of(nir_alu_type type) {
  switch (nir_alu_type_base(type)) {
    case nir_type_int: return GLSL_TYPE_INT;
    case nir_type_uint: return GLSL_TYPE_UINT;
    default: return GLSL_TYPE_FLOAT;
  }
}

// The access's bindless arrays: one variable a resource type, all aliasing the slot's binding.
struct bindless_arrays {
  nir_shader* nir;
  zarn_bindless_vars& slots;
  uint32_t set;
  // Every variable created in this run, including those that `slots` cannot hold because another
  // type came first for their slot.
  std::vector<nir_variable*> made;

  // Finds or creates the array for one slot and element type. If a float 2D texture comes first
  // and an integer 2D texture second, both get a variable at binding 0 of the set; a third access
  // of either type reuses the one that matches.
  nir_variable* get(unsigned slot, const glsl_type* element, nir_variable_mode mode, const char* name) {
    // GLSL types are interned, so comparing pointers below compares types.
    const glsl_type* type = glsl_array_type_get(element, bindless_array_length);
    if (slots[slot] && slots[slot]->type == type) return slots[slot];
    for (nir_variable* var : made)
      if (var->type == type && var->data.binding == slot) return var;
    nir_variable* var = nir_variable_create(nir, mode, type, name);
    var->data.descriptor_set = set;
    var->data.binding = slot;
    var->data.driver_location = slot;
    if (mode == nir_var_image) var->data.image_format = PIPE_FORMAT_R8G8B8A8_UNORM;
    made.push_back(var);
    // The first variable of a slot is the one handed back to the caller through `slots`; later
    // ones of other types do not replace it.
    if (!slots[slot]) slots[slot] = var;
    return var;
  }

  // The handle itself is the array index. It is narrowed to 32 bits so that the deref does not
  // index with a 64-bit integer.
  nir_deref_instr* element_of(nir_builder& b, nir_variable* var, nir_def* handle) {
    return b.deref_array(b.deref_var(var), b.u2u(handle, 32));
  }

  bool lower_tex(nir_builder& b, nir_tex_instr& tex) {
    const int at = tex.src_index(nir_tex_src_texture_handle);
    if (at < 0) return false;
    const bool buffer = tex.sampler_dim == GLSL_SAMPLER_DIM_BUF;
    // The type comes from the instruction alone, since a bindless handle has no variable that
    // could tell it.
    const glsl_type* element =
        glsl_sampler_type_get(tex.sampler_dim, tex.is_shadow, tex.is_array, base_of(tex.dest_type));
    nir_variable* var =
        get(buffer ? BINDLESS_TEXEL_BUFFERS : BINDLESS_TEXTURES, element, nir_var_uniform, "bindless_texture");
    nir_deref_instr* deref = element_of(b, var, tex.src[at].ssa);
    // The source's value and its type tag change together; a deref still tagged as a handle would
    // be read as a plain integer.
    nir_src_rewrite(&tex.src[at], &deref->def);
    tex.src[at].src_type = nir_tex_src_texture_deref;
    // The array's element is a combined sampler, so the deref stands for the sampler too; a 64-bit sampler handle
    // left in place would keep the module asking for 64-bit integers, which a device may lack.
    if (const int sampler = tex.src_index(nir_tex_src_sampler_handle); sampler >= 0)
      nir_tex_instr_remove_src(&tex, unsigned(sampler));
    // Looked up only now, because removing the sampler source can shift the positions of the
    // others.
    const int coord = tex.src_index(nir_tex_src_coord);
    const unsigned wanted = glsl_sampler_coordinate_components(element);
    if (coord >= 0 && tex.coord_components < wanted) {
      nir_def* value = tex.src[coord].ssa;
      nir_def* pad = b.undef(1, value->bit_size);
      std::vector<nir_def*> parts;
      // Missing coordinates are filled with undefined values: with two given and three wanted, the
      // result is x, y, undefined.
      for (unsigned i = 0; i < wanted; i++) parts.push_back(i < value->num_components ? b.channel(value, i) : pad);
      nir_src_rewrite(&tex.src[coord], b.vec(parts));
      tex.coord_components = uint8_t(wanted);
    }
    return true;
  }

  bool lower_image(nir_builder& b, nir_intrinsic_instr& intr) {
    nir_intrinsic_op deref_op;
    switch (intr.intrinsic) {
      case nir_intrinsic_bindless_image_atomic: deref_op = nir_intrinsic_image_deref_atomic; break;
      case nir_intrinsic_bindless_image_atomic_swap: deref_op = nir_intrinsic_image_deref_atomic_swap; break;
      case nir_intrinsic_bindless_image_format: deref_op = nir_intrinsic_image_deref_format; break;
      case nir_intrinsic_bindless_image_load: deref_op = nir_intrinsic_image_deref_load; break;
      case nir_intrinsic_bindless_image_order: deref_op = nir_intrinsic_image_deref_order; break;
      case nir_intrinsic_bindless_image_samples: deref_op = nir_intrinsic_image_deref_samples; break;
      case nir_intrinsic_bindless_image_size: deref_op = nir_intrinsic_image_deref_size; break;
      case nir_intrinsic_bindless_image_store: deref_op = nir_intrinsic_image_deref_store; break;
      default: return false;
    }
    const glsl_sampler_dim dim = intr.image_dim();
    const bool buffer = dim == GLSL_SAMPLER_DIM_BUF;
    // The element type is float whatever the access's own format, so image arrays differ only by
    // dimension and arrayness.
    const glsl_type* element = glsl_image_type_get(dim, intr.image_array(), GLSL_TYPE_FLOAT);
    nir_variable* var =
        get(buffer ? BINDLESS_STORAGE_TEXEL_BUFFERS : BINDLESS_IMAGES, element, nir_var_image, "bindless_image");
    nir_deref_instr* deref = element_of(b, var, intr.src[0].ssa);
    nir_intrinsic_change_op(&intr, deref_op);
    // Only the handle in source 0 is replaced; the other sources stay where they are under the
    // deref form of the intrinsic.
    nir_src_rewrite(&intr.src[0], &deref->def);
    return true;
  }
};

}  // namespace

bool zarn_flatten_sampler_arrays(nir_shader* nir) {
  bool retyped = false;
  for (nir_variable& var : nir->variables_of(nir_var_uniform | nir_var_image)) {
    if (!is_handle_array(var.type) || !var.type->is_array_of_arrays()) continue;
    var.type = glsl_array_type_get(glsl_type_strip_arrays(var.type), glsl_type_flat_array_length(var.type),
                                   flat_sampler_stride);
    retyped = true;
  }
  // Each access to one element takes the row-major sum of its chain's indices, each weighed by the elements below
  // its level; the chain's own types are still the declared ones here.
  bool rewritten = nir_run_on_impls(nir, {.keeps = nir_metadata_control_flow}, [](nir_function_impl& impl) {
    std::vector<nir_deref_instr*> dead;
    nir_builder b(&impl);
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>()) {
      // Only the end of a chain, the deref that yields a single handle, starts a rewrite; the
      // levels above it are reached by walking up from there.
      if (deref.deref_type != nir_deref_type_array || deref.type->is_array()) continue;
      nir_deref_instr* parent = deref.parent_deref();
      // A chain with one array level is flat already. This also passes over the flat derefs that
      // the loop itself inserts, should the walk meet them.
      if (!parent || parent->deref_type != nir_deref_type_array) continue;
      const nir_variable* var = deref.root_variable();
      if (!var || !is_handle_array(var->type)) continue;
      // All indices of the chain are defined before its last deref, so arithmetic placed after it
      // can use every one of them.
      b.cursor = nir_after_instr(&deref);
      // The outer indices are converted to the width of the innermost one, as both operands of an
      // addition must have the same size.
      const unsigned bits = deref.array_index.ssa->bit_size;
      nir_def* index = deref.array_index.ssa;
      unsigned below = 1;
      nir_deref_instr* level = &deref;
      dead.push_back(level);
      // For an array declared [2][3][4] and accessed as [i][j][k], `below` becomes 4 and then 12,
      // which gives k + 4j + 12i. The walk ends with `level` at the outermost array deref, whose
      // parent is what the flat deref indexes.
      for (; parent && parent->deref_type == nir_deref_type_array; level = parent, parent = parent->parent_deref()) {
        below *= glsl_type_length_of(parent->type);
        index = b.iadd(index, b.imul_imm(b.i2i(parent->array_index.ssa, bits), below));
        dead.push_back(parent);
      }
      nir_deref_instr* flat = b.deref_array(level->parent_deref(), index);
      nir_def_rewrite_uses_after(&deref.def, &flat->def, flat->def.parent_instr);
    }
    // Each chain was recorded from its end upwards, so a deref's user goes before the deref
    // itself. A level shared with another chain stays until that chain's users are gone too.
    for (nir_deref_instr* deref : dead) nir_deref_instr_remove_if_unused(deref);
    return !dead.empty();
  });
  // The fix-up has to wait until the chains are rewritten, because the index weights come from the
  // lengths in their old types.
  if (retyped || rewritten) nir_fixup_deref_types(nir);
  return retyped || rewritten;
}

bool zarn_lower_bindless_io(nir_shader* nir) {
  bool progress = false;
  for (nir_variable& var : nir->variables_of(nir_var_shader_in | nir_var_shader_out)) {
    // Variables already marked bindless are left alone, and the mark set below keeps the fact that
    // the two integers are a handle, which the new type no longer shows.
    if (var.data.bindless || !(var.type->is_sampler() || var.type->is_image())) continue;
    var.type = glsl_ivec2_type;
    var.data.bindless = true;
    progress = true;
  }
  if (progress) nir_fixup_deref_types(nir);
  return progress;
}

bool zarn_lower_ms_images(nir_shader* nir) {
  bool retyped = false;
  for (nir_variable& var : nir->variables_of(nir_var_uniform | nir_var_image)) {
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    if (!bare->is_image() || bare->sampler_dim != GLSL_SAMPLER_DIM_MS) continue;
    // The array levels around the image are put back as declared, and a multisampled array image
    // stays an array image in 2D.
    var.type = glsl_type_rewrap_arrays(
        glsl_image_type_get(GLSL_SAMPLER_DIM_2D, bare->sampler_array, bare->sampled_type), var.type);
    retyped = true;
  }
  if (!retyped) return false;
  nir_fixup_deref_types(nir);
  nir_run_intrinsic_pass(nir, nir_metadata_none, [](nir_builder& b, nir_intrinsic_instr& intr) {
    switch (intr.intrinsic) {
      case nir_intrinsic_image_deref_samples:
        nir_def_rewrite_uses(&intr.def, b.imm_int(0, intr.def.bit_size));
        nir_instr_remove(&intr);
        return true;
      case nir_intrinsic_image_deref_atomic:
      case nir_intrinsic_image_deref_atomic_swap:
      case nir_intrinsic_image_deref_load:
      case nir_intrinsic_image_deref_store:
        // The intrinsic carries a dimension of its own beside the variable's type, and the two
        // must agree after the retyping.
        if (intr.image_dim() != GLSL_SAMPLER_DIM_MS) return false;
        intr.set_image_dim(GLSL_SAMPLER_DIM_2D);
        return true;
      default: return false;
    }
  });
  return true;
}

bool zarn_lower_1d_shadow(const zarn_screen& screen, nir_shader* nir) {
  bool retyped = false;
  for (nir_variable& var : nir->variables_of(nir_var_uniform | nir_var_image)) {
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    if (!bare->is_sampler() || bare->sampler_dim != GLSL_SAMPLER_DIM_1D || !bare->sampler_shadow) continue;
    var.type = glsl_type_rewrap_arrays(
        glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, true, bare->sampler_array, bare->sampled_type), var.type);
    retyped = true;
  }
  if (!retyped) return false;
  nir_run_instruction_pass<nir_tex_instr>(nir, nir_metadata_control_flow, [&](nir_builder& b, nir_tex_instr& tex) {
    // The test uses the instruction's own dimension and shadow flag, not the variable it reads.
    if (tex.sampler_dim != GLSL_SAMPLER_DIM_1D || !tex.is_shadow) return false;
    // Ends the process before anything in the instruction is changed, as this combination has no
    // lowering here.
    if (tex.is_sparse && screen.need_2D_sparse) {
      log_level(log_severity::error, "VORL", "unhandled/unsupported 1D sparse texture!");
      std::abort();
    }
    tex.sampler_dim = GLSL_SAMPLER_DIM_2D;
    // Counts the new y coordinate: 1 becomes 2, and 2 becomes 3 for an array, where the layer is
    // the last component.
    tex.coord_components++;
    for (nir_tex_src_type type : {nir_tex_src_coord, nir_tex_src_offset, nir_tex_src_ddx, nir_tex_src_ddy}) {
      const int at = tex.src_index(type);
      if (at < 0) continue;
      nir_def* value = tex.src[at].ssa;
      if (value->num_components == tex.coord_components) continue;
      // An all-zero bit pattern is zero for integers and floats alike, so one constant serves
      // offsets as well as coordinates and derivatives.
      nir_def* zero = b.imm_int(0, value->bit_size);
      // The zero goes in as y: x becomes (x, 0), and an array coordinate (x, layer) becomes (x, 0,
      // layer), so that the layer stays last. Offsets and derivatives have no layer and take the
      // first form even in an array lookup.
      nir_src_rewrite(&tex.src[at], value->num_components == 1
                                        ? b.vec({value, zero})
                                        : b.vec({b.channel(value, 0), zero, b.channel(value, 1)}));
    }
    const unsigned old = tex.def.num_components;
    // Computed after the dimension has changed, so a size query now asks for the height as well,
    // while an ordinary lookup keeps its size.
    const unsigned wanted = nir_tex_instr_result_size(&tex) + (tex.is_sparse ? 1 : 0);
    if (old < wanted) {
      tex.def.num_components = uint8_t(wanted);
      b.cursor = nir_after_instr(&tex);
      // Drops the height again for the existing users: an array's size (width, height, layers) is
      // read back as components 0 and 2, a plain one as component 0.
      nir_def* kept = old == 2 ? b.swizzle(&tex.def, {0, 2}) : b.channel(&tex.def, 0);
      // Only uses after the new instruction are redirected; otherwise the swizzle would end up
      // reading its own result.
      nir_def_rewrite_uses_after(&tex.def, kept, kept->parent_instr);
    }
    return true;
  });
  nir_fixup_deref_types(nir);
  return true;
}

bool zarn_lower_bindless(nir_shader* nir, zarn_bindless_vars& vars, uint32_t bindless_set) {
  // One object serves the whole run, so that accesses of the same type in different places share a
  // variable.
  bindless_arrays arrays{nir, vars, bindless_set};
  return nir_run_instruction_pass(nir, nir_metadata_control_flow, [&](nir_builder& b, nir_instr& instr) {
    if (auto* tex = instr.as<nir_tex_instr>()) return arrays.lower_tex(b, *tex);
    if (auto* intr = instr.as<nir_intrinsic_instr>()) return arrays.lower_image(b, *intr);
    return false;
  });
}

}  // namespace brelind
