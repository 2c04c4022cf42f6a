/*
 * Generates functions that turn three vertices into planes, and keeps them in a small cache. The
 * generator loads the positions, solves the triangle's edges once, and reuses them for the
 * position in slot 0 and the inputs from slot 1 on. A key holds what shapes the code, and its raw
 * bytes serve both for comparison and for the disk cache's digest. A lookup moves a known variant
 * to the front of a list or makes a new one, which may first push out the least recently used.
 */
#include "drivers/lanepipe/codegen/setup_variant.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/float_bits.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/core/module.h"
#include "pipe/brelvm/core/options.h"
#include "util/format/queries.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

// Where the inputs begin, and so the size of a key without inputs. Three inputs of four bytes add
// 12.
constexpr size_t key_header_bytes = offsetof(lp_setup_variant_key, input_slots);
static_assert(sizeof(lp_setup_variant_key) == key_header_bytes + sizeof(lp_setup_variant_key::input_slots) &&
                  sizeof(lp_shader_input) == 4,
              "a key has no padding, so that its bytes say all");

constexpr unsigned x = 0, y = 1, z = 2, w = 3;
// IEEE arithmetic throughout, so that the planes are those of the arithmetic written here, constants and all.
constexpr brelvm_vec_type exact_f32 = {.floating = true,
                                       .sign = true,
                                       .signed_zero_preserve = true,
                                       .nan_preserve = true,
                                       .width = 32},
                          float4 = exact_f32.lanes(4);
// Whatever the vertices' arrays and the primitive's promise.
constexpr unsigned float_alignment = alignof(float);

// A value at each corner of the triangle.
using per_vertex = std::array<jit_value, 3>;

// The value at pixel (px, py) is a0 + dadx * px + dady * py, worked out for four components at
// once.
struct plane {
  jit_value a0, dadx, dady;
};

// The larger of the two, or `a` when they are unordered.
jit_value larger(const jit_value& a, const jit_value& b) { return brelvm_vec_select(a < b, b, a); }

// Emits the body of one variant. C++ conditions on the key are settled while generating and leave
// no branch in the code, whereas selects on jit_values run for each triangle. It holds references
// to the module state and the key, which must outlive it.
class setup_generator {
 public:
  setup_generator(jit_module_state& state, const lp_setup_variant_key& key) : state_(state), key_(key) {}

  void generate(const char* name) {
    jit_function function(state_, name, jit_signature_of<lp_setup_variant_fn>());
    // A promise that the caller has to keep: the coefficient arrays may not overlap the vertices
    // or one another.
    function.mark_pointers_noalias();
    // The last parameter, the key, is for the caller's use.
    const auto [v0, v1, v2, facing, a0, dadx, dady] = function.parameters<7>();
    vertices_ = {v0, v1, v2};
    front_facing_ = facing != 0;
    coefficients_ = {a0, dadx, dady};

    // Passing the same index twice keeps the position out of the two-sided colour choice.
    const per_vertex positions = attribute(0, 0);
    // Must come before the first plane_through, which uses the edges and origin set here.
    solve_edges(positions);
    plane position = plane_through(positions);
    // The offset travels in lane x of the position's a0, in place of that lane's own constant
    // term. The z plane stays without it, so whoever reads the depth has to add it.
    position.a0 = position.a0.with_lane(x, depth_offset(positions, position));
    store(0, position);

    // Slot 0 is the position's, so input k goes to slot k + 1.
    for (unsigned i = 0; const lp_shader_input& input : key_.inputs()) {
      const unsigned slot = ++i;
      switch (input.interp) {
        case lp_interp::perspective: {
          per_vertex values = attribute(input.src_index);
          // Lane w of the position is 1 / w. An attribute divided by w is linear across the screen
          // and the attribute itself is not, so a value of 6 at w = 2 goes in as 3. The reader
          // divides by the interpolated 1 / w, which is lane w of slot 0.
          for (unsigned v = 0; v < 3; ++v) values[v] *= brelvm_lane_broadcast(positions[v], w, 4);
          store(slot, plane_through(values));
          break;
        }
        case lp_interp::linear: store(slot, plane_through(attribute(input.src_index))); break;
        case lp_interp::constant:
          // Flat inputs take the provoking vertex, the first or the last, and have no slope.
          store(slot, {attribute(input.src_index)[key_.has(lp_setup_flags::flatshade_first) ? 0 : 2],
                       state_.zero(float4), state_.zero(float4)});
          break;
        case lp_interp::facing:
          // Lane x is 1 for a front face and -1 for a back face; the other lanes are zero.
          store(slot,
                {state_.zero(float4).with_lane(x, brelvm_vec_select(front_facing_, state_.constant(exact_f32, 1.0),
                                                                    state_.constant(exact_f32, -1.0))),
                 state_.zero(float4), state_.zero(float4)});
          break;
        // Nothing is stored for other modes. Their slots are still counted, so the inputs after
        // them keep their places.
        default: break;
      }
    }
  }

