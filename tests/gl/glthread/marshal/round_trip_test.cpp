// Every recorded command, marshalled and replayed into a table that logs what it receives: the worker must get the
// arguments and the memory that the application passed, after the application has overwritten that memory.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../threaded_context.h"
#include "gl/glthread/marshal_runtime.h"
#include "gl/records/context/dispatch_tables.h"

namespace brelind {
namespace {

// What one call of a logging entry received: each argument's bytes, or the bytes it points to.
struct round_trip_log {
  std::string command;
  std::vector<std::vector<uint8_t>> items;
  unsigned calls = 0;
  std::string misaligned;

  static round_trip_log& begin(const char* name) {
    round_trip_log& log = current();
    log.command = name;
    log.items.clear();
    ++log.calls;
    return log;
  }
  static round_trip_log& current() {
    static round_trip_log log;
    return log;
  }

  template <class Value>
  void value(Value value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    items.push_back(std::move(bytes));
  }
  // Replay hands over each array at its element's alignment, as the callee may read it.
  void memory(const void* data, size_t size, size_t alignment) {
    if (reinterpret_cast<uintptr_t>(data) % alignment != 0) misaligned += command + " ";
    const auto* bytes = static_cast<const uint8_t*>(data);
    items.emplace_back(bytes, bytes + size);
  }
};

// A call of a lambda that the caller keeps alive: cheaper to build for a thousand cases than std::function.
class call_back {
 public:
  template <class Lambda>
  call_back(const Lambda& lambda)  // implicit, as std::function is
      : object_(&lambda), call_([](const void* object) { (*static_cast<const Lambda*>(object))(); }) {}
  void operator()() const { call_(object_); }

 private:
  const void* object_;
  void (*call_)(const void*);
};

struct round_trip_fixture {
  drawing_context context{true};
  gl_context& ctx = context.context.ctx;
  glthread_state& gt = context.thread();
  std::unique_ptr<gl_dispatch_table> recorder = alloc_dispatch_table();
  std::unique_ptr<gl_dispatch_table> all_marshal = alloc_dispatch_table();
  unsigned seed = 1;
  unsigned checked = 0;

  round_trip_fixture();

  // Every generated marshal function, whatever this context's API.
  const gl_dispatch_table& marshal() { return *all_marshal; }

  // Distinct bytes in every element, in memory of exactly the asked length.
  template <class Element>
  std::vector<Element> pattern(size_t count) {
    std::vector<Element> values(count);
    auto* bytes = reinterpret_cast<uint8_t*>(values.data());
    for (size_t i = 0; i < count * sizeof(Element); ++i) bytes[i] = uint8_t(seed++ * 37 + 11);
    return values;
  }
  std::vector<GLchar> string() {
    const std::string text = "entry_" + std::to_string(seed++);
    return {text.c_str(), text.c_str() + text.size() + 1};
  }
  template <class Element>
  void scribble(std::vector<Element>& memory) {
    if (!memory.empty()) std::memset(static_cast<void*>(memory.data()), 0xA5, memory.size() * sizeof(Element));
  }

  void check(const char* name, GLenum pixel_buffer, bool submits, call_back direct, call_back marshalled,
             call_back overwrite);
};

#include "gl/glthread/marshal_round_trip.inc"

round_trip_fixture::round_trip_fixture() {
  fill_recording_table(*recorder);
  for (std::span<const glthread_marshal_entry> unit : glthread_marshal_units())
    for (const glthread_marshal_entry& entry : unit) all_marshal->slots()[entry.slot] = entry.function;
}

void round_trip_fixture::check(const char* name, GLenum pixel_buffer, bool submits, call_back direct,
                               call_back marshalled, call_back overwrite) {
  round_trip_log& log = round_trip_log::current();
  log.calls = 0;
  direct();
  const std::vector<std::vector<uint8_t>> expected = log.items;

  glthread_finish(ctx);
  gl_dispatch_table* const executing = ctx.dispatch.current;
  // A bound pixel buffer is only what the marshal functions test; nothing executes against it.
  const GLuint pack = gt.pixel_pack_buffer, unpack = gt.pixel_unpack_buffer;
  if (pixel_buffer == GL_PIXEL_PACK_BUFFER) gt.pixel_pack_buffer = 1;
  if (pixel_buffer == GL_PIXEL_UNPACK_BUFFER) gt.pixel_unpack_buffer = 1;
  ctx.dispatch.current = recorder.get();
  log.calls = 0;
  log.items.clear();
  marshalled();
  const unsigned executed_at_once = submits ? 0 : log.calls;
  overwrite();
  glthread_finish(ctx);
  ctx.dispatch.current = executing;
  gt.pixel_pack_buffer = pack;
  gt.pixel_unpack_buffer = unpack;

  EXPECT_EQ(executed_at_once, 0u) << name << " was executed instead of recorded";
  EXPECT_EQ(log.calls, 1u) << name;
  EXPECT_EQ(log.command, name);
  EXPECT_EQ(log.items, expected) << name << " arrived changed";
  ++checked;
}

TEST(marshal_round_trip, every_recorded_command_arrives_as_it_was_called) {
  round_trip_fixture fixture;
  for (auto* round_trip : round_trip_cases) round_trip(fixture);
  EXPECT_GT(fixture.checked, 1000u);
  EXPECT_EQ(round_trip_log::current().misaligned, "");
}

}  // namespace
}  // namespace brelind
