/*
 * Emits structured control flow as LLVM basic blocks behind C++ scopes: a constructor makes the
 * blocks and moves the builder into the body, and the destructor jumps to the exit block and goes
 * on there. Values that must survive a branch or a loop's pass go through stack slots in the
 * function's entry block, not through phi nodes built here. All scopes share the state's one
 * builder position, so they have to close in the reverse order of their opening.
 */
#include "pipe/brelvm/core/flow.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

// Whole registers are aligned, so that a variable that stays in memory is moved with single instructions.
unsigned frame_alignment(brelvm_vec_type type) {
  // 96 bits are 12 bytes and align to 16. A type of less than 8 bits divides to 0, which still
  // gives 1.
  return std::clamp(std::bit_ceil(type.bits() / 8), 1u, BRELVM_MAX_VECTOR_WIDTH / 8);
}

void continue_in(jit_module_state& state, LLVMBasicBlockRef block) { LLVMPositionBuilderAtEnd(state.builder(), block); }

void set_odds(jit_module_state& state, LLVMValueRef branch, jit_odds odds) {
  constexpr std::string_view kind = "prof", tag = "branch_weights";
  constexpr unsigned heavy = 100, light = 1;
  const LLVMContextRef context = state.context();
  // The weights stand in the order of the branch's successors, true then false: likely gives 100
  // and 1, unlikely 1 and 100.
  const auto weight = [&](jit_odds when) { return LLVMValueAsMetadata(state.u32(odds == when ? heavy : light).ir()); };
  LLVMMetadataRef node[] = {LLVMMDStringInContext2(context, tag.data(), tag.size()), weight(jit_odds::likely),
                            weight(jit_odds::unlikely)};
  LLVMSetMetadata(branch, LLVMGetMDKindIDInContext(context, kind.data(), kind.size()),
                  LLVMMetadataAsValue(context, LLVMMDNodeInContext2(context, node, std::size(node))));
}

void store_all(std::vector<jit_var>& variables, std::span<const jit_value> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // The first list stored makes the slots; a later one, as from the other branch, writes to the
    // same slots by position, so its types have to match.
    if (i == variables.size()) variables.emplace_back(values[i].state(), values[i].type());
    variables[i].store(values[i]);
  }
}

std::vector<jit_value> load_all(std::span<const jit_var> variables) {
  std::vector<jit_value> values;
  for (const jit_var& variable : variables) values.push_back(variable.load());
  return values;
}

}  // namespace

LLVMBasicBlockRef brelvm_block_after_current(jit_module_state& state, const char* name) {
  const LLVMBasicBlockRef block = LLVMCreateBasicBlockInContext(state.context(), name);
  // Of two blocks made from the same position, the later comes first. Scopes therefore make their
  // exit before their body, which lands between the current block and the exit. The builder itself
  // does not move.
  LLVMInsertExistingBasicBlockAfterInsertBlock(state.builder(), block);
  return block;
}

void brelvm_jump(jit_module_state& state, LLVMBasicBlockRef target) {
  // A block takes only one terminator, so a body that has already returned or jumped away keeps
  // its own.
  if (!LLVMGetBasicBlockTerminator(LLVMGetInsertBlock(state.builder()))) LLVMBuildBr(state.builder(), target);
}

void brelvm_jump_if(const jit_value& condition, LLVMBasicBlockRef target) {
  assert(condition.length() == 1);
  const LLVMBasicBlockRef rest = brelvm_block_after_current(condition.state(), "");
  LLVMBuildCondBr(condition.builder(), condition.to_bool().ir(), target, rest);
  continue_in(condition.state(), rest);
}

jit_value brelvm_alloca(jit_module_state& state, brelvm_vec_type type, unsigned count, const char* name) {
  const LLVMBasicBlockRef current = LLVMGetInsertBlock(state.builder());
  const LLVMBasicBlockRef entry = LLVMGetEntryBasicBlock(LLVMGetBasicBlockParent(current));
  // At the head of the entry block the slot is allocated once per call, even if it is asked for
  // inside a loop, and LLVM can promote it to a register.
  LLVMPositionBuilder(state.builder(), entry, LLVMGetFirstInstruction(entry));
  const LLVMTypeRef element = state.llvm_type(type);
  const LLVMValueRef address =
      LLVMBuildAlloca(state.builder(), count == 1 ? element : LLVMArrayType2(element, count), name);
  LLVMSetAlignment(address, frame_alignment(type));
  continue_in(state, current);
  return {state, address, jit_pointer};
}

jit_value jit_var::load() const { return address_.load(type_, frame_alignment(type_)); }

void jit_var::store(const jit_operand& value) const {
  // Booleans are widened to masks of the variable's lane width before they are stored.
  const jit_operand stored = value.value().type().is_bool() ? value.value().to_mask(type_.width) : value;
  address_.store(stored.resolve(address_.state(), type_), frame_alignment(type_));
}

jit_vec4_var::jit_vec4_var(jit_module_state& state, brelvm_vec_type type) {
  for (jit_var& channel : channels_) channel = jit_var(state, type);
}

jit_vec4_var::jit_vec4_var(const jit_vec4& initial) : jit_vec4_var(initial[0].state(), initial[0].type()) {
  store(initial);
}

