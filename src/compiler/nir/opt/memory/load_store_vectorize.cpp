/*
 * Neighbouring loads, or neighbouring stores, within one block are merged into wider accesses. The
 * block is scanned once: each described access is appended to a list in program order, and those
 * that qualify are also filed in groups by intrinsic and address key. An instruction that fences
 * some modes closes the affected groups, and the end of the block closes the rest. A closed group
 * is sorted by offset and its neighbours are paired until nothing changes, with the target's
 * callback approving each width. An access's position in the list stands for its place in the
 * program, so entries are blanked or overwritten but not moved.
 */
#include "compiler/nir/opt/memory/load_store_vectorize.h"

#include <map>
#include <numeric>

#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/opt/memory/memory_access.h"
#include "compiler/nir/opt/values/vector_sizes.h"
#include "compiler/nir/opt/variables/variable_access.h"

namespace brelind {
namespace {

using access = nir_memory_access;

// Loads this many bytes apart are still offered to the target.
constexpr int64_t max_load_hole = 28;
constexpr unsigned bits_per_byte = 8;

constexpr nir_variable_mode invocation_shared_modes =
    nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global | nir_var_mem_task_payload;

// One scalar from the bits of `value`; undefined beyond its end.
nir_def* bits_at(nir_builder& b, nir_def* value, unsigned start, unsigned bit_size) {
  return nir_build_bits_extract(b, {value}, start, 1, bit_size);
}

// Two accesses with one key, named by address and by program order.
struct access_pair {
  access &low, &high, &first, &second;

  // Program order is read from the addresses of the two entries, so both must be elements of the
  // vectorizer's access list, not copies.
  access_pair(access& low, access& high)
      : low(low), high(high), first(*std::min(&low, &high)), second(*std::max(&low, &high)) {}

