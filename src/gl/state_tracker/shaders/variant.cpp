/*
 * Makes, finds and deletes the driver shaders compiled from a program, one for each combination of
 * state that its key describes. A request searches the program's list under the shared mutex; on a
 * miss it obtains a private NIR shader, runs the passes that the key asks for, finalises it and
 * hands it to the driver or the draw module. Variants without an owner serve all contexts, while
 * an owned one serves just its context, which records the program in a set so that its variants
 * can be found when the context goes. A shader must be deleted by the context that owns it, so
 * another context queues it there instead. The list, the sets and the program's NIR rely on that
 * mutex.
 */
#include "gl/state_tracker/shaders/variant.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/fixed_function/clip_planes.h"
#include "compiler/nir/lower/fixed_function/color.h"
#include "compiler/nir/lower/fixed_function/pixel_rectangles.h"
#include "compiler/nir/lower/fixed_function/vertex_state.h"
#include "compiler/nir/lower/remove_shadow_compare.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/program_hooks.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "gl/state_tracker/shaders/passes.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/stage_operations.h"
#include "util/byte_stream.h"
#include "util/debug/log.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// The first variant takes the program's own NIR and leaves it null; later ones are read back from
// `serialized_nir`. The program must therefore be serialised before its first variant is compiled
// if it is to have a second. The callers hold the shared mutex, so two contexts cannot both take
// the NIR.
tree_ptr<nir_shader> nir_for_new_variant(const st_context& st, gl_program& program) {
  if (program.nir) return std::move(program.nir);
  // Makes the linked program's type scope current while the reader recreates types. A program that
  // was not linked has no scope of its own.
  const glsl_type_scope_guard types(program.linked.data ? program.linked.data->type_scope.get() : nullptr);
  byte_reader reader(program.serialized_nir);
  return tree_ptr<nir_shader>(
      allocated_or_throw(nir_deserialize(nullptr, st_get_nir_options(st, program.stage()), reader)));
}

// Outputs are numbered as their variables are, or without variables in the order of their slots.
unsigned output_register(const nir_shader& nir, unsigned location) {
  // Picks the last variable in the list that starts at or before the slot, so the list must ascend
  // by location. For a variable at location 32 with driver_location 2, slot 34 gives 2 + 34 - 32 =
  // 4.
  const nir_variable* holder = nullptr;
  for (const nir_variable& var : nir.variables_of(nir_var_shader_out))
    if (unsigned(var.data.location) <= location) holder = &var;
  if (holder) return holder->data.driver_location + location - holder->data.location;
  // Counts the written outputs below this slot: with outputs 0, 1 and 3 written, slot 3 gets
  // register 2.
  return unsigned(std::popcount(nir.info.outputs_written & bit_mask64(location)));
}

// Translates the transform feedback description, whose offsets and strides are in bytes, into the
// driver's, which counts 32-bit words: byte offset 16 becomes 4. Without a description the result
// is all zero, which means no outputs.
pipe_stream_output_info describe_stream_output(const nir_shader& nir) {
  pipe_stream_output_info info{};
  const nir_xfb_description* xfb = nir.xfb_info;
  if (!xfb) return info;
  for (const nir_xfb_output& output : xfb->outputs)
    info.output[info.num_outputs++] = {.register_index = output_register(nir, output.location),
                                       .start_component = output.component_offset,
                                       .num_components = unsigned(std::popcount(output.component_mask)),
                                       .output_buffer = output.buffer,
                                       .dst_offset = output.offset / unsigned{sizeof(uint32_t)},
                                       .stream = xfb->buffer_to_stream[output.buffer]};
  // Orders the outputs by buffer and then by offset, whatever order the description lists them in.
  std::ranges::sort(std::span(info.output, info.num_outputs), {}, [](const pipe_stream_output& output) {
    return std::pair<unsigned, unsigned>(output.output_buffer, output.dst_offset);
  });
  for (unsigned i = 0; i < PIPE_MAX_SO_BUFFERS; ++i) info.stride[i] = xfb->buffers[i].stride / sizeof(uint32_t);
  return info;
}

// Imitates GL_CLAMP by saturating coordinates in the shader. The three masks hold the samplers
// concerned for s, t and r.
void saturate_coordinates(nir_shader* nir, const gl_clamp_masks& masks) {
  if (masks == gl_clamp_masks{}) return;
  nir_pass(nir, nir_lower_tex,
           nir_lower_tex_options{.saturate_s = masks[0], .saturate_t = masks[1], .saturate_r = masks[2]});
}

