/*
 * Draws rectangles through a pipe context to carry out blits, depth-stencil clears, and stencil
 * copies that go one bit at a time. A blit first settles what it writes, how it reads the source
 * and which shader that takes, then binds its state and draws one quad per destination layer, or
 * one per sample. The operations share a pattern: pause queries and conditional rendering, bind,
 * draw, and put the caller's saved state back when the scope ends. Shaders and state objects are
 * created at first use, kept in the blitter's caches and deleted with it.
 */
#include "pipe/auxiliary/blit/blitter.h"

#include <cstdlib>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/screen.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

constexpr gl_shader_stage fragment = VORL_SHADER_FRAGMENT;
constexpr unsigned cube_faces = 6;

// The vertex elements in bind_vertex_stage take their offsets and stride from this struct and name
// a format of four floats for both members, so changing the size of a member means changing its
// format there.
struct quad_vertex {
  float position[4];
  std::array<float, 4> coordinate;
};

// A miss inserts a null handle before creating the object. If creation fails the null stays, so
// the next request for that key tries again, and readers of the maps have to expect nulls.
// type_identity_t keeps the key out of template deduction, which lets callers pass a braced list
// such as {scissor, multisample}.
template <class Key, class Handle, class Create>
Handle find_or_create(std::map<Key, Handle>& objects, const std::type_identity_t<Key>& key, Create create) {
  Handle& object = objects[key];
  return object ? object : object = create();
}

// The table is indexed by the target's value, so its order has to follow pipe_texture_target. With
// is_multisampled set, any target but the 2D array gives the plain 2D kind.
tgsi_texture_target texture_kind(pipe_texture_target target, bool is_multisampled) {
  constexpr tgsi_texture_target kinds[PIPE_MAX_TEXTURE_TYPES] = {
      TGSI_TEXTURE_BUFFER, TGSI_TEXTURE_1D,       TGSI_TEXTURE_2D,       TGSI_TEXTURE_3D,       TGSI_TEXTURE_CUBE,
      TGSI_TEXTURE_RECT,   TGSI_TEXTURE_1D_ARRAY, TGSI_TEXTURE_2D_ARRAY, TGSI_TEXTURE_CUBEARRAY};
  if (!is_multisampled) return kinds[target];
  return target == PIPE_TEXTURE_2D_ARRAY ? TGSI_TEXTURE_2D_ARRAY_MSAA : TGSI_TEXTURE_2D_MSAA;
}

// Formats that are not pure integer, normalized ones included, are read and written as floats.
tgsi_return_type value_type(pipe_format format) {
  return format_is_pure_uint(format)   ? TGSI_RETURN_TYPE_UINT
         : format_is_pure_sint(format) ? TGSI_RETURN_TYPE_SINT
                                       : TGSI_RETURN_TYPE_FLOAT;
}

// TGSI outputs have no type, so a shader that writes integer colours is handed over as NIR with typed outputs.
fs_handle create_fragment_shader(pipe_context& pipe, create_shader_operation<fs_handle> create,
                                 const tgsi_tokens& tokens, tgsi_return_type color_type) {
  if (color_type == TGSI_RETURN_TYPE_FLOAT) return create_shader_from_tokens(pipe, create, tokens);
  // An empty program gives a null handle, which bind_shaders takes as a reason to give up the
  // blit.
  if (tokens.empty()) return nullptr;
  tree_ptr<nir_shader> nir(tgsi_to_nir(tokens.data(), pipe.screen, false));
  if (!nir) return nullptr;
  // Colour leaves through FRAG_RESULT_COLOR or one of the numbered outputs; depth and stencil
  // outputs match neither test and keep their types.
  for (nir_variable& var : nir->variables_of(nir_var_shader_out))
    if (var.data.location == FRAG_RESULT_COLOR || var.data.location >= FRAG_RESULT_DATA0)
      var.type = color_type == TGSI_RETURN_TYPE_UINT ? glsl_uvec4_type : glsl_ivec4_type;
  // Dereferences carry their own copy of a variable's type, so retyping the variables alone would
  // leave the shader inconsistent.
  nir_fixup_deref_types(nir.get());
  return create(&pipe, {.type = PIPE_SHADER_IR_NIR, .ir = std::move(nir)});
}

// The colour formats that stand for the bits of depth and stencil.
bool holds_packed_depth(pipe_format format) {
  return format == PIPE_FORMAT_R32_UINT || format == PIPE_FORMAT_R32G32_UINT;
}

std::array<float, 4> cube_direction(unsigned layer, float s, float t) {
  const float u = 2 * s - 1, v = 2 * t - 1, cube = layer / cube_faces;
  const std::array<float, 4> by_face[cube_faces] = {{1, -v, -u, cube}, {-1, -v, u, cube}, {u, 1, v, cube},
                                                    {u, -1, -v, cube}, {u, -v, 1, cube},  {-u, -v, -1, cube}};
  return by_face[layer % cube_faces];
}

