#include "drivers/lanepipe/codegen/fragment_function.h"

#include <algorithm>
#include <optional>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/lanepipe/codegen/blend.h"
#include "drivers/lanepipe/codegen/depth_stencil.h"
#include "drivers/lanepipe/codegen/interpolation.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/fpstate.h"
#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/format/channels.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/brelvm/shader/translate.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned alpha_channel = 3, depth_channel = 2, stencil_channel = 1;

// When the depth and stencil tests run.
enum class depth_mode {
  none,
  early,
  early_requested,  // by the shader, so occlusion queries also count what it goes on to discard
  early_and_late,   // before the shader to spare it work, and after it to write what has survived
  late,
};

bool writes_result(const shader_info& shader, unsigned location) { return shader.outputs_written & slot_bit(location); }

depth_mode choose_depth_mode(const shader_info& shader, const lp_fs_state_key& key) {
  if (shader.fs.early_fragment_tests || shader.fs.post_depth_coverage) return depth_mode::early_requested;
  if (!key.depth_enabled && !key.stencil[0].enabled) return depth_mode::none;
  if (writes_result(shader, FRAG_RESULT_DEPTH) || writes_result(shader, FRAG_RESULT_STENCIL) ||
      shader.fs.uses_fbfetch_output || shader.writes_memory)
    return depth_mode::late;
  if (!lp_fs_kills_late(shader, key)) return depth_mode::early;
  return lp_writes_stencil(key) ? depth_mode::late
         : key.depth_writemask  ? depth_mode::early_and_late
                                : depth_mode::early;
}

// One run of the shader over a group: for all its samples at once, or for one of them.
class group_shader final : brelvm_fs_iface {
 public:
  // `coverage` has a bit for each sample of a lane's pixel. `sample` exists if samples are shaded one by one.
  group_shader(const lp_fs_shader_state& shader, const lp_fs_variant_key& key, const lp_thread_ptr& thread,
               const lp_pixel_group& group, const jit_value& coverage, const jit_value& sample)
      : state_(coverage.state()),
        nir_(*shader.nir),
        key_(key.state),
        resource_keys_(key.resources),
        thread_(thread),
        context_(thread.follow(&lp_rast_thread_data::context)),
        group_(group),
        sample_(sample),
        interpolator_(shader, key.state, thread, group, coverage, sample),
        rasterized_(sample.exists() ? coverage & 1 << sample : coverage),
        coverage_(rasterized_, "coverage"),
        alive_(rasterized_ != 0) {}

  void run() {
    const depth_mode mode = choose_depth_mode(nir_.info, key_);
    if (sample_.exists()) alive_.check();
    if (mode != depth_mode::none && mode != depth_mode::late) test_depth_stencil(mode != depth_mode::early_and_late);
    if (mode == depth_mode::early_requested) count_samples();
    if (key_.invocation_count) count(&lp_rast_thread_data::ps_invocations, alive_.value());

    run_shader();
    apply_alpha_and_sample_mask();
    if (mode == depth_mode::late || mode == depth_mode::early_and_late) test_depth_stencil(true);
    if (mode != depth_mode::early_requested) count_samples();
    for (unsigned index = 0; index < PIPE_MAX_COLOR_BUFS; ++index) write_color(index);
    alive_.end();
  }

 private:
  bool has_one_sample() const { return key_.samples == 1 || sample_.exists(); }
  jit_value only_sample() const { return sample_.exists() ? sample_ : state_.i32(0); }

  void for_each_sample(function_ref<void(const jit_value& sample, const jit_value& lanes)> visit) const {
    const jit_value alive = alive_.value();
    if (has_one_sample()) return visit(only_sample(), alive);
    const jit_value coverage = coverage_.load() & alive;
    for (const jit_value& sample : jit_range(0, state_.i32(key_.samples))) visit(sample, (coverage & 1 << sample) != 0);
  }

  void keep_samples(const jit_value& bits) {
    coverage_.store(coverage_.load() & bits);
    alive_.keep_only(coverage_.load() != 0);
  }

  void count(uint64_t lp_rast_thread_data::* counter, const jit_value& lanes) const {
    thread_.store(counter, thread_.load(counter) + brelvm_vec_ctpop(lanes.lane_bits()).to(jit_u64));
  }

  void count_samples() const {
    if (key_.occlusion_count)
      for_each_sample([&](auto&, const jit_value& lanes) { count(&lp_rast_thread_data::vis_counter, lanes); });
  }

