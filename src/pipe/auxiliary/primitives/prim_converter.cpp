#include "pipe/auxiliary/primitives/prim_converter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/primitives/restart.h"
#include "pipe/auxiliary/upload_manager.h"

namespace brelind {
namespace {

constexpr uint32_t output_alignment = 4;

constexpr uint32_t bit(vorl_prim prim) { return 1u << prim; }

// Whether ranges of the type may follow one another in one draw without joining into other primitives.
bool is_list(vorl_prim mode) {
  const prim_steps steps = split_prim_counts(mode);
  return mode == VORL_PRIM_PATCHES || steps.first == steps.increment;
}

// Calls `write(In{}, Out{})` with the index types of an input size: one-byte indices are widened to 16 bits.
template <class Write>
void with_index_types(unsigned index_size, Write write) {
  switch (index_size) {
    case 1: return write(uint8_t{}, uint16_t{});
    case 2: return write(uint16_t{}, uint16_t{});
    default: return write(uint32_t{}, uint32_t{});
  }
}

// The input of one conversion: the index at position p lies at `base` + p × index size.
struct index_source {
  const std::byte* base = nullptr;
  std::optional<scoped_mapping> mapping;
  std::vector<std::byte> padded;  // for a range that runs past the end of its buffer
};

// Zeros after the indices that a buffer holds, for a range that runs past its end: every primitive that starts among
// or after them (a patch has at most 32 vertices) reads only zeros, as every later one would.
constexpr uint32_t overrun_zero_indices = 32;

}  // namespace

std::optional<converted_draw> prim_converter::translate_draw(const pipe_draw_info& info,
                                                             const pipe_draw_start_count_bias& range) const {
  pipe_draw_start_count_bias d = range;
  if (info.mode >= VORL_PRIM_COUNT) return std::nullopt;
  // Restart values keep a count from being trimmed whole, but a draw without indices has none.
  if (!info.primitive_restart || info.index_size == 0) {
    const std::optional<uint32_t> whole = prim_trim(info.mode, d.count);
    if (!whole) return std::nullopt;
    d.count = *whole;
  }

  converted_draw out{.info = {.start_instance = info.start_instance,
                              .instance_count = info.instance_count,
                              .restart_index = info.restart_index,
                              .max_index = UINT32_MAX}};
  pipe_draw_info& new_info = out.info;
  new_info.was_line_loop = info.mode == VORL_PRIM_LINE_LOOP;
  const index_provoking_vertex pv = provoking_vertex_;

  if (info.index_size == 0) {
    // Generated indices restart nowhere.
    const index_conversion conversion(config_.prim_mask, info.mode, d.count, pv, pv);
    new_info.mode = conversion.out_prim();
    new_info.index_size = conversion.generated_index_size(d.start);
    const uint64_t count = conversion.out_count();
    if (count == 0 || count * new_info.index_size > UINT32_MAX) return std::nullopt;
    upload_piece piece = pipe_.stream_uploader->alloc(count * new_info.index_size, output_alignment);
    if (!piece) return std::nullopt;
    if (new_info.index_size == 2)
      conversion.generate(d.start, reinterpret_cast<uint16_t*>(piece.pointer));
    else
      conversion.generate(d.start, reinterpret_cast<uint32_t*>(piece.pointer));
    pipe_.stream_uploader->unmap();
    out.range = {piece.offset / new_info.index_size, uint32_t(count), 0};
    out.indices = std::move(piece.buffer);
    new_info.index.resource = out.indices;
    return out;
  }

  const unsigned in_size = info.index_size;
  new_info.index_size = in_size == 4 ? 4 : 2;
  new_info.primitive_restart = info.primitive_restart;
  index_source source;
  if (info.has_user_indices) {
    if (!info.index.user) return std::nullopt;
    source.base = static_cast<const std::byte*>(info.index.user);
  } else {
    pipe_resource* const buffer = info.index.resource.get();
    if (!buffer) return std::nullopt;
    const uint64_t held = buffer->width0 / in_size;
    if (uint64_t{d.start} + d.count <= held) {
      source.mapping.emplace(pipe_, *buffer, 0, PIPE_MAP_READ,
                             box_1d(uint64_t{in_size} * d.start, uint64_t{in_size} * d.count));
      if (!*source.mapping) return std::nullopt;
      source.base = source.mapping->data();
    } else {
      // Positions past the end of the buffer read as index 0, and nothing is read beyond it: the range reads a
      // copy of the indices that the buffer holds, followed by zeros, and stops where the rest would name vertex 0
      // alone.
      const uint64_t first = std::min<uint64_t>(d.start, held), kept = held - first;
      d.count = uint32_t(std::min<uint64_t>(d.count, kept + overrun_zero_indices));
      if (!info.primitive_restart) {
        const std::optional<uint32_t> whole = prim_trim(info.mode, d.count);
        if (!whole) return std::nullopt;
        d.count = *whole;
      }
      source.padded.assign(size_t{in_size} * d.count, std::byte{0});
      const uint64_t copied = std::min<uint64_t>(kept, d.count) * in_size;
      if (copied) {
        const scoped_mapping mapping(pipe_, *buffer, 0, PIPE_MAP_READ, box_1d(first * in_size, copied));
        if (!mapping) return std::nullopt;
        std::memcpy(source.padded.data(), mapping.data(), copied);
      }
      source.base = source.padded.data();
    }
    d.start = 0;
  }

  // A split draw is drawn without restart, so its ranges must not join: strips, fans and loops become lists.
  const bool split =
      info.primitive_restart &&
      (!(config_.prim_mask & bit(info.mode)) ||
       !(config_.restart_prim_mask & bit(index_conversion(config_.prim_mask, info.mode, 0, pv, pv).out_prim())));
  const uint32_t prim_mask = split && !is_list(info.mode) ? config_.prim_mask & ~bit(info.mode) : config_.prim_mask;
  std::vector<restart_range> ranges;
  uint64_t count = 0;
  if (split) {
    std::optional<restart_range_list> list = restart_ranges_split(source.base + uint64_t{in_size} * d.start, info, d);
    if (!list || list->total == 0) return std::nullopt;
    ranges = std::move(list->items);
    new_info.primitive_restart = false;
  } else {
    ranges.push_back({d.start, d.count, d.index_bias});
  }
  vorl_prim out_prim = info.mode;
  for (const restart_range& each : ranges) {
    const index_conversion conversion(prim_mask, info.mode, each.count, pv, pv);
    out_prim = conversion.out_prim();
    count += conversion.out_count();
  }
  new_info.mode = out_prim;
  if (count == 0 || count * new_info.index_size > UINT32_MAX) return std::nullopt;

  upload_piece piece = pipe_.stream_uploader->alloc(count * new_info.index_size, output_alignment);
  if (!piece) return std::nullopt;
  with_index_types(in_size, [&]<class In, class Out>(In, Out) {
    Out* cursor = reinterpret_cast<Out*>(piece.pointer);
    for (const restart_range& each : ranges) {
      const index_conversion conversion(prim_mask, info.mode, each.count, pv, pv);
      const In* in = reinterpret_cast<const In*>(source.base) + each.start;
      // Unsplit restart reaches only types that the driver draws itself, so their indices are copied as they are.
      conversion.translate(in, cursor);
      cursor += conversion.out_count();
    }
  });
  if (config_.fixed_restart_only && new_info.primitive_restart) {
    new_info.restart_index = new_info.index_size == 2 ? UINT16_MAX : UINT32_MAX;
    if (new_info.restart_index != info.restart_index)
      restart_index_rewrite(new_info.index_size, piece.pointer, piece.pointer, count, info.restart_index);
  }
  pipe_.stream_uploader->unmap();
  out.range = {piece.offset / new_info.index_size, uint32_t(count), range.index_bias};
  out.indices = std::move(piece.buffer);
  new_info.index.resource = out.indices;
  return out;
}

void prim_converter::draw_one(const pipe_draw_info& info, unsigned drawid, const pipe_draw_start_count_bias& range) {
  if (const std::optional<converted_draw> converted = translate_draw(info, range))
    pipe_.draw_vbo(&pipe_, converted->info, drawid, nullptr, {&converted->range, 1});
}

void prim_converter::draw_vbo(const pipe_draw_info& info, unsigned drawid_offset,
                              const pipe_draw_indirect_info* indirect,
                              std::span<const pipe_draw_start_count_bias> draws) {
  if (indirect && indirect->buffer) {
    unsigned drawid = drawid_offset;
    for (const indirect_draw_params& each : util_read_indirect_draws(pipe_, info, *indirect))
      draw_one(each.info, drawid++, each.draw);
  } else {
    unsigned drawid = drawid_offset;
    for (pipe_draw_start_count_bias range : draws) {
      if (!info.index_bias_varies) range.index_bias = draws.front().index_bias;
      if (range.count && info.instance_count) draw_one(info, drawid, range);
      drawid += info.increment_draw_id;
    }
  }
}

}  // namespace brelind
