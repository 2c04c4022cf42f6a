// The type instructions, and the two questions that the rest of the translator asks of types: whether two have the
// same structure, and which GLSL type a variable of a mode gets.
#include "compiler/spirv/types/types.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/instructions/textures.h"
#include "compiler/spirv/module/decorations.h"

namespace brelind {
namespace {

// Indexed directly by vtn_base_type, so the entries must follow the enum's order. The assertion
// below catches a missing or extra name, but not two names that have changed places.
constexpr const char* base_type_names[] = {
    "void",         "scalar",    "vector",   "matrix",  "array",
    "struct",       "pointer",   "image",    "sampler", "sampled_image",
    "accel_struct", "ray_query", "function", "event",   "cooperative_matrix",
};
static_assert(std::size(base_type_names) == vtn_base_type_count);

// A structure takes one of these access bits only when all of its members have it; build_struct
// intersects the members' access with this mask.
constexpr uint32_t struct_access_mask = ACCESS_COHERENT | ACCESS_VOLATILE | ACCESS_NON_READABLE | ACCESS_NON_WRITEABLE;

// The SPIR-V image formats from Unknown to R64i, in order.
constexpr pipe_format image_formats[] = {
    PIPE_FORMAT_NONE,
    PIPE_FORMAT_R32G32B32A32_FLOAT,
    PIPE_FORMAT_R16G16B16A16_FLOAT,
    PIPE_FORMAT_R32_FLOAT,
    PIPE_FORMAT_R8G8B8A8_UNORM,
    PIPE_FORMAT_R8G8B8A8_SNORM,
    PIPE_FORMAT_R32G32_FLOAT,
    PIPE_FORMAT_R16G16_FLOAT,
    PIPE_FORMAT_R11G11B10_FLOAT,
    PIPE_FORMAT_R16_FLOAT,
    PIPE_FORMAT_R16G16B16A16_UNORM,
    PIPE_FORMAT_R10G10B10A2_UNORM,
    PIPE_FORMAT_R16G16_UNORM,
    PIPE_FORMAT_R8G8_UNORM,
    PIPE_FORMAT_R16_UNORM,
    PIPE_FORMAT_R8_UNORM,
    PIPE_FORMAT_R16G16B16A16_SNORM,
    PIPE_FORMAT_R16G16_SNORM,
    PIPE_FORMAT_R8G8_SNORM,
    PIPE_FORMAT_R16_SNORM,
    PIPE_FORMAT_R8_SNORM,
    PIPE_FORMAT_R32G32B32A32_SINT,
    PIPE_FORMAT_R16G16B16A16_SINT,
    PIPE_FORMAT_R8G8B8A8_SINT,
    PIPE_FORMAT_R32_SINT,
    PIPE_FORMAT_R32G32_SINT,
    PIPE_FORMAT_R16G16_SINT,
    PIPE_FORMAT_R8G8_SINT,
    PIPE_FORMAT_R16_SINT,
    PIPE_FORMAT_R8_SINT,
    PIPE_FORMAT_R32G32B32A32_UINT,
    PIPE_FORMAT_R16G16B16A16_UINT,
    PIPE_FORMAT_R8G8B8A8_UINT,
    PIPE_FORMAT_R32_UINT,
    PIPE_FORMAT_R10G10B10A2_UINT,
    PIPE_FORMAT_R32G32_UINT,
    PIPE_FORMAT_R16G16_UINT,
    PIPE_FORMAT_R8G8_UINT,
    PIPE_FORMAT_R16_UINT,
    PIPE_FORMAT_R8_UINT,
    PIPE_FORMAT_R64_UINT,
    PIPE_FORMAT_R64_SINT,
};
// build_image uses the operand itself as the index, so an entry's position is its meaning. The
// size also serves there as the limit for valid formats.
static_assert(std::size(image_formats) == uint32_t(spv_image_format::R64i) + 1);

// The Dim values from 1D to SubpassData, in order.
constexpr glsl_sampler_dim sampler_dims[] = {
    GLSL_SAMPLER_DIM_1D,   GLSL_SAMPLER_DIM_2D,  GLSL_SAMPLER_DIM_3D,      GLSL_SAMPLER_DIM_CUBE,
    GLSL_SAMPLER_DIM_RECT, GLSL_SAMPLER_DIM_BUF, GLSL_SAMPLER_DIM_SUBPASS,
};
static_assert(std::size(sampler_dims) == uint32_t(spv_dim::SubpassData) + 1);

// Types are declared before use, so a type is one level deeper than its deepest part. Bounding the depth keeps every
// walk over a type shallow; pointers count as one level, since their pointee may be declared after them.
void set_depth(spirv_translation_state& b, vtn_type* type) {
  // A type without parts keeps inner at 0 and gets depth 1. A 32-bit float is 1, a vector of them
  // 2 and an array of those vectors 3.
  unsigned inner = 0;
  const auto include = [&](const vtn_type* part) {
    if (part) inner = std::max<unsigned>(inner, part->depth);
  };
  switch (type->base_type) {
    case vtn_base_type_vector:
    case vtn_base_type_matrix:
    case vtn_base_type_array:
    case vtn_base_type_cooperative_matrix: include(type->array_element); break;
    case vtn_base_type_struct:
      for (const vtn_type* member : type->members) include(member);
      break;
    case vtn_base_type_sampled_image: include(type->image); break;
    default: break;
  }
  // The parts already carry their depths, so no recursion is needed here. A part of depth 255
  // gives a type of depth 256, the largest accepted; a part of depth 256 is refused. The result
  // therefore fits the 16-bit field.
  vtn_fail_if(b, inner >= vtn_max_type_depth, "Types nest more than %u levels deep", vtn_max_type_depth);
  type->depth = uint16_t(inner + 1);
}

// The integer GLSL type that images, samplers and sampled images have as SSA values.
const glsl_type* handle_type(spirv_translation_state& b, unsigned components_factor = 1) {
  // A handle has the shape of a function-mode address: 32-bit components become uint and any other
  // size uint64. The factor multiplies the component count, so with a one-component format a
  // factor of 2 gives a two-component vector.
  const nir_address_format format = vtn_address_format_for_mode(b, vtn_variable_mode_function);
  const glsl_base_type base = nir_address_format_bit_size(format) == 32 ? GLSL_TYPE_UINT : GLSL_TYPE_UINT64;
  return glsl_vector_type(base, nir_address_format_num_components(format) * components_factor);
}

const glsl_type* pointer_glsl_type(spirv_translation_state& b, spv_storage_class storage_class,
                                   const vtn_type* pointed) {
  // The storage class alone may not settle the mode, so the pointee goes along, with its arrays
  // removed so that an array of blocks is judged by the block. A forward declaration has no
  // pointee yet and passes null.
  const vtn_variable_mode mode = vtn_mode_for_storage_class(
      b, storage_class, pointed ? vtn_type_without_array(const_cast<vtn_type*>(pointed)) : nullptr, nullptr);
  const nir_address_format format = vtn_address_format_for_mode(b, mode);
  const glsl_base_type base = nir_address_format_bit_size(format) == 32 ? GLSL_TYPE_UINT : GLSL_TYPE_UINT64;
  return glsl_vector_type(base, nir_address_format_num_components(format));
}

void build_scalar(spirv_translation_state& b, vtn_type* type, spv_op opcode, vtn_words w) {
  type->base_type = vtn_base_type_scalar;
  type->length = 1;
  if (opcode == spv_op::OpTypeBool) {
    type->type = glsl_bool_type;
    return;
  }
  // OpTypeBool has no width operand, so this word may be read only after the boolean case has
  // returned.
  const uint32_t width = w[2];
  if (opcode == spv_op::OpTypeInt) {
    const bool is_signed = w[3] != 0;
    glsl_base_type base;
    switch (width) {
      case 8: base = is_signed ? GLSL_TYPE_INT8 : GLSL_TYPE_UINT8; break;
      case 16: base = is_signed ? GLSL_TYPE_INT16 : GLSL_TYPE_UINT16; break;
      case 32: base = is_signed ? GLSL_TYPE_INT : GLSL_TYPE_UINT; break;
      case 64: base = is_signed ? GLSL_TYPE_INT64 : GLSL_TYPE_UINT64; break;
      default: vtn_abort_translation(b, "Invalid int bit size: %u", width);
    }
    type->type = glsl_vector_type(base, 1);
    return;
  }
  switch (width) {
    case 16: type->type = glsl_float16_type; break;
    case 32: type->type = glsl_float_type; break;
    case 64: type->type = glsl_double_type; break;
    default: vtn_abort_translation(b, "Invalid float bit size: %u", width);
  }
}

void build_vector(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  vtn_type* component = vtn_expect_type(b, w[2]);
  const uint32_t count = w[3];
  vtn_fail_if(b, component->base_type != vtn_base_type_scalar, "Base type for OpTypeVector must be a scalar");
  // The counts 8 and 16 are accepted here for every environment, not just for kernels.
  vtn_fail_if(b, !(count == 2 || count == 3 || count == 4 || count == 8 || count == 16),
              "Invalid component count for OpTypeVector");
  type->base_type = vtn_base_type_vector;
  type->type = glsl_vector_type(component->type->base_type, count);
  type->length = count;
  type->array_element = component;
  // This is the distance in bytes between components. A boolean has no byte size of its own and
  // counts as 4; a 16-bit float gives 16 / 8 = 2 and a double 8.
  type->stride = component->type->is_boolean() ? 4 : component->type->bit_size() / 8;
}

void build_matrix(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  vtn_type* column = vtn_expect_type(b, w[2]);
  const uint32_t count = w[3];
  vtn_fail_if(b, column->base_type != vtn_base_type_vector, "Base type for OpTypeMatrix must be a vector");
  vtn_fail_if(b, count < 2 || count > 4, "Invalid column count for OpTypeMatrix");
  type->base_type = vtn_base_type_matrix;
  type->type = glsl_simple_explicit_type_get(column->type->base_type, column->type->vector_elements, count);
  // Only the GLSL type table knows which component types can form a matrix. It answers with the
  // error type for the others, which must not get into the record.
  vtn_fail_if(b, type->type->is_error(), "Unsupported base type for OpTypeMatrix");
  type->length = count;
  type->array_element = column;
}

void build_image(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  type->base_type = vtn_base_type_image;
  // The record holds two GLSL types: `type` is the integer handle that passes through SSA values,
  // while `glsl_image`, set at the end, describes the image itself and is what variables get in
  // vtn_type_to_nir_type.
  type->type = handle_type(b);
  const bool kernel = vtn_is_kernel(b);

  const vtn_type* sampled = vtn_expect_type(b, w[2]);
  glsl_base_type sampled_base = GLSL_TYPE_VOID;
  if (kernel) {
    vtn_fail_if(b, sampled->base_type != vtn_base_type_void, "Sampled type of OpTypeImage must be void for kernels");
  } else {
    vtn_fail_if(b, sampled->base_type != vtn_base_type_scalar, "Sampled type of OpTypeImage must be a scalar");
    const unsigned bits = sampled->type->bit_size();
    // 64-bit texels need the Int64ImageEXT capability among the supported ones; without it only
    // 32-bit scalars pass. Kernels skip this branch, so their sampled base type stays void.
    if (b.supported_caps.get(spv_capability::Int64ImageEXT))
      vtn_fail_if(b, bits != 32 && bits != 64, "Sampled type of OpTypeImage must be a 32 or 64-bit scalar");
    else
      vtn_fail_if(b, bits != 32, "Sampled type of OpTypeImage must be a 32-bit scalar");
    sampled_base = sampled->type->base_type;
  }

  const auto dim = spv_dim(w[3]);
  // This check must come before the lookup in sampler_dims, because the operand comes straight
  // from the module and is used as an index.
  vtn_fail_if(b, uint32_t(dim) >= std::size(sampler_dims), "Invalid SPIR-V image dimensionality: %s (%u)",
              spirv_name_dim(dim), uint32_t(dim));
  // Word 4, the Depth operand, is not read; nothing in the record depends on it.
  const bool arrayed = w[5] != 0;
  const bool multisampled = w[6] != 0;
  const uint32_t sampled_use = w[7];
  const auto format = spv_image_format(w[8]);
  // The access qualifier is the one optional operand, present when there are more than nine words.
  // When it is left out, a kernel image is read-only and any other image read-write.
  type->access_qualifier = w.size() > 9 ? spv_access_qualifier(w[9])
                           : kernel     ? spv_access_qualifier::ReadOnly
                                        : spv_access_qualifier::ReadWrite;

  glsl_sampler_dim glsl_dim = sampler_dims[uint32_t(dim)];
  // Multisampling has its own GLSL dimension, and only 2D and subpass images have such a
  // counterpart. Any other combination ends the translation.
  if (multisampled) {
    if (dim == spv_dim::Dim2D)
      glsl_dim = GLSL_SAMPLER_DIM_MS;
    else if (dim == spv_dim::SubpassData)
      glsl_dim = GLSL_SAMPLER_DIM_SUBPASS_MS;
    else
      vtn_abort_translation(b, "Unsupported multisampled image type");
  }
  vtn_fail_if(b, uint32_t(format) >= std::size(image_formats), "Invalid image format: %s (%u)",
              spirv_name_image_format(format), uint32_t(format));
  type->image_format = image_formats[uint32_t(format)];

  // A Sampled operand of 1 means use with a sampler and gives a texture type, 2 means a storage
  // image. 0 leaves the choice to run time, which only kernels may do; they get an image type with
  // no sampled type.
  if (sampled_use == 1)
    type->glsl_image = glsl_texture_type_get(glsl_dim, arrayed, sampled_base);
  else if (sampled_use == 2)
    type->glsl_image = glsl_image_type_get(glsl_dim, arrayed, sampled_base);
  else if (kernel)
    type->glsl_image = glsl_image_type_get(glsl_dim, arrayed, GLSL_TYPE_VOID);
  else
    vtn_abort_translation(b, "We need to know if the image will be sampled");
}

void build_sampled_image(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  vtn_type* image = vtn_expect_type(b, w[2]);
  vtn_fail_if(b, image->base_type != vtn_base_type_image,
              "Image Type operand of OpTypeSampledImage must be an OpTypeImage");
  // A storage image has no texture type for the sampler to be combined with; a kernel's images are all of one kind.
  vtn_fail_if(b, image->glsl_image->is_image() && b.options.environment != spirv_environment::opencl,
              "Image Type operand of OpTypeSampledImage must not be a storage image (Sampled 2)");
  vtn_check_image_dim(b, image->glsl_image, "Image Type operand of OpTypeSampledImage");
  type->base_type = vtn_base_type_sampled_image;
  type->image = image;
  // The value is two handles in one vector, one for the image and one for the sampler, hence the
  // factor of 2.
  type->type = handle_type(b, 2);
}

void build_array(spirv_translation_state& b, vtn_value* value, vtn_type* type, spv_op opcode, vtn_words w) {
  vtn_type* element = vtn_expect_type(b, w[2]);
  // Function types have a null GLSL type, so the null test refuses them before is_void would
  // dereference it.
  vtn_fail_if(b, !element->type || element->type->is_void(), "Arrays must have elements of a data type");
  type->base_type = vtn_base_type_array;
  type->array_element = element;
  // A length of 0 stands for a runtime array. For OpTypeArray the operand is the id of a constant,
  // not the number itself, so that constant must have been handled earlier.
  type->length = opcode == spv_op::OpTypeArray ? uint32_t(vtn_constant_uint(b, w[3])) : 0;
  // The stride has to be known before the GLSL type is made, since it is one of the arguments that
  // type is built from.
  vtn_walk_decorations(b, value, vtn_array_stride_decoration_cb, nullptr);
  type->type = glsl_array_type_get(element->type, type->length, type->stride);
}

// Builds the members first, then lets the decorations adjust them, and makes the GLSL type last
// from the finished fields. The walks share `fields` through the context, so a change to a field
// after the last statement would have no effect on the type.
void build_struct(spirv_translation_state& b, vtn_value* value, vtn_type* type, vtn_words w) {
  const std::span<const uint32_t> member_ids = w.from(2);
  const unsigned count = unsigned(member_ids.size());
  type->base_type = vtn_base_type_struct;
  type->length = count;
  type->members = vtn_zalloc_array<vtn_type*>(b, count);
  type->offsets = vtn_zalloc_array<uint32_t>(b, count);

  std::vector<glsl_field_record> fields(count);
  for (unsigned i = 0; i < count; ++i) {
    vtn_type* member = vtn_expect_type(b, member_ids[i]);
    vtn_fail_if(b, !member->type || member->type->is_void(), "Struct members must have a data type");
    type->members[i] = member;
    fields[i].type = member->type;
    fields[i].name = nullptr;
  }
  // Member names arrive in the same list as decorations, with scopes counting down from
  // VTN_DEC_MEMBER_NAME_BASE. A scope equal to the base names member 0 and one that is 3 lower
  // names member 3. Names for members that don't exist are ignored, and the first name found for a
  // member stays.
  for (const vtn_decoration* d = value->decoration; d; d = d->next)
    if (d->scope <= VTN_DEC_MEMBER_NAME_BASE) {
      const unsigned member = unsigned(VTN_DEC_MEMBER_NAME_BASE - d->scope);
      if (member < count && !fields[member].name)
        fields[member].name = reinterpret_cast<const char*>(d->operands.data());
    }
  // Every field needs a name, so an unnamed member gets one from its index, such as field2 for the
  // third. The string comes from the translation's linear allocator, which fields can point into
  // without owning it.
  for (unsigned i = 0; i < count; ++i)
    if (!fields[i].name) fields[i].name = allocated_or_throw(linear_asprintf(b.lin, "field%u", i));

  vtn_member_context context{fields, type};
  vtn_walk_decorations(b, value, vtn_struct_decoration_cb, nullptr);
  vtn_walk_decorations(b, value, vtn_member_decoration_cb, &context);

  // This follows the member decorations because they can change a member's access. One member
  // without a bit clears it for the structure: if all members are coherent but only some volatile,
  // just ACCESS_COHERENT remains. With no members the whole mask remains.
  uint32_t access = struct_access_mask;
  for (const vtn_type* member : type->members) access &= member->access;
  type->access = gl_access_qualifier(access);

  vtn_walk_decorations(b, value, vtn_member_matrix_stride_cb, &context);
  // The Block and BufferBlock flags have to be set before the choice below, which makes an
  // interface type for a block and a plain structure type for the rest.
  vtn_walk_decorations(b, value, vtn_block_flags_from_decoration, nullptr);

  if (type->block || type->buffer_block)
    type->type =
        glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD140, false, value->name ? value->name : "block");
  else
    type->type = glsl_struct_type_get(fields, value->name ? value->name : "struct", type->packed);
}

// The GLSL type stays null, which is how build_array and build_struct recognise a function type
// and refuse it as an element or member. The parameter count goes into length.
void build_function(spirv_translation_state& b, vtn_type* type, vtn_words w) {
  type->base_type = vtn_base_type_function;
  type->return_type = vtn_expect_type(b, w[2]);
  const std::span<const uint32_t> params = w.from(3);
  type->length = uint32_t(params.size());
  type->params = vtn_zalloc_array<vtn_type*>(b, params.size());
  for (size_t i = 0; i < params.size(); ++i) type->params[i] = vtn_expect_type(b, params[i]);
}

// OpTypePointer and OpTypeForwardPointer: the record may exist already, from a forward declaration.
vtn_value* handle_pointer(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  // A plain lookup instead of a claim, since the id may rightly hold a pointer record that a
  // forward declaration made.
  vtn_value* value = vtn_value_lookup(b, w[1]);
  const auto storage_class = spv_storage_class(w[2]);
  const bool forward = opcode == spv_op::OpTypeForwardPointer;
  // OpTypeForwardPointer ends after the storage class, so there is no fourth word to read.
  vtn_type* pointed = forward ? nullptr : vtn_expect_type(b, w[3]);

  if (forward) {
    vtn_fail_if(b,
                b.shader->info.stage != VORL_SHADER_KERNEL && storage_class != spv_storage_class::PhysicalStorageBuffer,
                "OpTypeForwardPointer is only allowed in Vulkan with the PhysicalStorageBuffer storage class");
  }
  // The id is taken. That is acceptable only if it holds a pointer type; this path then completes
  // the existing record, so that types which already refer to it see the pointee too.
  if (value->value_type != vtn_value_type_invalid) {
    vtn_fail_if(
        b, value->value_type != vtn_value_type_type || !value->type || value->type->base_type != vtn_base_type_pointer,
        "SPIR-V id %u has already been written by another instruction", w[1]);
    vtn_type* type = value->type;
    // The record's GLSL type was derived from the forward declaration's storage class and is not
    // derived again, so a different class here would leave the two in disagreement.
    vtn_fail_if(b, type->storage_class != storage_class,
                "The storage classes of an OpTypePointer and any OpTypeForwardPointers that provide forward "
                "declarations of it must match.");
    // A repeated OpTypeForwardPointer changes nothing and returns the record as it is. A second
    // OpTypePointer fails, because `pointed` is already filled in.
    if (!forward) {
      vtn_fail_if(b, type->pointed,
                  "While OpTypeForwardPointer can be used to provide a forward declaration of a pointer, "
                  "OpTypePointer can only be used once for a given id.");
      vtn_fail_if(b, pointed->base_type != vtn_base_type_struct,
                  "An OpTypePointer instruction must declare Pointer Type to be a pointer to an OpTypeStruct.");
      type->pointed = pointed;
    }
    return value;
  }

  value->value_type = vtn_value_type_type;
  vtn_type* type = vtn_zalloc<vtn_type>(b);
  value->type = type;
  type->id = w[1];
  type->base_type = vtn_base_type_pointer;
  type->storage_class = storage_class;
  type->pointed = pointed;
  type->type = pointer_glsl_type(b, storage_class, pointed);
  // set_depth is not called for pointers. The fixed depth lets a structure contain a pointer to
  // itself without its nesting growing with each turn.
  type->depth = 1;
  // Each forward-declared record is listed once, when it is created, and stays listed after it is
  // completed. vtn_check_forward_pointers later looks at `pointed` to tell which ones were left
  // open.
  if (forward) b.forward_pointers.push_back(type);
  return value;
}

// ArrayStride on a pointer is applied only for storage classes whose memory has an explicit
// layout. Workgroup memory belongs to them only when WorkgroupMemoryExplicitLayoutKHR is
// supported; for the others the decoration is passed over.
void apply_pointer_strides(spirv_translation_state& b, vtn_value* value) {
  switch (value->type->storage_class) {
    case spv_storage_class::Uniform:
    case spv_storage_class::StorageBuffer:
    case spv_storage_class::PhysicalStorageBuffer:
    case spv_storage_class::PushConstant: break;
    case spv_storage_class::Workgroup:
      if (b.supported_caps.get(spv_capability::WorkgroupMemoryExplicitLayoutKHR)) break;
      return;
    default: return;
  }
  vtn_walk_decorations(b, value, vtn_array_stride_decoration_cb, nullptr);
}

// The last step for all types, run once the record has its members and block flags. The nesting
// check looks only at the members, since the structure itself is a block; a member that merely
// points to a block passes, as the search does not follow pointers.
void finish_type(spirv_translation_state& b, vtn_value* value) {
  vtn_walk_decorations(b, value, vtn_type_decoration_cb, nullptr);
  vtn_type* type = value->type;
  if (type->base_type == vtn_base_type_struct && (type->block || type->buffer_block))
    for (const vtn_type* member : type->members)
      vtn_fail_if(b, vtn_type_contains_block(b, member),
                  "Block and BufferBlock decorations cannot decorate a structure type that is nested at any level "
                  "inside another structure type decorated with Block or BufferBlock.");
}

// Pairs are compared once each: a type is a graph of its parts, and a structure of two structures of the level below
// at each level has 2^levels paths to its leaves. A pair met again has been found compatible, or the walk would
// have ended.
using type_pairs = std::set<std::pair<const vtn_type*, const vtn_type*>>;

// Two structures that point to themselves also end here. Comparing A with B reaches their pointer
// members, which lead back to the pair A and B; it is in `seen` by then and counts as compatible,
// so the answer rests on the remaining members.
bool compatible(spirv_translation_state& b, const vtn_type* x, const vtn_type* y, unsigned depth, type_pairs& seen) {
  // The depth recorded in a type doesn't bound this walk, because a pointer counts as 1 there
  // while its pointee is followed here. A long chain of pointers is stopped by this count instead.
  vtn_fail_if(b, depth > vtn_max_type_depth, "Types nest more than %u levels deep", vtn_max_type_depth);
  // Copies keep the id of the type they were made from, so a member's decorated copy matches the
  // original without a walk.
  if (x->id == y->id) return true;
  if (!seen.emplace(x, y).second) return true;
  if (x->base_type != y->base_type) return false;
  switch (x->base_type) {
    case vtn_base_type_array:
      // Runtime arrays have length 0 and so match only each other. The stride is layout, not
      // structure, and is not compared.
      return x->length == y->length && compatible(b, x->array_element, y->array_element, depth + 1, seen);
    case vtn_base_type_pointer:
      // A forward pointer that was never completed points nowhere.
      if (!x->pointed || !y->pointed) return x->pointed == y->pointed;
      return compatible(b, x->pointed, y->pointed, depth + 1, seen);
    case vtn_base_type_struct:
      if (x->length != y->length) return false;
      for (uint32_t i = 0; i < x->length; ++i)
        if (!compatible(b, x->members[i], y->members[i], depth + 1, seen)) return false;
      return true;
    case vtn_base_type_accel_struct:
    case vtn_base_type_ray_query: return true;
    // Function types match only by id, which was tested above; equal signatures under two ids are
    // not compatible.
    case vtn_base_type_function: return false;
    // GLSL types are shared objects, one for each distinct description, so comparing pointers is
    // enough for kinds such as scalars and vectors.
    default: vtn_fail_if(b, x->base_type >= vtn_base_type_count, "Invalid base type"); return x->type == y->type;
  }
}

// Each type is rewritten once, whatever the number of paths to it.
using uniform_types = std::unordered_map<const vtn_type*, const glsl_type*>;

// Declared ahead because the two functions call each other: uniform_type keeps the results, and
// uniform_type_of computes one and asks uniform_type for its parts.
const glsl_type* uniform_type_of(spirv_translation_state& b, const vtn_type* type, uniform_types& done);

// A result is stored only after its parts are done. That is enough to end the recursion because
// only arrays and structures are entered; pointers take the default case, and without them a type
// cannot contain itself.
const glsl_type* uniform_type(spirv_translation_state& b, const vtn_type* type, uniform_types& done) {
  if (const auto known = done.find(type); known != done.end()) return known->second;
  const glsl_type* result = uniform_type_of(b, type, done);
  done.emplace(type, result);
  return result;
}

const glsl_type* uniform_type_of(spirv_translation_state& b, const vtn_type* type, uniform_types& done) {
  switch (type->base_type) {
    case vtn_base_type_array:
      return glsl_array_type_get(uniform_type(b, type->array_element, done), type->length, type->type->explicit_stride);
    case vtn_base_type_struct: {
      // Working on a copy of the fields keeps their names and layout, so that only the member
      // types are replaced.
      std::vector<glsl_field_record> fields(type->type->fields().begin(), type->type->fields().end());
      bool changed = false;
      for (uint32_t i = 0; i < type->length; ++i) {
        const glsl_type* member = uniform_type(b, type->members[i], done);
        changed |= member != fields[i].type;
        fields[i].type = member;
      }
      // Without an opaque member nothing has changed, and the original type is returned instead of
      // an equal one being built.
      if (!changed) return type->type;
      return type->type->is_interface()
                 ? glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD140, false, type->type->name)
                 : glsl_struct_type_get(fields, type->type->name, type->type->packed);
    }
    case vtn_base_type_image:
      // In this mode only images declared for sampling are accepted; storage images take the path
      // of vtn_variable_mode_image.
      vtn_fail_if(b, !type->glsl_image->is_texture(), "A uniform image must be a sampled texture");
      return type->glsl_image;
    case vtn_base_type_sampler: return glsl_bare_sampler_type();
    case vtn_base_type_sampled_image: {
      const glsl_type* image = type->image->glsl_image;
      // The combined type takes its dimension, array flag and sampled type from the texture type
      // that build_image chose.
      return glsl_sampler_type_get(image->sampler_dim, false, image->sampler_array, image->sampled_type);
    }
    default: return type->type;
  }
}

}  // namespace