  // Nothing if the shader does not write that result, or has not run yet.
  std::optional<jit_vec4> output(unsigned location, unsigned dual_source_index = 0) const {
    for (const nir_variable& var : nir_.variables_of(nir_var_shader_out)) {
      const unsigned element = location - var.data.location, slot = var.data.driver_location + element;
      if (var.data.index == dual_source_index && element < nir_type_size_vec4(var.type) &&
          slot < outputs_.slots.size() && outputs_.slots[slot][0].exists())
        return outputs_.load(state_, slot);
    }
    return {};
  }

  std::optional<jit_vec4> color_output(unsigned buffer, unsigned dual_source_index = 0) const {
    const std::optional<jit_vec4> own = output(FRAG_RESULT_DATA0 + buffer, dual_source_index);
    return own ? own : output(FRAG_RESULT_COLOR, dual_source_index);
  }

  lp_stored_pixels color_buffer(unsigned index, const jit_value& sample) const {
    return {group_, thread_.at(&lp_rast_thread_data::color)[index], pixel_format_description(key_.cbuf_format[index]),
            sample};
  }

  lp_stored_pixels depth_buffer(pipe_format format, const jit_value& sample) const {
    return {group_, thread_.at(&lp_rast_thread_data::depth), pixel_format_description(format), sample};
  }

  jit_value clamp_depth(const jit_value& depth) const {
    const jit_value restricted = brelvm_vec_saturate(depth);
    if (!key_.depth_clamp) return restricted;
    const auto viewport =
        context_.follow(&lp_jit_context::viewports)[thread_.get(&lp_rast_thread_data::viewport_index)];
    return brelvm_vec_clamp(restricted, viewport.get(&lp_jit_viewport::min_depth),
                            viewport.get(&lp_jit_viewport::max_depth));
  }

  void test_depth_stencil(bool write) {
    if (!key_.depth_enabled && !key_.stencil[0].enabled) return;
    lp_depth_stencil_inputs fragment{.stencil_refs = {context_.get(&lp_jit_context::stencil_ref_front),
                                                      context_.get(&lp_jit_context::stencil_ref_back)},
                                     .front_facing = thread_.get(&lp_rast_thread_data::front_facing) != 0};
    if (const auto exported = output(FRAG_RESULT_STENCIL))
      fragment.stencil_refs.fill((*exported)[stencil_channel].as_uint() & UINT8_MAX);
    const std::optional<jit_vec4> exported_depth = output(FRAG_RESULT_DEPTH);

    for_each_sample([&](const jit_value& sample, const jit_value& lanes) {
      fragment.depth = clamp_depth(exported_depth ? (*exported_depth)[depth_channel] : interpolator_.depth(sample));
      const jit_value passed =
          lp_gen_depth_stencil_test(key_, depth_buffer(key_.zsbuf_format, sample), fragment, lanes, write);
      if (has_one_sample())
        alive_.store(passed);
      else
        keep_samples(~(1 << sample) | passed.to_mask());
    });
    alive_.check();
  }

  void run_shader() {
    const brelvm_soa_sampler sampler(resource_keys_.units);
    const brelvm_soa_image image(resource_keys_.images);
    const jit_value sample_mask = nir_.info.fs.post_depth_coverage ? coverage_.load() & alive_.value() : rasterized_;
    brelvm_shader_params params{
        .mask = &alive_,
        .resources = thread_.follow(&lp_rast_thread_data::resources),
        .system_values = {.sample_mask_in = key_.multisample ? sample_mask : sample_mask.like(1),
                          .view_index = thread_.get(&lp_rast_thread_data::view_index),
                          .front_facing = thread_.get(&lp_rast_thread_data::front_facing),
                          .sample_id = sample_,
                          .sample_pos = interpolator_.sample_position(sample_)},
        .sampler = &sampler,
        .image = &image,
        .fs_iface = this};
    if ((params.scratch_bytes = lp_scratch_bytes(nir_)))
      params.scratch_ptr = thread_.get(&lp_rast_thread_data::scratch);
    nir_to_llvm_soa(state_, nir_, params, outputs_);
  }

  jit_value interp(const brelvm_io_address& at, unsigned first_slot, const brelvm_interp_point& point) override {
    return interpolator_.input(at, first_slot, point);
  }

