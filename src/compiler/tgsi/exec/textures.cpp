// The texture opcodes: they gather coordinates, levels and offsets, and leave the sampling to the caller's interface.

#include <algorithm>

#include "compiler/tgsi/exec/registers.h"

namespace brelind {
namespace {

using machine_state = tgsi_interpreter_state;
using enum sampler_lod_control;

// The view check also protects the table lookup in view_target(). Callers that use a view without
// a sampler leave the last argument at 0, which passes.
bool can_sample(const machine_state& machine, unsigned view, unsigned sampler = 0) {
  return machine.sampler && view < PIPE_MAX_SHADER_SAMPLER_VIEWS && sampler < PIPE_MAX_SAMPLERS;
}

// A view that cannot be sampled gives TGSI_TEXTURE_UNKNOWN without touching view_targets.
// sample_view() and query_lod() carry on with that target, and a later can_sample() check turns
// their result into zeros.
tgsi_texture_target view_target(const machine_state& machine, unsigned view) {
  return can_sample(machine, view) ? machine.program->view_targets[view] : TGSI_TEXTURE_UNKNOWN;
}

// The offset sits in a register, so it may differ between lanes and is read for one lane at a
// time. An instruction without exactly one offset gets zero offsets. The cast keeps the low 8
// bits: -3 stays -3, while 200 becomes -56.
texel_offsets fetch_texel_offsets(machine_state& machine, const exec_instruction& instruction, unsigned lane) {
  if (instruction.offset_count() != 1) return {};
  const tgsi_texture_offset offset = instruction.texture_offsets[0];
  const auto read = [&](unsigned channel) {
    return int8_t(read_register(machine, offset.file, offset.index, channel).i[lane]);
  };
  return {read(offset.swizzle_x), read(offset.swizzle_y), read(offset.swizzle_z)};
}

// The interface takes some arguments once for the whole quad. Lanes that differ in them get a call of their own.
quad_vector by_uniform_argument(const machine_state& machine, auto argument_of_lane, auto call) {
  // At least one lane must be executing. The call for the first one fills the whole quad, so lanes
  // that agree with it, and lanes that are not executing, keep its values.
  const unsigned first = first_executing_lane(machine);
  const auto common = argument_of_lane(first);
  quad_vector result = call(common);
  // With arguments 1, 2, 2, 1 and all lanes executing, there are three calls: one for lanes 0 and
  // 3, then one each for lanes 1 and 2, since results are compared with the first lane's argument
  // only. Each extra call computes a full quad, of which just the lane's own column is copied.
  for (unsigned lane : set_bits(machine.execution_mask & ~bit(first))) {
    if (argument_of_lane(lane) == common) continue;
    const quad_vector own = call(argument_of_lane(lane));
    for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++) result[channel].u[lane] = own[channel].u[lane];
  }
  return result;
}

quad_vector sample(machine_state& machine, const exec_instruction& instruction, tgsi_sample_request& request) {
  // Without a usable view and sampler the result is zero in all channels, and the interface is not
  // called.
  if (!can_sample(machine, request.view_unit, request.sampler_unit)) return {};
  return by_uniform_argument(
      machine, [&](unsigned lane) { return fetch_texel_offsets(machine, instruction, lane); },
      [&](texel_offsets offsets) {
        quad_vector rgba;
        // One request serves all calls, so the offsets have to be replaced before each of them.
        // The rest of the request holds values for every lane and stays as it is.
        request.offsets = offsets;
        machine.sampler->sample_quad(request, rgba);
        return rgba;
      });
}

// The opcodes that name a view and a sampler separately apply the view operand's swizzle to their result.
void store_swizzled(machine_state& machine, const exec_instruction& instruction, const quad_vector& rgba) {
  // A view swizzle of z, y, x, w, for example, swaps the first and third channels of the result
  // before store_result() sees it.
  const tgsi_src_register view = instruction.src[1].reg;
  store_result(machine, instruction,
               {rgba[view.swizzle_x], rgba[view.swizzle_y], rgba[view.swizzle_z], rgba[view.swizzle_w]});
}

// Argument 4 of a request is a cube array's shadow reference.
quad_channel& argument(tgsi_sample_request& request, unsigned position) {
  // A cube array already fills all four coordinates, which leaves no room there for a reference.
  // Returning a reference lets callers assign to either place by position.
  return position < request.coords.size() ? request.coords[position] : request.cube_array_reference;
}

// The x derivatives are in `ddx_source` and the y derivatives in the source right after it, with
// one channel for each axis.
void fetch_derivatives(machine_state& machine, const exec_instruction& instruction, unsigned ddx_source,
                       tgsi_texture_target target, tgsi_sample_request& request) {
  const tgsi_target_info* info = tgsi_texture_target_info(target);
  // The axes follow from the dimension alone, so an array layer gets no derivative: a 2D array has
  // three coordinates but two axes. A target without info, such as an unknown one, reads nothing.
  for (unsigned axis = 0; info && axis < sampler_dim_coordinate_components(info->dimension); axis++)
    request.derivatives[axis] = {fetch_operand(machine, instruction, ddx_source, axis),
                                 fetch_operand(machine, instruction, ddx_source + 1, axis)};
}

tgsi_sample_request start_request(machine_state& machine, const exec_instruction& instruction,
                                  tgsi_texture_target target, unsigned view, unsigned sampler,
                                  sampler_lod_control control) {
  // Only the coordinates that the target has are fetched. Level, reference, derivatives and
  // offsets keep their defaults until the caller fills them in.
  return {view, sampler, control, fetch_vector(machine, instruction, 0, tgsi_texture_coord_components(target))};
}

// The TEX family: the last source names both view and sampler. What does not fit into the first source is in the
// second.
template <sampler_lod_control Control>
void texture(machine_state& machine, const exec_instruction& instruction) {
  const tgsi_texture_target target = instruction.texture.target;
  // The resource is last however many sources come before it, which lets one function serve the
  // short and the long forms.
  const unsigned unit = resource_unit(machine, instruction.sources().back());
  tgsi_sample_request request = start_request(machine, instruction, target, unit, unit, Control);

  if constexpr (Control == explicit_derivatives) {
    fetch_derivatives(machine, instruction, 1, target, request);
  } else if constexpr (Control != none) {
    // The second source holds the bias or level in x, or in y where a cube array's reference takes x.
    const bool in_second_source = instruction.head.src_count == 3;
    // The flag doubles as the source index in the fetch below. With two sources the value comes
    // from w of source 0, with three from source 1. A gather takes this path too, so its component
    // selection travels in `lod`.
    const unsigned channel = !in_second_source                        ? TGSI_SWIZZLE_W
                             : target == TGSI_TEXTURE_SHADOWCUBEARRAY ? TGSI_SWIZZLE_Y
                                                                      : TGSI_SWIZZLE_X;
    request.lod = fetch_operand(machine, instruction, in_second_source, channel);
  }
  // The index counts channels across sources: 2 is z of source 0, and 4 is x of source 1, which
  // argument() puts into the cube array's reference. A negative index means that the target has no
  // reference.
  const int reference = tgsi_shadow_ref_src_index(target);
  if (reference >= 0)
    argument(request, reference) =
        fetch_operand(machine, instruction, reference / TGSI_NUM_CHANNELS, reference % TGSI_NUM_CHANNELS);

  // The division follows the reference fetch because the reference is projected as well.
  if (instruction.head.opcode == TGSI_OPCODE_TXP) {
    // The divisor is fetched separately, since the request holds w only for targets with four
    // coordinates.
    const quad_channel divisor = fetch_operand(machine, instruction, 0, TGSI_SWIZZLE_W);
    for (int position = 0; position < TGSI_NUM_CHANNELS; position++) {
      // With one coordinate and a reference at position 2, this divides x and z and skips y.
      if (position >= tgsi_texture_coord_components(target) && position != reference) continue;
      for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) request.coords[position].f[lane] /= divisor.f[lane];
    }
  }
  store_result(machine, instruction, sample(machine, instruction, request));
}

