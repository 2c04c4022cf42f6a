// Types, global and local variables, shared and scratch memory, and deref chains.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "compiler/nir/core/value_queries.h"
#include "drivers/zarn/compiler/emit_context.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

using enum spv_storage_class;

// A row ties a gallium format to the format operand that a SPIR-V storage image type carries. The
// extended flag belongs to the SPIR-V side: the specification splits its image formats into those
// any Shader module may name and those that need one more capability.
struct image_format_row {
  pipe_format format;
  spv_image_format spirv;
  bool extended;  // needs StorageImageExtendedFormats
};

// Both image_format and nir_to_spirv_declares_image_format search this table, so a new row changes
// what is emitted and what is reported together. A row with the wrong extended flag would yield a
// module that names a format without declaring its capability. Each pipe format appears once, so
// the order of the rows does not matter.
constexpr image_format_row image_formats[] = {
    {PIPE_FORMAT_R32_FLOAT, spv_image_format::R32f, false},
    {PIPE_FORMAT_R32G32B32A32_FLOAT, spv_image_format::Rgba32f, false},
    {PIPE_FORMAT_R8G8B8A8_UNORM, spv_image_format::Rgba8, false},
    {PIPE_FORMAT_R8G8B8A8_SNORM, spv_image_format::Rgba8Snorm, false},
    {PIPE_FORMAT_R16G16B16A16_FLOAT, spv_image_format::Rgba16f, false},
    {PIPE_FORMAT_R8G8B8A8_UINT, spv_image_format::Rgba8ui, false},
    {PIPE_FORMAT_R8G8B8A8_SINT, spv_image_format::Rgba8i, false},
    {PIPE_FORMAT_R16G16B16A16_UINT, spv_image_format::Rgba16ui, false},
    {PIPE_FORMAT_R16G16B16A16_SINT, spv_image_format::Rgba16i, false},
    {PIPE_FORMAT_R32_UINT, spv_image_format::R32ui, false},
    {PIPE_FORMAT_R32G32B32A32_UINT, spv_image_format::Rgba32ui, false},
    {PIPE_FORMAT_R32_SINT, spv_image_format::R32i, false},
    {PIPE_FORMAT_R32G32B32A32_SINT, spv_image_format::Rgba32i, false},
    {PIPE_FORMAT_R32G32_FLOAT, spv_image_format::Rg32f, true},
    {PIPE_FORMAT_R16_UNORM, spv_image_format::R16, true},
    {PIPE_FORMAT_R16G16_UNORM, spv_image_format::Rg16, true},
    {PIPE_FORMAT_R16G16B16A16_UNORM, spv_image_format::Rgba16, true},
    {PIPE_FORMAT_R16_SNORM, spv_image_format::R16Snorm, true},
    {PIPE_FORMAT_R16G16_SNORM, spv_image_format::Rg16Snorm, true},
    {PIPE_FORMAT_R16G16B16A16_SNORM, spv_image_format::Rgba16Snorm, true},
    {PIPE_FORMAT_R8_UNORM, spv_image_format::R8, true},
    {PIPE_FORMAT_R8G8_UNORM, spv_image_format::Rg8, true},
    {PIPE_FORMAT_R8_SNORM, spv_image_format::R8Snorm, true},
    {PIPE_FORMAT_R8G8_SNORM, spv_image_format::Rg8Snorm, true},
    {PIPE_FORMAT_R16_FLOAT, spv_image_format::R16f, true},
    {PIPE_FORMAT_R16G16_FLOAT, spv_image_format::Rg16f, true},
    {PIPE_FORMAT_R8_UINT, spv_image_format::R8ui, true},
    {PIPE_FORMAT_R8G8_UINT, spv_image_format::Rg8ui, true},
    {PIPE_FORMAT_R8_SINT, spv_image_format::R8i, true},
    {PIPE_FORMAT_R8G8_SINT, spv_image_format::Rg8i, true},
    {PIPE_FORMAT_R16_UINT, spv_image_format::R16ui, true},
    {PIPE_FORMAT_R16G16_UINT, spv_image_format::Rg16ui, true},
    {PIPE_FORMAT_R16_SINT, spv_image_format::R16i, true},
    {PIPE_FORMAT_R16G16_SINT, spv_image_format::Rg16i, true},
    {PIPE_FORMAT_R32G32_UINT, spv_image_format::Rg32ui, true},
    {PIPE_FORMAT_R32G32_SINT, spv_image_format::Rg32i, true},
    {PIPE_FORMAT_R10G10B10A2_UNORM, spv_image_format::Rgb10A2, true},
    {PIPE_FORMAT_R11G11B10_FLOAT, spv_image_format::R11fG11fB10f, true},
    {PIPE_FORMAT_R10G10B10A2_UINT, spv_image_format::Rgb10a2ui, true},
};

// The lookup has a side effect: finding an extended row also declares its capability. For example,
// PIPE_FORMAT_R32_UINT gives R32ui and adds nothing, while PIPE_FORMAT_R16_UINT gives R16ui and
// requests StorageImageExtendedFormats. The caller takes Unknown as a sign that the image is
// accessed without a format.
spv_image_format image_format(spirv_emit_context& ctx, pipe_format format) {
  if (format == PIPE_FORMAT_NONE) return spv_image_format::Unknown;
  for (const image_format_row& row : image_formats) {
    if (row.format != format) continue;
    if (row.extended) spirv_builder_emit_cap(ctx.b, spv_capability::StorageImageExtendedFormats);
    return row.spirv;
  }
  spirv_builder_emit_cap(ctx.b, spv_capability::StorageImageExtendedFormats);
  return spv_image_format::Unknown;
}

uint32_t scalar_type(spirv_emit_context& ctx, glsl_base_type base) {
  spirv_builder& b = ctx.b;
  switch (base) {
    case GLSL_TYPE_UINT: return spirv_builder_type_uint(b, 32);
    case GLSL_TYPE_INT: return spirv_builder_type_int(b, 32);
    case GLSL_TYPE_FLOAT: return spirv_builder_type_float(b, 32);
    case GLSL_TYPE_FLOAT16: return spirv_builder_type_float(b, 16);
    case GLSL_TYPE_DOUBLE: return spirv_builder_type_float(b, 64);
    case GLSL_TYPE_UINT8: return spirv_builder_type_uint(b, 8);
    case GLSL_TYPE_INT8: return spirv_builder_type_int(b, 8);
    case GLSL_TYPE_UINT16: return spirv_builder_type_uint(b, 16);
    case GLSL_TYPE_INT16: return spirv_builder_type_int(b, 16);
    case GLSL_TYPE_UINT64: return spirv_builder_type_uint(b, 64);
    case GLSL_TYPE_INT64: return spirv_builder_type_int(b, 64);
    case GLSL_TYPE_BOOL: return spirv_builder_type_bool(b);
    // Handle types such as samplers, textures and images have no case above, so they become 64-bit
    // integers. That agrees with the stride of 8 in scalar_stride and the 64 bits in
    // buffer_bit_size.
    default: return spirv_builder_type_int(b, 64);
  }
}

