/*
 * Chooses how the code for a texture or image request is emitted: in place, as a call of a
 * function shared within the module, as a switch over units, or through a handle. A request with a
 * handle leaves for the handle functions first, except that the image size query is emitted here.
 * An offset chosen at run time goes to switch_on_unit(), which emits one case for each unit it can
 * name. Otherwise the unit is known and its static key shapes the code.
 */
#include "pipe/brelvm/sample/generators.h"

#include <cstdio>

#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/sample/emit.h"
#include "pipe/brelvm/sample/handles.h"
#include "pipe/brelvm/sample/operands.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

template <typename Key>
Key key_at(std::span<const Key> keys, unsigned unit) {
  // Past the end comes an empty key, whose format is PIPE_FORMAT_NONE, so callers need no range
  // check of their own.
  return unit < keys.size() ? keys[unit] : Key{};
}

bool is_uniform(const jit_value& value) {
  // A vector counts as uniform only if it is a constant with equal lanes. One computed at run time
  // counts as varying, even if its lanes would turn out equal.
  return !value.exists() || value.length() == 1 ||
         (value.is_constant() && value.is(value.lane(0).broadcast(value.length())));
}

// Short enough to repeat at every use.
bool is_simple(const static_sampler_unit& keys, sample_op op) {
  const format_description& format = pixel_format_description(keys.texture.format);
  // Without a format there is nothing to sample, and a fetch of a plain format neither filters nor
  // unpacks blocks.
  if (keys.texture.format == PIPE_FORMAT_NONE || (op == sample_op::fetch && format.layout == FORMAT_LAYOUT_PLAIN))
    return true;
  // With one level and equal filters, the level of detail chooses nothing, so a sample stays
  // short. Operations other than sample skip this condition.
  const bool one_level = keys.sampler.min_mip_filter == PIPE_TEX_MIPFILTER_NONE || keys.texture.level_zero_only;
  return format_is_rgba8_variant(format) && format.colorspace == FORMAT_COLORSPACE_RGB &&
         (op != sample_op::sample || (one_level && keys.sampler.min_img_filter == keys.sampler.mag_img_filter));
}

// A case for each unit that `first + offset` can name; any other sum gives zeros.
brelvm_texels switch_on_unit(unsigned first, const jit_value& offset, unsigned count, unsigned length,
                             function_ref<brelvm_texels(unsigned)> emit) {
  // These are stored before the switch, so an offset that matches no case leaves them in place.
  const brelvm_texels zeros = brelvm_texels::filled(offset.state(), length);
  const jit_vec4_var color(zeros.color);
  const jit_var resident(zeros.resident);
  if (jit_switch choice{offset.as_int()}) {
    for (unsigned unit = first; unit < count; ++unit) {
      // The case is the offset itself, not the sum: with first 2 and count 5, offsets 0, 1 and 2
      // reach units 2, 3 and 4, while 3 or -1 reaches none.
      choice.begin_case(unit - first);
      const brelvm_texels texels = emit(unit);
      // Each case runs in a block of its own, so results pass through variables that are loaded
      // once the switch has ended.
      color.store(texels.color);
      resident.store(texels.resident);
    }
  }
  return {color.load(), resident.load()};
}

// The keys of an array's elements can differ in what a query depends on, such as having one level only.
jit_vec4 query_unit(const brelvm_size_query_params& params, unsigned count, function_ref<jit_vec4(unsigned)> query) {
  if (!params.texture_unit_offset.exists()) return query(params.texture_unit);
  // Sizes borrow the shape of texels to go through the same switch. The resident part is only
  // filled in, with the first size, and is dropped afterwards; as_int() gives the sizes back as
  // integers.
  const brelvm_texels sizes =
      switch_on_unit(params.texture_unit, params.texture_unit_offset, count, params.length, [&](unsigned unit) {
        const jit_vec4 result = query(unit);
        return brelvm_texels{result, result[0]};
      });
  return jit_vec4_of([&](unsigned c) { return sizes.color[c].as_int(); });
}

}  // namespace

static_sampler_unit brelvm_soa_sampler::keys_of(const brelvm_sample_params& params) const {
  // Sampler state and texture state may come from different units, so the pair is put together for
  // each request.
  return {key_at(units_, params.sampler_index).sampler, key_at(units_, params.texture_index).texture};
}

brelvm_texels brelvm_soa_sampler::emit_inline(jit_module_state& state, const brelvm_sample_params& params) const {
  // Texture units outnumber sampler units; those beyond them are only fetched from.
  return emit_texture_sample_soa(keys_of(params), brelvm_texture_record(params.resources, params.texture_index),
                                 brelvm_sampler_record(params.resources, params.sampler_index % PIPE_MAX_SAMPLERS),
                                 params);
}

