/*
 * Creates, inserts, moves, removes and frees instructions while keeping the use lists of their
 * values in step. A new instruction is linked to nothing: `nir_instr_insert` puts its sources on
 * the use lists and numbers its defs, and removal takes the uses off again without freeing the
 * memory. Jumps also change the edges between blocks, so their insertion and removal inform the
 * control flow code. Overloads that take the function spare a search for it from the block, and
 * analyses that a change outdates are cleared on that function.
 */
#include "compiler/nir/core/instr.h"

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/shader.h"
#include "util/memory/gc_alloc.h"

namespace brelind {
namespace {

// One allocation holds the instruction and, behind it, the array that `member` names.
template <typename T, typename Element>
T* create_with_array(nir_shader* shader, std::span<Element> T::* member, size_t count) {
  // The array starts right behind the instruction, so the instruction's size must be a multiple of
  // the element's alignment.
  static_assert(sizeof(T) % alignof(Element) == 0 && std::is_trivially_destructible_v<T>);
  T* instr = ::new (allocated_or_throw(gc_alloc_size(shader->gc, sizeof(T) + count * sizeof(Element), alignof(T)))) T();
  auto* elements = reinterpret_cast<Element*>(instr + 1);
  // Elements start out value-initialized, and a count of 0 leaves an empty span. The array cannot
  // grow, as it shares the instruction's allocation.
  std::uninitialized_value_construct_n(elements, count);
  instr->*member = {elements, count};
  return instr;
}

void number_def(nir_function_impl* impl, nir_def& def) {
  def.index = impl->ssa_alloc++;
  impl->valid_metadata &= ~nir_metadata_live_defs;
}

// Sources of an instruction outside a block are on no list, so this may be called for them too.
void unlink_use(nir_src& src) {
  if (list_is_linked(src)) list_remove(src);
}

// Leaves `block` as it was; `nir_jump_remove` reads it afterwards.
void unlink_instr(nir_instr& instr) {
  nir_foreach_src(&instr, unlink_use);
  list_remove(instr);
}

// The use keeps its place on its value's list.
void move_tex_src(nir_tex_src& to, nir_tex_src& from) {
  to = from;
  if (list_is_linked(from)) list_replace(from, to);
}

// Calls, jumps and intrinsics that cannot be eliminated matter even if nobody reads a result. With
// several defs, one that is still used keeps the instruction.
bool is_dead(nir_instr* instr) {
  if (instr->is<nir_call_instr>() || instr->is<nir_jump_instr>()) return false;
  if (auto* intrinsic = instr->as<nir_intrinsic_instr>(); intrinsic && !intrinsic->info().can_eliminate) return false;
  bool unused = true;
  nir_foreach_def(instr, [&](nir_def& def) { unused &= def.is_unused(); });
  return unused;
}

// Describes the same spot through the instruction before, or the block, so that the cursor
// outlives the removal of `instr`.
nir_cursor place_of(nir_instr* instr) {
  return instr->prev() ? nir_after_instr(instr->prev()) : nir_before_block(instr->block);
}

}  // namespace

// `use` must be the `src` of a phi source. The address just behind it is then also the end of the
// record, and index -1 steps back over one whole record.
nir_phi_src& nir_phi_src::of(const nir_src& use) {
  // `src` is the last member, and nothing pads the record behind it.
  static_assert(sizeof(nir_phi_src) == sizeof(list_node<>) + sizeof(nir_block*) + sizeof(nir_src));
  return reinterpret_cast<nir_phi_src*>(const_cast<nir_src*>(&use) + 1)[-1];
}

nir_alu_instr* nir_alu_instr_create(nir_shader* shader, nir_op op) {
  auto* alu = create_with_array(shader, &nir_alu_instr::src, nir_op_infos[op].num_inputs);
  alu->op = op;
  return alu;
}

nir_deref_instr* nir_deref_instr_create(nir_shader* shader, nir_deref_type type) {
  auto* deref = gc_new<nir_deref_instr>(shader->gc);
  deref->deref_type = type;
  return deref;
}

// The number of parameters is fixed here, so the callee's list has to be complete before calls to
// it are made.
nir_call_instr* nir_call_instr_create(nir_shader* shader, nir_function* callee) {
  auto* call = create_with_array(shader, &nir_call_instr::params, callee->params.size());
  call->callee = callee;
  return call;
}

// The sources get an allocation of their own, because `nir_tex_instr_add_src` replaces the array.
nir_tex_instr* nir_tex_instr_create(nir_shader* shader, unsigned num_srcs) {
  auto* tex = gc_new<nir_tex_instr>(shader->gc);
  tex->src = gc_new_array<nir_tex_src>(shader->gc, num_srcs);
  return tex;
}

nir_intrinsic_instr* nir_intrinsic_instr_create(nir_shader* shader, nir_intrinsic_op op) {
  auto* instr = create_with_array(shader, &nir_intrinsic_instr::src, nir_intrinsic_infos[op].num_srcs);
  instr->intrinsic = op;
  return instr;
}

nir_load_const_instr* nir_load_const_instr_create(nir_shader* shader, unsigned num_components, unsigned bit_size) {
  auto* constant = create_with_array(shader, &nir_load_const_instr::value, num_components);
  nir_def_init(constant, &constant->def, num_components, bit_size);
  return constant;
}

nir_jump_instr* nir_jump_instr_create(nir_shader* shader, nir_jump_type type) {
  auto* jump = gc_new<nir_jump_instr>(shader->gc);
  jump->type = type;
  return jump;
}

nir_undef_instr* nir_undef_instr_create(nir_shader* shader, unsigned num_components, unsigned bit_size) {
  auto* undef = gc_new<nir_undef_instr>(shader->gc);
  nir_def_init(undef, &undef->def, num_components, bit_size);
  return undef;
}

nir_phi_instr* nir_phi_instr_create(nir_shader* shader) { return gc_new<nir_phi_instr>(shader->gc); }

nir_parallel_copy_instr* nir_parallel_copy_instr_create(nir_shader* shader) {
  return gc_new<nir_parallel_copy_instr>(shader->gc);
}

// One more character is allocated and stays zero, so `string.data()` is terminated while
// `string.size()` leaves the terminator out: a length of 4 allocates 5.
nir_debug_info_instr* nir_debug_info_instr_create(nir_shader* shader, nir_debug_info_type type, unsigned length) {
  auto* debug = create_with_array(shader, &nir_debug_info_instr::string, length + 1);
  debug->type = type;
  debug->string = debug->string.first(length);
  return debug;
}

void nir_def_init(nir_instr* instr, nir_def* def, unsigned num_components, unsigned bit_size) {
  nir_def_init(instr, def, num_components, bit_size,
               instr->is_inserted() ? nir_cf_node_get_function_impl(instr->block) : nullptr);
}

// Overwrites the whole def with its list of uses, so it has to run before anything uses the value.
// Without a function the def stays unnumbered until `nir_instr_insert` sees `NIR_NO_INDEX`.
void nir_def_init(nir_instr* instr, nir_def* def, unsigned num_components, unsigned bit_size, nir_function_impl* impl) {
  assert(instr->is_inserted() ? nir_cf_node_may_lie_in(instr->block, impl) : !impl);
  *def = {.parent_instr = instr, .num_components = uint8_t(num_components), .bit_size = uint8_t(bit_size)};
  if (impl) number_def(impl, *def);
}

// Links the use just for an instruction that is in a block; otherwise insertion does it, and doing
// both would link it twice. `src` must not be on a list yet, since nothing here unlinks it.
void nir_instr_init_src(nir_instr* instr, nir_src* src, nir_def* value) {
  src->set_parent(instr);
  src->ssa = value;
  if (value && instr->is_inserted()) value->uses.push_back(*src);
}

void nir_instr_clear_src(nir_src* src) {
  unlink_use(*src);
  *src = {};
}

// Each source is allocated singly, so its address stays the same while others come and go; the use
// lists link to that address.
nir_phi_src* nir_phi_instr_add_src(nir_phi_instr* phi, nir_block* pred, nir_def* value) {
  auto* source = gc_new<nir_phi_src>(gc_get_context(phi));
  source->pred = pred;
  nir_instr_init_src(phi, &source->src, value);
  phi->srcs.push_back(*source);
  return source;
}

void nir_phi_instr_remove_src(nir_phi_src* source) {
  unlink_use(source->src);
  list_remove(*source);
  gc_free(source);
}

// The use lists point into the old array, so the sources are relinked to their new places before
// it is freed.
void nir_tex_instr_add_src(nir_tex_instr* tex, nir_tex_src_type type, nir_def* value) {
  const std::span<nir_tex_src> old = tex->src;
  tex->src = gc_new_array<nir_tex_src>(gc_get_context(tex), old.size() + 1);
  for (size_t i = 0; i < old.size(); i++) move_tex_src(tex->src[i], old[i]);
  gc_free(old.data());
  tex->src.back().src_type = type;
  nir_instr_init_src(tex, &tex->src.back(), value);
}

// Later sources move down in order, each into a slot already vacated: removing 1 of 4 moves 2 to 1
// and 3 to 2. The allocation keeps its size and just the span shrinks.
void nir_tex_instr_remove_src(nir_tex_instr* tex, unsigned index) {
  unlink_use(tex->src[index]);
  for (size_t i = index + 1; i < tex->src.size(); i++) move_tex_src(tex->src[i - 1], tex->src[i]);
  tex->src = tex->src.first(tex->src.size() - 1);
}

nir_parallel_copy_entry* nir_parallel_copy_add_entry(nir_parallel_copy_instr* copy) {
  auto* entry = gc_new<nir_parallel_copy_entry>(gc_get_context(copy));
  copy->entries.push_back(*entry);
  return entry;
}

nir_def* nir_instr_def(const nir_instr* const_instr) {
  auto* instr = const_cast<nir_instr*>(const_instr);
  switch (instr->kind) {
    case nir_instr_type_alu: return &instr->to<nir_alu_instr>().def;
    case nir_instr_type_deref: return &instr->to<nir_deref_instr>().def;
    case nir_instr_type_tex: return &instr->to<nir_tex_instr>().def;
    case nir_instr_type_load_const: return &instr->to<nir_load_const_instr>().def;
    case nir_instr_type_undef: return &instr->to<nir_undef_instr>().def;
    case nir_instr_type_phi: return &instr->to<nir_phi_instr>().def;
    case nir_instr_type_intrinsic: {
      auto& intrinsic = instr->to<nir_intrinsic_instr>();
      // The `def` member exists in every intrinsic, but means something only if the operation has
      // a result.
      return intrinsic.info().has_dest ? &intrinsic.def : nullptr;
    }
    case nir_instr_type_debug_info: {
      auto& debug = instr->to<nir_debug_info_instr>();
      return debug.type == nir_debug_info_string ? &debug.def : nullptr;
    }
    default: return nullptr;
  }
}

// Includes uses by the instruction that computes `replacement`: if that reads `def`, it would end
// up reading itself, and `nir_def_rewrite_uses_after` is the one to call.
void nir_def_rewrite_uses(nir_def* def, nir_def* replacement) {
  if (def == replacement) return;
  for (nir_src& use : def->uses) use.ssa = replacement;
  replacement->uses.splice_back(def->uses);
}

// Uses from the def up to and including `after` stay, if they are in the def's block. For a def
// followed by A, B and C that all use it, with `after` being B, A and B keep it and C gets the
// replacement.
void nir_def_rewrite_uses_after(nir_def* def, nir_def* replacement, nir_instr* after) {
  if (def == replacement) return;
  auto stays = [&](const nir_instr* user) {
    // A use without a parent instruction, such as an if condition, is rewritten, as is a use in
    // another block.
    if (!user || user->block != def->block()) return false;
    for (const nir_instr* between = after; between && between != def->parent_instr; between = between->prev())
      if (between == user) return true;
    return false;
  };
  for (nir_src& use : removable(def->uses))
    if (!stays(use.parent_instr())) nir_src_rewrite(&use, replacement);
}

void nir_def_replace(nir_def* def, nir_def* replacement) {
  nir_def_rewrite_uses(def, replacement);
  nir_instr_remove(def->parent_instr);
}

void nir_instr_insert(nir_cursor cursor, nir_instr* instr) {
  nir_instr_insert(cursor, instr, nir_cf_node_get_function_impl(cursor.current_block()));
}

void nir_instr_insert(nir_cursor cursor, nir_instr* instr, nir_function_impl* impl, nir_loop* loop) {
  nir_block* block = instr->block = cursor.current_block();
  assert(nir_cf_node_may_lie_in(block, impl));
  switch (cursor.option) {
    case nir_cursor::before_block: block->instrs.push_front(*instr); break;
    case nir_cursor::after_block: block->instrs.push_back(*instr); break;
    case nir_cursor::before_instr: list_insert_before(*cursor.instr, *instr); break;
    case nir_cursor::after_instr: list_insert_after(*cursor.instr, *instr); break;
  }
  // Every source needs its value by now, and must not be on a use list already.
  nir_foreach_src(instr, [&](nir_src& src) {
    src.set_parent(instr);
    src.ssa->uses.push_back(src);
  });

  // An instruction that was inserted before keeps its index, so moving it does not use up a new
  // one.
  nir_foreach_def(instr, [&](nir_def& def) {
    if (def.index == NIR_NO_INDEX) number_def(impl, def);
  });
  impl->valid_metadata &= ~nir_metadata_instr_index;
  if (instr->is<nir_jump_instr>()) nir_block_jump_inserted(block, impl, loop);
}

bool nir_instr_move(nir_cursor cursor, nir_instr* instr) {
  return nir_instr_move(cursor, instr, nir_cf_node_get_function_impl(cursor.current_block()));
}

bool nir_instr_move(nir_cursor cursor, nir_instr* instr, nir_function_impl* impl) {
  // The cursor already denotes the instruction's own place. Unlinking it first would leave the
  // cursor relative to something that is in no list.
  if (nir_cursors_equal(cursor, nir_before_instr(instr)) || nir_cursors_equal(cursor, nir_after_instr(instr)))
    return false;
  if (auto* jump = instr->as<nir_jump_instr>())
    nir_jump_remove(jump, impl);
  else
    unlink_instr(*instr);
  nir_instr_insert(cursor, instr, impl);
  return true;
}

void nir_instr_remove(nir_instr* instr) {
  // Just jumps need the function, so the search is skipped for the others.
  nir_instr_remove(instr, instr->is<nir_jump_instr>() ? nir_cf_node_get_function_impl(instr->block) : nullptr);
}

void nir_instr_remove(nir_instr* instr, nir_function_impl* impl) {
  if (auto* jump = instr->as<nir_jump_instr>())
    nir_jump_remove(jump, impl);
  else
    unlink_instr(*instr);
}

void nir_jump_remove(nir_jump_instr* jump, nir_function_impl* impl) {
  assert(nir_cf_node_may_lie_in(jump->block, impl));
  // The jump leaves the list first, so that the control flow code sees the block without it.
  unlink_instr(*jump);
  nir_block_jump_removed(jump->block, impl);
}

// Also removes the producers that lose their last use through this, and returns a cursor at the
// old place. `instr` itself is not freed, which is left to the caller; the producers are, once the
// whole search is over.
nir_cursor nir_instr_remove_and_dce(nir_instr* instr, nir_function_impl* impl) {
  nir_cursor place = nir_after_instr(instr);
  std::vector<nir_instr*> dead;
  auto remove = [&](nir_instr* victim) {
    // Uses are dropped one by one, so a producer that the victim reads twice becomes dead at the
    // second and is queued once.
    nir_foreach_src(victim, [&](nir_src& src) {
      unlink_use(src);
      // The producer may be freed below, and the removed instruction itself stays allocated.
      nir_instr* producer = std::exchange(src.ssa, nullptr)->parent_instr;
      // In a cycle of phis the producer may be on its way out already.
      if (producer != victim && producer->is_inserted() && is_dead(producer)) dead.push_back(producer);
    });
    // Steps back before the removal, while the neighbours are known. If c uses b, b uses a, and
    // they open the block, removing c moves the place from after b to after a to the block's
    // start.
    if (place.instr == victim) place = place_of(victim);
    nir_instr_remove(victim, impl);
  };
  remove(instr);
  // Goes by index, since `remove` appends to `dead` and may reallocate it.
  for (size_t i = 0; i < dead.size(); i++) remove(dead[i]);
  for (nir_instr* victim : dead) nir_instr_free(victim);
  return place;
}

// Frees the parts that were allocated apart from the instruction, then the instruction. It unlinks
// no uses, so the instruction must have been removed, or the values it reads must be going away as
// well.
void nir_instr_free(nir_instr* instr) {
  if (auto* tex = instr->as<nir_tex_instr>()) {
    gc_free(tex->src.data());
  } else if (auto* phi = instr->as<nir_phi_instr>()) {
    for (nir_phi_src& source : removable(phi->srcs)) gc_free(&source);
  } else if (auto* copy = instr->as<nir_parallel_copy_instr>()) {
    for (nir_parallel_copy_entry& entry : removable(copy->entries)) gc_free(&entry);
  }
  gc_free(instr);
}

void nir_instr_free_list(intrusive_list<nir_instr>& list) {
  while (nir_instr* instr = list.pop_front()) nir_instr_free(instr);
}

}  // namespace brelind
