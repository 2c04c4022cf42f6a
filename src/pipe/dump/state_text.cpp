/*
 * Writes driver records to a stdio stream as brace text. dump_record handles null and passes the
 * record to print_fields, which visits the listed members and sends each shown value to
 * print_value; that picks a form from the value's type and returns to print_fields for a nested
 * record. Shader and stream output state are laid out by hand instead. No state is kept between
 * calls, so nested dumps simply append to the stream.
 */
#include "pipe/dump/state_text.h"

#include <bit>
#include <cstdarg>
#include <span>
#include <type_traits>

#include "compiler/tgsi/text.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The flags up to here have names; the rest print as a number.
constexpr unsigned named_map_flag_count = 10;

template <class T>
struct is_span : std::false_type {};
template <class T, size_t N>
struct is_span<std::span<T, N>> : std::true_type {};

// Declared ahead because print_value and print_fields call each other.
template <class Record>
void print_fields(FILE* stream, const Record& record);

// The order of the tests matters. bool comes before the integers because it counts as one, and
// formats and map flags come before the general enumerator cases, since a map flag value can
// combine several names. Whatever is left is taken for a record, and an unlisted type fails to
// compile.
template <class T>
void print_value(FILE* stream, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    std::fputc('0' + value, stream);
  } else if constexpr (std::is_same_v<T, pipe_format>) {
    std::fputs(format_name(value), stream);
  } else if constexpr (std::is_same_v<T, pipe_map_flags>) {
    dump_map_flags(stream, value);
  } else if constexpr (requires { pipe_enum_name(value, name_form::brief); }) {
    std::fputs(pipe_enum_name(value, name_form::brief), stream);
  } else if constexpr (std::is_enum_v<T>) {
    dump_printf(stream, "%llu", static_cast<unsigned long long>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    dump_printf(stream, "%lli", static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    dump_printf(stream, "%llu", static_cast<unsigned long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    dump_printf(stream, "%g", double(value));
  } else if constexpr (std::is_pointer_v<T>) {
    dump_ptr(stream, value);
  } else if constexpr (is_ref_v<T>) {
    dump_ptr(stream, value.get());
  } else if constexpr (std::is_array_v<T>) {
    print_value(stream, std::span(value));
  } else if constexpr (is_span<T>::value) {
    std::fputc('{', stream);
    for (const auto& element : value) {
      print_value(stream, element);
      std::fputs(", ", stream);
    }
    std::fputc('}', stream);
  } else {
    print_fields(stream, value);
  }
}

template <class Record>
void print_fields(FILE* stream, const Record& record) {
  std::fputc('{', stream);
  for_each_field<Record>([&](const auto& field) {
    if (!field.text_name || (field.shown_in_text && !field.shown_in_text(record))) return;
    dump_printf(stream, "%s = ", field.text_name);
    print_value(stream, field.read(record));
    std::fputs(", ", stream);
  });
  std::fputc('}', stream);
}

}  // namespace

void dump_printf(FILE* stream, const char* format, ...) {
  char scratch[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(scratch, sizeof scratch, format, arguments);
  va_end(arguments);
  // vsnprintf returns the full length wanted, or a negative value on failure. A 2000-character
  // result is therefore cut to the 1023 that fit, and a failure writes nothing. Long texts such as
  // shader dumps bypass this function for that reason.
  if (length > 0) std::fwrite(scratch, 1, std::min<size_t>(size_t(length), sizeof scratch - 1), stream);
}

void dump_ptr(FILE* stream, const void* pointer) {
  if (pointer)
    dump_printf(stream, "%p", pointer);
  else
    std::fputs("NULL", stream);
}

// Digits below a microsecond are cut off, not rounded, and %06u keeps leading zeros: 1234567890 ns
// prints as 1.234567s and 5000 ns as 0.000005s.
void dump_time_ns(FILE* stream, uint64_t nanoseconds) {
  constexpr uint64_t per_second = 1'000'000'000, per_microsecond = 1000;
  dump_printf(stream, "%lu.%06us", static_cast<unsigned long>(nanoseconds / per_second),
              unsigned(nanoseconds % per_second / per_microsecond));
}

void dump_map_flags(FILE* stream, uint32_t flags) {
  if (!flags) return (void)std::fputc('0', stream);
  constexpr uint32_t named = (1u << named_map_flag_count) - 1;
  bool first = true;
  // Takes the lowest set bit and clears it on each pass, so 6 yields the flags 2 and 4 in that
  // order.
  for (uint32_t rest = flags & named; rest; rest &= rest - 1) {
    if (!first) std::fputc('|', stream);
    std::fputs(pipe_enum_name(pipe_map_flags(rest & -rest)), stream);
    first = false;
  }
  // Hexadecimal without a prefix: 0x403 gives two names and then |400, while 0x400 alone gives
  // 400.
  if (const uint32_t unnamed = flags & ~named) dump_printf(stream, first ? "%x" : "|%x", unnamed);
}

void dump_query_type(FILE* stream, pipe_query_type type) { std::fputs(query_type_text(type).c_str(), stream); }

void dump_query_value_type(FILE* stream, pipe_query_value_type type) { std::fputs(pipe_enum_name(type), stream); }

template <listed_record Record>
void dump_record(FILE* stream, const Record* record) {
  if (record)
    print_fields(stream, *record);
  else
    std::fputs("NULL", stream);
}

void dump_stream_output_info(FILE* stream, const pipe_stream_output_info* info) {
  if (!info) return (void)std::fputs("NULL", stream);
  dump_printf(stream, "{num_outputs = %llu, ", static_cast<unsigned long long>(info->num_outputs));
  print_value(stream, std::span(info->stride));
  std::fputc('{', stream);
  for (const pipe_stream_output& output :
       std::span(info->output).first(std::min<size_t>(info->num_outputs, PIPE_MAX_SO_OUTPUTS))) {
    dump_printf(stream, "{register_index = %u, start_component = %u, num_components = %u, output_buffer = %u, }, ",
                output.register_index, output.start_component, output.num_components, output.output_buffer);
  }
  std::fputs("}}", stream);
}

void dump_shader_state(FILE* stream, const pipe_shader_state* state, std::string_view nir_text) {
  if (!state) return (void)std::fputs("NULL", stream);
  std::fputc('{', stream);
  // Without tokens or NIR text the section is left out. nir_text comes from the caller and is
  // written by length, as a string_view need not end in a null.
  if (state->type == PIPE_SHADER_IR_TGSI && state->tokens) {
    std::fputs("tokens = \"\n", stream);
    std::fputs(tgsi_dump_to_string(state->tokens).c_str(), stream);
    std::fputs("\", ", stream);
  } else if (state->type == PIPE_SHADER_IR_NIR && !nir_text.empty()) {
    std::fputs("nir = \"\n", stream);
    std::fwrite(nir_text.data(), 1, nir_text.size(), stream);
    std::fputs("\", ", stream);
  }
  if (state->stream_output.num_outputs) {
    std::fputs("stream_output = ", stream);
    dump_stream_output_info(stream, &state->stream_output);
    std::fputs(", ", stream);
  }
  std::fputc('}', stream);
}

// dump_record is defined in this file only, so other files can link just the instantiations listed
// here.
#define INSTANTIATE(record) template void dump_record(FILE*, const record*);
INSTANTIATE(pipe_resource)
INSTANTIATE(pipe_box)
INSTANTIATE(pipe_rasterizer_state)
INSTANTIATE(pipe_poly_stipple)
INSTANTIATE(pipe_viewport_state)
INSTANTIATE(pipe_scissor_state)
INSTANTIATE(pipe_clip_state)
INSTANTIATE(pipe_depth_stencil_alpha_state)
INSTANTIATE(pipe_rt_blend_state)
INSTANTIATE(pipe_blend_state)
INSTANTIATE(pipe_blend_color)
INSTANTIATE(pipe_stencil_ref)
INSTANTIATE(pipe_framebuffer_state)
INSTANTIATE(pipe_sampler_state)
INSTANTIATE(pipe_surface)
INSTANTIATE(pipe_image_view)
INSTANTIATE(pipe_shader_buffer)
INSTANTIATE(pipe_sampler_view)
INSTANTIATE(pipe_constant_buffer)
INSTANTIATE(pipe_vertex_buffer)
INSTANTIATE(pipe_vertex_element)
INSTANTIATE(stream_output_target)
INSTANTIATE(pipe_draw_info)
INSTANTIATE(pipe_draw_start_count_bias)
INSTANTIATE(pipe_grid_info)
INSTANTIATE(pipe_transfer)
#undef INSTANTIATE

}  // namespace brelind
