/*
 * Translates SPIR-V's sampled-image and texture instructions into NIR texture instructions. A
 * handle is an SSA value that gets cast to a typed deref, and a combined sampled image is a
 * two-component vector, image first and sampler second, which one path builds and the others
 * split. Sampling, fetches, gathers and queries share one long path: the opcode and image
 * dimension pick a NIR operation, the fixed operands become sources, the optional image operands
 * add sources and may change the operation, and the result type is checked last. Malformed input
 * ends the translation through vtn_fail_if instead of producing an instruction.
 */
#include "compiler/spirv/instructions/textures.h"

#include <bit>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/constant.h"
#include "compiler/nir/core/opcodes.h"
#include "compiler/nir/core/texture.h"
#include "compiler/spirv/instructions/images.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

// The enumerators are mask bits and not bit positions, so the cast alone gives a word to test
// against the operand mask.
constexpr uint32_t operand_bit(spv_image_operands operand) { return uint32_t(operand); }

constexpr uint32_t sign_extend_bit = operand_bit(spv_image_operands::SignExtend);
constexpr uint32_t zero_extend_bit = operand_bit(spv_image_operands::ZeroExtend);
constexpr unsigned gather_offset_count = 4;

// A handle must be a single def. Values kept in a variable, and composites, whose leaves are
// separate defs, are refused before def is read.
nir_def* handle_def(spirv_translation_state& b, uint32_t id) {
  vtn_ssa_value* value = vtn_ssa_value_of(b, id);
  vtn_fail_if(b, value->is_variable || !glsl_type_is_vector_or_scalar(value->type), "Expected a vector or scalar type");
  return value->def;
}

// The cast gives the untyped handle its GLSL type, which later code reads back from the deref.
// Storage images live in nir_var_image, textures in nir_var_uniform.
nir_deref_instr* image_cast(spirv_translation_state& b, nir_def* handle, const glsl_type* image) {
  return b.nb.deref_cast(handle, image->is_image() ? nir_var_image : nir_var_uniform, image);
}

// The bare sampler type says nothing about depth comparison; that comes from the opcode, through
// is_shadow in emit_texel_op.
nir_deref_instr* sampler_cast(spirv_translation_state& b, nir_def* handle) {
  return b.nb.deref_cast(handle, nir_var_uniform, glsl_bare_sampler_type());
}

// Starts from ACCESS_NONE, so an id without a matching decoration gives no access bits.
gl_access_qualifier nonuniform_of(spirv_translation_state& b, uint32_t id) {
  gl_access_qualifier access = ACCESS_NONE;
  vtn_walk_decorations(b, vtn_value_lookup(b, id), vtn_nonuniform_access, &access);
  return access;
}

// What rule_for decides from the opcode: the starting operation, which image operands may still
// change (tex to txb, txl to txd), and the result type where the query fixes it.
struct texop_rule {
  nir_texop op;
  nir_alu_type fixed_type;  // nir_type_invalid: from the result type
};

// These texts spell out the checked condition and are shared by several opcodes, so a change to
// sampleable or queryable must be made here too.
const char* const dim_message_a =
    "sampler_dim != GLSL_SAMPLER_DIM_BUF && sampler_dim != GLSL_SAMPLER_DIM_MS && sampler_dim != "
    "GLSL_SAMPLER_DIM_SUBPASS_MS";
const char* const dim_message_d =
    "sampler_dim == GLSL_SAMPLER_DIM_1D || sampler_dim == GLSL_SAMPLER_DIM_2D || sampler_dim == GLSL_SAMPLER_DIM_3D "
    "|| sampler_dim == GLSL_SAMPLER_DIM_CUBE";

bool dim_in(glsl_sampler_dim dim, std::initializer_list<glsl_sampler_dim> dims) {
  for (glsl_sampler_dim d : dims)
    if (d == dim) return true;
  return false;
}