  jit_vec4 fb_fetch(unsigned location) override {
    const auto unpack = [](const lp_stored_pixels& pixels) {
      return brelvm_unpack_rgba_soa(pixels.format(), pixels.words());
    };
    const unsigned index = location == FRAG_RESULT_COLOR ? 0 : location - FRAG_RESULT_DATA0;
    if (index < PIPE_MAX_COLOR_BUFS && key_.cbuf_format[index]) return unpack(color_buffer(index, only_sample()));
    if (location == FRAG_RESULT_DEPTH && format_has_depth(key_.zsbuf_format))
      return unpack(depth_buffer(key_.zsbuf_format, only_sample()));
    if (location == FRAG_RESULT_STENCIL && format_has_stencil(key_.zsbuf_format))
      return unpack(depth_buffer(format_stencil_only(key_.zsbuf_format), only_sample()));
    return {};
  }

  void apply_alpha_and_sample_mask() {
    if (const std::optional<jit_vec4> color = color_output(0)) {
      const jit_value alpha = (*color)[alpha_channel];
      if (key_.alpha_enabled)
        alive_.keep_only(lp_gen_alpha_test(key_, alpha, context_.get(&lp_jit_context::alpha_ref_value)));
      if (key_.alpha_to_coverage) keep_samples(lp_gen_alpha_to_coverage(key_, group_, alpha));
    }
    // The shader's mask is one of the multisample operations: without multisample rasterisation it keeps the
    // fragment by its first bit only where the rasteriser state does not say to ignore it.
    if (const std::optional<jit_vec4> written = output(FRAG_RESULT_SAMPLE_MASK)) {
      const jit_value bits = (*written)[0].as_int();
      if (key_.multisample)
        keep_samples(bits);
      else if (!key_.no_ms_sample_mask_out)
        alive_.keep_only((bits & 1) != 0);
    }
  }

  void write_color(unsigned index) const {
    const std::optional<jit_vec4> color = key_.rt[index].colormask ? color_output(index) : std::nullopt;
    if (!color) return;
    // Shaders that come from tokens give their second source as the colour of the next buffer.
    const jit_vec4 second = color_output(0, 1).value_or(color_output(1).value_or(*color));
    lp_blend_inputs inputs = {
        *color, second, jit_vec4_of([&](unsigned c) { return context_.at(&lp_jit_context::blend_color)[c].get(); })};
    if (key_.alpha_to_one && !format_is_pure_integer(key_.cbuf_format[index]))
      inputs.source[alpha_channel] = inputs.second_source[alpha_channel] = second[0].like(1.0);
    for_each_sample([&](const jit_value& sample, const jit_value& lanes) {
      fs_blend_and_store(key_, index, color_buffer(index, sample), inputs, lanes);
    });
  }

  jit_module_state& state_;
  const nir_shader& nir_;
  const lp_fs_state_key& key_;
  const lp_resource_keys& resource_keys_;
  const lp_thread_ptr thread_;
  const jit_ptr<lp_jit_context> context_;
  const lp_pixel_group group_;
  const jit_value sample_;
  const lp_interpolator interpolator_;
  // Sample bits. A sample lives while both its bit in `coverage_` and its lane in `alive_` are set.
  const jit_value rasterized_;
  const jit_var coverage_;
  brelvm_mask_state alive_;
  brelvm_shader_outputs outputs_;
};

// For each lane, a bit for each sample that the rasteriser's `mask` covers. The group's first pixel is at bit 0.
jit_value lp_fs_coverage_quad_mask(const lp_fs_state_key& key, const lp_pixel_group& group, const jit_value& mask,
                                   const lp_thread_ptr& thread) {
  // The blocks of a group share the mask.
  const jit_value lane_bits = group.per_lane(jit_i32, [&](unsigned lane) {
    return 1 << (group.row_of(lane) * LP_BLOCK_SIZE + group.column_of(lane) % LP_BLOCK_SIZE);
  });
  const auto bits_where_covered = [&](unsigned sample, unsigned bits) {
    return brelvm_vec_select((lane_bits & (mask >> sample * LP_BLOCK_PIXELS).to(jit_i32)) != 0, bits, 0);
  };
  if (key.samples == 1) return bits_where_covered(0, 1);
  // Without multisample rasterisation, a pixel whose centre is covered covers every sample that the mask keeps.
  jit_value coverage;
  if (!key.multisample)
    coverage = bits_where_covered(0, bit_mask(key.samples));
  else
    for (unsigned sample = 0; sample < key.samples; ++sample) coverage |= bits_where_covered(sample, bit(sample));
  return coverage & thread.follow(&lp_rast_thread_data::context).get(&lp_jit_context::sample_mask);
}

// The intrinsics whose value a lane takes from the subgroup's size or from its place in it.
constexpr nir_intrinsic_op subgroup_places[] = {
    nir_intrinsic_load_subgroup_size,    nir_intrinsic_load_subgroup_invocation, nir_intrinsic_load_subgroup_eq_mask,
    nir_intrinsic_load_subgroup_ge_mask, nir_intrinsic_load_subgroup_gt_mask,    nir_intrinsic_load_subgroup_le_mask,
    nir_intrinsic_load_subgroup_lt_mask, nir_intrinsic_load_num_subgroups,       nir_intrinsic_load_subgroup_id};

