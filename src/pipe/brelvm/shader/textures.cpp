// Turns texture instructions and image intrinsics into requests to the sampling and image generators.
#include "pipe/brelvm/arith/small_float.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/sample/handles.h"
#include "pipe/brelvm/shader/alu.h"
#include "pipe/brelvm/shader/context.h"
#include "pipe/brelvm/shader/handle_uses.h"

namespace brelind {
namespace {

// Where requests have the layer of a 1-D array, and where size queries answer with the number of levels.
constexpr unsigned layer_coordinate = 2, levels_component = 3;

// Targets say nothing about sample counts, so multisample textures come out as plain 2D ones and
// callers pass that property separately. Subpass inputs map to an array target even if the
// instruction is not marked as arrayed.
pipe_texture_target brelvm_sampler_dim_to_target(glsl_sampler_dim dim, bool is_array) {
  switch (dim) {
    case GLSL_SAMPLER_DIM_1D: return is_array ? PIPE_TEXTURE_1D_ARRAY : PIPE_TEXTURE_1D;
    case GLSL_SAMPLER_DIM_3D: return PIPE_TEXTURE_3D;
    case GLSL_SAMPLER_DIM_CUBE: return is_array ? PIPE_TEXTURE_CUBE_ARRAY : PIPE_TEXTURE_CUBE;
    case GLSL_SAMPLER_DIM_RECT: return PIPE_TEXTURE_RECT;
    case GLSL_SAMPLER_DIM_BUF: return PIPE_BUFFER;
    case GLSL_SAMPLER_DIM_SUBPASS:
    case GLSL_SAMPLER_DIM_SUBPASS_MS: return PIPE_TEXTURE_2D_ARRAY;
    default: return is_array ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D;
  }
}

// Supplies the property that the target leaves out.
bool is_multisample(glsl_sampler_dim dim) { return dim == GLSL_SAMPLER_DIM_MS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS; }

// Copies as many components as both sides have. Operands beyond those keep the state they had,
// which is nonexistent in a fresh request.
void read_operands(const brelvm_nir_context& ctx, const nir_src& src, std::span<jit_value> operands) {
  for (unsigned c = 0; c < std::min<size_t>(operands.size(), src.ssa->num_components); ++c)
    operands[c] = ctx.values.get(src, c);
}

brelvm_components components_of(const jit_vec4& values) { return {values.begin(), values.end()}; }

// The residency code of a sparse operation follows the colour.
brelvm_components components_of(const brelvm_texels& texels, const nir_def& def, bool is_sparse) {
  // The destination counts the residency code as one of its components: a sparse vec4 has 5, so
  // the colour is cut to 4 and the code is appended as the fifth.
  brelvm_components components = components_of(texels.color);
  components.resize(def.num_components - is_sparse);
  if (is_sparse) components.push_back(texels.resident);
  return components;
}

// The generators' results are brought to 16 bits only where the destination asks for it. Floats
// are converted, while integers keep their low 16 bits. Other widths pass through unchanged.
brelvm_components narrowed(brelvm_components components, const nir_def& def, nir_alu_type type) {
  if (def.bit_size != 16) return components;
  for (jit_value& x : components)
    x = nir_alu_type_base(type) == nir_type_float ? brelvm_narrow_to_half(x.as_float()) : x.as_uint().to(jit_u16);
  return components;
}

// Null if the instruction has no source of that type.
const nir_src* find_src(const nir_tex_instr& tex, nir_tex_src_type type) {
  const int index = tex.src_index(type);
  return index < 0 ? nullptr : &tex.src[index];
}

// `emit` gets the offset of the unit, which does not exist if the instruction has none.
brelvm_components for_each_unit(brelvm_nir_context& ctx, const nir_tex_instr& tex,
                                function_ref<brelvm_components(const jit_value&)> emit) {
  // With no offset the unit is known from the instruction alone, so a single request is enough.
  const nir_src* offset = find_src(tex, nir_tex_src_texture_offset);
  if (!offset) return emit({});
  // The width is 32 whatever the destination has, because narrowed() runs only after the results
  // of all units are joined.
  return ctx.for_each_index(ctx.uint_src(*offset), tex.def.num_components, 32,
                            [&](const jit_value& index, const jit_value&) { return emit(index); });
}

// Builds the query once. Only the unit offset changes between the calls that for_each_unit()
// makes, so the lambda updates the shared request in place.
brelvm_components query_texture(brelvm_nir_context& ctx, const nir_tex_instr& tex) {
  brelvm_size_query_params query{.length = ctx.length,
                                 .target = brelvm_sampler_dim_to_target(tex.sampler_dim, tex.is_array),
                                 .is_sviewinfo = true,
                                 .samples_only = tex.op == nir_texop_texture_samples,
                                 .ms = is_multisample(tex.sampler_dim),
                                 .resources = ctx.params.resources,
                                 .texture_unit = tex.texture_index};
  const bool counts_levels = tex.op == nir_texop_query_levels;
  // Multisample textures have a single level, so a level given for one is ignored.
  if (const nir_src* lod = find_src(tex, nir_tex_src_lod); lod && !query.ms) query.explicit_lod = ctx.values.get(*lod);
  // Asking for the number of levels needs no particular level, so level 0 is named in place of any
  // that the instruction carries.
  if (counts_levels) query.explicit_lod = ctx.state.i32(0);
  // A handle names the texture by itself. The mask goes along because lanes may hold different
  // handles, and those of inactive lanes must not count.
  if (const nir_src* handle = find_src(tex, nir_tex_src_texture_handle)) {
    query.resource = ctx.handle(*handle);
    query.exec_mask = ctx.exec.active();
  }
  return for_each_unit(ctx, tex, [&](const jit_value& offset) {
    query.texture_unit_offset = offset;
    const jit_vec4 sizes = ctx.params.sampler->emit_size_query(ctx.state, query);
    // The number of levels arrives as the fourth component of an ordinary size query, and it is
    // the only one that is wanted.
    return counts_levels ? brelvm_components{sizes[levels_component]} : components_of(sizes);
  });
}

// Sampling with a bias, an explicit level or derivatives is one operation here. What tells them
// apart is the key's `lod`, which brelvm_tex_sample_key() takes from the sources.
sample_op sample_op_of(nir_texop op) {
  switch (op) {
    case nir_texop_txf:
    case nir_texop_txf_ms: return sample_op::fetch;
    case nir_texop_tg4: return sample_op::gather;
    case nir_texop_lod: return sample_op::lod_query;
    default: return sample_op::sample;
  }
}

// Stores one source in the field of the request that belongs to it. The key is made from the same
// list of sources, so a source that sets something in the key needs its operand stored here.
void add_source(const brelvm_nir_context& ctx, const nir_tex_src& src, brelvm_sample_params& request) {
  switch (src.src_type) {
    case nir_tex_src_coord: return read_operands(ctx, src, request.coords);
    case nir_tex_src_comparator: request.depth_reference = ctx.values.get(src); return;
    case nir_tex_src_offset: return read_operands(ctx, src, request.offsets);
    case nir_tex_src_bias:
    // A bias and an explicit level share this field, and the key says which of the two it holds.
    case nir_tex_src_lod: request.lod = ctx.values.get(src); return;
    case nir_tex_src_ms_index: request.ms_index = ctx.values.get(src); return;
    case nir_tex_src_ddx: return read_operands(ctx, src, request.derivs.ddx);
    case nir_tex_src_ddy: return read_operands(ctx, src, request.derivs.ddy);
    case nir_tex_src_texture_handle:
      request.texture_resource = ctx.handle(src);
      request.exec_mask = ctx.exec.active();
      return;
    case nir_tex_src_sampler_handle: request.sampler_resource = ctx.handle(src); return;
    // The texture offset ends up here too; for_each_unit() looks it up and applies it.
    default: return;
  }
}

// Collects the operands first and then emits one sample for each unit. Everything but the unit
// offset is the same for all units.
brelvm_components sample_texture(brelvm_nir_context& ctx, const nir_tex_instr& tex) {
  brelvm_sample_params request{.length = ctx.length,
                               .key = brelvm_tex_sample_key(tex),
                               .resources = ctx.params.resources,
                               .texture_index = tex.texture_index,
                               .sampler_index = tex.sampler_index};
  for (const nir_tex_src& src : tex.src) add_source(ctx, src, request);
  // NIR has the layer of a 1-D array as its second coordinate, while requests want it in the
  // third. Without an array neither of the two exists, and the swap changes nothing.
  if (tex.sampler_dim == GLSL_SAMPLER_DIM_1D) std::swap(request.coords[1], request.coords[layer_coordinate]);
  // A texture handle without a sampler handle stands for both. Without any handle this copies a
  // nonexistent one, and the indices apply.
  if (!request.sampler_resource.exists()) request.sampler_resource = request.texture_resource;

  return for_each_unit(ctx, tex, [&](const jit_value& offset) {
    request.texture_index_offset = offset;
    return components_of(ctx.params.sampler->emit_tex_sample(ctx.state, request), tex.def, tex.is_sparse);
  });
}

// Translates one image intrinsic. access() and query() fill in a request and leave it to
// for_each_image() to choose the image, which completes the request through references before each
// call of the generator.
struct image_emitter {
  brelvm_nir_context& ctx;
  const nir_intrinsic_instr& instr;

