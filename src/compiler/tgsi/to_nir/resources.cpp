// Texture, image and buffer instructions. The variable of a binding is made when an instruction first names it.

#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/to_nir/context.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Builds texture instructions, and loads and stores on images and buffers, from operands that have
// already been read. A texture instruction starts with its coordinates and resource, gains the
// operands special to its opcode, then any shadow reference and offset, and is built in one step
// at the end. A memory instruction becomes one request that the buffer or image function carries
// out, and a store gives null. Variables are kept in the context by binding, so later instructions
// on a binding reuse the first one's.
nir_variable* bound_variable(tgsi_to_nir_context& c, nir_variable_mode mode, const glsl_type* type, const char* name,
                             unsigned binding) {
  nir_variable* var = nir_variable_create(c.b.shader, mode, type, name);
  var->data.binding = binding;
  var->data.explicit_binding = true;
  return var;
}

// Serves both the sampler variable and the result type of the instruction, so the two agree. A
// return type that is neither signed nor unsigned integer counts as float.
glsl_base_type sampled_type(const tgsi_to_nir_context& c, unsigned view) {
  const tgsi_return_type type = c.scan.sampler_return_type[view];
  return type == TGSI_RETURN_TYPE_SINT   ? GLSL_TYPE_INT
         : type == TGSI_RETURN_TYPE_UINT ? GLSL_TYPE_UINT
                                         : GLSL_TYPE_FLOAT;
}

nir_def* sampler_deref(tgsi_to_nir_context& c, unsigned unit, const tgsi_target_info& target) {
  // A reference into the context, so the variable made below is found by the next instruction that
  // uses this unit.
  nir_variable*& var = c.sampler_variables[unit];
  if (!var)
    var = bound_variable(
        c, nir_var_uniform,
        glsl_sampler_type_get(target.dimension, target.is_shadow, target.is_array, sampled_type(c, unit)), "sampler",
        unit);
  // One TGSI unit stands for a texture together with its sampler, so both are marked, and the
  // deref returned here is passed for both.
  c.b.shader->info.textures_used[unit] = c.b.shader->info.samplers_used[unit] = true;
  return &c.b.deref_var(var)->def;
}

// Buffer and multisample textures have a single level, so a size query on them takes no level
// operand.
bool has_levels(glsl_sampler_dim dimension) {
  return dimension != GLSL_SAMPLER_DIM_BUF && dimension != GLSL_SAMPLER_DIM_MS;
}

// The size, with the number of levels in w.
nir_def* texture_query(nir_builder& b, nir_tex_params params, nir_def* texture, nir_def* level) {
  // The parameters are this function's own copy, reused for both queries. Sizes and level counts
  // are unsigned integers whatever type the texture holds.
  params.dest_type = nir_type_uint32;
  params.op = nir_texop_txs;
  nir_def* size = b.tex(params, {{nir_tex_src_texture_deref, texture},
                                 {nir_tex_src_lod, has_levels(params.sampler_dim) ? level : nullptr}});
  params.op = nir_texop_query_levels;
  nir_def* levels = b.tex(params, {{nir_tex_src_texture_deref, texture}});
  // The size is padded to four components first so that w exists to be replaced. A 2D texture of
  // 256 by 128 with 9 levels gives (256, 128, 0, 9).
  return b.replace_component(b.pad(size, TGSI_NUM_CHANNELS, b.imm_int(0)), TGSI_SWIZZLE_W, levels);
}

