/*
 * Works out from the screen what the driver's vertex fetch lacks, then sorts each set of elements
 * and buffers into what can pass through and what a draw must rewrite. Element sets are analysed
 * on first use, cached by their bytes and described by bit masks over buffer slots. Buffer binds
 * update the caller's copy, the driver's copy and the masks; a non-empty set reaches the driver
 * when push_driver_buffers runs. After translation, end_translation puts the caller's layout and
 * slots back.
 */
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"

#include <algorithm>
#include <bit>
#include <new>

#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr uint32_t all_prims = (1u << VORL_PRIM_COUNT) - 1;
constexpr size_t max_layouts = 4096;

// Vertex formats that the driver may lack, and what is fetched in their place: 32-bit floats of the same channel
// count, but for two integer formats that stay integers.
struct fetch_fallback {
  pipe_format from, to;
};

// Expands to four table entries, for one to four channels: R8(UNORM) runs from R8_UNORM to
// R32_FLOAT up to R8G8B8A8_UNORM to R32G32B32A32_FLOAT.
#define FOUR(prefix2, prefix3, prefix4, one, suffix, to)                                                             \
  {PIPE_FORMAT_##one##_##suffix, PIPE_FORMAT_R32_##to}, {PIPE_FORMAT_##prefix2##_##suffix, PIPE_FORMAT_R32G32_##to}, \
      {PIPE_FORMAT_##prefix3##_##suffix, PIPE_FORMAT_R32G32B32_##to}, {                                              \
    PIPE_FORMAT_##prefix4##_##suffix, PIPE_FORMAT_R32G32B32A32_##to                                                  \
  }
#define R32(suffix) FOUR(R32G32, R32G32B32, R32G32B32A32, R32, suffix, FLOAT)
#define R16(suffix) FOUR(R16G16, R16G16B16, R16G16B16A16, R16, suffix, FLOAT)
#define R8(suffix) FOUR(R8G8, R8G8B8, R8G8B8A8, R8, suffix, FLOAT)
#define R64(suffix) FOUR(R64G64, R64G64B64, R64G64B64A64, R64, suffix, FLOAT)

constexpr fetch_fallback fetch_fallbacks[] = {
    R32(FIXED),
    R16(FLOAT),
    R64(FLOAT),
    R32(UNORM),
    R32(SNORM),
    R32(USCALED),
    R32(SSCALED),
    R16(UNORM),
    {PIPE_FORMAT_R16_SNORM, PIPE_FORMAT_R32_FLOAT},
    {PIPE_FORMAT_R16G16_SNORM, PIPE_FORMAT_R32G32_FLOAT},
    {PIPE_FORMAT_R16G16B16_SNORM, PIPE_FORMAT_R32G32B32_FLOAT},
    {PIPE_FORMAT_R16G16B16_SINT, PIPE_FORMAT_R32G32B32_SINT},
    {PIPE_FORMAT_R16G16B16_UINT, PIPE_FORMAT_R32G32B32_UINT},
    {PIPE_FORMAT_R16G16B16A16_SNORM, PIPE_FORMAT_R32G32B32A32_FLOAT},
    R16(USCALED),
    R16(SSCALED),
    R8(UNORM),
    R8(SNORM),
    R8(USCALED),
    R8(SSCALED),
};
// Fourteen macro rows of four entries and six single ones: 14 * 4 + 6 = 62.
static_assert(std::size(fetch_fallbacks) == 62);
#undef R64
#undef R8
#undef R16
#undef R32
#undef FOUR

// Judges the channel that feeds the first component. A swizzle value of 4 or more names no channel
// and must not index the array. R64_FLOAT gives true, R32_FLOAT false.
bool first_component_is_wide(pipe_format format) {
  const format_description& description = pixel_format_description(format);
  if (description.colorspace != FORMAT_COLORSPACE_RGB && description.colorspace != FORMAT_COLORSPACE_SRGB) return false;
  const unsigned source = description.swizzle[0];
  return source < 4 && description.channel[source].size > 32;
}

// The component size when all channels are the same whole number of bytes, else the element size.
uint32_t component_size(pipe_format format, uint32_t element_size) {
  // R16G16B16_FLOAT gives 2. R10G10B10A2 starts with a 10-bit channel, so it counts as one unit of
  // 4 bytes.
  const format_description& description = pixel_format_description(format);
  const format_channel& first = description.channel[0];
  if (description.channel_count == 0 || first.size % 8) return element_size;
  for (unsigned i = 1; i < description.channel_count; ++i)
    if (description.channel[i].size != first.size) return element_size;
  return first.size / 8;
}

}  // namespace