const char* vtn_base_type_name(vtn_base_type type) {
  return type < vtn_base_type_count ? base_type_names[type] : "unknown";
}

// Booleans are single bits in NIR, whatever size the GLSL type would report.
unsigned vtn_glsl_bit_size(const glsl_type* type) { return type->is_boolean() ? 1 : type->bit_size(); }

// Pointers go their own way because their id may already be in use. With a forward declaration the
// decorations are walked twice on the same record, once for each instruction, so applying them
// again has to give the same result.
void vtn_handle_type(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (opcode == spv_op::OpTypePointer || opcode == spv_op::OpTypeForwardPointer) {
    vtn_value* value = handle_pointer(b, opcode, w);
    apply_pointer_strides(b, value);
    finish_type(b, value);
    return;
  }

  vtn_value* value = vtn_value_claim(b, w[1], vtn_value_type_type);
  vtn_type* type = vtn_zalloc<vtn_type>(b);
  // The record is attached before it is filled, since the builders start decoration walks that are
  // given the value and reach the type through it.
  value->type = type;
  type->id = w[1];

  switch (opcode) {
    case spv_op::OpTypeVoid:
      type->base_type = vtn_base_type_void;
      type->type = glsl_void_type;
      break;
    case spv_op::OpTypeBool:
    case spv_op::OpTypeInt:
    case spv_op::OpTypeFloat: build_scalar(b, type, opcode, w); break;
    case spv_op::OpTypeVector: build_vector(b, type, w); break;
    case spv_op::OpTypeMatrix: build_matrix(b, type, w); break;
    case spv_op::OpTypeImage: build_image(b, type, w); break;
    case spv_op::OpTypeSampler:
      type->base_type = vtn_base_type_sampler;
      type->type = handle_type(b);
      break;
    case spv_op::OpTypeSampledImage: build_sampled_image(b, type, w); break;
    case spv_op::OpTypeArray:
    case spv_op::OpTypeRuntimeArray: build_array(b, value, type, opcode, w); break;
    case spv_op::OpTypeStruct: build_struct(b, value, type, w); break;
    case spv_op::OpTypeOpaque:
      // An opaque type becomes a structure with no members and length 0, told apart from others
      // only by its name.
      type->base_type = vtn_base_type_struct;
      type->type = glsl_struct_type_get({}, w.string(2));
      break;
    case spv_op::OpTypeFunction: build_function(b, type, w); break;
    case spv_op::OpTypeEvent:
      type->base_type = vtn_base_type_event;
      // An event is as wide as a pointer of the kernel, 64 or 32 bits.
      type->type = b.shader->info.cs.ptr_size == 64 ? glsl_int64_type : glsl_int_type;
      break;
    case spv_op::OpTypeAccelerationStructureKHR:
      type->base_type = vtn_base_type_accel_struct;
      type->type = glsl_uint64_type;
      break;
    case spv_op::OpTypeCooperativeMatrixKHR: vtn_cmat_type_create(b, type, w); break;
    case spv_op::OpTypeRayQueryKHR:
      type->base_type = vtn_base_type_ray_query;
      type->type = glsl_uint64_type;
      if (b.shader->info.stage == VORL_SHADER_FRAGMENT) type->access = ACCESS_INCLUDE_HELPERS;
      break;
    default: vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  }
  // The depth is set after the builder has stored the parts and before finish_type, whose search
  // for nested blocks recurses through them and relies on the bound.
  set_depth(b, type);
  finish_type(b, value);
}