// Sets the operation, and adds the operands that only it has.
void describe_operation(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, tgsi_to_nir_sources src,
                        nir_tex_params& params, std::vector<nir_tex_operand>& operands) {
  nir_builder& b = c.b;
  const tgsi_opcode opcode = instruction.head.opcode;
  // With two operands the value is in the second, after a shadow cube array's reference, which takes its x.
  const auto set = [&](nir_texop op, nir_tex_src_type type) {
    const bool is_level_zero = opcode == TGSI_OPCODE_TEX_LZ || opcode == TGSI_OPCODE_TXF_LZ;
    // A reference index of 4 means the first channel of the second source, so the opcode's own
    // value moves on to y.
    const unsigned after_reference =
        tgsi_shadow_ref_src_index(instruction.texture.target) == TGSI_NUM_CHANNELS ? TGSI_SWIZZLE_Y : TGSI_SWIZZLE_X;
    params.op = op;
    operands.push_back({type, is_level_zero     ? b.imm_int(0)
                              : src.size() == 3 ? b.channel(src[1], after_reference)
                                                : b.channel(src[0], TGSI_SWIZZLE_W)});
  };
  switch (opcode) {
    case TGSI_OPCODE_TEX:
    // The second operand of TEX2 carries only a shadow reference, which tgsi_to_nir_texture adds.
    case TGSI_OPCODE_TEX2: params.op = nir_texop_tex; break;
    case TGSI_OPCODE_TXP: set(nir_texop_tex, nir_tex_src_projector); break;
    case TGSI_OPCODE_TXB:
    case TGSI_OPCODE_TXB2: set(nir_texop_txb, nir_tex_src_bias); break;
    case TGSI_OPCODE_TXL:
    case TGSI_OPCODE_TXL2:
    case TGSI_OPCODE_TEX_LZ: set(nir_texop_txl, nir_tex_src_lod); break;
    case TGSI_OPCODE_TXF:
    case TGSI_OPCODE_TXF_LZ:
      // For multisample textures w is a sample number rather than a level, and a buffer fetch has
      // neither.
      if (params.sampler_dim == GLSL_SAMPLER_DIM_MS)
        set(nir_texop_txf_ms, nir_tex_src_ms_index);
      else if (params.sampler_dim == GLSL_SAMPLER_DIM_BUF)
        params.op = nir_texop_txf;
      else
        set(nir_texop_txf, nir_tex_src_lod);
      b.shader->info.textures_used_by_txf[instruction.sources().back().reg.index] = true;
      break;
    case TGSI_OPCODE_TXD:
      params.op = nir_texop_txd;
      // The derivatives have no component for the array layer, so a 2D array uses two, although
      // its coordinate has three.
      operands.push_back({nir_tex_src_ddx, b.trim(src[1], sampler_dim_coordinate_components(params.sampler_dim))});
      operands.push_back({nir_tex_src_ddy, b.trim(src[2], sampler_dim_coordinate_components(params.sampler_dim))});
      break;
    case TGSI_OPCODE_TG4: {
      params.op = nir_texop_tg4;
      const tgsi_src_register component = instruction.src[1].reg;
      // The screen decides where the component to gather comes from: the swizzle of the sampler
      // operand, or an immediate. The remainder keeps an immediate within the four channels, and a
      // shadow gather does not use it, since it returns comparison results.
      if (c.screen.caps.tg4_component_in_swizzle)
        params.gather_component = instruction.src[2].reg.swizzle_x;
      else if (component.file == TGSI_FILE_IMM && !params.is_shadow)
        params.gather_component = c.immediates[component.index]->const_uint(component.swizzle_x) % TGSI_NUM_CHANNELS;
      break;
    }
    case TGSI_OPCODE_LODQ:
      params.op = nir_texop_lod;
      // The level of detail is a float even where the texture holds integers.
      params.dest_type = nir_type_float32;
      break;
    default: c.fail("unknown TGSI tex op %d", opcode);
  }
}

gl_access_qualifier access_of(tgsi_inst_memory memory) {
  return flag_if(memory.qualifier & TGSI_MEMORY_COHERENT, ACCESS_COHERENT) |
         flag_if(memory.qualifier & TGSI_MEMORY_RESTRICT, ACCESS_RESTRICT) |
         flag_if(memory.qualifier & TGSI_MEMORY_VOLATILE, ACCESS_VOLATILE) |
         flag_if(memory.qualifier & TGSI_MEMORY_STREAM_CACHE_POLICY, ACCESS_NON_TEMPORAL);
}