 private:
  // Two-sided colours are those of the side in view.
  per_vertex attribute(unsigned src_index, unsigned back_index) {
    per_vertex values;
    for (unsigned v = 0; v < 3; ++v) {
      values[v] = load(v, src_index);
      // The back attribute is loaded only when it differs from the front one, so one-sided inputs
      // cost a single load per vertex.
      if (src_index != back_index) values[v] = brelvm_vec_select(front_facing_, values[v], load(v, back_index));
    }
    return values;
  }
  per_vertex attribute(unsigned src_index) { return attribute(src_index, back_of(src_index)); }

  jit_value load(unsigned vertex, unsigned slot) const {
    return (vertices_[vertex] + slot * sizeof(lp_vec4)).load(float4, float_alignment);
  }

  // Gives the attribute to use on back faces, or the same one when there is no other. With front
  // {1, 2} and back {3, -1}, attribute 1 maps to 3 and attribute 2 to itself. An absent front
  // colour of -1 turns into the largest unsigned value, which matches no attribute.
  unsigned back_of(unsigned src_index) const {
    if (!key_.has(lp_setup_flags::two_sided)) return src_index;
    for (unsigned color = 0; color < key_.colors.front.size(); ++color)
      if (src_index == unsigned(key_.colors.front[color]) && key_.colors.back[color] >= 0)
        return key_.colors.back[color];
    return src_index;
  }

  // The edges from vertex 0, divided by the doubled area, and the origin of the planes, which is the first sample
  // position of vertex 0's pixel.
  void solve_edges(const per_vertex& positions) {
    // Moves the origin so that whole pixel numbers stand for pixel centres. A vertex at x = 10.5
    // gets x0 = 10, and pixel 10 then yields exactly the vertex's value. Under multisampling the
    // offset stays 0.
    const float pixel_offset =
        key_.has(lp_setup_flags::half_pixel_center) && !key_.has(lp_setup_flags::multisample) ? 0.5f : 0;
    const jit_value edge01 = positions[0] - positions[1], edge20 = positions[2] - positions[0];
    // Winding flips the sign of both this and the edge products, so the slopes come out the same
    // either way. The triangle needs some area, as zero would make this infinite. For (0, 0), (4,
    // 0), (0, 4) the divisor is -16, which gives dx01 = 0.25, dy20 = -0.25 and zero for the other
    // two.
    const jit_value one_over_area = 1.0 / (edge01.lane(x) * edge20.lane(y) - edge01.lane(y) * edge20.lane(x));
    const jit_value scaled01 = edge01 * one_over_area, scaled20 = edge20 * one_over_area;
    const auto lanes = [](const jit_value& vector, unsigned lane) { return brelvm_lane_broadcast(vector, lane, 4); };
    dx01_ = lanes(scaled01, x), dy01_ = lanes(scaled01, y), dx20_ = lanes(scaled20, x), dy20_ = lanes(scaled20, y);
    x0_ = (positions[0].lane(x) - pixel_offset).broadcast(4);
    y0_ = (positions[0].lane(y) - pixel_offset).broadcast(4);
  }

  plane plane_through(const per_vertex& values) const {
    // On that triangle, values 1, 5, 3 give da01 = -4 and da20 = 2, so dadx = 1 and dady = 0.5.
    // With the origin at (-0.5, -0.5), a0 is 1 + 0.75 = 1.75, the value at the centre of pixel (0,
    // 0).
    const jit_value da01 = values[0] - values[1], da20 = values[2] - values[0];
    const jit_value dadx = da01 * dy20_ - da20 * dy01_, dady = da20 * dx01_ - da01 * dx20_;
    return {values[0] - (dadx * x0_ + dady * y0_), dadx, dady};
  }

