// A driver with few vertex formats, 4-byte alignment, no user memory, no quads, fans, loops or polygons, and restart
// only at the fixed index of list types, drawn through the vertex-buffer translator, fetches the same attribute values
// for every primitive as a driver that takes each draw as it comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "pipe/draw/decompose.h"
#include "support/pipe/mock_driver.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

using fetched_value = std::array<uint32_t, 4>;

// One primitive as the driver's vertex fetch sees it: for each vertex, the raw words of every attribute, with the
// provoking vertex first and the others in their winding order.
struct fetched_primitive {
  // The instance counts from zero whatever the start instance of the draw, which shows only in the
  // values that per-instance attributes fetch.
  unsigned drawid, instance;
  std::vector<std::vector<fetched_value>> vertices;
  bool operator==(const fetched_primitive&) const = default;
  // The order goes by draw id, then instance, then vertex values. sort_quad_halves needs it to put
  // two triangles in an order that both drivers agree on.
  auto operator<=>(const fetched_primitive&) const = default;
};

// GoogleTest finds this by its name and argument type when a comparison of primitives fails. It
// prints the first two words of each value, so two primitives that differ in the later words look
// alike in the message.
void PrintTo(const fetched_primitive& primitive, std::ostream* out) {
  *out << "{draw " << primitive.drawid << ", instance " << primitive.instance << ":";
  for (const auto& vertex : primitive.vertices) {
    *out << " (";
    for (const fetched_value& value : vertex) *out << std::hex << value[0] << "," << value[1] << " ";
    *out << std::dec << ")";
  }
  *out << "}";
}

// Which of the two triangles of a quad comes first is the consumer's choice.
void sort_quad_halves(vorl_prim mode, std::vector<fetched_primitive>& primitives) {
  // Other modes keep the order in which they were fetched, so a wrong order of their primitives
  // still fails the comparison.
  if (mode != VORL_PRIM_QUADS && mode != VORL_PRIM_QUAD_STRIP) return;
  // The two triangles of a quad lie next to each other, so sorting within pairs is enough and
  // leaves the order of the quads themselves under test. The bound is written as i + 1 because
  // size() - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < primitives.size(); i += 2)
    if (primitives[i + 1] < primitives[i]) std::swap(primitives[i], primitives[i + 1]);
}

constexpr uint32_t all_prims = (1u << VORL_PRIM_COUNT) - 1;

