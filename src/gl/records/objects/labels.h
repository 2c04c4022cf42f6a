// The debug labels that GL_KHR_debug and GL_EXT_debug_label attach to objects. Any context of a share group may set
// or read a shared object's label while another context reads it, or links the program that it labels.
#pragma once

#include <mutex>
#include <string>

namespace brelind {

// Guards the text of every object's label. It is held for the copy alone, and the holder takes no other lock.
std::mutex& label_text_mutex();

// What the label says now.
std::string copy_of_label(const std::string& label);

}  // namespace brelind
