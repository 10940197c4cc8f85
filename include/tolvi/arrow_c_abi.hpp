#pragma once
// The three structs of the Arrow C data and stream interfaces, byte for byte
// as every Arrow consumer lays them out, and the rules for releasing them.
//
// Release rules: a struct whose `release` is null is released (or moved
// from). Whoever holds a live struct calls `release` exactly once; release
// frees everything the struct owns, its children and dictionary included, and
// sets `release` to null. Moving a struct is a bitwise copy followed by
// setting the source's `release` to null. A consumer may move children out of
// a parent before releasing it; the parent's release then skips them.

#include <cstdint>
#include <utility>

// The guards are the ones all Arrow headers use, so this header and another
// definition of the same structs can meet in one translation unit.
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    std::int64_t flags;
    std::int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    std::int64_t length;
    std::int64_t null_count;
    std::int64_t offset;
    std::int64_t n_buffers;
    std::int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

extern "C" {

struct ArrowArrayStream {
    // Each returns 0 or an errno value; get_last_error's text lives until the
    // next call on the stream or its release.
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    // The end of the stream is an `out` whose release is null.
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_STREAM_INTERFACE

namespace tolvi::arrow {

// Moves `from` into `to` (which must be released or fresh); `from` is left released.
template <class T>
void move_struct(T& from, T& to) {
    to = from;
    from.release = nullptr;
}

// Owns one struct and releases it on destruction unless it was moved on.
template <class T>
class Owned {
public:
    Owned() = default;
    // Takes the struct over; `from` is left released.
    explicit Owned(T& from) { move_struct(from, value_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept { move_struct(other.value_, value_); }
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            move_struct(other.value_, value_);
        }
        return *this;
    }
    ~Owned() { reset(); }

    T* get() { return &value_; }
    const T* get() const { return &value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }
    bool released() const { return value_.release == nullptr; }

    void reset() {
        if (value_.release != nullptr) value_.release(&value_);
        value_.release = nullptr;
    }

private:
    T value_{};
};

using OwnedSchema = Owned<ArrowSchema>;
using OwnedArray = Owned<ArrowArray>;
using OwnedStream = Owned<ArrowArrayStream>;

}  // namespace tolvi::arrow