// A mock driver that performs the vertex fetch on the CPU and records the result of each draw.
// With restricted set it reports the limits under test and checks every draw against them before
// fetching; otherwise it accepts all formats and modes. The callbacks capture nothing, so they
// find their object through owners(), by the address of the screen.
class fetching_driver {
 public:
  // The limits are in place once the constructor returns, which run() relies on when it queries
  // them for the translator.
  explicit fetching_driver(bool restricted) : restricted_(restricted) {
    pipe_context& pipe = driver.pipe;
    pipe.stream_uploader = &uploads_;
    screen_caps& caps = driver.screen.caps;
    caps.primitive_restart = true;
    if (restricted) {
      caps.vertex_input_alignment = PIPE_VERTEX_INPUT_ALIGNMENT_4BYTE;
      caps.user_vertex_buffers = false;
      caps.max_vertex_buffers = 4;
      caps.primitive_restart_fixed_index = true;
      caps.emulate_nonfixed_restart_index = true;
      // One bit for each primitive mode. The modes taken out here have to reach draw_vbo as other
      // modes, or check_restricted_draw fails.
      caps.supported_prim_modes =
          all_prims & ~(1u << VORL_PRIM_QUADS | 1u << VORL_PRIM_QUAD_STRIP | 1u << VORL_PRIM_POLYGON |
                        1u << VORL_PRIM_LINE_LOOP | 1u << VORL_PRIM_TRIANGLE_FAN);
      caps.supported_restart_prim_modes = 1u << VORL_PRIM_POINTS | 1u << VORL_PRIM_LINES | 1u << VORL_PRIM_TRIANGLES;
    } else {
      caps.user_vertex_buffers = true;
      caps.max_vertex_buffers = PIPE_MAX_ATTRIBS;
    }
    driver.screen.is_format_supported = [](pipe_screen* screen, pipe_format format, pipe_texture_target, unsigned,
                                           unsigned, uint32_t bind) {
      if (!owner(screen).restricted_) return true;
      // Byte indices are refused, so a byte-indexed draw has to arrive with wider ones.
      if (bind == PIPE_BIND_INDEX_BUFFER) return format != PIPE_FORMAT_R8_UINT;
      // The layouts below use these formats wherever they mean a format to translate. R16G16_UNORM
      // is not among them, so its translation there comes from alignment alone.
      const pipe_format missing[] = {PIPE_FORMAT_R16G16B16_FLOAT, PIPE_FORMAT_R8G8B8_UNORM, PIPE_FORMAT_R16G16B16_SINT,
                                     PIPE_FORMAT_R16G16_SNORM};
      return std::ranges::find(missing, format) == std::end(missing);
    };
    // The state object is a single allocated byte whose address serves as the key. The elements
    // are copied into the map, because the caller's span need not outlive the call.
    pipe.create_vertex_elements_state = [](pipe_context* pipe, std::span<const pipe_vertex_element> elements) {
      fetching_driver& self = owner(pipe->screen);
      void* object = *self.driver.live_objects.insert(new std::byte).first;
      self.elements_[object].assign(elements.begin(), elements.end());
      return vertex_elements_handle::of(object);
    };
    pipe.bind_vertex_elements_state = [](pipe_context* pipe, vertex_elements_handle state) {
      owner(pipe->screen).bound_ = driver_cast<void>(state);
    };
    // The address leaves both containers before the byte is freed at the end of the scope, so a
    // later allocation that reuses the address cannot meet a stale entry.
    pipe.delete_vertex_elements_state = [](pipe_context* pipe, vertex_elements_handle state) {
      fetching_driver& self = owner(pipe->screen);
      void* object = driver_cast<void>(state);
      self.elements_.erase(object);
      self.driver.live_objects.erase(object);
      const std::unique_ptr<std::byte> destroyed(static_cast<std::byte*>(object));
    };
    // Both ways through run() pass direct draws, so an indirect one here would have been made up
    // on the way.
    pipe.draw_vbo = [](pipe_context* pipe, const pipe_draw_info& info, unsigned drawid,
                       const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
      EXPECT_EQ(indirect, nullptr);
      owner(pipe->screen).fetch(info, drawid, draws);
    };
    // The key is the address of a member, so the object must stay where it was built until the
    // destructor removes the entry.
    owners()[&driver.screen] = this;
  }
  ~fetching_driver() { owners().erase(&driver.screen); }