// The SAMPLE family: coordinates, view, sampler, and then a level, a reference or derivatives.
template <sampler_lod_control Control, bool Compare = false>
void sample_view(machine_state& machine, const exec_instruction& instruction) {
  // The index of the first source after coordinates, view and sampler. Derivatives take this one
  // and the next.
  constexpr unsigned extra = 3;
  const unsigned view = instruction.src[1].reg.index;
  const tgsi_texture_target target = view_target(machine, view);
  tgsi_sample_request request =
      start_request(machine, instruction, target, view, instruction.src[2].reg.index, Control);
  if constexpr (Control == explicit_derivatives) fetch_derivatives(machine, instruction, extra, target, request);
  if constexpr (Control == bias || Control == explicit_lod)
    request.lod = fetch_operand(machine, instruction, extra, TGSI_SWIZZLE_X);
  // The reference value is always x of the extra source, but its place in the request depends on
  // the target. It follows the coordinates and never comes before z: one or two coordinates give
  // position 2, three give 3, and a cube array's four give 4.
  if constexpr (Compare)
    argument(request, std::max<unsigned>(tgsi_texture_coord_components(target), TGSI_SWIZZLE_Z)) =
        fetch_operand(machine, instruction, extra, TGSI_SWIZZLE_X);
  // A gather takes the first component (its level argument stays zero), and the view's swizzle then picks among the
  // four texels as it picks among channels elsewhere.
  store_swizzled(machine, instruction, sample(machine, instruction, request));
}

