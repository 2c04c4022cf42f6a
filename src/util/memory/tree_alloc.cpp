/*
 * Blocks come from malloc with a header in front, so stepping back one header from a block pointer
 * reaches its links. A parent holds the head of a doubly linked list of its children, which link,
 * unlink, tree_resize and tree_adopt keep consistent. Allocation ends in tree_alloc_size, growth
 * of an existing block in tree_resize, and freeing in tree_free_subtree. An array size that
 * overflows becomes SIZE_MAX on the way and is refused there, so the caller gets null and an old
 * block stays valid and linked.
 */
#include "util/memory/tree_alloc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/numeric/bits.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Lies directly in front of every block.
struct alignas(tree_alignment) tree_alloc_header {
  // Null in a root, whose sibling links are null too.
  tree_alloc_header* parent = nullptr;
  tree_alloc_header* first_child = nullptr;  // the newest
  tree_alloc_header* previous = nullptr;
  tree_alloc_header* next = nullptr;
  void (*destructor)(void*) = nullptr;
};

// Leaves room for the header and the rounding, so allocation_size cannot wrap for any size up to
// this. The SIZE_MAX of array_size lies above it.
constexpr size_t max_block_size = PTRDIFF_MAX - sizeof(tree_alloc_header) - tree_alignment;

tree_alloc_header* header_of(const void* block) {
  return static_cast<tree_alloc_header*>(const_cast<void*>(block)) - 1;
}

void* block_of(tree_alloc_header* header) { return header + 1; }

// At least one byte past the header, so that the pointer to an empty block (a context) lies inside its allocation,
// where a leak checker that scans for pointers sees it.
size_t allocation_size(size_t size) {
  // With 8-byte pointers the header takes 48 bytes: size 0 gives 49, rounded up to 64, and size 20
  // gives 68, rounded up to 80.
  return align_up(sizeof(tree_alloc_header) + std::max<size_t>(size, 1), tree_alignment);
}

// An overflow gives a size that no allocation accepts.
size_t array_size(size_t element_size, size_t count) {
  size_t size;
  return __builtin_mul_overflow(element_size, count, &size) ? SIZE_MAX : size;
}

// Puts the block at the front of the parent's list. The header must be fresh or just unlinked,
// because `previous` is not reset here and has to be null in a first child.
void link(tree_alloc_header* header, const void* ctx) {
  if (!ctx) return;
  tree_alloc_header* parent = header_of(ctx);
  header->parent = parent;
  header->next = std::exchange(parent->first_child, header);
  if (header->next) header->next->previous = header;
}

void unlink(tree_alloc_header* header) {
  if (!header->parent) return;
  (header->previous ? header->previous->next : header->parent->first_child) = header->next;
  if (header->next) header->next->previous = header->previous;
  // Null links make a repeated unlink do nothing and leave the header ready for link.
  header->parent = header->previous = header->next = nullptr;
}

// Iterative, because a hostile shader can make the tree deeper than the stack. Every block is properly unlinked
// before its destructor runs, so a destructor may free or steal blocks that are still alive.
void tree_free_subtree(tree_alloc_header* root) {
  for (tree_alloc_header* header = root; header;) {
    while (header->first_child) header = header->first_child;
    // Read before unlink clears it. The root has been unlinked by tree_free, so its parent is null
    // and ends the loop, which would otherwise climb on and free the ancestors.
    tree_alloc_header* parent = header->parent;
    unlink(header);
    if (header->destructor) header->destructor(block_of(header));
    std::free(header);
    header = parent;
  }
}

}  // namespace

void* tree_alloc_context(const void* ctx) { return tree_alloc_size(ctx, 0); }

void* tree_alloc_size(const void* ctx, size_t size) {
  void* memory = size <= max_block_size ? std::malloc(allocation_size(size)) : nullptr;
  if (!memory) return nullptr;
  auto* header = new (memory) tree_alloc_header;
  link(header, ctx);
  return block_of(header);
}

void* tree_zalloc_size(const void* ctx, size_t size) {
  void* block = tree_alloc_size(ctx, size);
  return block ? std::memset(block, 0, size) : nullptr;
}

void* tree_alloc_array_size(const void* ctx, size_t element_size, size_t count) {
  return tree_alloc_size(ctx, array_size(element_size, count));
}

void* tree_zalloc_array_size(const void* ctx, size_t element_size, size_t count) {
  return tree_zalloc_size(ctx, array_size(element_size, count));
}

void* tree_memdup(const void* ctx, const void* source, size_t size) {
  void* block = tree_alloc_size(ctx, size);
  // An empty source may be a null pointer, which memcpy does not accept even for zero bytes.
  if (block && size) std::memcpy(block, source, size);
  return block;
}

// If realloc fails, the old block is untouched and still linked. If it moves the block, every
// pointer to the old header has to be redirected: the one from the parent or previous sibling, the
// one from the next sibling, and the parent link of each child, so the cost grows with the number
// of children.
void* tree_resize(void* block, size_t size) {
  if (size > max_block_size) return nullptr;
  auto* header = static_cast<tree_alloc_header*>(std::realloc(header_of(block), allocation_size(size)));
  if (!header) return nullptr;
  if (header->parent) (header->previous ? header->previous->next : header->parent->first_child) = header;
  if (header->next) header->next->previous = header;
  for (tree_alloc_header* child = header->first_child; child; child = child->next) child->parent = header;
  return block_of(header);
}

