// The draw side of the vertex-buffer translator: a draw goes straight to the driver when nothing needs rewriting,
// else through uploads, vertex translation, unrolling of sparse index ranges and the primitive converter.
#include <algorithm>
#include <bit>
#include <optional>

#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr uint32_t upload_alignment = 4;
constexpr uint32_t source_padding = 32;  // the zeros that stand for a buffer without storage

enum data_kind : uint8_t { per_vertex, per_instance, constant, kind_count };

constexpr uint32_t fixed_restart_index(unsigned index_size) {
  return index_size == 1 ? 0xFFu : index_size == 2 ? 0xFFFFu : index_size == 4 ? UINT32_MAX : 0;
}

// Whether a draw of this many vertices for so few indices should rather be translated index by index.
bool is_sparse(uint32_t vertex_count, uint32_t index_count) {
  // For example, 300 vertices use a factor of 4, so they are sparse for 70 indices (280) but not
  // for 80 (320). Small ranges need a higher ratio. The 64-bit factor keeps the product from
  // wrapping.
  const uint64_t factor = vertex_count > 256 ? 4 : vertex_count > 64 ? 8 : 16;
  return vertex_count > factor * index_count;
}

// With no index to count, because there are none or all are restart values, the result is min
// above max (255 and 0 for bytes), which `draw` takes as nothing to draw. Indices are compared
// with the full 32-bit restart index, so a restart index of 0xFFFF matches no byte index.
template <class Index>
void bounds_of(const Index* indices, uint32_t count, bool restart, uint32_t restart_index, uint32_t& min,
               uint32_t& max) {
  min = Index(~Index{0}), max = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (restart && indices[i] == restart_index) continue;
    min = std::min<uint32_t>(min, indices[i]);
    max = std::max<uint32_t>(max, indices[i]);
  }
}

}  // namespace

void vbuf_index_bounds_mapped(const pipe_draw_info& info, uint32_t count, const void* indices, uint32_t& min,
                              uint32_t& max) {
  const bool restart = info.primitive_restart;
  switch (info.index_size) {
    case 1: return bounds_of(static_cast<const uint8_t*>(indices), count, restart, info.restart_index, min, max);
    case 2: return bounds_of(static_cast<const uint16_t*>(indices), count, restart, info.restart_index, min, max);
    case 4: return bounds_of(static_cast<const uint32_t*>(indices), count, restart, info.restart_index, min, max);
    default: min = max = 0;
  }
}

// An empty draw, absent indices, a range that runs past the index buffer and a failed mapping all
// give 0 and 0. That differs from a draw of restart values alone, which gives min above max.
void vbuf_index_bounds(pipe_context& pipe, const pipe_draw_info& info, const pipe_draw_start_count_bias& draw,
                       uint32_t& min, uint32_t& max) {
  min = max = 0;
  if (draw.count == 0) return;
  const uint64_t first = uint64_t{draw.start} * info.index_size, size = uint64_t{draw.count} * info.index_size;
  if (info.has_user_indices) {
    if (info.index.user)
      vbuf_index_bounds_mapped(info, draw.count, static_cast<const std::byte*>(info.index.user) + first, min, max);
    return;
  }
  if (!info.index.resource || first + size > info.index.resource->width0) return;
  const scoped_mapping indices(pipe, *info.index.resource, 0, PIPE_MAP_READ, box_1d(first, size));
  if (indices) vbuf_index_bounds_mapped(info, draw.count, indices.data(), min, max);
}

// One call of draw: the masks that it computes once, and the steps that each of its draws takes.
class vertex_buffer_translator::draw_call {
 public:
  // The masks have one bit per vertex buffer slot and are worked out from the translator's state
  // once, so that state must be settled before the call is made. A slot is misaligned only if its
  // offset is off for a component size that one of its elements needs.
  explicit draw_call(vertex_buffer_translator& vbuf)
      : vbuf_(vbuf), pipe_(vbuf.pipe), limits_(vbuf.limits), layout_(*vbuf.layout) {
    const uint32_t used = layout_.vb_used;
    user_ = vbuf.vb_user & used;
    if (!limits_.unaligned_component_ok)
      misaligned_ = (vbuf.vb_offset_misaligned[0] & layout_.vb_comp_align[0]) |
                    (vbuf.vb_offset_misaligned[1] & layout_.vb_comp_align[1]);
    incompatible_ = (vbuf.vb_bad_offset | layout_.vb_bad_stride | misaligned_) & used;
  }