// The natural stride of an array of this scalar.
unsigned scalar_stride(const glsl_type* type) {
  // Handles are tested before the bit size because they are stored as 64-bit integers, hence 8
  // bytes. Numbers follow their width: a float16 has a stride of 2 and a double one of 8.
  if (type->is_handle()) return 8;
  if (type->is_subroutine() || type->is_cmat()) return 4;
  switch (type->bit_size()) {
    case 32: return 4;
    case 16: return 2;
    case 64: return 8;
    default: return 1;
  }
}

// The bit size of a buffer's words, from the first member of its block.
unsigned buffer_bit_size(const nir_variable& var) {
  // The search starts from the interface type when there is one, since that describes the whole
  // block. Arrays of blocks are stripped first, then the walk goes down through first members
  // until it meets something that is not a struct. A block that starts with an array of structs
  // whose first field is a uint16_t thus gives 16.
  const glsl_type* block = glsl_type_strip_arrays(var.interface_type ? var.interface_type : var.type);
  const glsl_type* first = block->is_struct_or_interface() && block->length ? block->fields()[0].type : block;
  const glsl_type* scalar = glsl_type_strip_arrays(first);
  while (scalar->is_struct_or_interface() && scalar->length) scalar = glsl_type_strip_arrays(scalar->fields()[0].type);
  if (scalar->is_handle()) return 64;
  // SPIR-V booleans have no defined size in memory, so a block that begins with one is addressed
  // in 32-bit words.
  if (scalar->is_boolean()) return 32;
  const unsigned bits = scalar->bit_size();
  // The result is 8, 16, 32 or 64, with 32 for any other size. Callers divide it by 8 to get a
  // word's bytes, so it must never be 0.
  return bits == 8 || bits == 16 || bits == 64 ? bits : 32;
}

// SPIR-V has no multisampled dimension: multisampling is a separate operand of the image type. MS
// therefore comes back as Dim2D with the flag set, and SUBPASS_MS as SubpassData with the flag
// set. An unknown dimension is logged and treated as 2D.
spv_dim image_dim(spirv_emit_context& ctx, glsl_sampler_dim dim, bool* multisampled) {
  *multisampled = dim == GLSL_SAMPLER_DIM_MS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS;
  switch (dim) {
    case GLSL_SAMPLER_DIM_1D: return spv_dim::Dim1D;
    case GLSL_SAMPLER_DIM_2D:
    case GLSL_SAMPLER_DIM_RECT:
    case GLSL_SAMPLER_DIM_EXTERNAL:
    case GLSL_SAMPLER_DIM_MS: return spv_dim::Dim2D;
    case GLSL_SAMPLER_DIM_3D: return spv_dim::Dim3D;
    case GLSL_SAMPLER_DIM_CUBE: return spv_dim::Cube;
    case GLSL_SAMPLER_DIM_BUF: return spv_dim::Buffer;
    case GLSL_SAMPLER_DIM_SUBPASS:
    case GLSL_SAMPLER_DIM_SUBPASS_MS: return spv_dim::SubpassData;
  }
  debug_printf("unknown sampler type %d\n", int(dim));
  (void)ctx;
  return spv_dim::Dim2D;
}

// Modes without a case get no decoration, which SPIR-V reads as perspective-correct interpolation,
// so smooth inputs need nothing here.
void emit_interpolation(spirv_emit_context& ctx, uint32_t id, unsigned mode) {
  switch (mode) {
    case INTERP_MODE_FLAT: spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Flat); break;
    case INTERP_MODE_NOPERSPECTIVE: spirv_builder_emit_decoration(ctx.b, id, spv_decoration::NoPerspective); break;
    case INTERP_MODE_EXPLICIT: spirv_builder_emit_decoration(ctx.b, id, spv_decoration::ExplicitInterpAMD); break;
    default: break;
  }
}

// Capabilities that SPIR-V asks of variables in these storage classes whose types hold 8- or 16-bit numbers.
void request_small_storage(spirv_emit_context& ctx, const glsl_type* type, spv_storage_class storage) {
  const glsl_type* scalar = glsl_type_innermost_scalar_type(type);
  if (!scalar || type->is_struct_or_interface()) {
    // A struct has no single scalar width, so each field is checked by itself. A block with a
    // float and a float16 field asks for the 16-bit capability because of the second field alone.
    for (const glsl_field_record& field : type->fields()) request_small_storage(ctx, field.type, storage);
    return;
  }
  // Booleans and other non-numeric scalars count as 32 bits, so they request nothing.
  const unsigned bits = scalar->is_numeric() ? scalar->bit_size() : 32;
  if (bits != 8 && bits != 16) return;
  spirv_builder& b = ctx.b;
  if (bits == 16) {
    // 16-bit storage became core in SPIR-V 1.3 and 8-bit storage in 1.5, so older targets must
    // name the extension. The capabilities are needed in either case.
    if (ctx.before(1, 3)) spirv_builder_emit_extension(b, "SPV_KHR_16bit_storage");
    switch (storage) {
      case StorageBuffer: spirv_builder_emit_cap(b, spv_capability::StorageBuffer16BitAccess); break;
      case Uniform: spirv_builder_emit_cap(b, spv_capability::UniformAndStorageBuffer16BitAccess); break;
      case PushConstant: spirv_builder_emit_cap(b, spv_capability::StoragePushConstant16); break;
      case Input:
      case Output: spirv_builder_emit_cap(b, spv_capability::StorageInputOutput16); break;
      default: break;
    }
  } else {
    // The 8-bit extension covers buffers and push constants but has no capability for stage inputs
    // and outputs, so Input and Output have no case in this switch.
    if (ctx.before(1, 5)) spirv_builder_emit_extension(b, "SPV_KHR_8bit_storage");
    switch (storage) {
      case StorageBuffer: spirv_builder_emit_cap(b, spv_capability::StorageBuffer8BitAccess); break;
      case Uniform: spirv_builder_emit_cap(b, spv_capability::UniformAndStorageBuffer8BitAccess); break;
      case PushConstant: spirv_builder_emit_cap(b, spv_capability::StoragePushConstant8); break;
      default: break;
    }
  }
}

uint32_t pointee_type(spirv_emit_context& ctx, const glsl_type* type, bool laid_out = false) {
  return glsl_type_is_scalar(type) ? scalar_type(ctx, type->base_type) : spirv_glsl_type(ctx, type, laid_out);
}

// Declares the variable and records its id in ctx.variables, where spirv_emit_deref looks it up. A
// variable that has not passed through here cannot be dereferenced. The key is the address of the
// nir_variable, so that object must stay in place while the shader is translated. Adding the id to
// the interface is left to the caller, as that depends on the storage class.
uint32_t make_variable(spirv_emit_context& ctx, const nir_variable& var, uint32_t type, spv_storage_class storage) {
  const uint32_t id = spirv_builder_emit_var(ctx.b, spirv_builder_type_pointer(ctx.b, storage, type), storage);
  if (var.name) spirv_builder_emit_name(ctx.b, id, var.name);
  ctx.variables[&var] = id;
  return id;
}

