#pragma once
// Helpers shared by the native test files.

#include <exception>
#include <string>

namespace test_support {

// The message of the exception `f` throws, or "<no exception>".
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace test_support