// Picks the operation and checks the image's dimension by the instruction.
texop_rule rule_for(spirv_translation_state& b, spv_op opcode, glsl_sampler_dim dim, bool is_array) {
  using enum spv_op;
  // The text goes through "%s", so that it is never read as a format string itself.
  auto check = [&](bool ok, const char* message) { vtn_fail_if(b, !ok, "%s", message); };
  const bool sampleable = !dim_in(dim, {GLSL_SAMPLER_DIM_BUF, GLSL_SAMPLER_DIM_MS, GLSL_SAMPLER_DIM_SUBPASS_MS});
  const bool projectable =
      dim_in(dim, {GLSL_SAMPLER_DIM_1D, GLSL_SAMPLER_DIM_2D, GLSL_SAMPLER_DIM_3D, GLSL_SAMPLER_DIM_RECT});
  const bool queryable =
      dim_in(dim, {GLSL_SAMPLER_DIM_1D, GLSL_SAMPLER_DIM_2D, GLSL_SAMPLER_DIM_3D, GLSL_SAMPLER_DIM_CUBE});
  switch (opcode) {
    case OpImageSampleImplicitLod:
    case OpImageSampleDrefImplicitLod:
    case OpImageSparseSampleImplicitLod:
    case OpImageSparseSampleDrefImplicitLod: check(sampleable, dim_message_a); return {nir_texop_tex, nir_type_invalid};
    case OpImageSampleExplicitLod:
    case OpImageSampleDrefExplicitLod:
    case OpImageSparseSampleExplicitLod:
    case OpImageSparseSampleDrefExplicitLod: check(sampleable, dim_message_a); return {nir_texop_txl, nir_type_invalid};
    case OpImageSampleProjImplicitLod:
    case OpImageSampleProjDrefImplicitLod:
    case OpImageSampleProjExplicitLod:
    case OpImageSampleProjDrefExplicitLod: {
      check(projectable,
            "sampler_dim == GLSL_SAMPLER_DIM_1D || sampler_dim == GLSL_SAMPLER_DIM_2D || sampler_dim == "
            "GLSL_SAMPLER_DIM_3D || sampler_dim == GLSL_SAMPLER_DIM_RECT");
      // The projector is read from the component right after the coordinate, and the projective
      // instructions have no array layer to put between them.
      check(!is_array, "!is_array");
      // Only the choice between implicit and explicit level is made here; gradients also arrive as
      // txl and become txd once the Grad operand is seen.
      const bool explicit_lod = opcode == OpImageSampleProjExplicitLod || opcode == OpImageSampleProjDrefExplicitLod;
      return {explicit_lod ? nir_texop_txl : nir_texop_tex, nir_type_invalid};
    }
    case OpImageFetch:
    case OpImageSparseFetch:
      check(dim != GLSL_SAMPLER_DIM_CUBE, "sampler_dim != GLSL_SAMPLER_DIM_CUBE");
      // Multisampled fetches get their own operation, which is what later lets the Sample operand
      // through and refuses Lod.
      return {dim == GLSL_SAMPLER_DIM_MS ? nir_texop_txf_ms : nir_texop_txf, nir_type_invalid};
    case OpImageGather:
    case OpImageDrefGather:
    case OpImageSparseGather:
    case OpImageSparseDrefGather:
      check(dim_in(dim, {GLSL_SAMPLER_DIM_2D, GLSL_SAMPLER_DIM_CUBE, GLSL_SAMPLER_DIM_RECT}),
            "sampler_dim == GLSL_SAMPLER_DIM_2D || sampler_dim == GLSL_SAMPLER_DIM_CUBE || sampler_dim == "
            "GLSL_SAMPLER_DIM_RECT");
      return {nir_texop_tg4, nir_type_invalid};
    // Narrower than OpImageQuerySize below: rectangle, multisampled and buffer images have no mip
    // chain for a level operand to select from.
    case OpImageQuerySizeLod: check(queryable, dim_message_d); return {nir_texop_txs, nir_type_int32};
    case OpImageQuerySize:
      check(queryable || dim_in(dim, {GLSL_SAMPLER_DIM_RECT, GLSL_SAMPLER_DIM_MS, GLSL_SAMPLER_DIM_BUF}),
            "sampler_dim == GLSL_SAMPLER_DIM_1D || sampler_dim == GLSL_SAMPLER_DIM_2D || sampler_dim == "
            "GLSL_SAMPLER_DIM_3D || sampler_dim == GLSL_SAMPLER_DIM_CUBE || sampler_dim == GLSL_SAMPLER_DIM_RECT || "
            "sampler_dim == GLSL_SAMPLER_DIM_MS || sampler_dim == GLSL_SAMPLER_DIM_BUF");
      return {nir_texop_txs, nir_type_int32};
    case OpImageQueryLod: check(queryable, dim_message_d); return {nir_texop_lod, nir_type_float32};
    case OpImageQueryLevels: check(queryable, dim_message_d); return {nir_texop_query_levels, nir_type_int32};
    case OpImageQuerySamples:
      check(dim == GLSL_SAMPLER_DIM_MS, "sampler_dim == GLSL_SAMPLER_DIM_MS");
      return {nir_texop_texture_samples, nir_type_int32};
    case OpFragmentMaskFetchAMD:
    case OpFragmentFetchAMD:
      check(dim_in(dim, {GLSL_SAMPLER_DIM_MS, GLSL_SAMPLER_DIM_SUBPASS_MS}),
            "sampler_dim == GLSL_SAMPLER_DIM_MS || sampler_dim == GLSL_SAMPLER_DIM_SUBPASS_MS");
      // The mask is raw bits and always uint32, while the fetched fragment takes its type from the
      // result like any other texel.
      return opcode == OpFragmentMaskFetchAMD ? texop_rule{nir_texop_fragment_mask_fetch_amd, nir_type_uint32}
                                              : texop_rule{nir_texop_fragment_fetch_amd, nir_type_invalid};
    default: vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  }
}

