// The outcome of anything that can fail, in the shell and in the program: a value, or an error
// whose text reaches a page or a log unchanged and whose kind a caller can act on.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace shell {

// What a caller may tell apart without reading the text.
enum class ErrorKind {
    Failed,        // any other failure: its text says what went wrong
    AppEnded,      // the application has ended, so the request was never carried out
    NoSuchWindow,  // no window has the label the request names
};

// An error is its text, as the page or the log receives it, with a kind. It is a string so that
// everything that reads, joins or prints failure texts keeps doing so unchanged; a plain text
// converts to an error of kind Failed.
class Error : public std::string {
public:
    Error() = default;
    Error(std::string text, ErrorKind kind = ErrorKind::Failed) : std::string(std::move(text)), kind_(kind) {}
    Error(const char* text) : std::string(text) {}

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return *this; }

private:
    ErrorKind kind_ = ErrorKind::Failed;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace shell