void emit_builtin(spirv_emit_context& ctx, uint32_t id, spv_builtin builtin) {
  switch (builtin) {
    case spv_builtin::ClipDistance: spirv_builder_emit_cap(ctx.b, spv_capability::ClipDistance); break;
    case spv_builtin::CullDistance: spirv_builder_emit_cap(ctx.b, spv_capability::CullDistance); break;
    case spv_builtin::Layer:
    case spv_builtin::ViewportIndex:
    case spv_builtin::PrimitiveId:
      // In a fragment shader these three are inputs written by earlier stages, and SPIR-V allows
      // them there under the Geometry capability, even when the pipeline has no geometry shader.
      if (ctx.stage == VORL_SHADER_FRAGMENT) spirv_builder_emit_cap(ctx.b, spv_capability::Geometry);
      break;
    default: break;
  }
  spirv_builder_emit_builtin(ctx.b, id, uint32_t(builtin));
}

// An input variable with a built-in, which a system value of that built-in then reads too: one of a plain value,
// not one a vertex.
void emit_builtin_input(spirv_emit_context& ctx, uint32_t id, uint32_t type, const nir_variable& var,
                        spv_builtin builtin) {
  emit_builtin(ctx, id, builtin);
  const glsl_type* held = var.type;
  // Per-vertex inputs and clip or cull distances are arrays, whose type would not fit a reader
  // that expects a plain value, so they are left out of ctx.builtins.
  if (held->is_array() || held->is_struct()) return;
  // The recorded base must describe the SPIR-V variable and not the NIR one. An integer front-face
  // input is declared as a bool, so it is recorded as bool for its readers to convert from.
  const nir_alu_type base = spirv_is_integer_face(ctx, var) ? nir_type_bool : spirv_glsl_base(held);
  // An entry that already exists is kept. spirv_builtin_input then finds the variable here instead
  // of declaring a second input with the same built-in, which Vulkan forbids within one entry
  // point's interface.
  ctx.builtins.try_emplace(uint32_t(builtin), spirv_builtin_variable{id, type, base});
}

// The built-in of a varying slot in the stages before rasterisation; nothing for a generic slot.
std::optional<spv_builtin> varying_builtin(int location) {
  // Slots without a case are passed between stages by location number, so the callers decorate
  // them with driver_location.
  switch (location) {
    case VARYING_SLOT_POS: return spv_builtin::Position;
    case VARYING_SLOT_PSIZ: return spv_builtin::PointSize;
    case VARYING_SLOT_CLIP_DIST0: return spv_builtin::ClipDistance;
    case VARYING_SLOT_CULL_DIST0: return spv_builtin::CullDistance;
    case VARYING_SLOT_PRIMITIVE_ID: return spv_builtin::PrimitiveId;
    case VARYING_SLOT_LAYER: return spv_builtin::Layer;
    case VARYING_SLOT_VIEWPORT: return spv_builtin::ViewportIndex;
    case VARYING_SLOT_TESS_LEVEL_OUTER: return spv_builtin::TessLevelOuter;
    case VARYING_SLOT_TESS_LEVEL_INNER: return spv_builtin::TessLevelInner;
    default: return std::nullopt;
  }
}

// The fragment stage needs its own table because the same slot means something else there:
// VARYING_SLOT_POS is the Position written by earlier stages but is read as FragCoord. Front
// facing exists only in this one.
std::optional<spv_builtin> fragment_input_builtin(int location) {
  switch (location) {
    case VARYING_SLOT_POS: return spv_builtin::FragCoord;
    case VARYING_SLOT_CLIP_DIST0: return spv_builtin::ClipDistance;
    case VARYING_SLOT_CULL_DIST0: return spv_builtin::CullDistance;
    case VARYING_SLOT_PRIMITIVE_ID: return spv_builtin::PrimitiveId;
    case VARYING_SLOT_LAYER: return spv_builtin::Layer;
    case VARYING_SLOT_VIEWPORT: return spv_builtin::ViewportIndex;
    case VARYING_SLOT_FACE: return spv_builtin::FrontFacing;
    default: return std::nullopt;
  }
}

void emit_component_and_patch(spirv_emit_context& ctx, uint32_t id, const nir_variable& var) {
  // Component 0 is the default in SPIR-V, so it is left unsaid. Other values place the variable
  // partway into its location, which lets several variables share one.
  if (var.data.component) spirv_builder_emit_component(ctx.b, id, var.data.component);
  if (var.data.patch) spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Patch);
}

void emit_input(spirv_emit_context& ctx, const nir_variable& var) {
  request_small_storage(ctx, var.type, Input);
  // SPIR-V defines FrontFacing as a boolean, so an integer face input is declared as a bool
  // whatever its NIR type says. emit_builtin_input uses the same test when it records the base,
  // and the two must agree.
  const uint32_t type = spirv_is_integer_face(ctx, var) ? spirv_builder_type_bool(ctx.b) : pointee_type(ctx, var.type);
  const uint32_t id = make_variable(ctx, var, type, Input);
  if (ctx.stage == VORL_SHADER_VERTEX) {
    // Vertex inputs are attributes, so even a location that equals a varying slot number must not
    // be looked up as a built-in. The driver's own numbering becomes the attribute location.
    spirv_builder_emit_location(ctx.b, id, var.data.driver_location);
  } else if (ctx.stage == VORL_SHADER_FRAGMENT) {
    if (auto builtin = fragment_input_builtin(var.data.location))
      emit_builtin_input(ctx, id, type, var, *builtin);
    else
      spirv_builder_emit_location(ctx.b, id, var.data.driver_location);
    // Centroid and sample exclude each other here, and centroid wins when both flags are set.
    // Sample also needs SampleRateShading, while Centroid needs no capability of its own.
    if (var.data.centroid)
      spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Centroid);
    else if (var.data.sample) {
      spirv_builder_emit_cap(ctx.b, spv_capability::SampleRateShading);
      spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Sample);
    }
    emit_interpolation(ctx, id, var.data.interpolation);
  } else {
    if (auto builtin = varying_builtin(var.data.location))
      emit_builtin_input(ctx, id, type, var, *builtin);
    else
      spirv_builder_emit_location(ctx.b, id, var.data.driver_location);
  }
  emit_component_and_patch(ctx, id, var);
  spirv_add_interface(ctx, id);
}