// Opcodes whose result is a structure of a residency code and a texel. OpImageSparseTexelsResident
// is absent because it takes such a code and returns a boolean, and vtn_emit_texture_op handles it
// apart.
bool is_sparse(spv_op opcode) {
  using enum spv_op;
  switch (opcode) {
    case OpImageSparseSampleImplicitLod:
    case OpImageSparseSampleExplicitLod:
    case OpImageSparseSampleDrefImplicitLod:
    case OpImageSparseSampleDrefExplicitLod:
    case OpImageSparseFetch:
    case OpImageSparseGather:
    case OpImageSparseDrefGather: return true;
    default: return false;
  }
}

// These carry the depth reference in word 5, which also moves the operand mask from word 5 to word
// 6.
bool is_dref(spv_op opcode) {
  using enum spv_op;
  switch (opcode) {
    case OpImageSampleDrefImplicitLod:
    case OpImageSampleDrefExplicitLod:
    case OpImageSampleProjDrefImplicitLod:
    case OpImageSampleProjDrefExplicitLod:
    case OpImageDrefGather:
    case OpImageSparseSampleDrefImplicitLod:
    case OpImageSparseSampleDrefExplicitLod:
    case OpImageSparseDrefGather: return true;
    default: return false;
  }
}

bool is_projective(spv_op opcode) {
  using enum spv_op;
  return opcode == OpImageSampleProjImplicitLod || opcode == OpImageSampleProjExplicitLod ||
         opcode == OpImageSampleProjDrefImplicitLod || opcode == OpImageSampleProjDrefExplicitLod;
}

// For the opcodes let through here, word 4 is the coordinate. OpImageQuerySizeLod has its level in
// that word, and the other three queries have no operand after the image.
bool takes_coordinate(spv_op opcode) {
  using enum spv_op;
  return opcode != OpImageQuerySizeLod && opcode != OpImageQuerySize && opcode != OpImageQueryLevels &&
         opcode != OpImageQuerySamples;
}

// Asked before the image operands are applied, so txb and txd need no mention: they still are tex
// and txl at that point.
bool needs_sampler(nir_texop op) {
  return op == nir_texop_tex || op == nir_texop_txl || op == nir_texop_tg4 || op == nir_texop_lod;
}

// Where the operand mask is, after the fixed operands.
unsigned operand_mask_index(spv_op opcode) {
  using enum spv_op;
  // Words 0 to 3 are the opcode word, result type, result id and image. A plain sample has its
  // coordinate in word 4 and the mask in word 5; a depth reference, gather component or fragment
  // index takes word 5 and moves the mask to 6. The result may lie past the end of the
  // instruction, since the mask is optional.
  switch (opcode) {
    case OpImageQuerySize:
    case OpImageQueryLevels:
    case OpImageQuerySamples: return 4;
    case OpImageQuerySizeLod: return 5;
    case OpImageGather:
    case OpImageSparseGather:
    case OpFragmentFetchAMD: return 6;
    default: return is_dref(opcode) ? 6 : 5;
  }
}

