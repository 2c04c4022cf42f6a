// One template records every state command into a list and replays it: the arguments are copied into the node,
// doubles as floats unless the command keeps them, and each array or image the command reads is copied to the heap,
// owned by the node.
// A capture record (generated from list_commands.txt, or written beside a hand-made save) says how long each array
// is, which argument is an image, and whether a proxy target runs at once.
#pragma once

#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gl/main/dlist/capture.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/main/dlist/value_counts.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_target.h"
#include "util/numeric/bits.h"

namespace brelind {

// Whether a save refuses its command between a recorded glBegin and glEnd, and whether its node closes the vertices
// that wait there.
enum class inside_begin_end : uint8_t {
  refused,
  recorded,
  recorded_ahead,  // and placed ahead of the vertices that wait, which it leaves open
};

namespace recording {

template <class T>
struct member_value;
template <class Class, class Value>
struct member_value<Value Class::*> {
  using type = Value;
};

// A pointer to values, as opposed to a handle such as GLsync.
template <class T>
inline constexpr bool is_array_v = false;
template <class T>
inline constexpr bool is_array_v<T*> = std::is_void_v<T> || std::is_arithmetic_v<T>;

// Whether a command's double arguments are kept whole, as those of double uniforms are, rather than as floats.
template <class Capture>
inline constexpr bool keeps_doubles_v = requires { requires Capture::keeps_doubles; };

// What a node keeps of an argument. Arrays become the node's own copies.
template <class T, bool keep_doubles>
using stored_t = std::conditional_t<is_array_v<T>, uint8_t*,
                                    std::conditional_t<std::is_same_v<T, double> && !keep_doubles, float, T>>;

template <class T>
constexpr size_t element_size() {
  using element = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_void_v<element>)
    return 1;
  else
    return sizeof(element);
}

// Each argument takes whole units, in order.
template <class... Stored>
struct payload_layout {
  static constexpr std::array<size_t, sizeof...(Stored)> offsets = [] {
    std::array<size_t, sizeof...(Stored)> offsets{};
    size_t at = 0, i = 0;
    ((offsets[i++] = at, at += round_up(sizeof(Stored), sizeof(list_unit))), ...);
    return offsets;
  }();
  static constexpr size_t bytes = (round_up(sizeof(Stored), sizeof(list_unit)) + ... + 0);
};

// A proxy target of the image command's own dimensions is not compiled. Any other target is recorded, so that the
// command's error, if it has one, is raised when the list is called.
inline bool runs_at_once(GLenum target, unsigned dimensions) {
  return is_proxy_texture_target(target) && !is_multisample_target(target) &&
         get_texture_dimensions(target) == dimensions;
}

template <auto Member, unsigned Opcode, class Capture, inside_begin_end Rule, class Function>
struct command;

template <auto Member, unsigned Opcode, class Capture, inside_begin_end Rule, class... Arguments>
struct command<Member, Opcode, Capture, Rule, void (*)(Arguments...)> {
  template <class T>
  using kept_t = stored_t<T, keeps_doubles_v<Capture>>;
  using layout = payload_layout<kept_t<Arguments>...>;
  using indices = std::index_sequence_for<Arguments...>;
  static constexpr bool owns_copies = (is_array_v<Arguments> || ...);
  static_assert(1 + layout::bytes / sizeof(list_unit) <= MAX_NODE_UNITS);

  static void save(Arguments... arguments) {
    gl_context& ctx = current_context();
    if (!ctx.list.compile) return (ctx.dispatch.current_exec->*Member)(arguments...);
    if constexpr (Capture::target >= 0) {
      if (runs_at_once(std::get<Capture::target>(std::tie(arguments...)), Capture::dimensions))
        return (ctx.dispatch.current_exec->*Member)(arguments...);
    }
    list_compiler& compiler = *ctx.list.compiler;
    if (Rule == inside_begin_end::refused && compiler.inside_primitive())
      return dlist_compile_error(ctx, GL_INVALID_OPERATION, "glBegin/End");
    record(ctx, compiler, indices{}, arguments...);
    if (ctx.list.execute) {
      const recording_pause pause(ctx);
      (ctx.dispatch.current_exec->*Member)(arguments...);
    }
  }

  // Records the node of a call that the caller has checked and, if need be, executed.
  static void record_only(Arguments... arguments) {
    gl_context& ctx = current_context();
    record(ctx, *ctx.list.compiler, indices{}, arguments...);
  }

