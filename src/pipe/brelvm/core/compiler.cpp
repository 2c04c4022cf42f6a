#include "pipe/brelvm/core/compiler.h"

#include <llvm-c/Core.h>
#include <llvm-c/Target.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/CodeGen/TargetInstrInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/TargetParser/Triple.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "pipe/brelvm/core/abandoned.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/intrinsic.h"
#include "pipe/brelvm/core/options.h"

namespace brelind {
namespace {

constexpr char host_triple[] = "x86_64-pc-linux-gnu";
constexpr char host_data_layout[] = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128";

// Variables are promoted before a coroutine is split, so that its frame holds only what lives across a barrier.
constexpr char coroutine_passes[] = "coro-early,function(sroa,early-cse),cgscc(coro-split),coro-cleanup,";
// Short on purpose: its time is paid at the first draw.
constexpr char function_passes[] =
    "function(sroa,early-cse,simplifycfg,reassociate,mem2reg,instsimplify,instcombine<no-verify-fixpoint>)";

// An emitter keeps the room of its largest object up to this size.
constexpr size_t kept_object_bytes = size_t(1) << 20;

}  // namespace

// The code generator's passes for one machine, set up once and run on one module after another, as LLVM's own
// compiler may run them twice: each run begins by resetting what the passes keep of a module (the machine-code
// context with its symbols, the streamer), so an object never depends on the module before it. Setting them up
// costs about as much as generating a small shader's code.
struct brelvm_object_emitter {
  llvm::SmallVector<char, 0> object;
  llvm::raw_svector_ostream stream{object};
  llvm::legacy::PassManager passes;
};

namespace {

struct idle_machine {
  std::string attributes;
  LLVMCodeGenOptLevel level;
  LLVMTargetMachineRef machine;
  std::unique_ptr<brelvm_object_emitter> emitter;
};

struct machine_pool {
  std::mutex mutex;
  std::vector<idle_machine> idle;

  // Never destroyed: another thread may be compiling while the process exits.
  static machine_pool& get() {
    static machine_pool& pool = *new machine_pool;
    return pool;
  }
};

// The pass that moves chains of scalar logic into mask registers takes time that grows with the square of a chain
// joined through phis, which a deep nest of loops makes: a minute for a shader that compiles in a second without it.
// What it gains is a few moves between register files.
void disable_mask_domain_reassignment() {
  constexpr char option_name[] = "disable-x86-domain-reassignment";
  const auto& options = llvm::cl::getRegisteredOptions();
  if (const auto found = options.find(option_name); found != options.end())
    found->second->addOccurrence(0, option_name, "true");
}

// LLVM's own allocations that fail (in its containers, which take memory from malloc) would end the process; they
// throw as operator new does instead, so that the build that made them fails. LLVM, built without exceptions, leaves
// whatever it was changing as it was: see jit_module_state::abandon_ir() and brelvm_compiler::abandon().
void throw_bad_alloc(void*, const char*, bool) { throw std::bad_alloc(); }

LLVMTargetRef host_target() {
  static const LLVMTargetRef target = [] {
    llvm::install_bad_alloc_error_handler(throw_bad_alloc);
    disable_mask_domain_reassignment();
    LLVMInitializeNativeTarget();
    LLVMInitializeNativeAsmPrinter();
    LLVMInitializeNativeDisassembler();
    LLVMTargetRef found = nullptr;
    LLVMGetTargetFromTriple(host_triple, &found, nullptr);
    return found;
  }();
  return target;
}

// The C interface's handle of a target machine is the machine itself.
llvm::TargetMachine& target_machine(LLVMTargetMachineRef machine) {
  return *reinterpret_cast<llvm::TargetMachine*>(machine);
}

// Position-independent code of the small model reaches its constants relative to the instruction pointer, which
// holds because an object is loaded into one mapping.
LLVMTargetMachineRef create_machine(const std::string& attributes, LLVMCodeGenOptLevel level) {
  if (!host_target()) return nullptr;
  char* cpu_name = LLVMGetHostCPUName();
  const LLVMTargetMachineRef machine = LLVMCreateTargetMachine(host_target(), host_triple, cpu_name, attributes.c_str(),
                                                               level, LLVMRelocPIC, LLVMCodeModelSmall);
  LLVMDisposeMessage(cpu_name);
  return machine;
}

// A local function with one caller costs nothing to inline, and the call would spill every vector register.
bool mark_single_calls_for_inlining(LLVMModuleRef module) {
  bool any = false;
  for (LLVMValueRef function = LLVMGetFirstFunction(module); function; function = LLVMGetNextFunction(function)) {
    const LLVMUseRef use = LLVMGetFirstUse(function);
    if (LLVMGetLinkage(function) != LLVMInternalLinkage || !use || LLVMGetNextUse(use)) continue;
    if (brelvm_has_function_attribute(function, "presplitcoroutine")) continue;
    brelvm_add_function_attribute(function, LLVMAttributeFunctionIndex, "alwaysinline");
    any = true;
  }
  return any;
}

// The IR passes of one module with the analyses that they keep, whose tables are left half grown when memory runs out
// during a run. They run without the standard instrumentation that the C interface adds, which links timer groups on
// the stack into a list of the process: memory that ran out part way through would leave them there.
struct optimisation {
  llvm::PassBuilder builder;
  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager call_graph;
  llvm::ModuleAnalysisManager modules;
  llvm::ModulePassManager pipeline;