vbuf_limits vbuf_query_limits(pipe_screen& screen, bool needs64b) {
  vbuf_limits limits;
  // Starts as the identity, so a format without a fallback, or one the driver supports, is fetched
  // as it is.
  for (unsigned format = 0; format < PIPE_FORMAT_COUNT; ++format) limits.fetch_format[format] = pipe_format(format);
  for (const auto [from, to] : fetch_fallbacks) {
    // A skipped 64-bit format keeps its identity entry and cannot by itself make the translator
    // necessary.
    if (!needs64b && first_component_is_wide(from)) continue;
    if (!screen.is_format_supported(&screen, from, PIPE_BUFFER, 0, 0, PIPE_BIND_VERTEX_BUFFER)) {
      limits.fetch_format[from] = to;
      limits.always_needed = true;
    }
  }
  const screen_caps& caps = screen.caps;
  limits.unaligned_4byte_ok = caps.vertex_input_alignment != PIPE_VERTEX_INPUT_ALIGNMENT_4BYTE;
  limits.unaligned_component_ok = caps.vertex_input_alignment != PIPE_VERTEX_INPUT_ALIGNMENT_ELEMENT;
  limits.user_memory_ok = caps.user_vertex_buffers;
  limits.vb_slots = std::min<uint32_t>(caps.max_vertex_buffers, PIPE_MAX_ATTRIBS);
  limits.max_stride = caps.max_vertex_attrib_stride;
  // With neither cap, restart_prims stays 0, which is enough for create to build a converter.
  if (caps.primitive_restart || caps.primitive_restart_fixed_index) {
    limits.convert_restart_index = caps.emulate_nonfixed_restart_index;
    // Patches count as restartable whatever the driver reports, so their absence from its mask
    // does not force the translator in.
    limits.restart_prims = caps.supported_restart_prim_modes | 1u << VORL_PRIM_PATCHES;
    limits.always_needed |= limits.restart_prims != all_prims || limits.convert_restart_index;
  }
  limits.native_prims = caps.supported_prim_modes;
  limits.always_needed |= limits.native_prims != all_prims;
  if (!screen.is_format_supported(&screen, PIPE_FORMAT_R8_UINT, PIPE_BUFFER, 0, 0, PIPE_BIND_INDEX_BUFFER)) {
    limits.convert_byte_indices = true;
    limits.always_needed = true;
  }
  limits.always_needed |= limits.vb_slots < 16 || !limits.unaligned_4byte_ok || !limits.unaligned_component_ok;
  // Must follow the last change to always_needed; at most one of the two flags is then set.
  limits.needed_for_user_memory = !limits.always_needed && !limits.user_memory_ok;
  return limits;
}

vertex_buffer_translator::vertex_buffer_translator(pipe_context& pipe, const vbuf_limits& limits)
    : limits(limits), negative_offsets_ok(pipe.screen->caps.vertex_buffer_negative_offsets), pipe(pipe) {
  // Eight slots give 0xff. The full set is handled apart because shifting a 32-bit value by 32 is
  // undefined.
  vb_allowed = limits.vb_slots >= PIPE_MAX_ATTRIBS ? ~0u : (1u << limits.vb_slots) - 1;
}

std::unique_ptr<vertex_buffer_translator> vertex_buffer_translator::create(pipe_context& pipe,
                                                                           const vbuf_limits& limits) {
  // The nothrow form turns a failed allocation into a null result, here and for the converter
  // below.
  std::unique_ptr<vertex_buffer_translator> translator(new (std::nothrow) vertex_buffer_translator(pipe, limits));
  if (!translator) return nullptr;
  if (limits.convert_byte_indices || limits.convert_restart_index ||
      (limits.native_prims & limits.restart_prims) != all_prims) {
    translator->converter.reset(new (std::nothrow) prim_converter(
        pipe, {limits.native_prims, limits.restart_prims, limits.convert_restart_index}));
    if (!translator->converter) return nullptr;
  }
  return translator;
}

vertex_buffer_translator::~vertex_buffer_translator() {
  // Uses the context, as does freeing the layouts, so the context must outlive the translator.
  pipe.set_vertex_buffers(&pipe, {});
  for (auto& [key, record] : layouts_) free_layout(*record);
}

void vertex_buffer_translator::free_layout(vbuf_layout& record) {
  if (record.driver_state) pipe.delete_vertex_elements_state(&pipe, record.driver_state);
  record.driver_state = nullptr;
}