  pipe_texture_target target() const { return brelvm_sampler_dim_to_target(instr.image_dim(), instr.image_array()); }

  // Points the request's fields at each image that the lanes name, and calls `emit` with those lanes.
  brelvm_components for_each_image(unsigned& unit, jit_value& offset, brelvm_handle& handle,
                                   function_ref<brelvm_components(const jit_value&)> emit) const {
    const nir_src& image = instr.src[0];
    // Lanes with different handles are not split up here, so one request goes out with all active
    // lanes in its mask.
    if (brelvm_is_handle(image)) {
      handle = ctx.handle(image);
      return emit(ctx.exec.active());
    }
    // A constant index needs no loop and goes into the unit itself, with no offset.
    if (image.ssa->is_const()) {
      unit = image.ssa->const_uint();
      return emit(ctx.exec.active());
    }
    // The index differs at run time, so `emit` is called per image. Intrinsics without a
    // destination, such as stores, have no components to join, hence the count of 0.
    return ctx.for_each_index(ctx.uint_src(image).to(jit_u32), instr.info().has_dest ? instr.def.num_components : 0, 32,
                              [&](const jit_value& index, const jit_value& lanes) {
                                // The whole index goes into the offset, and the unit keeps its
                                // initial value.
                                offset = index;
                                // Narrowed to the lanes that chose this image, so that a store or
                                // an atomic does not reach it on behalf of lanes that named
                                // another.
                                return emit(ctx.exec.active() & lanes);
                              });
  }