void emit_output(spirv_emit_context& ctx, const nir_variable& var) {
  request_small_storage(ctx, var.type, Output);
  uint32_t type = pointee_type(ctx, var.type);
  const bool fragment = ctx.stage == VORL_SHADER_FRAGMENT;
  if (fragment && var.data.location == FRAG_RESULT_SAMPLE_MASK) {
    // SPIR-V defines SampleMask as an array of 32-bit words, while the NIR variable may be a
    // single integer. The type is therefore wrapped in an array of length 1 and kept in the
    // context, since the NIR type no longer describes what the variable holds.
    type = spirv_builder_type_array(ctx.b, type, spirv_uint_const(ctx, 1));
    ctx.sample_mask_type = type;
  }
  const uint32_t id = make_variable(ctx, var, type, Output);
  if (var.data.precision == GLSL_PRECISION_MEDIUM || var.data.precision == GLSL_PRECISION_LOW)
    spirv_builder_emit_decoration(ctx.b, id, spv_decoration::RelaxedPrecision);
  if (fragment) {
    switch (var.data.location) {
      case FRAG_RESULT_DEPTH: emit_builtin(ctx, id, spv_builtin::FragDepth); break;
      case FRAG_RESULT_STENCIL: emit_builtin(ctx, id, spv_builtin::FragStencilRefEXT); break;
      case FRAG_RESULT_SAMPLE_MASK: emit_builtin(ctx, id, spv_builtin::SampleMask); break;
      case FRAG_RESULT_COLOR:
        // gl_FragColor goes to the first colour target, like gl_FragData[0].
        spirv_builder_emit_location(ctx.b, id, 0);
        spirv_builder_emit_index(ctx.b, id, var.data.index);
        break;
      default:
        // Numbered colour results become locations counted from zero, so FRAG_RESULT_DATA0 + 2 is
        // written to location 2. The index tells apart the two sources of dual-source blending,
        // which share a location.
        spirv_builder_emit_location(ctx.b, id, var.data.location - FRAG_RESULT_DATA0);
        spirv_builder_emit_index(ctx.b, id, var.data.index);
        break;
    }
    if (var.data.sample) {
      spirv_builder_emit_cap(ctx.b, spv_capability::SampleRateShading);
      spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Sample);
    }
  } else {
    // A built-in must not have a location as well, so only generic slots get one. A negative
    // location marks an output with no slot, and it is left undecorated.
    if (auto builtin = varying_builtin(var.data.location))
      emit_builtin(ctx, id, *builtin);
    else if (var.data.location >= 0)
      spirv_builder_emit_location(ctx.b, id, var.data.driver_location);
    emit_interpolation(ctx, id, var.data.interpolation);
  }
  emit_component_and_patch(ctx, id, var);
  // Transform feedback decorations are written only if the shader has feedback information and
  // this variable was assigned a buffer explicitly. Stream 0 is the default and is not stated.
  if (ctx.shader.xfb_info && var.data.explicit_xfb_buffer) {
    spirv_builder_emit_offset(ctx.b, id, var.data.offset);
    spirv_builder_emit_xfb_buffer(ctx.b, id, var.data.xfb_buffer);
    spirv_builder_emit_xfb_stride(ctx.b, id, var.data.xfb_stride);
    if (var.data.stream) spirv_builder_emit_stream(ctx.b, id, var.data.stream);
  }
  spirv_add_interface(ctx, id);
}

void emit_push_constant(spirv_emit_context& ctx, const nir_variable& var) {
  request_small_storage(ctx, var.type, PushConstant);
  // Push constants need explicit offsets and strides, so the laid-out form of the type is
  // requested. It has an id separate from the plain form, which keeps the Block decoration and the
  // offsets off temporaries of the same GLSL type.
  const uint32_t type = pointee_type(ctx, var.type, true);
  spirv_builder_emit_decoration(ctx.b, type, spv_decoration::Block);
  ctx.push_constant_variable = make_variable(ctx, var, type, PushConstant);
  if (ctx.globals_in_interface) spirv_add_interface(ctx, ctx.push_constant_variable);
}

// The array of words that forms the first member of a buffer's block. It is cached by variable
// because the pointer type of an access chain must name the very type id used inside the struct:
// block_type builds the struct with it, and spirv_emit_deref points to it when it steps into a
// member.
uint32_t member_array_type(spirv_emit_context& ctx, const nir_variable& var) {
  if (auto found = ctx.member_array_types.find(&var); found != ctx.member_array_types.end()) return found->second;
  const spirv_buffer_layout layout = spirv_buffer_layout_of(var);
  const unsigned bits = layout.bit_size;
  const uint32_t word = spirv_builder_type_uint(ctx.b, bits);
  // A head length of 0 means that the first member is itself unsized, so it becomes a runtime
  // array. Otherwise the length is fixed, as SPIR-V allows a runtime array only as the last member
  // of a struct.
  const uint32_t array = layout.head_length
                             ? spirv_builder_type_array(ctx.b, word, spirv_uint_const(ctx, layout.head_length))
                             : spirv_builder_type_runtime_array(ctx.b, word);
  spirv_builder_emit_array_stride(ctx.b, array, bits / 8);
  ctx.member_array_types[&var] = array;
  return array;
}

// Builds the struct for one buffer: a head array of words and, for a storage buffer that ends in
// an unsized array, a runtime tail after it. The tail must stay the last member. The result is
// cached by variable so that the declaration in emit_buffer and the chains in spirv_emit_deref use
// the same id.
uint32_t block_type(spirv_emit_context& ctx, const nir_variable& var) {
  if (auto found = ctx.block_types.find(&var); found != ctx.block_types.end()) return found->second;
  const spirv_buffer_layout layout = spirv_buffer_layout_of(var);
  std::vector<uint32_t> members{member_array_type(ctx, var)};
  if (layout.tail_stride) {
    const uint32_t tail = spirv_builder_type_runtime_array(ctx.b, spirv_builder_type_uint(ctx.b, layout.bit_size));
    spirv_builder_emit_array_stride(ctx.b, tail, layout.tail_stride);
    members.push_back(tail);
  }
  const uint32_t type = spirv_builder_type_struct(ctx.b, members);
  if (layout.tail_stride) spirv_builder_emit_member_offset(ctx.b, type, 1, layout.tail_offset);
  if (var.name) spirv_builder_emit_name(ctx.b, type, std::string("struct_") + var.name);
  spirv_builder_emit_decoration(ctx.b, type, spv_decoration::Block);
  spirv_builder_emit_member_offset(ctx.b, type, 0, 0);
  ctx.block_types[&var] = type;
  return type;
}

