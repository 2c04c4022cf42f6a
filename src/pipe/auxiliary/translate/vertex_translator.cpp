/*
 * Chooses once, when a translator is made, how an attribute gets to the output: copied as bytes,
 * unpacked straight into place, or unpacked into a color_union that emit() then encodes. Binding
 * reduces a buffer to a start pointer, a stride and a last index in the slots that read it, and
 * the runs clamp to that index. Slots start out bound to zeros, so a run before any binding is
 * defined. If generated code exists, it receives the same bindings and takes over both kinds of
 * run; the loops here are the fallback. The cache owns one translator for a key.
 */
#include "pipe/auxiliary/translate/vertex_translator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "pipe/auxiliary/translate/codegen_translator.h"
#include "pipe/interface/state.h"
#include "util/format/queries.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// As long as the largest attribute, four doubles.
constexpr std::byte zeros[32] = {};

// Accepts just what emit() can write: arrays, whose channels are copied as whole bytes, and packed
// formats of exactly 32 bits, because emit() stores a full 32-bit word. A packed 16-bit format is
// refused, since that store would overrun it.
bool can_emit(const format_description& format) {
  const format_channel& channel = format.first_real();
  if (format.layout != FORMAT_LAYOUT_PLAIN || format.colorspace != FORMAT_COLORSPACE_RGB || format.is_mixed)
    return false;
  // Packed floats are refused: channel_bits() knows the sizes 16, 32 and 64, and an 11-bit field
  // would get the low bits of a 32-bit float.
  if (channel.type == FORMAT_TYPE_FLOAT) return format.is_array;
  return channel.type != FORMAT_TYPE_FIXED && channel.size <= 32 && (format.is_array || format.block_bits == 32);
}

// Pure integers stay integers, of a kind and size that hold them, or become floats.
bool keeps_integers(const format_description& in, const format_description& out) {
  if (in.first_real().pure_integer && out.first_real().type == FORMAT_TYPE_FLOAT) return true;
  // Compares just the channels both formats have. R8_UINT to R32G32_UINT passes on channel 0,
  // while R32_UINT to R16_UINT fails on size. Inputs that are not pure integers skip the loop.
  for (unsigned i = 0; in.first_real().pure_integer && i < std::min(in.channel_count, out.channel_count); ++i)
    if (out.channel[i].type != in.channel[i].type || out.channel[i].size < in.channel[i].size) return false;
  return true;
}

// Whether the unpacked integers must be turned into numbers before they are stored.
bool integers_to_floats(const format_description& in, const format_description& out) {
  // Also true for scaled and normalized outputs. channel_bits() reads the float member for them,
  // and would otherwise take the integer's bits for a float.
  return in.first_real().pure_integer && !out.first_real().pure_integer;
}

// A normalized channel rounds to nearest even and saturates, as GL converts floats to fixed point; the product is
// taken in single precision for channels that a float holds exactly, as generated code takes it. Otherwise towards
// zero: a packed field saturates; a whole byte, short or word keeps the low bits of a result that is too large.
uint64_t to_integer_channel(float value, const format_channel& channel, bool saturate) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  // For 8 bits this gives 255 unsigned and 127 signed. The lowest signed value is then -127 if
  // normalized, else -128.
  const double highest = (uint64_t{1} << (channel.size - is_signed)) - 1;
  const double lowest = !is_signed ? 0 : channel.normalized ? -highest : -highest - 1;
  if (channel.normalized) {
    // With 8 unsigned bits, 0.5 becomes 127.5 and rounds to 128. A NaN fails the comparison with
    // `lowest` below and so becomes `lowest`.
    const double scaled = channel.size <= 16 ? double(value * float(highest)) : double(value) * highest;
    return uint64_t(int64_t(std::nearbyint(scaled > lowest ? std::min(scaled, highest) : lowest)));
  }
  double scaled = value;
  if (saturate) scaled = scaled > lowest ? std::min(scaled, highest) : lowest;
  // Beyond the limit, or for an unsaturated NaN, the result is INT32_MIN, whose low byte and low
  // word are 0. Within it, 300 stored in an unsigned byte keeps 300 - 256 = 44.
  const double limit = is_signed ? 0x1p31 : 0x1p63;
  return scaled >= -limit && scaled < limit ? int64_t(scaled) : INT32_MIN;
}