// The gather offsets of a ConstOffsets constant.
void set_gather_offsets(spirv_translation_state& b, nir_tex_params& params, uint32_t id) {
  vtn_value* value = vtn_value_expect(b, id, vtn_value_type_constant);
  const vtn_type* type = value->type;
  const char* message = "ConstOffsets must be an array of size four of vectors of two integer components";
  vtn_fail_if(b, type->base_type != vtn_base_type_array || type->length != gather_offset_count, "%s", message);
  const vtn_type* element = type->array_element;
  vtn_fail_if(b,
              element->base_type != vtn_base_type_vector || element->length != 2 ||
                  !(element->type->is_signed_integer() || element->type->is_unsigned_integer()),
              "%s", message);
  const unsigned bits = element->type->bit_size();
  // The width decides which member of the constant is read below, so other widths are refused
  // first.
  vtn_fail_if(b, bits != 8 && bits != 16 && bits != 32 && bits != 64, "Unsupported bit size: %u", bits);
  // The loop below indexes the record and not the type, so the record's own element count is
  // checked as well.
  vtn_fail_if(b, value->constant->elements.size() < gather_offset_count, "%s", message);
  for (unsigned i = 0; i < gather_offset_count; ++i)
    for (unsigned c = 0; c < 2; ++c)
      params.tg4_offsets[i][c] = int8_t(nir_const_value_as_int(value->constant->elements[i]->values[c], bits));
}

nir_def* vector_or_scalar(spirv_translation_state& b, uint32_t id) { return vtn_def_of_id(b, id); }

}  // namespace

nir_deref_instr* vtn_image_deref_of_handle(spirv_translation_state& b, uint32_t id, gl_access_qualifier* access) {
  const vtn_type* type = vtn_value_type_of(b, id);
  vtn_fail_if(b, type->base_type != vtn_base_type_image, "type->base_type == vtn_base_type_image");
  nir_def* handle = handle_def(b, id);
  // Bits are added to what the caller already has, and each qualifier maps to its opposite:
  // read-only means non-writeable. With a null access the qualifier is not looked at, so an image
  // type without a valid one passes.
  if (access) switch (type->access_qualifier) {
      case spv_access_qualifier::ReadOnly: *access |= ACCESS_NON_WRITEABLE; break;
      case spv_access_qualifier::WriteOnly: *access |= ACCESS_NON_READABLE; break;
      case spv_access_qualifier::ReadWrite: break;
      default: vtn_abort_translation(b, "Invalid image access qualifier");
    }
  return image_cast(b, handle, type->glsl_image);
}

vtn_sampled_image_derefs vtn_sampled_image_derefs_of_handle(spirv_translation_state& b, uint32_t id) {
  const vtn_type* type = vtn_value_type_of(b, id);
  vtn_fail_if(b, type->base_type != vtn_base_type_sampled_image, "type->base_type == vtn_base_type_sampled_image");
  nir_def* handle = handle_def(b, id);
  // Channel 0 is the image and channel 1 the sampler, the order in which emit_sampled_image builds
  // the vector.
  vtn_fail_if(b, handle->num_components < 2, "A sampled image has an image and a sampler");
  nir_def* image = b.nb.channel(handle, 0);
  return {image_cast(b, image, type->image->glsl_image), sampler_cast(b, b.nb.channel(handle, 1))};
}

unsigned vtn_image_operand_index(spirv_translation_state& b, vtn_words w, unsigned mask_index,
                                 spv_image_operands operand) {
  // The mask word must exist; callers ask only for an operand whose bit they have found set.
  const uint32_t mask = w[mask_index];
  const uint32_t bit = operand_bit(operand);
  // Arguments follow the mask in ascending bit order, so the bits below this one count the
  // operands stored ahead of it.
  const uint32_t below = mask & (bit - 1);
  const uint32_t grad = operand_bit(spv_image_operands::Grad);
  // Grad is the one operand counted here with two words, hence the extra step past it. With the
  // mask in word 5 and Grad (0x4) and ConstOffset (0x8) set, ConstOffset has one bit below it and
  // that bit is Grad: 5 + 1 + 1 + 1 = 8, as words 6 and 7 hold the two derivatives.
  const unsigned index = mask_index + 1 + std::popcount(below) + ((below & grad) ? 1 : 0);
  // For Grad itself the second word must also be present, so a caller may read index + 1 without a
  // check of its own.
  vtn_fail_if(b, index + (bit == grad ? 1 : 0) >= w.size(),
              "Image op claims to have %s but does not enough following operands", spirv_name_image_operands(operand));
  return index;
}

nir_alu_type vtn_apply_sign_zero_extend(spirv_translation_state& b, nir_alu_type type, uint32_t operands) {
  const uint32_t extension = operands & (sign_extend_bit | zero_extend_bit);
  if (nir_alu_type_base(type) == nir_type_float) {
    vtn_fail_if(b, extension != 0, "SignExtend/ZeroExtend used on floating-point texel type");
    return type;
  }
  vtn_fail_if(b, extension == (sign_extend_bit | zero_extend_bit), "SignExtend and ZeroExtend both specified");
  // Only the signedness changes and the width stays: int32 with ZeroExtend becomes uint32, and
  // without either operand the type is returned as it came.
  const unsigned bits = nir_alu_type_size(type);
  if (extension == sign_extend_bit) return nir_alu_type(nir_type_int | bits);
  if (extension == zero_extend_bit) return nir_alu_type(nir_type_uint | bits);
  return type;
}

