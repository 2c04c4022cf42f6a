// The operands of the TGSI builder: token operands with the modifiers that make one from another.
// They are plain values, and each modifier returns a changed copy: `ureg_src(temp).scalar(TGSI_SWIZZLE_W).negated()`.
#pragma once

#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/tokens.h"

namespace brelind {

// What sources and destinations share. The default operand is in file NULL.
template <class Self, class Register>
struct ureg_operand : tgsi_operand<Register> {
  uint16_t array_id = 0;  // of the array that holds the register

  tgsi_file file() const { return this->reg.file; }
  int index() const { return this->reg.index; }

  [[nodiscard]] Self offset_by(int registers) const {
    Self result = self();
    result.reg.index += registers;
    return result;
  }

  // Adds the x channel of the source `address` to the index.
  [[nodiscard]] Self indexed_by(const tgsi_src_operand& address) const {
    Self result = self();
    result.reg.indirect = true;
    result.indirect = as_address(address.reg);
    return result;
  }

  [[nodiscard]] Self in_dimension(int outer_index) const {
    Self result = self();
    result.reg.has_dimension = true;
    result.dimension = {.index = outer_index};
    return result;
  }

  [[nodiscard]] Self in_dimension(int outer_index, const tgsi_src_operand& address) const {
    Self result = in_dimension(outer_index);
    result.dimension.indirect = true;
    result.dimension_indirect = as_address(address.reg);
    return result;
  }

 protected:
  ureg_operand() = default;
  ureg_operand(tgsi_file file, int index, unsigned array) : array_id(uint16_t(array)) {
    this->reg.file = file;
    this->reg.index = index;
  }
  template <class Other, class OtherRegister>
  explicit ureg_operand(const ureg_operand<Other, OtherRegister>& other)
      : ureg_operand(other.file(), other.index(), other.array_id) {
    this->reg.indirect = other.reg.indirect;
    this->reg.has_dimension = other.reg.has_dimension;
    this->indirect = other.indirect;
    this->dimension = other.dimension;
    this->dimension_indirect = other.dimension_indirect;
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  static tgsi_indirect as_address(const tgsi_src_register& source) {
    return {.file = source.file, .index = source.index, .swizzle = source.swizzle_x};
  }
};

struct ureg_dst : ureg_operand<ureg_dst, tgsi_dst_register> {
  bool saturate = false;

  ureg_dst() = default;
  ureg_dst(tgsi_file file, int index, unsigned array = 0) : ureg_operand(file, index, array) {}
  template <class Source>
  explicit ureg_dst(const ureg_operand<Source, tgsi_src_register>& source) : ureg_operand(source) {}

  // Narrows the write mask.
  [[nodiscard]] ureg_dst masked(unsigned channels) const {
    ureg_dst result = *this;
    result.reg.write_mask &= channels;
    return result;
  }

  [[nodiscard]] ureg_dst saturated() const {
    ureg_dst result = *this;
    result.saturate = true;
    return result;
  }
};

struct ureg_src : ureg_operand<ureg_src, tgsi_src_register> {
  ureg_src() = default;
  ureg_src(tgsi_file file, int index, unsigned array = 0) : ureg_operand(file, index, array) {}
  // Reads the whole register.
  ureg_src(const ureg_dst& destination) : ureg_operand(destination) {}

  // Selects among the channels that the present swizzle gives.
  [[nodiscard]] ureg_src swizzled(unsigned x, unsigned y, unsigned z, unsigned w) const {
    ureg_src result = *this;
    result.reg.swizzle_x = tgsi_src_swizzle(reg, x);
    result.reg.swizzle_y = tgsi_src_swizzle(reg, y);
    result.reg.swizzle_z = tgsi_src_swizzle(reg, z);
    result.reg.swizzle_w = tgsi_src_swizzle(reg, w);
    return result;
  }
  [[nodiscard]] ureg_src scalar(unsigned channel) const { return swizzled(channel, channel, channel, channel); }

  [[nodiscard]] ureg_src negated() const {
    ureg_src result = *this;
    result.reg.negate = !reg.negate;
    return result;
  }

  [[nodiscard]] ureg_src absolute() const {
    ureg_src result = *this;
    result.reg.absolute = true;
    result.reg.negate = false;
    return result;
  }

  tgsi_texture_offset as_texture_offset() const {
    return {reg.index, reg.file, reg.swizzle_x, reg.swizzle_y, reg.swizzle_z};
  }
};

}  // namespace brelind
