#pragma once

namespace platform {

// A deleter for std::unique_ptr that hands the pointer to a C library's own release function:
// std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>. Null pointers never reach it.
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};

}  // namespace platform