void lower_user_clip_planes(const st_context& st, nir_shader* nir, unsigned enabled) {
  // A shader that writes clip distances replaces the user planes, so the plane equations are not
  // used and just the distances that are not enabled are neutralised.
  if (nir->info.outputs_written & slot_bit(VARYING_SLOT_CLIP_DIST0)) {
    nir_pass(nir, nir_lower_clip_disable, enabled);
    return;
  }
  // With a current vertex program the planes are read from STATE_VAR_CLIP_PLANE, and without one
  // from STATE_VAR_CLIP_INTERNAL, so that they match the space of the position they are tested
  // against.
  const bool in_eye_space = bool(st.ctx->shader.current_pipeline->current_program[VORL_SHADER_VERTEX]);
  std::array<nir_state_token, MAX_CLIP_PLANES> planes;
  for (unsigned i = 0; i < planes.size(); ++i)
    planes[i] = make_state_tokens(in_eye_space ? STATE_VAR_CLIP_PLANE : STATE_VAR_CLIP_INTERNAL, int(i));
  const bool as_array = nir->options->compact_clip_distances;
  // A geometry shader emits many vertices, and the distances must be written for each, so it has
  // its own pass.
  if (nir->info.stage == VORL_SHADER_GEOMETRY)
    nir_pass(nir, nir_lower_clip_planes_gs, enabled, as_array, planes);
  else
    nir_pass(nir, nir_lower_clip_planes_vs, enabled, false, as_array, planes);
}

// Compiles a variant for stages other than fragment. `nir` points into `owned`, which frees the
// shader if a pass throws, and must not be used after `owned` has been moved away.
void compile(st_context& st, gl_program& program, st_common_variant& variant, std::string* error) {
  const st_common_variant_key& key = variant.key;
  tree_ptr<nir_shader> owned = nir_for_new_variant(st, program);
  nir_shader* nir = owned.get();
  if (key.clamp_color) nir_pass(nir, nir_lower_clamp_color_outputs);
  if (key.edgeflags) nir_pass(nir, nir_lower_passthrough_edgeflags);
  if (key.point_size)
    nir_pass(nir, nir_lower_point_size_to_state_value, make_state_tokens(STATE_VAR_POINT_SIZE_CLAMPED));
  if (key.ucp) lower_user_clip_planes(st, nir, key.ucp);
  saturate_coordinates(nir, key.gl_clamp);

  if (program.stage() == VORL_SHADER_VERTEX) {
    // The edge flag pass adds an input that the program's own mask does not have. The NIR's
    // inputs_read is overwritten with the same mask, so that the shader and the variant agree on
    // the attributes to fetch.
    variant.vert_attrib_mask = program.vert_attrib_mask | (key.edgeflags ? vert_bit(VERT_ATTRIB_EDGEFLAG) : 0);
    nir->info.inputs_read = variant.vert_attrib_mask;
  }
  const nir_consumer consumer = key.draw ? nir_consumer::draw_module : nir_consumer::driver;
  finalize_program_nir(st, program, nir, consumer);
  st_adapt_nir_to_consumer(st, nir, consumer);
  // The draw module gets no error string, so its failure shows just as a null shader, which
  // find_or_compile handles.
  variant.driver_shader = key.draw
                              ? st_create_draw_module_shader(st, {.type = PIPE_SHADER_IR_NIR, .ir = std::move(owned)})
                              : st_create_driver_shader(st, std::move(owned), error);
}

// Forces per-sample interpolation: inputs read at the pixel centre or centroid are read at the
// sample instead, while other barycentrics stay as the shader asked.
void shade_each_sample(nir_shader* nir) {
  nir_run_intrinsic_pass(nir, nir_metadata_control_flow, [](nir_builder&, nir_intrinsic_instr& instr) {
    if (instr.intrinsic != nir_intrinsic_load_barycentric_pixel &&
        instr.intrinsic != nir_intrinsic_load_barycentric_centroid)
      return false;
    nir_intrinsic_change_op(&instr, nir_intrinsic_load_barycentric_sample);
    return true;
  });
  // Set even when no interpolation has changed, since the shader must still run once per sample.
  nir->info.fs.uses_sample_shading = true;
}