  unsigned high_start() const { return (high.offset - low.offset) * bits_per_byte; }
  // The maximum covers a high access that lies inside the low one: 16 bytes at 0 with 4 bytes at 4
  // gives max(32 + 32, 128) = 128 bits.
  unsigned size_in_bits() const { return std::max(high_start() + high.size_in_bits(), low.size_in_bits()); }
};

// The new range is the union of both old ones, plus the bytes added when the component count was
// rounded up. A pair of 192 bits loaded as eight 32-bit components has 8 bytes of such padding.
void widen_range(nir_intrinsic_instr& load, const access_pair& pair) {
  const nir_intrinsic_instr &low = *pair.low.instr, &high = *pair.high.instr;
  const uint64_t base = std::min(low.range_base(), high.range_base());
  // The sums are made in 64 bits because a base plus a range can exceed 32 bits; the final range
  // is clamped for the same reason.
  const uint64_t end = std::max(uint64_t(low.range_base()) + low.range(), uint64_t(high.range_base()) + high.range());
  const unsigned padding = (load.def.num_components * load.def.bit_size - pair.size_in_bits()) / bits_per_byte;
  load.set_range_base(base);
  load.set_range(std::min<uint64_t>(end + padding - base, UINT32_MAX));
}

glsl_base_type unsigned_base_type(unsigned bit_size) {
  switch (bit_size) {
    case 8: return GLSL_TYPE_UINT8;
    case 16: return GLSL_TYPE_UINT16;
    case 64: return GLSL_TYPE_UINT64;
    default: return GLSL_TYPE_UINT;
  }
}

// The deref as a vector of `components` values of `bit_size` bits.
nir_deref_instr* deref_as_vector(nir_builder& b, nir_deref_instr* deref, unsigned components, unsigned bit_size) {
  const glsl_type* type = deref->type;
  // Only the component count and width have to match, so a float vector, or a matrix of as many
  // elements, keeps its deref without a cast.
  if (type->vector_elements * type->matrix_columns == components &&
      glsl_base_type_bit_size(type->base_type) == bit_size)
    return deref;
  const glsl_type* vector = glsl_simple_explicit_type_get(unsigned_base_type(bit_size), components, 1);
  return type == vector ? deref : b.deref_cast(&deref->def, deref->modes, vector);
}

// A deref of the address `bytes` below that of `deref`: another element of its array where the distance is whole
// elements, else bytes of its memory.
nir_deref_instr* deref_before(nir_builder& b, nir_deref_instr* deref, uint64_t bytes) {
  const bool is_element = deref->deref_type == nir_deref_type_array || deref->deref_type == nir_deref_type_ptr_as_array;
  if (const unsigned stride = is_element ? nir_deref_array_stride(deref) : 0;
      stride && deref->array_index.ssa->is_const() && bytes % stride == 0) {
    nir_def* index = deref->array_index.ssa;
    // The index is sign-extended because it can be negative. With index 5, stride 16 and 32 bytes
    // to go back, the result is element 3.
    nir_def* earlier =
        b.imm_int(sign_extend(index->const_uint(), index->bit_size) - int64_t(bytes / stride), index->bit_size);
    return deref->deref_type == nir_deref_type_array ? b.deref_array(deref->parent_deref(), earlier)
                                                     : b.deref_ptr_as_array(deref->parent_deref(), earlier);
  }
  // The distance fits no whole element or the index is not constant, so the address is viewed as a
  // byte array and indexed by the negative distance.
  nir_deref_instr* as_bytes = b.deref_cast(&deref->def, deref->modes, glsl_uint8_type, 1);
  return b.deref_ptr_as_array(as_bytes, b.imm_int(-int64_t(bytes), deref->def.bit_size));
}

// Loads and stores of a row-major matrix's column step over the other columns, so they are not contiguous.
bool is_strided_vector(const nir_deref_instr& deref) {
  const glsl_type* type = deref.type;
  // A vector of 32-bit components with an explicit stride of 16 bytes is strided; with a stride of
  // 4, or none, it is not.
  return glsl_type_is_true_vector(type) && type->explicit_stride &&
         type->explicit_stride != glsl_base_type_bit_size(type->base_type) / bits_per_byte;
}

// The new load stands where the first of the pair stood, so that its value is ready for the users
// of both. Its address must therefore be derived from the first access's sources, as those of the
// second may not be computed yet.
nir_intrinsic_instr* combine_loads(nir_function_impl& impl, const access_pair& pair, unsigned bit_size, access& both) {
  nir_intrinsic_instr& first = *pair.first.instr;
  nir_builder b(&impl, nir_before_instr(&first));
  // Loads may round up to a valid vector size, as the extra components are simply not used.
  const unsigned components = nir_round_up_components(pair.size_in_bits() / bit_size);
  nir_intrinsic_instr* load;
  if (pair.first.deref) {
    nir_deref_instr* deref = pair.first.deref;
    if (&pair.first != &pair.low) deref = deref_before(b, deref, pair.high.offset - pair.low.offset);
    both.deref = deref_as_vector(b, deref, components, bit_size);
    load = nir_reissue_intrinsic(b, first, components, {&both.deref->def}, 0, bit_size);
  } else {
    // The added amount is zero or negative: if the first access is at offset 16 and the low one at
    // 8, it is -8.
    nir_def* offset = b.iadd_imm(first.src[pair.first.offset_src].ssa, pair.low.offset - pair.first.offset);
    load = nir_reissue_intrinsic(b, first, components, {offset}, pair.first.offset_src, bit_size);
  }
  if (load->has_range_base()) widen_range(*load, pair);

  // Each old result is cut back out of the wide one at its distance from the low address. Booleans
  // are loaded as integers and turned back by comparing with zero.
  for (const access* part : {&pair.low, &pair.high}) {
    const unsigned start = (part->offset - pair.low.offset) * bits_per_byte, bits = part->bit_size();
    nir_def* value = nir_build_components(b, part->data()->num_components,
                                          [&](unsigned i) { return bits_at(b, &load->def, start + i * bits, bits); });
    nir_def_replace(part->data(), part->data()->bit_size == 1 ? b.ine(value, 0) : value);
  }
  return load;
}

// The new store stands where the second of the pair stood, since only there are both data values
// sure to be available. The low access's address sources are available there too, whichever of the
// two came first.
nir_intrinsic_instr* combine_stores(nir_function_impl& impl, const access_pair& pair, unsigned bit_size, access& both) {
  nir_builder b(&impl, nir_before_instr(pair.second.instr));
  auto start_of = [&](const access& part) { return unsigned(part.offset - pair.low.offset) * bits_per_byte; };
  // Gives the components of the wide store that one part writes. At 64 bits, a high part of two
  // fully written 32-bit values starting 8 bytes up has mask 1, shifted by 64 / 64 to become 2.
  auto mask_of = [&](const access& part) {
    return nir_component_mask_reinterpret(part.instr->write_mask(), part.bit_size(), bit_size)
           << start_of(part) / bit_size;
  };
  // A boolean is stored as a 32-bit 0 or 1.
  auto stored = [&](const access& part) {
    nir_def* data = part.data();
    return data->bit_size == 1 ? b.b2i32(data) : data;
  };
  const std::pair<const access*, nir_def*> later_first[] = {{&pair.second, stored(pair.second)},
                                                            {&pair.first, stored(pair.first)}};
  // Where both stores write a component, the later one must win, so it is asked first. Components
  // written by neither are undefined, and the write mask set below leaves their memory untouched.
  nir_def* value = nir_build_components(b, pair.size_in_bits() / bit_size, [&](unsigned i) {
    for (const auto& [part, data] : later_first)
      if (mask_of(*part) >> i & 1) return bits_at(b, data, i * bit_size - start_of(*part), bit_size);
    return b.undef(1, bit_size);
  });
  nir_intrinsic_instr* store;
  if (pair.low.deref) {
    both.deref = deref_as_vector(b, pair.low.deref, value->num_components, bit_size);
    store = nir_reissue_intrinsic(b, *pair.low.instr, value->num_components, {&both.deref->def, value});
  } else {
    store = nir_reissue_intrinsic(b, *pair.low.instr, value->num_components, {value});
  }
  store->set_write_mask(mask_of(pair.low) | mask_of(pair.high));
  nir_instr_remove(pair.first.instr);
  nir_instr_remove(pair.second.instr);
  return store;
}

// The sizes of the pair's own values first, then the others from the widest, each once, so that the target is not
// asked twice about one access.
std::vector<unsigned> bit_sizes_to_try(const access_pair& pair) {
  std::vector<unsigned> sizes;
  // A 32-bit access with an 8-bit one gives the order 32, 8, 64, 16.
  for (unsigned bit_size : {pair.low.bit_size(), pair.high.bit_size(), 64u, 32u, 16u, 8u})
    if (std::ranges::find(sizes, bit_size) == sizes.end()) sizes.push_back(bit_size);
  return sizes;
}

// Whether the high address could have wrapped round when the low one has not.
bool may_wrap_between(const access_pair& pair) {
  const access& low = pair.low;
  const uint64_t distance = pair.high_start() / bits_per_byte;
  // Known alignment can settle it: with align_mul 16, align_offset 4 and a distance of 8, both
  // addresses lie in the same 16-byte block.
  if (low.align_offset + distance < low.align_mul) return false;
  if (low.offset_src < 0) return true;  // the width of a deref path's address is not followed
  const uint64_t last = uint_max_of_width(low.instr->src[low.offset_src].ssa->bit_size);
  uint64_t stride = 0;
  for (const nir_address_term& term : low.key.terms) stride = std::gcd(stride, term.factor);
  // Takes the highest address that the low access can have, given that its variable part moves in
  // steps of the common factor. For a 32-bit offset with step 16 and constant 4 that is
  // 4294967284, 11 below the last, so a distance of 8 cannot wrap but 12 can. Without variable
  // terms the constant offset itself is used.
  const uint64_t highest = (stride ? last / stride * stride + uint64_t(low.offset) % stride : low.offset) & last;
  return distance > last - highest;
}

// Serves a single block: the access list is never cleared, and accesses are only moved within the
// block they are in.
class block_vectorizer {
 public:
  block_vectorizer(nir_function_impl& impl, const nir_mem_vectorize_options& options)
      : impl_(impl), options_(options) {}

