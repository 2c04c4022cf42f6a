/*
 * Translates one NIR shader into a SPIR-V module, with a spirv_emit_context carrying the ids,
 * flags and builder that the emitters share. The declarative part comes first: capabilities,
 * memory model, variables and execution modes, all derived from the shader's info. Then the entry
 * function's control flow tree is walked recursively, and instructions are handed to emitters by
 * kind. A failure is recorded in ctx.failed, which stops the walk and turns the result into null.
 * The helpers at the end fix how a NIR value is typed, stored and read back, so emitters agree on
 * each id's type.
 */
#include "drivers/zarn/compiler/nir_to_spirv.h"

#include <cstdarg>
#include <new>

#include "compiler/nir/core/metadata.h"
#include "drivers/zarn/compiler/emit_context.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// Stages without a case of their own, compute and kernel among them, become GLCompute.
spv_execution_model execution_model(gl_shader_stage stage) {
  switch (stage) {
    case VORL_SHADER_VERTEX: return spv_execution_model::Vertex;
    case VORL_SHADER_TESS_CTRL: return spv_execution_model::TessellationControl;
    case VORL_SHADER_TESS_EVAL: return spv_execution_model::TessellationEvaluation;
    case VORL_SHADER_GEOMETRY: return spv_execution_model::Geometry;
    case VORL_SHADER_FRAGMENT: return spv_execution_model::Fragment;
    default: return spv_execution_model::GLCompute;
  }
}

bool is_compute_like(gl_shader_stage stage) { return stage == VORL_SHADER_COMPUTE || stage == VORL_SHADER_KERNEL; }

// The capability for the layer or viewport index outside geometry shaders, which may write them anyway: SPIR-V 1.5
// made it core, before which an extension's capability covers both.
void emit_layer_or_viewport_capability(spirv_emit_context& ctx, spv_capability core) {
  if (ctx.before(1, 5)) {
    spirv_builder_emit_extension(ctx.b, "SPV_EXT_shader_viewport_index_layer");
    spirv_builder_emit_cap(ctx.b, spv_capability::ShaderViewportIndexLayerEXT);
  } else {
    spirv_builder_emit_cap(ctx.b, core);
  }
}

// Works from the masks in the shader info alone, so it can run before any variable or instruction
// is translated. Where a feature entered core SPIR-V at some version, the extension that supplied
// it earlier is named only for older targets.
void emit_stage_capabilities(spirv_emit_context& ctx) {
  spirv_builder& b = ctx.b;
  const shader_info& info = ctx.shader.info;
  // Point size needs a capability of its own in geometry and tessellation stages, while a vertex
  // shader may write it under plain Shader.
  const bool writes_psiz = info.outputs_written & slot_bit(VARYING_SLOT_PSIZ);
  spirv_builder_emit_cap(b, spv_capability::Shader);
  switch (ctx.stage) {
    case VORL_SHADER_GEOMETRY:
      spirv_builder_emit_cap(b, spv_capability::Geometry);
      if (info.gs.active_stream_mask) spirv_builder_emit_cap(b, spv_capability::GeometryStreams);
      if (writes_psiz) spirv_builder_emit_cap(b, spv_capability::GeometryPointSize);
      break;
    case VORL_SHADER_TESS_CTRL:
    case VORL_SHADER_TESS_EVAL:
      spirv_builder_emit_cap(b, spv_capability::Tessellation);
      if (writes_psiz) spirv_builder_emit_cap(b, spv_capability::TessellationPointSize);
      break;
    case VORL_SHADER_VERTEX:
      // The instance index is core; these three are draw parameters.
      if (info.system_values_read[SYSTEM_VALUE_BASE_VERTEX] || info.system_values_read[SYSTEM_VALUE_BASE_INSTANCE] ||
          info.system_values_read[SYSTEM_VALUE_DRAW_ID]) {
        spirv_builder_emit_cap(b, spv_capability::DrawParameters);
        // SPIR-V 1.3 took the draw parameters into core, so only older modules name the extension;
        // the capability is needed either way.
        if (ctx.before(1, 3)) spirv_builder_emit_extension(b, "SPV_KHR_shader_draw_parameters");
      }
      break;
    default: break;
  }
  const bool pre_raster =
      ctx.stage == VORL_SHADER_VERTEX || ctx.stage == VORL_SHADER_TESS_CTRL || ctx.stage == VORL_SHADER_TESS_EVAL;
  // A vertex shader's inputs are attributes, whose numbers are not varying slots.
  const uint64_t varyings_read = ctx.stage == VORL_SHADER_VERTEX ? 0 : info.inputs_read;
  // Geometry shaders are not in pre_raster because the Geometry capability declared above already
  // covers the layer built-in.
  if (pre_raster && ((info.outputs_written | varyings_read) & slot_bit(VARYING_SLOT_LAYER)))
    emit_layer_or_viewport_capability(ctx, spv_capability::ShaderLayer);
  // Unlike the layer, the viewport index is not covered by Geometry, so a geometry shader asks for
  // MultiViewport here. The other stages ahead of rasterization take the version-dependent route.
  if ((info.outputs_written | varyings_read) & slot_bit(VARYING_SLOT_VIEWPORT)) {
    if (ctx.stage == VORL_SHADER_GEOMETRY)
      spirv_builder_emit_cap(b, spv_capability::MultiViewport);
    else if (pre_raster)
      emit_layer_or_viewport_capability(ctx, spv_capability::ShaderViewportIndex);
  }
  if (ctx.stage == VORL_SHADER_FRAGMENT) {
    if (info.fs.uses_sample_shading) spirv_builder_emit_cap(b, spv_capability::SampleRateShading);
    if (info.fs.uses_discard && ctx.before(1, 6) && ctx.target.demote_to_helper)
      spirv_builder_emit_extension(b, "SPV_EXT_demote_to_helper_invocation");
    // A fragment shader only reads these built-ins, but SPIR-V still ties them to a capability,
    // and Geometry serves for all three. The viewport index needs MultiViewport as well, which the
    // next test adds.
    if (info.inputs_read &
        (slot_bit(VARYING_SLOT_LAYER) | slot_bit(VARYING_SLOT_VIEWPORT) | slot_bit(VARYING_SLOT_PRIMITIVE_ID)))
      spirv_builder_emit_cap(b, spv_capability::Geometry);
    if (info.inputs_read & slot_bit(VARYING_SLOT_VIEWPORT)) spirv_builder_emit_cap(b, spv_capability::MultiViewport);
  }
  if (is_compute_like(ctx.stage) && (info.inputs_read & slot_bit(VARYING_SLOT_VIEWPORT)))
    spirv_builder_emit_cap(b, spv_capability::MultiViewport);
  if (info.num_ssbos && ctx.before(1, 1)) spirv_builder_emit_extension(b, "SPV_KHR_storage_buffer_storage_class");
}