  brelvm_components access(image_op op) const {
    brelvm_image_params request{
        .length = ctx.length, .img_op = op, .target = target(), .resources = ctx.params.resources};
    // The layer of an array counts as one more coordinate, so a 2D array has 2 + 1 = 3. More than
    // three are not read, because requests have the layer in the third at the latest.
    const unsigned coordinates = sampler_dim_coordinate_components(instr.image_dim()) + instr.image_array();
    read_operands(ctx, instr.src[1], std::span(request.coords).first(std::min(coordinates, 3u)));
    // As with textures, the layer of a 1-D array moves from the second coordinate to the third.
    if (request.target == PIPE_TEXTURE_1D_ARRAY) std::swap(request.coords[1], request.coords[layer_coordinate]);
    if (is_multisample(instr.image_dim())) request.ms_index = ctx.values.get(instr.src[2]);
    // Relies on the order of image_op: the loads come before `store`, and every operation from
    // there on has data in source 3.
    if (op >= image_op::store) read_operands(ctx, instr.src[3], request.indata);
    if (op == image_op::atomic) request.op = brelvm_nir_atomic_rmw_op(instr.atomic_op());
    // A compare and swap has two data operands: source 3 goes to `indata` and source 4 to
    // `indata2`.
    if (op == image_op::atomic_compare_swap) read_operands(ctx, instr.src[4], request.indata2);

    return for_each_image(request.image_index, request.image_index_offset, request.resource, [&](auto& lanes) {
      // The other fields that depend on the image have been set by for_each_image() just before
      // this call.
      request.exec_mask = lanes;
      const brelvm_texels texels = ctx.params.image->emit_op(ctx.state, request);
      // A store yields no value, and its intrinsic has no destination from which to take a
      // component count.
      return op == image_op::store ? brelvm_components{}
                                   : components_of(texels, instr.def, op == image_op::sparse_load);
    });
  }

  // Answers both for the size and for the number of samples; `samples_only` tells the generator
  // which is meant.
  brelvm_components query(bool samples_only) const {
    brelvm_size_query_params request{.length = ctx.length,
                                     .target = target(),
                                     .samples_only = samples_only,
                                     .ms = is_multisample(instr.image_dim()),
                                     .resources = ctx.params.resources,
                                     .format = instr.format()};
    return for_each_image(request.texture_unit, request.texture_unit_offset, request.resource, [&](auto& lanes) {
      request.exec_mask = lanes;
      return components_of(ctx.params.image->emit_size_query(ctx.state, request));
    });
  }

  brelvm_emitted emit() const {
    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_image_load: case nir_intrinsic_bindless_image_load:
        // A plain load is the one access that is narrowed, guided by the destination type that the
        // intrinsic records.
        return narrowed(access(image_op::load), instr.def, instr.dest_type());
      case nir_intrinsic_image_sparse_load: case nir_intrinsic_bindless_image_sparse_load:
        return access(image_op::sparse_load);
      case nir_intrinsic_image_store: case nir_intrinsic_bindless_image_store: return access(image_op::store);
      case nir_intrinsic_image_atomic: case nir_intrinsic_bindless_image_atomic: return access(image_op::atomic);
      case nir_intrinsic_image_atomic_swap: case nir_intrinsic_bindless_image_atomic_swap:
        return access(image_op::atomic_compare_swap);
      case nir_intrinsic_image_size: case nir_intrinsic_bindless_image_size: return query(false);
      case nir_intrinsic_image_samples: case nir_intrinsic_bindless_image_samples: return query(true);
      case nir_intrinsic_is_sparse_texels_resident:
        // Any nonzero code means resident, and the answer is all ones at the destination's width.
        return {{(ctx.uint_src(instr.src[0]) != 0).to_mask(instr.def.bit_size)}};
      case nir_intrinsic_sparse_residency_code_and: return {{ctx.uint_src(instr.src[0]) & ctx.uint_src(instr.src[1])}};
      default: return {};
    }
    // clang-format on
  }
};

}  // namespace

