// The debug messages of the current context, as a test of its errors reads them.
#pragma once

#include <string_view>

namespace brelind {

// The last debug message, of errors alone or of any type. It is kept without allocating, so that it can watch the
// calls that run out of memory. It takes the context's callback while it lives.
class message_log {
 public:
  explicit message_log(bool errors_only = true);
  ~message_log();
  message_log(const message_log&) = delete;
  message_log& operator=(const message_log&) = delete;

  std::string_view last() const { return text_; }
  // The first since the log was made or cleared.
  std::string_view first() const { return first_; }
  // Whether the last message ends in the text; a message starts with the name of its error.
  bool took(std::string_view ending) const { return last().ends_with(ending); }
  void clear() { text_[0] = first_[0] = 0; }

 private:
  bool errors_only_;
  char text_[512] = {}, first_[512] = {};
};

}  // namespace brelind