bool vtn_types_compatible(spirv_translation_state& b, const vtn_type* first, const vtn_type* second) {
  type_pairs seen;
  return compatible(b, first, second, 0, seen);
}

// Only the arrays of the record are duplicated; the types they point to, and the element type of
// an array, remain shared. To alter a member, copy that member as well and store the copy in the
// new array.
vtn_type* vtn_type_copy(spirv_translation_state& b, const vtn_type* type) {
  vtn_type* copy = vtn_zalloc<vtn_type>(b);
  *copy = *type;
  // The assignment above left both records with spans over the same storage. Each span is replaced
  // here, or writing a member or offset through the copy would alter the original.
  if (type->base_type == vtn_base_type_struct) {
    copy->members = vtn_zalloc_array<vtn_type*>(b, type->members.size());
    std::ranges::copy(type->members, copy->members.begin());
    copy->offsets = vtn_zalloc_array<uint32_t>(b, type->offsets.size());
    std::ranges::copy(type->offsets, copy->offsets.begin());
  } else if (type->base_type == vtn_base_type_function) {
    copy->params = vtn_zalloc_array<vtn_type*>(b, type->params.size());
    std::ranges::copy(type->params, copy->params.begin());
  }
  return copy;
}

vtn_type* vtn_type_without_array(vtn_type* type) {
  while (type->base_type == vtn_base_type_array) type = type->array_element;
  return type;
}

