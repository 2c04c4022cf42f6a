/*
 * Does for TGSI tokens what smooth lines, smooth points and polygon stipple need, by streaming
 * them through a transform. `run` scans the shader first, and the scan result then doubles as the
 * allocator of new registers. The prolog declares what is added and computes the coverage or the
 * stipple test ahead of the shader's own instructions. For lines and points, colour writes are
 * then diverted to temporaries, and the epilog writes them out with alpha scaled. The index
 * returned is a generic input's for lines and points, and a sampler unit for stipple.
 */
#include <algorithm>
#include <bit>
#include <optional>

#include "compiler/tgsi/builder/operand.h"
#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/transform.h"
#include "pipe/draw/fragment/rewrites.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned x = TGSI_SWIZZLE_X, y = TGSI_SWIZZLE_Y, z = TGSI_SWIZZLE_Z, w = TGSI_SWIZZLE_W;

ureg_dst channel(ureg_dst destination, unsigned index) { return destination.masked(1 << index); }

// Adds registers above those that the shader declares.
class rewrite : public tgsi_transform_state {
 public:
  // Empty tokens mean that the scan failed or the rewrite does not apply. An object serves one
  // run, since the register counts, `index_` and the diverted colours are state of that run.
  draw_rewritten_tokens run(const tgsi_token* tokens) {
    if (!tgsi_scan_tokens(tokens, &info_) || !applies()) return {};
    tgsi_tokens result = tgsi_transform_tokens(tokens, *this);
    // Read only after the transform, as it is the prolog that sets `index_`.
    return {std::move(result), index_};
  }

 protected:
  virtual bool applies() const { return true; }

  ureg_src declare(tgsi_file file, tgsi_decl_record declaration = {}) {
    // Raising the maximum reserves the register: if the shader's temporaries end at 3, successive
    // calls give 4, 5 and so on. An unused file has a maximum of -1 and starts at 0.
    return declare_at(file, ++info_.file_max[file], declaration);
  }

  ureg_src declare_at(tgsi_file file, unsigned index, tgsi_decl_record declaration = {}) {
    declaration.head.file = file;
    declaration.range = {index, index};
    emit(declaration);
    return {file, int(index)};
  }

  // System values are not interpolated, so only a true input carries an interpolation, linear in
  // window space.
  ureg_src declare_input(tgsi_file file, tgsi_semantic semantic, unsigned index) {
    return declare(file, {.head = {.has_semantic = true, .has_interpolation = file == TGSI_FILE_IN},
                          .interpolation = {TGSI_INTERPOLATE_LINEAR},
                          .semantic = {semantic, index}});
  }

  ureg_src immediate(std::array<float, 4> values) {
    emit(tgsi_imm_record{.data = std::bit_cast<std::array<uint32_t, 4>>(values)});
    return {TGSI_FILE_IMM, int(info_.immediate_count++)};
  }

  static tgsi_inst_record instruction(tgsi_opcode opcode, const ureg_dst& destination,
                                      std::initializer_list<ureg_src> sources) {
    tgsi_inst_record record = {
        .head = {.opcode = opcode, .saturate = destination.saturate, .src_count = unsigned(sources.size())}};
    record.dst[0] = destination;
    std::ranges::copy(sources, record.src.begin());
    return record;
  }

  void op(tgsi_opcode opcode, const ureg_dst& destination, std::initializer_list<ureg_src> sources) {
    emit(instruction(opcode, destination, sources));
  }

  // KILL_IF discards where a component is below zero, hence the negation; a value of exactly zero
  // keeps the fragment.
  void discard_if_positive(const ureg_src& value) {
    tgsi_inst_record record = instruction(TGSI_OPCODE_KILL_IF, {}, {value.negated()});
    // `instruction` fills in a destination, but KILL_IF writes none.
    record.head.dst_count = 0;
    emit(record);
  }

  tgsi_scan_result info_;
  unsigned index_ = 0;
};

// Holds the colours whose alpha the coverage scales back in temporaries, and scales it at the end: every colour's, or
// only that of colour 0.
class coverage_rewrite : public rewrite {
 protected:
  explicit coverage_rewrite(bool scales_every_color) : scales_every_color_(scales_every_color) {}

 private:
  // Leaves the coverage in w.
  virtual void compute_coverage(ureg_src input, ureg_dst result) = 0;