void emit_buffer(spirv_emit_context& ctx, const nir_variable& var, bool aliased) {
  const bool ssbo = var.data.mode == nir_var_mem_ssbo;
  const spv_storage_class storage = ssbo ? StorageBuffer : Uniform;
  request_small_storage(ctx, var.interface_type ? var.interface_type : var.type, storage);
  const uint32_t block = block_type(ctx, var);
  // Even a single buffer is declared as an array of one block, so that the chain has the same
  // shape for all buffers: a block index, then a member, then a word. Nested arrays are flattened,
  // so a block declared [2][3] becomes an array of 6.
  const unsigned length = var.type->is_array() ? glsl_type_flat_array_length(var.type) : 1;
  const uint32_t array = spirv_builder_type_array(ctx.b, block, spirv_uint_const(ctx, std::max(length, 1u)));
  const uint32_t id = make_variable(ctx, var, array, storage);
  if (aliased) spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Aliased);
  spirv_builder_emit_descriptor_set(ctx.b, id, var.data.descriptor_set);
  spirv_builder_emit_binding(ctx.b, id, var.data.binding);
  // Keeps hold of a storage buffer with 32-bit words for code that needs one without a deref. If
  // several qualify, the last one emitted is kept, and the id and the variable are set together so
  // that they always match.
  if (ssbo && buffer_bit_size(var) == 32) {
    ctx.ssbo_32bit_variable = id;
    ctx.ssbo_32bit = &var;
  }
  if (ctx.globals_in_interface) spirv_add_interface(ctx, id);
}

void emit_access_decorations(spirv_emit_context& ctx, uint32_t id, gl_access_qualifier access) {
  constexpr std::pair<gl_access_qualifier, spv_decoration> decorations[] = {
      {ACCESS_RESTRICT, spv_decoration::Restrict},         {ACCESS_NON_READABLE, spv_decoration::NonReadable},
      {ACCESS_NON_WRITEABLE, spv_decoration::NonWritable}, {ACCESS_NON_UNIFORM, spv_decoration::NonUniform},
      {ACCESS_COHERENT, spv_decoration::Coherent},         {ACCESS_VOLATILE, spv_decoration::Volatile},
  };
  for (const auto& [flag, decoration] : decorations) {
    // The Vulkan memory model has no such decorations: its accesses say what they make visible.
    const bool memory_model_flag = flag == ACCESS_COHERENT || flag == ACCESS_VOLATILE;
    if ((access & flag) && !(memory_model_flag && ctx.info.vulkan_memory_model))
      spirv_builder_emit_decoration(ctx.b, id, decoration);
  }
  // Without a restrict promise, two image variables may refer to the same memory, and Aliased says
  // so. An image therefore gets exactly one of Restrict and Aliased.
  if (!(access & ACCESS_RESTRICT)) spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Aliased);
}

void emit_image_or_sampler(spirv_emit_context& ctx, const nir_variable& var) {
  const glsl_type* bare = glsl_type_strip_arrays(var.type);
  // A sampler whose sampled type is void is a bare sampler with no image attached. It gets the
  // plain sampler type and takes its binding from driver_location, whereas the variables further
  // down use their binding field.
  if (bare->is_sampler() && bare->sampled_type == GLSL_TYPE_VOID) {
    const uint32_t id = make_variable(ctx, var, spirv_builder_type_sampler(ctx.b), UniformConstant);
    spirv_builder_emit_name(ctx.b, id, "sampler_" + std::to_string(var.data.driver_location));
    spirv_builder_emit_descriptor_set(ctx.b, id, var.data.descriptor_set);
    spirv_builder_emit_binding(ctx.b, id, var.data.driver_location);
    if (ctx.globals_in_interface) spirv_add_interface(ctx, id);
    return;
  }
  // The type is built before the bindless test on purpose: a bindless image gets no variable, but
  // its type is still cached and its capabilities are still declared.
  const uint32_t image = spirv_image_type(ctx, var);
  if (var.data.bindless) return;
  // A sampled texture is declared as a combined image and sampler. Storage images, texel buffers
  // and subpass inputs are declared as the bare image. spirv_emit_deref makes the same choice for
  // its pointee, so both must change together.
  uint32_t type = spirv_is_sampled(var) ? spirv_builder_type_sampled_image(ctx.b, image) : image;
  if (var.type->is_array())
    type = spirv_builder_type_array(ctx.b, type, spirv_uint_const(ctx, glsl_type_flat_array_length(var.type)));
  const uint32_t id = make_variable(ctx, var, type, UniformConstant);
  if (var.data.precision == GLSL_PRECISION_MEDIUM || var.data.precision == GLSL_PRECISION_LOW)
    spirv_builder_emit_decoration(ctx.b, id, spv_decoration::RelaxedPrecision);
  if (var.data.fb_fetch_output) spirv_builder_emit_input_attachment_index(ctx.b, id, var.data.index);
  if (bare->is_image()) emit_access_decorations(ctx, id, var.data.access);
  if (ctx.globals_in_interface) spirv_add_interface(ctx, id);
  spirv_builder_emit_descriptor_set(ctx.b, id, var.data.descriptor_set);
  spirv_builder_emit_binding(ctx.b, id, var.data.binding);
}

}  // namespace

// Describes a buffer as words: their size, how many the first member holds, and where an unsized
// tail starts. For a storage buffer with uint[4] followed by an unsized uint array, bit_size is
// 32, head_length 4, tail_stride 4 unless the type states another, and tail_offset 4 * 4 = 16.
spirv_buffer_layout spirv_buffer_layout_of(const nir_variable& var) {
  spirv_buffer_layout layout;
  layout.bit_size = buffer_bit_size(var);
  const unsigned bytes = layout.bit_size / 8;
  const glsl_type* block = glsl_type_strip_arrays(var.interface_type ? var.interface_type : var.type);
  const glsl_type* first = block->is_struct_or_interface() && block->length ? block->fields()[0].type : block;
  // Zero is kept for an unsized first member. A member that is not an array may report a length of
  // 0, so it is raised to 1 to keep the two cases apart.
  layout.head_length = first->is_unsized_array() ? 0 : std::max(first->length, 1u);
  // A tail needs at least two members, because a lone unsized member is already the head. Uniform
  // buffers never get one. With no tail, tail_stride is left as the layout's default, which
  // block_type tests to decide whether to add the second member.
  if (var.data.mode == nir_var_mem_ssbo && block->is_struct_or_interface() && block->length >= 2 &&
      block->fields()[block->length - 1].type->is_unsized_array()) {
    const glsl_type* last = block->fields()[block->length - 1].type;
    layout.tail_stride = last->explicit_stride ? last->explicit_stride : bytes;
    // Members may not overlap: the tail follows the words of the first member.
    layout.tail_offset = layout.head_length * bytes;
  }
  return layout;
}

// Gives the number class of what lies behind a deref or variable, with arrays stripped. Handles
// answer with the type they yield when sampled, so an integer sampler gives int. Structs, and
// types with no class of their own, fall back to uint so that callers always get a usable base.
nir_alu_type spirv_glsl_base(const glsl_type* type) {
  const glsl_type* bare = glsl_type_strip_arrays(type);
  if (bare->is_handle()) return nir_alu_type_base(nir_alu_type_for_glsl_base_type(bare->sampled_type));
  if (bare->is_struct_or_interface()) return nir_type_uint;
  const nir_alu_type base = nir_alu_type_base(nir_alu_type_for_glsl_base_type(bare->base_type));
  return base == nir_type_invalid ? nir_type_uint : base;
}

