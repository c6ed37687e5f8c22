#pragma once
// Errors that end a handler chain. The window shows their message under its title.
#include <stdexcept>
#include <string>

namespace uptake {

// The floating-point divisions of the transfer curve and the per-cell figures fail
// instead of giving an infinity or NaN; these are the messages users see.
inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kInvalidOperation = "Invalid floating point operation";

class FloatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Division x / y as the figures need it: throws FloatError for y == 0
// ("division by zero" for x != 0, "invalid operation" for 0 / 0).
inline long double checkedDivide(long double x, long double y) {
    if (y == 0)
        throw FloatError(x == 0 ? kInvalidOperation : kDivisionByZero);
    return x / y;
}

} // namespace uptake
