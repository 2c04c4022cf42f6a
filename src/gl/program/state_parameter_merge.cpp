// Runs of adjacent state entries whose values lie together become one array reference, so that one fetch fills
// the whole run. The values never move; the entries after the first of a run go.

#include <algorithm>
#include <optional>

#include "compiler/program/context_constants.h"
#include "gl/program/state_fetch.h"

namespace brelind {
namespace {

constexpr unsigned VEC4 = 4;
// Floats from one light's start to the next's in the light array.
constexpr unsigned LIGHT_FLOATS = 29;

// `next` must begin exactly where `previous` ends: after offset 8 and size 4 it must lie at 12, so
// padding ends a run.
bool follows(const program_parameter& previous, const program_parameter& next) {
  return next.type == register_file::state && next.value_offset == previous.value_offset + previous.size;
}

// The entry after `last` in `entries`, if it continues the run.
class run_scan {
 public:
  run_scan(std::vector<program_parameter>& entries, size_t first) : entries_(entries), last_(first) {}

  const program_parameter& last() const { return entries_[last_]; }
  const program_parameter* next() const {
    return last_ + 1 < entries_.size() && follows(last(), entries_[last_ + 1]) ? &entries_[last_ + 1] : nullptr;
  }
  void take() { ++last_; }
  size_t length(size_t first) const { return last_ - first + 1; }