  void prolog() final {
    // One past the highest generic index that the shader reads: 5 after 0 and 4, or 0 if it reads
    // none.
    for (unsigned i = 0; i < info_.input_count; ++i)
      if (info_.input_semantic[i] == TGSI_SEMANTIC_GENERIC)
        index_ = std::max(index_, info_.input_semantic_index[i] + 1u);
    const ureg_src input = declare_input(TGSI_FILE_IN, TGSI_SEMANTIC_GENERIC, index_);
    coverage_ = declare(TGSI_FILE_TEMP);
    for (unsigned i = 0; i < info_.output_count; ++i)
      if (info_.output_semantic[i] == TGSI_SEMANTIC_COLOR && (scales_every_color_ || !info_.output_semantic_index[i]))
        colors_[i] = declare(TGSI_FILE_TEMP);
    compute_coverage(input, ureg_dst(coverage_));
  }

  // The shader's reads of a colour output see what it wrote there.
  template <typename operand>
  void redirect(operand& value) const {
    // Registers outside the table keep their operand, and so do outputs that have no temporary,
    // such as depth.
    if (value.reg.file != TGSI_FILE_OUT || value.reg.index < 0 || unsigned(value.reg.index) >= colors_.size()) return;
    if (const std::optional<ureg_src>& color = colors_[value.reg.index])
      value.reg.file = TGSI_FILE_TEMP, value.reg.index = color->index();
  }

  void on_instruction(tgsi_inst_record& record) final {
    for (tgsi_dst_operand& destination : record.destinations()) redirect(destination);
    for (tgsi_src_operand& source : record.sources()) redirect(source);
    emit(record);
  }

  // Scaling waits until here because the shader may write a colour several times, in parts, or
  // read it back, and the coverage must be applied once. The multiplication takes the coverage
  // from w, where `compute_coverage` has to leave it.
  void epilog() final {
    for (unsigned i = 0; i < info_.output_count; ++i) {
      if (!colors_[i]) continue;
      const ureg_dst output(TGSI_FILE_OUT, i);
      op(TGSI_OPCODE_MOV, output.masked(TGSI_WRITEMASK_XYZ), {*colors_[i]});
      op(TGSI_OPCODE_MUL, channel(output, w), {*colors_[i], coverage_});
    }
  }

  const bool scales_every_color_;
  ureg_src coverage_;
  std::array<std::optional<ureg_src>, PIPE_MAX_SHADER_OUTPUTS> colors_;  // by output register, for each colour scaled
};

class aaline_rewrite final : public coverage_rewrite {
 public:
  aaline_rewrite() : coverage_rewrite(true) {}

 private:
  // Across the line the coverage is y - |x|, along it w - |z|, each clamped to 0..1, and the
  // second also limited to 2w - 1. For an input of (0.25, 1, 0, 0.75) that is 0.75 across and
  // min(0.75, 0.5) = 0.5 along, so 0.375 in all.
  void compute_coverage(ureg_src line, ureg_dst result) override {
    const ureg_src constants = immediate({2, -1}), value = result;
    op(TGSI_OPCODE_ADD, result.masked(TGSI_WRITEMASK_X | TGSI_WRITEMASK_Z).saturated(),
       {line.swizzled(y, y, w, w), line.swizzled(x, x, z, z).absolute().negated()});
    // A line shorter than a pixel covers no more than its length.
    op(TGSI_OPCODE_MAD, channel(result, y), {line.scalar(w), constants.scalar(x), constants.scalar(y)});
    op(TGSI_OPCODE_MIN, channel(result, z), {value.scalar(z), value.scalar(y)});
    op(TGSI_OPCODE_MUL, channel(result, w), {value.scalar(x), value.scalar(z)});
  }
};

class aapoint_rewrite final : public coverage_rewrite {
 public:
  aapoint_rewrite() : coverage_rewrite(false) {}

 private:
  void compute_coverage(ureg_src point, ureg_dst result) override {
    const ureg_src value = result, inner = point.scalar(z), rim = point.scalar(w);
    // The squared distance from the centre, on the same scale as `inner` and `rim`.
    op(TGSI_OPCODE_DP2, channel(result, x), {point, point});
    op(TGSI_OPCODE_ADD, channel(result, y), {rim, value.scalar(x).negated()});
    // Discards where `rim` minus the squared distance is negative, which is outside the circle; on
    // the rim itself the fragment stays.
    discard_if_positive(value.scalar(y).negated());
    op(TGSI_OPCODE_ADD, channel(result, z), {rim, inner.negated()});
    op(TGSI_OPCODE_RCP, channel(result, z), {value.scalar(z)});
    // The fade between the two radii: with `inner` 0.5, `rim` 1 and a squared distance of 0.75, it
    // is 0.25 * 2 = 0.5. It has to come before the next step, which reuses y.
    op(TGSI_OPCODE_MUL, channel(result, w).saturated(), {value.scalar(y), value.scalar(z)});
    // Inside the fully covered disc, which fills the whole circle of a point of a pixel or less.
    op(TGSI_OPCODE_SLE, channel(result, y), {value.scalar(x), inner});
    // CMP picks its second operand where the first is negative, so inside the disc the coverage is
    // `rim`. That also replaces the fade when `inner` equals `rim` and the reciprocal had no
    // finite value.
    op(TGSI_OPCODE_CMP, channel(result, w), {value.scalar(y).negated(), rim, value.scalar(w)});
  }
};