spv_storage_class spirv_storage_class(nir_variable_mode mode) {
  switch (mode) {
    case nir_var_system_value:
    case nir_var_shader_in: return Input;
    case nir_var_uniform:
    case nir_var_image: return UniformConstant;
    case nir_var_shader_out: return Output;
    case nir_var_mem_ubo: return Uniform;
    case nir_var_mem_ssbo: return StorageBuffer;
    case nir_var_shader_temp: return Private;
    case nir_var_function_temp: return Function;
    case nir_var_mem_shared: return Workgroup;
    default: return mode < nir_var_mem_ubo ? UniformConstant : PushConstant;
  }
}

// SPIR-V does not combine subpass images with a sampler, and texel buffers are fetched without
// one, so these stay plain images although GLSL calls them samplers or textures.
bool spirv_is_sampled(const nir_variable& var) {
  const glsl_type* bare = glsl_type_strip_arrays(var.type);
  return (bare->is_sampler() || bare->is_texture()) && bare->sampler_dim != GLSL_SAMPLER_DIM_BUF &&
         bare->sampler_dim != GLSL_SAMPLER_DIM_SUBPASS && bare->sampler_dim != GLSL_SAMPLER_DIM_SUBPASS_MS;
}

// True for push constants alone among the types that spirv_glsl_type builds. Uniform and storage
// blocks get their offsets and strides in block_type and member_array_type, and shared memory gets
// them in spirv_shared_base.
bool spirv_has_explicit_layout(spv_storage_class storage) { return storage == PushConstant; }

bool spirv_is_integer_face(const spirv_emit_context& ctx, const nir_variable& var) {
  return ctx.stage == VORL_SHADER_FRAGMENT && var.data.mode == nir_var_shader_in &&
         var.data.location == VARYING_SLOT_FACE && !var.type->is_boolean();
}

// Translates a GLSL type, recursing through arrays and structs. Vectors, scalars and matrices
// return before the cache, as they carry no layout here. The rest are cached by type and by
// whether they are laid out.
uint32_t spirv_glsl_type(spirv_emit_context& ctx, const glsl_type* type, bool laid_out) {
  spirv_builder& b = ctx.b;
  if (glsl_type_is_vector_or_scalar(type) && !type->is_handle()) {
    const uint32_t scalar = scalar_type(ctx, type->base_type);
    return type->vector_elements > 1 ? spirv_builder_type_vector(b, scalar, type->vector_elements) : scalar;
  }
  if (glsl_type_is_matrix(type)) {
    const uint32_t column = spirv_builder_type_vector(b, scalar_type(ctx, type->base_type), type->vector_elements);
    return spirv_builder_type_matrix(b, column, type->matrix_columns);
  }
  // Arrays of handles are never laid out, so one type serves every storage.
  laid_out &= !glsl_type_strip_arrays(type)->is_handle();
  // Decorations attach to a type id, so the laid-out and plain forms of one GLSL type need
  // separate ids. With a single cache, whichever was built first would pass its offsets, or its
  // lack of them, to the other.
  auto& cache = laid_out ? ctx.laid_out_type_cache : ctx.type_cache;
  if (auto found = cache.find(type); found != cache.end()) return found->second;
  uint32_t result = 0;
  if (type->is_array()) {
    const glsl_type* element = type->array_element;
    const uint32_t element_type = spirv_glsl_type(ctx, element, laid_out);
    result = type->is_unsized_array() ? spirv_builder_type_runtime_array(b, element_type)
                                      : spirv_builder_type_array(b, element_type, spirv_uint_const(ctx, type->length));
    // A stride given by the type wins. Without one, an array of scalars is packed at its natural
    // stride, so a float16 array gets 2.
    if (laid_out && type->explicit_stride)
      spirv_builder_emit_array_stride(b, result, type->explicit_stride);
    else if (laid_out && glsl_type_is_scalar(element))
      spirv_builder_emit_array_stride(b, result, scalar_stride(element));
  } else if (type->is_struct_or_interface()) {
    std::vector<uint32_t> members;
    for (const glsl_field_record& field : type->fields()) members.push_back(spirv_glsl_type(ctx, field.type, laid_out));
    result = spirv_builder_type_struct(b, members);
    // A negative offset means the field has none assigned, so it is skipped. The plain form of the
    // struct gets no offsets at all.
    for (unsigned i = 0; laid_out && i < type->length; i++)
      if (type->fields()[i].offset >= 0) spirv_builder_emit_member_offset(b, result, i, type->fields()[i].offset);
  } else {
    result = scalar_type(ctx, type->base_type);
  }
  cache[type] = result;
  return result;
}

uint32_t spirv_image_type(spirv_emit_context& ctx, const nir_variable& var) {
  // The cache is keyed by variable and not by GLSL type, because the format and the access flags
  // that shape the type and its capabilities belong to the variable. Later calls from derefs thus
  // return the id the variable was declared with.
  if (auto found = ctx.image_types.find(&var); found != ctx.image_types.end()) return found->second;
  const glsl_type* bare = glsl_type_strip_arrays(var.type);
  const bool storage = bare->is_image();
  bool multisampled = false;
  const spv_dim dim = image_dim(ctx, bare->sampler_dim, &multisampled);
  spirv_builder& b = ctx.b;
  if (var.data.fb_fetch_output || dim == spv_dim::SubpassData)
    spirv_builder_emit_cap(b, spv_capability::InputAttachment);
  spv_image_format format = spv_image_format::Unknown;
  if (storage && dim != spv_dim::SubpassData) {
    format = image_format(ctx, var.data.image_format);
    // Without a declared format the device must support formatless access, and reads and writes
    // are separate capabilities. The access flags narrow the request: an image marked non-readable
    // asks for the write capability alone.
    if (format == spv_image_format::Unknown) {
      if (!(var.data.access & ACCESS_NON_WRITEABLE))
        spirv_builder_emit_cap(b, spv_capability::StorageImageWriteWithoutFormat);
      if (!(var.data.access & ACCESS_NON_READABLE))
        spirv_builder_emit_cap(b, spv_capability::StorageImageReadWithoutFormat);
    }
  }
  if (dim == spv_dim::Dim1D) spirv_builder_emit_cap(b, storage ? spv_capability::Image1D : spv_capability::Sampled1D);
  if (dim == spv_dim::Buffer)
    spirv_builder_emit_cap(b, storage ? spv_capability::ImageBuffer : spv_capability::SampledBuffer);
  // ImageCubeArray implies SampledCubeArray in SPIR-V, so this one capability serves both storage
  // images and sampled textures.
  if (dim == spv_dim::Cube && bare->sampler_array) spirv_builder_emit_cap(b, spv_capability::ImageCubeArray);
  if (storage && multisampled && bare->sampler_array) spirv_builder_emit_cap(b, spv_capability::ImageMSArray);
  const uint32_t sampled_type = scalar_type(ctx, bare->sampled_type);
  // The operand states how the image is used: 1 with a sampler, 2 for storage and subpass images.
  // A texel buffer read as a texture also gets 1.
  const uint32_t sampled = dim == spv_dim::SubpassData ? 2 : storage ? 2 : 1;
  const uint32_t type =
      spirv_builder_type_image(b, sampled_type, dim, false, bare->sampler_array, multisampled, sampled, format);
  ctx.image_types[&var] = type;
  return type;
}