brelvm_texels brelvm_soa_sampler::emit_shared_call(jit_module_state& state, brelvm_sample_params params) const {
  // Returns before a function is named or emitted, so a unit without a texture leaves nothing in
  // the module.
  if (keys_of(params).texture.format == PIPE_FORMAT_NONE) return brelvm_texels::filled(state, params.length);
  char name[64];
  // A module may sample the same unit in vectors of more than one length.
  std::snprintf(name, sizeof name, "texfunc_res_%d_sam_%d_lanes_%u_%x", params.texture_index, params.sampler_index,
                params.length, params.key.word());
  // The operands refer to the fields of this copy of params. The arguments must be collected
  // before bind() below, which puts the function's own parameters into those fields; the caller's
  // copy is left as it was.
  const brelvm_operands operands(params);
  operands.normalize(state);
  const std::vector<jit_value> arguments = operands.values_after({params.resources.address()}, params.length);
  const std::vector<brelvm_vec_type> results = brelvm_texel_types(params.length);

  // The name is the function's whole identity. The next request with equal units, length and key
  // word reuses this body, so anything that alters the emitted code has to show in one of them.
  if (!brelvm_find_function(state, name).exists()) {
    jit_function function(state, name, {results, jit_types_of(arguments)}, jit_linkage::internal);
    // Parameter 0 is the address of the resources and the operands start at 1, in the order in
    // which values_after() listed the arguments.
    params.resources = jit_resources_ptr(function.parameter(0));
    operands.bind(function, 1);
    function.emit_return(brelvm_texel_values(emit_inline(state, params)));
  }
  return brelvm_texels_from(brelvm_call(brelvm_find_function(state, name), results, arguments));
}

brelvm_texels brelvm_soa_sampler::emit_tex_sample(jit_module_state& state, brelvm_sample_params params) const {
  if (params.texture_resource.exists()) return brelvm_sample_through_handle(state, params);

  // Must be set before the key is used, since the key's word goes into the name of the shared
  // function.
  params.key.property = is_uniform(params.lod) ? lod_property::scalar : lod_property::per_element;
  if (!params.texture_index_offset.exists())
    return is_simple(keys_of(params), params.key.op) ? emit_inline(state, params) : emit_shared_call(state, params);
  // Every case is a call, even for simple units, which keeps the switch small. The offset moves
  // texture and sampler together, so the sampler index of the request is replaced as well.
  return switch_on_unit(params.texture_index, params.texture_index_offset, units_.size(), params.length,
                        [&](unsigned unit) {
                          params.texture_index = params.sampler_index = unit;
                          return emit_shared_call(state, params);
                        });
}

jit_vec4 brelvm_soa_sampler::emit_size_query(jit_module_state& state, const brelvm_size_query_params& params) const {
  if (params.resource.exists()) return brelvm_size_through_handle(state, params);
  return query_unit(params, units_.size(), [&](unsigned unit) {
    return brelvm_size_query_soa(key_at(units_, unit).texture, brelvm_texture_record(params.resources, unit), params);
  });
}

brelvm_texels brelvm_soa_image::emit_op(jit_module_state& state, const brelvm_image_params& params) const {
  if (params.resource.exists()) return brelvm_image_op_through_handle(state, params);
  const auto emit = [&](unsigned unit) {
    return brelvm_image_op_soa(key_at(keys_, unit), brelvm_image_record(params.resources, unit), params);
  };
  if (!params.image_index_offset.exists()) return emit(params.image_index);
  return switch_on_unit(params.image_index, params.image_index_offset, keys_.size(), params.length, emit);
}

jit_vec4 brelvm_soa_image::emit_size_query(jit_module_state& state, const brelvm_size_query_params& params) const {
  if (params.resource.exists()) {
    // No static key belongs to a handle, so one is made from the request. It needs some format,
    // because PIPE_FORMAT_NONE marks a unit without a texture. Multisample images have a single
    // level, hence level_zero_only.
    const pipe_format format = params.format ? params.format : PIPE_FORMAT_R8G8B8A8_UNORM;
    const static_texture_key key{
        .format = format, .res_format = format, .target = params.target, .level_zero_only = params.ms};
    const jit_value zero = state.zero(jit_i32.lanes(params.length));
    const std::vector<jit_value> sizes =
        brelvm_update_if(params.resource.names_descriptor(), {zero, zero, zero, zero}, [&] {
          const jit_vec4 query = brelvm_size_query_soa(
              key, brelvm_descriptor_address(params.resources, params.resource).at(&brelvm_descriptor::image), params);
          return std::vector<jit_value>(query.begin(), query.end());
        });
    return {sizes[0], sizes[1], sizes[2], sizes[3]};
  }
  return query_unit(params, keys_.size(), [&](unsigned unit) {
    return brelvm_size_query_soa(key_at(keys_, unit), brelvm_image_record(params.resources, unit), params);
  });
}

}  // namespace brelind
