#pragma once
// Failures that say what went wrong as a kind, besides their message, and
// where, when that is known: the path, the line (physical, from 1), the
// column and the text at fault. Each is thrown as the standard exception its
// callers already catch (Error<std::runtime_error> is a std::runtime_error),
// so that code that looks only at the message keeps working, while a caller
// that must tell faults apart (the Python binding, the command line) reads
// the kind instead of matching message prefixes.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolvi {

enum class ErrorKind {
    FILE_OPEN,              // "Cannot open file: " + path; system_error holds errno
    FILE_READ,              // a read of the file failed, or its compressed data is cut short or corrupt
    FILE_CHANGED,           // "file changed while reading: " + path
    RECORD_TOO_LONG,        // "CSV record at line N is longer than ..."
    UNTERMINATED_QUOTE,     // a quoted field never closed
    INVALID_ENCODING,       // a byte sequence invalid in the file's encoding
    EMPTY_COLUMN_NAME,      // "CSV header contains an empty column name"
    DUPLICATE_COLUMN_NAME,  // "Duplicate column name: " + name
    COLUMN_NOT_FOUND,       // "Column not found: " + name
    EXTRA_FIELDS,           // a record with more fields than the header
    UNREADABLE_VALUE,       // a text that does not read whole as its column's given type
};

// Where a fault is, as far as it is known (unset fields are unknown). Built
// by chained setters: ErrorPlace().at_line(7).in_column("zip").
struct ErrorPlace {
    std::optional<std::string> path;
    std::uint64_t line = 0;             // physical line from 1; 0 when unknown
    std::optional<std::string> column;  // the column's name
    std::optional<std::string> text;    // the text at fault
    std::uint64_t offset = 0;           // a byte offset in the file (INVALID_ENCODING)
    std::string encoding;               // the encoding the text was read in (INVALID_ENCODING)
    int system_error = 0;               // errno of a failed system call (FILE_OPEN, FILE_READ)

    ErrorPlace&& at_path(std::optional<std::string> p) && { path = std::move(p); return std::move(*this); }
    ErrorPlace&& at_line(std::uint64_t l) && { line = l; return std::move(*this); }
    ErrorPlace&& in_column(std::string c) && { column = std::move(c); return std::move(*this); }
    ErrorPlace&& with_text(std::string t) && { text = std::move(t); return std::move(*this); }
    ErrorPlace&& with_errno(int e) && { system_error = e; return std::move(*this); }
};

// The kind and place of a failure; every Error<Std> is one.
class ErrorInfo {
public:
    ErrorInfo(ErrorKind kind, ErrorPlace place) : kind_(kind), place_(std::move(place)) {}
    ErrorInfo(const ErrorInfo&) = default;
    ErrorInfo& operator=(const ErrorInfo&) = default;
    virtual ~ErrorInfo() = default;

    ErrorKind kind() const { return kind_; }
    const ErrorPlace& place() const { return place_; }
    // The message, as the standard exception's what().
    virtual const char* message() const noexcept = 0;

private:
    ErrorKind kind_;
    ErrorPlace place_;
};

// A standard exception of type Std that carries its kind and place.
template <class Std>
class Error : public Std, public ErrorInfo {
public:
    Error(ErrorKind kind, const std::string& message, ErrorPlace place = {})
        : Std(message), ErrorInfo(kind, std::move(place)) {}
    const char* message() const noexcept override { return Std::what(); }
};

}  // namespace tolvi