void spirv_add_interface(spirv_emit_context& ctx, uint32_t variable) { ctx.interface.push_back(variable); }

// Declares the shader's module-level variables except for its temporaries. It has to run before
// any deref is translated, since derefs look up the ids stored here, and before system values are
// requested, so that spirv_builtin_input can reuse an input the shader already declares.
void spirv_emit_variables(spirv_emit_context& ctx) {
  nir_shader& shader = ctx.shader;
  for (nir_variable& var : shader.variables_of(nir_var_mem_push_const)) emit_push_constant(ctx, var);
  for (nir_variable& var : shader.variables_of(nir_var_shader_in)) emit_input(ctx, var);
  for (nir_variable& var : shader.variables_of(nir_var_shader_out)) emit_output(ctx, var);
  // The buffers are counted before the first is emitted, because each needs to know whether it has
  // company. Uniform buffers form two groups, driver_location 0 and the rest. With one at 0 and
  // two elsewhere, the first is not Aliased and the other two are. Storage buffers form a single
  // group.
  unsigned ubos_at_zero = 0, other_ubos = 0, ssbos = 0;
  for (nir_variable& var : shader.variables_of(nir_var_mem_ubo))
    (var.data.driver_location ? other_ubos : ubos_at_zero)++;
  for (nir_variable& var : shader.variables_of(nir_var_mem_ssbo)) (void)var, ssbos++;
  for (nir_variable& var : shader.variables_of(nir_var_mem_ubo))
    emit_buffer(ctx, var, (var.data.driver_location ? other_ubos : ubos_at_zero) > 1);
  for (nir_variable& var : shader.variables_of(nir_var_mem_ssbo)) emit_buffer(ctx, var, ssbos > 1);
  // Plain uniforms that are not handles get no variable, so a deref of one is reported as
  // undeclared.
  for (nir_variable& var : shader.variables_of(nir_var_uniform | nir_var_image))
    if (glsl_type_strip_arrays(var.type)->is_handle()) emit_image_or_sampler(ctx, var);
}

// Shader temporaries become Private variables of the module and the function's locals become
// Function variables. Each call declares the shader temporaries again and replaces their ids, so
// it suits a module with one function body. Locals never join the interface, which lists
// module-level variables only.
void spirv_emit_temporaries(spirv_emit_context& ctx, nir_function_impl& impl) {
  for (nir_variable& var : ctx.shader.variables_of(nir_var_shader_temp)) {
    const uint32_t id = make_variable(ctx, var, pointee_type(ctx, var.type), Private);
    // Before SPIR-V 1.4 the interface holds only inputs and outputs.
    if (ctx.globals_in_interface) spirv_add_interface(ctx, id);
  }
  for (nir_variable& var : impl.locals) make_variable(ctx, var, pointee_type(ctx, var.type), Function);
}

spirv_builtin_variable spirv_builtin_input(spirv_emit_context& ctx, spv_builtin builtin, std::string_view name,
                                           uint32_t type, nir_alu_type base) {
  // An existing variable is returned with its own type and base, which may differ from those asked
  // for. Callers must load it with the type in the result and convert from there.
  if (auto found = ctx.builtins.find(uint32_t(builtin)); found != ctx.builtins.end()) return found->second;
  const uint32_t id = spirv_builder_emit_var(ctx.b, spirv_builder_type_pointer(ctx.b, Input, type), Input);
  spirv_builder_emit_name(ctx.b, id, name);
  emit_builtin(ctx, id, builtin);
  // These two are integers, and Vulkan requires integer inputs of a fragment shader to be Flat, as
  // they cannot be interpolated.
  if (ctx.stage == VORL_SHADER_FRAGMENT &&
      (builtin == spv_builtin::SampleId || builtin == spv_builtin::SubgroupLocalInvocationId))
    spirv_builder_emit_decoration(ctx.b, id, spv_decoration::Flat);
  spirv_add_interface(ctx, id);
  return ctx.builtins[uint32_t(builtin)] = {id, type, base};
}

