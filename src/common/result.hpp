#pragma once
// Result<T>: a value or a failure with a fixed, lower-case English text.
//
// This is the one error lane for bad user input (files, options, scripts,
// states): the caller prints the text ("error: {}") and nothing is lost.
// Broken internal invariants assert instead; nothing throws across the
// boundary to generated code.
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace zolvak {

struct Error {
    std::string text;
    // The process's exit status when this error ends a command. Only a
    // packaging defect of a full translation has its own (kDefectExitStatus),
    // so that a launcher tells it from any other failure.
    int exit_status = 1;
};

inline constexpr int kDefectExitStatus = 2;

// Builds an Error from a format string: fail("{}: not a gba-input v1 file", path).
template <class... Args>
[[nodiscard]] Error fail(fmt::format_string<Args...> format, Args&&... args) {
    return Error{fmt::format(format, std::forward<Args>(args)...)};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(state_); }
    const std::string& error_text() const { return error().text; }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }
    const std::string& error_text() const { return error_.text; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace zolvak