// The corners of a rectangle, as fractions of its width and height, in the order of a fan.
constexpr std::pair<int, int> corner_order[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Draws the box's rectangle in pixels, at a depth from 0 to 1, with a generic value at each corner.
void draw_rectangle(const blitter_context& blitter, pipe_context& pipe, const pipe_viewport_state& viewport,
                    pipe_box box, float depth, blitter_context::corner_values values, unsigned instances,
                    blitter_context::rectangle_adjustment adjust) {
  // This has to come before the corners are computed, so that a change to the box or the values
  // reaches the vertices.
  if (adjust) adjust(pipe, box, values);
  quad_vertex corners[4];
  for (int i = 0; const auto [right, top] : corner_order) {
    // Undoes the viewport transform, so that corners given in pixels land on those pixels. With
    // scale[0] = 32, x = 0 becomes -1, x = 16 becomes -0.5 and x = 64 becomes 1. This needs a
    // viewport that starts at pixel 0, whose translation equals its scale in x and y. A w of 1
    // keeps the interpolation of the coordinates linear.
    corners[i] = {
        {(box.x + right * box.width) / viewport.scale[0] - 1, (box.y + top * box.height) / viewport.scale[1] - 1,
         (depth - viewport.translate[2]) / viewport.scale[2], 1},
        values[i]};
    ++i;
  }
  upload_piece vertices = pipe.stream_uploader->upload(corners, sizeof corners, alignof(quad_vertex));
  // Without vertices the draw is dropped silently; the operation still restores the caller's state
  // as it leaves.
  if (!vertices) return;
  pipe.stream_uploader->unmap();

  const pipe_vertex_buffer buffer = {.buffer_offset = vertices.offset, .buffer = {std::move(vertices.buffer)}};
  pipe.set_vertex_buffers(&pipe, {&buffer, 1});
  // The indexed form splits the rectangle into 0-1-2 and 0-3-2, which wind in opposite directions.
  // That works because the rasterizer state asks for no face culling; turning culling on there
  // would lose half of the rectangle.
  if (blitter.use_index_buffer) {
    // Both triangles end on the third corner.
    static constexpr uint8_t indices[] = {0, 1, 2, 0, 3, 2};
    const pipe_draw_start_count_bias range = {0, std::size(indices)};
    pipe_draw_info info = {.mode = VORL_PRIM_TRIANGLES,
                           .index_size = sizeof indices[0],
                           .has_user_indices = true,
                           .instance_count = instances,
                           .max_index = ~0u};
    // The indices are passed as a plain pointer, and being static they stay valid after this
    // function returns.
    info.index.user = indices;
    return pipe.draw_vbo(&pipe, info, 0, nullptr, {&range, 1});
  }
  const pipe_draw_start_count_bias range = {0, std::size(corners)};
  pipe.draw_vbo(&pipe,
                {.mode = VORL_PRIM_TRIANGLE_FAN,
                 .index_bounds_valid = true,
                 .instance_count = instances,
                 .max_index = range.count - 1},
                0, nullptr, {&range, 1});
}

// GLSL 1.30 brought in both texelFetch and textureSize, so the same test also answers for
// size_query when a shader is built.
bool blitter_has_texel_fetch(const screen_caps& caps) { return caps.glsl_feature_level >= 130; }

// Gives the same region with positive sizes: x = 10 with width = -4 becomes x = 6 with width = 4.
// The result serves the size and bounds tests, while drawing keeps the signed box, since its sign
// is what mirrors the image.
pipe_box unmirrored(pipe_box box) {
  return box_3d(std::min(box.x, box.x + box.width), std::min(box.y, box.y + box.height),
                std::min(box.z, box.z + box.depth), std::abs(box.width), std::abs(box.height), std::abs(box.depth));
}

}  // namespace

// One blit.
class blitter_context::job {
 public:
  // Makes decisions without binding anything, so that a blit that writes nothing can be dropped
  // with the context untouched. The order counts: the output depends on written_, and the fetch on
  // target_, filter_ and output_. The job refers to the caller's info instead of copying it, so
  // info has to outlive the job.
  job(blitter_context& blitter, const pipe_blit_info& info)
      : blitter_(blitter),
        pipe_(blitter.pipe_),
        caps_(pipe_.screen->caps),
        info_(info),
        src_(info.src),
        dst_(info.dst) {
    const pipe_box source = unmirrored(src_.box);
    // Mirroring is taken out before the sizes are compared, so a flipped copy of equal size is not
    // scaled and can still fetch texel for texel.
    const bool is_scaled =
        source.width != dst_.box.width || source.height != dst_.box.height || source.depth != dst_.box.depth;
    // Without stencil export a fragment shader cannot write stencil, so a depth-stencil blit
    // shrinks to its depth and a stencil-only blit to nothing.
    written_ = info.mask & util_format_channel_mask(dst_.format) & ~(caps_.shader_stencil_export ? 0 : PIPE_MASK_S);
    // Seen as a 2D array, a cube's faces can be addressed by texel and layer. That takes a view
    // whose target differs from the resource's; without such views the cube target stays and
    // coordinate() produces directions.
    target_ = pipe_target_is_cube(src_.resource->target) && caps_.texture_view ? PIPE_TEXTURE_2D_ARRAY
                                                                               : src_.resource->target;
    // Averages of stencil values mean nothing, and at equal size the pixel centres fall on texel
    // centres, so nearest serves both cases.
    filter_ = is_scaled && !format_has_stencil(src_.format) ? info.filter : PIPE_TEX_FILTER_NEAREST;
    // For example, two texels shrunk to one pixel put its centre at 1.0, the edge between texels 0
    // and 1. The bias of 0.25 moves it to 1.25, well inside texel 1.
    if (is_scaled && filter_ == PIPE_TEX_FILTER_NEAREST) {
      // A destination pixel's centre maps to a source point whose fraction is a multiple of 1 / (2 * destination
      // size). Where that point lies on a texel edge, the texel after the edge is the nearest one; a quarter of a
      // step forward takes interpolation error out of that choice, and moves no other point over an edge.
      nearest_bias_ = {0.25f / float(std::abs(dst_.box.width)), 0.25f / float(std::abs(dst_.box.height))};
    }
    output_ = choose_output();
    // A texel fetch does not clamp its coordinate as the sampler does, so a source box that
    // reaches outside the level has to go through the sampler.
    fetch_ = choose_fetch(!is_scaled && !pipe_target_is_cube(target_) &&
                          util_box_inside_resource(*src_.resource, source, src_.level));
  }

  bool writes_anything() const { return written_ != 0; }

  // If the shader, the vertex stage or a source view cannot be made, nothing is drawn. A layer
  // whose surface cannot be made is skipped and the following ones are still tried.
  void run() {
    if (!bind_shaders() || !bind_source()) return;
    bind_fixed_state();
    for (int layer = 0; layer < dst_.box.depth; ++layer)
      if (bind_destination(dst_.box.z + layer)) draw_layer(layer);
  }

 private:
  // A single-sampled resource may have an nr_samples of 0 or 1, and both have to count as one
  // sample here.
  unsigned source_samples() const { return std::max<unsigned>(src_.resource->nr_samples, 1); }
  unsigned destination_samples() const { return std::max<unsigned>(dst_.resource->nr_samples, 1); }
  bool has_texel_fetch() const { return blitter_has_texel_fetch(caps_); }
  // A copy from 4 samples to 4 qualifies; one from 4 to 1 does not, nor does 4 to 4 with
  // sample0_only.
  bool copies_each_sample() const {
    return source_samples() > 1 && source_samples() == destination_samples() && !info_.sample0_only;
  }