void vtn_check_image_dim(spirv_translation_state& b, const glsl_type* type, const char* what) {
  const glsl_sampler_dim dim = type->sampler_dim;
  vtn_fail_if(b, dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS,
              "%s must not have a Dim of SubpassData.", what);
  if (dim != GLSL_SAMPLER_DIM_BUF) return;
  vtn_fail_if(b, b.version >= spirv_version_1_6, "Starting with SPIR-V 1.6, %s must not have a Dim of Buffer.", what);
  // Before SPIR-V 1.6 a buffer dimension is only worth a warning, and translation goes on.
  vtn_log_warning(b, "%s should not have a Dim of Buffer.", what);
}

namespace {

void emit_sampled_image(spirv_translation_state& b, vtn_words w) {
  nir_deref_instr* image = vtn_image_deref_of_handle(b, w[3], nullptr);
  const vtn_type* sampler_type = vtn_value_type_of(b, w[4]);
  vtn_fail_if(b, sampler_type->base_type != vtn_base_type_sampler, "type->base_type == vtn_base_type_sampler");
  nir_deref_instr* sampler = sampler_cast(b, handle_def(b, w[4]));
  vtn_check_image_dim(b, image->type, "Type of Image operand of OpSampledImage");
  // The pair is non-uniform as soon as either half is. The flag is kept on the result's record
  // because the decorations sit on the two source ids, which users of the combined value do not
  // see.
  const gl_access_qualifier access = nonuniform_of(b, w[3]) | nonuniform_of(b, w[4]);
  vtn_fail_if(b, vtn_value_type_of(b, w[2])->base_type != vtn_base_type_sampled_image,
              "type->base_type == vtn_base_type_sampled_image");
  vtn_value* result = vtn_push_def(b, w[2], b.nb.vec({&image->def, &sampler->def}));
  result->is_nonuniform = access & ACCESS_NON_UNIFORM;
}

void emit_image(spirv_translation_state& b, vtn_words w) {
  const vtn_sampled_image_derefs derefs = vtn_sampled_image_derefs_of_handle(b, w[3]);
  const gl_access_qualifier access = nonuniform_of(b, w[3]);
  vtn_fail_if(b, vtn_value_type_of(b, w[2])->base_type != vtn_base_type_image,
              "type->base_type == vtn_base_type_image");
  // The result is the cast of channel 0, so the sampler half is dropped here. The NonUniform
  // decoration of the sampled image is carried over to the new record, as in emit_sampled_image.
  vtn_value* result = vtn_push_def(b, w[2], &derefs.image->def);
  result->is_nonuniform = access & ACCESS_NON_UNIFORM;
}

// Collects sources and parameters step by step and emits one instruction at the end. The order
// matters: the image operands rewrite params.op and later checks test the rewritten value, and the
// result size can be asked for only once the parameters are complete.
void emit_texel_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  const uint32_t image_id = w[3];
  // A plain image leaves sampler null, which is tested below both to refuse sampling without a
  // sampler and to choose the non-uniform flags.
  vtn_sampled_image_derefs derefs{};
  if (vtn_value_type_of(b, image_id)->base_type == vtn_base_type_sampled_image)
    derefs = vtn_sampled_image_derefs_of_handle(b, image_id);
  else
    derefs.image = vtn_image_deref_of_handle(b, image_id, nullptr);
  const glsl_type* image_type = derefs.image->type;
  nir_tex_params params;
  params.sampler_dim = image_type->sampler_dim;
  params.is_array = image_type->sampler_array;
  // Must come before rule_for, which refuses a multisampled image for this query and would end the
  // translation. Such an image has a single level, so the answer is the constant 1.
  if (opcode == spv_op::OpImageQueryLevels && params.sampler_dim == GLSL_SAMPLER_DIM_MS) {
    vtn_log_warning(b,
                    "OpImageQueryLevels 'Sampled Image' should have an MS of 0, but found MS of 1.  Replacing query "
                    "with constant value 1.");
    vtn_push_def(b, w[2], nb.imm_int(1));
    return;
  }