struct memory_access {
  unsigned binding;
  nir_def* address;
  nir_def* value;  // null for a load
  // For a load this is the mask of the register that receives the value, and for a store that of
  // the resource.
  unsigned write_mask;
  tgsi_inst_memory memory;

  // Counts up to the highest channel in the mask, gaps included: xz is 0b101 and needs 3
  // components. An empty mask still counts as 1.
  unsigned components() const { return std::max<unsigned>(std::bit_width(write_mask), 1); }
};

nir_def* access_buffer(tgsi_to_nir_context& c, const memory_access& access) {
  nir_builder& b = c.b;
  // The variable declares the block as an unsized array of 32-bit words. The loads and stores
  // below go by binding number and byte offset and do not refer to it.
  if (nir_variable*& var = c.buffer_variables[access.binding]; !var) {
    const glsl_field_record words{.type = glsl_array_type_get(glsl_uint_type, 0), .name = "data"};
    var = bound_variable(c, nir_var_mem_ssbo, words.type, "ssbo", access.binding);
    var->interface_type = glsl_interface_type_get({&words, 1}, GLSL_INTERFACE_PACKING_STD430, false, "data");
  }
  nir_def* offset = b.channel(access.address, TGSI_SWIZZLE_X);
  nir_intrinsic_args args{
      .components = access.components(), .access = access_of(access.memory), .align_mul = sizeof(uint32_t)};
  if (!access.value) return b.load_ssbo(access.binding, offset, args);
  // The mask still matters after the trim: a store to xz passes three components and leaves the y
  // word untouched.
  args.write_mask = access.write_mask;
  b.store_ssbo(b.trim(access.value, access.components()), access.binding, offset, args);
  return nullptr;
}

nir_def* access_image(tgsi_to_nir_context& c, const memory_access& access) {
  nir_builder& b = c.b;
  const tgsi_target_info* target = tgsi_texture_target_info(access.memory.target);
  // The format comes from the instruction's own bits, so its range is checked before it is turned
  // into a pipe_format.
  if (!target || access.memory.format >= PIPE_FORMAT_COUNT)
    return c.fail("Unknown TGSI texture target %d", access.memory.target);
  const auto format = pipe_format(access.memory.format);
  // Only pure integer formats give integer texels. Normalized formats are read and written as
  // floats.
  const glsl_base_type texel = format_is_pure_sint(format)   ? GLSL_TYPE_INT
                               : format_is_pure_uint(format) ? GLSL_TYPE_UINT
                                                             : GLSL_TYPE_FLOAT;
  nir_variable*& var = c.image_variables[access.binding];
  if (!var) {
    var = bound_variable(c, nir_var_image, glsl_image_type_get(target->dimension, target->is_array, texel), "image",
                         access.binding);
    // The first instruction on a binding fixes the access flags, and later ones take theirs from
    // the variable. Format and dimension in the arguments below come from each instruction itself.
    var->data.access = access_of(access.memory);
    var->data.image_format = format;
    var->data.driver_location = access.binding;  // the index that lowering the derefs gives
  }

  // The sample operand is there for every image, so one that is not multisampled passes an
  // undefined value.
  nir_def* sample =
      target->dimension == GLSL_SAMPLER_DIM_MS ? b.channel(access.address, TGSI_SWIZZLE_W) : b.undef(1, 32);
  const nir_alu_type type = nir_alu_type_for_glsl_base_type(texel);
  nir_intrinsic_args args{.components = access.components(),
                          .access = var->data.access,
                          .format = format,
                          .image_array = target->is_array,
                          .image_dim = target->dimension};
  (access.value ? args.src_type : args.dest_type) = type;
  if (!access.value) return b.image_deref_load(b.deref_var(var), access.address, sample, 0, args);
  b.image_deref_store(b.deref_var(var), access.address, sample, b.trim(access.value, access.components()), 0, args);
  return nullptr;
}

}  // namespace