  void check_restricted_draw(const pipe_draw_info& info) {
    if (!restricted_) return;
    EXPECT_TRUE(driver.screen.caps.supported_prim_modes & 1u << info.mode) << prim_name(info.mode);
    EXPECT_NE(info.index_size, 1);
    // Restart is judged for indexed draws alone. The fixed index is the largest value of the index
    // type: 0xFFFF for two bytes, 0xFFFFFFFF for four.
    if (info.index_size && info.primitive_restart) {
      EXPECT_TRUE(driver.screen.caps.supported_restart_prim_modes & 1u << info.mode) << prim_name(info.mode);
      EXPECT_EQ(info.restart_index, info.index_size == 2 ? 0xFFFFu : 0xFFFFFFFFu);
    }
    // Buffer offset, element offset and stride are each held to multiples of 4, so their sum is
    // aligned for any vertex: 8 + 4 + 3 * 12 = 48 for vertex 3.
    for (const pipe_vertex_buffer& buffer : *driver.vertex_buffers) {
      EXPECT_FALSE(buffer.is_user_buffer);
      EXPECT_EQ(buffer.buffer_offset % 4, 0u);
    }
    // Like a driver that takes the divisor from the slot, not from each element.
    std::map<unsigned, uint32_t> divisors;
    for (const pipe_vertex_element& element : elements_.at(bound_)) {
      // emplace leaves an existing entry alone, so at->second is the divisor of the first element
      // seen in the slot and later elements are compared with it.
      const auto [at, first] = divisors.emplace(element.vertex_buffer_index, element.instance_divisor);
      EXPECT_EQ(at->second, element.instance_divisor) << "slot " << element.vertex_buffer_index;
      EXPECT_LT(element.vertex_buffer_index, 4);
      EXPECT_EQ(element.src_offset % 4, 0u);
      EXPECT_EQ(element.src_stride % 4, 0u);
      EXPECT_TRUE(driver.screen.is_format_supported(&driver.screen, element.src_format, PIPE_BUFFER, 0, 0,
                                                    PIPE_BIND_VERTEX_BUFFER));
    }
  }

  mock_driver driver;
  // Read while a draw is being fetched, so it must be set before the draw.
  bool flatshade_first = false;
  // Grows with each draw received, so a draw that arrives in several pieces still yields one list
  // in order.
  std::vector<fetched_primitive> fetched;

 private:
  static std::map<const pipe_screen*, fetching_driver*>& owners() {
    static std::map<const pipe_screen*, fetching_driver*> all;
    return all;
  }
  // at() throws for a screen that was never registered or whose object is gone, rather than
  // handing out a null reference.
  static fetching_driver& owner(const pipe_screen* screen) { return *owners().at(screen); }

  // Returns null for a slot without a resource, for which fetch_vertex records zeros.
  const std::byte* bytes_of(const pipe_vertex_buffer& buffer) {
    if (buffer.is_user_buffer) return static_cast<const std::byte*>(buffer.buffer.user);
    return buffer.buffer.resource ? driver.storage(*buffer.buffer.resource).data() : nullptr;
  }

  // Nothing here checks bounds, so the buffers must cover the largest index a draw case can
  // produce. The index already includes the bias.
  std::vector<fetched_value> fetch_vertex(uint32_t index, unsigned instance, uint32_t start_instance) {
    std::vector<fetched_value> values;
    for (const pipe_vertex_element& element : elements_.at(bound_)) {
      const pipe_vertex_buffer& buffer = (*driver.vertex_buffers)[element.vertex_buffer_index];
      // The start instance is added after the division: with start 1 and divisor 3, instance 5
      // reads element 1 + 5 / 3 = 2. A stride of 0 makes any position read the same bytes. The
      // 64-bit type keeps the product with the stride from wrapping.
      const uint64_t at = element.instance_divisor ? start_instance + instance / element.instance_divisor : index;
      const std::byte* base = bytes_of(buffer);
      fetched_value value{};
      if (base)
        pixel_format_fetch_function(element.src_format)(
            value.data(), base + buffer.buffer_offset + element.src_offset + at * element.src_stride, 0, 0);
      values.push_back(value);
    }
    return values;
  }

