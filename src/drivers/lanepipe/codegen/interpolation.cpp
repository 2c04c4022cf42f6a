/*
 * Emits the code that evaluates a fragment shader's inputs, its fragment coordinates and its depth
 * from plane coefficients. A request is first turned into a point, meaning x, y and the clip w
 * there, and each plane is then evaluated at that point as a0 + x * dadx + y * dady. The pixel
 * centre is computed once at construction and reused wherever the key or the declaration allows
 * it. The key decides whether samples have positions of their own, and with that which origin the
 * planes are relative to.
 */
#include "drivers/lanepipe/codegen/interpolation.h"

#include "compiler/nir/core/shader.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/format/gather.h"

namespace brelind {
namespace {

// Coefficients are numbered 4 * entry + channel; entry 0 is the position.
enum : unsigned { polygon_offset_index = 0, z_index = 2, w_index = 3, channels = 4 };
constexpr double pixel_center = 0.5;

// The sample positions along one axis in sixteenths of a pixel, four bits each: a table that a shift can index.
constexpr unsigned position_bits = 4, positions_per_pixel = 1 << position_bits;
// Each position must lie in [0, 1), since 1.0 would become 16 and spill into the next sample's
// bits. A coordinate of 0.375 for sample 2 is stored as 6 in bits 8 to 11. The 32 bits have room
// for eight samples.
constexpr uint32_t packed_positions(unsigned axis) {
  uint32_t packed = 0;
  for (unsigned sample = 0; sample < LP_MAX_SAMPLES; ++sample)
    packed |= unsigned(lp_sample_positions[sample][axis] * positions_per_pixel) << sample * position_bits;
  return packed;
}

}  // namespace

// center_ is computed by point_at(), which reads the key, the thread pointer, x_ and y_, so these
// must be initialised before it. x_ and y_ are whole pixel coordinates, one per lane, without any
// offset within the pixel.
lp_interpolator::lp_interpolator(const lp_fs_shader_state& shader, const lp_fs_state_key& key,
                                 const lp_thread_ptr& thread, const lp_pixel_group& group, const jit_value& coverage,
                                 const jit_value& sample)
    : shader_(shader),
      key_(key),
      state_(group.x.state()),
      thread_(thread),
      coverage_(coverage),
      sample_(sample),
      x_(group.x.as_int().to_float() + group.per_lane(jit_f32, group.column_of)),
      y_(group.y.as_int().to_float() + group.per_lane(jit_f32, group.row_of)),
      center_(point_at(sample_position({}))) {}

// Gives the position within the pixel, from its corner. A sample that does not exist stands for
// the centre, which is how the constructor asks for it.
std::array<jit_value, 2> lp_interpolator::sample_position(const jit_value& sample) const {
  if (!sample.exists() || !key_.multisample || key_.samples == 1)
    return {state_.f32(pixel_center), state_.f32(pixel_center)};
  // The mask keeps the shift inside the table whatever index the shader computes. Sample 2 shifts
  // by 8, and a stored 6 comes back as 6 / 16 = 0.375.
  const jit_value shift = (sample.as_int() & (LP_MAX_SAMPLES - 1)) * position_bits;
  const auto along = [&](unsigned axis) {
    return (packed_positions(axis) >> shift & (positions_per_pixel - 1)).to_float() * (1.0 / positions_per_pixel);
  };
  return {along(0), along(1)};
}

// Without multisampling, setup has moved the planes so that whole coordinates are pixel centres.
lp_interpolator::point lp_interpolator::point_at(const std::array<jit_value, 2>& within_pixel) const {
  // For pixel 10 and its centre, x is 10.5 under multisampling and 10 otherwise.
  const double origin = key_.multisample ? 0 : pixel_center;
  point at = {x_ + (within_pixel[0] - origin), y_ + (within_pixel[1] - origin)};
  // Needs x and y to be set already; w_at() does not read the w that it is about to supply.
  at.w = w_at(at);
  return at;
}

// The clip w, the reciprocal of the plane of 1/w. Without perspective that plane is flat, and a flat plane is its a0
// everywhere, exactly, unless that is zero and each lane's products give it a sign of their own: the reciprocal is
// then taken once, for a division of whole vectors costs more than the rest of a simple shader's setup.
jit_value lp_interpolator::w_at(const point& at) const {
  const jit_value index = state_.u32(w_index), start = coefficient(&lp_rast_thread_data::a0, index);
  const jit_value flat = (coefficient(&lp_rast_thread_data::dadx, index) == 0.0f) &
                         (coefficient(&lp_rast_thread_data::dady, index) == 0.0f) & (start != 0.0f);
  return brelvm_choose(
      flat, [&] { return std::vector{(1.0 / start).broadcast(at.x.length())}; },
      [&] { return std::vector{1.0 / evaluate(index, at)}; })[0];
}

// Goes from the highest sample down, so that the lowest covered one is selected last and wins.
// With four samples and coverage 0b0110 the value goes 3, 2, 1 and stays 1. Empty coverage yields
// the last sample, which the caller has to override.
jit_value lp_interpolator::first_covered_sample() const {
  jit_value sample = coverage_.like(key_.samples - 1);
  for (unsigned s = key_.samples - 1; s-- > 0;) sample = brelvm_vec_select((coverage_ & 1 << s) != 0, s, sample);
  return sample;
}

// The order of the tests matters: an explicit offset counts even with one sample, so it is handled
// before the shortcut to the centre. What gets past all the returns is centroid, whether declared
// or asked for by the instruction.
lp_interpolator::point lp_interpolator::locate(lp_interp_location declared, const brelvm_interp_point& where) const {
  // Offsets are relative to the centre, while point_at() expects a distance from the corner: an
  // offset of -0.25 becomes 0.25.
  if (where.kind == where.offset) return point_at({where.offsets[0] + pixel_center, where.offsets[1] + pixel_center});
  if (!key_.multisample || key_.samples == 1) return center_;
  if (where.kind == where.sample) return point_at(sample_position(where.sample_index));
  // Forced per-sample interpolation overrides a declared centre or centroid, but not a location
  // that the instruction names itself.
  if (where.kind == where.declared && (declared == lp_interp_location::sample || key_.force_persample_interp))
    return point_at(sample_position(sample_));
  if (where.kind == where.declared && declared == lp_interp_location::center) return center_;

  // Helper invocations cover nothing, and stay at the centre.
  std::array<jit_value, 2> centroid = sample_position(first_covered_sample());
  for (jit_value& along : centroid) along = brelvm_vec_select(coverage_ != 0, along, pixel_center);
  return point_at(centroid);
}

// The index counts floats: entry 1, channel 2 is number 6, at byte 24. An index of length 1 needs
// one load that all lanes share; a longer one may differ by lane and is gathered.
jit_value lp_interpolator::coefficient(const lp_vec4* lp_rast_thread_data::* array, const jit_value& index) const {
  const jit_value base = thread_.get(array), offset = index * sizeof(float);
  return index.length() == 1 ? (base + offset).load_invariant(jit_f32) : brelvm_gather(jit_f32, base, offset.as_int());
}

// Shared by depth, w and the inputs, so that equal points give equal results wherever a plane is
// evaluated.
jit_value lp_interpolator::evaluate(const jit_value& index, const point& at) const {
  const jit_value along_row = brelvm_vec_mad(at.x, coefficient(&lp_rast_thread_data::dadx, index),
                                             coefficient(&lp_rast_thread_data::a0, index));
  return brelvm_vec_mad(at.y, coefficient(&lp_rast_thread_data::dady, index), along_row);
}

// The polygon offset sits in a0 of the position's x channel, which needs no plane because x is
// known from the pixel. It is added after the plane is evaluated.
jit_value lp_interpolator::depth_at(const point& at) const {
  return evaluate(state_.u32(z_index), at) + coefficient(&lp_rast_thread_data::a0, state_.u32(polygon_offset_index));
}

jit_value lp_interpolator::depth(const jit_value& sample) const { return depth_at(point_at(sample_position(sample))); }

// Unlike point_at(), x and y here are window coordinates and ignore how the planes were moved.
// Pixel 10 at its centre reads 10.5, or 10 if the shader wants integer centres. Channel w is the
// interpolated 1/w itself, not its reciprocal.
jit_value lp_interpolator::frag_coord(unsigned channel) const {
  const std::array<jit_value, 2> within_pixel = sample_position(sample_);
  // Takes the same path as depth(), so the shader reads the depth computed there for this sample,
  // polygon offset included.
  if (channel == z_index) return depth(sample_);
  if (channel == w_index) return evaluate(state_.u32(w_index), point_at(within_pixel));
  return (channel ? y_ : x_) + (within_pixel[channel] - (shader_.nir->info.fs.pixel_center_integer ? pixel_center : 0));
}

// first_slot picks the declaration, and at.slot, which may be a run-time value, picks the
// coefficients. Slots reached through one indexed access are therefore all interpolated like the
// first.
jit_value lp_interpolator::input(const brelvm_io_address& at, unsigned first_slot,
                                 const brelvm_interp_point& where) const {
  // A slot without a declaration reads as zero.
  if (first_slot >= shader_.inputs.size()) return state_.f32(0);
  const lp_shader_input& declared = shader_.inputs[first_slot];
  // The + 1 skips entry 0, the position: slot 0, channel 1 is coefficient 5.
  const jit_value index = (at.slot + 1) * channels + at.channel;
  switch (declared.resolved(key_.flatshade)) {
    case lp_interp::linear: return evaluate(index, locate(declared.location, where));
    case lp_interp::perspective: {
      const point sampled = locate(declared.location, where);
      // The plane holds the attribute divided by w, which is linear on screen. An attribute of 6
      // at w = 2 evaluates to 3, and multiplying by w restores 6.
      return evaluate(index, sampled) * sampled.w;
    }
    case lp_interp::position: {
      // The channel may be a run-time value, so candidates are selected in turn. A comparison
      // known to be zero is skipped, which spares a constant channel the code of the others.
      jit_value value = state_.f32(0);
      for (unsigned channel = 0; channel < channels; ++channel)
        if (const jit_value chosen = at.channel == channel; !chosen.is_zero())
          value = brelvm_vec_select(chosen, frag_coord(channel), value);
      return value;
    }
    // Constant and facing inputs have no gradient to apply, and colour arrives here only once flat
    // shading has resolved it to constant.
    default: return coefficient(&lp_rast_thread_data::a0, index);
  }
}

}  // namespace brelind