// Declares exactly one addressing model and one memory model, as a module must have. Addressing
// stays Logical unless a compute-like shader states a pointer size of 32 or 64.
void emit_memory_model(spirv_emit_context& ctx) {
  spv_addressing_model addressing = spv_addressing_model::Logical;
  if (is_compute_like(ctx.stage) && ctx.shader.info.cs.ptr_size == 32) addressing = spv_addressing_model::Physical32;
  if (is_compute_like(ctx.stage) && ctx.shader.info.cs.ptr_size == 64) {
    // 64-bit pointers refer to physical storage buffers, so this model brings its capability
    // along, plus the extension on targets older than 1.5, where it became core.
    addressing = spv_addressing_model::PhysicalStorageBuffer64;
    spirv_builder_emit_cap(ctx.b, spv_capability::PhysicalStorageBufferAddresses);
    if (ctx.before(1, 5)) spirv_builder_emit_extension(ctx.b, "SPV_KHR_physical_storage_buffer");
  }
  if (ctx.info.vulkan_memory_model) {
    spirv_builder_emit_cap(ctx.b, spv_capability::VulkanMemoryModel);
    // Under the Vulkan memory model, Device scope may be used only when this second capability is
    // declared.
    spirv_builder_emit_cap(ctx.b, spv_capability::VulkanMemoryModelDeviceScope);
    if (ctx.before(1, 5)) spirv_builder_emit_extension(ctx.b, "SPV_KHR_vulkan_memory_model");
    spirv_builder_emit_mem_model(ctx.b, addressing, spv_memory_model::Vulkan);
  } else {
    spirv_builder_emit_mem_model(ctx.b, addressing, spv_memory_model::GLSL450);
  }
}

// Turns the shader's denormal requests into execution modes, one per float width. A mode is
// emitted only if the request survives the sharing rules below and the device supports it for that
// width.
void emit_float_controls(spirv_emit_context& ctx) {
  const uint8_t support = ctx.info.float_control_support;
  if (!(support & ZARN_FLOAT_FLUSH_ANY)) return;
  const uint32_t modes = ctx.shader.info.float_controls_execution_mode;
  constexpr unsigned widths[] = {16, 32, 64};
  // Index 0, 1 and 2 stand for 16, 32 and 64 bits, here and in the lists passed to combine.
  bool flush[3], preserve[3];
  for (unsigned i = 0; i < 3; i++) {
    flush[i] = float_mode_has(modes, FLOAT_MODE_FLUSH_DENORMS_FP16, widths[i]);
    preserve[i] = float_mode_has(modes, FLOAT_MODE_DENORM_PRESERVE_FP16, widths[i]);
  }
  // Without independence a request holds only when every width that shares the setting makes it.
  auto combine = [](bool* requests, std::initializer_list<unsigned> shared) {
    bool all = true;
    for (unsigned i : shared) all &= requests[i];
    for (unsigned i : shared) requests[i] = all;
  };
  if (!(support & ZARN_FLOAT_INDEPENDENT_ALL)) {
    // For example, take flush requests of true, true, false for 16, 32 and 64 bits. If only fp32
    // is independent, widths 16 and 64 must agree, so both become false and 32 stays true. If
    // nothing is independent, the single false clears all three.
    const bool fp32_apart = support & ZARN_FLOAT_INDEPENDENT_FP32;
    for (bool* requests : {flush, preserve}) {
      if (fp32_apart)
        combine(requests, {0, 2});
      else
        combine(requests, {0, 1, 2});
    }
  }
  bool any_flush = false, any_preserve = false;
  for (unsigned i = 0; i < 3; i++) {
    // The shift relies on the support bits for 16, 32 and 64 bits being adjacent and in that
    // order; i = 2 tests the 64-bit one.
    if (flush[i] && (support & (ZARN_FLOAT_FLUSH_FP16 << i))) {
      spirv_builder_emit_exec_mode_literal(ctx.b, ctx.entry_point, spv_execution_mode::DenormFlushToZero, widths[i]);
      any_flush = true;
    }
    if (preserve[i] && (support & (ZARN_FLOAT_PRESERVE_FP16 << i))) {
      spirv_builder_emit_exec_mode_literal(ctx.b, ctx.entry_point, spv_execution_mode::DenormPreserve, widths[i]);
      any_preserve = true;
    }
  }
  // The mode is repeated for each width, but the capability is needed once, and only if a mode was
  // really emitted.
  if (any_flush) spirv_builder_emit_cap(ctx.b, spv_capability::DenormFlushToZero);
  if (any_preserve) spirv_builder_emit_cap(ctx.b, spv_capability::DenormPreserve);
  if ((any_flush || any_preserve) && ctx.before(1, 4)) spirv_builder_emit_extension(ctx.b, "SPV_KHR_float_controls");
}

