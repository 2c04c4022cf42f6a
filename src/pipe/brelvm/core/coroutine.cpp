/*
 * Emits the IR of both sides of LLVM's coroutines. One class opens a coroutine's body in its
 * constructor and ends it in its destructor with a final suspension; the other emits a loop that
 * starts the coroutines, then rounds that resume them until none has work left. They meet in the
 * frames variable: the coroutine at index 0 stores one block for the whole group there, and the
 * group frees it after the last round.
 */
#include "pipe/brelvm/core/coroutine.h"

#include "pipe/brelvm/core/host_call.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

constexpr int frame_alignment = 64;
// What llvm.coro.suspend gives when the coroutine goes on.
constexpr int resumed = 0;

jit_value no_token(jit_module_state& state) { return {state, LLVMConstNull(LLVMTokenTypeInContext(state.context()))}; }

}  // namespace

brelvm_coroutine::brelvm_coroutine(jit_function& function, const jit_value& frames, const jit_value& index,
                                   const jit_value& count)
    : function_(function) {
  jit_module_state& state = function.state();
  brelvm_add_function_attribute(function.address().ir(), LLVMAttributeFunctionIndex, "presplitcoroutine");
  const jit_value null = state.zero(jit_pointer);
  const jit_value id = brelvm_call_intrinsic(state, "llvm.coro.id", {state.i32(frame_alignment), null, null, null});
  // Rounded up to a multiple of 64, so that every frame in the shared block is aligned like the
  // first: a frame of 100 bytes takes (100 + 63) & -64 = 128.
  const jit_value size =
      (brelvm_call_intrinsic(state, "llvm.coro.size", {}, {jit_u64}) + (frame_alignment - 1)) & -frame_alignment;

  // Index 0 has to start first, since the others only load the pointer that it stores.
  if (jit_if first{index == 0})
    frames.store(brelvm_call_host(state, host_routine::coro_malloc, jit_pointer, {size * count.to(jit_u64)}));
  const jit_value block = frames.load(jit_pointer);
  if (jit_if failed{block == null, jit_odds::unlikely}) function.emit_return({null});

  handle_ = brelvm_call_intrinsic(state, "llvm.coro.begin", {id, block + size * index.to(jit_u64)});
  suspended_ = brelvm_block_after_current(state, "suspend");
}

// The frames hold nothing that needs releasing, so a coroutine is never destroyed on its own and has no cleanup path.
void brelvm_coroutine::emit_suspend(bool final) {
  jit_module_state& state = function_.state();
  const jit_value outcome =
      brelvm_call_intrinsic(state, "llvm.coro.suspend", {no_token(state), state.constant(jit_bool, final)});
  // The default is the way out to the caller: a suspension leads to the shared block that returns
  // the handle, and only the outcome 0 goes on in the body.
  const LLVMValueRef dispatch = LLVMBuildSwitch(state.builder(), outcome.ir(), suspended_, 1);
  // A coroutine at its final suspension may not be resumed, so it gets no case for that.
  if (final) return;
  const LLVMBasicBlockRef resume = brelvm_block_after_current(state, "resume");
  LLVMAddCase(dispatch, outcome.like(resumed).ir(), resume);
  LLVMPositionBuilderAtEnd(state.builder(), resume);
}

brelvm_coroutine::~brelvm_coroutine() {
  jit_module_state& state = function_.state();
  state.close_scope(exceptions_at_open_, [&] {
    emit_suspend(true);
    LLVMPositionBuilderAtEnd(state.builder(), suspended_);
    brelvm_call_intrinsic(state, "llvm.coro.end", {handle_, state.zero(jit_bool), no_token(state)});
    function_.emit_return({handle_});
  });
}

brelvm_coroutine_group::brelvm_coroutine_group(const jit_value& count, unsigned max_count)
    : count_(count),
      handles_(brelvm_alloca(count.state(), jit_pointer, max_count, "coro_handles")),
      frames_(count.state().zero(jit_pointer), "coro_frames"),
      starting_(std::make_unique<jit_range>(0, count)) {}

void brelvm_coroutine_group::started(const jit_value& handle) { handle_slot(index()).store(handle); }

void brelvm_coroutine_group::resume_until_done() {
  jit_module_state& state = count_.state();
  // Only a round that resumed nothing ends the loop. With two barriers, the starting loop runs
  // each coroutine to its first, round one to the second, round two to the end, and round three
  // finds all done.
  jit_loop rounds(state);
  const jit_var all_done(state.one(jit_bool));
  for (const jit_value& i : jit_range(0, count_)) {
    const jit_value handle = handle_slot(i).load(jit_pointer);
    if (jit_if waiting{~brelvm_call_intrinsic(state, "llvm.coro.done", {handle})}) {
      brelvm_call_intrinsic(state, "llvm.coro.resume", {handle});
      all_done.store(false);
    }
  }
  rounds.break_if(all_done.load());
}

brelvm_coroutine_group::~brelvm_coroutine_group() {
  // Ends the starting loop first; otherwise the code below would be emitted inside its body.
  starting_.reset();
  count_.state().close_scope(exceptions_at_open_, [&] {
    // Still null if the allocation failed or the count is 0; then there are no frames to resume or
    // free.
    const jit_value block = frames_.load();
    if (jit_if allocated{block != 0}) {
      resume_until_done();
      brelvm_call_host(count_.state(), host_routine::coro_free, jit_void, {block});
    }
  });
}

}  // namespace brelind
