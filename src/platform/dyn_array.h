// A growable array on the process heap for plain element types (bytes, UTF-16
// characters, integers, plain records). The array owns its block. Growth adds a
// quarter of the capacity plus 32 elements, or goes straight to the size needed
// when that is more, so data that grows in small steps is resized a logarithmic
// number of times. A failed allocation ends the process through
// Errors.OutOfMemory(); a caller never sees a null block with a non-zero size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/error_state.h"

// Raw heap operations. They report nothing; the caller decides what a null
// result means (DynArray treats it as fatal).
void* HeapAllocate(size_t size);
void HeapRelease(void* block);
void* HeapResize(void* block, size_t size);
// For a block of several MiB that is read all over (the decoder's window):
// where the system offers large pages, it is placed so that it can have
// them, which spares most address translations. Released with
// HeapReleaseLarge.
void* HeapAllocateLarge(size_t size);
void HeapReleaseLarge(void* block);

template <typename T>
class DynArray {
  static_assert(std::is_trivially_copyable_v<T>, "DynArray holds plain elements only");

 public:
  DynArray() : Items(nullptr), Size(0), Capacity(0) {}

  // An array of exactly `size` elements (both Size and Capacity).
  explicit DynArray(int32_t size) : Items(nullptr), Size(0), Capacity(0) {
    if (size > 0) {
      Reserve(size);
      Size = size;
    }
  }

  DynArray(const DynArray& other) : Items(nullptr), Size(0), Capacity(0) { CopyFrom(other); }
  DynArray& operator=(const DynArray& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  DynArray(DynArray&& other) noexcept : Items(other.Items), Size(other.Size), Capacity(other.Capacity) {
    other.Items = nullptr;
    other.Size = other.Capacity = 0;
  }
  DynArray& operator=(DynArray&& other) noexcept {
    if (this != &other) {
      Reset();
      Items = other.Items;
      Size = other.Size;
      Capacity = other.Capacity;
      other.Items = nullptr;
      other.Size = other.Capacity = 0;
    }
    return *this;
  }
  ~DynArray() { HeapRelease(Items); }

  // Raises Size by n (n below 0 is ignored), growing by the rule above.
  void Add(int32_t n) {
    if (n <= 0) return;
    if (n > INT32_MAX - Size) Errors.OutOfMemory();
    SetSize(Size + n);
  }

  // Sets Size; grows when n is above Capacity. A negative n gives 0.
  void SetSize(int32_t n) {
    if (n < 0) n = 0;
    if (n > Capacity) Grow(n);
    Size = n;
  }

  void Push(const T& item) {
    if (Size == INT32_MAX) Errors.OutOfMemory();
    T copy = item;  // `item` may live in this array's block, which Grow can move
    if (Size == Capacity) Grow(Size + 1);
    Items[Size++] = copy;
  }

  // Frees the block and empties the array.
  void Reset() {
    HeapRelease(Items);
    Items = nullptr;
    Size = Capacity = 0;
  }

  // Bounds-checked element access: an index outside 0..Size-1 is a fault of
  // the caller and ends the run as a fatal error rather than touching memory
  // that is not ours. Hot loops take Data() once and check their own bounds.
  T& operator[](int32_t i) {
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(Size)) Errors.Terminate(ExitFatal);
    return Items[i];
  }
  const T& operator[](int32_t i) const {
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(Size)) Errors.Terminate(ExitFatal);
    return Items[i];
  }

  T* Data() { return Items; }
  const T* Data() const { return Items; }
  int32_t GetSize() const { return Size; }
  int32_t GetCapacity() const { return Capacity; }
  bool Empty() const { return Size == 0; }

 private:
  void Grow(int32_t needed) {
    // Capacity + Capacity/4 + 32 in 64 bits so that it cannot wrap; an array
    // never holds more than INT32_MAX elements.
    int64_t next = int64_t(Capacity) + Capacity / 4 + 32;
    if (next < needed) next = needed;
    if (next > INT32_MAX) next = INT32_MAX;
    Reserve(static_cast<int32_t>(next));
  }

  void Reserve(int32_t capacity) {
    if (uint64_t(capacity) > SIZE_MAX / sizeof(T)) Errors.OutOfMemory();
    void* block = HeapResize(Items, size_t(capacity) * sizeof(T));
    if (block == nullptr) Errors.OutOfMemory();
    Items = static_cast<T*>(block);
    Capacity = capacity;
  }

  void CopyFrom(const DynArray& other) {
    Reset();
    if (other.Size > 0) {
      Reserve(other.Size);
      std::memcpy(Items, other.Items, size_t(other.Size) * sizeof(T));
      Size = other.Size;
    }
  }

  T* Items;
  int32_t Size;
  int32_t Capacity;
};