  // Depth read into R32_UINT is packed, and R32G32_UINT read into a depth-stencil format is
  // unpacked as long as depth is written. When written_ is 0 the result is stencil, which has no
  // effect because blit() stops before run().
  blit_output choose_output() const {
    if (written_ & PIPE_MASK_RGBA)
      return format_has_depth(src_.format) && holds_packed_depth(dst_.format) ? blit_output::packed
                                                                              : blit_output::color;
    if ((written_ & PIPE_MASK_Z) && holds_packed_depth(src_.format)) return blit_output::unpacked;
    return written_ == PIPE_MASK_ZS  ? blit_output::depth_stencil
           : written_ == PIPE_MASK_Z ? blit_output::depth
                                     : blit_output::stencil;
  }

  // Take a float colour source of 4 samples. To 4 samples it gives own_sample, or named_sample
  // where sample shading is lacking; to 1 sample it gives resolve, or resolve_bilinear when a
  // scaled blit asks for linear filtering. Integers, depth and stencil are not averaged, so a
  // single named sample stands for the pixel.
  blit_fetch choose_fetch(bool is_texel_for_texel) const {
    if (source_samples() == 1) return is_texel_for_texel && has_texel_fetch() ? blit_fetch::texel : blit_fetch::sample;
    if (copies_each_sample() && caps_.sample_shading) return blit_fetch::own_sample;
    if (destination_samples() > 1 || info_.sample0_only || output_ != blit_output::color ||
        format_is_pure_integer(src_.format))
      return blit_fetch::named_sample;
    return filter_ == PIPE_TEX_FILTER_LINEAR ? blit_fetch::resolve_bilinear : blit_fetch::resolve;
  }

  // Fills in just the key fields that alter the shader. Setting one needlessly would spread the
  // same shader over several cache entries and miss those that precompile_shaders has made.
  bool bind_shaders() {
    blit_shader_key key = {texture_kind(target_, source_samples() > 1), fetch_, output_};
    if (output_ == blit_output::color && format_is_pure_integer(src_.format)) {
      key.source_type = value_type(src_.format);
      key.destination_type = value_type(dst_.format);
    }
    // This test and the next rest on the order of the enumerators: the two resolves have to stay
    // at the end of blit_fetch, and packed and unpacked at the end of blit_output.
    if (fetch_ >= blit_fetch::resolve) key.samples = source_samples();
    if (output_ >= blit_output::packed) key.packed_format = output_ == blit_output::packed ? src_.format : dst_.format;

    // A packed result is an integer colour although the key's types stay at their float default,
    // so its type has to come from the destination's format.
    const tgsi_return_type color_type = output_ == blit_output::packed ? value_type(dst_.format) : key.destination_type;
    const fs_handle shader = blitter_.fragment_shader(key, color_type);
    if (!shader || !blitter_.bind_vertex_stage(false)) return false;
    blitter_.bind_fs_(&pipe_, shader);
    return true;
  }

  // The view holds the source level alone, so level 0 in the shader is that level. Its layers
  // start at 0, so coordinates count from the resource's first layer and not from the box. A level
  // box with a depth of 6 gives a last_layer of 5.
  ref<pipe_sampler_view> source_view(pipe_format format) const {
    const auto channel = [&](unsigned i) { return info_.swizzle_enable ? info_.swizzle[i] : format_swizzle(i); };
    const uint16_t level = src_.level, last_layer = util_level_box(*src_.resource, level).depth - 1;
    return ref<pipe_sampler_view>::adopt(pipe_.create_sampler_view(&pipe_, src_.resource.get(),
                                                                   {.format = format,
                                                                    .target = target_,
                                                                    .swizzle_r = channel(0),
                                                                    .swizzle_g = channel(1),
                                                                    .swizzle_b = channel(2),
                                                                    .swizzle_a = channel(3),
                                                                    .u = {.tex = {0, last_layer, level, level}}}));
  }

  // Slot 0 takes colour or depth, or stencil where that is the sole output; slot 1 takes stencil
  // when the shader reads both, and is null otherwise. The views are checked before either is
  // bound, so a failure leaves the sampler slots as they were.
  bool bind_source() {
    const pipe_format stencil_format = format_stencil_only(src_.format);
    const bool reads_both =
        output_ == blit_output::depth_stencil || (output_ == blit_output::packed && format_has_stencil(src_.format));
    const ref<pipe_sampler_view> first = source_view(output_ == blit_output::stencil ? stencil_format : src_.format);
    const ref<pipe_sampler_view> second = reads_both ? source_view(stencil_format) : nullptr;
    if (!first || (reads_both && !second)) return false;
    pipe_.set_sampler_views(&pipe_, fragment, 0, std::array{first.get(), second.get()}, 0);

    // Rectangle textures are addressed in texels, which agrees with coordinate() returning x and y
    // undivided for them.
    const bool unnormalized = target_ == PIPE_TEXTURE_RECT;
    const sampler_handle sampler = blitter_.sampler(filter_, unnormalized);
    pipe_.bind_sampler_states(&pipe_, fragment, 0, std::array{sampler, sampler});
    return true;
  }

  // The two halves of written_ select the states separately: a blit that writes no colour gets a
  // colour mask of 0, and one that writes neither depth nor stencil gets both turned off.
  void bind_fixed_state() {
    pipe_.bind_blend_state(&pipe_, blitter_.blend(written_ & PIPE_MASK_RGBA, info_.alpha_blend));
    pipe_.bind_depth_stencil_alpha_state(&pipe_, blitter_.depth_stencil(written_ & PIPE_MASK_ZS));
    pipe_.bind_rasterizer_state(&pipe_, blitter_.rasterizer(info_.scissor_enable, destination_samples() > 1));
    if (info_.scissor_enable) pipe_.set_scissor_states(&pipe_, 0, {&info_.scissor, 1});
    if (caps_.max_stream_output_buffers) pipe_.set_stream_output_targets(&pipe_, {}, {}, VORL_PRIM_POINTS);
    // own_sample depends on the shader running once for each sample, so a destination of 4 samples
    // asks for at least 4 runs per pixel. For the other fetches one run is enough.
    if (pipe_.set_min_samples)
      pipe_.set_min_samples(&pipe_, fetch_ == blit_fetch::own_sample ? destination_samples() : 1);
  }

