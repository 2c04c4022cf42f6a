// Texture instructions and image intrinsics. Gathers and samples take the sampled image; fetches and queries the
// image inside it.
#include "compiler/nir/core/texture.h"
#include "drivers/zarn/compiler/emit_context.h"

namespace brelind {
namespace {

using enum spv_op;

// Holds the operands of one texture instruction as SPIR-V ids, gathered by collect_sources before
// spirv_emit_tex emits the lookup. SPIR-V has no id 0, so a zero field means the instruction did
// not bring that source.
struct tex_sources {
  spirv_image_operands operands;
  unsigned coord_components = 0;
  nir_variable* texture = nullptr;
  uint32_t texture_deref = 0;
  // The id of an integer value, not the index itself. A constant index of 0 still has a nonzero id
  // and so still goes through the access chain.
  uint32_t texture_index = 0;
};

uint32_t src_as(spirv_emit_context& ctx, const nir_src& src, nir_alu_type base) {
  return spirv_get_src_as(ctx, *src.ssa, base);
}

// Fills `s` from the sources, which may come in any order because each writes its own field. False
// means the reason was already reported through spirv_unsupported and the caller must stop before
// using `s`.
bool collect_sources(spirv_emit_context& ctx, nir_tex_instr& tex, tex_sources& s) {
  // Fetches address texels by integer coordinate and integer level, and size queries take an
  // integer level too. The other lookups use floating point for both.
  const bool integer = tex.op == nir_texop_txf || tex.op == nir_texop_txf_ms || tex.op == nir_texop_txs;
  spirv_image_operands& o = s.operands;
  for (nir_tex_src& src : tex.src) {
    switch (src.src_type) {
      case nir_tex_src_coord:
        o.coord = src_as(ctx, src, integer && tex.op != nir_texop_txs ? nir_type_int : nir_type_float);
        s.coord_components = src.ssa->num_components;
        break;
      case nir_tex_src_projector: o.proj = src_as(ctx, src, nir_type_float); break;
      case nir_tex_src_comparator: o.dref = src_as(ctx, src, nir_type_float); break;
      case nir_tex_src_offset:
        // SPIR-V's ConstOffset operand must be a constant instruction, so a constant offset is
        // rebuilt from its values instead of reusing the source's id. One component stays a
        // scalar, since SPIR-V has no vector of one. An offset known only at run time goes to
        // `offset`, which costs an extra capability later.
        if (src.ssa->is_const()) {
          std::vector<uint32_t> parts;
          for (unsigned c = 0; c < src.ssa->num_components; c++)
            parts.push_back(spirv_builder_const_int(ctx.b, src.ssa->bit_size, src.ssa->const_int(c)));
          o.const_offset =
              parts.size() == 1
                  ? parts[0]
                  : spirv_builder_const_composite(
                        ctx.b, spirv_value_type(ctx, nir_type_int, parts.size(), src.ssa->bit_size), parts);
        } else {
          o.offset = src_as(ctx, src, nir_type_int);
        }
        break;
      case nir_tex_src_bias: o.bias = src_as(ctx, src, nir_type_float); break;
      case nir_tex_src_lod: o.lod = src_as(ctx, src, integer ? nir_type_int : nir_type_float); break;
      case nir_tex_src_min_lod: o.min_lod = src_as(ctx, src, nir_type_float); break;
      case nir_tex_src_ms_index: o.sample = src_as(ctx, src, nir_type_int); break;
      case nir_tex_src_ddx: o.dx = src_as(ctx, src, nir_type_float); break;
      case nir_tex_src_ddy: o.dy = src_as(ctx, src, nir_type_float); break;
      case nir_tex_src_texture_deref: {
        // The cast gives null when the source is not a deref. The texture then stays null and the
        // check after the loop reports it.
        nir_deref_instr* deref = src.ssa->as<nir_deref_instr>();
        s.texture = deref ? deref->root_variable() : nullptr;
        s.texture_deref = ctx.ssa_ids[src.ssa->index];
        break;
      }
      // The sampler needs no operand of its own: spirv_emit_tex loads a combined image and sampler
      // through the texture's variable.
      case nir_tex_src_sampler_deref: break;
      case nir_tex_src_texture_offset: s.texture_index = src_as(ctx, src, nir_type_int); break;
      case nir_tex_src_sampler_offset:
      case nir_tex_src_sampler_handle: break;
      default: spirv_unsupported(ctx, "texture source: %d\n", int(src.src_type)); return false;
    }
  }
  // The variable supplies the image type, the choice between sampled and plain image, and the
  // precision, so nothing can be emitted without it.
  if (!s.texture) {
    spirv_unsupported(ctx, "texture without a variable\n");
    return false;
  }
  return true;
}

// Appends the projector to the coordinate.
uint32_t projective_coord(spirv_emit_context& ctx, const tex_sources& s) {
  // A 2D coordinate (s, t) with projector q becomes (s, t, q). The coordinate may have at most
  // three components, because an ordinary SPIR-V vector ends at four.
  spirv_builder& b = ctx.b;
  const uint32_t float32 = spirv_builder_type_float(b, 32);
  std::vector<uint32_t> parts;
  // A scalar has no components to extract, so a 1D coordinate goes into the pair directly.
  if (s.coord_components == 1) {
    parts = {s.operands.coord, s.operands.proj};
  } else {
    for (uint32_t c = 0; c < s.coord_components; c++) {
      const uint32_t index[] = {c};
      parts.push_back(spirv_builder_emit_composite_extract(b, float32, s.operands.coord, index));
    }
    parts.push_back(s.operands.proj);
  }
  return spirv_builder_emit_composite_construct(b, spirv_builder_type_vector(b, float32, parts.size()), parts);
}

// Buffers, multisampled images and subpass inputs have a single level, and SPIR-V does not allow a
// Lod operand on them. spirv_emit_tex clears the level for these, and the size query asks without
// one.
bool drops_lod(glsl_sampler_dim dim) {
  return dim == GLSL_SAMPLER_DIM_BUF || dim == GLSL_SAMPLER_DIM_MS || dim == GLSL_SAMPLER_DIM_SUBPASS ||
         dim == GLSL_SAMPLER_DIM_SUBPASS_MS;
}

// SPIR-V has one reduced precision, RelaxedPrecision, so medium and low are treated alike.
bool relaxed(const nir_variable& var) {
  return var.data.precision == GLSL_PRECISION_MEDIUM || var.data.precision == GLSL_PRECISION_LOW;
}

// True only for a level known to be 0 at translation time. A missing level and one computed at run
// time both give false.
bool lod_is_zero(const nir_tex_instr& tex) {
  for (const nir_tex_src& src : tex.src)
    if (src.src_type == nir_tex_src_lod) return src.ssa->is_const() && src.ssa->const_uint() == 0;
  return false;
}

// Vulkan leaves the size of a level past the view's last undefined; such a level, or a negative one, has size 0.
uint32_t zero_past_last_level(spirv_emit_context& ctx, uint32_t image, uint32_t lod, uint32_t size,
                              const nir_tex_instr& tex) {
  spirv_builder& b = ctx.b;
  const unsigned components = tex.def.num_components;
  // With 5 levels, a lod of 4 passes the unsigned comparison and keeps its size, while 5 fails and
  // gives 0. A lod of -1 reads as 4294967295, fails as well and also gives 0, so one comparison
  // covers both ends.
  const uint32_t levels = spirv_builder_emit_image_query_levels(b, spirv_uint_type(ctx, 1, 32), image);
  const uint32_t bool_type = spirv_builder_type_bool(b);
  uint32_t present = spirv_builder_emit_op(b, OpULessThan, bool_type, lod, levels);  // negative levels wrap past it
  // Before SPIR-V 1.4, OpSelect on vectors needs a condition with as many components as the
  // values, so the single answer is repeated. A 2D size uses (present, present).
  if (components > 1) {
    const std::vector<uint32_t> each(components, present);
    present = spirv_builder_emit_composite_construct(b, spirv_builder_type_vector(b, bool_type, components), each);
  }
  const nir_alu_type base = nir_alu_type_base(tex.dest_type);
  const uint32_t zero =
      spirv_splat_const(ctx, base, components, tex.def.bit_size, nir_const_value_for_int(0, tex.def.bit_size));
  return spirv_builder_emit_op(b, OpSelect, spirv_value_type(ctx, base, components, tex.def.bit_size), present, size,
                               zero);
}

}  // namespace

// Takes apart the structure that a sparse lookup returns: member 0 is the residency code, member 1
// the texel. Texture lookups and image loads share it. `texel_width` is the width the instruction
// returned and `wanted` is the destination's component count without the residency one. The texel
// must have the destination's bit size, because its components are extracted as that type.
uint32_t spirv_split_sparse(spirv_emit_context& ctx, uint32_t result, uint32_t texel_type, unsigned texel_width,
                            const nir_def& dest, unsigned wanted, nir_alu_type base) {
  spirv_builder& b = ctx.b;
  const uint32_t zero[] = {0}, one[] = {1};
  // The code is filed under the destination's index, apart from the value returned here. When the
  // record is empty there is no slot to write, and the code is not extracted.
  if (!ctx.ssa_residency.empty())
    ctx.ssa_residency[dest.index] = spirv_builder_emit_composite_extract(b, spirv_uint_type(ctx, 1, 32), result, zero);
  const uint32_t texel = spirv_builder_emit_composite_extract(b, texel_type, result, one);
  // SPIR-V has no vector of five: a full texel stands alone, a shorter one keeps a placeholder where the residency
  // component goes, which is_sparse_resident_zarn reads from its own record.
  if (wanted == 4) return texel;
  std::vector<uint32_t> parts;
  const uint32_t scalar = spirv_value_type(ctx, base, 1, dest.bit_size);
  // With `wanted` at 2 and a four-component texel the result is (x, y, 0), three components to
  // match the destination. A scalar texel cannot be extracted from and is used whole.
  for (uint32_t c = 0; c < wanted; c++) {
    const uint32_t index[] = {c};
    parts.push_back(texel_width == 1 ? texel : spirv_builder_emit_composite_extract(b, scalar, texel, index));
  }
  parts.push_back(spirv_splat_const(ctx, base, 1, dest.bit_size, nir_const_value_for_int(0, dest.bit_size)));
  return spirv_builder_emit_composite_construct(b, spirv_value_type(ctx, base, parts.size(), dest.bit_size), parts);
}

// Translates one texture instruction: gather the sources, load the image, settle the operands,
// emit the lookup, then fit the result to the destination. The operands must be settled before the
// switch, since each case reads them as they stand. The early returns store no result and come
// after a report through spirv_unsupported.
void spirv_emit_tex(spirv_emit_context& ctx, nir_tex_instr& tex) {
  tex_sources s;
  if (!collect_sources(ctx, tex, s)) return;
  spirv_builder& b = ctx.b;
  spirv_image_operands& o = s.operands;
  const uint32_t image_type = spirv_image_type(ctx, *s.texture);
  const bool sampled_dim = spirv_is_sampled(*s.texture);
  // The loaded type must match what the variable's pointer points to: a sampled image for textures
  // read through a sampler, the bare image otherwise.
  const uint32_t loaded_type = sampled_dim ? spirv_builder_type_sampled_image(b, image_type) : image_type;
  uint32_t deref = s.texture_deref;
  // For an arrayed texture with a separate index, this steps from the array's pointer to the
  // element's. Without an index the deref already names the image to load.
  if (s.texture_index) {
    const uint32_t index[] = {s.texture_index};
    deref = spirv_builder_emit_access_chain(
        b, spirv_builder_type_pointer(b, spv_storage_class::UniformConstant, loaded_type), deref, index);
  }
  const uint32_t loaded = spirv_builder_emit_load(b, loaded_type, deref);
  // A lambda, so that the instruction taking the image out of the sampled image is emitted only
  // for operations that need it. Each call emits another one, which is why the size query keeps
  // the id in a local.
  const auto image_of = [&] { return sampled_dim ? spirv_builder_emit_image(b, image_type, loaded) : loaded; };

  const nir_alu_type base = nir_alu_type_base(tex.dest_type);
  // The destination of a sparse lookup counts the residency code as its last component; the texel
  // does not have it. A destination of 5 therefore means a texel of 4.
  const unsigned components = tex.def.num_components - (tex.is_sparse ? 1 : 0);
  const uint32_t dest_type = spirv_value_type(ctx, base, components, tex.def.bit_size);
  if (nir_tex_instr_is_query(&tex)) spirv_builder_emit_cap(b, spv_capability::ImageQuery);
  // Clearing comes first, so a single-level image cannot be given a level by the branch below it.
  // That branch serves stages without implicit derivatives: a plain lookup with no level of its
  // own reads level 0.0, when the context asks for this.
  if (drops_lod(tex.sampler_dim))
    o.lod = 0;
  else if (ctx.stage != VORL_SHADER_FRAGMENT && tex.op == nir_texop_tex && !o.lod && ctx.implicit_lod_outside_fs)
    o.lod = spirv_builder_const_float(b, 32, 0.0);
  // The projector stays set: it selects the projective form and travels as the coordinate's last component.
  if (o.proj && o.coord) o.coord = projective_coord(ctx, s);
  o.sparse = tex.is_sparse;
  // Texels are produced in 32 bits and spirv_split_sparse extracts them in the destination's
  // width, so the two must agree. The conversion at the end of the default case cannot repair a
  // sparse result.
  if (tex.is_sparse && tex.def.bit_size != 32) {
    spirv_unsupported(ctx, "sparse texture with a %u-bit result\n", unsigned(tex.def.bit_size));
    return;
  }

  uint32_t result = 0;
  switch (tex.op) {
    case nir_texop_txs: {
      const bool has_levels = !drops_lod(tex.sampler_dim) && tex.sampler_dim != GLSL_SAMPLER_DIM_RECT;
      // SPIR-V sizes a sampled image with mipmaps only at a given level, so a query without one
      // asks for level 0. Images without levels are queried with no level at all.
      const uint32_t lod = o.lod ? o.lod : has_levels ? spirv_uint_const(ctx, 0) : 0;
      const uint32_t image = image_of();
      result = spirv_builder_emit_image_query_size(b, dest_type, image, lod);
      // A view has at least one level, so a constant level 0 is known to exist and the comparison
      // is left out. Without an explicit level there is nothing to check either.
      if (o.lod && has_levels && !lod_is_zero(tex)) result = zero_past_last_level(ctx, image, o.lod, result, tex);
      break;
    }
    // OpImageQueryLod depends on the sampler's state, so it takes the sampled image and not the
    // image inside it.
    case nir_texop_lod: result = spirv_builder_emit_image_query_lod(b, dest_type, loaded, o.coord); break;
    case nir_texop_query_levels: result = spirv_builder_emit_image_query_levels(b, dest_type, image_of()); break;
    case nir_texop_texture_samples:
      result = spirv_builder_emit_op(b, OpImageQuerySamples, dest_type, image_of());
      break;
    default: {
      // A depth comparison gives one value. A legacy shadow lookup that still asks for a vector (its stage has no
      // depth texture mode swizzle to apply) gives that value in every component, as a fragment shader's does
      // without a swizzle.
      const bool legacy_shadow = tex.is_shadow && tex.op != nir_texop_tg4 && !tex.is_sparse && components > 1;
      // The lookup itself returns 32-bit components whatever the destination's width; a
      // floating-point destination of another width is converted after it.
      const uint32_t texel_type = spirv_value_type(ctx, base, legacy_shadow ? 1 : components, 32);
      if (o.offset) spirv_builder_emit_cap(b, spv_capability::ImageGatherExtended);
      if (o.min_lod) spirv_builder_emit_cap(b, spv_capability::MinLod);
      if (tex.op == nir_texop_txf || tex.op == nir_texop_txf_ms) {
        result = spirv_builder_emit_image_fetch(b, texel_type, image_of(), o);
      } else if (tex.op == nir_texop_tg4) {
        if (o.const_offset) spirv_builder_emit_cap(b, spv_capability::ImageGatherExtended);
        // Gathers read through the sampler, so they take the sampled image.
        result = spirv_builder_emit_image_gather(b, texel_type, loaded, o, spirv_uint_const(ctx, tex.gather_component));
      } else {
        // SPIR-V allows MinLod only where the level is implicit or comes from gradients, so a
        // lookup with an explicit level must not carry it.
        if (tex.op == nir_texop_txl) o.min_lod = 0;
        result = spirv_builder_emit_image_sample(b, texel_type, loaded, o);
      }
      // This has to come before the steps below, while `result` still names the lookup; they
      // replace it with the id of a composite or a conversion.
      if (relaxed(*s.texture)) spirv_builder_emit_decoration(b, result, spv_decoration::RelaxedPrecision);
      if (legacy_shadow)
        result = spirv_builder_emit_composite_construct(b, spirv_value_type(ctx, base, components, 32),
                                                        std::vector<uint32_t>(components, result));
      if (tex.is_sparse) result = spirv_split_sparse(ctx, result, texel_type, components, tex.def, components, base);
      if (tex.def.bit_size != 32) result = spirv_builder_emit_op(b, OpFConvert, dest_type, result);
      break;
    }
  }
  spirv_store_def(ctx, tex.def, result, base);
}

namespace {

// How many coordinates address one texel: 1 for a buffer, 2 for a 2D image, 3 for a 2D array.
// Cubes take 3 whether arrayed or not, because face and layer share the third coordinate. The size
// query starts from the same count.
unsigned image_coord_components(const glsl_type* bare) {
  unsigned n = 2;
  switch (bare->sampler_dim) {
    case GLSL_SAMPLER_DIM_1D:
    case GLSL_SAMPLER_DIM_BUF: n = 1; break;
    case GLSL_SAMPLER_DIM_3D:
    case GLSL_SAMPLER_DIM_CUBE: n = 3; break;
    default: n = 2; break;
  }
  if (bare->sampler_array && bare->sampler_dim != GLSL_SAMPLER_DIM_CUBE) n++;
  return n;
}

constexpr unsigned image_texel_components = 4;

// The first `count` components of a 32-bit vector of `width`.
uint32_t first_components(spirv_emit_context& ctx, uint32_t value, nir_alu_type base, unsigned width, unsigned count) {
  if (count == width) return value;
  const uint32_t type = spirv_value_type(ctx, base, count, 32);
  // A shuffle yields a vector of at least two components, so a single one has to be extracted. For
  // a count of 2 the shuffle picks indices 0 and 1.
  if (count == 1) {
    const uint32_t index[] = {0};
    return spirv_builder_emit_composite_extract(ctx.b, type, value, index);
  }
  std::vector<uint32_t> components;
  for (uint32_t c = 0; c < count; c++) components.push_back(c);
  return spirv_builder_emit_vector_shuffle(ctx.b, type, value, value, components);
}

bool is_multisampled(const glsl_type* bare) {
  return bare->sampler_dim == GLSL_SAMPLER_DIM_MS || bare->sampler_dim == GLSL_SAMPLER_DIM_SUBPASS_MS;
}

// Fits the coordinate to the count that the image takes, since the source may be wider or
// narrower. A four-component source for a 2D image keeps (x, y); a two-component one for a 2D
// array becomes (x, y, 0).
uint32_t image_coord(spirv_emit_context& ctx, const nir_def& coord, const glsl_type* bare) {
  spirv_builder& b = ctx.b;
  // Input attachments are read at the fragment's own position, named by the integer coordinate (0, 0).
  if (bare->sampler_dim == GLSL_SAMPLER_DIM_SUBPASS || bare->sampler_dim == GLSL_SAMPLER_DIM_SUBPASS_MS)
    return spirv_splat_const(ctx, nir_type_int, 2, 32, nir_const_value_for_int(0, 32));
  const unsigned needed = image_coord_components(bare);
  // The coordinate keeps the base type it was stored with, so its id can be used as it is and the
  // pieces taken from it need no bitcast.
  const nir_alu_type base = spirv_stored_base(ctx, coord);
  const uint32_t id = ctx.ssa_ids[coord.index];
  if (needed == coord.num_components) return id;
  if (needed == 1)
    return spirv_builder_emit_vector_extract(b, spirv_value_type(ctx, base, 1, coord.bit_size), id,
                                             spirv_uint_const(ctx, 0));
  const uint32_t type = spirv_value_type(ctx, base, needed, coord.bit_size);
  // Equal counts have returned above, so this only narrows.
  if (needed <= coord.num_components) {
    std::vector<uint32_t> components;
    for (uint32_t c = 0; c < needed; c++) components.push_back(c);
    return spirv_builder_emit_vector_shuffle(b, type, id, id, components);
  }
  std::vector<uint32_t> parts;
  const uint32_t scalar = spirv_value_type(ctx, base, 1, coord.bit_size);
  for (uint32_t c = 0; c < needed; c++) {
    const uint32_t index[] = {c};
    // Components the source lacks are filled with zero. A scalar source supplies component 0
    // directly, as it cannot be extracted from.
    if (c >= coord.num_components)
      parts.push_back(spirv_splat_const(ctx, base, 1, coord.bit_size, nir_const_value_for_int(0, coord.bit_size)));
    else
      parts.push_back(coord.num_components == 1 ? id : spirv_builder_emit_composite_extract(b, scalar, id, index));
  }
  return spirv_builder_emit_composite_construct(b, type, parts);
}

}  // namespace

// Returns false only for an intrinsic that is not one of these, leaving it to the caller. True
// means it was dealt with here, which includes the case where it was reported as unsupported, so
// true does not promise that a result was stored.
bool spirv_emit_image_intrinsic(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  switch (intr.intrinsic) {
    case nir_intrinsic_image_deref_load:
    case nir_intrinsic_image_deref_sparse_load:
    case nir_intrinsic_image_deref_store:
    case nir_intrinsic_image_deref_atomic:
    case nir_intrinsic_image_deref_atomic_swap:
    case nir_intrinsic_image_deref_size:
    case nir_intrinsic_image_deref_samples: break;
    default: return false;
  }
  spirv_builder& b = ctx.b;
  nir_deref_instr& deref = *intr.deref();
  nir_variable* var = deref.root_variable();
  if (!var) {
    spirv_unsupported(ctx, "image without a variable\n");
    return true;
  }
  // The image type describes one image, so array levels are stripped from the variable's type.
  // `deref_id` comes from the full deref and already points at the chosen element.
  const glsl_type* bare = glsl_type_strip_arrays(var->type);
  const uint32_t image_type = spirv_image_type(ctx, *var);
  const uint32_t deref_id = ctx.ssa_ids[deref.def.index];
  // Texels are read, written and exchanged in the image's own sampled type, as SPIR-V requires.
  // Source values are fetched in that base, and loaded or atomic results are stored with it.
  const nir_alu_type sampled_base = nir_alu_type_base(nir_alu_type_for_glsl_base_type(bare->sampled_type));
  const bool multisampled = is_multisampled(bare);
  switch (intr.intrinsic) {
    case nir_intrinsic_image_deref_load:
    case nir_intrinsic_image_deref_sparse_load: {
      const bool sparse = intr.intrinsic == nir_intrinsic_image_deref_sparse_load;
      const uint32_t image = spirv_builder_emit_load(b, image_type, deref_id);
      const uint32_t coord = image_coord(ctx, *intr.src[1].ssa, bare);
      // The Sample operand is allowed only on multisampled images, so for others the sample source
      // is ignored and zero stands for no operand.
      const uint32_t sample = multisampled ? spirv_get_src_as(ctx, *intr.src[2].ssa, nir_type_int) : 0;
      // The residency code is a component of the destination, not of the texel.
      const unsigned components = intr.def.num_components - (sparse ? 1 : 0);
      // Vulkan reads images as four components; the destination takes the first of them.
      const uint32_t texel_type = spirv_value_type(ctx, sampled_base, image_texel_components, 32);
      uint32_t result = spirv_builder_emit_image_read(b, texel_type, image, coord, 0, sample, 0, sparse);
      // A sparse load with a destination of 2 wants one texel component: the read returns four,
      // and the split gives (x, 0) with the residency code filed apart.
      if (sparse) {
        result =
            spirv_split_sparse(ctx, result, texel_type, image_texel_components, intr.def, components, sampled_base);
      } else {
        if (relaxed(*var)) spirv_builder_emit_decoration(b, result, spv_decoration::RelaxedPrecision);
        result = first_components(ctx, result, sampled_base, image_texel_components, components);
      }
      spirv_store_def(ctx, intr.def, result, sampled_base);
      return true;
    }
    case nir_intrinsic_image_deref_store: {
      const uint32_t image = spirv_builder_emit_load(b, image_type, deref_id);
      const uint32_t coord = image_coord(ctx, *intr.src[1].ssa, bare);
      const uint32_t sample = multisampled ? spirv_get_src_as(ctx, *intr.src[2].ssa, nir_type_int) : 0;
      const uint32_t texel = spirv_get_src_as(ctx, *intr.src[3].ssa, sampled_base);
      spirv_builder_emit_image_write(b, image, coord, texel, 0, sample, 0);
      return true;
    }
    case nir_intrinsic_image_deref_atomic:
    case nir_intrinsic_image_deref_atomic_swap: {
      const nir_atomic_op op = intr.atomic_op();
      const nir_alu_type base = sampled_base;
      const uint32_t coord = image_coord(ctx, *intr.src[1].ssa, bare);
      // Unlike a read or a write, OpImageTexelPointer always takes a sample, and it must be the
      // constant 0 for a single-sampled image. Hence a real constant here instead of a zero id.
      const uint32_t sample =
          multisampled ? spirv_get_src_as(ctx, *intr.src[2].ssa, nir_type_int) : spirv_uint_const(ctx, 0);
      const uint32_t scalar = spirv_value_type(ctx, base, 1, intr.def.bit_size);
      // The builder makes the Image pointer type of the texel.
      const uint32_t pointer = spirv_builder_emit_image_texel_pointer(b, scalar, deref_id, coord, sample);
      // The operand is read in the same base as the pointed-to scalar, since an atomic's value
      // must have the type of the texel it changes. Only the swap form has a second operand, in
      // source 4.
      const uint32_t data = spirv_get_src_as(ctx, *intr.src[3].ssa, base);
      const uint32_t swap =
          intr.intrinsic == nir_intrinsic_image_deref_atomic_swap ? spirv_get_src_as(ctx, *intr.src[4].ssa, base) : 0;
      (void)op;
      spirv_store_def(ctx, intr.def, spirv_emit_atomic(ctx, intr.atomic_op(), pointer, data, swap, intr.def, base),
                      base);
      return true;
    }
    case nir_intrinsic_image_deref_size: {
      spirv_builder_emit_cap(b, spv_capability::ImageQuery);
      unsigned n = image_coord_components(bare);
      // A cube's size is width and height, one component fewer than its coordinate. A cube array
      // keeps 3, the last being the layer count.
      if (bare->sampler_dim == GLSL_SAMPLER_DIM_CUBE && !bare->sampler_array) n = 2;
      const uint32_t image = spirv_builder_emit_load(b, image_type, deref_id);
      spirv_store_def(ctx, intr.def, spirv_builder_emit_image_query_size(b, spirv_uint_type(ctx, n, 32), image, 0),
                      nir_type_uint);
      return true;
    }
    // The first switch lets through only the intrinsics handled here, so what remains is the
    // sample count query. An intrinsic added there without its own case would land in this one.
    default: {
      spirv_builder_emit_cap(b, spv_capability::ImageQuery);
      const uint32_t image = spirv_builder_emit_load(b, image_type, deref_id);
      spirv_store_def(ctx, intr.def,
                      spirv_builder_emit_op(b, OpImageQuerySamples,
                                            spirv_uint_type(ctx, intr.def.num_components, intr.def.bit_size), image),
                      nir_type_uint);
      return true;
    }
  }
}

}  // namespace brelind
