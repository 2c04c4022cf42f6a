// What is given up when memory runs out part way through LLVM's work. LLVM is built without exceptions, so an
// allocation that throws may leave its records half changed, and freeing them could crash: they are never freed.
#pragma once

namespace brelind {

// Keeps the leak checker from reporting the heap object, and what it reaches, when the process ends.
void brelvm_abandon(const void* object);

}  // namespace brelind
