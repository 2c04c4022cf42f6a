/*
 * Generates small modules at run time and checks what their code computes, prints or reports. In
 * the module tests a jit_module_state holds the IR, a jit_function emits a body into it, compile()
 * turns it into machine code or takes that from a brelvm_cached_code, and function_address() gives
 * a pointer to call. The flow tests instead hand a generator to run() or map(), and mostly read
 * host arrays whose addresses were built into the code. A body must be finished before its module
 * is compiled. The vector width variable and the floating-point control word belong to the whole
 * process, so the tests that change them put them back.
 */
#include <llvm-c/Core.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pipe/brelvm/core/coroutine.h"
#include "pipe/brelvm/core/debug.h"
#include "pipe/brelvm/core/fpstate.h"
#include "pipe/brelvm/core/host_call.h"
#include "pipe/brelvm/core/intrinsic.h"
#include "pipe/brelvm/core/options.h"
#include "pipe/brelvm/core/resources.h"
#include "support/jit/jit_fixture.h"
#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

TEST(module, a_cached_object_runs_without_its_ir_and_still_reaches_the_host) {
  // Outlives both module states: the first leaves its object here and the second starts from it.
  brelvm_cached_code cache;
  {
    jit_module_state state("first", &cache);
    {
      jit_function function(state, "f", jit_signature_of<float(float)>());
      // The comparison adds 1 when the hook returned a positive time, so f(4) = 4 * 2.5 + 1 = 11
      // proves the call as well as the arithmetic.
      const jit_value now = brelvm_call_host(state, host_routine::get_time_hook, jit_i64, {});
      function.emit_return({function.parameter(0) * 2.5 + (now > 0).to(jit_f32)});
    }
    ASSERT_TRUE(state.compile());
  }
  EXPECT_FALSE(cache.do_not_store);
  // No function is emitted into this state, so "f" can only come from the cached object.
  jit_module_state state("second", &cache);
  ASSERT_TRUE(state.compile());
  state.free_ir();
  EXPECT_EQ(state.function_address<float(float)>("f")(4), 11);
  EXPECT_EQ(state.function_address<void()>("absent"), nullptr);
}

// The code generator's passes are set up once for a machine and run on one module after another, so nothing that they
// keep of one module may reach the next: the same module makes the same object whatever came before it.
TEST(module, an_object_does_not_depend_on_the_modules_made_before_it) {
  // Returns the object that compile() left in the cache. The check of f0 holds for any number of
  // functions: 4 * 0.5 + 2.5 = 4.5.
  const auto compile = [](const char* name, unsigned functions, bool quick) {
    brelvm_cached_code cache;
    jit_module_state state(name, &cache);
    state.quick = quick;
    const float table[] = {0.5f, 0.25f, 8.0f, -3.0f};
    for (unsigned i = 0; i < functions; ++i) {
      const std::string entry = "f" + std::to_string(i);
      jit_function function(state, entry.c_str(), jit_signature_of<float(float)>());
      const jit_value data = state.constant_data(std::as_bytes(std::span(table)));
      // The offset is in bytes: i = 1 loads from offset 4 and gets 0.25. The remainder keeps the
      // load inside the four entries however many functions are asked for.
      const jit_value scale = (data + i % 4 * sizeof(float)).load(jit_f32);
      function.emit_return({function.parameter(0) * scale + (2.5f + i)});
    }
    EXPECT_TRUE(state.compile()) << state.error();
    EXPECT_EQ(state.function_address<float(float)>("f0")(4), 4.5f);
    return cache.object;
  };
  for (const bool quick : {false, true}) {
    const std::vector<uint8_t> first = compile("one", 1, quick);
    // The object is dropped; the call just puts a different module between the two builds of
    // "one".
    compile("three", 3, quick);
    EXPECT_EQ(compile("one", 1, quick), first) << (quick ? "quick" : "optimised");
  }
}

