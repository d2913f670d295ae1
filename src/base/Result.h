#pragma once
// Errors below the engine: a small must-check result carrying an error kind and the context
// that explains it (what was wrong, where on the volume).

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tidewell::ondisk {

enum class ErrorKind {
    Io,           // the device failed a read, write or flush
    Corrupt,      // a structure on disk is malformed or inconsistent
    Unsupported,  // a valid structure or request this driver does not handle
    NotFound,     // no such file, directory or record
    Refused,      // the request is understood but unsafe now (mounted, dirty, system file, ...)
    InUse,        // target clusters of a move are not free
    InvalidArgument,
    NoSpace,
};

struct Error {
    ErrorKind kind = ErrorKind::Io;
    std::string message;  // plain words for the user, with the offset or record number involved
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::move(value)) {}
    Result(Error error) : m_data(std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_ok = true;
};

inline Error makeError(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

}  // namespace tidewell::ondisk

// Returns the error of an expression that yields a Result, else goes on.
#define TW_TRY(expr)                                             \
    do {                                                         \
        auto tw_try_result_ = (expr);                            \
        if (!tw_try_result_.ok()) return tw_try_result_.error(); \
    } while (0)