  bool run(nir_block& block) {
    // Combining removes instructions while the block is being walked, so the iteration has to
    // tolerate removal.
    for (nir_instr& instr : removable(block.instrs)) {
      // An instruction that fences any mode only closes groups; it is not itself recorded as an
      // access.
      if (const auto [loads, stores] = fenced_modes(instr); loads || stores) {
        flush(loads, stores);
      } else if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
        if (std::optional<access> found = nir_describe_memory_access(*intrinsic)) add(std::move(*found));
      }
    }
    flush(nir_var_all, nir_var_all);
    return progress_;
  }

 private:
  // The modes whose loads, and whose stores, must not cross the instruction.
  static std::pair<nir_variable_mode, nir_variable_mode> fenced_modes(nir_instr& instr) {
    // Moving a store below a terminate would lose it for invocations that end there, so every
    // group is closed at these instructions.
    if (instr.is<nir_call_instr>() || instr.as(nir_intrinsic_terminate) || instr.as(nir_intrinsic_terminate_if) ||
        instr.as(nir_intrinsic_launch_mesh_workgroups))
      return {nir_var_all, nir_var_all};
    // A barrier orders only memory that other invocations see, and only when its scope reaches them.
    if (const nir_intrinsic_instr* barrier = instr.as(nir_intrinsic_barrier)) {
      if (barrier->memory_scope() <= SCOPE_INVOCATION) return {};
      const nir_variable_mode shared = barrier->memory_modes() & invocation_shared_modes;
      // Loads move only upwards and stores only downwards. A load must not rise above an acquire
      // and a store must not sink below a release, so each half of the semantics closes just one
      // kind of group.
      const nir_memory_semantics semantics = barrier->memory_semantics();
      return {semantics & NIR_MEMORY_ACQUIRE ? shared : nir_var_none,
              semantics & NIR_MEMORY_RELEASE ? shared : nir_var_none};
    }
    return {nir_instr_synchronized_modes(instr, NIR_MEMORY_ACQUIRE),
            nir_instr_synchronized_modes(instr, NIR_MEMORY_RELEASE)};
  }