// Maps both primitives before emitting anything, so an unsupported one returns false with no
// geometry mode written.
bool emit_geometry_modes(spirv_emit_context& ctx) {
  const geometry_shader_info& gs = ctx.shader.info.gs;
  spv_execution_mode input, output;
  // Strips, loops and fans share a mode with their plain primitive because a geometry shader
  // receives one assembled primitive per invocation: a triangle strip still arrives as three
  // vertices at a time. Adjacency variants stay apart since they bring extra vertices.
  switch (gs.input_primitive) {
    case VORL_PRIM_POINTS: input = spv_execution_mode::InputPoints; break;
    case VORL_PRIM_LINES:
    case VORL_PRIM_LINE_LOOP:
    case VORL_PRIM_LINE_STRIP: input = spv_execution_mode::InputLines; break;
    case VORL_PRIM_TRIANGLES:
    case VORL_PRIM_TRIANGLE_STRIP:
    case VORL_PRIM_TRIANGLE_FAN: input = spv_execution_mode::Triangles; break;
    case VORL_PRIM_QUADS:
    case VORL_PRIM_QUAD_STRIP: input = spv_execution_mode::Quads; break;
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_LINE_STRIP_ADJACENCY: input = spv_execution_mode::InputLinesAdjacency; break;
    case VORL_PRIM_TRIANGLES_ADJACENCY:
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: input = spv_execution_mode::InputTrianglesAdjacency; break;
    default: spirv_unsupported(ctx, "geometry input primitive: %d\n", int(gs.input_primitive)); return false;
  }
  switch (gs.output_primitive) {
    case VORL_PRIM_POINTS: output = spv_execution_mode::OutputPoints; break;
    case VORL_PRIM_LINE_STRIP: output = spv_execution_mode::OutputLineStrip; break;
    case VORL_PRIM_TRIANGLES:
    case VORL_PRIM_TRIANGLE_FAN: output = spv_execution_mode::Triangles; break;
    case VORL_PRIM_TRIANGLE_STRIP: output = spv_execution_mode::OutputTriangleStrip; break;
    case VORL_PRIM_QUADS:
    case VORL_PRIM_QUAD_STRIP: output = spv_execution_mode::Quads; break;
    default: spirv_unsupported(ctx, "geometry output primitive: %d\n", int(gs.output_primitive)); return false;
  }
  spirv_builder_emit_exec_mode(ctx.b, ctx.entry_point, input);
  spirv_builder_emit_exec_mode(ctx.b, ctx.entry_point, output);
  // Zero counts are raised to one, here for the invocations and below for the output vertices, so
  // info that leaves them unset still gives usable literals.
  spirv_builder_emit_exec_mode_literal(ctx.b, ctx.entry_point, spv_execution_mode::Invocations,
                                       std::max<unsigned>(gs.invocations, 1));
  spirv_builder_emit_exec_mode_literal(ctx.b, ctx.entry_point, spv_execution_mode::OutputVertices,
                                       std::max<unsigned>(gs.vertices_out, 1));
  return true;
}