  bool needs_vertex_work() const { return incompatible_ || user_ || layout_.elem_bad; }

  // Tests run from the mode, which matters to every draw, to the properties that only indexed
  // draws have. With restart on, 16-bit indices and a restart index of 0xFFFE need the converter
  // if the driver takes only the fixed 0xFFFF, and so does a mode in which the driver cannot
  // restart.
  bool needs_conversion(const pipe_draw_info& info) const {
    const uint32_t mode = 1u << info.mode;
    if (!(limits_.native_prims & mode)) return true;
    if (info.index_size == 0) return false;
    if (info.index_size == 1 && limits_.convert_byte_indices) return true;
    return info.primitive_restart &&
           ((info.restart_index != fixed_restart_index(info.index_size) && limits_.convert_restart_index) ||
            !(limits_.restart_prims & mode));
  }

  // False when the call must end.
  bool draw(pipe_draw_info info, unsigned drawid, pipe_draw_start_count_bias range) {
    if (range.count == 0 || info.instance_count == 0) return true;
    const bool indexed = info.index_size != 0;

    // The vertices that the draw reads from buffers that must be uploaded or translated.
    const uint32_t rewritten = layout_.vb_per_vertex & layout_.vb_strided & layout_.vb_used &
                               (user_ | incompatible_ | misaligned_ | layout_.vb_bad_any);
    uint32_t start_vertex = range.start, vertex_count = range.count, min_index = 0;
    if (indexed) {
      start_vertex = vertex_count = 0;
      // Finding the bounds may mean mapping and scanning the index buffer, so it is done only when
      // some per-vertex buffer has to be rewritten. Indices 10 to 20 with a bias of 5 give start
      // vertex 15 and 11 vertices.
      if (rewritten) {
        uint32_t max_index = 0;
        if (info.index_bounds_valid)
          min_index = info.min_index, max_index = info.max_index;
        else
          vbuf_index_bounds(pipe_, info, range, min_index, max_index);
        if (max_index < min_index) return true;  // nothing but restart values
        start_vertex = min_index + range.index_bias;
        vertex_count = max_index - min_index + 1;
      }
    }

    // Unrolling rewrites all per-vertex elements, because without indices the driver reads them in
    // sequence. One buffer that the driver can read as it stands therefore rules it out, and so
    // does primitive restart, which an unindexed draw cannot express.
    const uint32_t direct = layout_.vb_good_all & layout_.vb_per_vertex & layout_.vb_strided & layout_.vb_used &
                            ~(user_ | incompatible_ | misaligned_);
    const bool unroll = indexed && !info.primitive_restart && !direct && rewritten &&
                        (unrolling_ || is_sparse(vertex_count, range.count));
    if (unroll) {
      if (!translate(info, range, start_vertex, vertex_count, true)) return false;
      // The translated vertices now lie in index order, so the draw becomes a plain one from
      // vertex 0. This has to follow `translate`, which still reads the indices through `info` and
      // `range`. Both are copies, so the caller's draw is unchanged.
      unrolling_ = true;
      info.index_size = 0;
      info.has_user_indices = false;
      info.primitive_restart = false;
      info.index = {};
      info.index_bounds_valid = true;
      info.min_index = 0, info.max_index = range.count - 1;
      range = {0, range.count, 0};
      start_vertex = 0, vertex_count = range.count;
    } else if (incompatible_ || layout_.elem_bad) {
      if (!translate(info, range, start_vertex, vertex_count, false)) return false;
    }
    // Runs after translation, which clears from `user_` the buffers that it has read in full, so
    // that only those the driver still needs are uploaded. A failure in either step returns before
    // anything of this draw is sent.
    if (!upload_user_buffers(info, start_vertex, vertex_count)) return false;

    pipe_.stream_uploader->unmap();
    vbuf_.push_driver_buffers();
    if (needs_conversion(info)) {
      vbuf_.converter->save_rasterizer_flag(vbuf_.first_vertex_flat);
      vbuf_.converter->draw_vbo(info, drawid, nullptr, {&range, 1});
    } else {
      pipe_.draw_vbo(&pipe_, info, drawid, nullptr, {&range, 1});
    }
    return true;
  }

 private:
  // The elements that the driver sees at this point of the call.
  const vbuf_layout& current() const { return vbuf_.translating ? *vbuf_.translated_layout : layout_; }