namespace {

// A structure met again has been found to hold no block, or the walk would have ended.
bool contains_block(const vtn_type* type, std::unordered_set<const vtn_type*>& seen) {
  // Arrays are removed first, so that `seen` holds structures only and an array of a structure
  // already searched is not searched again.
  type = vtn_type_without_array(const_cast<vtn_type*>(type));
  if (type->base_type != vtn_base_type_struct || !seen.insert(type).second) return false;
  if (type->block || type->buffer_block) return true;
  // Pointers are not followed, so a structure that refers to itself through a pointer cannot make
  // this recurse without end.
  return std::ranges::any_of(type->members, [&](const vtn_type* member) { return contains_block(member, seen); });
}

}  // namespace

bool vtn_type_contains_block(spirv_translation_state&, const vtn_type* type) {
  std::unordered_set<const vtn_type*> seen;
  return contains_block(type, seen);
}

// Meaningful only after the type instructions have all been handled, since until then an
// OpTypePointer may still follow.
void vtn_check_forward_pointers(spirv_translation_state& b) {
  for (const vtn_type* pointer : b.forward_pointers)
    vtn_fail_if(b, !pointer->pointed, "The forward-declared pointer %u has no OpTypePointer", pointer->id);
}

// The argument must be an array, as its element is read without a test. Inner levels go first
// because each outer GLSL type is made from the element's new one. The inner records are written
// in place, so any type that shares them sees the change.
void vtn_rebuild_array_glsl_types(spirv_translation_state& b, vtn_type* type) {
  if (type->array_element->base_type == vtn_base_type_array) vtn_rebuild_array_glsl_types(b, type->array_element);
  type->type = glsl_array_type_get(type->array_element->type, type->length, type->stride);
}