// A listing goes up to a byte that decodes as nothing, or up to its limit, whichever comes first.
TEST(module, listings_of_code_end_at_an_undecodable_byte_or_at_their_limit) {
  {
    jit_module_state state("listed");
    jit_function(state, "f", jit_signature_of<void()>()).emit_return({});
    ASSERT_TRUE(state.compile());  // which readies the disassembler
  }
  constexpr uint8_t nop = 0x90, ret = 0xC3, undecodable = 0x06;  // push es, which 64-bit code lacks
  // The nop after the undecodable byte must be absent from the listing.
  std::vector<uint8_t> code = {nop, ret, undecodable, nop};
  testing::internal::CaptureStderr();
  brelvm_disassemble("short", code);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "short:\n     0:\tnop\n     1:\tretq\n     2:\tinvalid\n\n\n");

  constexpr size_t limit = 96 * 1024;
  // Two bytes past the limit, so that the limit ends the listing and not the end of the code.
  code.assign(limit + 2, nop);
  testing::internal::CaptureStderr();
  brelvm_disassemble("long", code);
  const std::string text = testing::internal::GetCapturedStderr();
  // One newline follows the name, one each of the 98304 listed nops, one the message, and two end
  // the text. The last nop listed is at 0x17fff = 98303, so the two extra ones do not appear.
  EXPECT_EQ(std::ranges::count(text, '\n'), 1 + limit + 1 + 2);
  EXPECT_TRUE(text.ends_with(" 17fff:\tnop\ndisassembly larger than 98304 bytes, aborting\n\n\n"))
      << text.substr(text.size() - 100);
}

// With BRELVM_DEBUG=ir an intrinsic's declaration is listed when a module first declares it, and not at its later
// calls. The flags are read once for the process, so the listing is made in a process of its own.
TEST(module, debug_ir_lists_an_intrinsic_when_it_is_declared) {
  constexpr char declaration[] = "declare float @llvm.fabs.f32(float)";
  const auto listed = [&] {
    testing::internal::CaptureStderr();
    {
      jit_module_state state("listed");
      jit_function function(state, "f", jit_signature_of<float(float)>());
      const jit_value once = brelvm_call_lanewise("llvm.fabs", {function.parameter(0)});
      // Subtracting 1 gives the second call an operand of its own, so it is not a mere repeat of
      // the first.
      function.emit_return({brelvm_call_lanewise("llvm.fabs", {once - 1})});
    }
    const std::string text = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = text.find(declaration); at != text.npos; at = text.find(declaration, at + 1)) ++count;
    return count;
  };
  // The child runs the test again up to here, before it reads the flags.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status carries the count, so code 1 means exactly one listing. _Exit ends the child
  // without running exit handlers or static destructors.
  EXPECT_EXIT(
      {
        setenv("BRELVM_DEBUG", "ir", 1);
        std::_Exit(int(listed()));
      },
      testing::ExitedWithCode(1), "");
  // The setenv above took effect in the child alone, so here the count follows the flags that this
  // process was started with.
  EXPECT_EQ(listed(), brelvm_debug_flags() & BRELVM_DEBUG_IR ? 1u : 0u);
}

TEST(module, failures_are_reported) {
  // A hundred bytes of 7 are no object file; loading them has to end in a false result.
  brelvm_cached_code damaged{.object = std::vector<uint8_t>(100, 7)};
  EXPECT_FALSE(jit_module_state("damaged", &damaged).compile());

  jit_module_state refused("refused");
  refused.fail("no such opcode");
  EXPECT_FALSE(refused.compile());
  EXPECT_EQ(refused.error(), "no such opcode");

  jit_module_state unlinkable("unlinkable");
  {
    jit_function function(unlinkable, "f", {});
    // Declared without a body, so the call to it has nothing to be linked to.
    const LLVMValueRef missing =
        LLVMAddFunction(unlinkable.module(), "nowhere", brelvm_function_type(unlinkable, {}, {}));
    brelvm_call({unlinkable, missing}, {}, {});
  }
  EXPECT_FALSE(unlinkable.compile());
  // The module does define "f", but a module that failed to compile gives no address even for
  // that.
  EXPECT_EQ(unlinkable.function_address<void()>("f"), nullptr);
}