// Rewrites a fragment program to draw glBitmap or glDrawPixels rectangles. The samplers that it
// takes are stored in the variant, because the textures must be bound to the same units.
// `free_samplers` is a copy that take_sampler uses up from the lowest bit: with samplers 0 and 1
// in use, glDrawPixels gets 2 for its image and 3 for its pixel maps.
void lower_pixel_rectangles(const st_context& st, nir_shader* nir, uint32_t free_samplers, st_fp_variant& variant) {
  // With all samplers taken, the last one has to give way.
  const auto take_sampler = [&] { return free_samplers ? pop_lowest_bit(free_samplers) : MAX_SAMPLERS - 1; };
  const st_fp_variant_key& key = variant.key;
  if (key.bitmap) {
    variant.bitmap_sampler = take_sampler();
    nir_pass(nir, nir_lower_bitmap, bitmap_options{variant.bitmap_sampler, st.ctx->consts.bitmap_uses_red});
  }
  // A rectangle has no vertices that carry fog or a secondary colour, so both are read from the
  // current attributes.
  if (key.bitmap || key.drawpixels)
    nir_pass(nir, nir_lower_raster_inputs,
             raster_input_options{.fog_state = make_state_tokens(STATE_VAR_CURRENT_ATTRIB, VERT_ATTRIB_FOG),
                                  .secondary_color_state =
                                      make_state_tokens(STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED, VERT_ATTRIB_COLOR1)});
  if (!key.drawpixels) return;
  variant.drawpixels_sampler = take_sampler();
  // Taken after the image's sampler and just when maps are in use, so that no unit is spent on
  // them otherwise.
  if (key.pixel_maps) variant.pixel_map_sampler = take_sampler();
  nir_pass(nir, nir_lower_drawpixels,
           drawpixels_options{.raster_texcoord_state = make_state_tokens(STATE_VAR_CURRENT_ATTRIB, VERT_ATTRIB_TEX0),
                              .scale_state = make_state_tokens(STATE_VAR_PIXEL_SCALE),
                              .bias_state = make_state_tokens(STATE_VAR_PIXEL_BIAS),
                              .image_sampler = variant.drawpixels_sampler,
                              .map_sampler = variant.pixel_map_sampler,
                              .use_pixel_maps = key.pixel_maps,
                              .use_scale_bias = key.scale_bias});
}

// The samplers have their indices by now.
void lower_external_textures(nir_shader* nir, const st_external_sampler_key& key, uint32_t free_samplers) {
  using enum yuv_layout;
  // Each layout entry is a mask of samplers. For these the pass replaces one fetch by a fetch per
  // plane, followed by the conversion to RGB.
  nir_pass(nir, nir_lower_tex,
           nir_lower_tex_options{.external_y_uv = key[y_uv],
                                 .external_y_vu = key[y_vu],
                                 .external_y_u_v = key[y_u_v],
                                 .external_yx_xuxv = key[yx_xuxv],
                                 .external_yx_xvxu = key[yx_xvxu],
                                 .external_xy_uxvx = key[xy_uxvx],
                                 .external_xy_vxux = key[xy_vxux],
                                 .external_vuya = key[ayuv],
                                 .external_vuyx = key[xyuv],
                                 .external_yuvx = key[yuv],
                                 .external_vyux = key[yu_yv],
                                 .external_vuyx_2 = key[yv_yu],
                                 .external_uyva = key[y41x],
                                 .external_bt709 = key.bt709,
                                 .external_bt2020 = key.bt2020,
                                 .external_full_range = key.full_range});
  // These layouts need one extra sampler for their second plane, y_u_v two. The plane pass must
  // follow the conversion above, which creates the plane fetches that it assigns to free samplers.
  const uint32_t two_planes = key[y_uv] | key[y_vu] | key[yx_xuxv] | key[yx_xvxu] | key[xy_uxvx] | key[xy_vxux];
  nir_pass(nir, st_nir_lower_tex_planes, free_samplers, two_planes, key[y_u_v]);
}

