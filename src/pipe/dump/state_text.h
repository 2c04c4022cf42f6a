// The state dump text: driver-interface records and enumerations in a brace notation that resembles initialiser
// syntax, for dump files and debug output. A record prints as "{label = value, ...}" with every member, the last
// too, followed by ", "; a null record prints "NULL". Nothing here keeps state, so any thread may print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "pipe/dump/record_fields.h"
#include "pipe/interface/enum_names.h"

namespace brelind {

// Formats one item of at most 1023 characters (longer ones are cut) and writes it.
[[gnu::format(printf, 2, 3)]] void dump_printf(FILE* stream, const char* format, ...);

// "%p", or "NULL".
void dump_ptr(FILE* stream, const void* pointer);
// Seconds with six decimals: 1500000000 prints "1.500000s".
void dump_time_ns(FILE* stream, uint64_t nanoseconds);
// The names of the set bits joined by "|", the unnamed bits as one hexadecimal number, or "0".
void dump_map_flags(FILE* stream, uint32_t flags);
void dump_query_type(FILE* stream, pipe_query_type type);
void dump_query_value_type(FILE* stream, pipe_query_value_type type);

// Any record that record_fields lists.
template <listed_record Record>
void dump_record(FILE* stream, const Record* record);

// Neither follows the common notation: stream output has unlabelled arrays, and TGSI tokens print as text.
void dump_stream_output_info(FILE* stream, const pipe_stream_output_info* info);
// With `nir_text`, the printed form of a NIR shader, kept by a caller that saw the shader before the driver took it,
// is written as its member "nir".
void dump_shader_state(FILE* stream, const pipe_shader_state* state, std::string_view nir_text = {});

}  // namespace brelind
