// The two forms of a GL entry point: the one that checks its arguments,
// and the one that no-error contexts get, which trusts them.
#pragma once

namespace brelind {

enum class validation : bool { off, on };

}  // namespace brelind