// Emits the fragment modes along with the capabilities and extensions that belong to them. Stencil
// export is the exception: its mode is set here, its capability in translate.
void emit_fragment_modes(spirv_emit_context& ctx) {
  const shader_info& info = ctx.shader.info;
  const fragment_shader_info& fs = info.fs;
  spirv_builder& b = ctx.b;
  const uint32_t entry = ctx.entry_point;
  // Vulkan accepts only an upper-left origin, so this is unconditional.
  spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::OriginUpperLeft);
  if (info.outputs_written & slot_bit(FRAG_RESULT_DEPTH)) {
    // A shader that writes the depth must say so whatever the layout; the layout only narrows it.
    spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::DepthReplacing);
    // A layout of GREATER thus yields DepthReplacing and DepthGreater, while a layout without a
    // case leaves DepthReplacing alone.
    switch (fs.depth_layout) {
      case FRAG_DEPTH_LAYOUT_GREATER: spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::DepthGreater); break;
      case FRAG_DEPTH_LAYOUT_LESS: spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::DepthLess); break;
      case FRAG_DEPTH_LAYOUT_UNCHANGED:
        spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::DepthUnchanged);
        break;
      default: break;
    }
  }
  if (info.outputs_written & slot_bit(FRAG_RESULT_STENCIL))
    spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::StencilRefReplacingEXT);
  if (fs.early_fragment_tests) spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::EarlyFragmentTests);
  if (fs.post_depth_coverage) {
    spirv_builder_emit_extension(b, "SPV_KHR_post_depth_coverage");
    spirv_builder_emit_cap(b, spv_capability::SampleMaskPostDepthCoverage);
    spirv_builder_emit_exec_mode(b, entry, spv_execution_mode::PostDepthCoverage);
  }
  // Capabilities depend on the granularity, pixel or sample, and not on the ordering, so the
  // ordered and unordered flags are merged here. The table below keeps them apart, because each
  // combination has its own mode.
  const bool pixel = fs.pixel_interlock_ordered || fs.pixel_interlock_unordered;
  const bool sample = fs.sample_interlock_ordered || fs.sample_interlock_unordered;
  if (pixel || sample) spirv_builder_emit_extension(b, "SPV_EXT_fragment_shader_interlock");
  if (pixel) spirv_builder_emit_cap(b, spv_capability::FragmentShaderPixelInterlockEXT);
  if (sample) spirv_builder_emit_cap(b, spv_capability::FragmentShaderSampleInterlockEXT);
  const std::pair<bool, spv_execution_mode> interlocks[] = {
      {fs.pixel_interlock_ordered, spv_execution_mode::PixelInterlockOrderedEXT},
      {fs.pixel_interlock_unordered, spv_execution_mode::PixelInterlockUnorderedEXT},
      {fs.sample_interlock_ordered, spv_execution_mode::SampleInterlockOrderedEXT},
      {fs.sample_interlock_unordered, spv_execution_mode::SampleInterlockUnorderedEXT},
  };
  for (const auto& [set, mode] : interlocks)
    if (set) spirv_builder_emit_exec_mode(b, entry, mode);
}

// Settles the workgroup size either as literals or as specialization constants, then adds the
// shared memory size and derivative grouping if the shader asks for them.
void emit_compute_modes(spirv_emit_context& ctx) {
  const shader_info& info = ctx.shader.info;
  spirv_builder& b = ctx.b;
  const auto& size = info.workgroup_size;
  // One nonzero dimension is enough to treat the size as fixed, so 8, 8, 1 becomes a literal
  // LocalSize. Only 0, 0, 0 means the size is supplied when the pipeline is created.
  if (size[0] || size[1] || size[2]) {
    spirv_builder_emit_exec_mode_literal3(b, ctx.entry_point, spv_execution_mode::LocalSize,
                                          {size[0], size[1], size[2]});
  } else {
    std::array<uint32_t, 3> ids;
    constexpr const char* names[] = {"x", "y", "z"};
    for (unsigned i = 0; i < 3; i++) {
      ids[i] = spirv_builder_spec_const_uint(b, 32);
      // The specialization ids are 1, 2 and 3 for x, y and z. Whoever specializes the module has
      // to use the same numbers, so they must not be changed on this side alone.
      spirv_builder_emit_specid(b, ids[i], i + 1);
      spirv_builder_emit_name(b, ids[i], names[i]);
    }
    // The composite is kept in the context so that the workgroup size can be read as one vector of
    // three.
    ctx.workgroup_size_id = spirv_builder_spec_const_composite(b, spirv_uint_type(ctx, 3, 32), ids);
    spirv_builder_emit_name(b, ctx.workgroup_size_id, "gl_LocalGroupSizeARB");
    // Before 1.6 the size is conveyed by decorating the composite as the WorkgroupSize built-in.
    // That form is deprecated in 1.6, where an execution mode names the three constants instead.
    if (ctx.before(1, 6))
      spirv_builder_emit_builtin(b, ctx.workgroup_size_id, uint32_t(spv_builtin::WorkgroupSize));
    else
      spirv_builder_emit_exec_mode_id3(b, ctx.entry_point, spv_execution_mode::LocalSizeId, ids);
  }
  if (info.workgroup_size_variable) {
    ctx.variable_shared_mem_id = spirv_builder_spec_const_uint(b, 32);
    // Takes the id after the three used for the dimensions, so the two sets cannot collide when
    // both are present.
    spirv_builder_emit_specid(b, ctx.variable_shared_mem_id, 4);
    spirv_builder_emit_name(b, ctx.variable_shared_mem_id, "variable_shared_mem");
  }
  if (info.derivative_group == DERIVATIVE_GROUP_QUADS || info.derivative_group == DERIVATIVE_GROUP_LINEAR) {
    const bool quads = info.derivative_group == DERIVATIVE_GROUP_QUADS;
    spirv_builder_emit_extension(b, "SPV_NV_compute_shader_derivatives");
    spirv_builder_emit_cap(
        b, quads ? spv_capability::ComputeDerivativeGroupQuadsKHR : spv_capability::ComputeDerivativeGroupLinearKHR);
    spirv_builder_emit_exec_mode(
        b, ctx.entry_point,
        quads ? spv_execution_mode::DerivativeGroupQuadsKHR : spv_execution_mode::DerivativeGroupLinearKHR);
    ctx.implicit_lod_outside_fs = false;
  }
}