  void add(access found) {
    // Accesses that cannot be combined are still appended below, because is_obstructed() must see
    // them between two others. The group stores the index that the entry is about to get, since
    // growth of the vector would invalidate a pointer.
    if (found.is_addressed && (found.key.mode & options_.modes) && !found.instr->has_atomic_op())
      groups_[{found.instr->intrinsic, found.key}].push_back(accesses_.size());
    accesses_.push_back(std::move(found));
  }

  void flush(nir_variable_mode loads, nir_variable_mode stores) {
    // All members of a group share intrinsic and key, so the first one tells the mode and
    // direction for all. The group is dropped once combined, so its survivors do not join accesses
    // found later.
    std::erase_if(groups_, [&](const auto& group) {
      const access& model = accesses_[group.second[0]];
      if (!(model.key.mode & (model.writes() ? stores : loads))) return false;
      combine_group(group.second);
      return true;
    });
  }

  // Pointers into the access list are safe to hold here because nothing is appended while a group
  // is being combined.
  void combine_group(std::span<const size_t> members) {
    std::vector<access*> sorted;
    for (size_t member : members) sorted.push_back(&accesses_[member]);
    // The sort is stable, so accesses at the same offset stay in program order. Passes repeat
    // because a widened access may now reach neighbours that were refused before.
    std::ranges::stable_sort(sorted, {}, &access::offset);
    while (combine_neighbours(sorted)) progress_ = true;

    for (const access* survivor : sorted) {
      if (!survivor) continue;
      nir_intrinsic_instr& instr = *survivor->instr;
      if (!instr.has_align_mul()) continue;
      // The alignment worked out from the address may differ from what the instruction states, so
      // survivors are updated even if they were not combined, and that counts as progress.
      progress_ |= instr.align_mul() != survivor->align_mul || instr.align_offset() != survivor->align_offset;
      instr.set_align(survivor->align_mul, survivor->align_offset);
    }
  }

  // Slots become null as their accesses are absorbed. Accesses lie in the order of their offsets, so the first one
  // too far from `low` ends its search, save where a shared pair may still join them.
  bool combine_neighbours(std::vector<access*>& sorted) {
    bool progress = false;
    for (size_t i = 0; i < sorted.size(); i++) {
      access* low = sorted[i];
      for (size_t j = i + 1; low && j < sorted.size(); j++) {
        access* high = sorted[j];
        if (!high) continue;
        const access_pair pair(*low, *high);
        const bool may_pair = options_.shared2_amd && pair.first.key.mode == nir_var_mem_shared;
        // Stores may not have a gap between them. When shared pairs are enabled, shared loads get
        // none either, and a distant partner is left to combine_shared_pair().
        const uint64_t hole = low->writes() || may_pair ? 0 : max_load_hole;
        // For a 4-byte load at offset 0 the limit is 4 + 28 = 32, so a load at 32 is still tried
        // and one at 36 ends the search.
        if (uint64_t(high->offset) - low->offset > low->size_in_bits() / bits_per_byte + hole) {
          if (!may_pair) break;
          if (combine_shared_pair(pair)) {
            // Both slots are cleared because a paired instruction takes no further part in this
            // group, neither in merging nor in the alignment update.
            sorted[j] = low = nullptr;
            progress = true;
          }
        } else if (access* both = combine(pair)) {
          sorted[j] = nullptr;
          // The combined access keeps the low offset, so the order of the slots holds while it
          // goes on absorbing what follows.
          low = both;
          progress = true;
        }
      }
      sorted[i] = low;
    }
    return progress;
  }