  explicit optimisation(llvm::TargetMachine& machine) : builder(&machine) {}

  // Not in the constructor, whose failure would tear down the members made before it.
  void register_analyses() {
    builder.registerLoopAnalyses(loops);
    builder.registerFunctionAnalyses(functions);
    builder.registerCGSCCAnalyses(call_graph);
    builder.registerModuleAnalyses(modules);
    builder.crossRegisterProxies(loops, functions, call_graph, modules);
  }
};

// The first code that a process generates registers LLVM's passes and makes the tables that LLVM keeps for the whole
// process, each under a lock or a guard of its own: memory that ran out there would leave them held, so that every
// later build would wait for ever. A small module, vectors and all, is compiled with memory to spare instead, before
// the first module that is generated, and its machine waits in the pool for the first builds. A process that only
// loads code from a cache never compiles it. Its sum with a constant vector is what the wide machine folds as a
// broadcast, and its call to a library function is what instruction selection looks up by name: each makes a table
// of LLVM's on first use (see make_tables_of_first_use).
void compile_first_module(const util_cpu_caps& cpu, bool selecting_quickly) {
  const LLVMContextRef context = LLVMContextCreate();
  const LLVMModuleRef module = LLVMModuleCreateWithNameInContext("first", context);
  brelvm_target_host(module);
  constexpr unsigned narrow_lanes = 4;
  constexpr unsigned wide_lanes = 16;
  const LLVMTypeRef scalar = LLVMFloatTypeInContext(context);
  const LLVMTypeRef lanes = LLVMVectorType(scalar, cpu.has_avx512f ? wide_lanes : narrow_lanes);
  LLVMTypeRef parameters[] = {lanes, lanes};
  const LLVMValueRef function =
      LLVMAddFunction(module, "first", LLVMFunctionType(lanes, parameters, std::size(parameters), false));
  LLVMTypeRef library_parameters[] = {scalar};
  const LLVMTypeRef library_type = LLVMFunctionType(scalar, library_parameters, std::size(library_parameters), false);
  const LLVMValueRef library_function = LLVMAddFunction(module, "sinf", library_type);
  const LLVMBuilderRef builder = LLVMCreateBuilderInContext(context);
  LLVMPositionBuilderAtEnd(builder, LLVMAppendBasicBlockInContext(context, function, "entry"));
  const LLVMValueRef product = LLVMBuildFMul(builder, LLVMGetParam(function, 0), LLVMGetParam(function, 1), "");
  const LLVMValueRef first_lane =
      LLVMBuildExtractElement(builder, product, LLVMConstInt(LLVMInt32TypeInContext(context), 0, false), "");
  LLVMValueRef library_arguments[] = {first_lane};
  const LLVMValueRef sine =
      LLVMBuildCall2(builder, library_type, library_function, library_arguments, std::size(library_arguments), "");
  constexpr double constant_lane = 0.5;
  std::vector<LLVMValueRef> constants(LLVMGetVectorSize(lanes), LLVMConstReal(scalar, constant_lane));
  const LLVMValueRef sum =
      LLVMBuildFAdd(builder, product, LLVMConstVector(constants.data(), unsigned(constants.size())), "");
  LLVMBuildRet(builder,
               LLVMBuildInsertElement(builder, sum, sine, LLVMConstInt(LLVMInt32TypeInContext(context), 1, false), ""));
  LLVMDisposeBuilder(builder);

  std::vector<uint8_t> object;
  std::string error;
  brelvm_compiler compiler(cpu, true, selecting_quickly);
  if (compiler.optimize(module, error)) compiler.emit(module, object, error);
  LLVMDisposeModule(module);
  LLVMContextDispose(context);
}

// LLVM makes a few of its tables on first use, as statics whose destructors exit runs before every handler that was
// registered earlier, however far a build on another thread still is with them; the gate's handler, registered after
// this, runs before them only if they are made here. Those that no small module is sure to reach are made through
// the interface that a build reaches them by: the index of library functions by name, and the table of memory
// operands that instructions can give up.
void make_tables_of_first_use(const util_cpu_caps& cpu) {
  llvm::LibFunc found;
  (void)llvm::TargetLibraryInfoImpl(llvm::Triple(host_triple)).getLibFunc("sinf", found);
  const LLVMTargetMachineRef machine = create_machine(brelvm_cpu_attributes(cpu), LLVMCodeGenLevelDefault);
  if (!machine) return;
  llvm::LLVMContext context;
  llvm::Module module("tables", context);
  llvm::Function* const function =
      llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
                             llvm::GlobalValue::ExternalLinkage, "tables", module);
  constexpr unsigned any_opcode = 0;
  (void)target_machine(machine).getSubtargetImpl(*function)->getInstrInfo()->getOpcodeAfterMemoryUnfold(any_opcode,
                                                                                                        true, false);
  LLVMDisposeTargetMachine(machine);
}

// Address space set aside as the host is initialised and given back just before the first module is compiled, so
// that a process whose memory ran out before its first build still has room for it: that build takes about 2 MiB of
// address space beside LLVM's code, which is mapped already.
constexpr size_t first_build_reserve_bytes = size_t(8) << 20;
constinit std::atomic<void*> first_build_reserve = nullptr;

void reserve_for_first_build() {
  static const bool reserved = [] {
    void* pages =
        mmap(nullptr, first_build_reserve_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages != MAP_FAILED) first_build_reserve.store(pages);
    return true;
  }();
  (void)reserved;
}

void release_first_build_reserve() {
  if (void* pages = first_build_reserve.exchange(nullptr)) munmap(pages, first_build_reserve_bytes);
}

}  // namespace

