#include "pipe/brelvm/core/loaded_object.h"

#include <dlfcn.h>
#include <llvm/ExecutionEngine/RuntimeDyld.h>
#include <llvm/Object/ELFObjectFile.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pipe/brelvm/core/abandoned.h"
#include "pipe/brelvm/core/host_call.h"

namespace brelind {
namespace {

// Code and constants share the leading pages; writable data follows on pages of its own.
class section_allocator final : public llvm::RuntimeDyld::MemoryManager {
 public:
  explicit section_allocator(std::span<uint8_t>& mapping) : mapping_(mapping) {}

  bool out_of_memory() const { return !fallback_.empty(); }
  bool protect() { return mprotect(mapping_.data(), executable_size_, PROT_READ | PROT_EXEC) == 0; }

  bool needsToReserveAllocationSpace() override { return true; }
  void reserveAllocationSpace(uintptr_t code_size, llvm::Align, uintptr_t constants_size,
                              llvm::Align constants_alignment, uintptr_t data_size, llvm::Align) override {
    const size_t page = sysconf(_SC_PAGESIZE);
    executable_size_ = llvm::alignTo(code_size + constants_size + constants_alignment.value(), page);
    // The linker leaves the table of host routines out of its estimate. A page that stays untouched costs nothing.
    const size_t size = executable_size_ + llvm::alignTo(data_size, page) + page;
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    mapping_ = {static_cast<uint8_t*>(pages), size};
    code_ = mapping_.first(code_size);
    constants_ = mapping_.subspan(code_size, executable_size_ - code_size);
    data_ = mapping_.subspan(executable_size_);
  }

  uint8_t* allocateCodeSection(uintptr_t size, unsigned alignment, unsigned, llvm::StringRef) override {
    return take(code_, size, alignment);
  }
  uint8_t* allocateDataSection(uintptr_t size, unsigned alignment, unsigned, llvm::StringRef, bool read_only) override {
    return take(read_only ? constants_ : data_, size, alignment);
  }

  // Nothing unwinds through generated code.
  void registerEHFrames(uint8_t*, uint64_t, size_t) override {}
  void deregisterEHFrames() override {}
  bool finalizeMemory(std::string*) override { return false; }

 private:
  uint8_t* take(std::span<uint8_t>& area, size_t size, size_t alignment) {
    void* start = area.data();
    size_t space = area.size();
    // The linker ends the process if it gets no memory, so it is given some that will never run.
    if (!start || !std::align(std::max<size_t>(alignment, 1), size, start, space))
      return fallback_.emplace_back(size + 1).data();
    area = area.last(space - size);
    return static_cast<uint8_t*>(start);
  }

  std::span<uint8_t>& mapping_;
  std::span<uint8_t> code_, constants_, data_;
  size_t executable_size_ = 0;
  std::vector<std::vector<uint8_t>> fallback_;
};

// Our own routines, then the C library's, to which LLVM lowers what the CPU cannot do.
class host_resolver final : public llvm::LegacyJITSymbolResolver {
 public:
  llvm::JITSymbol findSymbol(const std::string& name) override {
    const void* address = brelvm_host_routine_address(name);
    if (!address) address = dlsym(RTLD_DEFAULT, name.c_str());
    if (!address) return nullptr;
    return {reinterpret_cast<uintptr_t>(address), llvm::JITSymbolFlags::Exported};
  }
  llvm::JITSymbol findSymbolInLogicalDylib(const std::string&) override { return nullptr; }
};

std::vector<loaded_object::function> list_functions(const llvm::object::ObjectFile& file,
                                                    const llvm::RuntimeDyld& linker) {
  std::vector<loaded_object::function> functions;
  for (const llvm::object::ELFSymbolRef symbol : file.symbols()) {
    if (symbol.getELFType() != llvm::ELF::STT_FUNC) continue;
    const llvm::StringRef name = llvm::expectedToOptional(symbol.getName()).value_or("");
    if (auto* code = static_cast<uint8_t*>(linker.getSymbolLocalAddress(name)))
      functions.push_back({name.str(), {code, symbol.getSize()}});
  }
  return functions;
}

}  // namespace

std::unique_ptr<loaded_object> loaded_object::load(std::span<const uint8_t> object, std::string& error) {
  const llvm::StringRef bytes(reinterpret_cast<const char*>(object.data()), object.size());
  auto file = llvm::object::ObjectFile::createELFObjectFile(llvm::MemoryBufferRef(bytes, ""));
  if (!file) {
    error = llvm::toString(file.takeError());
    return nullptr;
  }

  auto result = std::make_unique<loaded_object>();
  section_allocator sections(result->mapping_);
  host_resolver resolver;
  const brelvm_scoped_work<llvm::RuntimeDyld> linker(sections, resolver);
  linker->loadObject(**file);
  if (!linker->hasError() && !sections.out_of_memory()) linker->resolveRelocations();
  if (linker->hasError() || sections.out_of_memory() || !sections.protect()) {
    error = linker->hasError() ? linker->getErrorString().str() : "no executable memory for generated code";
    return nullptr;
  }
  result->functions_ = list_functions(**file, *linker);
  return result;
}

loaded_object::~loaded_object() {
  if (!mapping_.empty()) munmap(mapping_.data(), mapping_.size());
}

}  // namespace brelind