  // A store moves down to the second of the pair, a load up to the first.
  bool is_obstructed(const access_pair& pair) const {
    // Only entries strictly between the two in program order matter. Absorbed ones have no
    // instruction and are skipped, and two loads never hinder each other.
    const access& moving = pair.first.writes() ? pair.first : pair.second;
    return !(moving.access & ACCESS_CAN_REORDER) &&
           std::any_of(&pair.first + 1, &pair.second, [&](const access& other) {
             return other.instr && (moving.writes() || other.writes()) &&
                    nir_memory_accesses_may_alias(impl_.function->shader, moving, other);
           });
  }

  bool accepts(const access_pair& pair, unsigned bit_size) const {
    const access &low = pair.low, &high = pair.high;
    const unsigned components = pair.size_in_bits() / bit_size;
    // Both the total size and the start of the high part must be whole components: a pair of 96
    // bits cannot be made of 64-bit ones.
    if (pair.size_in_bits() % bit_size || pair.high_start() % bit_size || components > NIR_MAX_COMPONENTS) return false;
    auto can_store = [&](const access& part) {
      return part.size_in_bits() % bit_size == 0 &&
             nir_component_mask_can_reinterpret(part.instr->write_mask(), part.bit_size(), bit_size);
    };
    // A store cannot be rounded up like a load, as that would add components nobody wrote, so its
    // exact count must be a valid vector size. Its write masks must also be expressible in the new
    // width, which a mask covering half of a wider component is not.
    if (low.writes() && !(nir_num_components_valid(components) && can_store(low) && can_store(high))) return false;
    // With 16 bytes at offset 0 and the high access at 8, the hole is 8 - 16 = -8. For loads the
    // callback is given the component count from before combine_loads() rounds it up, such as six
    // for 192 bits of 32-bit values.
    const int64_t hole = high.offset - low.offset - low.data()->num_components * low.bit_size() / bits_per_byte;
    return options_.callback({low.align_mul, low.align_offset, bit_size, components, hole, low.instr, high.instr});
  }

  bool can_combine(const access_pair& pair) const {
    const access &low = pair.low, &high = pair.high;
    // The flags must be equal because the result carries one set of them for both accesses.
    return low.access == high.access && !(low.access & (ACCESS_VOLATILE | ACCESS_KEEP_SCALAR)) && low.size_in_bits() &&
           high.size_in_bits() && !is_obstructed(pair);
  }

  // The combined access takes the entry of the one at whose place it stands.
  access* combine(const access_pair& pair) {
    const access& low = pair.low;
    if (!can_combine(pair) || ((low.key.mode & options_.robust_modes) && may_wrap_between(pair)) ||
        (pair.first.deref && (is_strided_vector(*pair.first.deref) || is_strided_vector(*pair.second.deref))))
      return nullptr;

    for (unsigned bit_size : bit_sizes_to_try(pair)) {
      if (!accepts(pair, bit_size)) continue;
      // Starting from the low entry gives the result the low access's key, offset and alignment;
      // the helpers replace its deref where there is one.
      access both = low;
      both.instr =
          low.writes() ? combine_stores(impl_, pair, bit_size, both) : combine_loads(impl_, pair, bit_size, both);
      if (both.instr->has_align_mul()) both.instr->set_align(low.align_mul, low.align_offset);
      // Both entries are blanked before the survivor is written, leaving one entry at the position
      // where the new instruction really stands. Later obstruction tests depend on that position.
      pair.first.instr = pair.second.instr = nullptr;
      return &((both.writes() ? pair.second : pair.first) = both);
    }
    return nullptr;
  }

  // Two shared accesses of one word or two each, whose distance counts in their size, or in 64 times it ("st64"),
  // within the element offsets' reach.
  bool combine_shared_pair(const access_pair& pair) {
    const access &low = pair.low, &high = pair.high;
    if (!can_combine(pair) || pair.first.deref) return false;
    const unsigned size = low.size_in_bits() / bits_per_byte;
    if ((size != 4 && size != 8) || high.size_in_bits() / bits_per_byte != size) return false;
    // Each half must be aligned to its own size.
    for (const access* part : {&low, &high})
      if (part->align_mul % size || part->align_offset % size) return false;

    // With 4-byte accesses the larger stride is 256 bytes: a distance of 512 is encoded as offset
    // 2 in st64 form, and a distance of 12 as offset 3 in the plain form.
    const uint64_t distance = high.offset - low.offset, st64_stride = uint64_t(size) * NIR_SHARED2_ST64_ELEMENTS;
    const bool st64 = distance % st64_stride == 0;
    const uint64_t stride = st64 ? st64_stride : size;
    const int64_t reach = int64_t(NIR_SHARED2_MAX_OFFSET * stride);
    if (distance % stride || distance > uint64_t(reach) || high.offset > reach ||
        (st64 && high.offset % int64_t(stride)))
      return false;
    // The pair store is given no write mask, so a partly masked store would write components that
    // it should leave alone.
    if (low.writes())
      for (const access* part : {&low, &high})
        if (part->instr->write_mask() != nir_all_components(part->data()->num_components)) return false;
    combine_into_shared_pair(pair, size, distance / stride, st64);
    return true;
  }