class pstipple_rewrite final : public rewrite {
 public:
  pstipple_rewrite(tgsi_file position_file, bool rows_upward)
      : position_file_(position_file), rows_upward_(rows_upward) {}

 private:
  ureg_src position() {
    const auto semantics = position_file_ == TGSI_FILE_IN
                               ? std::span(info_.input_semantic).first(info_.input_count)
                               : std::span(info_.system_value_semantic).first(info_.system_value_count);
    // A register that is not declared also reads as the position.
    for (unsigned i = 0; i < semantics.size(); ++i)
      if (semantics[i] == TGSI_SEMANTIC_POSITION && info_.file_mask[position_file_] >> i % 32 & 1)
        return {position_file_, int(i)};
    // The shader does not read its position, so a register for it is added.
    return declare_input(position_file_, TGSI_SEMANTIC_POSITION, 0);
  }

  // A unit counts as used if either a sampler or a sampler view sits there, since the stipple
  // texture needs both at one number.
  uint32_t units_used() const { return info_.file_mask[TGSI_FILE_SAMP] | info_.file_mask[TGSI_FILE_SVIEW]; }

  // There is a free unit for the stipple sampler.
  bool applies() const override { return units_used() != bit_mask(PIPE_MAX_SAMPLERS); }

  ureg_src declare_sampler() {
    // The lowest free unit: with 0, 1 and 3 in use it is 2. `applies` has made sure that there is
    // one.
    index_ = std::countr_one(units_used());
    constexpr tgsi_return_type type = TGSI_RETURN_TYPE_FLOAT;
    // A view is declared only if the shader declares views itself; otherwise the sampler and the
    // texture target of the lookup are enough.
    if (info_.file_max[TGSI_FILE_SVIEW] >= 0)
      declare_at(TGSI_FILE_SVIEW, index_, {.sampler_view = {TGSI_TEXTURE_2D, type, type, type, type}});
    return declare_at(TGSI_FILE_SAMP, index_);
  }

  void prolog() override {
    // The declarators run from left to right, and all three declarations go out before the first
    // instruction.
    const ureg_src window = position(), sampler = declare_sampler(), texel = declare(TGSI_FILE_TEMP);
    // The centre of the pixel, whatever the shader's convention for it.
    constexpr float step = 1.0f / DRAW_STIPPLE_SIZE;
    // Rows counted from the bottom step backwards through the pattern: row 0 lands half a step
    // below zero, which wraps to the last row under a repeating sampler.
    const float row_step = rows_upward_ ? -step : step;
    const ureg_src scale = immediate({step, row_step, 0, 0}), centre = immediate({step / 2, row_step / 2, 0, 0});
    op(TGSI_OPCODE_FLR, ureg_dst(texel), {window});
    op(TGSI_OPCODE_MAD, ureg_dst(texel), {texel, scale, centre});
    // One temporary serves for both the coordinate and the texel, as the coordinate is not needed
    // after the lookup.
    tgsi_inst_record lookup = instruction(TGSI_OPCODE_TEX, ureg_dst(texel), {texel, sampler});
    lookup.head.has_texture = true;
    lookup.texture.target = TGSI_TEXTURE_2D;
    emit(lookup);
    discard_if_positive(texel.scalar(w));
  }

  const tgsi_file position_file_;
  const bool rows_upward_;
};

}  // namespace

draw_rewritten_tokens aaline_create_fragment_shader(const tgsi_token* tokens) { return aaline_rewrite().run(tokens); }

draw_rewritten_tokens aapoint_create_fragment_shader(const tgsi_token* tokens) { return aapoint_rewrite().run(tokens); }

draw_rewritten_tokens pstipple_create_fragment_shader(const tgsi_token* tokens, bool position_is_system_value,
                                                      bool rows_upward) {
  return pstipple_rewrite(position_is_system_value ? TGSI_FILE_SV : TGSI_FILE_IN, rows_upward).run(tokens);
}

}  // namespace brelind