  // Has to succeed before draw_layer, since viewport_ has no value until then. The framebuffer and
  // viewport take the whole surface's size, not the box's, so the box keeps its position in
  // pixels.
  bool bind_destination(unsigned layer) {
    const auto surface = ref<pipe_surface>::adopt(
        pipe_.create_surface(&pipe_, dst_.resource.get(), util_surface_template(dst_.format, dst_.level, layer)));
    if (!surface) return false;
    const bool is_color = written_ & PIPE_MASK_RGBA;
    pipe_framebuffer_state framebuffer = {
        .width = surface->width, .height = surface->height, .layers = 1, .nr_cbufs = is_color};
    (is_color ? framebuffer.cbufs[0] : framebuffer.zsbuf) = surface;
    pipe_.set_framebuffer_state(&pipe_, framebuffer);
    viewport_ = util_viewport_for_size(surface->width, surface->height, false);
    pipe_.set_viewport_states(&pipe_, 0, {&viewport_, 1});
    return true;
  }

  // Four source slices from 0 onto two layers give a source_z of 1.0 and 3.0. At equal depth,
  // layer 0 gives 0.5, the middle of slice 0. A negative source depth walks the slices backwards
  // by the same formula.
  void draw_layer(int layer) {
    // The middle of the source slices that the layer covers.
    const float source_z = src_.box.z + (layer + 0.5f) * src_.box.depth / dst_.box.depth;
    // Without sample shading each sample takes a draw of its own: sample 2 is read with w = 2.5
    // and written under the mask 4, which leaves the others alone.
    if (copies_each_sample() && fetch_ == blit_fetch::named_sample) {
      for (unsigned sample = 0; sample < destination_samples(); ++sample) draw_quad(source_z, sample, 1u << sample);
    } else {
      // dst_sample counts from one, and 0 means that the draw writes to all samples. A value of 3
      // gives the mask 4.
      draw_quad(source_z, 0, info_.dst_sample ? 1u << (info_.dst_sample - 1) : ~0u);
    }
  }

  // Integer parts that the shader rounds down are given as the middle of their step, clear of interpolation error.
  std::array<float, 4> coordinate(float x, float y, float z, unsigned sample) const {
    // Fetches by texel take their coordinates in texels, and a 1D array expects its layer in y.
    // The sample number 1 is passed as 1.5, which still rounds down to 1 after a small error.
    if (fetch_ != blit_fetch::sample) return {x, target_ == PIPE_TEXTURE_1D_ARRAY ? z : y, z, sample + 0.5f};
    if (target_ == PIPE_TEXTURE_RECT) return {x, y};
    const pipe_box level = util_level_box(*src_.resource, src_.level);
    // The sampler wants fractions of the level's size but whole layer numbers. It rounds an array
    // layer to the nearest, so a z of 2.5 has to be cut to 2 or it might read layer 3. A 3D
    // texture keeps the fraction: 2.5 of 4 slices is 0.625, the middle of slice 2.
    const float s = x / level.width, t = y / level.height, layer = unsigned(z);
    if (pipe_target_is_cube(target_)) return cube_direction(layer, s, t);
    if (target_ == PIPE_TEXTURE_1D_ARRAY) return {s, layer};
    return {s, t, target_ == PIPE_TEXTURE_3D ? z / level.depth : layer};
  }

  // The corners span the signed source box, so with a negative width the source coordinate falls
  // as the destination's x rises, and the image comes out mirrored. The bias is zero except in
  // scaled nearest blits.
  void draw_quad(float source_z, unsigned sample, uint32_t sample_mask) {
    corner_values coordinates;
    for (int i = 0; const auto [right, top] : corner_order)
      coordinates[i++] = coordinate(src_.box.x + right * src_.box.width + nearest_bias_[0],
                                    src_.box.y + top * src_.box.height + nearest_bias_[1], source_z, sample);
    pipe_.set_sample_mask(&pipe_, sample_mask);
    // A driver's adjustment takes s and t from the first two values, where a direction into a cube has neither.
    const rectangle_adjustment adjust = pipe_target_is_cube(target_) ? nullptr : blitter_.adjust_rectangle;
    draw_rectangle(blitter_, pipe_, viewport_, dst_.box, 0, coordinates, 1, adjust);
  }

  blitter_context& blitter_;
  pipe_context& pipe_;
  const screen_caps& caps_;
  const pipe_blit_info& info_;
  const pipe_blit_region &src_, &dst_;

  uint32_t written_;            // pipe_channel_mask
  pipe_texture_target target_;  // Of the source's view.
  pipe_tex_filter filter_;
  std::array<float, 2> nearest_bias_{};  // added to the source coordinates of a scaled nearest blit
  blit_output output_;
  blit_fetch fetch_;
  pipe_viewport_state viewport_;
};

// Marks an operation as under way. A driver whose operation reaches the blitter again from inside one is told so;
// both operations still run.
class blitter_context::running_operation {
 public:
  // The flag is no depth count. An inner operation clears it on leaving, so the outer one finds it
  // cleared and reports as well: one nested call gives two reports.
  explicit running_operation(blitter_context& blitter) : blitter_(blitter) {
    if (blitter_.running_) report(entry_line);
    blitter_.running_ = true;
  }
  ~running_operation() {
    if (!blitter_.running_) report(exit_line);
    blitter_.running_ = false;
  }
  running_operation(const running_operation&) = delete;

 private:
  // The places named in the report, one for entering an operation and one for leaving it.
  static constexpr int entry_line = 603, exit_line = 614;
  static void report(int where) { debug_printf("blitter:%i: Caught recursion. This is a driver bug.\n", where); }

  blitter_context& blitter_;
};

// The fragment shader functions are taken from the context once. The blitter's shaders keep going
// through these pointers even if the context's own are replaced later.
blitter_context::blitter_context(pipe_context& pipe)
    : pipe_(pipe), create_fs_(pipe.create_fs_state), bind_fs_(pipe.bind_fs_state), delete_fs_(pipe.delete_fs_state) {}