const vbuf_layout* vertex_buffer_translator::lookup_layout(std::span<const pipe_vertex_element> elements) {
  // The raw bytes are the key, so two sets share a record only if every byte agrees, order of
  // elements included.
  std::string key(reinterpret_cast<const char*>(elements.data()), elements.size_bytes());
  auto found = layouts_.find(key);
  if (found == layouts_.end()) {
    if (layouts_.size() >= max_layouts) {
      // Drop a quarter, sparing the layouts that are bound or saved.
      size_t left = max_layouts / 4;
      // At most 1024 of 4096 records go, in the map's own order. Spared records do not use up the
      // quota. The three pointers compared here refer straight into the map's records, so erasing
      // one of those would leave it dangling.
      std::erase_if(layouts_, [&](auto& entry) {
        const vbuf_layout* record = entry.second.get();
        if (left == 0 || record == layout || record == saved_layout || record == translated_layout) return false;
        free_layout(*entry.second);
        --left;
        return true;
      });
    }
    found = layouts_.emplace(std::move(key), analyse_elements(elements)).first;
  }
  const vbuf_layout* record = found->second.get();
  // A record with an incompatible element has no driver state, so this passes null for it.
  if (record != layout && record != translated_layout) pipe.bind_vertex_elements_state(&pipe, record->driver_state);
  return record;
}

std::unique_ptr<vbuf_layout> vertex_buffer_translator::analyse_elements(
    std::span<const pipe_vertex_element> elements) const {
  auto record = std::make_unique<vbuf_layout>();
  vbuf_layout& l = *record;
  // Elements past PIPE_MAX_ATTRIBS are ignored; the arrays and the 32-bit masks have no room for
  // them.
  l.element_count = std::min<size_t>(elements.size(), PIPE_MAX_ATTRIBS);
  for (unsigned i = 0; i < l.element_count; ++i) {
    const pipe_vertex_element& element = l.elements[i] = elements[i];
    const uint32_t buffer = 1u << element.vertex_buffer_index;
    l.src_size[i] = format_block_bytes(element.src_format);
    // Must run before vb_used gains this buffer's bit at the end of the loop, or every buffer
    // would look shared.
    if (l.vb_used & buffer) l.vb_shared |= buffer;
    if (element.instance_divisor == 0) l.vb_per_vertex |= buffer;

    l.fetch_fmt[i] = limits.fetch_format[element.src_format];
    const uint32_t fetched = format_block_bytes(l.fetch_fmt[i]);
    l.comp_size[i] = component_size(l.fetch_fmt[i], fetched);
    // Under the 4-byte rule a 3-byte R8G8B8 element takes 4 bytes.
    l.fetch_size[i] = limits.unaligned_4byte_ok ? fetched : align_up<uint32_t>(fetched, 4);

    // The two rules are separate: an R16G16_FLOAT element at offset 2 breaks the 4-byte rule but
    // meets the component rule, as its components are 2 bytes.
    const auto misaligned = [&](uint32_t value) {
      return (!limits.unaligned_4byte_ok && value % 4) || (!limits.unaligned_component_ok && value % l.comp_size[i]);
    };
    if (l.fetch_fmt[i] != element.src_format || misaligned(element.src_offset)) {
      l.elem_bad |= 1u << i;
      l.vb_bad_any |= buffer;
    } else {
      l.vb_good_any |= buffer;
      // Index 0 stands for 2 bytes and index 1 for 4, the same order as the misaligned masks in
      // bind_buffers.
      if (l.comp_size[i] == 2) l.vb_comp_align[0] |= buffer;
      if (l.comp_size[i] == 4) l.vb_comp_align[1] |= buffer;
    }
    l.vb_strides[element.vertex_buffer_index] = element.src_stride;
    if (element.src_stride) {
      l.vb_strided |= buffer;
      // Contexts without a stride limit can give more than the driver takes.
      if (misaligned(element.src_stride) || element.src_stride > limits.max_stride) l.vb_bad_stride |= buffer;
    }
    l.vb_used |= buffer;
  }
  // One buffer index beyond the driver's slots condemns the whole layout. With 8 slots, an element
  // reading slot 9 sets bit 0x200, outside 0xff, and all elements become incompatible.
  if (l.vb_used & ~vb_allowed) {
    l.vb_bad_any = l.vb_bad_all = l.vb_used;
    l.vb_good_any = l.vb_good_all = 0;
    l.elem_bad = l.element_count >= 32 ? ~0u : (1u << l.element_count) - 1;
  } else {
    // A buffer read by one good and one bad element is in both "any" masks and in neither "all"
    // mask.
    l.vb_bad_all = l.vb_used & ~l.vb_good_any;
    l.vb_good_all = l.vb_used & ~l.vb_bad_any;
  }
  if (l.elem_bad == 0) {
    // The driver takes 64-bit integer attributes as 32-bit words, as it does where no translator stands between.
    std::array<pipe_vertex_element, PIPE_MAX_ATTRIBS> fetched;
    // Sized for two output elements per input element.
    pipe_vertex_element split[2 * PIPE_MAX_ATTRIBS];
    for (unsigned i = 0; i < l.element_count; ++i) {
      fetched[i] = l.elements[i];
      fetched[i].src_format = l.fetch_fmt[i];
    }
    l.driver_state = pipe.create_vertex_elements_state(
        &pipe, util_split_64bit_vertex_elements({fetched.data(), l.element_count}, split));
  }
  return record;
}

