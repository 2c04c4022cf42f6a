#include "gl/main/dlist/save_store.h"

#include <algorithm>
#include <new>

#include "gl/records/context/context.h"

namespace brelind {
namespace {

attrib_value default_value(attrib_type type) {
  attrib_value value;
  value.format = {type, 0};
  value.words = default_attrib_words[unsigned(type)];
  return value;
}

}  // namespace

void vbo_save_context::begin_list() {
  layout_ = {};
  given_ = {};
  count_ = 0;
  prims_.clear();
  open_ = false;
  carried_.clear();
  carried_count_ = wrap_count_ = 0;
  unset_.clear();
  list_known_ = 0;
  draw_arrays_.reset();
  needs_loopback_ = out_of_memory_ = false;
}

void vbo_save_context::begin_primitive(vorl_prim mode, std::optional<uint32_t> arrays) {
  if (arrays != draw_arrays_) {
    if (has_pending()) flush();
    draw_arrays_ = arrays;
  }
  prims_.push_back({mode, true, false, count_, 0});
  open_ = true;
}

void vbo_save_context::end_primitive() {
  vbo_prim& prim = prims_.back();
  prim.end = true;
  prim.count = count_ - prim.start;
  open_ = false;
}

void vbo_save_context::restart_primitive() {
  const vorl_prim mode = prims_.back().mode;
  end_primitive();
  begin_primitive(mode, draw_arrays_);
}

void vbo_save_context::flush() {
  if (open_) {
    // Replay must leave this primitive to the commands after it, which only re-issued vertices can join.
    prims_.back().count = count_ - prims_.back().start;
    open_ = false;
    needs_loopback_ = true;
  }
  if (has_pending()) compile();
  if (!draw_arrays_) copy_to_current();
  layout_ = {};
  given_ = {};
}

void vbo_save_context::note_list_value(unsigned attrib, const attrib_value& value) {
  list_values_[attrib] = value;
  list_known_ |= bit64(attrib);
}

void vbo_save_context::forget_list_values() { list_known_ = 0; }

void vbo_save_context::copy_to_current() {
  for (unsigned attrib : set_bits(layout_.attribs & ~VBO_BIT_POS))
    note_list_value(attrib, layout_.read(current_.data(), attrib));
}

void vbo_save_context::fit(unsigned attrib, attrib_format format) {
  const attrib_format stored = layout_.formats[attrib];
  if (!layout_.has(attrib) || stored.type != format.type || stored.words < format.words) return upgrade(attrib, format);
  // Fewer components than the layout has: the others take their defaults.
  const attrib_words& defaults = default_attrib_words[unsigned(format.type)];
  for (unsigned word = format.words; word < stored.words; ++word)
    current_[layout_.offsets[attrib] + word] = defaults[word];
  given_[attrib] = format;
}

// What vertices made before the attribute was given hold for it: what the list made current, if it did so in this
// type, and otherwise the value current when the list is called, which only replay knows.
attrib_value vbo_save_context::fill_for(unsigned attrib, attrib_format format, bool& unknown) const {
  unknown = !(list_known_ & bit64(attrib)) || list_values_[attrib].format.type != format.type;
  return unknown ? default_value(format.type) : list_values_[attrib];
}

void vbo_save_context::upgrade(unsigned attrib, attrib_format format) {
  const vertex_layout old = layout_;
  const bool retypes = old.has(attrib) && old.formats[attrib].type != format.type;
  bool unknown = false;
  const attrib_value fill = fill_for(attrib, format, unknown);
  // Vertices that take the list's value keep all of its components.
  attrib_format stored = format;
  if (count_ && !unknown && (retypes || !old.has(attrib))) stored.words = std::max(format.words, fill.format.words);
  vertex_layout widened = layout_;
  widened.set_format(attrib, stored);
  // Words of another type mean nothing in the new one: what is stored is compiled, and the open primitive goes on in
  // the next vertex list. Otherwise the stored vertices widen in place, and keep the components they were given.
  if (retypes && count_) {
    wrap_primitive();
  } else if (count_) {
    if (!reserve(size_t{count_ + 1} * widened.words)) return;
    convert_vertices(buffer_.get(), count_, old, widened, fill);
    if (unknown && !old.has(attrib) && attrib != VERT_ATTRIB_POS) {
      unset_.push_back({uint8_t(attrib), count_});
      needs_loopback_ = true;
    }
  }
  if (!draw_arrays_) copy_to_current();
  layout_ = widened;
  convert_vertices(current_.data(), 1, old, layout_, default_value(format.type));
  if (retypes) {
    const attrib_words& defaults = default_attrib_words[unsigned(format.type)];
    std::copy_n(defaults.begin(), stored.words, &current_[layout_.offsets[attrib]]);
  }
  given_[attrib] = format;
  if (carried_count_) put_back_carried();
}

// The carried vertices go first into the store, in its layout. Those that lack the attribute just added take the
// list's value for it, or, when the list has given none, whatever is current when it is called.
void vbo_save_context::put_back_carried() {
  const uint32_t carried = std::exchange(carried_count_, 0);
  if (!reserve(size_t{carried + 1} * layout_.words)) return carried_.clear();
  for (uint32_t i = 0; i < carried; ++i) {
    attrib_word* const to = &buffer_[size_t{i} * layout_.words];
    const attrib_word* const from = &carried_[size_t{i} * carried_layout_.words];
    for (unsigned attrib : set_bits(layout_.attribs)) {
      const attrib_format format = layout_.formats[attrib];
      const bool had = carried_layout_.has(attrib);
      bool unknown = false;
      attrib_value value = had && carried_layout_.formats[attrib].type == format.type
                               ? carried_layout_.read(from, attrib)
                               : fill_for(attrib, format, unknown);
      // A value of another type cannot be given in this layout; only re-issuing keeps it.
      unknown |= had && carried_layout_.formats[attrib].type != format.type;
      std::copy_n(value.words.data(), format.words, to + layout_.offsets[attrib]);
      if (unknown && i == 0 && attrib != VERT_ATTRIB_POS) {
        unset_.push_back({uint8_t(attrib), carried});
        needs_loopback_ = true;
      }
    }
  }
  carried_.clear();
  count_ = wrap_count_ = carried;
}

void vbo_save_context::wrap_primitive() {
  vbo_prim open = prims_.back();
  open.count = count_ - open.start;
  // A primitive without vertices yet, or one that is never cut, starts again in the next list.
  const bool whole = is_never_cut(open.mode) || !open.count;
  const open_vertices tail = vbo_copy_open_vertices({open.mode, open.start, open.count});
  prims_.back().count = open.count;
  if (whole) prims_.pop_back();

  std::vector<unset_attrib> still_unset;
  if (whole)
    for (const unset_attrib& u : unset_)
      if (u.vertices > open.start) still_unset.push_back({u.attrib, std::min(u.vertices - open.start, open.count)});

  carried_layout_ = layout_;
  carried_count_ = tail.first + tail.last;
  carried_.resize(size_t{carried_count_} * layout_.words);
  const size_t words = layout_.words;
  std::copy_n(&buffer_[open.start * words], tail.first * words, carried_.data());
  std::copy_n(&buffer_[(open.start + open.count - tail.last) * words], tail.last * words,
              carried_.data() + tail.first * words);

  compile();
  unset_ = std::move(still_unset);
  prims_.push_back({open.mode, whole && open.begin, false, 0, 0});
}

bool vbo_save_context::make_room() {
  if (out_of_memory_) return false;
  const size_t words = layout_.words, needed = size_t{count_ + 1} * words;
  if (open_ && count_ && needed > limit_words_ && !is_never_cut(prims_.back().mode)) {
    wrap_primitive();
    put_back_carried();
    if (size_t{count_ + 1} * words <= capacity_) return true;
  }
  // Doubling, up to the size at which primitives are cut.
  size_t grown = std::max(2 * capacity_, size_t{MAX_VERTEX_WORDS});
  if (needed <= limit_words_) grown = std::min(grown, limit_words_);
  return reserve(std::max(grown, size_t{count_ + 1} * words));
}

// Keeps what is stored when memory runs out, and drops the vertices of the rest of the list.
bool vbo_save_context::reserve(size_t words) {
  if (words <= capacity_) return true;
  if (out_of_memory_) return false;
  std::unique_ptr<attrib_word[]> larger{new (std::nothrow) attrib_word[words]};
  if (!larger) {
    out_of_memory_ = true;
    gl_record_error(ctx_, GL_OUT_OF_MEMORY, "glBegin/glEnd of a display list");
    return false;
  }
  std::copy_n(buffer_.get(), size_t{count_} * layout_.words, larger.get());
  buffer_ = std::move(larger);
  capacity_ = words;
  return true;
}

void vbo_save_context::compile() {
  std::unique_ptr<vertex_list> list;
  try {
    list = std::make_unique<vertex_list>(
        build_vertex_list(layout_, {buffer_.get(), size_t{count_} * layout_.words}, prims_,
                          ctx_.consts.driver_supported_prim_mask & bit(VORL_PRIM_LINE_LOOP)));
    list->wrap_count = wrap_count_;
    list->unset = unset_;
  } catch (const std::bad_alloc&) {
    list.reset();
    gl_record_error(ctx_, GL_OUT_OF_MEMORY, "IB allocation");
  }
  // A list whose vertices have nowhere to go draws nothing, but still sets the values current after it.
  if (list && !place_vertex_list(ctx_, list_buffer_, *list)) {
    gl_record_error(ctx_, GL_OUT_OF_MEMORY, "IB allocation");
    *list = vertex_list{.layout = list->layout, .wrap_count = list->wrap_count};
  }
  if (list && !draw_arrays_) {
    // Without them the vertices are still drawn; only the values current afterwards are not set.
    try {
      list->current_data.assign(current_.begin(), current_.begin() + layout_.words);
    } catch (const std::bad_alloc&) {
      gl_record_error(ctx_, GL_OUT_OF_MEMORY, "Current value allocation");
    }
  }
  if (list) compile_(ctx_, std::move(list));
  count_ = wrap_count_ = 0;
  prims_.clear();
  unset_.clear();
}

}  // namespace brelind
