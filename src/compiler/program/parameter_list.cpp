/*
 * Stores the parameters of a program as entries that describe them and one flat array of values,
 * which each entry points into by offset. Additions end in add_parameter, which places the values,
 * grows the array and updates the limits. Constants first try to share an existing entry through a
 * swizzle, and state references are looked up before they are added. Once realloc_disallowed is
 * set, the value array may only be filled up to the size it already has.
 */
#include "compiler/program/parameter_list.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <optional>

#include "util/debug/implementation_problem.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned vec4_size = 4;

static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= vec4_size * sizeof(constant_value));

// The case ranges need the compiler's GNU extension and rely on GL numbering each of these groups
// consecutively.
bool is_64bit_type(GLenum type) {
  switch (type) {
    case GL_DOUBLE:
    case GL_INT64_ARB:
    case GL_UNSIGNED_INT64_ARB:
    case GL_DOUBLE_VEC2 ... GL_DOUBLE_VEC4:
    case GL_DOUBLE_MAT2 ... GL_DOUBLE_MAT4x3:
    case GL_INT64_VEC2_ARB ... GL_INT64_VEC4_ARB:
    case GL_UNSIGNED_INT64_VEC2_ARB ... GL_UNSIGNED_INT64_VEC4_ARB: return true;
    default: return false;
  }
}

// Once others hold pointers into the values, their storage must not move: running out of the reserved room is a
// fault of the reservation. Nothing points into the entries, which may still grow.
void check_frozen_room(const parameter_list& list, size_t wanted_entries, size_t wanted_values) {
  // The room is storage.size(), not num_values, since reserve_values enlarges the array ahead of
  // use.
  if (!list.realloc_disallowed || wanted_values <= list.storage.size()) return;
  report_implementation_problem(
      "Parameter storage reallocation disallowed.\nThis is a Vorl bug.\n"
      "Increase the reservation size in the code (wanted bytes %zu, have %zu || wanted values %zu have %zu).",
      wanted_entries, list.entries.capacity(), wanted_values, list.storage.size());
  std::abort();
}

void reserve_values(parameter_list& list, size_t wanted) {
  if (wanted <= list.storage.size()) return;
  constexpr unsigned spare_values = 16;
  // Spare room saves a resize for each small addition: wanting 5 values gives 8 + 16 = 24.
  // num_values, not this size, tells how much is in use.
  list.storage.resize(align_up(wanted, vec4_size) + spare_values);
}

// Only ever widens the limits, so it can be repeated for an entry that has grown. State entries
// count by index, and the range between first and last may include entries of other kinds. The
// rest count by the end of their values without padding: offset 4 and size 3 reach through seven
// values.
void include_in_limits(parameter_list& list, int index) {
  const program_parameter& entry = list.entries[index];
  if (entry.type == register_file::state) {
    list.first_state_entry = std::min(list.first_state_entry, index);
    list.last_state_entry = std::max(list.last_state_entry, index);
  } else {
    list.uniform_bytes =
        std::max<uint32_t>(list.uniform_bytes, (entry.value_offset + entry.size) * sizeof(constant_value));
  }
}

// The swizzle that reads `wanted` out of `held`. Values are compared as bits, so the two zeros differ.
std::optional<program_swizzle> find_values(std::span<const constant_value> held,
                                           std::span<const constant_value> wanted) {
  if (held.size() < wanted.size()) return std::nullopt;
  held = held.first(std::min<size_t>(held.size(), vec4_size));

  unsigned selectors[vec4_size];
  for (unsigned i = 0; i < vec4_size; ++i) {
    // Components past the wanted ones repeat the last selector, so a scalar is spread over all
    // four. This reads selectors[i - 1], so `wanted` must not be empty.
    if (i >= wanted.size()) {
      selectors[i] = selectors[i - 1];
    } else if (held[i].u == wanted[i].u) {
      // Trying the same position first keeps the identity swizzle for equal vectors with repeated
      // values. For {1, 1, 0, 0} a plain search would give 0, 0, 2, 2.
      selectors[i] = i;
    } else {
      // Holding {1, 0, 2, 3} and wanting {0, 2} selects 1 and 2, and the swizzle becomes 1, 2, 2,
      // 2.
      selectors[i] = std::ranges::find(held, wanted[i].u, &constant_value::u) - held.begin();
      if (selectors[i] == held.size()) return std::nullopt;
    }
  }
  return make_program_swizzle(selectors[0], selectors[1], selectors[2], selectors[3]);
}

std::optional<int> reuse_constant(parameter_list& list, std::span<const constant_value> values,
                                  program_swizzle& swizzle) {
  for (int index = 0; index < std::ssize(list.entries); ++index) {
    const program_parameter& entry = list.entries[index];
    // State and uniform entries may receive other values later, so a match with what they hold now
    // would mean nothing.
    if (entry.type != register_file::constant) continue;
    if (const auto found = find_values(list.values_of(entry), values)) {
      swizzle = *found;
      return index;
    }
  }
  return std::nullopt;
}