  // What polygon offset adds to the depth of the triangle.
  jit_value depth_offset(const per_vertex& positions, const plane& position) {
    // Decided while generating: without offset the code has no offset arithmetic, and lane x of
    // the position's a0 is a plain zero.
    if (key_.offset_units == 0 && key_.offset_scale == 0) return state_.zero(exact_f32);
    const jit_value slope =
        larger(brelvm_vec_abs(position.dadx.lane(z)), brelvm_vec_abs(position.dady.lane(z))) * key_.offset_scale;
    jit_value bias = state_.constant(exact_f32, key_.offset_units);
    if (key_.has(lp_setup_flags::floating_point_depth)) {
      // One unit in the last place of the largest depth.
      using namespace float_bits;
      const auto depth = [&](unsigned v) { return brelvm_vec_abs(positions[v].lane(z)); };
      const jit_value largest = larger(larger(depth(0), depth(1)), depth(2));
      // Taking 23 off the exponent field scales the power of two by 2^-23: a largest depth of 1.0
      // gives 2^-23, and 0.75 gives 2^-24. Below 2^-103 the difference would be negative, and its
      // bits would read as a negative number, so it is held at zero.
      const jit_value exponent = (largest.as_int() & int32_t(exponent_mask)) - int32_t(mantissa_size << mantissa_size);
      bias = bias * brelvm_vec_max(exponent, 0).as_float();
    }
    // A positive clamp is an upper bound, a negative one a lower bound, and zero leaves the offset
    // unbounded.
    jit_value offset = bias + slope;
    // Against a constant bound, std::min and std::max keep the bound where the offset is NaN.
    if (key_.offset_clamp > 0) offset = brelvm_vec_select(offset < key_.offset_clamp, offset, key_.offset_clamp);
    if (key_.offset_clamp < 0) offset = brelvm_vec_select(key_.offset_clamp < offset, offset, key_.offset_clamp);
    return offset;
  }

  void store(unsigned slot, const plane& coefficients) const {
    const jit_value values[] = {coefficients.a0, coefficients.dadx, coefficients.dady};
    for (unsigned i = 0; i < 3; ++i) (coefficients_[i] + slot * sizeof(lp_vec4)).store(values[i], float_alignment);
  }

  jit_module_state& state_;
  const lp_setup_variant_key& key_;
  // The coefficients are the addresses of the a0, dadx and dady arrays, in the order in which
  // store() writes them.
  std::array<jit_value, 3> vertices_, coefficients_;
  jit_value front_facing_;
  jit_value dx01_, dy01_, dx20_, dy20_, x0_, y0_;
};

}  // namespace

lp_setup_variant_key::lp_setup_variant_key() : size(key_header_bytes) {}

lp_setup_variant_key::lp_setup_variant_key(const lp_fs_shader_state& shader, const pipe_rasterizer_state& rasterizer,
                                           const lp_color_slots& colors, pipe_format depth_format)
    : input_count(uint8_t(shader.inputs.size())), colors(colors) {
  using enum lp_setup_flags;
  flags = flag_if(rasterizer.flatshade_first, flatshade_first) |
          flag_if(rasterizer.half_pixel_center, half_pixel_center) | flag_if(rasterizer.light_twoside, two_sided) |
          flag_if(rasterizer.multisample, multisample);
  for (unsigned i = 0; i < input_count; ++i) {
    input_slots[i] = shader.inputs[i];
    // Resolving the shade model here puts it into the key, so the same shader under flat and
    // smooth shading gets two variants where that changes an input.
    input_slots[i].interp = input_slots[i].resolved(rasterizer.flatshade);
    flags |= flag_if(input_slots[i].interp == lp_interp::constant, constant_input);
  }
  size = uint16_t(key_header_bytes + input_count * sizeof(lp_shader_input));

  // Without polygon offset the remaining fields keep their defaults, so keys do not differ by
  // depth format or by unused offset values.
  if (!rasterizer.offset_tri) return;
  const format_description& depth = pixel_format_description(depth_format);
  const bool holds_floats = depth.has_depth() && depth.channel[depth.swizzle[0]].type == FORMAT_TYPE_FLOAT;
  flags |= flag_if(holds_floats, floating_point_depth);
  // Twice the resolution, so that one unit survives rounding.
  offset_units = rasterizer.offset_units * (holds_floats ? 1 : 2 * format_min_resolvable_depth(depth));
  offset_scale = rasterizer.offset_scale;
  offset_clamp = rasterizer.offset_clamp;
}