// Objects are deleted through the context, which therefore has to be alive still. The null checks
// cover creations that failed and objects that were not needed.
blitter_context::~blitter_context() {
  const auto delete_all = [&](const auto& objects, auto destroy) {
    for (const auto& [key, object] : objects)
      if (object) destroy(&pipe_, object);
  };
  delete_all(fragment_shaders_, delete_fs_);
  delete_all(blends_, pipe_.delete_blend_state);
  delete_all(depth_stencil_alphas_, pipe_.delete_depth_stencil_alpha_state);
  delete_all(rasterizers_, pipe_.delete_rasterizer_state);
  delete_all(samplers_, pipe_.delete_sampler_state);
  if (empty_fragment_shader_) delete_fs_(&pipe_, empty_fragment_shader_);
  for (const fs_handle shader : stencil_bit_shaders_)
    if (shader) delete_fs_(&pipe_, shader);
  for (const depth_stencil_alpha_handle state : stencil_bit_states_)
    if (state) pipe_.delete_depth_stencil_alpha_state(&pipe_, state);
  if (vertex_shader_) pipe_.delete_vs_state(&pipe_, vertex_shader_);
  if (layered_vertex_shader_) pipe_.delete_vs_state(&pipe_, layered_vertex_shader_);
  if (vertex_elements_) pipe_.delete_vertex_elements_state(&pipe_, vertex_elements_);
}

// color_type is not part of the key, so equal keys have to come with equal types. They do: it is
// the key's destination_type, or for packed output the type of R32_UINT or R32G32_UINT, which is
// unsigned either way.
fs_handle blitter_context::fragment_shader(const blit_shader_key& key, tgsi_return_type color_type) {
  const screen_caps& caps = pipe_.screen->caps;
  return find_or_create(fragment_shaders_, key, [&] {
    return create_fragment_shader(
        pipe_, create_fs_, blit_shader_tokens(key, {caps.texture_lz_ops, blitter_has_texel_fetch(caps)}), color_type);
  });
}

// The shaders of colour copies between floats and between integers of either sign, and of depth and stencil copies,
// for every source kind and fetch that a blit of this screen can choose, and those of resolves for every sample count
// that the screen samples.
void blitter_context::precompile_shaders() {
  const screen_caps& caps = pipe_.screen->caps;
  constexpr std::pair<tgsi_return_type, tgsi_return_type> color_types[] = {
      {TGSI_RETURN_TYPE_FLOAT, TGSI_RETURN_TYPE_FLOAT},
      {TGSI_RETURN_TYPE_UINT, TGSI_RETURN_TYPE_UINT},
      {TGSI_RETURN_TYPE_UINT, TGSI_RETURN_TYPE_SINT},
      {TGSI_RETURN_TYPE_SINT, TGSI_RETURN_TYPE_SINT},
      {TGSI_RETURN_TYPE_SINT, TGSI_RETURN_TYPE_UINT}};
  // These keys have to equal the ones that bind_shaders builds, field by field, or a blit would
  // compile its shader after all. Hence depth and stencil leave the types at float and samples at
  // 0.
  const auto copies = [&](tgsi_texture_target target, blit_fetch fetch) {
    for (const auto [source, destination] : color_types)
      fragment_shader({target, fetch, blit_output::color, source, destination}, destination);
    fragment_shader({target, fetch, blit_output::depth}, TGSI_RETURN_TYPE_FLOAT);
    // Blits drop stencil from what they write when the screen lacks stencil export, so these two
    // shaders would go unused.
    if (!caps.shader_stencil_export) return;
    fragment_shader({target, fetch, blit_output::depth_stencil}, TGSI_RETURN_TYPE_FLOAT);
    fragment_shader({target, fetch, blit_output::stencil}, TGSI_RETURN_TYPE_FLOAT);
  };

  // Depth and stencil clears draw with no fragment shader of their own.
  if (!empty_fragment_shader_) empty_fragment_shader_ = simple_fs_empty(pipe_);

  const bool has_arrays = caps.max_texture_array_layers != 0;
  for (unsigned each = PIPE_TEXTURE_1D; each < PIPE_MAX_TEXTURE_TYPES; ++each) {
    const auto target = pipe_texture_target(each);
    const bool is_array = target == PIPE_TEXTURE_1D_ARRAY || target == PIPE_TEXTURE_2D_ARRAY;
    // Cubes are read as arrays of their faces where the screen has texture views.
    if ((is_array && !has_arrays) || (target == PIPE_TEXTURE_RECT && !caps.texture_rect) ||
        (target == PIPE_TEXTURE_CUBE_ARRAY && !caps.texture_cube_map_array) ||
        (pipe_target_is_cube(target) && caps.texture_view))
      continue;
    copies(texture_kind(target, false), blit_fetch::sample);
    if (blitter_has_texel_fetch(caps)) copies(texture_kind(target, false), blit_fetch::texel);
  }

  if (!caps.texture_multisample) return;
  pipe_screen& screen = *pipe_.screen;
  for (const pipe_texture_target target : {PIPE_TEXTURE_2D, PIPE_TEXTURE_2D_ARRAY}) {
    if (target == PIPE_TEXTURE_2D_ARRAY && !has_arrays) continue;
    const tgsi_texture_target kind = texture_kind(target, true);
    copies(kind, blit_fetch::named_sample);
    if (caps.sample_shading) copies(kind, blit_fetch::own_sample);
    // The sample count is part of a resolve's key, so each supported count needs its own pair of
    // shaders. The loop starts at 2 because a single sample leaves nothing to average.
    for (unsigned samples = 2; samples <= max_resolved_samples; ++samples) {
      if (!screen.is_format_supported(&screen, PIPE_FORMAT_R32_FLOAT, target, samples, samples, PIPE_BIND_SAMPLER_VIEW))
        continue;
      for (const blit_fetch fetch : {blit_fetch::resolve, blit_fetch::resolve_bilinear})
        fragment_shader({.target = kind, .fetch = fetch, .output = blit_output::color, .samples = samples},
                        TGSI_RETURN_TYPE_FLOAT);
    }
  }
}