// Puts a scalar into the padding of an earlier constant.
std::optional<int> pack_scalar(parameter_list& list, constant_value value, program_swizzle& swizzle) {
  for (int index = 0; index < std::ssize(list.entries); ++index) {
    program_parameter& entry = list.entries[index];
    // Only a padded entry owns the slots up to its vec4 boundary. After an unpadded one, the next
    // slot may belong to the following entry.
    if (entry.type != register_file::constant || !entry.padded || entry.size >= vec4_size) continue;
    // The selector is taken before the size grows: with size 3 the scalar goes into slot 3, is
    // read as wwww, and the size becomes 4. Values already there stay put, so swizzles handed out
    // earlier remain valid.
    swizzle = replicate_component(entry.size);
    list.storage[entry.value_offset + entry.size++] = value;
    include_in_limits(list, index);
    return index;
  }
  return std::nullopt;
}

}  // namespace

void reserve_parameter_storage(parameter_list& list, unsigned extra_entries, unsigned extra_vec4s) {
  const size_t wanted = list.entries.size() + extra_entries;
  // The check has to come before reserve_values, which would otherwise move values that others
  // point to.
  check_frozen_room(list, wanted, list.num_values + size_t{extra_vec4s} * vec4_size);
  reserve_values(list, list.num_values + size_t{extra_vec4s} * vec4_size);

  // The linker reserves once for each uniform, so the growth has to be geometric.
  if (wanted > list.entries.capacity()) list.entries.reserve(std::max(wanted, 2 * list.entries.capacity()));
}

// Appends without looking for duplicates and returns the new index. `values` may be null, but must
// not point into the list's own storage, which can move before the copy. `state_flags` is left to
// the callers.
int add_parameter(parameter_list& list, register_file type, std::string_view name, unsigned size, GLenum data_type,
                  const constant_value* values, const state_tokens& state, bool pad_and_align) {
  // With 5 values in use, a padded vec3 starts at 8 and ends at 12, an unpadded double starts at
  // 6, and an unpadded float at 5.
  const unsigned alignment = pad_and_align ? vec4_size : is_64bit_type(data_type) ? 2 : 1;
  const uint32_t offset = align_up(list.num_values, alignment);
  const uint32_t end = offset + (pad_and_align ? align_up(size, vec4_size) : size);
  check_frozen_room(list, list.entries.size() + 1, end);
  reserve_values(list, end);

  const int index = int(list.entries.size());
  list.entries.push_back({.name = std::string(name),
                          .type = type,
                          .padded = pad_and_align,
                          .data_type = GLenum16(data_type),
                          .size = uint16_t(size),
                          .state = state,
                          .value_offset = offset});
  list.num_values = end;
  if (values) std::copy_n(values, size, list.storage.begin() + offset);
  // Reads the entry back from the list, so it has to follow the push_back.
  include_in_limits(list, index);
  return index;
}

int add_unnamed_constant(parameter_list& list, std::span<const constant_value> values, GLenum data_type,
                         program_swizzle* swizzle) {
  assert(!values.empty() && values.size() <= vec4_size);
  // Without a swizzle to fill in, the caller can only read the components in place, so the
  // constant gets an entry of its own.
  if (swizzle) {
    const bool is_scalar = values.size() == 1;
    if (const auto index = reuse_constant(list, values, *swizzle)) return *index;
    // After {1, 2, 3}, the scalar 5 takes the fourth slot of that vec4 instead of a new one.
    if (is_scalar)
      if (const auto index = pack_scalar(list, values[0], *swizzle)) return *index;
    *swizzle = is_scalar ? replicate_component(0) : PROGRAM_SWIZZLE_IDENTITY;
  }
  // The padding is what leaves room for pack_scalar to fill later.
  return add_parameter(list, register_file::constant, {}, values.size(), data_type, values.data(), {}, true);
}

int add_sized_state_reference(parameter_list& list, const state_tokens& state, unsigned size, bool pad_and_align) {
  // A state already listed keeps its entry, and the size and padding asked for here are then
  // ignored.
  const auto found = std::ranges::find(list.entries, state, &program_parameter::state);
  if (found != list.entries.end()) return int(found - list.entries.begin());

  list.state_flags |= make_state_flags(state);
  return add_parameter(list, register_file::state, program_state_string(state), size, GL_NONE, nullptr, state,
                       pad_and_align);
}

int add_state_reference(parameter_list& list, const state_tokens& state) {
  return add_sized_state_reference(list, state, vec4_size, true);
}

// Needed after entries are removed or reordered, since include_in_limits cannot shrink a limit.
// With no state entries the first index stays above the last, which makes the range empty.
void recompute_parameter_list_limits(parameter_list& list) {
  list.uniform_bytes = 0;
  list.first_state_entry = INT_MAX;
  list.last_state_entry = 0;
  for (int index = 0; index < std::ssize(list.entries); ++index) include_in_limits(list, index);
}

}  // namespace brelind