// Returns a pointer to the shared memory seen as an array of words of the given size. The variable
// is declared at the first use of each size and then reused, while the access chain is new on
// every call.
uint32_t spirv_shared_base(spirv_emit_context& ctx, unsigned bit_size) {
  spirv_shared_array& shared = ctx.shared[spirv_bit_size_slot(bit_size)];
  spirv_builder& b = ctx.b;
  const unsigned bytes = bit_size / 8;
  if (!shared.variable) {
    uint32_t length;
    // When part of the size is known only at pipeline creation, the length is computed with
    // specialization constants. With 64 fixed bytes, 32 variable bytes and 32-bit words, that is
    // (64 + 32) / 4 = 24 elements.
    if (ctx.variable_shared_mem_id) {
      const uint32_t uint32 = spirv_builder_type_uint(b, 32);
      const uint32_t total =
          spirv_builder_emit_op(b, spv_op::OpSpecConstantOp, uint32, uint32_t(spv_op::OpIAdd),
                                spirv_uint_const(ctx, ctx.shader.info.shared_size), ctx.variable_shared_mem_id);
      length = spirv_builder_emit_op(b, spv_op::OpSpecConstantOp, uint32, uint32_t(spv_op::OpUDiv), total,
                                     spirv_uint_const(ctx, bytes));
    } else {
      // SPIR-V arrays need at least one element, so a size smaller than one word is raised to 1.
      // For example, 2 bytes in 32-bit words would divide to 0.
      length = spirv_uint_const(ctx, std::max(ctx.shader.info.shared_size / bytes, 1u));
    }
    shared.array_type = spirv_builder_type_array(b, spirv_builder_type_uint(b, bit_size), length);
    const uint32_t members[] = {shared.array_type};
    const uint32_t block = spirv_builder_type_struct(b, members);
    shared.variable = spirv_builder_emit_var(b, spirv_builder_type_pointer(b, Workgroup, block), Workgroup);
    if (ctx.globals_in_interface) spirv_add_interface(ctx, shared.variable);
    // Each word size has its own variable. With explicit layout they are Block-decorated views of
    // the same workgroup memory, so a value written as 32-bit words can be read back as bytes.
    // Such views overlap, hence Aliased.
    if (ctx.info.workgroup_explicit_layout) {
      spirv_builder_emit_array_stride(b, shared.array_type, bytes);
      spirv_builder_emit_member_offset(b, block, 0, 0);
      spirv_builder_emit_decoration(b, block, spv_decoration::Block);
      spirv_builder_emit_decoration(b, shared.variable, spv_decoration::Aliased);
    }
  }
  // A chain of its own at each use: the first use need not dominate the others.
  const uint32_t zero[] = {spirv_uint_const(ctx, 0)};
  shared.base = spirv_builder_emit_access_chain(b, spirv_builder_type_pointer(b, Workgroup, shared.array_type),
                                                shared.variable, zero);
  if (ctx.info.workgroup_explicit_layout) {
    spirv_builder_emit_extension(b, "SPV_KHR_workgroup_memory_explicit_layout");
    spirv_builder_emit_cap(b, spv_capability::WorkgroupMemoryExplicitLayoutKHR);
    if (bit_size == 8) spirv_builder_emit_cap(b, spv_capability::WorkgroupMemoryExplicitLayout8BitAccessKHR);
    if (bit_size == 16) spirv_builder_emit_cap(b, spv_capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
  }
  return shared.base;
}

// Scratch memory as a Private array of words, one for each bit size and created at first use. The
// variable's id itself is returned and cached, which is valid anywhere because it is declared at
// module level, unlike an access chain. 48 bytes at 16 bits give 24 elements, and a size below one
// word gives 1.
uint32_t spirv_scratch_array(spirv_emit_context& ctx, unsigned bit_size) {
  uint32_t& scratch = ctx.scratch[spirv_bit_size_slot(bit_size)];
  if (scratch) return scratch;
  spirv_builder& b = ctx.b;
  const unsigned bytes = bit_size / 8;
  const uint32_t array = spirv_builder_type_array(b, spirv_builder_type_uint(b, bit_size),
                                                  spirv_uint_const(ctx, std::max(ctx.shader.scratch_size / bytes, 1u)));
  spirv_builder_emit_array_stride(b, array, bytes);
  scratch = spirv_builder_emit_var(b, spirv_builder_type_pointer(b, Private, array), Private);
  if (ctx.globals_in_interface) spirv_add_interface(ctx, scratch);
  return scratch;
}

// Turns one link of a deref chain into a SPIR-V pointer stored as the deref's value. A variable
// link yields the id from ctx.variables, and an array or struct link extends its parent's pointer
// by one index. The parent must have been translated already, as its id is read from ssa_ids.
void spirv_emit_deref(spirv_emit_context& ctx, nir_deref_instr& deref) {
  spirv_builder& b = ctx.b;
  const nir_alu_type base = spirv_glsl_base(deref.type);
  if (deref.deref_type == nir_deref_type_var) {
    auto found = ctx.variables.find(deref.var);
    // Variables that were never declared end up here, such as bindless images and uniforms that
    // are not handles. The error is reported and the deref gets no value.
    if (found == ctx.variables.end()) {
      spirv_unsupported(ctx, "deref of an undeclared variable\n");
      return;
    }
    spirv_store_def(ctx, deref.def, found->second, base);
    return;
  }
  nir_variable* root = deref.root_variable();
  if (!root || (deref.deref_type != nir_deref_type_array && deref.deref_type != nir_deref_type_struct)) {
    spirv_unsupported(ctx, "emit_deref: not implemented (%d)\n", int(deref.deref_type));
    return;
  }
  const spv_storage_class storage = spirv_storage_class(root->data.mode);
  const uint32_t parent = ctx.ssa_ids[deref.parent.ssa->index];
  const bool buffer = root->data.mode == nir_var_mem_ubo || root->data.mode == nir_var_mem_ssbo;
  uint32_t index, pointee;
  if (deref.deref_type == nir_deref_type_array) {
    // The capabilities are those of arrays of descriptors, which a device may lack: an array within a block is an
    // ordinary one, which any index reaches without them.
    const bool within_block = buffer && deref.parent_deref()->deref_type != nir_deref_type_var;
    if (!within_block && !nir_src_is_statically_uniform(deref.array_index)) {
      if (deref.modes & nir_var_mem_ubo)
        spirv_builder_emit_cap(b, spv_capability::UniformBufferArrayDynamicIndexing);
      else if (deref.modes & nir_var_mem_ssbo)
        spirv_builder_emit_cap(b, spv_capability::StorageBufferArrayDynamicIndexing);
      else if (deref.modes & (nir_var_uniform | nir_var_image))
        spirv_builder_emit_cap(b, glsl_type_strip_arrays(root->type)->is_image()
                                      ? spv_capability::StorageImageArrayDynamicIndexing
                                      : spv_capability::SampledImageArrayDynamicIndexing);
    }
    const bool laid_out = spirv_has_explicit_layout(storage);
    // The pointee must be the same type id that the variable was built from, so each kind of
    // variable goes back to the function that made its type: plain types for inputs, outputs,
    // locals and shared memory, and the per-variable image type for descriptors.
    if (deref.modes & (nir_var_shader_in | nir_var_shader_out | nir_var_function_temp | nir_var_mem_shared)) {
      pointee = spirv_glsl_type(ctx, deref.type);
    } else if (deref.modes & (nir_var_uniform | nir_var_image)) {
      pointee = spirv_image_type(ctx, *root);
      if (spirv_is_sampled(*root)) pointee = spirv_builder_type_sampled_image(b, pointee);
    } else {
      // Indexing an array of buffers lands on a block, whose type comes from block_type. Indexing
      // within a member lands on a word, which is an ordinary GLSL type.
      pointee = buffer && deref.type->is_struct_or_interface() ? block_type(ctx, *root)
                                                               : spirv_glsl_type(ctx, deref.type, laid_out);
    }
    // Access chain indices must be integers. A value held as a float is therefore fetched as uint,
    // and other values keep the base they are stored with, which avoids a needless conversion.
    const nir_def& index_def = *deref.array_index.ssa;
    index = spirv_get_src_as(
        ctx, index_def,
        spirv_stored_base(ctx, index_def) == nir_type_float ? nir_type_uint : spirv_stored_base(ctx, index_def));
  } else {
    // Struct members must be chosen by a constant, since they may differ in type. For buffers the
    // pointee is the array of words from member_array_type, not the GLSL type of the field.
    index = spirv_uint_const(ctx, deref.field_index);
    pointee =
        buffer ? member_array_type(ctx, *root) : spirv_glsl_type(ctx, deref.type, spirv_has_explicit_layout(storage));
  }
  const uint32_t indices[] = {index};
  const uint32_t id =
      spirv_builder_emit_access_chain(b, spirv_builder_type_pointer(b, storage, pointee), parent, indices);
  spirv_store_def(ctx, deref.def, id, base);
}

// Says whether storage images of this format can be declared with it. When false, PIPE_FORMAT_NONE
// included, image_format yields Unknown and the image depends on the device's support for
// formatless reads and writes.
bool nir_to_spirv_declares_image_format(pipe_format format) {
  return std::ranges::any_of(image_formats, [&](const image_format_row& row) { return row.format == format; });
}

}  // namespace brelind