// A bit-field update of the lanes that a condition picks, with the new bits loaded: LLVM 19 makes one masked vpternlog
// of it with AVX-512, and can exchange the loaded operand with the constant without changing the truth table.
TEST(module, a_select_of_a_bitwise_update_keeps_its_truth_table_with_wide_vectors) {
  constexpr unsigned lanes = 16;
  // Bits 0 and 2, which a picked lane takes from the incoming word; its other bits stay old.
  constexpr uint32_t field = 5;
  jit_module_state state("update");
  state.wide_vectors = true;
  const LLVMContextRef context = state.context();
  const LLVMTypeRef words = LLVMVectorType(LLVMInt32TypeInContext(context), lanes);
  const LLVMTypeRef pointer = LLVMPointerTypeInContext(context, 0);
  LLVMTypeRef parameters[] = {pointer, pointer, pointer, pointer};
  const LLVMValueRef function =
      LLVMAddFunction(state.module(), "update", LLVMFunctionType(LLVMVoidTypeInContext(context), parameters, 4, false));
  LLVMSetVisibility(function, LLVMProtectedVisibility);
  const LLVMBuilderRef b = state.builder();
  LLVMPositionBuilderAtEnd(b, LLVMAppendBasicBlockInContext(context, function, "entry"));
  const auto load = [&](unsigned parameter) {
    const LLVMValueRef value = LLVMBuildLoad2(b, words, LLVMGetParam(function, parameter), "");
    // The arrays passed in are only sure to have the 4-byte alignment of their elements. Without
    // this LLVM would assume the vector's natural alignment and could use moves that fault.
    LLVMSetAlignment(value, 4);
    return value;
  };
  const auto splat = [&](uint32_t value) {
    return LLVMConstVector(std::vector(lanes, LLVMConstInt(LLVMInt32TypeInContext(context), value, false)).data(),
                           lanes);
  };
  // Parameters are, in order, the output, the old words, the new words and the conditions.
  const LLVMValueRef old = load(1), incoming = load(2);
  const LLVMValueRef picked = LLVMBuildICmp(b, LLVMIntNE, load(3), LLVMConstNull(words), "");
  const LLVMValueRef merged =
      LLVMBuildOr(b, LLVMBuildAnd(b, incoming, splat(field), ""), LLVMBuildAnd(b, old, splat(~field), ""), "");
  const LLVMValueRef store = LLVMBuildStore(b, LLVMBuildSelect(b, picked, merged, old, ""), LLVMGetParam(function, 0));
  LLVMSetAlignment(store, 4);
  LLVMBuildRetVoid(b);
  ASSERT_TRUE(state.compile()) << state.error();
  const auto update =
      state.function_address<void(uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*)>("update");

  std::array<uint32_t, lanes> out, old_words, new_words, conditions;
  for (uint32_t round = 0; round < 64; ++round) {
    // new_words is derived from old_words, so the order of the assignments matters. Every third
    // lane is picked, shifting with the round. In round 0, lane 3 has old 121509 and new 850563;
    // their low bytes are 0xA5 and 0x83, so masking with 5 gives 5 and 1, and the result is 121504
    // | 1 = 121505.
    for (uint32_t i = 0; i < lanes; ++i)
      old_words[i] = round * 2654435761u + i * 40503u, new_words[i] = old_words[i] * 7 + round,
      conditions[i] = (round + i) % 3 == 0;
    update(out.data(), old_words.data(), new_words.data(), conditions.data());
    for (uint32_t i = 0; i < lanes; ++i)
      ASSERT_EQ(out[i], conditions[i] ? (new_words[i] & field) | (old_words[i] & ~field) : old_words[i])
          << "round " << round << ", lane " << i;
  }
}

class flow : public jit_fixture {};
BRELIND_TEST_ON_EVERY_CPU(flow);

TEST_P(flow, nested_constructs_follow_their_scopes) {
  const std::vector<int> inputs = {0, 1, 2, 3, 4, 9, 20, -3};
  // For x = 4 the sum is 100 for i = 0, 1 for i = 1, 300 for i = 2 and 3 for i = 3, together 404.
  // From 4 on, even values match no case and add nothing, so 20 gives 100 + 300 plus the odd
  // numbers below 20, which is 500.
  const std::vector<int> results = map<int>(
      [](const jit_value& x) {
        const jit_var out(x.like(-1));
        // The lane holding -3 is not visited and keeps the -1 that out starts with.
        for (const jit_value& lane : jit_active_lanes(x >= 0)) {
          const jit_var sum(x.state().i32(0));
          for (const jit_value& i : jit_range(0, x.lane(lane))) {
            if (jit_if odd{(i & 1) != 0}) {
              sum.store(sum.load() + i);
              odd.otherwise();
              jit_switch choice(i);
              // A C++ loop that runs during generation and emits two cases, unlike the loop over
              // i, whose bound is known only when the code runs.
              for (int value : {0, 2}) {
                choice.begin_case(value);
                sum.store(sum.load() + 100 * (value + 1));
              }
            }
          }
          out.store(out.load().with_lane(lane, sum.load()));
        }
        return out.load();
      },
      inputs);
  EXPECT_EQ(results, (std::vector{0, 100, 101, 401, 404, 416, 500, -1}));
}