// SSA values hold images and samplers as integers, but a variable must have the real opaque type.
// The first three modes make that replacement; the other modes only decide whether strides and
// offsets stay in the type.
const glsl_type* vtn_type_to_nir_type(spirv_translation_state& b, const vtn_type* type, vtn_variable_mode mode) {
  switch (mode) {
    case vtn_variable_mode_atomic_counter:
      vtn_fail_if(b, glsl_type_strip_arrays(type->type) != glsl_uint_type,
                  "Variables in the AtomicCounter storage class should be (possibly arrays of arrays of) uint.");
      // The array levels of the declared type are put back around the new element: uint[2][4]
      // becomes atomic_uint[2][4].
      return glsl_type_rewrap_arrays(glsl_atomic_uint_type, type->type);
    case vtn_variable_mode_uniform: {
      uniform_types done;
      return uniform_type(b, type, done);
    }
    case vtn_variable_mode_image: {
      const vtn_type* image = vtn_type_without_array(const_cast<vtn_type*>(type));
      vtn_fail_if(b, image->base_type != vtn_base_type_image, "An image variable must have an image type");
      // The declared type is an array of integer handles, so its levels are reused and only the
      // innermost type is exchanged for the image type.
      return glsl_type_rewrap_arrays(image->glsl_image, type->type);
    }
    default: break;
  }
  // The layout matters where memory is seen from outside or addressed by explicit offsets. Inputs
  // and outputs keep it only when there are transform feedback varyings, and workgroup memory only
  // when its explicit layout is supported.
  const bool keep_layout =
      b.options.environment == spirv_environment::opencl || mode == vtn_variable_mode_ubo ||
      mode == vtn_variable_mode_ssbo || mode == vtn_variable_mode_phys_ssbo ||
      mode == vtn_variable_mode_push_constant || mode == vtn_variable_mode_shader_record ||
      (mode == vtn_variable_mode_workgroup && b.supported_caps.get(spv_capability::WorkgroupMemoryExplicitLayoutKHR)) ||
      ((mode == vtn_variable_mode_input || mode == vtn_variable_mode_output) &&
       b.shader->info.has_transform_feedback_varyings);
  // The bare type has no strides or offsets, so variables whose types differ only in layout end up
  // with the same GLSL type.
  return keep_layout ? type->type : glsl_get_bare_type(type->type);
}

}  // namespace brelind