uint64_t channel_bits(const color_union& value, int component, const format_description& format,
                      const format_channel& channel) {
  if (channel.pure_integer) return value.ui[component];
  if (channel.type != FORMAT_TYPE_FLOAT) return to_integer_channel(value.f[component], channel, !format.is_array);
  if (channel.size == 64) return std::bit_cast<uint64_t>(double(value.f[component]));
  // A 32-bit float goes out as its own bits, read through the integer member.
  return channel.size == 16 ? float_to_half(value.f[component]) : value.ui[component];
}

void emit(const color_union& value, const format_description& format, std::byte* out) {
  uint32_t word = 0;
  for (unsigned i = 0; i < format.channel_count; ++i) {
    const format_channel& channel = format.channel[i];
    const int component = format.component_of_channel(i);
    // A channel that no component feeds is written as zero bits.
    const uint64_t bits = component < 0 ? 0 : channel_bits(value, component, format, channel);
    if (format.is_array)
      std::memcpy(out + channel.shift / 8, &bits, channel.size / 8);
    else
      word |= (bits & ((1u << channel.size) - 1)) << channel.shift;
  }
  if (!format.is_array) std::memcpy(out, &word, sizeof word);
}

// Whether unpacking alone gives the format's bytes.
bool is_unpacked_form(pipe_format format) {
  // These layouts match the four 32-bit channels that unpacking produces, so run() can unpack into
  // the output without emit(). Integers that must become floats are caught by an earlier branch
  // there.
  return format == PIPE_FORMAT_R32G32B32A32_FLOAT || format == PIPE_FORMAT_R32G32B32A32_UINT ||
         format == PIPE_FORMAT_R32G32B32A32_SINT;
}

}  // namespace

// Defined here because codegen_translator is incomplete in the header, and destroying the
// unique_ptr to it needs the full type.
vertex_translator::vertex_translator() = default;
vertex_translator::~vertex_translator() = default;

std::unique_ptr<vertex_translator> vertex_translator::create(const vertex_translator_key& key,
                                                             vertex_translator_kind kind) {
  auto translator = std::make_unique<vertex_translator>();
  translator->vertex_stride_ = key.vertex_stride;
  for (const vertex_translator_element& element : key.elements) {
    slot& made = translator->slots_.emplace_back(slot{.element = element, .source = zeros});
    const format_description& in = pixel_format_description(element.in_format);
    const format_description& out = pixel_format_description(element.out_format);
    if (element.is_instance_id) {
      // These two formats receive the 32-bit instance number unchanged. With copy_size 0, run()
      // passes it to emit() as a float in the first component, the other three being zero.
      const bool is_raw =
          element.out_format == PIPE_FORMAT_R32_USCALED || element.out_format == PIPE_FORMAT_R32_SSCALED;
      made.copy_size = is_raw ? sizeof(uint32_t) : 0;
    } else if (in.format == out.format && in.block_width == 1 && in.block_bits % 8 == 0) {
      made.copy_size = in.block_bytes();
    } else {
      made.unpack = pixel_format_unpack_description(in.format).unpack_rgba;
      made.to_float = integers_to_floats(in, out);
      made.is_signed = in.first_real().type == FORMAT_TYPE_SIGNED;
      // Checked here so that the runs can call `unpack` without a test and have no failure to
      // report.
      if (!made.unpack || !keeps_integers(in, out)) return nullptr;
    }
    // A plain copy does not go through emit(), so it may use formats that emit() cannot write.
    if (!made.copy_size && !can_emit(out)) return nullptr;
  }
  if (kind == vertex_translator_kind::fastest) translator->generated_ = codegen_translator::create(key);
  // The generated code does not see the slots' defaults, so it is given zeros as well. Its source
  // numbers are the slot indices.
  if (translator->generated_)
    for (unsigned i = 0; i < translator->slots_.size(); ++i) translator->generated_->bind_source(i, zeros, 0, 0);
  return translator;
}

void vertex_translator::bind_source(uint32_t buffer, const void* data, size_t size, uint32_t stride) {
  for (slot& each : slots_) {
    if (each.element.in_buffer != buffer || each.element.is_instance_id) continue;
    // The end of the first element, added in size_t so that a large offset cannot wrap around 32
    // bits.
    const size_t first_end = size_t{each.element.in_offset} + format_block_bytes(each.element.in_format);
    const bool has_element = data && first_end <= size;
    each.source = has_element ? static_cast<const std::byte*>(data) + each.element.in_offset : zeros;
    each.stride = stride;
    // With size 100, offset 4, a 12-byte format and stride 16, first_end is 16 and the last index
    // (100 - 16) / 16 = 5; element 5 ends at byte 96. A zero stride, or no element that fits,
    // gives 0, so the stride cannot lead away from the source.
    each.last_index = has_element && stride ? std::min<size_t>((size - first_end) / stride, UINT32_MAX) : 0;
    if (generated_) generated_->bind_source(&each - slots_.data(), each.source, each.stride, each.last_index);
  }
}

