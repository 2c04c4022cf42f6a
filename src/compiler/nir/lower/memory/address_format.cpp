/*
 * Emits the arithmetic on pointers for the different address layouts, so that callers need not
 * know how base, index and offset are packed. A table indexed by the format gives the size and
 * null value. The builders then work on the offset component, on the low 32 bits of a packed value
 * or on the address as a whole, and subtraction goes through addr_to_offset or addr_to_global
 * where a format has an offset component. No state is kept between calls.
 */
#include "compiler/nir/lower/memory/address_format.h"

namespace brelind {

namespace {

struct format_info {
  uint8_t bit_size;
  uint8_t num_components;
  bool null_is_zero;  // otherwise all ones
};

// Indexed by the enum's value, so the rows must keep its order. The assertion below checks just
// their number, and two swapped rows would still build.
constexpr format_info formats[] = {
    {32, 1, true},  {64, 1, true},  {32, 2, true}, {32, 4, true},  {32, 4, true},  {32, 2, false},
    {64, 1, false}, {32, 3, false}, {64, 1, true}, {32, 1, false}, {64, 1, false}, {32, 1, false},
};
static_assert(std::size(formats) == nir_address_format_logical + 1);

constexpr unsigned generic_tag_shift = 62;
// Tag 0 is left for ordinary global addresses, so the four values of the two top bits are all
// taken.
constexpr uint64_t generic_tag_shared = 1, generic_tag_scratch = 2, generic_tag_high_global = 3;

// The formats that keep their offset in the last of several components.
bool has_offset_component(nir_address_format format) {
  // The excluded format has two components, but they are the halves of one 64-bit address.
  return formats[format].num_components > 1 && format != nir_address_format_2x32bit_global;
}

// No carry leaves the low half, so an index or a tag in the high half survives even when the
// offset wraps.
nir_def* add_to_low_half(nir_builder& b, nir_def* addr, nir_def* offset) {
  return b.pack_64_2x32_split(b.iadd(b.unpack_64_2x32_split_x(addr), b.u2u(offset, 32)),
                              b.unpack_64_2x32_split_y(addr));
}

}  // namespace

unsigned nir_address_format_bit_size(nir_address_format format) { return formats[format].bit_size; }

unsigned nir_address_format_num_components(nir_address_format format) { return formats[format].num_components; }

// The span points at static data and stays valid after the call. The widest format with an
// all-ones null has three components, which is why `ones32` needs no fourth.
std::span<const nir_const_value> nir_address_format_null_value(nir_address_format format) {
  static constexpr nir_const_value zeros[4] = {}, ones32[3] = {{UINT32_MAX}, {UINT32_MAX}, {UINT32_MAX}},
                                   ones64[1] = {{UINT64_MAX}};
  const format_info& info = formats[format];
  return {info.null_is_zero ? zeros : info.bit_size == 64 ? ones64 : ones32, info.num_components};
}

// The mode matters for the generic format alone. The comparison relies on the enum listing the
// flat formats first.
bool nir_address_format_is_global(nir_address_format format, nir_variable_mode mode) {
  if (format == nir_address_format_62bit_generic) return mode == nir_var_mem_global;
  return format <= nir_address_format_64bit_bounded_global;
}

bool nir_address_format_is_offset(nir_address_format format, nir_variable_mode mode) {
  if (format == nir_address_format_62bit_generic) return mode != nir_var_mem_global;
  return format == nir_address_format_32bit_offset || format == nir_address_format_32bit_offset_as_64bit;
}

unsigned nir_address_format_offset_bit_size(nir_address_format format) {
  const bool is_packed =
      format == nir_address_format_32bit_index_offset_pack64 || format == nir_address_format_32bit_offset_as_64bit;
  // Both formats occupy 64 bits but do their offset arithmetic in 32.
  return is_packed ? 32 : formats[format].bit_size;
}

nir_def* nir_build_addr_iadd(nir_builder& b, nir_def* addr, nir_address_format format, nir_variable_mode modes,
                             nir_def* offset) {
  if (has_offset_component(format)) {
    // Base, size or index in the other components pass through unchanged.
    const unsigned last = addr->num_components - 1;
    return b.replace_component(addr, last, b.iadd(b.channel(addr, last), offset));
  }
  switch (format) {
    case nir_address_format_2x32bit_global: {
      // A sum smaller than its first operand has wrapped: 0xfffffff0 plus 0x20 gives 0x10, so 1 is
      // carried into the high half.
      nir_def* low = b.iadd(b.channel(addr, 0), offset);
      return b.vec({low, b.iadd(b.channel(addr, 1), b.b2i32(b.ult(low, b.channel(addr, 0))))});
    }
    case nir_address_format_32bit_index_offset_pack64: return add_to_low_half(b, addr, offset);
    // Narrowing first makes the sum wrap at 32 bits, and widening leaves the high half zero.
    case nir_address_format_32bit_offset_as_64bit: return b.u2u64(b.iadd(b.u2u32(addr), offset));
    case nir_address_format_62bit_generic:
      // If the pointer can be only shared or temporary memory, the sum stays in the low half and
      // cannot disturb the tag. Once global memory is possible, a carry has to reach the high
      // half, so the full 64 bits are added.
      if (!(modes & ~(nir_var_shader_temp | nir_var_function_temp | nir_var_mem_shared)))
        return add_to_low_half(b, addr, offset);
      [[fallthrough]];
    default: return b.iadd(addr, offset);
  }
}

nir_def* nir_build_addr_iadd_imm(nir_builder& b, nir_def* addr, nir_address_format format, nir_variable_mode modes,
                                 int64_t offset) {
  if (!offset) return addr;
  return nir_build_addr_iadd(b, addr, format, modes, b.imm_int(offset, nir_address_format_offset_bit_size(format)));
}

nir_def* nir_build_addr_ieq(nir_builder& b, nir_def* x, nir_def* y, nir_address_format format) {
  auto significant = [&](nir_def* addr) {
    switch (format) {
      // Component 2 has no meaning in this layout, so a difference there must not make equal
      // pointers unequal.
      case nir_address_format_64bit_global_32bit_offset: return b.swizzle(addr, {0, 1, 3});
      case nir_address_format_32bit_index_offset_pack64: return b.unpack_64_2x32(addr);
      case nir_address_format_32bit_offset_as_64bit: return b.u2u32(addr);
      default: return addr;
    }
  };
  return b.ball_iequal(significant(x), significant(y));
}

nir_def* nir_build_addr_isub(nir_builder& b, nir_def* x, nir_def* y, nir_address_format format) {
  if (format == nir_address_format_32bit_offset_as_64bit) return b.u2u64(b.isub(b.u2u32(x), b.u2u32(y)));
  if (!has_offset_component(format)) return b.isub(x, y);
  // The generic format, the one whose answer needs a mode, has a single component and never gets
  // here, so nir_var_none will do. Formats with an index subtract offsets alone, which has a
  // meaning just for pointers into the same buffer.
  const auto position = nir_address_format_is_global(format, nir_var_none) ? addr_to_global : addr_to_offset;
  return b.isub(position(b, x, format), position(b, y, format));
}

nir_def* addr_to_index(nir_builder& b, nir_def* addr, nir_address_format format) {
  if (format == nir_address_format_32bit_index_offset_pack64) return b.unpack_64_2x32_split_y(addr);
  return b.trim(addr, format == nir_address_format_vec2_index_32bit_offset ? 2 : 1);
}

nir_def* addr_to_offset(nir_builder& b, nir_def* addr, nir_address_format format) {
  if (format == nir_address_format_32bit_index_offset_pack64) return b.unpack_64_2x32_split_x(addr);
  // Narrowing a generic address to 32 bits also drops its tag.
  return has_offset_component(format) ? b.channel(addr, addr->num_components - 1) : b.u2u(addr, 32);
}

nir_def* addr_to_global(nir_builder& b, nir_def* addr, nir_address_format format) {
  // Only the formats with a 64-bit base add their offset to it; a buffer index is no part of an address.
  const bool has_base_and_offset =
      format == nir_address_format_64bit_global_32bit_offset || format == nir_address_format_64bit_bounded_global;
  if (!has_base_and_offset) return addr;
  // The offset is zero-extended, so 0xffffffff moves almost 4 GiB forward rather than one byte
  // back.
  return b.iadd(b.pack_64_2x32(b.trim(addr, 2)), b.u2u64(addr_to_offset(b, addr, format)));
}

nir_def* addr_is_in_bounds(nir_builder& b, nir_def* addr, unsigned size) {
  // Compared without adding to the offset, which could wrap an access far beyond the bound back inside it.
  nir_def *offset = b.channel(addr, 3), *bound = b.channel(addr, 2);
  // With bound 16 and size 4, offset 12 passes because 4 bytes remain, and offset 14 fails with 2.
  // The first comparison is needed because bound - offset wraps to a large number when the offset
  // is past the bound.
  return b.iand(b.ult(offset, bound), b.uge(b.isub(bound, offset), b.imm_int(size)));
}

uint64_t nir_generic_address_tag(nir_variable_mode mode) {
  if (mode == nir_var_mem_global) return 0;
  return (mode == nir_var_mem_shared ? generic_tag_shared : generic_tag_scratch) << generic_tag_shift;
}

nir_def* build_runtime_addr_mode_check(nir_builder& b, nir_def* addr, nir_variable_mode mode) {
  nir_def* tag = b.ushr(addr, generic_tag_shift);
  nir_def* matches = b.ieq(tag, nir_generic_address_tag(mode) >> generic_tag_shift);
  // Global memory owns two tags, 0 and 3, so either one counts as a match.
  return mode == nir_var_mem_global ? b.ior(matches, b.ieq(tag, generic_tag_high_global)) : matches;
}

}  // namespace brelind