  const texop_rule rule = rule_for(b, opcode, params.sampler_dim, params.is_array);
  params.op = rule.op;

  std::vector<nir_tex_operand> sources = {{nir_tex_src_texture_deref, &derefs.image->def}};
  if (needs_sampler(params.op)) {
    vtn_fail_if(b, !derefs.sampler, "%s requires an image of type OpTypeSampledImage", spirv_name_op(opcode));
    sources.push_back({nir_tex_src_sampler_deref, &derefs.sampler->def});
  }

  if (takes_coordinate(opcode)) {
    nir_def* coordinate = vector_or_scalar(b, w[4]);
    unsigned needed = sampler_dim_coordinate_components(params.sampler_dim);
    // The layer counts as one more component, except for the level-of-detail query, where it plays
    // no part. A 2D array is sampled with three components and queried with two.
    if (params.is_array && params.op != nir_texop_lod) ++needed;
    vtn_fail_if(b, coordinate->num_components < needed,
                "Coordinate value passed has fewer components than sampler dimensionality.");
    // Surplus components are allowed and cut off. The uncut coordinate is kept, as the projector
    // is read from it below.
    nir_def* used = coordinate->num_components > needed ? nb.trim(coordinate, needed) : coordinate;
    const glsl_type* coordinate_type = vtn_value_type_of(b, w[4])->type;
    // Kernels may pass integer coordinates, which name whole texels. Converting and adding 0.5
    // points at the texel's centre: (3, 5) becomes (3.5, 5.5). The array layer is an index, so
    // layer 2 becomes 2.0 without the half.
    if (opcode == spv_op::OpImageSampleExplicitLod && !glsl_type_strip_arrays(coordinate_type)->is_any_float()) {
      vtn_fail_if(b, b.shader->info.stage != VORL_SHADER_KERNEL,
                  "Unless the Kernel capability is being used, the coordinate parameter OpImageSampleExplicitLod must "
                  "be floating point.");
      std::vector<nir_def*> components;
      for (unsigned i = 0; i < needed; ++i) {
        nir_def* c = nb.i2f(nb.channel(used, i), 32);
        components.push_back(params.is_array && i == needed - 1 ? c : nb.fadd(c, nb.imm_float(0.5)));
      }
      used = nb.vec(components);
    }
    params.coord_components = uint8_t(needed);
    sources.push_back({nir_tex_src_coord, used});
    if (is_projective(opcode)) {
      vtn_fail_if(b, coordinate->num_components <= needed, "The projective coordinate lacks its projector");
      // For a 2D image needed is 2, so component 2 of the original coordinate is the projector.
      sources.push_back({nir_tex_src_projector, nb.channel(coordinate, needed)});
    }
  }
  if (is_dref(opcode)) {
    params.is_shadow = true;
    sources.push_back({nir_tex_src_comparator, vector_or_scalar(b, w[5])});
  }
  // The component must be a constant, and the mask keeps it within the four channels 0 to 3.
  if (opcode == spv_op::OpImageGather || opcode == spv_op::OpImageSparseGather)
    params.gather_component = uint8_t(vtn_constant_uint(b, w[5]) & 3);
  // Here the level is a fixed operand in word 4, not one announced by the operand mask.
  if (opcode == spv_op::OpImageQuerySizeLod) sources.push_back({nir_tex_src_lod, vector_or_scalar(b, w[4])});
  if (opcode == spv_op::OpFragmentFetchAMD) sources.push_back({nir_tex_src_ms_index, vector_or_scalar(b, w[5])});