 private:
  std::vector<program_parameter>& entries_;
  size_t last_;
};

// Light products of one light in the order of a pattern: front, back or both sides.
constexpr std::array<std::array<int, 6>, 3> PRODUCT_PATTERNS = {
    {{0, 2, 4, -1, -1, -1}, {1, 3, 5, -1, -1, -1}, {0, 1, 2, 3, 4, 5}}};
// Indexed in step with PRODUCT_PATTERNS, so both must keep the same order.
constexpr std::array<state_token, 3> PRODUCT_ARRAYS = {STATE_VAR_LIGHTPROD_ARRAY_FRONT, STATE_VAR_LIGHTPROD_ARRAY_BACK,
                                                       STATE_VAR_LIGHTPROD_ARRAY_TWOSIDE};

// Gives 3, 3 and 6. matches_group reads that many from the front, so the -1 padding must stay at
// the end.
unsigned pattern_length(const std::array<int, 6>& pattern) {
  return unsigned(std::ranges::count_if(pattern, [](int m) { return m >= 0; }));
}

// Whether the group of entries from `at` holds the products of `light` in the pattern's order, values together.
bool matches_group(const std::vector<program_parameter>& entries, size_t at, int light,
                   const std::array<int, 6>& pattern) {
  const unsigned length = pattern_length(pattern);
  if (at + length > entries.size()) return false;
  for (unsigned i = 0; i < length; ++i) {
    const program_parameter& e = entries[at + i];
    if (e.type != register_file::state || e.state[0] != STATE_VAR_LIGHTPROD || e.size != VEC4 || e.state[1] != light ||
        e.state[2] != pattern[i])
      return false;
    // Covers joins inside the group only; merge_run checks the join between two groups.
    if (i > 0 && !follows(entries[at + i - 1], e)) return false;
  }
  return true;
}

// The merged tokens and size for the run that starts at `first`; the run's length is `*count` entries, 1 for none.
std::optional<std::pair<state_tokens, unsigned>> merge_run(std::vector<program_parameter>& entries, size_t first,
                                                           bool packed, size_t* count) {
  const program_parameter& head = entries[first];
  const state_tokens& t = head.state;
  run_scan scan(entries, first);
  *count = 1;
  switch (t[0]) {
    case STATE_VAR_LIGHT: {
      if (head.size != state_value_size(t)) return std::nullopt;
      while (const program_parameter* next = scan.next()) {
        const state_tokens& p = scan.last().state;
        const state_tokens& n = next->state;
        const bool same_light = n[0] == STATE_VAR_LIGHT && n[1] == p[1] && n[2] == p[2] + 1;
        // Only packed storage lets a run cross lights: the one-float spot cutoff is then followed
        // directly by the next light's ambient value, as the 29-float stride expects.
        const bool next_light = packed && n[0] == STATE_VAR_LIGHT && n[1] == p[1] + 1 &&
                                p[2] == STATE_VAR_SPOT_CUTOFF && n[2] == STATE_VAR_AMBIENT;
        if (!same_light && !next_light) break;
        scan.take();
      }
      if (scan.length(first) > 1) {
        *count = scan.length(first);
        // Taken from offsets, so a one-float cutoff counts as one. Three four-float entries at 8,
        // 12 and 16 give 4 + 16 - 8 = 12. If they start at the ambient value of light 2, the array
        // begins at float 29 * 2 + 0 = 58.
        const unsigned floats = scan.last().size + scan.last().value_offset - head.value_offset;
        return std::pair{
            make_state_tokens(STATE_VAR_LIGHT_ARRAY, LIGHT_FLOATS * t[1] + VEC4 * (t[2] - STATE_VAR_AMBIENT), floats),
            floats};
      }
      // The loop above took nothing if control gets here, so the scan still stands on the head.
      // Attenuations of lights 0, 1 and 2 then give start 0, count 3 and 12 floats.
      if (t[2] != STATE_VAR_ATTENUATION) return std::nullopt;
      while (const program_parameter* next = scan.next()) {
        const state_tokens& n = next->state;
        if (n[0] != STATE_VAR_LIGHT || n[2] != STATE_VAR_ATTENUATION || n[1] != scan.last().state[1] + 1) break;
        scan.take();
      }
      if (scan.length(first) == 1) return std::nullopt;
      *count = scan.length(first);
      return std::pair{make_state_tokens(STATE_VAR_LIGHT_ATTENUATION_ARRAY, t[1], int(*count)),
                       unsigned(VEC4 * *count)};
    }
    case STATE_VAR_LIGHTPROD: {
      if (head.size != VEC4 || first + 3 > entries.size()) return std::nullopt;
      // The patterns differ in their second product, so at most one can match and the order of
      // trying them does not matter.
      for (unsigned p = 0; p < PRODUCT_PATTERNS.size(); ++p) {
        const std::array<int, 6>& pattern = PRODUCT_PATTERNS[p];
        const unsigned length = pattern_length(pattern);
        unsigned groups = 0;
        // Group k must belong to light `t[1] + k`. matches_group runs first because it also keeps
        // the index in the join test in bounds. Front products of lights 0 and 1 make two groups,
        // six entries and 24 floats.
        while (matches_group(entries, first + groups * length, t[1] + int(groups), pattern) &&
               (groups == 0 || follows(entries[first + groups * length - 1], entries[first + groups * length])))
          ++groups;
        if (!groups) continue;
        *count = groups * length;
        return std::pair{make_state_tokens(PRODUCT_ARRAYS[p], t[1], int(groups)), unsigned(VEC4 * *count)};
      }
      return std::nullopt;
    }
    case STATE_VAR_FRAGMENT_PROGRAM_ENV:
    case STATE_VAR_FRAGMENT_PROGRAM_LOCAL:
    case STATE_VAR_VERTEX_PROGRAM_ENV:
    case STATE_VAR_VERTEX_PROGRAM_LOCAL:
    case STATE_VAR_LIGHT_POSITION:
    case STATE_VAR_LIGHT_POSITION_NORMALIZED: {
      if (head.size != VEC4) return std::nullopt;
      // Indices must rise by one: 5, 6 and 7 become start 5 and count 3, while 5 and 7 stay apart.
      while (const program_parameter* next = scan.next()) {
        if (next->state[0] != t[0] || next->state[1] != scan.last().state[1] + 1 || next->size != VEC4) break;
        scan.take();
      }
      if (scan.length(first) == 1) return std::nullopt;
      *count = scan.length(first);
      // Each of these kinds is followed by its array kind.
      return std::pair{make_state_tokens(t[0] + 1, t[1], int(*count)), unsigned(VEC4 * *count)};
    }
    default: {
      const bool is_matrix = t[0] >= STATE_VAR_MODELVIEW_MATRIX && t[0] <= STATE_VAR_PROGRAM_MATRIX_INVTRANS;
      if (!is_matrix || head.size % VEC4) return std::nullopt;
      // `state[2]` and `state[3]` are the first and last row. The head may span several rows, but
      // an added entry must be four floats: rows 0 to 1, then 2, then 3 become 0 to 3, 16 floats.
      while (const program_parameter* next = scan.next()) {
        const state_tokens& n = next->state;
        if (n[0] != t[0] || n[1] != t[1] || n[2] != scan.last().state[3] + 1 || next->size != VEC4) break;
        scan.take();
      }
      if (scan.length(first) == 1) return std::nullopt;
      *count = scan.length(first);
      const int last_row = scan.last().state[3];
      return std::pair{make_state_tokens(t[0], t[1], t[2], last_row), unsigned(VEC4 * (last_row - t[2] + 1))};
    }
  }
}

}  // namespace

void optimize_state_parameters(const context_constants& consts, parameter_list& list) {
  std::vector<program_parameter>& entries = list.entries;
  // A negative first_state_entry starts the walk at 0, and the last entry is left out because
  // nothing follows it.
  for (size_t i = size_t(std::max(list.first_state_entry, 0)); i + 1 < entries.size(); ++i) {
    if (entries[i].type != register_file::state) continue;
    size_t count = 1;
    const auto merged = merge_run(entries, i, consts.packed_driver_uniform_storage, &count);
    if (!merged || count < 2) continue;
    program_parameter& head = entries[i];
    // The head keeps its value_offset, so the larger size covers the whole run. The name is built
    // from the new tokens and must come after them.
    head.state = merged->first;
    head.size = uint16_t(merged->second);
    head.name = program_state_string(head.state);
    // Removes `count - 1` entries, so the next step looks at the one after the run.
    entries.erase(entries.begin() + ptrdiff_t(i + 1), entries.begin() + ptrdiff_t(i + count));
  }
  // Erasing shifts later indices, so the list's limits must be worked out again.
  recompute_parameter_list_limits(list);
}

}  // namespace brelind