void* tree_realloc_size(const void* ctx, void* block, size_t size) {
  return block ? tree_resize(block, size) : tree_alloc_size(ctx, size);
}

void* tree_realloc_array_size(const void* ctx, void* block, size_t element_size, size_t count) {
  return tree_realloc_size(ctx, block, array_size(element_size, count));
}

void* tree_rezalloc_array_size(const void* ctx, void* block, size_t element_size, size_t old_count, size_t new_count) {
  if (!block) return tree_zalloc_array_size(ctx, element_size, new_count);
  auto* bytes = static_cast<char*>(tree_resize(block, array_size(element_size, new_count)));
  // Growing 4-byte elements from 3 to 5 clears 8 bytes from offset 12. The products cannot
  // overflow, since the larger new size was already accepted.
  if (bytes && new_count > old_count)
    std::memset(bytes + old_count * element_size, 0, (new_count - old_count) * element_size);
  return bytes;
}

void tree_free(const void* block) {
  if (!block) return;
  unlink(header_of(block));
  tree_free_subtree(header_of(block));
}

// Takes the first child afresh each time, because a destructor may free or steal siblings and so
// change the list.
void tree_free_children(const void* block) {
  while (tree_alloc_header* child = header_of(block)->first_child) tree_free(block_of(child));
}

// A null `new_ctx` turns the block into a root. `new_ctx` must not be the block itself or lie
// below it, or the subtree would form a cycle that no root reaches.
void tree_steal(const void* new_ctx, const void* block) {
  if (!block) return;
  unlink(header_of(block));
  link(header_of(block), new_ctx);
}

// Splices the whole list in front of the new parent's own children and keeps its order. Each child
// is visited to change its parent, which also finds the last one for the join. `new_ctx` must not
// be null.
void tree_adopt(const void* new_ctx, const void* old_ctx) {
  if (!old_ctx || !header_of(old_ctx)->first_child) return;
  tree_alloc_header* parent = header_of(new_ctx);
  tree_alloc_header* first = std::exchange(header_of(old_ctx)->first_child, nullptr);
  tree_alloc_header* last = first;
  for (tree_alloc_header* child = first; child; child = child->next) {
    child->parent = parent;
    last = child;
  }
  last->next = std::exchange(parent->first_child, first);
  if (last->next) last->next->previous = last;
}

void* tree_parent(const void* block) {
  return block && header_of(block)->parent ? block_of(header_of(block)->parent) : nullptr;
}

void tree_set_destructor(const void* block, void (*destructor)(void*)) { header_of(block)->destructor = destructor; }

char* tree_strdup(const void* ctx, const char* text) {
  return text ? tree_strdup(ctx, std::string_view(text)) : nullptr;
}

char* tree_strdup(const void* ctx, std::string_view text) {
  auto* copy = static_cast<char*>(tree_alloc_size(ctx, text.size() + 1));
  if (copy) copy[text.copy(copy, text.size())] = '\0';
  return copy;
}

// strnlen stops at `max_length`, so the text needs no terminator within that many characters.
char* tree_strndup(const void* ctx, const char* text, size_t max_length) {
  return text ? tree_strdup(ctx, std::string_view(text, strnlen(text, max_length))) : nullptr;
}

bool tree_strcat(char** destination, std::string_view text) {
  const size_t length = std::strlen(*destination);
  // The resize may move the string, so `text` must not point into it. `*destination` is replaced
  // only on success.
  auto* joined = static_cast<char*>(tree_resize(*destination, length + text.size() + 1));
  if (!joined) return false;
  joined[length + text.copy(joined + length, text.size())] = '\0';
  *destination = joined;
  return true;
}

char* tree_asprintf(const void* ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = tree_vasprintf(ctx, format, args);
  va_end(args);
  return text;
}

char* tree_vasprintf(const void* ctx, const char* format, va_list args) {
  const size_t size = printf_length(format, args) + 1;
  auto* text = static_cast<char*>(tree_alloc_size(ctx, size));
  if (text) std::vsnprintf(text, size, format, args);
  return text;
}

bool tree_asprintf_append(char** text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool appended = tree_vasprintf_append(text, format, args);
  va_end(args);
  return appended;
}

// Measures the string on each call; a null one starts at 0.
bool tree_vasprintf_append(char** text, const char* format, va_list args) {
  size_t start = *text ? std::strlen(*text) : 0;
  return tree_vasprintf_rewrite_tail(text, &start, format, args);
}

bool tree_asprintf_rewrite_tail(char** text, size_t* start, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool rewritten = tree_vasprintf_rewrite_tail(text, start, format, args);
  va_end(args);
  return rewritten;
}

// With "abcdef", a start of 3 and output "xy", 3 characters are kept and 2 added, the block is
// resized to 6 bytes, and the result is "abcxy" with a start of 5. For a null `*text` the incoming
// start is ignored. Formatting happens after the resize, so no argument may point into the old
// string.
bool tree_vasprintf_rewrite_tail(char** text, size_t* start, const char* format, va_list args) {
  const size_t kept = *text ? *start : 0;
  const size_t added = printf_length(format, args);
  auto* resized = static_cast<char*>(tree_realloc_size(nullptr, *text, kept + added + 1));
  if (!resized) return false;
  std::vsnprintf(resized + kept, added + 1, format, args);
  *text = resized;
  *start = kept + added;
  return true;
}

}  // namespace brelind