TEST_P(flow, a_mask_skips_its_stretch_only_when_empty) {
  int reached[2] = {};
  run([&](jit_module_state& state) {
    const jit_value index = state.lane_indices(jit_i32.lanes(lanes()));
    brelvm_mask_state mask(index < 2);
    for (int step : {0, 1}) {
      // Conditions accumulate. Step 0 leaves lane 1 of lanes 0 and 1, so the store is reached.
      // Step 1 asks for lanes above 1, but those were already dropped by index < 2, so the mask is
      // empty and check() skips the second store.
      mask.keep_only(index > step);
      mask.check();
      state.host_pointer(&reached[step]).store(state.i32(1));
    }
    mask.end();
  });
  EXPECT_EQ(reached[0], 1);
  EXPECT_EQ(reached[1], 0);
}

TEST_P(flow, coroutines_meet_at_each_barrier) {
  constexpr int count = 5;
  int shared[count] = {}, seen[count] = {};
  run([&](jit_module_state& state) {
    jit_value body;
    {
      jit_function function(state, "body", jit_signature_of<void*(void*, int)>(), jit_linkage::internal);
      body = function.address();
      const auto [frames, index] = function.parameters<2>();
      brelvm_coroutine coroutine(function, frames, index, state.i32(count));
      const jit_ptr<int> values(state.host_pointer(shared));
      const jit_var total(index.broadcast(lanes()));
      for (const jit_value& round : jit_range(1, state.i32(3))) {
        // Rounds are 1 and 2, so a coroutine adds its neighbour's index times 10 and then times
        // 20. Coroutine 2 ends with 2 + 3 * 30 = 92, and coroutine 4 wraps round to neighbour 0
        // and ends with 4.
        values[index].store(index * 10 * round);
        // Without this barrier a coroutine could read its neighbour's slot before this round's
        // value is there.
        coroutine.suspend();
        total.store(total.load() + values[(index + 1) % count].load());
        // Holds back the next round's writes until this round's values have been read.
        coroutine.suspend();
      }
      // The lanes of total are all equal, so any would do; the mask keeps the lane number within 0
      // to 3, as index 4 would otherwise ask for a fifth lane.
      jit_ptr<int>(state.host_pointer(seen))[index].store(total.load().lane(index & 3));
    }
    brelvm_coroutine_group group(state.i32(count), count);
    group.started(brelvm_call(body, {jit_pointer}, {group.frames(), group.index()})[0]);
  });
  for (int i = 0; i < count; ++i) EXPECT_EQ(seen[i], i + (i + 1) % count * 30);
}

TEST_P(flow, a_coroutine_without_frames_does_not_run) {
  int ran = 0;
  // Starting at 1 makes the zeros expected below proof that the generated code stored them.
  uint64_t results[2] = {1, 1};
  run([&](jit_module_state& state) {
    jit_value body;
    {
      jit_function function(state, "body", jit_signature_of<void*(void*, int)>(), jit_linkage::internal);
      body = function.address();
      const auto [frames, index] = function.parameters<2>();
      // So many frames that no allocator gives the memory for them.
      brelvm_coroutine coroutine(function, frames, index, state.i32(INT32_MAX));
      jit_ptr<int>(state.host_pointer(&ran)).store(1);
      coroutine.suspend();
    }
    // Stands in the caller for the slot that holds the frames; it has to be null still after the
    // failed allocation, as does the returned handle.
    const jit_var frames(state.zero(jit_pointer), "frames");
    const jit_value handle = brelvm_call(body, {jit_pointer}, {frames.address(), state.i32(0)})[0];
    const jit_ptr<uint64_t> out(state.host_pointer(results));
    out[0].store(handle.to(jit_u64));
    out[1].store(frames.load().to(jit_u64));
  });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
}

TEST_P(flow, wild_units_stay_inside_the_resources) {
  const auto resources = std::make_unique<brelvm_jit_resources>();
  brelvm_descriptor set[4] = {};
  set[3].sampler.lod_bias = 7;
  resources->constants[2].data = set;
  resources->ssbos[0].num_elements = 11;
  resources->textures[5].height = 22;
  resources->textures[127].height = 33;
  int found[4];
  run([&](jit_module_state& state) {
    const jit_resources_ptr in(state.host_pointer(resources.get()));
    const jit_ptr<int> out(state.host_pointer(found));
    // Unit 32 is expected to give the record of unit 0.
    out[0].store(brelvm_storage_buffer(in, state.i32(32)).get(&brelvm_jit_buffer::num_elements));
    // The offset is added to unit 5: 122 reaches the last texture, 127, with height 33, while 123
    // would reach 128 and falls back to unit 5 itself, with height 22.
    for (int i : {1, 2})
      out[i].store(brelvm_texture_record(in, 5, state.i32(121 + i)).get(&brelvm_jit_texture::height).to(jit_i32));
    const auto sampler = brelvm_descriptor_address(in, {state.i32(2), state.i32(3)}).at(&brelvm_descriptor::sampler);
    out[3].store(sampler.get(&brelvm_jit_sampler::lod_bias).to_int());
  });
  EXPECT_EQ(std::vector(found, found + 4), (std::vector{11, 33, 22, 7}));
}