// Asks the screen and changes no state. Stencil export matters just when the destination has
// stencil to write. The source's stencil is read through a view of its own, so its stencil-only
// format has to be supported for sampling in addition to the full format.
bool blitter_context::can_blit(const pipe_blit_info& info) const {
  pipe_screen& screen = *pipe_.screen;
  const auto allows = [&](const pipe_resource& resource, pipe_format format, uint32_t bind) {
    return screen.is_format_supported(&screen, format, resource.target, resource.nr_samples,
                                      resource.nr_storage_samples, bind);
  };
  const bool with_stencil = info.mask & PIPE_MASK_S;
  if (with_stencil && format_has_stencil(info.dst.format) && !screen.caps.shader_stencil_export) return false;
  if (info.src.resource->nr_samples > 1 && !screen.caps.texture_multisample) return false;
  return allows(*info.dst.resource, info.dst.format,
                format_is_depth_or_stencil(info.dst.format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET) &&
         allows(*info.src.resource, info.src.format, PIPE_BIND_SAMPLER_VIEW) &&
         (!with_stencil || allows(*info.src.resource, format_stencil_only(info.src.format), PIPE_BIND_SAMPLER_VIEW));
}

// A context may lack the functions for these stages, hence the checks. Null handles switch the
// stages off; left bound, the caller's tessellation or geometry shader would process the blitter's
// rectangle.
void blitter_context::bind_optional_stages(tcs_handle tcs, tes_handle tes, gs_handle gs) {
  if (pipe_.bind_tcs_state) pipe_.bind_tcs_state(&pipe_, tcs);
  if (pipe_.bind_tes_state) pipe_.bind_tes_state(&pipe_, tes);
  if (pipe_.bind_gs_state) pipe_.bind_gs_state(&pipe_, gs);
}

// An empty list that excludes nothing.
void blitter_context::turn_off_window_rectangles(const blitter_saved_state& saved) {
  // The condition matches the one in restore(), so rectangles that are cleared here are also put
  // back.
  if (!saved.window_rectangles.empty() && pipe_.set_window_rectangles) pipe_.set_window_rectangles(&pipe_, false, {});
}

// Called as an operation's scope ends, even after an early return that bound part of the state, so
// it rebinds without tracking what changed. State that an operation newly touches has to be added
// here. Fragment constants are the exception: stencil_fallback, which alone changes them, restores
// them itself.
void blitter_context::restore(const blitter_saved_state& saved) {
  pipe_.bind_vertex_elements_state(&pipe_, saved.vertex_elements);
  pipe_.set_vertex_buffers(&pipe_, *saved.vertex_buffers);
  pipe_.bind_vs_state(&pipe_, saved.vs);
  bind_optional_stages(saved.tcs, saved.tes, saved.gs);
  // If the caller had no outputs there is nothing to put back, since bind_vertex_stage leaves none
  // bound.
  if (const held_stream_outputs& outputs = saved.stream_outputs; !(*outputs).empty())
    pipe_.set_stream_output_targets(&pipe_, *outputs, outputs.resume_offsets(), outputs.prim());

  pipe_.bind_rasterizer_state(&pipe_, saved.rasterizer);
  // With keep_viewport set, the viewport of the operation stays in force afterwards.
  if (!keep_viewport) pipe_.set_viewport_states(&pipe_, 0, {&saved.viewport, 1});
  if (!saved.window_rectangles.empty() && pipe_.set_window_rectangles)
    pipe_.set_window_rectangles(&pipe_, saved.window_rectangles_include, saved.window_rectangles);
  pipe_.set_scissor_states(&pipe_, 0, {&saved.scissor, 1});
  pipe_.set_sample_mask(&pipe_, saved.sample_mask);
  if (pipe_.set_min_samples) pipe_.set_min_samples(&pipe_, saved.min_samples);
  if (saved.stencil_ref) pipe_.set_stencil_ref(&pipe_, *saved.stencil_ref);

  bind_fs_(&pipe_, saved.fs);
  pipe_.bind_sampler_states(&pipe_, fragment, 0, saved.samplers);
  pipe_.set_sampler_views(&pipe_, fragment, 0, std::array{saved.views[0].get(), saved.views[1].get()}, 0);
  pipe_.bind_depth_stencil_alpha_state(&pipe_, saved.depth_stencil_alpha);
  pipe_.bind_blend_state(&pipe_, saved.blend);
  pipe_.set_framebuffer_state(&pipe_, *saved.framebuffer);

  // The condition and the queries come back last, which undoes the first steps of each operation.
  if (saved.condition_query)
    pipe_.render_condition(&pipe_, saved.condition_query, saved.condition, saved.condition_mode);
  pipe_.set_active_query_state(&pipe_, true);
}

// Creates the shader and the vertex layout at first use. Both are checked before anything is
// bound, so false means that this call bound nothing, and a later call tries again. Stream output
// is turned off because the rectangle's vertices would otherwise be captured into the caller's
// buffers.
bool blitter_context::bind_vertex_stage(bool layered) {
  vs_handle& shader = layered ? layered_vertex_shader_ : vertex_shader_;
  if (!shader) {
    constexpr simple_varying varyings[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_GENERIC}};
    shader = layered ? simple_vs_layered(pipe_) : simple_vs_passthrough(pipe_, varyings);
  }
  constexpr pipe_vertex_element elements[] = {{.src_offset = offsetof(quad_vertex, position),
                                               .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT,
                                               .src_stride = sizeof(quad_vertex)},
                                              {.src_offset = offsetof(quad_vertex, coordinate),
                                               .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT,
                                               .src_stride = sizeof(quad_vertex)}};
  if (!vertex_elements_) vertex_elements_ = pipe_.create_vertex_elements_state(&pipe_, elements);
  if (!shader || !vertex_elements_) return false;
  pipe_.bind_vs_state(&pipe_, shader);
  bind_optional_stages(nullptr, nullptr, nullptr);
  pipe_.bind_vertex_elements_state(&pipe_, vertex_elements_);
  if (pipe_.screen->caps.max_stream_output_buffers) pipe_.set_stream_output_targets(&pipe_, {}, {}, VORL_PRIM_POINTS);
  return true;
}

