/*
 * Holds both ends of the calls made through descriptors. The brelvm_define_ functions emit
 * exported functions of the native length for a descriptor's table, and the
 * brelvm_..._through_handle functions look one up at run time and call it. The two ends share no
 * declaration, so parameter order, result types and table index must agree: descriptor addresses
 * come first, then the operands in the order of brelvm_operands. Requests of another length are
 * cut into native stretches by call_native(), and a branch around each call gives zeros where it
 * must not be made.
 */
#include "pipe/brelvm/sample/handles.h"

#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/sample/emit.h"
#include "pipe/brelvm/sample/operands.h"

namespace brelind {
namespace {

using descriptor_ptr = jit_ptr<brelvm_descriptor>;
using table = descriptor_function_table;

// The four sizes of a query. The first type also serves for the level of detail that the size
// function takes.
std::vector<brelvm_vec_type> size_types() { return {4, jit_i32.lanes(brelvm_native_lanes())}; }

// Calls a function of the native length once for each stretch of that many lanes of the request, with the arguments
// for the stretch that starts at a lane, and joins its results in the request's length. A null function gives zeros.
std::vector<jit_value> call_native(const jit_value& function, jit_list<brelvm_vec_type> types, unsigned length,
                                   function_ref<std::vector<jit_value>(unsigned first)> arguments) {
  std::vector<jit_value> zeros;
  // The types have the native length, but the zeros must match the joined results, so they take
  // the request's.
  for (const brelvm_vec_type type : types) zeros.push_back(function.state().zero(type.lanes(length)));
  return brelvm_update_if(function.to(jit_u64) != 0, zeros, [&] {
    std::vector<std::vector<jit_value>> stretches(types.size());
    // With 8 native lanes, a request of 16 makes two calls, for lanes 0 and 8, and joins them. One
    // of 4 makes a single call and keeps the first 4 lanes of what it returns.
    for (unsigned first = 0; first < length; first += brelvm_native_lanes()) {
      const std::vector<jit_value> results = brelvm_call(function, types, arguments(first));
      // Grouped by result, not by call, so that each can be joined across the stretches.
      for (size_t i = 0; i < results.size(); ++i) stretches[i].push_back(results[i]);
    }
    std::vector<jit_value> results;
    for (const std::vector<jit_value>& stretch : stretches)
      results.push_back(brelvm_resize_vector(brelvm_concat_vectors(stretch), length));
    return results;
  });
}

// The zeros and what `emit` returns must list the same values in the same order, that of
// brelvm_texel_values(). Whatever `emit` generates runs only where the condition holds, so it may
// read through the descriptor.
brelvm_texels texels_if(const jit_value& condition, unsigned length, function_ref<std::vector<jit_value>()> emit) {
  const brelvm_texels zeros = brelvm_texels::filled(condition.state(), length);
  return brelvm_texels_from(brelvm_update_if(condition, brelvm_texel_values(zeros), emit));
}

}  // namespace

// The atomic operations follow one another by their LLVM number, with the swap in the place just
// before them. An atomic add, number 1, is at 4 + 1 = 5, and its multisample form is
// BRELVM_IMAGE_OP_COUNT further on. brelvm_define_image_function() undoes this sum, so the two
// must change together.
unsigned brelvm_image_function_index(image_op img_op, LLVMAtomicRMWBinOp op, bool multisample) {
  const unsigned index = img_op == image_op::atomic                ? BRELVM_FIRST_ATOMIC_FUNCTION + op
                         : img_op == image_op::atomic_compare_swap ? BRELVM_FIRST_ATOMIC_FUNCTION - 1
                                                                   : unsigned(img_op);
  return index + multisample * BRELVM_IMAGE_OP_COUNT;
}

void brelvm_define_sample_function(jit_module_state& state, const char* name, const static_sampler_unit& keys,
                                   sample_key key, bool supported) {
  // Only length and key are known here; from them the operands decide which parameters the
  // function has.
  brelvm_sample_params params{.length = brelvm_native_lanes(), .key = key};
  const brelvm_operands operands(params);
  jit_function function(state, name,
                        {brelvm_texel_types(params.length), operands.types_after({jit_pointer, jit_pointer})});
  // The signature is the same as for supported keys, so a caller need not tell them apart.
  if (!supported) return function.emit_return(brelvm_texel_values(brelvm_texels::filled(state, params.length)));
  operands.bind(function, 2);
  // Texture and sampler may come from two descriptors; from each only the matching part is read.
  const descriptor_ptr texture(function.parameter(0)), sampler(function.parameter(1));
  function.emit_return(brelvm_texel_values(emit_texture_sample_soa(keys, texture.at(&brelvm_descriptor::texture),
                                                                   sampler.at(&brelvm_descriptor::sampler), params)));
}

void brelvm_define_size_function(jit_module_state& state, const char* name, const static_texture_key& key,
                                 bool samples_only) {
  jit_function function(state, name, {size_types(), {jit_pointer, size_types()[0]}});
  // The level is always a parameter here; brelvm_size_through_handle() passes 0 when the request
  // has none.
  const brelvm_size_query_params params{.length = brelvm_native_lanes(),
                                        .target = key.target,
                                        .is_sviewinfo = true,
                                        .samples_only = samples_only,
                                        .ms = samples_only,
                                        .explicit_lod = function.parameter(1)};
  function.emit_return(
      brelvm_size_query_soa(key, descriptor_ptr(function.parameter(0)).at(&brelvm_descriptor::texture), params));
}

void brelvm_define_image_function(jit_module_state& state, const char* name, const static_texture_key& key,
                                  unsigned index) {
  brelvm_image_params params{.length = brelvm_native_lanes(), .target = key.target};
  // Only the existence of the index matters at this point: it makes the operands include a
  // parameter for it, and bind() then replaces the 0. So it has to be set before the operands are
  // built.
  if (index >= BRELVM_IMAGE_OP_COUNT) params.ms_index = state.i32(0);
  // Drops the multisample half; what is left is the place of the operation alone.
  index %= BRELVM_IMAGE_OP_COUNT;
  if (index >= BRELVM_FIRST_ATOMIC_FUNCTION) {
    params.img_op = image_op::atomic;
    params.op = LLVMAtomicRMWBinOp(index - BRELVM_FIRST_ATOMIC_FUNCTION);
  } else {
    // The place just before the atomics is the swap; those below it are the values of image_op
    // themselves.
    params.img_op = index == BRELVM_FIRST_ATOMIC_FUNCTION - 1 ? image_op::atomic_compare_swap : image_op(index);
  }
  const brelvm_operands operands(params);
  jit_function function(state, name, {brelvm_texel_types(params.length), operands.types_after({jit_pointer})});
  operands.bind(function, 1);
  const descriptor_ptr image(function.parameter(0));
  function.emit_return(brelvm_texel_values(brelvm_image_op_soa(key, image.at(&brelvm_descriptor::image), params)));
}

brelvm_texels brelvm_sample_through_handle(jit_module_state& state, brelvm_sample_params params) {
  const brelvm_operands operands(params);
  // Done ahead of the branch, so the values that each stretch is cut from are computed once,
  // outside it.
  operands.normalize(state);
  return texels_if(params.exec_mask.any() & params.texture_resource.names_descriptor(), params.length, [&] {
    const descriptor_ptr texture = brelvm_descriptor_address(params.resources, params.texture_resource);
    const jit_ptr<table> functions = texture.follow(&brelvm_descriptor::functions);
    // A fetch has no sampler, but the functions take two addresses all the same, so it passes the
    // texture's twice.
    descriptor_ptr sampler = texture;
    jit_ptr<void*> by_key;
    if (params.key.op == sample_op::fetch) {
      by_key = functions.follow(&table::fetch_functions);
    } else {
      sampler = brelvm_descriptor_address(params.resources, params.sampler_resource);
      // Sampling functions form a row for each sampler state, and the sampler's descriptor holds
      // the number of its row. The key's word then picks the function within the row; fetches have
      // one row for all.
      const jit_value row = sampler.at(&brelvm_descriptor::texture).get(&brelvm_jit_texture::sampler_index);
      by_key = jit_ptr<void*>(functions.follow(&table::sample_functions)[row].get());
    }
    const unsigned native = brelvm_native_lanes();
    return call_native(by_key[params.key.word()].get(), brelvm_texel_types(native), params.length, [&](unsigned first) {
      return operands.values_after({texture.address(), sampler.address()}, native, first);
    });
  });
}

jit_vec4 brelvm_size_through_handle(jit_module_state& state, const brelvm_size_query_params& params) {
  const jit_value zero = state.zero(jit_i32.lanes(params.length));
  const jit_value named = params.exec_mask.any() & params.resource.names_descriptor();
  const std::vector<jit_value> sizes = brelvm_update_if(named, {zero, zero, zero, zero}, [&] {
    const descriptor_ptr texture = brelvm_descriptor_address(params.resources, params.resource);
    const jit_value function = texture.follow(&brelvm_descriptor::functions)
                                   .get(params.samples_only ? &table::samples_function : &table::size_function);
    // Gives the level the integer type and the lanes of the request, so that a scalar can be cut
    // into stretches too.
    const jit_value lod = params.explicit_lod.exists() ? zero.like(params.explicit_lod) : zero;
    return call_native(function, size_types(), params.length, [&](unsigned first) {
      return std::vector{texture.address(), brelvm_lanes_from(lod, brelvm_native_lanes(), first)};
    });
  });
  return {sizes[0], sizes[1], sizes[2], sizes[3]};
}

brelvm_texels brelvm_image_op_through_handle(jit_module_state& state, brelvm_image_params params) {
  const brelvm_operands operands(params);
  operands.normalize(state);
  return texels_if(params.exec_mask.any() & params.resource.names_descriptor(), params.length, [&] {
    const descriptor_ptr image = brelvm_descriptor_address(params.resources, params.resource);
    // The operation is known while generating, so the index is a constant; only the table is found
    // at run time.
    const unsigned index = brelvm_image_function_index(params.img_op, params.op, params.ms_index.exists());
    const jit_value function = image.follow(&brelvm_descriptor::functions).follow(&table::image_functions)[index].get();
    const unsigned native = brelvm_native_lanes();
    return call_native(function, brelvm_texel_types(native), params.length,
                       [&](unsigned first) { return operands.values_after({image.address()}, native, first); });
  });
}

}  // namespace brelind