void brelvm_initialise_host() {
  // Read now rather than at the first build, so that BRELVM_DEBUG=help answers where nothing is compiled.
  brelvm_debug_flags();
  brelvm_perf_flags();
  host_target();
  reserve_for_first_build();
}

void brelvm_prepare_code_generation() {
  brelvm_initialise_host();
  [[maybe_unused]] static const bool prepared = [] {
    release_first_build_reserve();
    // LLVM makes much of its static state as it first compiles, which exit then destroys before the handlers that
    // were registered earlier: the gate's handler comes after it.
    if (exit_gate_pass pass; pass) {
      const util_cpu_caps wide = cpu_caps_get();
      const util_cpu_caps narrow = brelvm_without_avx512(wide);
      for (const bool selecting_quickly : {false, true}) compile_first_module(narrow, selecting_quickly);
      if (wide.has_avx512f) compile_first_module(wide, false);
      make_tables_of_first_use(wide);
    }
    exit_gate::get().close_before_statics_made_so_far();
    return true;
  }();
}

void brelvm_target_host(LLVMModuleRef module) {
  host_target();
  LLVMSetTarget(module, host_triple);
  LLVMSetDataLayout(module, host_data_layout);
}

std::string brelvm_cpu_attributes(const util_cpu_caps& cpu) {
  const std::pair<const char*, bool> features[] = {
      {"sse", cpu.has_sse},           {"sse2", cpu.has_sse2},
      {"sse3", cpu.has_sse3},         {"ssse3", cpu.has_ssse3},
      {"sse4.1", cpu.has_sse4_1},     {"sse4.2", cpu.has_sse4_2},
      {"avx", cpu.has_avx},           {"f16c", cpu.has_f16c},
      {"fma", cpu.has_fma},           {"avx2", cpu.has_avx2},
      {"avx512f", cpu.has_avx512f},   {"avx512cd", cpu.has_avx512cd},
      {"avx512bw", cpu.has_avx512bw}, {"avx512dq", cpu.has_avx512dq},
      {"avx512vl", cpu.has_avx512vl}, {"avx512vbmi", cpu.has_avx512vbmi},
  };
  std::string attributes = "+64bit";
  for (const auto& [name, present] : features) attributes.append(present ? ",+" : ",-").append(name);
  return attributes;
}

util_cpu_caps brelvm_without_avx512(util_cpu_caps cpu) {
  for (bool util_cpu_caps::* feature :
       {&util_cpu_caps::has_avx512f, &util_cpu_caps::has_avx512dq, &util_cpu_caps::has_avx512ifma,
        &util_cpu_caps::has_avx512pf, &util_cpu_caps::has_avx512er, &util_cpu_caps::has_avx512cd,
        &util_cpu_caps::has_avx512bw, &util_cpu_caps::has_avx512vl, &util_cpu_caps::has_avx512vbmi})
    cpu.*feature = false;
  return cpu;
}