jit_vec4 jit_vec4_var::load() const {
  return {channels_[0].load(), channels_[1].load(), channels_[2].load(), channels_[3].load()};
}

void jit_vec4_var::store(const jit_vec4& values) const {
  for (size_t c = 0; c < values.size(); ++c) channels_[c].store(values[c]);
}

jit_scope::jit_scope(jit_module_state& state, const char* exit_name)
    : state_(state), exit_(brelvm_block_after_current(state, exit_name)) {}

jit_scope::~jit_scope() {
  state_.close_scope(exceptions_at_open_, [&] {
    brelvm_jump(state_, exit_);
    continue_in(state_, exit_);
  });
}

jit_if::jit_if(const jit_value& condition, jit_odds odds) : jit_scope(condition.state(), "endif-block") {
  assert(condition.length() == 1);
  const LLVMBasicBlockRef body = brelvm_block_after_current(state_, "if-true-block");
  // Until otherwise() is called, a false condition goes straight to the exit.
  branch_ = LLVMBuildCondBr(state_.builder(), condition.to_bool().ir(), body, exit_);
  if (odds != jit_odds::unknown) set_odds(state_, branch_, odds);
  continue_in(state_, body);
}

void jit_if::otherwise() {
  const LLVMBasicBlockRef body = brelvm_block_after_current(state_, "if-false-block");
  // Ends the true body while the builder is still in it; only then is the branch's false edge
  // moved from the exit to the new block.
  brelvm_jump(state_, exit_);
  LLVMSetSuccessor(branch_, 1, body);
  continue_in(state_, body);
}

std::vector<jit_value> brelvm_choose(const jit_value& condition, jit_branch if_true, jit_branch if_false) {
  std::vector<jit_var> results;
  if (jit_if branch{condition}) {
    store_all(results, if_true());
    branch.otherwise();
    store_all(results, if_false());
  }
  // Loaded after the scope has closed, in the block where both branches meet. Both have to give as
  // many values, or a slot is read that one of them never wrote.
  return load_all(results);
}

std::vector<jit_value> brelvm_update_if(const jit_value& condition, jit_list<jit_value> values, jit_branch update,
                                        jit_odds odds) {
  std::vector<jit_var> results;
  // Stored ahead of the branch, so these are the results when the condition is false, as are any
  // that the update's shorter list does not reach.
  store_all(results, values);
  if (jit_if branch{condition, odds}) store_all(results, update());
  return load_all(results);
}

jit_switch::jit_switch(const jit_value& selector)
    : jit_scope(selector.state(), "switch_end"),
      selector_(selector),
      switch_(LLVMBuildSwitch(state_.builder(), selector.ir(), exit_, 0)) {}

void jit_switch::begin_case(uint64_t value) {
  const LLVMBasicBlockRef body = brelvm_block_after_current(state_, "case");
  // Ends the case before, so cases do not fall through. Ahead of the first case the block already
  // ends in the switch, and this adds nothing.
  brelvm_jump(state_, exit_);
  LLVMAddCase(switch_, selector_.like(value).ir(), body);
  continue_in(state_, body);
}

jit_loop::jit_loop(jit_module_state& state)
    : jit_scope(state, "loop_exit"), head_(brelvm_block_after_current(state, "loop_begin")) {
  brelvm_jump(state, head_);
  continue_in(state, head_);
}

jit_range::jit_range(const jit_operand& start, const jit_operand& end, const jit_operand& step)
    : jit_range(jit_unify(start, end), step, nullptr) {}

jit_range::jit_range(const std::array<jit_value, 2>& bounds, const jit_operand& step, std::nullptr_t)
    : variable_(bounds[0], "loop_counter"),
      loop_(bounds[0].state()),
      counter_(variable_.load()),
      step_(counter_.like(step)) {
  // Tested before the body, so an empty range runs no pass; 0 to 5 in steps of 2 gives 0, 2 and 4.
  loop_.break_if(counter_ >= bounds[1]);
}

jit_range::~jit_range() {
  // Runs before the member loop_ is destroyed, so the step is still emitted inside the loop.
  counter_.state().close_scope(exceptions_at_open_, [&] { variable_.store(counter_ + step_); });
}

jit_active_lanes::jit_active_lanes(const jit_value& condition)
    : remaining_(condition.lane_bits()), loop_(condition.state()) {
  const jit_value remaining = remaining_.load();
  loop_.break_if(remaining == 0);
  // Clears the lowest set bit, whose index becomes the lane: 0b1010 gives lane 1 and leaves
  // 0b1000, which gives lane 3 and leaves 0. The loop has ended by then, so cttz may be told that
  // its input is never zero.
  remaining_.store(remaining & (remaining - 1));
  lane_ = brelvm_call_lanewise("llvm.cttz", {remaining, condition.state().one(jit_bool)});
}

brelvm_mask_state::brelvm_mask_state(const jit_value& initial)
    : mask_(initial.type().is_bool() ? initial.to_mask() : initial, "execution_mask"),
      skip_(brelvm_block_after_current(initial.state(), "skip")) {}

jit_value brelvm_mask_state::end() {
  jit_module_state& state = mask_.address().state();
  // The skip block has existed since construction, so earlier code can branch to it; the mask is
  // loaded there, after all ways in have met.
  brelvm_jump(state, skip_);
  continue_in(state, skip_);
  return value();
}

}  // namespace brelind