  // Turns each range into runs of vertex indices, splits the runs into primitives for each
  // instance, and fetches the attributes of each vertex. The restricted driver's checks come
  // first, so a broken limit is reported even if the values turn out right.
  void fetch(const pipe_draw_info& info, unsigned drawid, std::span<const pipe_draw_start_count_bias> draws) {
    check_restricted_draw(info);
    for (const pipe_draw_start_count_bias& range : draws) {
      // The vertex indices of each run between restarts.
      std::vector<std::vector<uint32_t>> runs(1);
      for (uint32_t i = 0; i < range.count; ++i) {
        uint32_t index = range.start + i;
        if (info.index_size) {
          const std::byte* indices = info.has_user_indices ? static_cast<const std::byte*>(info.index.user)
                                                           : driver.storage(*info.index.resource).data();
          // Cleared first because the copy fills only index_size bytes. On a little-endian machine
          // those are the low ones, and the rest must be zero.
          index = 0;
          std::memcpy(&index, indices + uint64_t{range.start + i} * info.index_size, info.index_size);
          // The comparison uses the index as stored, before the bias. With restart index 5 and
          // bias 1, a stored 4 becomes vertex 5 and must not end the run.
          if (info.primitive_restart && index == info.restart_index) {
            runs.emplace_back();
            continue;
          }
          // A negative bias works through unsigned wraparound: 2 with a bias of -2 gives vertex 0.
          // Draws without indices never get here and ignore the bias.
          index += range.index_bias;
        }
        runs.back().push_back(index);
      }
      // All runs of one instance come before the next instance, which fixes the order that the two
      // drivers are compared in.
      for (unsigned instance = 0; instance < info.instance_count; ++instance)
        for (const std::vector<uint32_t>& run : runs)
          decompose_positions(info.mode, run.size(), {.first = flatshade_first}, [&](uint16_t, auto... at) {
            // The range is a reference into the span, so its address gives its position. With
            // increment_draw_id set, the third range of a draw with id 0 records id 2, empty
            // ranges counting too. The rotation below runs over reverse iterators: (a, b, c)
            // becomes (c, a, b), which keeps the winding.
            fetched_primitive primitive{drawid + unsigned(&range - draws.data()) * info.increment_draw_id,
                                        instance,
                                        {fetch_vertex(run[at], instance, info.start_instance)...}};
            // The provoking vertex first.
            if (!flatshade_first)
              std::rotate(primitive.vertices.rbegin(), primitive.vertices.rbegin() + 1, primitive.vertices.rend());
            fetched.push_back(std::move(primitive));
          });
    }
  }

  const bool restricted_;
  // Built from the pipe of the driver, so it has to be declared after it. It is then also
  // destroyed before it.
  upload_mgr uploads_{driver.pipe};
  std::map<void*, std::vector<pipe_vertex_element>> elements_;
  void* bound_ = nullptr;
};

// The number of buffer offsets gives the number of buffers, and buffer b takes its contents from
// memory block b, of which the test makes four.
struct layout_case {
  const char* name;
  std::vector<pipe_vertex_element> elements;
  std::vector<unsigned> user_buffers;  // buffers in user memory; the others are driver buffers
  std::vector<uint32_t> buffer_offsets;
};

// The info holds no index pointer. run() fills one in on its own copy, in user memory or in a
// driver buffer as user_indices says.
struct draw_case {
  const char* name;
  pipe_draw_info info;
  std::vector<pipe_draw_start_count_bias> ranges;
  std::vector<uint32_t> indices;  // in info.index_size
  bool user_indices = true;
};

// Large enough for the highest vertex index in the draws, 1000, at the largest stride in the
// layouts, 20: about 20,000 bytes.
constexpr size_t vertex_bytes = 64 * 1024;

// Repeatable bytes that differ from buffer to buffer, so that reading the wrong slot or offset
// shows. NaNs are kept out because values are compared bit by bit, and a conversion may change the
// bits of a NaN.
std::vector<std::byte> pattern(unsigned seed) {
  std::vector<std::byte> bytes(vertex_bytes);
  uint32_t state = 0x9E3779B9u * (seed + 1);
  for (std::byte& byte : bytes) {
    // The arithmetic wraps modulo 2^32. The byte is taken from the top, as the low bits of such a
    // generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    byte = std::byte(state >> 24);
  }
  // Keep half floats finite: the top bits of each 16-bit word's exponent are never all ones.
  for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= std::byte{0xBF};
  return bytes;
}

