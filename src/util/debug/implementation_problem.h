// Inconsistencies inside the library that no application can cause, from any layer: always printed, with where to
// report them, but only so many times in a process.
#pragma once

namespace brelind {

[[gnu::cold, gnu::format(printf, 1, 2)]] void report_implementation_problem(const char* format, ...);

}  // namespace brelind
