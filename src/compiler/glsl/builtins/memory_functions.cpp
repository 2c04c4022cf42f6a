// Atomic counters, atomic operations on memory, images and memory barriers (GLSL 4.50, sections 8.10 to 8.12 and 8.17).
// Each of them only calls an intrinsic.
#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {
namespace {

// What counters, memory and images all have, under the same suffix.
struct atomic_operation {
  // The end of the function names: "Add" stands for atomicAdd, imageAtomicAdd and
  // atomicCounterAdd.
  std::string_view suffix;
  intrinsic on_memory;
  ir_intrinsic_id on_counter;  // under the same name
  intrinsic on_image;
  builtin_availability float_memory = {}, float_image = {};  // empty: integers only
};

// Expands to the first four initializers without outer braces, so that a row can append its float
// availabilities. `and`, `or` and `xor` are operator tokens in C++, but pasting and stringizing
// use their spelling, so they work as names here.
#define ATOMIC(suffix, name)                                                                                    \
  suffix, {ir_intrinsic_memory_atomic_##name, "__intrinsic_atomic_" #name}, ir_intrinsic_atomic_counter_##name, \
      INTRINSIC(image_atomic_##name)

// "Add" has to stay first, because the counter subtraction is built from `atomic_operations[0]`.
constexpr atomic_operation atomic_operations[] = {
    {ATOMIC("Add", add), avail_nv_atomic_float, avail_nv_atomic_float},
    {ATOMIC("Min", min), avail_intel_atomic_float_minmax},
    {ATOMIC("Max", max), avail_intel_atomic_float_minmax},
    {ATOMIC("And", and)},
    {ATOMIC("Or", or)},
    {ATOMIC("Xor", xor)},
    {ATOMIC("Exchange", exchange), avail_nv_atomic_float_or_intel_minmax, avail_image_atomic_exchange_float},
    {ATOMIC("CompSwap", comp_swap), avail_intel_atomic_float_minmax},
};

// Compares in pieces, without building a joined string. The length test comes first and keeps
// longer names out: "atomicCounterAdd" has 16 characters, so it is not "atomic" plus "Add", which
// has 9.
bool is_named(std::string_view name, std::string_view prefix, std::string_view middle, std::string_view suffix = "") {
  return name.size() == prefix.size() + middle.size() + suffix.size() && name.starts_with(prefix) &&
         name.substr(prefix.size()).starts_with(middle) && name.ends_with(suffix);
}

// The one operation that takes a value to compare with, and so a second data parameter.
bool compares(const atomic_operation& operation) {
  return operation.on_memory.id == ir_intrinsic_memory_atomic_comp_swap;
}

overload add_counter_overload(function_builder& function, builtin_availability availability) {
  const overload f = function.add(availability);
  // The counter is declared here, ahead of what the callers add, which makes it the first
  // parameter and the first argument of the intrinsic.
  f.in(glsl_atomic_uint_type, "atomic_counter", highp);
  return f;
}

void add_counter_overloads(function_builder& function) {
  const auto add_plain = [&](std::string_view suffix, intrinsic callee) {
    if (is_named(function.name, "atomicCounter", suffix))
      add_counter_overload(function, avail_atomic_counters).forward_to(callee, glsl_uint_type);
  };
  add_plain("", {ir_intrinsic_atomic_counter_read, "__intrinsic_atomic_read"});
  add_plain("Increment", {ir_intrinsic_atomic_counter_increment, "__intrinsic_atomic_increment"});
  // GLSL returns the counter's new value from a decrement, but its old value from an increment,
  // hence the pre-decrement here.
  add_plain("Decrement", {ir_intrinsic_atomic_counter_predecrement, "__intrinsic_atomic_predecrement"});

  // The ending decides two things: the name that has to match, and whether the extension or GLSL
  // 4.60 provides the function.
  const bool is_arb = function.name.ends_with("ARB");
  const auto add_with_data = [&](std::string_view suffix, const atomic_operation& operation, bool negate) {
    if (!is_named(function.name, "atomicCounter", suffix, is_arb ? "ARB" : "")) return;
    const overload f = add_counter_overload(function, is_arb ? avail_atomic_counter_ops : avail_glsl460);
    // The comparison value comes before the new data, and the intrinsic receives them in that
    // order.
    if (compares(operation)) f.in(glsl_uint_type, "compare");
    const value data = f.in(glsl_uint_type, "data");
    // The identifier is the counter's own, but the name is the one shared with the memory
    // operation.
    const value result = f.call({operation.on_counter, operation.on_memory.name}, glsl_uint_type);
    if (negate) {
      // `call` passes the parameters as they were declared, so the subtraction swaps the last
      // argument for its negation afterwards. This has to happen before `returns`, while the call
      // is still the last instruction of the body. Unsigned arithmetic wraps, so subtracting 3 is
      // adding 4294967293.
      ir_rvalue& argument = *f.signature.body.last()->as<ir_call>()->actual_parameters.last();
      list_replace(argument, *(-data).node());
    }
    f.returns(result);
  };
  for (const atomic_operation& operation : atomic_operations) add_with_data(operation.suffix, operation, false);
  add_with_data("Subtract", atomic_operations[0], true);
}

void add_memory_atomic(function_builder& function, const atomic_operation& operation) {
  const auto add = [&](type t, builtin_availability availability) {
    // An empty float availability, as for "And", means that the operation has no float overload.
    if (availability.empty()) return;
    const overload f = function.add(availability);
    // An implicitly converted argument would be a temporary, not the variable in memory. The flag
    // keeps an int variable, for example, from matching the uint overload.
    f.in(t, "atomic_var").variable()->no_implicit_conversion = true;
    f.in(t, compares(operation) ? "atomic_data1" : "atomic_data");
    if (compares(operation)) f.in(t, "atomic_data2");
    f.forward_to(operation.on_memory, t);
  };
  add(glsl_uint_type, avail_buffer_atomics);
  add(glsl_int_type, avail_buffer_atomics);
  add(glsl_float_type, operation.float_memory);
  add(glsl_uint64_type, avail_nv_atomic_int64);
  add(glsl_int64_type, avail_nv_atomic_int64);
}

// Visits 11 image types for each sampled type in the set: three shapes that have no array form,
// and four shapes with and without layers. With float, int and uint that makes 33.
void for_each_image(type_set sampled_types, function_ref<void(type image)> callback) {
  for (glsl_base_type sampled : {GLSL_TYPE_FLOAT, GLSL_TYPE_INT, GLSL_TYPE_UINT}) {
    if (!(sampled_types & 1 << sampled)) continue;
    for (glsl_sampler_dim dim : {GLSL_SAMPLER_DIM_3D, GLSL_SAMPLER_DIM_RECT, GLSL_SAMPLER_DIM_BUF})
      callback(glsl_image_type_get(dim, false, sampled));
    for (glsl_sampler_dim dim : {GLSL_SAMPLER_DIM_1D, GLSL_SAMPLER_DIM_2D, GLSL_SAMPLER_DIM_CUBE, GLSL_SAMPLER_DIM_MS})
      for (bool arrayed : {false, true}) callback(glsl_image_type_get(dim, arrayed, sampled));
  }
}

// An argument may not have a memory qualifier that its parameter lacks, so the parameter has all that do no harm.
overload add_image_overload(function_builder& function, builtin_availability availability, type image, bool reads,
                            bool writes) {
  const overload f = function.add(availability);
  ir_variable& parameter = *f.in(image, "image").variable();
  parameter.memory_coherent = parameter.memory_volatile = parameter.memory_restrict = true;
  // A function that only reads accepts readonly images but no writeonly ones, and the reverse
  // holds for one that only writes. A query does neither, so it sets both and accepts either kind.
  parameter.memory_read_only = !writes;
  parameter.memory_write_only = !reads;
  // Size and sample queries take the image alone.
  if (!reads && !writes) return f;
  f.in(glsl_int_vector_type(glsl_sampler_coordinate_components(image)), "coord");
  // Multisampled images need the sample index, which has to follow the coordinate and precede any
  // data that the caller declares.
  if (image->sampler_dim == GLSL_SAMPLER_DIM_MS) f.in(glsl_int_type, "sample");
  return f;
}

void add_image_atomic(function_builder& function, type_set sampled_types, builtin_availability availability,
                      intrinsic callee) {
  for_each_image(sampled_types, [&](type image) {
    const overload f = add_image_overload(function, availability, image, true, true);
    // A vector of one component is the scalar type: atomics work on a single value, unlike loads
    // and stores, which use four components.
    const type data = glsl_vector_type(image->sampled_type, 1);
    f.in(data, "arg0");
    // For a compare and swap, "arg0" is the value to compare with and "arg1" the new one.
    if (callee.id == ir_intrinsic_image_atomic_comp_swap) f.in(data, "arg1");
    f.forward_to(callee, data, highp);
  });
}

type texel_of(type image) { return glsl_vector_type(image->sampled_type, 4); }

void add_image_load(function_builder& function, type image) {
  add_image_overload(function, avail_image_load_store, image, true, false)
      .forward_to(INTRINSIC(image_load), texel_of(image), highp);
}

void add_image_store(function_builder& function, type image) {
  const overload f = add_image_overload(function, avail_image_load_store, image, false, true);
  // Declared after the image, the coordinate and any sample index, so it is the last argument of
  // the intrinsic.
  f.in(texel_of(image), "arg0");
  f.forward_to(INTRINSIC(image_store), glsl_void_type);
}

void add_image_size(function_builder& function, type image) {
  // The coordinate of a plain cube counts the face as its third component, but its size is just
  // width and height: 3 - 1 = 2. A cube array keeps all three, as its size includes the number of
  // layers.
  const bool is_cube = image->sampler_dim == GLSL_SAMPLER_DIM_CUBE && !image->sampler_array;
  add_image_overload(function, avail_image_size, image, false, false)
      .forward_to(INTRINSIC(image_size), glsl_int_vector_type(glsl_sampler_coordinate_components(image) - is_cube),
                  highp);
}

void add_image_samples(function_builder& function, type image) {
  // Called for every image type, this keeps the multisampled ones, with and without layers.
  if (image->sampler_dim != GLSL_SAMPLER_DIM_MS) return;
  add_image_overload(function, avail_texture_image_samples, image, false, false)
      .forward_to(INTRINSIC(image_samples), glsl_int_type, highp);
}

void add_sparse_image_load(function_builder& function, type image) {
  // Sparse loads have no overloads for one-dimensional and buffer images.
  if (image->sampler_dim == GLSL_SAMPLER_DIM_1D || image->sampler_dim == GLSL_SAMPLER_DIM_BUF) return;
  const overload f = add_image_overload(function, avail_image_load_store & avail_sparse_texture2, image, true, false);
  const glsl_field_record fields[] = {{glsl_int_type, "code"}, {texel_of(image), "texel"}};
  // The intrinsic returns the residency code and the texel together in one structure. The call has
  // to come before "texel" is declared below, since it passes all parameters declared so far and
  // the out parameter is not meant for the intrinsic.
  const value result = f.call(INTRINSIC(image_sparse_load), glsl_struct_type_get(fields, "struct"));
  f.returns_residency(result, f.out(texel_of(image), "texel"));
  // Set directly, because `returns_residency` takes no precision.
  f.signature.return_precision = highp;
}

// Each function is called once per image type and may add nothing for a type that it does not
// support.
constexpr struct {
  std::string_view name;
  void (*add)(function_builder& function, type image);
} image_functions[] = {
    {"imageLoad", add_image_load},
    {"imageStore", add_image_store},
    {"imageSize", add_image_size},
    {"imageSamples", add_image_samples},
    {"sparseImageLoadARB", add_sparse_image_load},
};

// These take no parameters and return nothing. The ARB and NV interlock functions share their
// intrinsics and differ only in availability.
constexpr struct {
  std::string_view name;
  builtin_availability availability;
  intrinsic callee;
} barriers[] = {
    {"memoryBarrier", avail_image_load_store, INTRINSIC(memory_barrier)},
    {"groupMemoryBarrier", avail_compute_stage, INTRINSIC(group_memory_barrier)},
    {"memoryBarrierAtomicCounter", avail_compute_shader, INTRINSIC(memory_barrier_atomic_counter)},
    {"memoryBarrierBuffer", avail_compute_shader, INTRINSIC(memory_barrier_buffer)},
    {"memoryBarrierImage", avail_compute_shader, INTRINSIC(memory_barrier_image)},
    {"memoryBarrierShared", avail_compute_stage, INTRINSIC(memory_barrier_shared)},
    {"beginInvocationInterlockARB", avail_arb_interlock, INTRINSIC(begin_invocation_interlock)},
    {"endInvocationInterlockARB", avail_arb_interlock, INTRINSIC(end_invocation_interlock)},
    {"beginInvocationInterlockNV", avail_nv_interlock, INTRINSIC(begin_invocation_interlock)},
    {"endInvocationInterlockNV", avail_nv_interlock, INTRINSIC(end_invocation_interlock)},
    {"subgroupBarrier", avail_subgroup_basic, INTRINSIC(subgroup_barrier)},
    {"subgroupMemoryBarrier", avail_subgroup_basic, INTRINSIC(subgroup_memory_barrier)},
    {"subgroupMemoryBarrierBuffer", avail_subgroup_basic, INTRINSIC(subgroup_memory_barrier_buffer)},
    {"subgroupMemoryBarrierImage", avail_subgroup_basic, INTRINSIC(subgroup_memory_barrier_image)},
    {"subgroupMemoryBarrierShared", avail_subgroup_basic& avail_compute_stage,
     INTRINSIC(subgroup_memory_barrier_shared)},
};

}  // namespace

void add_memory_overloads(function_builder& function) {
  add_counter_overloads(function);
  for (const atomic_operation& operation : atomic_operations) {
    if (is_named(function.name, "atomic", operation.suffix)) add_memory_atomic(function, operation);
    if (!is_named(function.name, "imageAtomic", operation.suffix)) continue;
    // Float images come first and only where the row allows them, as for "Add" and "Exchange";
    // integer images follow for every operation.
    if (!operation.float_image.empty()) add_image_atomic(function, floats, operation.float_image, operation.on_image);
    add_image_atomic(function, integers32, avail_image_atomic, operation.on_image);
  }
  // The wrapping operations exist for unsigned images alone and have no memory or counter form
  // here, so they stand outside the table.
  if (function.name == "imageAtomicIncWrap")
    add_image_atomic(function, uints, avail_image_atomic, INTRINSIC(image_atomic_inc_wrap));
  if (function.name == "imageAtomicDecWrap")
    add_image_atomic(function, uints, avail_image_atomic, INTRINSIC(image_atomic_dec_wrap));
  for (const auto& row : image_functions)
    if (row.name == function.name) for_each_image(floats | integers32, [&](type image) { row.add(function, image); });
  for (const auto& row : barriers)
    if (row.name == function.name) function.add(row.availability).forward_to(row.callee, glsl_void_type);
}

}  // namespace brelind::builtins