  const unsigned mask_index = operand_mask_index(opcode);
  // An instruction that ends before the mask has no image operands. Reading that as 0 makes every
  // has() false, so operand() never touches the missing word.
  const uint32_t operands = mask_index < w.size() ? w[mask_index] : 0;
  auto operand = [&](spv_image_operands which) { return vtn_image_operand_index(b, w, mask_index, which); };
  auto has = [&](spv_image_operands which) { return (operands & operand_bit(which)) != 0; };
  auto require = [&](bool ok, const char* message) { vtn_fail_if(b, !ok, "%s", message); };
  if (has(spv_image_operands::Bias)) {
    require(params.op == nir_texop_tex || params.op == nir_texop_tg4,
            "texop == nir_texop_tex || texop == nir_texop_tg4");
    // A gather stays tg4 and just gains the bias source. The change to txb has to precede the
    // MinLod check, which accepts txb.
    if (params.op == nir_texop_tex) params.op = nir_texop_txb;
    sources.push_back({nir_tex_src_bias, vector_or_scalar(b, w[operand(spv_image_operands::Bias)])});
  }
  if (has(spv_image_operands::Lod)) {
    // txf_ms is left out, since multisampled images have one level, and so is tex, whose level is
    // implicit.
    require(params.op == nir_texop_txl || params.op == nir_texop_txf || params.op == nir_texop_txs ||
                params.op == nir_texop_tg4,
            "texop == nir_texop_txl || texop == nir_texop_txf || texop == nir_texop_txs || texop == nir_texop_tg4");
    sources.push_back({nir_tex_src_lod, vector_or_scalar(b, w[operand(spv_image_operands::Lod)])});
  }
  if (has(spv_image_operands::Grad)) {
    require(params.op == nir_texop_txl, "texop == nir_texop_txl");
    // Explicit-level opcodes start as txl, and gradients make them txd. This also precedes the
    // MinLod check, which accepts txd but not txl.
    params.op = nir_texop_txd;
    const unsigned at = operand(spv_image_operands::Grad);
    sources.push_back({nir_tex_src_ddx, vector_or_scalar(b, w[at])});
    sources.push_back({nir_tex_src_ddy, vector_or_scalar(b, w[at + 1])});
  }
  const uint32_t offsets =
      operands & (operand_bit(spv_image_operands::ConstOffset) | operand_bit(spv_image_operands::Offset) |
                  operand_bit(spv_image_operands::ConstOffsets));
  // Offset and ConstOffset feed the same NIR source, and ConstOffsets replaces it with four
  // offsets in the parameters, so more than one would give conflicting offsets.
  vtn_fail_if(b, std::popcount(offsets) > 1,
              "At most one of the ConstOffset, Offset, and ConstOffsets image operands can be used on a given "
              "instruction.");
  if (has(spv_image_operands::Offset))
    sources.push_back({nir_tex_src_offset, vector_or_scalar(b, w[operand(spv_image_operands::Offset)])});
  if (has(spv_image_operands::ConstOffset))
    sources.push_back({nir_tex_src_offset, vector_or_scalar(b, w[operand(spv_image_operands::ConstOffset)])});
  if (has(spv_image_operands::ConstOffsets)) {
    require(params.op == nir_texop_tg4, "texop == nir_texop_tg4");
    set_gather_offsets(b, params, w[operand(spv_image_operands::ConstOffsets)]);
  }
  if (has(spv_image_operands::Sample)) {
    require(params.op == nir_texop_txf_ms, "texop == nir_texop_txf_ms");
    sources.push_back({nir_tex_src_ms_index, vector_or_scalar(b, w[operand(spv_image_operands::Sample)])});
  }
  if (has(spv_image_operands::MinLod)) {
    // A minimum level only makes sense where the level is computed, from implicit or given
    // derivatives, and not where txl names it outright.
    require(params.op == nir_texop_tex || params.op == nir_texop_txb || params.op == nir_texop_txd,
            "texop == nir_texop_tex || texop == nir_texop_txb || texop == nir_texop_txd");
    sources.push_back({nir_tex_src_min_lod, vector_or_scalar(b, w[operand(spv_image_operands::MinLod)])});
  }

  const vtn_type* result_type = vtn_expect_type(b, w[1]);
  const bool sparse = is_sparse(opcode);
  const glsl_type* texel_type = result_type->type;
  vtn_fail_if(b, !texel_type, "The result of %s must have a data type", spirv_name_op(opcode));
  // The declared result is a structure with the residency code in field 0 and the texel in field
  // 1. From here on texel_type means the texel alone, so that the checks below are the same for
  // both forms.
  if (sparse) {
    vtn_fail_if(b, !texel_type->is_struct_or_interface() || texel_type->length < 2,
                "glsl_type_is_struct_or_ifc(ret_type->type)");
    texel_type = glsl_struct_field_type_at(texel_type, 1);
  }
  vtn_fail_if(b, !glsl_type_is_vector_or_scalar(texel_type), "The texel type must be a vector or scalar");
  params.is_sparse = sparse;
  // A comparison gives one scalar when sampling, but a gather compares four texels and returns a
  // vector, which is not marked as the scalar form. This must be set before the result size is
  // computed.
  params.is_new_style_shadow = params.is_shadow && texel_type->vector_elements == 1;
  if (params.op == nir_texop_tg4 && !has(spv_image_operands::Lod) &&
      b.enabled_caps.get(spv_capability::ImageGatherBiasLodAMD))
    params.is_gather_implicit_lod = true;