// Compiles a fragment variant. The colour clamp comes before the alpha test, so that the test
// compares the clamped alpha.
void compile(st_context& st, gl_program& program, st_fp_variant& variant, std::string* error) {
  const st_fp_variant_key& key = variant.key;
  tree_ptr<nir_shader> owned = nir_for_new_variant(st, program);
  nir_shader* nir = owned.get();
  if (program.ati_fs) {
    if (key.fog != program_fog_mode::none) nir_pass(nir, st_nir_lower_fog, key.fog);
    nir_pass(nir, installed_program_hooks.ati_fragment_shader_lower_samplers, key.texture_index);
  }
  if (key.clamp_color) nir_pass(nir, nir_lower_clamp_color_outputs);
  if (key.flatshade) nir_pass(nir, nir_lower_flatshade_color_inputs);
  // COMPARE_FUNC_ALWAYS lets all fragments pass, so it needs no code.
  if (key.alpha_compare != COMPARE_FUNC_ALWAYS)
    nir_pass(nir, nir_lower_alpha_test, key.alpha_compare, false, make_state_tokens(STATE_VAR_ALPHA_REF));
  if (key.twoside) nir_pass(nir, nir_lower_two_sided_color, st.ctx->consts.front_facing_is_sysval);
  if (key.persample_shading) shade_each_sample(nir);
  saturate_coordinates(nir, key.gl_clamp);
  lower_pixel_rectangles(st, nir, ~program.samplers_used, variant);

  finalize_program_nir(st, program, nir, nir_consumer::driver);
  if (key.external != st_external_sampler_key{}) lower_external_textures(nir, key.external, ~program.samplers_used);
  // A program that was not linked may compare against a texture that has no depth, and then the
  // comparison is removed. With shadow samplers 0b0110 and depth textures 0b0010, sampler 2 loses
  // its comparison. Linked programs keep theirs.
  if (const uint32_t not_depth = program.shadow_samplers & ~key.depth_textures; not_depth && !program.linked.data)
    nir_pass(nir, nir_remove_shadow_compare, not_depth);
  st_adapt_nir_to_consumer(st, nir, nir_consumer::driver);
  variant.driver_shader = st_create_driver_shader(st, std::move(owned), error);
}

const char* word_if(bool condition, const char* word) { return condition ? word : ""; }

void report_recompile(gl_context& ctx, const gl_program& program, const st_common_variant_key& key) {
  static uint32_t id;
  gl_debug_message(ctx, id, debug_source::api, debug_type::performance, debug_severity::medium,
                   "Compiling %s shader variant (%s%s%s%s%s%s)", shader_stage_name(program.stage()),
                   word_if(key.edgeflags, "edgeflags,"), word_if(key.clamp_color, "clamp_color,"),
                   word_if(key.point_size, "point_size,"), word_if(key.ucp, "ucp,"), word_if(key.draw, "draw,"),
                   word_if(key.gl_clamp != gl_clamp_masks{}, "GL_CLAMP,"));
}

void report_recompile(gl_context& ctx, const gl_program& program, const st_fp_variant_key& key) {
  static uint32_t id;
  // The `external?` word comes from the program's samplers, not from the key, so it does not show
  // that a layout caused the compile. depth_textures is the whole mask in decimal.
  gl_debug_message(ctx, id, debug_source::api, debug_type::performance, debug_severity::medium,
                   "Compiling fragment shader variant (%s%s%s%s%s%s%s%s%s%s%s%sdepth_textures=%u)",
                   word_if(key.bitmap, "bitmap,"), word_if(key.drawpixels, "drawpixels,"),
                   word_if(key.scale_bias, "scale_bias,"), word_if(key.pixel_maps, "pixel_maps,"),
                   word_if(key.clamp_color, "clamp_color,"), word_if(key.persample_shading, "persample_shading,"),
                   word_if(key.fog != program_fog_mode::none, "fog,"), word_if(key.twoside, "twoside,"),
                   word_if(key.flatshade, "flatshade,"),
                   word_if(key.alpha_compare != COMPARE_FUNC_ALWAYS, "alpha_compare,"),
                   word_if(program.external_samplers_used, "external?,"),
                   word_if(key.gl_clamp != gl_clamp_masks{}, "GL_CLAMP,"), key.depth_textures);
}

// Stored in the program as its release hook, which is given no context and so uses the current
// one. Without a current context it does nothing.
void release_with_current_context(gl_program& program) {
  if (gl_context* ctx = get_current_context()) st_release_variants(*ctx->st, program);
}

void delete_variant(st_context& st, const gl_program& program, std::unique_ptr<st_variant> variant);