// Describes the kind of sampling from the instruction alone, without any translated values.
// sample_texture() puts the same key into its request.
sample_key brelvm_tex_sample_key(const nir_tex_instr& tex) {
  sample_key key{.op = sample_op_of(tex.op),
                 .gather_component = tex.op == nir_texop_tg4 ? tex.gather_component : 0u,
                 .residency = tex.is_sparse};
  // The presence of a source is what sets most properties, whatever its value is.
  for (const nir_tex_src& src : tex.src) {
    switch (src.src_type) {
      case nir_tex_src_comparator: key.shadow = true; break;
      case nir_tex_src_offset: key.offsets = true; break;
      case nir_tex_src_bias: key.lod = lod_control::bias; break;
      case nir_tex_src_lod: key.lod = lod_control::explicit_lod; break;
      case nir_tex_src_ms_index: key.fetch_ms = true; break;
      // Derivatives come in pairs, so the one along x is enough to recognise them.
      case nir_tex_src_ddx: key.lod = lod_control::derivatives; break;
      default: break;
    }
  }
  // A multisample texture has one level.
  if (key.fetch_ms) key.lod = lod_control::implicit;
  return key;
}

// Size, level and sample count queries do not sample, and neither does the test for identical
// samples, which brelvm_emit_tex() answers without a request. Everything else goes through
// sample_texture().
bool brelvm_tex_samples(const nir_tex_instr& tex) {
  switch (tex.op) {
    case nir_texop_txs:
    case nir_texop_query_levels:
    case nir_texop_texture_samples:
    case nir_texop_samples_identical: return false;
    default: return true;
  }
}

// Yields the index of the image function that an access needs, from the operation, the atomic's
// kind and whether the image is multisampled. Queries and the residency intrinsics need none and
// give an empty result.
std::optional<unsigned> brelvm_image_function_of(const nir_intrinsic_instr& instr) {
  image_op op;
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_image_load: case nir_intrinsic_bindless_image_load: op = image_op::load; break;
    case nir_intrinsic_image_sparse_load: case nir_intrinsic_bindless_image_sparse_load: op = image_op::sparse_load; break;
    case nir_intrinsic_image_store: case nir_intrinsic_bindless_image_store: op = image_op::store; break;
    case nir_intrinsic_image_atomic: case nir_intrinsic_bindless_image_atomic: op = image_op::atomic; break;
    case nir_intrinsic_image_atomic_swap: case nir_intrinsic_bindless_image_atomic_swap:
      op = image_op::atomic_compare_swap;
      break;
    default: return std::nullopt;
  }
  // clang-format on
  const LLVMAtomicRMWBinOp rmw =
      op == image_op::atomic ? brelvm_nir_atomic_rmw_op(instr.atomic_op()) : LLVMAtomicRMWBinOpXchg;
  // The atomic's kind matters only for image_op::atomic. All other operations pass an exchange, so
  // that equal accesses arrive at the same index.
  return brelvm_image_function_index(op, rmw, is_multisample(instr.image_dim()));
}

brelvm_components brelvm_emit_tex(brelvm_nir_context& ctx, const nir_tex_instr& tex) {
  // "Not known to be identical" is always a valid answer.
  if (!ctx.params.sampler || tex.op == nir_texop_samples_identical) return {};
  // These operations read properties of the texture and take no sampling key, so they are built as
  // size queries.
  const bool is_query =
      tex.op == nir_texop_txs || tex.op == nir_texop_query_levels || tex.op == nir_texop_texture_samples;
  return narrowed(is_query ? query_texture(ctx, tex) : sample_texture(ctx, tex), tex.def, tex.dest_type);
}

brelvm_emitted brelvm_emit_image_op(brelvm_nir_context& ctx, const nir_intrinsic_instr& instr) {
  // Only intrinsics that name an image need the generator. The two that work on residency codes
  // carry no image dimension and are translated even without one.
  if (instr.has_image_dim() && !ctx.params.image) return {};
  return image_emitter{ctx, instr}.emit();
}

}  // namespace brelind
