// The record of one printf format used by a shader, and its serialised form.
#pragma once

#include <cstdint>
#include <span>

#include "util/byte_stream.h"

namespace brelind {

struct printf_info {
  std::span<uint32_t> arg_sizes;
  std::span<char> strings;  // the format and any constant strings, each with its terminator
};

void printf_info_serialize(byte_writer& writer, std::span<const printf_info> records);

// The records are one tree block under `ctx`, which owns their arrays. Errors show in the reader's overrun flag.
std::span<printf_info> printf_info_deserialize(const void* ctx, byte_reader& reader);

}  // namespace brelind