  const gl_access_qualifier access = nonuniform_of(b, image_id);
  // Non-uniformity can come from a decoration on this id or from the flag that emit_sampled_image
  // or emit_image left on its record.
  const bool nonuniform = vtn_value_lookup(b, image_id)->is_nonuniform || (access & ACCESS_NON_UNIFORM);
  // The force option acts only where a sampler takes part; fetches and queries on a plain image
  // follow the module alone.
  if (derefs.sampler) {
    params.texture_non_uniform = params.sampler_non_uniform = b.options.force_texture_nonuniform || nonuniform;
  } else {
    params.texture_non_uniform = nonuniform;
  }

  if (rule.fixed_type != nir_type_invalid) {
    params.dest_type = rule.fixed_type;
  } else {
    const glsl_base_type sampled = image_type->sampled_type;
    // A sampled type of void accepts any texel type; otherwise the base types must agree exactly,
    // signedness included.
    vtn_fail_if(b, sampled != GLSL_TYPE_VOID && texel_type->base_type != sampled,
                "SPIR-V return type mismatches image type. This is only valid for untyped images (OpenCL).");
    params.dest_type = vtn_apply_sign_zero_extend(
        b, nir_alu_type(nir_alu_type_for_glsl_base_type(texel_type->base_type) | 32), operands);
  }
  // The size counts texel components only. The residency code of a sparse result comes on top of
  // it.
  const unsigned size = nir_tex_instr_result_size(&params);
  vtn_fail_if(b, texel_type->vector_elements != size,
              "glsl_get_vector_elements(ret_type->type) == nir_tex_instr_result_size(instr)");

  // Operands of the wrong shape would make an invalid instruction.
  const unsigned dim_components = sampler_dim_coordinate_components(params.sampler_dim);
  // Handles and the coordinate were checked where they were added and are skipped. Offsets and
  // derivatives have one component per dimension without the layer, so a 2D array wants two
  // although its coordinate has three.
  for (const nir_tex_operand& source : sources) {
    unsigned wanted = 0;
    switch (source.type) {
      case nir_tex_src_projector:
      case nir_tex_src_comparator:
      case nir_tex_src_bias:
      case nir_tex_src_lod:
      case nir_tex_src_min_lod:
      case nir_tex_src_ms_index: wanted = 1; break;
      case nir_tex_src_offset:
      case nir_tex_src_ddx:
      case nir_tex_src_ddy: wanted = dim_components; break;
      default: continue;
    }
    vtn_fail_if(b, source.value->num_components != wanted, "An image operand of %s has %u components, not %u",
                spirv_name_op(opcode), unsigned(source.value->num_components), wanted);
  }
  nir_def* result = nb.tex(params, sources);
  if (!sparse) {
    vtn_push_def(b, w[2], result);
    return;
  }
  // NIR returns the texel first and the residency code after it, the reverse of the SPIR-V
  // structure. For a four-component texel, channels 0 to 3 go to field 1 and channel 4 goes to
  // field 0.
  vtn_ssa_value* value = vtn_ssa_value_create(b, result_type->type);
  value->elems[0]->def = nb.channel(result, size);
  value->elems[1]->def = nb.trim(result, size);
  vtn_push_ssa_value(b, w[2], value);
}

}  // namespace

void vtn_emit_texture_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpSampledImage: emit_sampled_image(b, w); return;
    case spv_op::OpImage: emit_image(b, w); return;
    case spv_op::OpImageSparseTexelsResident:
      // The residency code is turned into a one-bit boolean; no image handle is involved, so this
      // bypasses emit_texel_op.
      vtn_push_def(b, w[2],
                   b.nb.is_sparse_texels_resident(vector_or_scalar(b, w[3]), {.components = 1, .bit_size = 1}));
      return;
    default: emit_texel_op(b, opcode, w);
  }
}

void vtn_route_image_query(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  const vtn_type* type = vtn_value_type_of(b, w[3]);
  vtn_fail_if(b, type->base_type != vtn_base_type_image, "image_type->base_type == vtn_base_type_image");
  // The same query opcodes serve storage images and textures, and only the operand's type tells
  // them apart. Word 3 must be a plain image here; a combined sampled image fails the check above.
  if (type->glsl_image->is_image()) return vtn_emit_image_op(b, opcode, w);
  vtn_fail_if(b, !type->glsl_image->is_texture(), "glsl_type_is_texture(image_type->glsl_image)");
  vtn_emit_texture_op(b, opcode, w);
}

}  // namespace brelind