// Dispatches on the stage; a vertex shader needs no mode here. Only the geometry case can fail,
// and false makes translate give up.
bool emit_execution_modes(spirv_emit_context& ctx) {
  const shader_info& info = ctx.shader.info;
  switch (ctx.stage) {
    case VORL_SHADER_TESS_CTRL:
      // What the builder returns for this mode is kept because translate passes it to
      // spirv_builder_finish at the end.
      ctx.output_vertices_literal = spirv_builder_emit_exec_mode_literal(
          ctx.b, ctx.entry_point, spv_execution_mode::OutputVertices, info.tess.tcs_vertices_out);
      break;
    case VORL_SHADER_TESS_EVAL: {
      const tess_shader_info& tess = info.tess;
      // Any primitive mode other than quads or isolines falls to triangles, and below any spacing
      // that is not fractional falls to equal, so both modes are present even if the shader left
      // them unspecified.
      const spv_execution_mode primitive = tess.primitive_mode == TESS_PRIMITIVE_QUADS ? spv_execution_mode::Quads
                                           : tess.primitive_mode == TESS_PRIMITIVE_ISOLINES
                                               ? spv_execution_mode::Isolines
                                               : spv_execution_mode::Triangles;
      spirv_builder_emit_exec_mode(ctx.b, ctx.entry_point, primitive);
      spirv_builder_emit_exec_mode(ctx.b, ctx.entry_point,
                                   tess.ccw ? spv_execution_mode::VertexOrderCcw : spv_execution_mode::VertexOrderCw);
      const spv_execution_mode spacing =
          tess.spacing == TESS_SPACING_FRACTIONAL_ODD    ? spv_execution_mode::SpacingFractionalOdd
          : tess.spacing == TESS_SPACING_FRACTIONAL_EVEN ? spv_execution_mode::SpacingFractionalEven
                                                         : spv_execution_mode::SpacingEqual;
      spirv_builder_emit_exec_mode(ctx.b, ctx.entry_point, spacing);
      if (tess.point_mode) spirv_builder_emit_exec_mode(ctx.b, ctx.entry_point, spv_execution_mode::PointMode);
      break;
    }
    case VORL_SHADER_GEOMETRY:
      if (!emit_geometry_modes(ctx)) return false;
      break;
    case VORL_SHADER_FRAGMENT: emit_fragment_modes(ctx); break;
    default:
      if (is_compute_like(ctx.stage)) emit_compute_modes(ctx);
      break;
  }
  return true;
}

// Puts the kill in a function of its own. OpKill has to end its block, whereas a call to this
// function is an ordinary instruction that leaves the caller's block open.
void emit_discard_function(spirv_emit_context& ctx) {
  spirv_builder& b = ctx.b;
  const uint32_t void_type = spirv_builder_type_void(b);
  ctx.discard_function = spirv_builder_new_id(b);
  spirv_builder_emit_name(b, ctx.discard_function, "discard");
  spirv_builder_function(b, ctx.discard_function, void_type, spv_function_control::None, ctx.void_function_type);
  spirv_builder_label(b, spirv_builder_new_id(b));
  // SPIR-V 1.6 deprecates OpKill in favour of OpTerminateInvocation.
  if (ctx.before(1, 6))
    spirv_builder_emit_kill(b);
  else
    spirv_builder_emit_terminate(b);
  spirv_builder_function_end(b);
}

// Ends the current block with a branch unless something, such as a break, has ended it already; a
// block may have only one terminator. It leaves block_open as it was, so the caller must then open
// a label or clear the flag.
void branch_if_open(spirv_emit_context& ctx, uint32_t label) {
  if (ctx.block_open) spirv_builder_emit_branch(ctx.b, label);
}

// Does not end the block before it. Callers run branch_if_open first or know that a terminator has
// been written.
void open_label(spirv_emit_context& ctx, uint32_t label) {
  spirv_builder_label(ctx.b, label);
  ctx.block_open = true;
}

void emit_undef(spirv_emit_context& ctx, nir_undef_instr& undef) {
  // An undefined value has no type of its own, so anything wider than one bit is recorded as uint
  // and readers bitcast it if they need another type.
  const nir_alu_type base = undef.def.bit_size == 1 ? nir_type_bool : nir_type_uint;
  const uint32_t type = spirv_value_type(ctx, base, undef.def.num_components, undef.def.bit_size);
  spirv_store_def(ctx, undef.def, spirv_builder_emit_undef(ctx.b, type), base);
}

// The targets are those of the innermost loop, set by emit_loop. Clearing block_open stops the
// enclosing construct from adding a second branch after the jump.
void emit_jump(spirv_emit_context& ctx, nir_jump_instr& jump) {
  switch (jump.type) {
    case nir_jump_break: spirv_builder_emit_branch(ctx.b, ctx.loop_break); break;
    case nir_jump_continue: spirv_builder_emit_branch(ctx.b, ctx.loop_continue); break;
    default: spirv_unsupported(ctx, "emit_jump: not implemented (%d)\n", int(jump.type)); return;
  }
  ctx.block_open = false;
}