  // The pair stands where a combined load or store would, and its entry spans both accesses for later aliasing
  // tests, since it covers their bytes there.
  void combine_into_shared_pair(const access_pair& pair, unsigned size, uint64_t offset1, bool st64) {
    const access &low = pair.low, &high = pair.high, &first = pair.first;
    const bool is_store = low.writes();
    nir_builder b(&impl_, nir_before_instr(is_store ? pair.second.instr : first.instr));
    // The first access's offset is available at either insertion point. Its base is added
    // explicitly because the new instruction is not given one, and the distance is subtracted if
    // the first access is the high one.
    nir_def* offset = first.instr->src[first.offset_src].ssa;
    if (first.instr->has_base()) offset = b.iadd_imm(offset, first.instr->base());
    if (&first != &low) offset = b.iadd_imm(offset, -(high.offset - low.offset));

    const unsigned element_bits = size * bits_per_byte;
    const nir_intrinsic_args indices = {.offset1 = unsigned(offset1), .st64 = st64};
    nir_intrinsic_instr* both;
    if (is_store) {
      auto element = [&](const access& part) {
        nir_def* data = part.data();
        // Packs the data into one element, so two 32-bit components become a single 64-bit value.
        return nir_build_bits_extract(b, {data->bit_size == 1 ? b.b2i32(data) : data}, 0, 1, element_bits);
      };
      both = b.store_shared2_amd(b.vec2(element(low), element(high)), offset, indices);
    } else {
      nir_intrinsic_args load = indices;
      load.bit_size = element_bits;
      nir_def* elements = b.load_shared2_amd(offset, load);
      both = &elements->parent_instr->to<nir_intrinsic_instr>();
      for (unsigned i : {0, 1}) {
        const access& part = i ? high : low;
        nir_def* old = part.data();
        // The reverse of the packing for stores: a 64-bit element is split back into components of
        // the old width before the old uses are redirected.
        nir_def* value =
            nir_build_bits_extract(b, {b.channel(elements, i)}, 0, element_bits / part.bit_size(), part.bit_size());
        value = b.pad(value, old->num_components);
        nir_def_rewrite_uses(old, old->bit_size == 1 ? b.ine(value, 0) : value);
      }
    }

    access& survivor = is_store ? pair.second : pair.first;
    access& absorbed = is_store ? pair.first : pair.second;
    // These are copied out first because low and high refer to the same entries that are
    // overwritten below.
    const nir_address_key key = low.key;
    const int64_t start = low.offset;
    const unsigned spanned = (high.offset - low.offset) * bits_per_byte + high.size_in_bits();
    nir_instr_remove(first.instr);
    nir_instr_remove(pair.second.instr);
    survivor.instr = both;
    survivor.key = key;
    survivor.offset = start;
    // The gap is included: two 4-byte accesses 256 bytes apart span 2048 + 32 = 2080 bits.
    survivor.spanned_bits = spanned;
    absorbed.instr = nullptr;
  }

  nir_function_impl& impl_;
  const nir_mem_vectorize_options& options_;
  std::vector<access> accesses_;  // in program order; without an instruction once absorbed
  std::map<std::pair<nir_intrinsic_op, nir_address_key>, std::vector<size_t>> groups_;
  bool progress_ = false;
};

}  // namespace

bool nir_opt_load_store_vectorize(nir_shader* shader, const nir_mem_vectorize_options& options) {
  // Keys name the variables at the roots of deref paths by number: all of them, since accesses of modes that are
  // not combined are still compared with the others.
  nir_shader_index_vars(shader, nir_var_all);
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    // Local variables are numbered for each function separately, and this has to precede the scan,
    // as address keys use the numbers.
    nir_impl_index_local_variables(&impl);
    bool progress = false;
    for (nir_block& block : impl.blocks()) progress |= block_vectorizer(impl, options).run(block);
    return progress;
  });
}

}  // namespace brelind