// Takes the variant at `link` off its list, which owned it; the caller does now.
std::unique_ptr<st_variant> unlink(st_variant*& link) {
  // `link` is the pointer that leads to the variant, either the list's head or a predecessor's
  // `next`, so both cases are handled alike.
  std::unique_ptr<st_variant> variant(link);
  link = variant->next;
  return variant;
}

// Returns the variant for this key and owner, compiling it on a miss. The result belongs to the
// program's list, not to the caller. Null means failure: the reason is in `error` when that is
// given, and otherwise GL_OUT_OF_MEMORY is recorded.
template <class Variant>
Variant* find_or_compile(st_context& st, gl_program& program, const decltype(Variant::key)& key, st_context* owner,
                         std::string* error) {
  // Shaders that other contexts let go of wait for this one's thread, which may never flush: a context that only
  // links or draws would otherwise keep every program that the others delete.
  st_free_zombie_objects(st);
  // Held from the search through the compile to the linking in, so that two contexts asking for
  // the same key do not both compile it.
  std::unique_lock lock(st.ctx->shared->mutex);
  // The owner must match as well as the key, since another context's driver shader cannot be used
  // here.
  for (st_variant* known = program.variants; known; known = known->next)
    if (known->owner == owner && static_cast<Variant*>(known)->key == key) return static_cast<Variant*>(known);

  auto variant = std::make_unique<Variant>();
  variant->owner = owner;
  variant->key = key;
  compile(st, program, *variant, error);
  // The driver has refused the code. The variant has not been linked in yet, so the list stays as
  // it was.
  if (error && !error->empty()) return nullptr;
  if (!variant->driver_shader) {
    // The driver has made no shader and said nothing against the code. Nothing is kept, so that the next request
    // tries again; one that takes no error text is a draw, which reports running out of memory.
    if (error) {
      *error = "the driver could not make the shader";
      return nullptr;
    }
    lock.unlock();
    gl_record_error(*st.ctx, GL_OUT_OF_MEMORY, "shader variant");
    return nullptr;
  }

  // The set may fail to grow, so it comes before the variant is linked in; a variant left out takes its driver shader
  // with it.
  if (owner) {
    try {
      // Tells st_release_context_variants which programs to visit. Inserting the same program
      // again changes nothing.
      owner->programs_with_own_variants.insert(&program);
    } catch (...) {
      delete_variant(st, program, std::move(variant));
      throw;
    }
  }
  // The first variant stays first: stages that have only one take it without the lock.
  const bool is_recompile = program.variants != nullptr;
  // With A and B in the list, a new C makes it A, C, B.
  st_variant*& link = is_recompile ? program.variants->next : program.variants;
  // The list points at the variant from here on, but the unique_ptr gives up ownership just at the
  // return.
  variant->next = std::exchange(link, variant.get());
  program.release_variants = release_with_current_context;

  // The report below can reach the application's debug callback, which must not run under the
  // shared mutex.
  lock.unlock();
  if (is_recompile && st.ctx->consts.context_flags & GL_CONTEXT_FLAG_DEBUG_BIT) report_recompile(*st.ctx, program, key);
  return variant.release();
}

// The variant must already be off the list. Its memory goes with the argument, and the driver
// shader is deleted now or queued.
void delete_variant(st_context& st, const gl_program& program, std::unique_ptr<st_variant> variant) {
  // The stage is tested first because fragment variants are of another type, for which the cast
  // would be wrong.
  const bool is_for_draw = program.stage() == VORL_SHADER_VERTEX && static_cast<st_common_variant&>(*variant).key.draw;
  const gl_shader_stage stage = is_for_draw ? DRAW_MODULE_STAGE : program.stage();
  // The owner deletes a queued shader when it next frees its zombies. A variant without an owner
  // can be deleted by whichever context is at hand.
  if (variant->owner && variant->owner != &st)
    st_save_zombie_shader(*variant->owner, stage, variant->driver_shader);
  else
    st_delete_shader(st, stage, variant->driver_shader);
}

// On standard error as it stands, whatever the log's sinks.
void dump_for_debugging(nir_shader* nir) {
  if (st_debug(ST_DEBUG_PRINT_IR))
    print_message(message_stream::standard_error, "NIR before handing off to driver:\n%s",
                  nir_shader_to_string(nir).c_str());
  if (st_debug(ST_DEBUG_PRINT_XFB)) {
    print_message(message_stream::standard_error, "XFB info before handing off to driver:\n");
    if (nir->xfb_info) {
      const auto& stride = nir->info.xfb_stride;
      print_message(message_stream::standard_error, "stride = {%u, %u, %u, %u}\n", stride[0], stride[1], stride[2],
                    stride[3]);
      nir_xfb_description_dump(nir->xfb_info, stderr);
    }
  }
}

}  // namespace