// Whether each lane of the shader computes what it would in a vector of any length: no subgroup operation, no
// subgroup size or place in it, and no private memory, whose room is made for one block's lanes.
bool is_lane_local(const nir_shader& shader) {
  if (shader.info.uses_wide_subgroup_intrinsics || brelvm_private_bytes(shader, lp_pixel_group::block_lanes))
    return false;
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (std::ranges::find(subgroup_places, instr.intrinsic) != std::end(subgroup_places)) return false;
  return true;
}

// With AVX-512 a block is one vector, so that each operation of the shader waits on the one before it. Two blocks
// side by side make every value two vectors, whose operations are independent and keep the processor's units busy.
// That code is only for the optimised build: quick code, which a first frame waits for, shades one block at a time
// and computes the same bits, since every lane of a shader that `is_lane_local` computes for itself.
bool shades_two_blocks_a_step(const jit_module_state& state, const nir_shader& shader, const lp_pixel_group& group) {
  const util_cpu_caps& cpu = state.cpu;
  return group.length == lp_pixel_group::block_lanes && state.wide_vectors && !state.quick && cpu.has_avx512f &&
         cpu.has_avx512bw && cpu.has_avx512dq && cpu.has_avx512vl && is_lane_local(shader);
}

}  // namespace

bool lp_fs_kills_late(const shader_info& shader, const lp_fs_state_key& key) {
  return key.alpha_enabled || key.alpha_to_coverage || shader.fs.uses_discard ||
         writes_result(shader, FRAG_RESULT_SAMPLE_MASK);
}

// The outer loop is over the groups of a block, so that the inner one runs along memory with its coverage fixed.
void lp_generate_fragment(jit_module_state& state, const lp_fs_shader_state& shader, const lp_fs_variant_key& key) {
  state.wide_vectors = lp_stage_lanes(VORL_SHADER_FRAGMENT) > brelvm_native_lanes();
  jit_function function(state, LP_FS_ENTRY, jit_signature_of<lp_fs_jit_function>());
  const auto [thread_address, x, y, mask, blocks] = function.parameters<5>();
  const lp_thread_ptr thread(thread_address);
  lp_pixel_group group{x, y, lp_stage_lanes(VORL_SHADER_FRAGMENT), key.state.resource_1d};
  const unsigned across = LP_BLOCK_SIZE / group.width(), down = group.one_row ? 1 : LP_BLOCK_SIZE / group.height();
  const bool in_pairs = shades_two_blocks_a_step(state, *shader.nir, group);
  const auto shade = [&](const lp_pixel_group& group, const jit_value& coverage) {
    if (!key.state.per_sample_shading)
      group_shader(shader, key, thread, group, coverage, {}).run();
    else
      for (const jit_value& sample : jit_range(0, state.i32(key.state.samples)))
        group_shader(shader, key, thread, group, coverage, sample).run();
  };
  // The worker threads flush denormals to zero for their own arithmetic; the shader keeps them, as GL allows, so
  // that blending and small-float formats see the values that it wrote. Once per call, not per group.
  const std::optional<jit_value> caller_control = brelvm_fpstate_get(state);
  brelvm_fpstate_set_denorms_zero(state, false);

  for (const jit_value& number : jit_range(0, state.u32(across * down))) {
    const jit_value column = number % across * group.width(), row = number / across * group.height();
    const jit_value coverage =
        lp_fs_coverage_quad_mask(key.state, group, mask >> (row * LP_BLOCK_SIZE + column), thread);
    if (jit_if covered{(coverage != 0).any()}) {
      group.y = y + row;
      jit_value first = state.u32(0);
      if (in_pairs) {
        lp_pixel_group pair = group;
        pair.length *= 2;
        const jit_value pair_coverage = brelvm_concat_vectors({coverage, coverage});
        for (const jit_value& number : jit_range(0, blocks / 2)) {
          pair.x = x + column + number * (2 * LP_BLOCK_SIZE);
          shade(pair, pair_coverage);
        }
        first = blocks & ~1u;
      }
      for (const jit_value& block : jit_range(first, blocks)) {
        group.x = x + column + block * LP_BLOCK_SIZE;
        shade(group, coverage);
      }
    }
  }
  brelvm_fpstate_set(caller_control);
}

}  // namespace brelind
