#include "pipe/auxiliary/translate/index_conversion.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace brelind {
namespace {

// A group is one output primitive, or the two triangles of a quad. In a pattern a digit counts from the group's first
// input position, 'c' is position 0 of the draw, and '-' is two before the group.
struct decomposition {
  vorl_prim out_prim;
  unsigned needs, step;  // Input positions for the first group, and for each further one.
  std::string_view first_pv, last_pv = first_pv;
  std::string_view odd_first_pv = first_pv, odd_last_pv = last_pv;
};

constexpr decomposition copy = {VORL_PRIM_POINTS, 1, 1, "0"};
constexpr decomposition quad_strip_to_quads = {VORL_PRIM_QUADS, 4, 2, "0132", "2013"};

constexpr decomposition decompositions[VORL_PRIM_COUNT] = {
    /* points */ copy,
    /* lines */ {VORL_PRIM_LINES, 2, 2, "01"},
    /* line loop */ {VORL_PRIM_LINES, 2, 1, "01"},
    /* line strip */ {VORL_PRIM_LINES, 2, 1, "01"},
    /* triangles */ {VORL_PRIM_TRIANGLES, 3, 3, "012"},
    /* triangle strip */ {VORL_PRIM_TRIANGLES, 3, 1, "012", "012", "021", "102"},
    /* triangle fan */ {VORL_PRIM_TRIANGLES, 3, 1, "12c", "c12"},
    /* quads */ {VORL_PRIM_TRIANGLES, 4, 4, "012023", "013123"},
    /* quad strip */ {VORL_PRIM_TRIANGLES, 4, 2, "013032", "203013"},
    /* polygon */ {VORL_PRIM_TRIANGLES, 3, 1, "c12", "12c"},
    /* lines with adjacency */ {VORL_PRIM_LINES_ADJACENCY, 4, 4, "0123"},
    /* line strip with adjacency */ {VORL_PRIM_LINES_ADJACENCY, 4, 1, "0123"},
    /* triangles with adjacency */ {VORL_PRIM_TRIANGLES_ADJACENCY, 6, 6, "012345"},
    /* triangle strip with adjacency */ {VORL_PRIM_TRIANGLES_ADJACENCY, 6, 2, "0-2643", "0-2643", "03462-", "2-0346"},
    /* patches */ copy,
};

// Moves the provoking vertex of each output primitive to its other end, keeping the winding.
template <class Position>
void move_provoking_vertex(std::span<Position> group, vorl_prim prim, index_provoking_vertex to) {
  if (prim == VORL_PRIM_LINES || prim == VORL_PRIM_LINES_ADJACENCY) return void(std::ranges::reverse(group));
  const size_t size = prim == VORL_PRIM_TRIANGLES ? 3 : group.size();
  const size_t turn = prim == VORL_PRIM_TRIANGLES_ADJACENCY ? 2 : 1;
  for (auto first = group.begin(); first != group.end(); first += size)
    std::rotate(first, first + (to == INDEX_PV_LAST ? turn : size - turn), first + size);
}

bool restarts(vorl_prim prim) {
  return prim == VORL_PRIM_LINE_LOOP || (prim >= VORL_PRIM_TRIANGLE_FAN && prim <= VORL_PRIM_POLYGON);
}

}  // namespace

index_conversion::index_conversion(uint32_t prim_mask, vorl_prim prim, uint32_t count, index_provoking_vertex in_pv,
                                   index_provoking_vertex out_pv)
    : count_(count) {
  const auto draws = [&](vorl_prim each) { return in_pv == out_pv && (prim_mask & 1u << each); };
  const bool is_copy = draws(prim) || prim == VORL_PRIM_PATCHES;
  const decomposition& rule = is_copy                                                  ? copy
                              : prim == VORL_PRIM_QUAD_STRIP && draws(VORL_PRIM_QUADS) ? quad_strip_to_quads
                                                                                       : decompositions[prim];
  prim_ = is_copy ? VORL_PRIM_POINTS : prim;
  out_prim_ = is_copy ? prim : rule.out_prim;
  group_size_ = rule.first_pv.size();
  first_group_needs_ = rule.needs;
  group_step_ = rule.step;
  group_count_ = groups_in(count);

  const bool is_first = in_pv == INDEX_PV_FIRST;
  const std::string_view texts[] = {is_first ? rule.first_pv : rule.last_pv,
                                    is_first ? rule.odd_first_pv : rule.odd_last_pv};
  for (unsigned parity = 0; parity < 2; ++parity) {
    std::ranges::transform(texts[parity], patterns_[parity].begin(), [&](char letter) {
      return letter == 'c' ? position{0, 0} : position{int8_t(letter == '-' ? -2 : letter - '0'), int8_t(rule.step)};
    });
    if (in_pv != out_pv) move_provoking_vertex(std::span(patterns_[parity]).first(group_size_), rule.out_prim, out_pv);
  }
}

uint32_t index_conversion::groups_in(uint32_t count) const {
  if (count < first_group_needs_) return 0;
  return (count - first_group_needs_) / group_step_ + 1 + (prim_ == VORL_PRIM_LINE_LOOP);
}

// Only the ends of a loop and of a strip with adjacency reach outside the input. A loop goes back to its start,
// and a strip takes the outer neighbour that it has.
template <class Out, class Fetch>
Out* index_conversion::write_groups(uint32_t count, uint32_t groups, Fetch fetch, Out* out) const {
  const bool is_loop = prim_ == VORL_PRIM_LINE_LOOP;
  const int64_t last = is_loop ? count - 1 : (int64_t{groups} - 1) * group_step_ + first_group_needs_ - 1;
  const int64_t after_last = is_loop ? 0 : last;
  for (int64_t group = 0; group < groups; ++group)
    for (const position from : std::span(patterns_[group & 1]).first(group_size_)) {
      const int64_t at = from.offset + group * from.step;
      *out++ = Out(fetch(at < 0 ? 1 : at > last ? after_last : at));
    }
  return out;
}

template <class Out>
void index_conversion::generate(uint32_t start, Out* out) const {
  write_groups(count_, group_count_, [=](int64_t at) { return start + at; }, out);
}

template <class In, class Out>
void index_conversion::translate(const In* in, Out* out) const {
  write_groups(count_, group_count_, [=](int64_t at) { return in[at]; }, out);
}

template <class In, class Out>
void index_conversion::translate_with_restart(const In* in, uint32_t restart_index, Out* out) const {
  if (!restarts(prim_)) return translate(in, out);
  Out* const out_end = out + out_count();
  for (uint64_t start = 0; start < count_;) {
    const uint32_t length = std::find(in + start, in + count_, restart_index) - (in + start);
    out = write_groups(length, groups_in(length), [=](int64_t at) { return in[start + at]; }, out);
    start += length + uint64_t{1};
  }
  std::fill(out, out_end, Out(restart_index));
}

#define INSTANTIATE(In, Out)                                        \
  template void index_conversion::translate(const In*, Out*) const; \
  template void index_conversion::translate_with_restart(const In*, uint32_t, Out*) const;
INSTANTIATE(uint8_t, uint16_t)
INSTANTIATE(uint8_t, uint32_t)
INSTANTIATE(uint16_t, uint16_t)
INSTANTIATE(uint16_t, uint32_t)
INSTANTIATE(uint32_t, uint16_t)
INSTANTIATE(uint32_t, uint32_t)
#undef INSTANTIATE
template void index_conversion::generate(uint32_t, uint16_t*) const;
template void index_conversion::generate(uint32_t, uint32_t*) const;

}  // namespace brelind