  bool translate(const pipe_draw_info& info, const pipe_draw_start_count_bias& range, uint32_t start_vertex,
                 uint32_t vertex_count, bool unroll);
  bool upload_user_buffers(const pipe_draw_info& info, uint32_t start_vertex, uint32_t vertex_count);

  vertex_buffer_translator& vbuf_;
  pipe_context& pipe_;
  const vbuf_limits& limits_;
  const vbuf_layout& layout_;
  // `translate` takes bits out of `user_` as it takes buffers over, but leaves `incompatible_`
  // alone, so each later draw of the call translates its own range again.
  uint32_t user_ = 0, misaligned_ = 0, incompatible_ = 0;
  bool unrolling_ = false;  // once one draw of the call is unrolled, the later ones are too
};

// Works in stages: choose the elements, gather them into groups, find a slot for each group, lay
// out the new vertices, then run one translator per group into upload memory. The last stage looks
// up a layout that describes the result and makes it current. A false return ends the whole call.
bool vertex_buffer_translator::draw_call::translate(const pipe_draw_info& info, const pipe_draw_start_count_bias& range,
                                                    uint32_t start_vertex, uint32_t vertex_count, bool unroll) {
  const vbuf_layout& l = layout_;
  // Indexed by `data_kind`: where reading starts in the source and how many entries are written.
  // Constants need a single entry.
  const uint32_t starts[kind_count] = {start_vertex, info.start_instance, 0};
  const uint32_t counts[kind_count] = {vertex_count, info.instance_count, 1};
  const auto kind_of = [&](unsigned i) {
    const pipe_vertex_element& element = l.elements[i];
    return element.src_stride == 0 ? constant : element.instance_divisor != 0 ? per_instance : per_vertex;
  };

  // Which elements are translated.
  std::array<bool, PIPE_MAX_ATTRIBS> chosen{};
  bool any = false;
  for (unsigned i = 0; i < l.element_count; ++i) {
    const bool bad = (incompatible_ >> l.elements[i].vertex_buffer_index & 1) || (l.elem_bad >> i & 1);
    // A bad buffer takes all its elements along, a bad element only itself. Unrolling adds every
    // per-vertex element, good or not, since all of them must follow the new order.
    chosen[i] = bad || (unroll && kind_of(i) == per_vertex);
    any |= chosen[i];
  }
  if (!any) return true;

  // Translated data goes into groups, each in a slot of its own: per-vertex data, per-instance data of each divisor
  // (a driver may take the divisor from the slot) and constants. Constants can join any other group, as the same
  // value repeated. Slots are those that hold nothing the driver still reads; with none free nothing is drawn, and
  // when too few are, buffers that the driver could read are translated too, whole, which frees theirs.
  struct group {
    data_kind kind;
    uint32_t divisor;
    uint32_t slot = vertex_buffer_translator::unused_slot;
    vertex_translator_key key{};
    uint32_t largest_component = 1;
  };
  std::vector<group> groups;
  std::array<int8_t, PIPE_MAX_ATTRIBS> group_of;
  // Can run several times as `chosen` grows, so it starts from nothing each time. Constants wait
  // for a second pass because the group they join is known only once the others exist. Elements
  // refer to groups by index, as growth of the vector moves the groups; -1 marks an element left
  // as it is.
  const auto form_groups = [&](bool fold_constants) {
    groups.clear();
    group_of.fill(-1);
    bool has_constant = false;
    for (unsigned i = 0; i < l.element_count; ++i) {
      if (!chosen[i]) continue;
      const data_kind kind = kind_of(i);
      if (kind == constant) {
        has_constant = true;
        continue;
      }
      const uint32_t divisor = kind == per_instance ? l.elements[i].instance_divisor : 0;
      auto found = std::ranges::find_if(groups, [&](const group& g) { return g.kind == kind && g.divisor == divisor; });
      if (found == groups.end()) found = groups.insert(groups.end(), group{kind, divisor});
      group_of[i] = int8_t(found - groups.begin());
    }
    if (!has_constant) return;
    // Folded into the per-vertex group when there is one, else into the first.
    int8_t target = int8_t(groups.size());
    if (fold_constants && !groups.empty()) {
      const auto per_vertex_group = std::ranges::find(groups, per_vertex, &group::kind);
      target = per_vertex_group != groups.end() ? int8_t(per_vertex_group - groups.begin()) : 0;
    } else {
      groups.push_back({constant, 0});
    }
    for (unsigned i = 0; i < l.element_count; ++i)
      if (chosen[i] && kind_of(i) == constant) group_of[i] = target;
  };
  uint32_t occupied = vbuf_.vb_enabled & ~vbuf_.vb_bad_offset & ~l.vb_bad_all & ~l.vb_bad_stride & vbuf_.vb_allowed;
  if (!(vbuf_.vb_allowed & ~occupied)) return false;
  uint32_t absorbed = 0;
  const auto fits = [&] { return groups.size() <= size_t(std::popcount(vbuf_.vb_allowed & ~occupied)); };
  const auto plan = [&] {
    // Constants are kept apart if slots allow, since a group of their own stores them once, while
    // folded ones are repeated for every vertex or instance.
    form_groups(false);
    if (!fits()) form_groups(true);
  };
  plan();
  // Each round takes one slot out of `occupied`, so the loop ends, either with enough free slots
  // or with no candidates left. With two groups and one free slot, for example, absorbing a buffer
  // whose elements match those groups leaves two groups and two free slots.
  while (!fits()) {
    // A buffer whose other elements fall into groups already made frees a slot for nothing; any other at least
    // frees its own.
    const auto joins_groups = [&](unsigned b) {
      for (unsigned i = 0; i < l.element_count; ++i) {
        // Constants do not count against a buffer, since they can be folded into another group.
        if (chosen[i] || l.elements[i].vertex_buffer_index != b || kind_of(i) == constant) continue;
        const uint32_t divisor = kind_of(i) == per_instance ? l.elements[i].instance_divisor : 0;
        if (std::ranges::none_of(groups, [&](const group& g) { return g.kind == kind_of(i) && g.divisor == divisor; }))
          return false;
      }
      return true;
    };
    const uint32_t candidates = occupied & l.vb_used;
    if (!candidates) return false;
    unsigned pick = std::countr_zero(candidates);
    for (uint32_t rest = candidates; rest; rest &= rest - 1)
      if (joins_groups(std::countr_zero(rest))) {
        pick = std::countr_zero(rest);
        break;
      }
    for (unsigned i = 0; i < l.element_count; ++i)
      if (l.elements[i].vertex_buffer_index == pick) chosen[i] = true;
    occupied &= ~(1u << pick);
    absorbed |= 1u << pick;
    plan();
  }
  uint32_t unused = vbuf_.vb_allowed & ~occupied;
  // `fits` has made sure that there is a free slot for each group, so `unused` cannot run out
  // here. The lowest free slots are taken first.
  for (group& g : groups) {
    g.slot = std::countr_zero(unused);
    unused &= unused - 1;
  }

  // The translated elements, with their new formats, offsets, slots, strides and divisors.
  std::array<pipe_vertex_element, PIPE_MAX_ATTRIBS> translated;
  // Elements that are not chosen keep their description, so one layout can mix translated slots
  // with buffers read directly.
  std::copy_n(l.elements.begin(), l.element_count, translated.begin());
  for (unsigned i = 0; i < l.element_count; ++i) {
    if (group_of[i] < 0) continue;
    group& g = groups[group_of[i]];
    vertex_translator_key& key = g.key;
    // The stride so far is the end of the previous element. If that is 6 and this element has
    // 4-byte components, it goes to offset 8 where alignment matters; with a size of 12 the stride
    // becomes 20.
    uint32_t offset = key.vertex_stride;
    if (!limits_.unaligned_component_ok) offset = align_up<uint32_t>(offset, l.comp_size[i]);
    // The key's divisor stays 0 because per-instance data is copied entry by entry, and the driver
    // applies the real divisor to the copy. For 6 instances with a divisor of 3, 6 entries are
    // written, of which the driver reads 2.
    key.elements.push_back({.in_format = l.elements[i].src_format,
                            .out_format = l.fetch_fmt[i],
                            .in_buffer = l.elements[i].vertex_buffer_index,
                            .in_offset = l.elements[i].src_offset,
                            .divisor = 0,
                            .out_offset = offset});
    key.vertex_stride = offset + l.fetch_size[i];
    g.largest_component = std::max(g.largest_component, l.comp_size[i]);
    translated[i].src_format = l.fetch_fmt[i];
    translated[i].src_offset = offset;
    translated[i].vertex_buffer_index = g.slot;
    translated[i].instance_divisor = g.divisor;
  }

  for (unsigned group_index = 0; group_index < groups.size(); ++group_index) {
    group& g = groups[group_index];
    const data_kind kind = g.kind;
    vertex_translator_key& key = g.key;
    // Aligned offsets within one vertex are not enough: the next vertex starts a stride later, so
    // the stride too must be a multiple of the largest component. A stride of 20 with an 8-byte
    // component becomes 24.
    if (!limits_.unaligned_component_ok) key.vertex_stride = align_up<uint32_t>(key.vertex_stride, g.largest_component);
    vertex_translator* const translator = vbuf_.translators_.find(key);
    if (!translator) return false;

    const uint32_t stride = key.vertex_stride;
    const bool indexed = unroll && kind == per_vertex;
    // An unrolled group has one output vertex per index, repeats included, not one per vertex in
    // the index range.
    const uint32_t count = indexed ? range.count : counts[kind];
    const uint64_t size = uint64_t{stride} * count;
    if (size > UINT32_MAX) return false;

    // Unrolled, output vertex i is the one at the draw's index i plus its bias. The indices are read less their
    // smallest, which moves the sources to the lowest vertex read: a negative bias never points them before their
    // buffers.
    std::vector<uint32_t> rebased;
    int64_t first = starts[kind];
    if (indexed) {
      const uint64_t at = uint64_t{range.start} * info.index_size, bytes = uint64_t{count} * info.index_size;
      std::optional<scoped_mapping> index_mapping;
      const std::byte* indices;
      if (info.has_user_indices) {
        indices = static_cast<const std::byte*>(info.index.user) + at;
      } else {
        if (at + bytes > info.index.resource->width0) return false;
        index_mapping.emplace(pipe_, *info.index.resource, 0, PIPE_MAP_READ, box_1d(at, bytes));
        if (!*index_mapping) return false;
        indices = index_mapping->data();
      }
      rebased.resize(count);
      // The pointer argument only carries the index type and is never read. All sizes are widened
      // to 32 bits, the form that `run_indexed` is given.
      const auto read = [&]<class Index>(const Index*) {
        std::ranges::copy(std::span(reinterpret_cast<const Index*>(indices), count), rebased.begin());
      };
      if (info.index_size == 1) read(static_cast<const uint8_t*>(nullptr));
      if (info.index_size == 2) read(static_cast<const uint16_t*>(nullptr));
      if (info.index_size == 4) read(static_cast<const uint32_t*>(nullptr));
      // Indices 7, 5, 9 with a bias of -3 become 2, 0, 4 with the sources moved to vertex 2, so
      // vertices 4, 2 and 6 are read.
      const uint32_t lowest = count ? std::ranges::min(rebased) : 0;
      for (uint32_t& index : rebased) index -= lowest;
      first = int64_t{range.index_bias} + lowest;
    }

    // Bind every buffer that the kind reads; each resource is mapped whole, once, until its vertices are written.
    std::array<pipe_resource*, PIPE_MAX_ATTRIBS> mapped_resources{};
    std::array<std::optional<scoped_mapping>, PIPE_MAX_ATTRIBS> mappings;
    unsigned mapped_count = 0;
    static constexpr std::byte zeros[source_padding] = {};
    for (const vertex_translator_element& element : key.elements) {
      const pipe_vertex_buffer& buffer = vbuf_.app_buffers[element.in_buffer];
      const uint32_t buffer_stride = l.vb_strides[element.in_buffer];
      // Signed and 64 bits wide, so that a start before the buffer shows up as negative in the
      // check below.
      const int64_t from = int64_t{buffer.buffer_offset} + buffer_stride * first;
      pipe_resource* const resource = buffer.is_user_buffer ? nullptr : buffer.buffer.resource.get();
      // User memory comes with no size, so the translator can be given no bound for it.
      if (buffer.is_user_buffer) {
        translator->bind_source(element.in_buffer, static_cast<const std::byte*>(buffer.buffer.user) + from,
                                vertex_translator::unbounded, buffer_stride);
        continue;
      }
      // A start outside the buffer is treated like a buffer without storage. The stride of 0 makes
      // every vertex read the same zeros.
      if (!resource || from < 0 || from >= resource->width0) {
        translator->bind_source(element.in_buffer, zeros, sizeof zeros, 0);
        continue;
      }
      // Several slots may share a resource. The search ends at `mapped_count` for a new one, which
      // is then mapped in that place; a known one reuses its mapping.
      const unsigned at =
          std::ranges::find(mapped_resources.begin(), mapped_resources.begin() + mapped_count, resource) -
          mapped_resources.begin();
      if (at == mapped_count) {
        mapped_resources[mapped_count++] = resource;
        mappings[at].emplace(pipe_, *resource, 0, PIPE_MAP_READ, box_1d(0, resource->width0));
      }
      if (!*mappings[at]) return false;
      translator->bind_source(element.in_buffer, mappings[at]->data() + from, resource->width0 - from, buffer_stride);
    }

    upload_piece piece;
    if (indexed) {
      piece = pipe_.stream_uploader->alloc(size, upload_alignment);
      if (!piece) return false;
      translator->run_indexed(std::span<const uint32_t>(rebased), info.start_instance, 0, piece.pointer);
    } else {
      // The draw still starts at `first`, so the slot's offset is moved back by the entries that
      // were not written: with a stride of 16 and a first vertex of 10, by 160 bytes. Unless the
      // driver accepts offsets below zero, the piece is asked for at 160 or higher, so the
      // difference stays positive or zero.
      const uint64_t skipped = uint64_t{stride} * first;
      if (skipped > UINT32_MAX) return false;
      piece = pipe_.stream_uploader->alloc(size, upload_alignment, vbuf_.negative_offsets_ok ? 0 : skipped);
      if (!piece) return false;
      translator->run_linear(0, count, info.start_instance, 0, piece.pointer);
      piece.offset -= skipped;
    }

    vbuf_.driver_buffers[g.slot] = {.buffer_offset = piece.offset, .buffer = {.resource = std::move(piece.buffer)}};
    vbuf_.translated_mask |= 1u << g.slot;
    vbuf_.driver_count = std::max<uint32_t>(vbuf_.driver_count, g.slot + 1);
    // The strides are filled in here because the rounding above may have changed them after the
    // elements were laid out. A group of constants gets 0, so its one entry serves every vertex.
    for (unsigned i = 0; i < l.element_count; ++i)
      if (group_of[i] == int(group_index)) translated[i].src_stride = kind == constant ? 0 : key.vertex_stride;
  }
  vbuf_.driver_dirty = true;
  const vbuf_layout* bound = vbuf_.lookup_layout({translated.data(), l.element_count});
  vbuf_.translated_layout = bound;
  vbuf_.translating = true;
  // All elements of the incompatible and absorbed buffers were chosen, so nothing reads their user
  // memory any more. A user buffer that keeps some untranslated elements stays in the mask and is
  // uploaded for them.
  user_ &= ~(incompatible_ | l.vb_bad_all | absorbed);
  return true;
}