// Opens the block under the label reserved for it in translate, so branches may name it before it
// is written. A preceding block that is still open falls through into it by an explicit branch.
void emit_block(spirv_emit_context& ctx, nir_block& block) {
  const uint32_t label = ctx.block_labels[block.index];
  branch_if_open(ctx, label);
  open_label(ctx, label);
  for (nir_instr& instr : block.instrs) {
    if (ctx.failed) return;
    switch (instr.kind) {
      case nir_instr_type_alu: spirv_emit_alu(ctx, instr.to<nir_alu_instr>()); break;
      case nir_instr_type_deref: spirv_emit_deref(ctx, instr.to<nir_deref_instr>()); break;
      case nir_instr_type_tex: spirv_emit_tex(ctx, instr.to<nir_tex_instr>()); break;
      case nir_instr_type_intrinsic: spirv_emit_intrinsic(ctx, instr.to<nir_intrinsic_instr>()); break;
      case nir_instr_type_load_const: spirv_emit_load_const(ctx, instr.to<nir_load_const_instr>()); break;
      case nir_instr_type_jump: emit_jump(ctx, instr.to<nir_jump_instr>()); break;
      case nir_instr_type_undef: emit_undef(ctx, instr.to<nir_undef_instr>()); break;
      // These kinds produce no code. A phi's result would keep id 0, so phis and calls have to be
      // lowered before the shader gets here.
      case nir_instr_type_call:
      case nir_instr_type_phi:
      case nir_instr_type_parallel_copy:
      case nir_instr_type_debug_info: break;
    }
  }
}

// Declared ahead because ifs and loops contain lists that are translated by this same function.
void translate_cf_list(spirv_emit_context& ctx, nir_cf_node_list& list);

// Builds a structured selection: a header that names the merge block, the two arms, and the merge
// block that both arms reach unless they jump away.
void emit_if(spirv_emit_context& ctx, nir_if& node) {
  spirv_builder& b = ctx.b;
  // The id is used without a cast, so the condition must be a one-bit value, which spirv_store_def
  // always records as bool.
  const uint32_t condition = ctx.ssa_ids[node.condition.ssa->index];
  const uint32_t header = spirv_builder_new_id(b);
  const uint32_t merge = spirv_builder_new_id(b);
  branch_if_open(ctx, header);
  open_label(ctx, header);
  spirv_builder_emit_selection_merge(b, merge, spv_selection_control::None);
  // An else list that is one empty block is not emitted, and the false edge goes straight to the
  // merge block. The label reserved for that block is then never used.
  const bool has_else = !(node.else_list.is_singular() && node.first_else_block()->instrs.empty());
  spirv_builder_emit_branch_conditional(b, condition, ctx.block_labels[node.first_then_block()->index],
                                        has_else ? ctx.block_labels[node.first_else_block()->index] : merge);
  ctx.block_open = false;
  translate_cf_list(ctx, node.then_list);
  branch_if_open(ctx, merge);
  if (has_else) {
    // The then arm has just been closed, but the flag may still say open. Without this reset, the
    // else arm's first block would write a second terminator into it.
    ctx.block_open = false;
    translate_cf_list(ctx, node.else_list);
    branch_if_open(ctx, merge);
  }
  open_label(ctx, merge);
}

// Wraps the NIR loop in a header of its own that holds only the merge instruction and a branch.
// SPIR-V wants the back edge to return to the block with OpLoopMerge, and the body's first block
// keeps its own label.
void emit_loop(spirv_emit_context& ctx, nir_loop& loop) {
  spirv_builder& b = ctx.b;
  const uint32_t header = spirv_builder_new_id(b);
  const uint32_t merge = spirv_builder_new_id(b);
  // A continue construct's first block is the continue target; without one an empty block serves.
  const bool has_continue = loop.has_continue_construct();
  const uint32_t continue_label =
      has_continue ? ctx.block_labels[loop.continue_target()->index] : spirv_builder_new_id(b);
  branch_if_open(ctx, header);
  open_label(ctx, header);
  spirv_builder_emit_loop_merge(b, merge, continue_label, spv_loop_control::None);
  spirv_builder_emit_branch(b, ctx.block_labels[loop.header()->index]);
  ctx.block_open = false;
  // An inner loop replaces the targets only while its lists are translated. They are put back
  // afterwards, so a break that follows the inner loop leaves the outer one.
  const uint32_t saved_break = std::exchange(ctx.loop_break, merge);
  const uint32_t saved_continue = std::exchange(ctx.loop_continue, continue_label);
  translate_cf_list(ctx, loop.body);
  if (has_continue) {
    // The continue list's first block opens the continue target, after a branch from an open body.
    translate_cf_list(ctx, loop.continue_list);
    branch_if_open(ctx, header);
  } else {
    // Here the path is body, empty continue block, header. The block is written even if the body
    // never reaches its end, because OpLoopMerge has already named its label.
    branch_if_open(ctx, continue_label);
    open_label(ctx, continue_label);
    spirv_builder_emit_branch(b, header);
  }
  ctx.loop_break = saved_break;
  ctx.loop_continue = saved_continue;
  // Opened even when no break leads here, since the loop merge names this label and code after the
  // loop needs a block to go into.
  open_label(ctx, merge);
}

// Checks for failure before each node, so after an unsupported construct the recursion unwinds
// quickly. What has been emitted by then is discarded.
void translate_cf_list(spirv_emit_context& ctx, nir_cf_node_list& list) {
  for (nir_cf_node& node : list) {
    if (ctx.failed) return;
    switch (node.kind) {
      case nir_cf_node_block: emit_block(ctx, node.to<nir_block>()); break;
      case nir_cf_node_if: emit_if(ctx, node.to<nir_if>()); break;
      case nir_cf_node_loop: emit_loop(ctx, node.to<nir_loop>()); break;
      case nir_cf_node_function: break;
    }
  }
}