nir_def* tgsi_to_nir_texture(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, tgsi_to_nir_sources src) {
  nir_builder& b = c.b;
  const tgsi_texture_target target_name = instruction.texture.target;
  const tgsi_target_info* target = tgsi_texture_target_info(target_name);
  if (!target) return c.fail("Unknown TGSI texture target %d", target_name);
  const tgsi_src_register sampler = instruction.sources().back().reg;
  // Sampler variables are kept in an array by unit, so the index must be direct and in range. A
  // negative index turns into a huge unsigned number and fails the same test. The first source is
  // null if it is itself a resource.
  if (sampler.indirect || unsigned(sampler.index) >= PIPE_MAX_SAMPLERS || !src[0])
    return c.fail("unknown TGSI tex op %d", instruction.head.opcode);

  nir_def* texture = sampler_deref(c, sampler.index, *target);
  nir_tex_params params{.sampler_dim = target->dimension,
                        .dest_type = nir_alu_type_for_glsl_base_type(sampled_type(c, sampler.index)),
                        .is_array = target->is_array,
                        .is_shadow = target->is_shadow};
  // Leaves before the coordinates are built, since the source of a size query is a level in x.
  if (instruction.head.opcode == TGSI_OPCODE_TXQ)
    return texture_query(b, params, texture, b.channel(src[0], TGSI_SWIZZLE_X));

  std::vector<nir_tex_operand> operands{
      {nir_tex_src_texture_deref, texture},
      {nir_tex_src_sampler_deref, texture},
      {nir_tex_src_coord, b.trim(src[0], tgsi_texture_coord_components(target_name))}};
  describe_operation(c, instruction, src, params, operands);
  // Must follow describe_operation, which sets the operation tested here. A level-of-detail query
  // makes no comparison and so takes no reference.
  if (target->is_shadow && params.op != nir_texop_lod) {
    const unsigned reference = tgsi_shadow_ref_src_index(target_name);
    // The index counts channels across the sources: 2 is z of the first and 4 is x of the second.
    nir_def* source = src[reference / TGSI_NUM_CHANNELS];
    if (!source) return c.fail("unknown TGSI tex op %d", instruction.head.opcode);
    operands.push_back({nir_tex_src_comparator, b.channel(source, reference % TGSI_NUM_CHANNELS)});
  }
  if (instruction.offset_count() > 1) return c.fail("unknown TGSI tex op %d", instruction.head.opcode);
  // Offsets, like derivatives, cover only the dimensions of the texture and not its array layer,
  // so a 2D array uses x and y.
  for (const tgsi_texture_offset offset : instruction.offsets()) {
    nir_def* value =
        b.swizzle(c.source(offset.file, offset.index), {offset.swizzle_x, offset.swizzle_y, offset.swizzle_z});
    operands.push_back({nir_tex_src_offset, b.trim(value, sampler_dim_coordinate_components(target->dimension))});
  }
  return b.tex(params, nir_list_arg<nir_tex_operand>(operands.data(), operands.size()));
}

nir_def* tgsi_to_nir_memory(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, tgsi_to_nir_sources src) {
  const tgsi_dst_register destination = instruction.dst[0].reg;
  // Generic because the resource is a source register for a load and a destination register for a
  // store. Indirectly addressed resources and other register files fail.
  const auto access = [&](const auto& resource, nir_def* address, nir_def* value) {
    const memory_access request{unsigned(resource.index), address, value, destination.write_mask, instruction.memory};
    if (!resource.indirect && resource.file == TGSI_FILE_BUFFER) return access_buffer(c, request);
    if (!resource.indirect && resource.file == TGSI_FILE_IMAGE) return access_image(c, request);
    return c.fail("unknown TGSI opcode: %s", tgsi_opcode_name(instruction.head.opcode));
  };
  // A store takes the address and then the value from its sources. In a load the first source is
  // the resource, so the address is the second.
  return instruction.head.opcode == TGSI_OPCODE_STORE ? access(destination, src[0], src[1])
                                                      : access(instruction.src[0].reg, src[1], nullptr);
}

}  // namespace brelind