void fetch_texels(machine_state& machine, const exec_instruction& instruction) {
  const unsigned view = resource_unit(machine, instruction.src[1]);
  // This has to precede the direct use of `machine.sampler` below, and it makes an unusable view
  // read as zeros.
  if (!can_sample(machine, view)) return store_result(machine, instruction, {});
  const bool names_target = instruction.head.opcode == TGSI_OPCODE_TXF;
  const tgsi_texture_target target = names_target ? instruction.texture.target : view_target(machine, view);
  // Texel positions are integers, so the operands are fetched as int32_t rather than as floats.
  quad_vector position = fetch_vector<int32_t>(machine, instruction, 0, tgsi_texture_coord_components(target));
  // The w channel carries the mipmap level or the sample index. Buffers and rectangles have
  // neither.
  if (target != TGSI_TEXTURE_BUFFER && target != TGSI_TEXTURE_RECT)
    position[TGSI_SWIZZLE_W] = fetch_operand<int32_t>(machine, instruction, 0, TGSI_SWIZZLE_W);

  // Positions vary by lane within the one call, but the offsets of the first executing lane apply
  // to the whole quad.
  quad_vector rgba;
  machine.sampler->fetch_texels(view, position,
                                fetch_texel_offsets(machine, instruction, first_executing_lane(machine)), rgba);
  (names_target ? store_result : store_swizzled)(machine, instruction, rgba);
}

void query_size(machine_state& machine, const exec_instruction& instruction) {
  const unsigned view = resource_unit(machine, instruction.src[1]);
  if (!can_sample(machine, view)) return store_result(machine, instruction, {});
  // Lanes may ask for different levels while view_dimensions() takes a single one, so
  // by_uniform_argument() splits the query where they differ.
  const quad_channel levels = fetch_operand<int32_t>(machine, instruction, 0, TGSI_SWIZZLE_X);
  store_result(machine, instruction,
               by_uniform_argument(
                   machine, [&](unsigned lane) { return levels.i[lane]; },
                   [&](int level) { return broadcast_vector(machine.sampler->view_dimensions(view, level)); }));
}

void query_lod(machine_state& machine, const exec_instruction& instruction) {
  const bool names_target = instruction.head.opcode == TGSI_OPCODE_LODQ;
  const unsigned view = resource_unit(machine, instruction.src[1]);
  // LODQ has its resource as the last source, so view and sampler are the same unit there. LOD
  // names its sampler after the view.
  const unsigned sampler = resource_unit(machine, instruction.sources().back());
  const tgsi_texture_target target = names_target ? instruction.texture.target : view_target(machine, view);
  // The query fills x and y only. Starting from zero defines z and w, and the whole result if
  // nothing can be sampled.
  quad_vector result{};
  if (can_sample(machine, view, sampler))
    machine.sampler->lod_query(start_request(machine, instruction, target, view, sampler, none), result[0], result[1]);
  (names_target ? store_result : store_swizzled)(machine, instruction, result);
}

}  // namespace

// Gives null for an opcode that is not handled here. TEX2, TXB2 and TXL2 share handlers with their
// short forms because texture() tells them apart by source count and target.
exec_handler texture_handler(tgsi_opcode opcode) {
  switch (opcode) {
    case TGSI_OPCODE_TEX:
    case TGSI_OPCODE_TEX2:
    case TGSI_OPCODE_TXP: return texture<none>;
    case TGSI_OPCODE_TXB:
    case TGSI_OPCODE_TXB2: return texture<bias>;
    case TGSI_OPCODE_TXL:
    case TGSI_OPCODE_TXL2: return texture<explicit_lod>;
    case TGSI_OPCODE_TXD: return texture<explicit_derivatives>;
    case TGSI_OPCODE_TG4: return texture<gather>;
    case TGSI_OPCODE_SAMPLE: return sample_view<none>;
    case TGSI_OPCODE_SAMPLE_B: return sample_view<bias>;
    case TGSI_OPCODE_SAMPLE_L: return sample_view<explicit_lod>;
    case TGSI_OPCODE_SAMPLE_D: return sample_view<explicit_derivatives>;
    case TGSI_OPCODE_SAMPLE_C: return sample_view<none, true>;
    case TGSI_OPCODE_SAMPLE_C_LZ: return sample_view<zero, true>;
    case TGSI_OPCODE_GATHER4: return sample_view<gather>;
    case TGSI_OPCODE_TXF:
    case TGSI_OPCODE_SAMPLE_I:
    case TGSI_OPCODE_SAMPLE_I_MS: return fetch_texels;
    case TGSI_OPCODE_TXQ:
    case TGSI_OPCODE_SVIEWINFO: return query_size;
    case TGSI_OPCODE_LODQ:
    case TGSI_OPCODE_LOD: return query_lod;
    default: return nullptr;
  }
}

}  // namespace brelind
