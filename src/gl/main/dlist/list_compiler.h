// The state of a context between glNewList and glEndList.
#pragma once

namespace brelind {

class list_compiler {};

}  // namespace brelind
