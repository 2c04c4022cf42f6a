/*
 * Emits vector code that tests one sample's depth and stencil and merges the updates into the
 * pixel words. Depth is compared first, because its result picks the operation of each stencil
 * face. Both updates gather in a local copy of the words, which one store puts back. The key
 * decides which steps are generated, the lane masks whom they affect at run time.
 */
#include "drivers/lanepipe/codegen/depth_stencil.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/convert.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned word_bits = 32;
constexpr int max_stencil = UINT8_MAX;

// Signed where the top bit is free, since those comparisons are the cheaper ones.
jit_value read_field(std::span<const jit_value> words, const format_channel& channel) {
  const jit_value field =
      brelvm_vec_bit_field(words[channel.shift / word_bits], channel.shift % word_bits, channel.size);
  return channel.type == FORMAT_TYPE_FLOAT ? field.as_float() : channel.size < word_bits ? field.as_int() : field;
}

void write_field(std::span<jit_value> words, const format_channel& channel, const jit_value& value,
                 const jit_value& lanes) {
  jit_value& word = words[channel.shift / word_bits];
  const unsigned shift = channel.shift % word_bits;
  // `value` is not cut to the channel's size, so it must fit, or its extra bits would spill into
  // the field above.
  word = brelvm_vec_select(lanes, (word & ~bit_range(shift, channel.size)) | value.as_uint() << shift, word);
}

jit_value apply_stencil_op(pipe_stencil_op op, const jit_value& value, const jit_value& reference) {
  switch (op) {
    case PIPE_STENCIL_OP_KEEP: break;
    case PIPE_STENCIL_OP_ZERO: return value.like(0);
    case PIPE_STENCIL_OP_REPLACE: return value.like(reference);
    case PIPE_STENCIL_OP_INCR: return brelvm_vec_min(value + 1, max_stencil);
    // Needs a signed `value`: 0 - 1 gives -1, which the maximum lifts back to 0.
    case PIPE_STENCIL_OP_DECR: return brelvm_vec_max(value - 1, 0);
    case PIPE_STENCIL_OP_INCR_WRAP: return value + 1;
    case PIPE_STENCIL_OP_DECR_WRAP: return value - 1;
    case PIPE_STENCIL_OP_INVERT: return ~value;
  }
  return value;
}

struct stencil_outcome {
  jit_value passed, value;
};

stencil_outcome run_stencil_face(const pipe_stencil_state& face, const jit_value& stored, const jit_value& reference,
                                 const jit_value& depth_passed) {
  const jit_value passed =
      brelvm_vec_compare_ordered(face.func, stored.like(reference) & face.valuemask, stored & face.valuemask);
  const auto after = [&](pipe_stencil_op op) { return apply_stencil_op(op, stored, reference); };
  const jit_value value = brelvm_vec_select(
      passed, brelvm_vec_select(depth_passed, after(face.zpass_op), after(face.zfail_op)), after(face.fail_op));
  // Bits outside the write mask keep their stored value. This also trims the wrapping operations:
  // under mask 0xff, 255 + 1 = 256 becomes 0, and 0 - 1 = -1 becomes 255.
  return {passed, brelvm_vec_select_bitwise(stored.like(face.writemask), value, stored)};
}

bool changes_stencil(const pipe_stencil_state& face) {
  return face.enabled && face.writemask &&
         (face.fail_op != PIPE_STENCIL_OP_KEEP || face.zfail_op != PIPE_STENCIL_OP_KEEP ||
          face.zpass_op != PIPE_STENCIL_OP_KEEP);
}

}  // namespace

bool lp_writes_stencil(const lp_fs_state_key& key) { return std::ranges::any_of(key.stencil, changes_stencil); }

jit_value lp_gen_depth_stencil_test(const lp_fs_state_key& key, const lp_stored_pixels& buffer,
                                    const lp_depth_stencil_inputs& fragment, const jit_value& lanes, bool write) {
  const format_description& format = buffer.format();
  std::vector<jit_value> words = buffer.words();
  const jit_value covered = lanes.to_bool();
  // Starting as passed makes the stencil faces choose zpass_op when there is no depth test.
  jit_value passed = covered.like(-1), depth;
  if (key.depth_enabled) {
    const format_channel& channel = format.channel[format.swizzle[0]];
    const jit_value stored = read_field(words, channel), incoming = fragment.depth.broadcast(stored.length());
    // Compared in the buffer's own units: for a 24-bit channel 1.0 becomes 16777215, the same
    // number that is written back.
    depth = stored.like(stored.type().floating ? incoming : brelvm_float_to_unorm(incoming, channel.size));
    passed = brelvm_vec_compare_ordered(key.depth_func, depth, stored);
  }

  if (key.stencil[0].enabled) {
    const format_channel& channel = format.channel[format.swizzle[1]];
    const jit_value stored = read_field(words, channel);
    stencil_outcome outcome = run_stencil_face(key.stencil[0], stored, fragment.stencil_refs[0], passed);
    // Without a second face, the first serves both facings.
    if (key.stencil[1].enabled) {
      const stencil_outcome back = run_stencil_face(key.stencil[1], stored, fragment.stencil_refs[1], passed);
      outcome = {brelvm_vec_select(fragment.front_facing, outcome.passed, back.passed),
                 brelvm_vec_select(fragment.front_facing, outcome.value, back.value)};
    }
    passed &= outcome.passed;
    // Covered lanes that fail are written too, since fail_op and zfail_op also update the stencil.
    if (lp_writes_stencil(key)) write_field(words, channel, outcome.value, covered);
  }

  passed &= covered;
  // Only for lanes that passed both tests. `depth` has a value only after the depth test, so
  // depth_writemask requires depth_enabled.
  if (key.depth_writemask) write_field(words, format.channel[format.swizzle[0]], depth, passed);
  if (write && (key.depth_writemask || lp_writes_stencil(key))) buffer.store(words);
  return passed;
}

}  // namespace brelind
