#pragma once
// A growing array of plain values whose growth can fail without ending the
// process: the plug-in is built without exceptions, so a std::vector that
// cannot grow takes the host down with it. Memory is kept across Clear.
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace tandrel {

template <typename T>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>, "moved with realloc");

public:
    GrowableArray() = default;
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    ~GrowableArray() { std::free(data_); }

    // False, and nothing changed, if there is no memory for one more.
    bool PushBack(const T& value) {
        if (size_ == capacity_ && !Grow()) return false;
        data_[size_++] = value;
        return true;
    }
    void PopBack() {
        if (size_ > 0) --size_;
    }
    void Clear() { size_ = 0; }
    // Exactly count values from values; false, and empty, without memory.
    bool Assign(const T* values, int count) {
        Clear();
        for (int i = 0; i < count; ++i)
            if (!PushBack(values[i])) {
                Clear();
                return false;
            }
        return true;
    }
    void Swap(GrowableArray& other) {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    int size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](int i) { return data_[i]; }
    const T& operator[](int i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    bool Grow() {
        const int capacity = capacity_ == 0 ? 8 : capacity_ * 2;
        if (capacity <= capacity_ || static_cast<uint64_t>(capacity) * sizeof(T) > 0x7FFFFFFFu) return false;
        void* grown = std::realloc(data_, static_cast<std::size_t>(capacity) * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }

    T* data_ = nullptr;
    int size_ = 0;
    int capacity_ = 0;
};

}  // namespace tandrel