// Binds only on a real change. Clearing the saved pointer also lets lookup_layout evict that
// record again.
void vertex_buffer_translator::restore_elements() {
  if (saved_layout != layout) {
    layout = saved_layout;
    pipe.bind_vertex_elements_state(&pipe, layout ? layout->driver_state : nullptr);
  }
  saved_layout = nullptr;
}

// A slot that is disabled, misaligned or in unreadable user memory is given to the driver empty,
// with only its offset kept. Reads the vb_ masks, so they must be current.
void vertex_buffer_translator::refresh_driver_slot(unsigned slot) {
  const pipe_vertex_buffer& app = app_buffers[slot];
  const uint32_t bit = 1u << slot;
  // User memory that the driver reads passes through as user memory.
  if (vb_enabled & bit && !(vb_bad_offset & bit) && !(vb_user & bit))
    driver_buffers[slot] = app;
  else
    driver_buffers[slot] = {.buffer_offset = app.buffer_offset};
}

void vertex_buffer_translator::bind_buffers(std::span<const pipe_vertex_buffer> buffers) {
  // The old count is kept because slots the new set no longer covers must be cleared too.
  const unsigned count = std::min<size_t>(buffers.size(), PIPE_MAX_ATTRIBS), old_count = app_count;
  bool identical = count == old_count;
  uint32_t enabled = 0, bad_offset = 0, user = 0;
  std::array<uint32_t, 2> misaligned{};
  for (unsigned i = 0; i < count; ++i) {
    const pipe_vertex_buffer& given = buffers[i];
    pipe_vertex_buffer& app = app_buffers[i];
    const uint32_t bit = 1u << i;
    // An empty slot joins none of the masks.
    if (!given.buffer.resource && !given.buffer.user) {
      identical &= !app.buffer.resource && !app.buffer.user;
      app = {};
      continue;
    }
    identical &= app.is_user_buffer == given.is_user_buffer && app.buffer_offset == given.buffer_offset &&
                 app.buffer == given.buffer;
    app = given;
    enabled |= bit;
    // Under the 4-byte rule offset 6 is bad outright. Under the component rule it only sets
    // misaligned[1], and offset 7 sets both, since whether it matters depends on the component
    // sizes in the layout.
    if (!limits.unaligned_4byte_ok && given.buffer_offset % 4) {
      bad_offset |= bit;
    } else if (!limits.unaligned_component_ok) {
      if (given.buffer_offset % 2) misaligned[0] |= bit;
      if (given.buffer_offset % 4) misaligned[1] |= bit;
    }
    if (given.is_user_buffer && !limits.user_memory_ok) user |= bit;
  }
  for (unsigned i = count; i < old_count; ++i) app_buffers[i] = {};
  // While translating, driver slots may hold translated data, so even an unchanged set has to be
  // refreshed.
  if (identical && enabled == vb_enabled && !translating) return;
  vb_enabled = enabled, vb_bad_offset = bad_offset, vb_user = user, vb_offset_misaligned = misaligned;
  // Going from 5 buffers to 2 visits slots 0 to 4; the last three are no longer enabled and come
  // out empty.
  for (unsigned i = 0; i < std::max(count, old_count); ++i) refresh_driver_slot(i);
  app_count = driver_count = count;
  driver_dirty = true;
  // An empty set goes to the driver at once, and clearing the flag keeps push_driver_buffers from
  // sending it again.
  if (count == 0) {
    driver_dirty = false;
    pipe.set_vertex_buffers(&pipe, {});
  }
}

// Several binds between two pushes reach the driver as one call.
void vertex_buffer_translator::push_driver_buffers() {
  if (!driver_dirty) return;
  pipe.set_vertex_buffers(&pipe, std::span(driver_buffers.data(), driver_count));
  driver_dirty = false;
}

void vertex_buffer_translator::end_translation() {
  pipe.bind_vertex_elements_state(&pipe, layout ? layout->driver_state : nullptr);
  translated_layout = nullptr;
  // Clears the lowest set bit each round: a mask of 0b1010 visits slots 1 and 3.
  for (uint32_t slots = translated_mask; slots; slots &= slots - 1) {
    const unsigned slot = std::countr_zero(slots);
    // Slots at or past app_count have no caller's buffer to return to, so they are emptied.
    if (slot < app_count)
      refresh_driver_slot(slot);
    else
      driver_buffers[slot] = {};
  }
  driver_count = app_count;
  driver_dirty = true;
  translated_mask = 0;
  translating = false;
}

void vbuf_draw(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
               const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
  pipe->vbuf->draw(info, drawid_offset, indirect, draws);
}

}  // namespace brelind