  static void replay(gl_context& ctx, const list_unit* payload) {
    if constexpr (Capture::unpack) {
      const default_unpack_scope unpack(ctx);
      call(ctx, payload, indices{});
    } else {
      call(ctx, payload, indices{});
    }
  }

  static void destroy(list_unit* payload) { free_copies(payload, indices{}); }

 private:
  template <size_t... I>
  static void record(gl_context& ctx, list_compiler& compiler, std::index_sequence<I...>, Arguments... arguments) {
    std::array<owned_bytes, sizeof...(Arguments)> copies;
    const bool copied = (capture<I>(ctx, copies[I], arguments...) && ...);
    if (!copied) return;
    list_unit* const node =
        compiler.alloc(ctx, Opcode, layout::bytes,
                       Rule == inside_begin_end::recorded_ahead ? list_compiler::waiting_vertices::stay_open
                                                                : list_compiler::waiting_vertices::go_first);
    if (!node) return;
    auto* const bytes = reinterpret_cast<uint8_t*>(payload_of(node));
    (store_unaligned(bytes + layout::offsets[I], stored<I, Arguments>(copies[I], arguments)), ...);
  }

  template <size_t I>
  static bool capture(gl_context& ctx, owned_bytes& copy, Arguments... arguments) {
    using argument = std::tuple_element_t<I, std::tuple<Arguments...>>;
    if constexpr (is_array_v<argument>) {
      const void* const data = std::get<I>(std::tie(arguments...));
      if constexpr (int(I) == Capture::image) {
        copy = dlist_image_capture(ctx, Capture::image_of(arguments...), data);
      } else {
        array_capture captured = dlist_array_capture(ctx, data, Capture::counts(arguments...)[I],
                                                     element_size<argument>(), Capture::unpack, name());
        if (captured.failed) return false;
        copy = std::move(captured.copy);
      }
    }
    return true;
  }

  template <size_t I, class Argument>
  static kept_t<Argument> stored(owned_bytes& copy, Argument argument) {
    if constexpr (is_array_v<Argument>)
      return copy.release();
    else
      return kept_t<Argument>(argument);
  }

  template <size_t I>
  static auto load(const list_unit* payload) {
    using argument = std::tuple_element_t<I, std::tuple<Arguments...>>;
    const auto value = load_unaligned<kept_t<argument>>(reinterpret_cast<const uint8_t*>(payload) + layout::offsets[I]);
    if constexpr (is_array_v<argument>)
      return reinterpret_cast<argument>(value);
    else
      return argument(value);
  }

  template <size_t... I>
  static void call(gl_context& ctx, const list_unit* payload, std::index_sequence<I...>) {
    (ctx.dispatch.current_exec->*Member)(load<I>(payload)...);
  }

  template <size_t... I>
  static void free_copies(list_unit* payload, std::index_sequence<I...>) {
    const auto free_one = [&]<size_t J>() {
      using argument = std::tuple_element_t<J, std::tuple<Arguments...>>;
      if constexpr (is_array_v<argument>)
        const owned_bytes copy(load_unaligned<uint8_t*>(reinterpret_cast<uint8_t*>(payload) + layout::offsets[J]));
    };
    (free_one.template operator()<I>(), ...);
  }

  // What a copy that cannot be made is reported as.
  static const char* name() {
    if constexpr (requires { Capture::out_of_memory; }) return Capture::out_of_memory;
    return Opcode < gl_named_slot_count ? gl_commands()[Opcode].name : "Building display list";
  }
};

}  // namespace recording

// The rule that a capture record gives, refused unless it says otherwise.
template <class Capture>
inline constexpr inside_begin_end begin_end_rule_v = [] {
  if constexpr (requires { Capture::begin_end; })
    return Capture::begin_end;
  else
    return inside_begin_end::refused;
}();

// The save and the replay of one command, recorded as a node of `Opcode`.
template <auto Member, unsigned Opcode, class Capture, inside_begin_end Rule = begin_end_rule_v<Capture>>
using recorded_command =
    recording::command<Member, Opcode, Capture, Rule, typename recording::member_value<decltype(Member)>::type>;

// For a command whose arguments are all values.
struct capture_values {
  static constexpr int target = -1;
  static constexpr int image = -1;
  static constexpr bool unpack = false;
};

}  // namespace brelind