TEST_P(flow, the_denormal_mode_is_set_and_restored) {
  uint32_t words[3];
  run([&](jit_module_state& state) {
    const jit_ptr<uint32_t> out(state.host_pointer(words));
    const std::optional<jit_value> saved = brelvm_fpstate_get(state);
    out[0].store(*saved);
    brelvm_fpstate_set_denorms_zero(state, true);
    out[1].store(*brelvm_fpstate_get(state));
    // The code runs on the test's own thread, so the mode has to be put back before it returns.
    brelvm_fpstate_set(saved);
    out[2].store(*brelvm_fpstate_get(state));
  });
  // The OR checks that bits 15 and 6 get set and that the other bits of the word stay as they
  // were.
  EXPECT_EQ(words[1], words[0] | 0x8040);
  EXPECT_EQ(words[2], words[0]);
}

// LP_NATIVE_VECTOR_WIDTH is read with base prefixes; 128, 256 and 512 are taken as they are, whatever the CPU, and any
// other value leaves the CPU's widest vector up to 256 bits.
TEST(options, the_native_vector_width_is_taken_as_given) {
  util_cpu_caps sse = {}, avx2 = {}, avx512 = {};
  sse.has_sse = sse.has_sse2 = true;
  // Each CPU is copied from the one before and extended, so the order of these lines matters.
  avx2 = sse, avx2.has_avx = avx2.has_avx2 = true;
  avx512 = avx2, avx512.has_avx512f = avx512.has_avx512bw = avx512.has_avx512dq = avx512.has_avx512vl = true;
  struct width_case {
    const char* value;  // of the variable, unset when null
    const util_cpu_caps& cpu;
    unsigned expected;
  };
  const width_case cases[] = {
      {nullptr, sse, 128},   {nullptr, avx2, 256},     {nullptr, avx512, 256}, {"128", avx512, 128},
      {"256", sse, 256},     {"512", avx512, 512},     {"0x200", avx512, 512}, {"512", avx2, 512},
      {"1024", avx512, 256}, {"letters", avx512, 256},
  };
  const char* given = std::getenv("LP_NATIVE_VECTOR_WIDTH");
  // Copied into a string, because the pointer from getenv may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> before = given ? std::optional<std::string>(given) : std::nullopt;
  for (const width_case& row : cases) {
    SCOPED_TRACE(row.value ? row.value : "unset");
    row.value ? setenv("LP_NATIVE_VECTOR_WIDTH", row.value, 1) : unsetenv("LP_NATIVE_VECTOR_WIDTH");
    const int64_t wanted = debug_get_int_option("LP_NATIVE_VECTOR_WIDTH", brelvm_default_vector_width(row.cpu));
    // A failed row does not end the test, so the loop goes on and the variable is still restored
    // after it.
    EXPECT_EQ(brelvm_choose_native_vector_width(row.cpu, wanted), row.expected) << row.cpu.has_avx512f;
  }
  before ? setenv("LP_NATIVE_VECTOR_WIDTH", before->c_str(), 1) : unsetenv("LP_NATIVE_VECTOR_WIDTH");
}

// BRELIND_NOSSE takes the control word away from generated code altogether.
TEST(module, without_sse_the_control_word_is_left_alone) {
  for (const bool has_sse : {true, false}) {
    jit_module_state state("control_word");
    // Must precede the generation, which decides from it whether to emit any access to the control
    // word.
    state.cpu.has_sse = has_sse;
    jit_function function(state, "f", jit_signature_of<void()>());
    const std::optional<jit_value> saved = brelvm_fpstate_get(state);
    brelvm_fpstate_set_denorms_zero(state, false);
    // Without SSE saved is empty, and setting an empty state has to emit nothing.
    brelvm_fpstate_set(saved);
    function.emit_return({});
    EXPECT_EQ(saved.has_value(), has_sse);
    char* text = LLVMPrintModuleToString(state.module());
    // Looks for the name in the printed IR, so the module need not be compiled or run. The view
    // points into text, which is LLVM's to free and is released afterwards.
    EXPECT_EQ(std::string_view(text).find("mxcsr") != std::string_view::npos, has_sse) << text;
    LLVMDisposeMessage(text);
  }
}

}  // namespace
}  // namespace brelind
