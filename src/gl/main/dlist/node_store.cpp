// The blocks of a list, the node allocator, and the walk that frees a list.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "gl/main/dlist/list_compiler.h"
#include "gl/main/dlist/node_ops.h"
#include "gl/main/dlist/save_store.h"
#include "gl/main/dlist/vertex_list.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using list_block = std::unique_ptr<list_unit[]>;

list_block alloc_block(unsigned units = LIST_BLOCK_UNITS) { return list_block(new (std::nothrow) list_unit[units]); }

void write_header(list_unit* node, unsigned opcode, unsigned units) {
  *node = std::bit_cast<list_unit>(node_header{uint16_t(opcode), uint16_t(units)});
}

constexpr unsigned pop_attrib_opcode = BRELIND_LIST_OPCODE(PopAttrib);

// Replay of these may change the materials: they set or follow the colour under GL_COLOR_MATERIAL.
constexpr std::array material_changing_opcodes{unsigned(OPCODE_ATTRIB),        unsigned(OPCODE_EVAL_COORD1),
                                               unsigned(OPCODE_EVAL_COORD2),   unsigned(OPCODE_EVAL_POINT1),
                                               unsigned(OPCODE_EVAL_POINT2),   BRELIND_LIST_OPCODE(EvalMesh1),
                                               BRELIND_LIST_OPCODE(EvalMesh2), BRELIND_LIST_OPCODE(Enable),
                                               BRELIND_LIST_OPCODE(Disable),   BRELIND_LIST_OPCODE(ColorMaterial)};

list_unit* next_block(const list_unit* continue_node) { return load_unaligned<list_unit*>(payload_of(continue_node)); }

}  // namespace

void list_nodes_deleter::operator()(list_unit* head) const {
  const auto& ops = list_node_ops();
  list_block block(head);
  for (list_unit* node = head;;) {
    const node_header header = header_of(node);
    if (header.opcode == OPCODE_END_OF_LIST) return;
    if (header.opcode == OPCODE_CONTINUE) {
      block.reset(next_block(node));
      node = block.get();
      continue;
    }
    if (destroy_fn destroy = ops[header.opcode].destroy) destroy(payload_of(node));
    node += header.units;
  }
}

bool list_has_glthread_followed_node(const display_list& list) {
  for (const list_unit* node = list.head.get(); node;) {
    const node_header header = header_of(node);
    if (header.opcode == OPCODE_END_OF_LIST) return false;
    if (header.opcode == OPCODE_CONTINUE) {
      node = next_block(node);
      continue;
    }
    if (std::ranges::find(glthread_followed_opcodes, header.opcode) != glthread_followed_opcodes.end()) return true;
    node += header.units;
  }
  return false;
}

list_compiler::list_compiler() = default;

list_compiler::~list_compiler() = default;

bool list_compiler::begin(GLuint name) {
  list_block block = alloc_block();
  if (!block) return false;
  auto record = std::unique_ptr<display_list>(new (std::nothrow) display_list{.name = name});
  if (!record) return false;
  write_header(block.get(), OPCODE_END_OF_LIST, 1);
  block_ = block.get();
  record->head.reset(block.release());
  list = std::move(record);
  pos_ = 0;
  primitive = SAVE_PRIM_UNKNOWN;
  forget_set_state();
  if (store) store->begin_list();
  return true;
}

list_unit* list_compiler::alloc(gl_context& ctx, unsigned opcode, size_t payload_bytes, waiting_vertices vertices) {
  // glPopAttrib restores what it pushed, and the colour decides the materials that GL_COLOR_MATERIAL makes follow it.
  if (opcode == pop_attrib_opcode) forget_set_state();
  if (std::ranges::find(material_changing_opcodes, opcode) != material_changing_opcodes.end())
    active_material_size.fill(0);
  if (store && opcode != OPCODE_VERTICES && opcode != OPCODE_ERROR && vertices == waiting_vertices::go_first) {
    if (store->has_pending()) store->flush();
    // Any command but an attribute may change current values in a way that only replay knows.
    if (opcode != OPCODE_ATTRIB) store->forget_list_values();
  }
  const unsigned units = 1 + unsigned((payload_bytes + sizeof(list_unit) - 1) / sizeof(list_unit));
  if (units > MAX_NODE_UNITS) [[unlikely]] {
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "Building display list");
    return nullptr;
  }
  // Room is always kept for a continue node, which is written only once the next block exists.
  if (pos_ + units + CONTINUE_NODE_UNITS > LIST_BLOCK_UNITS) {
    list_block block = alloc_block();
    if (!block) {
      gl_record_error(ctx, GL_OUT_OF_MEMORY, "Building display list");
      return nullptr;
    }
    list_unit* const link = block_ + pos_;
    write_header(link, OPCODE_CONTINUE, CONTINUE_NODE_UNITS);
    block_ = block.release();
    store_unaligned(payload_of(link), block_);
    pos_ = 0;
  }
  list_unit* const node = block_ + pos_;
  write_header(node, opcode, units);
  pos_ += units;
  // The end always fits, as the continue node would have.
  write_header(block_ + pos_, OPCODE_END_OF_LIST, 1);
  return node;
}

void list_compiler::flush_vertices() {
  if (store && store->has_pending()) store->flush();
}

std::unique_ptr<display_list> list_compiler::finish() {
  // A list of one block gives back what it does not use, so that many small lists stay small. The nodes move with
  // what they own, so the old block goes without them.
  if (block_ == list->head.get() && pos_ + 1 < LIST_BLOCK_UNITS) {
    if (list_block trimmed = alloc_block(pos_ + 1)) {
      std::copy_n(block_, pos_ + 1, trimmed.get());
      const list_block untrimmed(list->head.release());
      list->head.reset(trimmed.release());
    }
  }
  block_ = nullptr;
  pos_ = 0;
  primitive = SAVE_PRIM_NONE;
  if (store && store->needs_loopback())
    for (vertex_list* vertices : vertex_lists) vertices->loopback = true;
  vertex_lists.clear();
  return std::move(list);
}

recording_pause::recording_pause(gl_context& ctx) : ctx_(ctx), compile_(std::exchange(ctx.list.compile, false)) {}

recording_pause::~recording_pause() { ctx_.list.compile = compile_; }

void dlist_compile_error(gl_context& ctx, GLenum error, const char* text, const char* prefix) {
  if (ctx.list.compile) {
    if (list_unit* node = ctx.list.compiler->alloc(ctx, OPCODE_ERROR, sizeof(recorded_error)))
      store_unaligned(payload_of(node), recorded_error{error, prefix, text});
  }
  if (ctx.list.execute) gl_record_error(ctx, error, "%s%s", prefix, text);
}

}  // namespace brelind
