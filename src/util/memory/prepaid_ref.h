// A reference that buys further references to its object in bulk, so that handing one out costs no atomic operation.
// Only one thread uses it. The object's count is a reference_count named `reference`, as ref_counted's is.
#pragma once

#include <cstdint>
#include <utility>

#include "util/memory/ref.h"

namespace brelind {

template <typename T>
class prepaid_ref {
 public:
  prepaid_ref() = default;
  // `batch` is how many references are bought at a time.
  prepaid_ref(ref<T> object, int32_t batch) : object_(std::move(object)), batch_(batch) {}
  prepaid_ref(prepaid_ref&& other) noexcept
      : object_(std::move(other.object_)), stock_(std::exchange(other.stock_, 0)), batch_(other.batch_) {}
  prepaid_ref& operator=(prepaid_ref&& other) noexcept {
    prepaid_ref(std::move(other)).swap(*this);
    return *this;
  }
  ~prepaid_ref() { return_stock(); }

  // A new reference; the object must be there.
  [[nodiscard]] ref<T> new_reference() {
    if (stock_ == 0) [[unlikely]]
      object_->reference.acquire(stock_ = batch_);
    --stock_;
    return ref<T>::adopt(object_.get());
  }

  // Gives back the references bought and not handed out, and hands over the one that this holds.
  [[nodiscard]] ref<T> take() {
    return_stock();
    return std::move(object_);
  }

  void swap(prepaid_ref& other) noexcept {
    object_.swap(other.object_);
    std::swap(stock_, other.stock_);
    std::swap(batch_, other.batch_);
  }

  T* get() const { return object_.get(); }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }
  explicit operator bool() const { return bool(object_); }

 private:
  // The count cannot reach 0 here, since object_ holds a reference besides the stock.
  void return_stock() {
    if (stock_) (void)object_->reference.release(std::exchange(stock_, 0));
  }

  ref<T> object_;
  int32_t stock_ = 0;
  int32_t batch_ = 0;
};

}  // namespace brelind