bool brelvm_separate_selects_from_logic(LLVMModuleRef module) {
  const auto is_logic = [](LLVMValueRef value) {
    if (!LLVMIsAInstruction(value)) return false;
    const LLVMOpcode opcode = LLVMGetInstructionOpcode(value);
    return opcode == LLVMAnd || opcode == LLVMOr || opcode == LLVMXor;
  };
  bool changed = false;
  const LLVMBuilderRef builder = LLVMCreateBuilderInContext(LLVMGetModuleContext(module));
  for (LLVMValueRef function = LLVMGetFirstFunction(module); function; function = LLVMGetNextFunction(function))
    for (LLVMBasicBlockRef block = LLVMGetFirstBasicBlock(function); block; block = LLVMGetNextBasicBlock(block))
      for (LLVMValueRef instruction = LLVMGetFirstInstruction(block); instruction;
           instruction = LLVMGetNextInstruction(instruction)) {
        if (LLVMGetInstructionOpcode(instruction) != LLVMSelect ||
            LLVMGetTypeKind(LLVMTypeOf(instruction)) != LLVMVectorTypeKind)
          continue;
        constexpr unsigned chosen_operands[] = {1, 2};
        for (const unsigned operand : chosen_operands) {
          const LLVMValueRef value = LLVMGetOperand(instruction, operand);
          if (!is_logic(value)) continue;
          LLVMPositionBuilderBefore(builder, instruction);
          LLVMSetOperand(instruction, operand, LLVMBuildFreeze(builder, value, ""));
          changed = true;
        }
      }
  LLVMDisposeBuilder(builder);
  return changed;
}

brelvm_compiler::brelvm_compiler(const util_cpu_caps& cpu, bool optimizing, bool selecting_quickly)
    : attributes_(brelvm_cpu_attributes(cpu)),
      optimizing_(optimizing),
      level_(optimizing && !selecting_quickly ? LLVMCodeGenLevelDefault : LLVMCodeGenLevelNone) {
  machine_pool& pool = machine_pool::get();
  std::scoped_lock lock(pool.mutex);
  const auto found = std::ranges::find_if(
      pool.idle, [&](const idle_machine& idle) { return idle.level == level_ && idle.attributes == attributes_; });
  if (found == pool.idle.end()) {
    machine_ = create_machine(attributes_, level_);
  } else {
    machine_ = found->machine;
    emitter_ = std::move(found->emitter);
    pool.idle.erase(found);
  }
}

brelvm_compiler::~brelvm_compiler() {
  if (!machine_) return;
  machine_pool& pool = machine_pool::get();
  std::scoped_lock lock(pool.mutex);
  try {
    pool.idle.push_back({std::move(attributes_), level_, machine_, std::move(emitter_)});
  } catch (const std::bad_alloc&) {
    LLVMDisposeTargetMachine(machine_);
  }
}

void brelvm_compiler::abandon() {
  // Lost, as the module's IR is: neither is safe to free.
  brelvm_abandon(emitter_.release());
  brelvm_abandon(std::exchange(machine_, nullptr));
}

bool brelvm_compiler::optimize(LLVMModuleRef module, std::string& error) try {
  if (!machine_) {
    error = "LLVM has no code generator for this machine";
    return false;
  }
  std::string passes;
  if (optimizing_ && mark_single_calls_for_inlining(module)) passes += "always-inline,";
  if (LLVMGetNamedFunction(module, "llvm.coro.id")) passes += coroutine_passes;
  passes += optimizing_ ? function_passes : "function(mem2reg)";

  const brelvm_scoped_work<optimisation> work(target_machine(machine_));
  work->register_analyses();
  if (llvm::Error failure = work->builder.parsePassPipeline(work->pipeline, passes)) {
    error = llvm::toString(std::move(failure));
    return false;
  }
  work->pipeline.run(*llvm::unwrap(module), work->modules);
  return true;
} catch (const std::bad_alloc&) {
  abandon();
  throw;
}

bool brelvm_compiler::emit(LLVMModuleRef module, std::vector<uint8_t>& object, std::string& error) try {
  if (!machine_) {
    error = "LLVM has no code generator for this machine";
    return false;
  }
  if (attributes_.find(",+avx512f") != std::string::npos) brelvm_separate_selects_from_logic(module);
  llvm::TargetMachine& machine = target_machine(machine_);
  if (!emitter_) {
    // Made in place, so that memory that runs out while the passes are added abandons them with the machine.
    emitter_ = std::make_unique<brelvm_object_emitter>();
    if (machine.addPassesToEmitFile(emitter_->passes, emitter_->stream, nullptr, llvm::CodeGenFileType::ObjectFile)) {
      emitter_.reset();
      error = "LLVM cannot make objects for this machine";
      return false;
    }
  }
  llvm::Module& code = *llvm::unwrap(module);
  code.setDataLayout(machine.createDataLayout());
  emitter_->object.clear();
  emitter_->passes.run(code);
  object.assign(emitter_->object.begin(), emitter_->object.end());
  if (emitter_->object.capacity() > kept_object_bytes) emitter_->object = {};
  return true;
} catch (const std::bad_alloc&) {
  abandon();
  throw;
}

}  // namespace brelind
