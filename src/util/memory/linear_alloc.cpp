/*
 * Serves requests by advancing a pointer through a buffer, and gets a new tree block when the
 * buffer is too short. Those blocks are children of the context, so replacing the current buffer
 * leaves earlier objects valid. The string functions build on this: each measures its result,
 * copies the kept prefix into fresh memory and updates the caller's pointer only on success.
 */
#include "util/memory/linear_alloc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/text/string_format.h"

namespace brelind {
namespace {

// The largest multiple of 8 that fits in 32 bits, 4294967288, so rounding up an accepted size
// cannot overflow them.
constexpr size_t max_request = UINT32_MAX - (linear_alignment - 1);

// The first buffer starts right behind the record, so its first object is aligned only if this
// holds.
static_assert(is_aligned(sizeof(linear_context), linear_alignment));

// A copy of `prefix` with room behind it for `added` characters and a terminator.
char* copy_with_room(linear_context* ctx, std::string_view prefix, size_t added) {
  auto* copy = static_cast<char*>(linear_alloc(ctx, prefix.size() + added + 1));
  // `copy` returns the prefix length, so the prefix "ab" with 3 added characters gets its
  // terminator at index 5. Indices 2 to 4 stay unset for the caller to fill.
  if (copy) copy[prefix.copy(copy, prefix.size()) + added] = '\0';
  return copy;
}

}  // namespace

linear_context* linear_context_create(const void* parent, uint32_t min_buffer_size) {
  // A minimum of 3000 gives 4096; a minimum of 0 rounds to 0, which the maximum raises to 2048.
  const uint32_t size = std::max(align_up(min_buffer_size, linear_default_buffer_size), linear_default_buffer_size);
  auto* block = static_cast<char*>(parent ? tree_alloc_size(parent, sizeof(linear_context) + size) : nullptr);
  if (!block) return nullptr;
  return new (block) linear_context{.next = block + sizeof(linear_context), .available = size, .buffer_size = size};
}

void* linear_alloc_in_new_buffer(linear_context* ctx, size_t size) {
  if (size > max_request) return nullptr;
  // A large request gets a block of its own, so that the rest of the current buffer stays usable.
  if (align_up(size, linear_alignment) >= ctx->buffer_size) return tree_alloc_size(ctx, size);
  // With 2048-byte buffers, requests of up to 2040 bytes get here. What is left of the old buffer
  // is abandoned, but if this allocation fails the context is unchanged and can still serve
  // smaller requests.
  auto* buffer = static_cast<char*>(tree_alloc_size(ctx, ctx->buffer_size));
  if (!buffer) return nullptr;
  ctx->next = buffer;
  ctx->available = ctx->buffer_size;
  // This cannot come back here, because the padded size is smaller than the fresh buffer.
  return linear_alloc(ctx, size);
}

void* linear_zalloc(linear_context* ctx, size_t size) {
  void* memory = linear_alloc(ctx, size);
  return memory ? std::memset(memory, 0, size) : nullptr;
}

void* linear_alloc_array(linear_context* ctx, size_t element_size, size_t count) {
  size_t size;
  // Without the overflow check, a wrapped product would yield a block far smaller than the array.
  return __builtin_mul_overflow(element_size, count, &size) ? nullptr : linear_alloc(ctx, size);
}

void* linear_zalloc_array(linear_context* ctx, size_t element_size, size_t count) {
  void* memory = linear_alloc_array(ctx, element_size, count);
  // The product cannot wrap here, since `linear_alloc_array` would have returned null.
  return memory ? std::memset(memory, 0, element_size * count) : nullptr;
}

char* linear_strdup(linear_context* ctx, const char* text) { return text ? copy_with_room(ctx, text, 0) : nullptr; }

char* linear_strdup(linear_context* ctx, std::string_view text) { return copy_with_room(ctx, text, 0); }

// `*destination` must not be null. `text` may be part of the old string, which is only read.
bool linear_strcat(linear_context* ctx, char** destination, std::string_view text) {
  const std::string_view prefix = *destination;
  char* joined = copy_with_room(ctx, prefix, text.size());
  if (!joined) return false;
  text.copy(joined + prefix.size(), text.size());
  *destination = joined;
  return true;
}

char* linear_asprintf(linear_context* ctx, const char* format, ...) {
  // A null text makes the call below keep no prefix, and it stays null if memory runs out.
  char* text = nullptr;
  size_t start = 0;
  va_list args;
  va_start(args, format);
  linear_vasprintf_rewrite_tail(ctx, &text, &start, format, args);
  va_end(args);
  return text;
}

bool linear_asprintf_append(linear_context* ctx, char** text, const char* format, ...) {
  size_t start = *text ? std::strlen(*text) : 0;
  va_list args;
  va_start(args, format);
  const bool appended = linear_vasprintf_rewrite_tail(ctx, text, &start, format, args);
  va_end(args);
  return appended;
}

// Keeps the first `*start` characters and replaces the rest: "abcdef" with a start of 3 and output
// "XY" becomes "abcXY", and `*start` becomes 5, ready for the next append. The arguments may point
// into the old text, since it is not overwritten.
bool linear_vasprintf_rewrite_tail(linear_context* ctx, char** text, size_t* start, const char* format, va_list args) {
  const std::string_view kept = *text ? std::string_view(*text, *start) : std::string_view();
  const size_t added = printf_length(format, args);
  char* rewritten = copy_with_room(ctx, kept, added);
  if (!rewritten) return false;
  // The extra byte is the terminator's, already reserved by `copy_with_room`.
  std::vsnprintf(rewritten + kept.size(), added + 1, format, args);
  *text = rewritten;
  *start = kept.size() + added;
  return true;
}

}  // namespace brelind
