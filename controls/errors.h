#pragma once
// The error a routine or property of the library reports to its caller, numbered as the
// hosts of these controls know them (6 overflow, 11 division by zero, 380 invalid value).
#include <stdexcept>

namespace corvalen {

class ControlError : public std::runtime_error {
public:
    ControlError(int number, const char* description)
        : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }

    static ControlError overflow() { return {6, "Overflow"}; }
    static ControlError divisionByZero() { return {11, "Division by zero"}; }

private:
    int number_;
};

}  // namespace corvalen