// Copies the low bytes of each 32-bit index, which come first on a little-endian machine. A draw
// without indices gives an empty vector.
std::vector<std::byte> index_bytes(const draw_case& draw) {
  std::vector<std::byte> bytes(draw.indices.size() * draw.info.index_size);
  for (size_t i = 0; i < draw.indices.size(); ++i)
    std::memcpy(bytes.data() + i * draw.info.index_size, &draw.indices[i], draw.info.index_size);
  return bytes;
}

// Performs one draw on a fresh driver, through the translator if restricted and straight to the
// driver otherwise, and returns what was fetched. The memory belongs to the caller and is shared
// by both kinds of run.
std::vector<fetched_primitive> run(bool restricted, const layout_case& layout, const draw_case& draw,
                                   bool flatshade_first, const std::vector<std::vector<std::byte>>& memory) {
  fetching_driver rig(restricted);
  rig.flatshade_first = flatshade_first;
  pipe_context& pipe = rig.driver.pipe;
  mock_driver& driver = rig.driver;
  const auto make_buffer = [&](std::span<const std::byte> bytes) {
    auto buffer = ref<pipe_resource>::adopt(driver.screen.resource_create(
        &driver.screen, {.target = PIPE_BUFFER, .width0 = uint32_t(bytes.size()), .height0 = 1, .depth0 = 1}));
    std::memcpy(driver.storage(*buffer).data(), bytes.data(), bytes.size());
    return buffer;
  };
  // Holds the driver buffers until the function returns, after they have been unbound.
  std::vector<ref<pipe_resource>> held;
  std::vector<pipe_vertex_buffer> buffers;
  for (unsigned b = 0; b < layout.buffer_offsets.size(); ++b) {
    if (std::ranges::find(layout.user_buffers, b) != layout.user_buffers.end()) {
      buffers.push_back(
          {.is_user_buffer = true, .buffer_offset = layout.buffer_offsets[b], .buffer = {.user = memory[b].data()}});
    } else {
      held.push_back(make_buffer(memory[b]));
      buffers.push_back({.buffer_offset = layout.buffer_offsets[b], .buffer = {held.back()}});
    }
  }
  // Must live until the draw is over, since the draw info may point straight into it.
  const std::vector<std::byte> indices = index_bytes(draw);
  pipe_draw_info info = draw.info;
  ref<pipe_resource> index_buffer;
  if (info.index_size) {
    if (draw.user_indices) {
      info.has_user_indices = true;
      info.index.user = indices.data();
    } else {
      index_buffer = make_buffer(indices);
      info.index.resource = index_buffer;
    }
  }

  if (restricted) {
    const std::unique_ptr<vertex_buffer_translator> vbuf =
        vertex_buffer_translator::create(pipe, vbuf_query_limits(driver.screen, true));
    vbuf->bind_elements(layout.elements);
    vbuf->bind_buffers(buffers);
    // Splitting a quad, fan or polygon moves vertices to new places, so the translator has to know
    // which vertex provokes. The rig above got the same setting.
    vbuf->set_first_vertex_flat(flatshade_first);
    vbuf->draw(info, 0, nullptr, draw.ranges);
    // Buffers and elements are unbound while the translator, the rig and the buffers all still
    // exist. The translator goes at the end of this block, before the rig.
    vbuf->bind_buffers({});
    vbuf->unbind_elements();
  } else {
    const vertex_elements_handle elements = pipe.create_vertex_elements_state(&pipe, layout.elements);
    pipe.bind_vertex_elements_state(&pipe, elements);
    pipe.set_vertex_buffers(&pipe, buffers);
    pipe.draw_vbo(&pipe, info, 0, nullptr, draw.ranges);
    pipe.set_vertex_buffers(&pipe, {});
    pipe.delete_vertex_elements_state(&pipe, elements);
  }
  // The mode is the one asked for, not the one the driver saw: quads that arrive as a list of
  // triangles need the same sorting.
  sort_quad_halves(draw.info.mode, rig.fetched);
  // A member of a local object is not moved on return by itself, so the move is spelled out.
  return std::move(rig.fetched);
}