// Drives the whole translation and returns null on failure. The calls do not follow the module's
// layout: capabilities are requested even after the entry function has begun, so the builder has
// to place each item in its proper section.
std::unique_ptr<spirv_shader> translate(spirv_emit_context& ctx) {
  spirv_builder& b = ctx.b;
  nir_shader& shader = ctx.shader;
  // From SPIR-V 1.4 the entry point's interface lists every global variable it uses, whereas
  // earlier versions list inputs and outputs only.
  ctx.globals_in_interface = !ctx.before(1, 4);

  emit_stage_capabilities(ctx);
  ctx.glsl450 = spirv_builder_import(b, "GLSL.std.450");
  spirv_builder_emit_source(b, spv_source_language::Unknown, 0);
  emit_memory_model(ctx);
  if (ctx.stage == VORL_SHADER_FRAGMENT && (shader.info.outputs_written & slot_bit(FRAG_RESULT_STENCIL))) {
    spirv_builder_emit_extension(b, "SPV_EXT_shader_stencil_export");
    spirv_builder_emit_cap(b, spv_capability::StencilExportEXT);
  }

  const uint32_t void_type = spirv_builder_type_void(b);
  ctx.void_function_type = spirv_builder_type_function(b, void_type, {});
  // The id is reserved now because execution modes refer to the entry point long before its
  // function is written.
  ctx.entry_point = spirv_builder_new_id(b);
  spirv_builder_emit_name(b, ctx.entry_point, "main");

  spirv_emit_variables(ctx);
  emit_float_controls(ctx);
  if (!emit_execution_modes(ctx)) return nullptr;

  const std::bitset<128>& system_values = shader.info.system_values_read;
  // Any one of these subgroup values is enough, as the single ballot capability covers the size,
  // the invocation index and all the masks.
  if (system_values[SYSTEM_VALUE_SUBGROUP_SIZE] || system_values[SYSTEM_VALUE_SUBGROUP_INVOCATION] ||
      system_values[SYSTEM_VALUE_SUBGROUP_EQ_MASK] || system_values[SYSTEM_VALUE_SUBGROUP_GE_MASK] ||
      system_values[SYSTEM_VALUE_SUBGROUP_GT_MASK] || system_values[SYSTEM_VALUE_SUBGROUP_LE_MASK] ||
      system_values[SYSTEM_VALUE_SUBGROUP_LT_MASK]) {
    spirv_builder_emit_cap(b, spv_capability::SubgroupBallotKHR);
    spirv_builder_emit_extension(b, "SPV_KHR_shader_ballot");
  }
  if (shader.info.has_transform_feedback_varyings && ctx.stage != VORL_SHADER_FRAGMENT) {
    spirv_builder_emit_cap(b, spv_capability::TransformFeedback);
    spirv_builder_emit_exec_mode(b, ctx.entry_point, spv_execution_mode::Xfb);
  }
  // Must come before the entry function is begun, since SPIR-V functions cannot be nested.
  if (ctx.stage == VORL_SHADER_FRAGMENT && shader.info.fs.uses_discard) emit_discard_function(ctx);

  nir_function_impl* impl = nir_entrypoint_impl(&shader);
  if (!impl) {
    spirv_unsupported(ctx, "nir_to_spirv: no entry point\n");
    return nullptr;
  }
  spirv_builder_function(b, ctx.entry_point, void_type, spv_function_control::None, ctx.void_function_type);
  // Block indices must be current before block_labels is filled, because every branch looks up its
  // target by index.
  nir_metadata_require(impl, nir_metadata_block_index);
  // Both tables are indexed by a value's NIR index and filled by spirv_store_def. Id 0 is never
  // valid in SPIR-V, so it marks a value not yet translated.
  ctx.ssa_ids.assign(impl->ssa_alloc, 0);
  ctx.ssa_types.assign(impl->ssa_alloc, nir_type_invalid);
  if (ctx.info.uses_sparse) {
    spirv_builder_emit_cap(b, spv_capability::SparseResidency);
    ctx.ssa_residency.assign(impl->ssa_alloc, 0);
  }
  ctx.block_labels.resize(impl->num_blocks);
  // Reserves one consecutive id per block so forward branches have a target. With last_id at 40
  // and three blocks, the labels are 41, 42 and 43, and last_id moves to 43 so that they are not
  // given out again.
  for (unsigned i = 0; i < impl->num_blocks; i++) ctx.block_labels[i] = b.last_id + 1 + i;
  b.last_id += impl->num_blocks;

  // This extra block comes ahead of the first NIR block because function-local variables must sit
  // at the start of a function's first block. The first emit_block then branches out of it.
  open_label(ctx, spirv_builder_new_id(b));
  spirv_builder_begin_local_vars(b);
  spirv_emit_temporaries(ctx, *impl);
  translate_cf_list(ctx, impl->body);
  if (ctx.failed) return nullptr;
  // If the final block already ended in a terminator, a return would be a second one.
  if (ctx.block_open) spirv_builder_return(b);
  spirv_builder_function_end(b);
  // Written last so that ctx.interface also includes whatever was added to it while the body was
  // translated.
  spirv_builder_emit_entry_point(b, execution_model(ctx.stage), ctx.entry_point, "main", ctx.interface);
  return spirv_builder_finish(b, ctx.target.spirv_version, ctx.output_vertices_literal);
}

}  // namespace