bool writes_colors(const gl_program& program) {
  return program.info.outputs_written & (slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_COL1) |
                                         slot_bit(VARYING_SLOT_BFC0) | slot_bit(VARYING_SLOT_BFC1));
}

st_common_variant* st_get_common_variant(st_context& st, gl_program& program, const st_common_variant_key& key,
                                         std::string* error) {
  // A null owner makes the variant common to all contexts. One for the draw module is owned even
  // where shaders are shareable, because the draw module belongs to a context.
  st_context* owner = st.has_shareable_shaders && !key.draw ? nullptr : &st;
  return find_or_compile<st_common_variant>(st, program, key, owner, error);
}

st_fp_variant* st_get_fp_variant(st_context& st, gl_program& program, const st_fp_variant_key& key,
                                 std::string* error) {
  return find_or_compile<st_fp_variant>(st, program, key, st.has_shareable_shaders ? nullptr : &st, error);
}

// Drops the variants of all contexts, as when the program's NIR is replaced or the program is
// deleted.
void st_release_variants(st_context& st, gl_program& program) {
  if (!program.variants) return;
  const std::lock_guard lock(st.ctx->shared->mutex);
  while (program.variants) {
    std::unique_ptr<st_variant> variant = unlink(program.variants);
    // The owner's set holds plain pointers, so the program must leave it before it can be
    // destroyed.
    if (variant->owner) variant->owner->programs_with_own_variants.erase(&program);
    delete_variant(st, program, std::move(variant));
  }
}

// Drops just the variants that this context owns; shared ones and those of other contexts stay in
// their lists.
void st_release_context_variants(st_context& st) {
  const std::lock_guard lock(st.ctx->shared->mutex);
  // The set is emptied before the walk, so no entry is left for a variant that has been deleted.
  for (gl_program* program : std::exchange(st.programs_with_own_variants, {}))
    for (st_variant** link = &program->variants; *link;) {
      // After an unlink, `link` already leads to the next variant, so it advances just when one is
      // kept.
      if ((*link)->owner == &st)
        delete_variant(st, *program, unlink(*link));
      else
        link = &(*link)->next;
    }
}

// Takes ownership of the NIR. A null handle or a text in `error` reports failure, and the caller
// must test for both.
shader_handle st_create_driver_shader(st_context& st, tree_ptr<nir_shader> nir, std::string* error) {
  // Renumbers the values without gaps after the passes have added and removed some, before the
  // dump and the driver see them.
  for (nir_function_impl& impl : nir->impls()) nir_impl_index_ssa_defs(&impl);
  dump_for_debugging(nir.get());

  pipe_context& pipe = *st.pipe;
  const gl_shader_stage stage = nir->info.stage;
  if (stage == VORL_SHADER_COMPUTE) {
    // Read beforehand because the initializers below run in order, and `.ir` has emptied `nir` by
    // the time the size is needed.
    const uint32_t shared_size = nir->info.shared_size;
    return pipe.create_compute_state(&pipe, {.ir_type = PIPE_SHADER_IR_NIR,
                                             .ir = std::move(nir),
                                             .static_shared_mem = shared_size,
                                             .compile_error = error});
  }
  // Also computed before the NIR is moved into the call.
  const pipe_stream_output_info stream_output = describe_stream_output(*nir);
  return pipe_create_shader(
      pipe, stage,
      {.type = PIPE_SHADER_IR_NIR, .ir = std::move(nir), .stream_output = stream_output, .compile_error = error});
}

void st_delete_shader(st_context& st, gl_shader_stage stage, shader_handle shader) {
  if (!shader) return;
  // Draw module shaders are not driver objects, so they bypass the state cache and leave the
  // driver's state as it is.
  if (stage == DRAW_MODULE_STAGE) return st_delete_draw_module_shader(st, shader);
  st.cso->delete_shader(stage, shader);
  // The deleted shader may have been the bound one, so the stage is marked for binding again.
  st.ctx->new_driver_state |= DIRTY_SHADERS[stage];
}

}  // namespace brelind