TEST(vertex_buffer_translator, a_restricted_driver_fetches_what_an_unrestricted_one_does) {
  const auto element = [](pipe_format format, uint8_t buffer, uint16_t offset, uint16_t stride, uint32_t divisor = 0) {
    return pipe_vertex_element{.src_offset = offset,
                               .vertex_buffer_index = buffer,
                               .src_format = format,
                               .src_stride = stride,
                               .instance_divisor = divisor};
  };
  // In the misaligned layout, slot 0 starts at 6 + 2 = 8, which is aligned, but its stride of 6
  // puts vertex 1 at 14. That alone calls for translation of a format the driver supports.
  const layout_case layouts[] = {
      {"fetchable, in a driver buffer", {element(PIPE_FORMAT_R32G32B32_FLOAT, 0, 0, 16)}, {}, {0}},
      {"a format to translate, in a driver buffer", {element(PIPE_FORMAT_R16G16B16_FLOAT, 0, 4, 8)}, {}, {8}},
      {"interleaved with a format to translate, in user memory",
       {element(PIPE_FORMAT_R32G32_FLOAT, 0, 0, 20), element(PIPE_FORMAT_R16G16B16_FLOAT, 0, 8, 20),
        element(PIPE_FORMAT_R8G8B8_UNORM, 1, 0, 3, 1)},
       {0, 1},
       {8, 4}},
      {"misaligned offsets, constants and integers",
       {element(PIPE_FORMAT_R16G16_UNORM, 0, 2, 6), element(PIPE_FORMAT_R16G16B16_SINT, 1, 0, 0),
        element(PIPE_FORMAT_R16G16_SNORM, 2, 0, 8, 2), element(PIPE_FORMAT_R32_FLOAT, 3, 0, 4)},
       {1},
       {6, 0, 2, 0}},
      {"per-instance formats to translate, of divisors 1 and 3",
       {element(PIPE_FORMAT_R16G16B16_FLOAT, 0, 0, 6, 1), element(PIPE_FORMAT_R8G8B8_UNORM, 1, 0, 4, 3),
        element(PIPE_FORMAT_R32G32_FLOAT, 2, 0, 8)},
       {},
       {0, 0, 0}},
      // Only slot 0 is free, and three groups are needed: per-vertex data, and per-instance data of each divisor.
      {"four buffers, one of them free, with per-instance data of divisors 1 and 3 to translate",
       {element(PIPE_FORMAT_R16G16B16_FLOAT, 0, 0, 8), element(PIPE_FORMAT_R8G8B8_UNORM, 1, 0, 8, 1),
        element(PIPE_FORMAT_R32_FLOAT, 1, 4, 8, 1), element(PIPE_FORMAT_R16G16_SNORM, 2, 0, 8, 3),
        element(PIPE_FORMAT_R32_FLOAT, 2, 4, 8, 3), element(PIPE_FORMAT_R32G32_FLOAT, 3, 0, 8)},
       {},
       {0, 0, 0, 0}},
      // Only slot 0 is free, for a constant and per-vertex data: the constant is repeated for each vertex.
      {"four buffers, one of them free, with a constant and per-vertex data to translate",
       {element(PIPE_FORMAT_R16G16B16_SINT, 0, 0, 0), element(PIPE_FORMAT_R16G16B16_FLOAT, 1, 0, 12),
        element(PIPE_FORMAT_R32_FLOAT, 1, 8, 12), element(PIPE_FORMAT_R32G32_FLOAT, 2, 0, 8),
        element(PIPE_FORMAT_R32_FLOAT, 3, 0, 4, 2)},
       {},
       {0, 0, 0, 0}},
  };
  constexpr uint32_t R16 = 0xFFFF;
  // Several cases leave vertices over. Ten vertices make two quads and two spare ones; the
  // byte-indexed fan starts at its second index and splits into 1 2 3, 4 5 6 8 and a lone 10,
  // which makes no triangle. The sparse cases spread nine indices over a thousand vertices.
  const draw_case draws[] = {
      {"triangles", {.mode = VORL_PRIM_TRIANGLES, .instance_count = 2}, {{2, 9, 0}}},
      {"triangles, seven instances from the second",
       {.mode = VORL_PRIM_TRIANGLES, .start_instance = 1, .instance_count = 7},
       {{0, 6, 0}}},
      {"quads, trimmed", {.mode = VORL_PRIM_QUADS, .instance_count = 1}, {{0, 10, 0}}},
      {"quad strip", {.mode = VORL_PRIM_QUAD_STRIP, .instance_count = 1}, {{3, 9, 0}}},
      {"polygon", {.mode = VORL_PRIM_POLYGON, .instance_count = 1}, {{1, 6, 0}}},
      {"line loop", {.mode = VORL_PRIM_LINE_LOOP, .start_instance = 1, .instance_count = 3}, {{0, 5, 0}}},
      {"fan", {.mode = VORL_PRIM_TRIANGLE_FAN, .instance_count = 1}, {{4, 7, 0}}},
      {"strip with adjacency", {.mode = VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, .instance_count = 1}, {{0, 10, 0}}},
      {"indexed strip with fixed restart",
       {.mode = VORL_PRIM_TRIANGLE_STRIP,
        .index_size = 2,
        .primitive_restart = true,
        .instance_count = 1,
        .restart_index = R16},
       {{0, 12, 3}},
       {0, 1, 2, 3, R16, 7, 8, 9, R16, R16, 20, 21}},
      {"byte-indexed fan with restart at 7",
       {.mode = VORL_PRIM_TRIANGLE_FAN,
        .index_size = 1,
        .primitive_restart = true,
        .instance_count = 2,
        .restart_index = 7},
       {{1, 10, 0}},
       {9, 1, 2, 3, 7, 4, 5, 6, 8, 7, 10},
       false},
      {"restart index of a list, not fixed",
       {.mode = VORL_PRIM_LINES, .index_size = 4, .primitive_restart = true, .instance_count = 1, .restart_index = 5},
       {{0, 9, 1}},
       {0, 1, 5, 2, 3, 4, 5, 9, 8},
       false},
      {"sparse indices, unrolled",
       {.mode = VORL_PRIM_TRIANGLES, .index_size = 2, .instance_count = 1},
       {{0, 9, 0}},
       {0, 400, 7, 390, 3, 1000, 999, 2, 500}},
      {"sparse indices, unrolled, below a negative bias",
       {.mode = VORL_PRIM_TRIANGLES, .index_size = 2, .instance_count = 1},
       {{0, 9, -2}},
       {2, 400, 9, 390, 5, 1000, 999, 4, 500},
       false},
      {"multi-draw with an empty range and draw ids",
       {.mode = VORL_PRIM_QUADS,
        .index_size = 2,
        .increment_draw_id = true,
        .index_bias_varies = true,
        .instance_count = 1},
       {{0, 4, 0}, {4, 0, 0}, {4, 8, 2}, {2, 5, 100}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       false},
  };
  std::vector<std::vector<std::byte>> memory;
  for (unsigned b = 0; b < 4; ++b) memory.push_back(pattern(b));
  for (const layout_case& layout : layouts)
    for (const draw_case& draw : draws)
      for (const bool first : {false, true}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + draw.name + (first ? ", first vertex" : ", last vertex"));
        const std::vector<fetched_primitive> expected = run(false, layout, draw, first, memory);
        // Without this, two empty lists would compare equal and a case that draws nothing would
        // pass.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(run(true, layout, draw, first, memory), expected);
      }
}

}  // namespace
}  // namespace brelind