// A source alpha of 0.25 mixes a quarter of the source with three quarters of the destination. The
// alpha channel uses the same factors, so 0.5 over 1 leaves 0.25 + 0.5 = 0.75. Depth and stencil
// operations pass a colour mask of 0.
blend_handle blitter_context::blend(uint8_t color_mask, bool alpha_blend) {
  return find_or_create(blends_, {color_mask, alpha_blend}, [&] {
    constexpr pipe_blendfactor alpha = PIPE_BLENDFACTOR_SRC_ALPHA, rest = PIPE_BLENDFACTOR_INV_SRC_ALPHA;
    return pipe_.create_blend_state(
        &pipe_, {.rt = {{alpha_blend, PIPE_BLEND_ADD, alpha, rest, PIPE_BLEND_ADD, alpha, rest, color_mask}}});
  });
}

// Depth is written only while the depth test is enabled, so the test is turned on and made to pass
// always. Stencil takes the reference value whatever the tests say. Just the first stencil entry
// is enabled, and it then serves triangles of either winding.
depth_stencil_alpha_handle blitter_context::depth_stencil(uint32_t written) {
  return find_or_create(depth_stencil_alphas_, written, [&] {
    constexpr pipe_stencil_op replace = PIPE_STENCIL_OP_REPLACE;
    const bool depth = written & PIPE_MASK_Z, stencil = written & PIPE_MASK_S;
    return pipe_.create_depth_stencil_alpha_state(
        &pipe_, {.stencil = {{stencil, PIPE_FUNC_ALWAYS, replace, replace, replace, UINT8_MAX, UINT8_MAX}},
                 .depth_enabled = depth,
                 .depth_writemask = depth,
                 .depth_func = PIPE_FUNC_ALWAYS});
  });
}

// Pixel centres lie at one half, so the whole-numbered edges of a box fall between pixels. In an
// unscaled blit from 0, pixel 0 thus gets the source coordinate 0.5, the middle of texel 0.
rasterizer_handle blitter_context::rasterizer(bool scissor, bool multisample) {
  return find_or_create(rasterizers_, {scissor, multisample}, [&] {
    return pipe_.create_rasterizer_state(&pipe_, {.flatshade = true,
                                                  .scissor = scissor,
                                                  .multisample = multisample,
                                                  .half_pixel_center = true,
                                                  .bottom_edge_rule = true,
                                                  .depth_clip_near = true,
                                                  .depth_clip_far = true});
  });
}

// Clamping repeats the border texels where the box or a linear filter reaches past the level.
// Mipmapping is off because the blitter's views hold a single level.
sampler_handle blitter_context::sampler(pipe_tex_filter filter, bool unnormalized) {
  return find_or_create(samplers_, {filter, unnormalized}, [&] {
    constexpr pipe_tex_wrap edge = PIPE_TEX_WRAP_CLAMP_TO_EDGE;
    return pipe_.create_sampler_state(&pipe_, {.wrap_s = edge,
                                               .wrap_t = edge,
                                               .wrap_r = edge,
                                               .min_img_filter = filter,
                                               .min_mip_filter = PIPE_TEX_MIPFILTER_NONE,
                                               .mag_img_filter = filter,
                                               .unnormalized_coords = unnormalized});
  });
}

// Depth comes from the rectangle's position and stencil from the reference value, so the fragment
// shader has nothing to write. The depth has to lie from 0 to 1, as the rasterizer state clips at
// the near and far planes.
void blitter_context::clear_depth_stencil(pipe_surface& dst, uint32_t clear_flags, double depth, unsigned stencil,
                                          unsigned x, unsigned y, unsigned width, unsigned height,
                                          const blitter_saved_state& saved) {
  if (!dst.texture) return;
  // Declared before the restorer and so destroyed after it: putting the state back still counts as
  // part of the operation.
  const running_operation running(*this);
  // Keeps the rectangle out of the caller's query results, while the next line keeps the caller's
  // condition from discarding it.
  pipe_.set_active_query_state(&pipe_, false);
  if (saved.condition_query) pipe_.render_condition(&pipe_, nullptr, false, {});
  const scope_exit restorer([&] { restore(saved); });
  turn_off_window_rectangles(saved);

  // One instance for each layer, whose vertex shader selects the layer by the instance's number.
  const screen_caps& caps = pipe_.screen->caps;
  // Both ends are included: layers 2 to 5 make 4 layers, which a layered clear draws as 4
  // instances.
  const unsigned layers = dst.u.tex.last_layer - dst.u.tex.first_layer + 1;
  const bool layered = layers > 1 && caps.draw_instanced && caps.vs_layer_viewport;
  if (!empty_fragment_shader_) empty_fragment_shader_ = simple_fs_empty(pipe_);
  if (!empty_fragment_shader_ || !bind_vertex_stage(layered)) return;
  bind_fs_(&pipe_, empty_fragment_shader_);
  const uint32_t written =
      (clear_flags & PIPE_CLEAR_DEPTH ? PIPE_MASK_Z : 0) | (clear_flags & PIPE_CLEAR_STENCIL ? PIPE_MASK_S : 0);
  pipe_.bind_blend_state(&pipe_, blend(0, false));
  pipe_.bind_depth_stencil_alpha_state(&pipe_, depth_stencil(written));
  // The stencil state replaces with this reference. Its low 8 bits are kept, so 0x1ff becomes
  // 0xff.
  if (written & PIPE_MASK_S) pipe_.set_stencil_ref(&pipe_, {{uint8_t(stencil & UINT8_MAX), 0}});
  pipe_.bind_rasterizer_state(&pipe_, rasterizer(false, false));

  pipe_.set_framebuffer_state(
      &pipe_, {.width = dst.width, .height = dst.height, .layers = uint16_t(layered ? layers : 1), .zsbuf = ref(&dst)});
  pipe_.set_sample_mask(&pipe_, ~0u);
  if (pipe_.set_min_samples) pipe_.set_min_samples(&pipe_, 1);
  const pipe_viewport_state viewport = util_viewport_for_size(dst.width, dst.height, false);
  pipe_.set_viewport_states(&pipe_, 0, {&viewport, 1});
  draw_rectangle(*this, pipe_, viewport, box_2d(x, y, width, height), float(depth), {}, layered ? layers : 1,
                 adjust_rectangle);
}