// Joins the bytes that all elements of a buffer read into one range, so that interleaved
// attributes are uploaded once and keep their distances. A gap between two elements' ranges is
// copied too.
bool vertex_buffer_translator::draw_call::upload_user_buffers(const pipe_draw_info& info, uint32_t start_vertex,
                                                              uint32_t vertex_count) {
  const vbuf_layout& elements = current();
  struct byte_range {
    uint64_t begin = UINT64_MAX, end = 0;
  };
  std::array<byte_range, PIPE_MAX_ATTRIBS> ranges;
  uint32_t uploads = 0;
  for (unsigned i = 0; i < elements.element_count; ++i) {
    const pipe_vertex_element& element = elements.elements[i];
    const unsigned b = element.vertex_buffer_index;
    // A slot in `translated_mask` already holds translated data, which an upload would overwrite.
    if (!(user_ >> b & 1) || (vbuf_.translated_mask >> b & 1)) continue;
    const pipe_vertex_buffer& buffer = vbuf_.app_buffers[b];
    const uint64_t stride = element.src_stride, size = format_block_bytes(element.src_format);
    uint64_t begin = uint64_t{buffer.buffer_offset} + element.src_offset, length = size;
    if (stride && element.instance_divisor) {
      // Rounded up: 5 instances with a divisor of 2 read 3 entries. The last entry counts only the
      // element's size, not a whole stride, so the copy stops at the last byte that is read.
      const uint64_t instances = (info.instance_count + element.instance_divisor - 1) / element.instance_divisor;
      begin += stride * info.start_instance;
      length = stride * (instances - 1) + size;
    } else if (stride) {
      // With no vertices, the count less one below would wrap around to a huge length.
      if (vertex_count == 0) continue;
      begin += stride * start_vertex;
      length = stride * (vertex_count - 1) + size;
    }
    ranges[b].begin = std::min(ranges[b].begin, begin);
    ranges[b].end = std::max(ranges[b].end, begin + length);
    uploads |= 1u << b;
  }
  for (const unsigned b : set_bits(uploads)) {
    const pipe_vertex_buffer& buffer = vbuf_.app_buffers[b];
    const uint64_t begin = ranges[b].begin, size = ranges[b].end - begin;
    if (size > UINT32_MAX || begin > UINT32_MAX) return false;
    // Say the buffer offset is 100, the data begins at 300 and the piece lands at 400. The slot
    // then gets 400 - 300 + 100 = 200, and the 200 bytes of element offset and skipped vertices
    // that the driver adds lead back to 400.
    upload_piece piece = pipe_.stream_uploader->upload(static_cast<const std::byte*>(buffer.buffer.user) + begin, size,
                                                       upload_alignment, vbuf_.negative_offsets_ok ? 0 : begin);
    if (!piece) return false;
    // The driver adds the buffer offset and the element's own to the slot's offset.
    vbuf_.driver_buffers[b] = {.buffer_offset = piece.offset - uint32_t(begin) + buffer.buffer_offset,
                               .buffer = {.resource = std::move(piece.buffer)}};
    vbuf_.driver_dirty = true;
  }
  return true;
}