// One attribute at a time, so that each loop does one kind of work.
template <class IndexOf>
void vertex_translator::run(uint32_t count, IndexOf index_of, uint32_t start_instance, uint32_t instance,
                            std::byte* output) const {
  for (const slot& each : slots_) {
    const vertex_translator_element& element = each.element;
    const format_description& out_format = pixel_format_description(element.out_format);
    // One index for the whole run: start instance 10, instance 7 and divisor 3 give 10 + 2 = 12.
    // The sum has 64 bits so that it reaches the clamp below without wrapping.
    const uint64_t instanced_index = element.divisor ? uint64_t{start_instance} + instance / element.divisor : 0;
    const auto for_each_vertex = [&](auto convert) {
      std::byte* out = output + element.out_offset;
      for (uint32_t i = 0; i < count; ++i, out += vertex_stride_) {
        const uint64_t index = element.divisor ? instanced_index : index_of(i);
        convert(each.source + std::min<uint64_t>(index, each.last_index) * each.stride, out);
      }
    };

    // Instance slots come first because they ignore their source; their copy_size just selects the
    // raw store. Among the copies, the one of color_union size has a constant length.
    if (element.is_instance_id && each.copy_size)
      for_each_vertex([&](const std::byte*, std::byte* out) { std::memcpy(out, &instance, sizeof instance); });
    else if (element.is_instance_id)
      for_each_vertex([&](const std::byte*, std::byte* out) { emit({.f = {float(instance)}}, out_format, out); });
    else if (each.copy_size == sizeof(color_union))
      for_each_vertex([&](const std::byte* in, std::byte* out) { std::memcpy(out, in, sizeof(color_union)); });
    else if (each.copy_size)
      for_each_vertex([&](const std::byte* in, std::byte* out) { std::memcpy(out, in, each.copy_size); });
    else if (each.to_float)
      for_each_vertex([&](const std::byte* in, std::byte* out) {
        color_union value;
        each.unpack(&value, in, 1);
        // Converts in place, reading a channel before its storage is overwritten. 0xFFFFFFFF
        // becomes -1 if signed, else 4294967296, the nearest float.
        for (unsigned c = 0; c < 4; ++c) value.f[c] = each.is_signed ? float(value.i[c]) : float(value.ui[c]);
        emit(value, out_format, out);
      });
    else if (is_unpacked_form(element.out_format))
      for_each_vertex([&](const std::byte* in, std::byte* out) { each.unpack(out, in, 1); });
    else
      for_each_vertex([&](const std::byte* in, std::byte* out) {
        color_union value;
        each.unpack(&value, in, 1);
        emit(value, out_format, out);
      });
  }
}

void vertex_translator::run_linear(uint32_t start, uint32_t count, uint32_t start_instance, uint32_t instance,
                                   void* output) const {
  if (generated_) return generated_->run_linear(start, count, start_instance, instance, output);
  // Widened before the addition, so a start near the top of the 32-bit range clamps to the last
  // element instead of wrapping to the first ones.
  run(
      count, [=](uint32_t i) { return uint64_t{start} + i; }, start_instance, instance,
      static_cast<std::byte*>(output));
}

// Writes one output vertex for each index, in order; a repeated index is converted again.
template <class Index>
void vertex_translator::run_indexed(std::span<const Index> indices, uint32_t start_instance, uint32_t instance,
                                    void* output) const {
  if (generated_) return generated_->run_indexed(indices, start_instance, instance, output);
  run(
      indices.size(), [=](uint32_t i) { return indices[i]; }, start_instance, instance,
      static_cast<std::byte*>(output));
}

// The template's body is in this file, so other files can link only to the index types
// instantiated here.
template void vertex_translator::run_indexed(std::span<const uint8_t>, uint32_t, uint32_t, void*) const;
template void vertex_translator::run_indexed(std::span<const uint16_t>, uint32_t, uint32_t, void*) const;
template void vertex_translator::run_indexed(std::span<const uint32_t>, uint32_t, uint32_t, void*) const;

vertex_translator* translate_cache::find(const vertex_translator_key& key) {
  auto entry = translators_.find(key);
  // A null result is stored too, so an unsupported key is not tried again. The pointer stays owned
  // by the cache, and callers with equal keys share one translator and its bindings.
  if (entry == translators_.end()) entry = translators_.emplace(key, vertex_translator::create(key)).first;
  return entry->second.get();
}

}  // namespace brelind