// Copies stencil without stencil export, with a draw for each bit of each destination sample. Each
// draw has its bit's value in constant buffer 0 and a stencil write mask of that bit. The
// reference is all ones, so a draw can set its bit but not clear it: where it writes nothing, the
// destination's earlier bit remains.
void blitter_context::stencil_fallback(pipe_resource& dst, unsigned dst_level, const pipe_box& dst_box,
                                       pipe_resource& src, unsigned src_level, const pipe_box& src_box,
                                       const pipe_scissor_state* scissor, const blitter_saved_state& saved) {
  const running_operation running(*this);
  pipe_.set_active_query_state(&pipe_, false);
  if (saved.condition_query) pipe_.render_condition(&pipe_, nullptr, false, {});
  // This operation overwrites fragment constant buffer 0, which restore() does not cover.
  const scope_exit restorer([&] {
    restore(saved);
    pipe_.set_constant_buffer(&pipe_, fragment, 0, saved.fs_constants);
  });
  turn_off_window_rectangles(saved);

  const auto surface = ref<pipe_surface>::adopt(
      pipe_.create_surface(&pipe_, &dst, util_surface_template(dst.format, dst_level, dst_box.z)));
  const bool multisampled = src.nr_samples > 1;
  const pipe_format stencil_format = format_stencil_only(src.format);
  if (!surface || stencil_format == PIPE_FORMAT_NONE) return;
  pipe_sampler_view view_template = util_sampler_view_template(src, stencil_format);
  view_template.target = multisampled ? PIPE_TEXTURE_2D : src.target;
  view_template.u.tex.first_level = view_template.u.tex.last_level = src_level;
  const auto view = ref<pipe_sampler_view>::adopt(pipe_.create_sampler_view(&pipe_, &src, view_template));
  const bool has_texel_fetch = pipe_.screen->caps.glsl_feature_level >= 130;
  fs_handle& shader = stencil_bit_shaders_[multisampled];
  if (!shader) shader = simple_fs_stencil_bit(pipe_, multisampled, has_texel_fetch);
  if (!view || !shader || !bind_vertex_stage(false)) return;
  bind_fs_(&pipe_, shader);
  pipe_.bind_blend_state(&pipe_, blend(0, false));

  const unsigned samples = std::max<unsigned>(dst.nr_samples, 1);
  pipe_.set_framebuffer_state(&pipe_,
                              {.width = surface->width, .height = surface->height, .layers = 1, .zsbuf = surface});
  pipe_.bind_rasterizer_state(&pipe_, rasterizer(scissor != nullptr, samples > 1));
  if (scissor) pipe_.set_scissor_states(&pipe_, 0, {scissor, 1});
  if (pipe_.set_min_samples) pipe_.set_min_samples(&pipe_, 1);
  const pipe_viewport_state viewport = util_viewport_for_size(surface->width, surface->height, false);
  pipe_.set_viewport_states(&pipe_, 0, {&viewport, 1});
  pipe_.set_sampler_views(&pipe_, fragment, 0, std::array{view.get()}, 0);
  pipe_.bind_sampler_states(&pipe_, fragment, 0, std::array{sampler(PIPE_TEX_FILTER_NEAREST, false)});

  const format_description& description = pixel_format_description(dst.format);
  const unsigned stencil_channel = description.swizzle[1];
  // A swizzle of 4 or more names no stored channel. A destination without stencil thus has 0 bits,
  // and the loop below draws nothing.
  const unsigned bits = description.colorspace == FORMAT_COLORSPACE_ZS && stencil_channel < 4
                            ? description.channel[stencil_channel].size
                            : 0;
  // Eight bits give 255. The write mask of each draw then picks one bit out of it: for bit 3, 255
  // & 8 leaves 8.
  pipe_.set_stencil_ref(&pipe_, {{uint8_t(((1u << bits) - 1) & UINT8_MAX), 0}});

  const pipe_box level = util_level_box(src, src_level);
  // The constants are passed by pointer. Each bit has an element of its own that outlives the
  // loops, so preparing the next draw does not change the value given to the last one.
  uint32_t bit_values[stencil_bits];
  for (unsigned sample = 0; sample < samples; ++sample) {
    pipe_.set_sample_mask(&pipe_, 1u << sample);
    corner_values coordinates;
    for (int i = 0; const auto [right, top] : corner_order) {
      const float x = src_box.x + right * src_box.width, y = src_box.y + top * src_box.height;
      coordinates[i++] = has_texel_fetch ? std::array{x, y, float(src_box.z), sample + 0.5f}
                                         : std::array{x / level.width, y / level.height, 0.f, 0.f};
    }
    for (unsigned bit = 0; bit < std::min(bits, stencil_bits); ++bit) {
      bit_values[bit] = 1u << bit;
      const pipe_constant_buffer constants = {.buffer_size = sizeof(uint32_t), .user_buffer = &bit_values[bit]};
      pipe_.set_constant_buffer(&pipe_, fragment, 0, constants);
      // depth_stencil() writes all eight stencil bits, so the states that write one bit have a
      // cache of their own. The loop's bound of stencil_bits keeps the index within it.
      depth_stencil_alpha_handle& state = stencil_bit_states_[bit];
      if (!state) {
        constexpr pipe_stencil_op replace = PIPE_STENCIL_OP_REPLACE;
        state = pipe_.create_depth_stencil_alpha_state(
            &pipe_, {.stencil = {{true, PIPE_FUNC_ALWAYS, replace, replace, replace, UINT8_MAX, uint8_t(1u << bit)}},
                     .depth_func = PIPE_FUNC_ALWAYS});
      }
      pipe_.bind_depth_stencil_alpha_state(&pipe_, state);
      draw_rectangle(*this, pipe_, viewport, dst_box, 0, coordinates, 1, adjust_rectangle);
    }
  }
}

// The job is built before anything is bound, so a blit with nothing to write returns without
// needing a restore. From the restorer on, every way out of the function puts the caller's state
// back, whether or not run() drew anything.
void blitter_context::blit(const pipe_blit_info& info, const blitter_saved_state& saved) {
  job work(*this, info);
  if (!work.writes_anything()) return;
  const running_operation running(*this);
  pipe_.set_active_query_state(&pipe_, false);
  if (saved.condition_query) pipe_.render_condition(&pipe_, nullptr, false, {});
  const scope_exit restorer([&] { restore(saved); });
  turn_off_window_rectangles(saved);
  work.run();
}

}  // namespace brelind