void vertex_buffer_translator::draw(const pipe_draw_info& info, unsigned drawid_offset,
                                    const pipe_draw_indirect_info* indirect,
                                    std::span<const pipe_draw_start_count_bias> draws) {
  // Without a bound layout the call works on an empty one, so that the reference held by
  // `draw_call` has something to refer to. It is static because `layout` keeps pointing at it
  // after this call.
  static const vbuf_layout no_elements;
  if (!layout) layout = &no_elements;
  draw_call call(*this);
  const bool converts = call.needs_conversion(info);
  if (!call.needs_vertex_work() && !converts) {
    // With nothing to rewrite, the whole list goes to the driver in one call; the paths that
    // rewrite vertices take the draws one at a time.
    push_driver_buffers();
    pipe.draw_vbo(&pipe, info, drawid_offset, indirect, draws);
    return;
  }
  if (indirect && !indirect->buffer && indirect->count_from_stream_output && pipe.stream_output_target_offset) {
    // The vertices of a capture, as many whole ones as its bytes hold at the stride they were captured with, are
    // drawn as one range. The stride is read after the offset, which may wait for the driver.
    const stream_output_target& target = *indirect->count_from_stream_output;
    const uint32_t written = pipe.stream_output_target_offset(&pipe, indirect->count_from_stream_output.get());
    const uint32_t stride = target.vertex_stride;
    // A capture of 100 bytes at a stride of 12 gives 8 vertices. A stride of 0 gives none, and the
    // draw is skipped.
    call.draw(info, drawid_offset, {draws.empty() ? 0 : draws.front().start, stride ? written / stride : 0, 0});
  } else if (indirect && (indirect->buffer || indirect->count_from_stream_output)) {
    if (!call.needs_vertex_work()) {
      push_driver_buffers();
      if (!converts || !indirect->buffer) return pipe.draw_vbo(&pipe, info, drawid_offset, indirect, draws);
      converter->save_rasterizer_flag(first_vertex_flat);
      return converter->draw_vbo(info, drawid_offset, indirect, draws);
    }
    // Vertex data to rewrite for commands that only the buffer knows: draw them one by one.
    if (indirect->buffer) {
      unsigned drawid = drawid_offset;
      for (const indirect_draw_params& each : util_read_indirect_draws(pipe, info, *indirect))
        if (!call.draw(each.info, drawid++, each.draw)) break;
    }
  } else {
    unsigned drawid = drawid_offset;
    for (pipe_draw_start_count_bias range : draws) {
      // Unless the biases vary, the first draw's bias holds for all, whatever the other entries
      // contain.
      if (!info.index_bias_varies) range.index_bias = draws.front().index_bias;
      // An empty draw draws nothing, but the ones after it still do.
      if (!call.draw(info, drawid, range)) break;
      drawid += info.increment_draw_id;
    }
  }
  // Reached after a failed draw as well, since the loops above break rather than return, so the
  // translated state does not outlive this call.
  if (translating) end_translation();
}

}  // namespace brelind