bool lp_setup_variant_key::operator==(const lp_setup_variant_key& other) const {
  // Sizes are compared first, so memcmp covers the same inputs on both sides. Floats compare by
  // their bits: offsets of 0.0 and -0.0 are different keys.
  return size == other.size && std::memcmp(this, &other, size) == 0;
}

lp_setup_variant::lp_setup_variant(const lp_setup_variant_key& key) : key_(key) {
  static std::atomic<unsigned> next_number;
  number_ = next_number++;
}

lp_setup_variant::~lp_setup_variant() = default;

std::unique_ptr<lp_setup_variant> lp_setup_variant::create(const lp_setup_variant_key& key,
                                                           const draw_disk_cache& disk_cache) {
  exit_gate_pass pass;
  // A refusal throws, unlike a failed compilation, which returns null. Callers have to be ready
  // for both.
  if (!pass) {
    exit_gate::note_refusal();
    throw std::bad_alloc();
  }
  pass.quick = true;
  std::unique_ptr<lp_setup_variant> variant(new lp_setup_variant(key));
  char name[64];
  std::snprintf(name, sizeof name, "setup_variant_%u", variant->number_);
  sha1_context hash;
  sha1_update(hash, LP_SETUP_ENTRY, sizeof LP_SETUP_ENTRY);
  // Just the bytes that count are hashed, so unused input slots cannot split cache entries. The
  // number is left out too, because it differs from run to run; the entry point has one fixed
  // name, under which cached code can be found again.
  sha1_update(hash, &variant->key_, variant->key_.size);
  const sha1_digest digest = sha1_final(hash);
  brelvm_cached_code cached;
  if (disk_cache.find) disk_cache.find(disk_cache.cookie, cached, digest);

  brelvm_built_module built = brelvm_load_or_compile(name, cached, [&](jit_module_state& module) {
    // The code is as it is written, with nothing for the optimiser to do, and made quickly it runs as fast.
    module.quick = true;
    module.perf_flags |= BRELVM_PERF_NO_OPT;
    setup_generator(module, variant->key_).generate(LP_SETUP_ENTRY);
  });
  pass.compiled = built.fresh;
  if (!built.compiled) return nullptr;
  if (built.fresh && disk_cache.insert) disk_cache.insert(disk_cache.cookie, cached, digest);
  variant->module_ = std::move(built.module);
  variant->function_ = variant->module_->function_address<lp_setup_variant_fn>(LP_SETUP_ENTRY);
  variant->module_->free_ir();
  // The move is spelled out because a conditional expression does not move a local by itself.
  return variant->function_ ? std::move(variant) : nullptr;
}

const lp_setup_variant* lp_setup_variants::get(const lp_setup_variant_key& key, function_ref<void()> finish_rendering) {
  const auto found = std::ranges::find(variants_, key, [](const auto& variant) { return variant->key(); });
  if (found != variants_.end()) {
    // Splicing relinks the node without moving the variant, so pointers handed out earlier stay
    // valid until that variant is culled.
    variants_.splice(variants_.begin(), variants_, found);
    return variants_.front().get();
  }

  // Culling in batches makes the wait rare: at 64 variants, 16 go from the least recently used
  // end, and the new one makes 49.
  if (variants_.size() >= max_variants) {
    finish_rendering();
    for (size_t i = 0; i < culled_at_once && !variants_.empty(); ++i) variants_.pop_back();
  }
  std::unique_ptr<lp_setup_variant> variant = lp_setup_variant::create(key, disk_cache_);
  // Failure is not remembered, so the next call with this key tries again.
  if (!variant) return nullptr;
  variants_.push_front(std::move(variant));
  return variants_.front().get();
}

}  // namespace brelind