// Callers see one kind of failure: null, whether the shader used something unsupported or memory
// ran out. The context lives only for this call, so nothing carries over between shaders.
std::unique_ptr<spirv_shader> nir_to_spirv(nir_shader& shader, const zarn_spirv_emit_info& info,
                                           const zarn_spirv_target& target) {
  try {
    spirv_emit_context ctx(shader, info, target);
    std::unique_ptr<spirv_shader> module = translate(ctx);
    return ctx.failed ? nullptr : std::move(module);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Shared rules of the translators.

void spirv_unsupported(spirv_emit_context& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  debug_vprintf(format, args);
  va_end(args);
  ctx.failed = true;
}

// One bit means bool whatever the base says, and a base that is not bool, float or int becomes
// uint. The base is compared exactly, so it must come without a size: a sized float type would end
// up as uint.
uint32_t spirv_value_type(spirv_emit_context& ctx, nir_alu_type base, unsigned components, unsigned bit_size) {
  spirv_builder& b = ctx.b;
  uint32_t scalar;
  if (bit_size == 1 || base == nir_type_bool)
    scalar = spirv_builder_type_bool(b);
  else if (base == nir_type_float)
    scalar = spirv_builder_type_float(b, bit_size);
  else if (base == nir_type_int)
    scalar = spirv_builder_type_int(b, bit_size);
  else
    scalar = spirv_builder_type_uint(b, bit_size);
  return components > 1 ? spirv_builder_type_vector(b, scalar, components) : scalar;
}

// Chooses the scalar kind by the same rules as spirv_value_type, so constant and type match. For a
// vector the one scalar id is repeated: three components give a composite naming it three times.
uint32_t spirv_splat_const(spirv_emit_context& ctx, nir_alu_type base, unsigned components, unsigned bit_size,
                           nir_const_value value) {
  spirv_builder& b = ctx.b;
  uint32_t scalar;
  if (base == nir_type_bool || bit_size == 1)
    scalar = spirv_builder_const_bool(b, nir_const_value_as_uint(value, bit_size) != 0);
  else if (base == nir_type_float)
    scalar = spirv_builder_const_float(b, bit_size, nir_const_value_as_float(value, bit_size));
  else if (base == nir_type_int)
    scalar = spirv_builder_const_int(b, bit_size, nir_const_value_as_int(value, bit_size));
  else
    scalar = spirv_builder_const_uint(b, bit_size, nir_const_value_as_uint(value, bit_size));
  if (components == 1) return scalar;
  std::vector<uint32_t> constituents(components, scalar);
  return spirv_builder_const_composite(b, spirv_value_type(ctx, base, components, bit_size), constituents);
}

// Every translated value should be recorded through here, since spirv_get_src_as relies on the
// stored type matching the id's real one. The size is stripped from the base so that later
// comparisons see plain base types.
void spirv_store_def(spirv_emit_context& ctx, const nir_def& def, uint32_t id, nir_alu_type base) {
  ctx.ssa_ids[def.index] = id;
  ctx.ssa_types[def.index] = def.bit_size == 1 ? nir_type_bool : nir_alu_type_base(base);
}

// Reinterprets the bits at the same width and component count. Equal bases return the id untouched
// and emit nothing, and one-bit values are also returned as they are, because OpBitcast does not
// accept booleans.
uint32_t spirv_bitcast(spirv_emit_context& ctx, uint32_t id, nir_alu_type from, nir_alu_type to, unsigned components,
                       unsigned bit_size) {
  if (bit_size == 1 || nir_alu_type_base(from) == nir_alu_type_base(to)) return id;
  return spirv_builder_emit_op(ctx.b, spv_op::OpBitcast, spirv_value_type(ctx, to, components, bit_size), id);
}

// Lets an emitter ask for the type it needs whatever the value was stored as: a value stored as
// uint and read as float gets one bitcast. The value must have been stored already, or its id is
// still 0.
uint32_t spirv_get_src_as(spirv_emit_context& ctx, const nir_def& def, nir_alu_type base) {
  return spirv_bitcast(ctx, ctx.ssa_ids[def.index], spirv_stored_base(ctx, def), nir_alu_type_base(base),
                       def.num_components, def.bit_size);
}

// SPIR-V instructions take a scope as the id of a constant, not as a literal, hence the wrapping.
uint32_t spirv_scope_const(spirv_emit_context& ctx, shader_scope scope) {
  return spirv_uint_const(ctx, uint32_t(spirv_scope_of(scope)));
}

spv_scope spirv_scope_of(shader_scope scope) {
  switch (scope) {
    case SCOPE_NONE: return spv_scope::CrossDevice;
    case SCOPE_INVOCATION: return spv_scope::Invocation;
    case SCOPE_SUBGROUP: return spv_scope::Subgroup;
    case SCOPE_SHADER_CALL: return spv_scope::ShaderCallKHR;
    case SCOPE_WORKGROUP: return spv_scope::Workgroup;
    case SCOPE_QUEUE_FAMILY: return spv_scope::QueueFamily;
    case SCOPE_DEVICE: return spv_scope::Device;
  }
  // Reached only by a value outside the enumerators, which is treated like SCOPE_NONE.
  return spv_scope::CrossDevice;
}

}  // namespace brelind
