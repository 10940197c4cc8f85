/*
 * Binds write_csv for Python. The delimiter, the target and the compression are checked while the
 * interpreter lock is held, and then CsvWriter gets a copy of the frame and runs inside
 * without_gil. A path is encoded with os.fsencode and written by write_file, and a
 * std::system_error from it becomes an OSError that names the file. A target with write() receives
 * the CSV through a ByteSink that takes the lock back for each chunk and passes str or bytes, as
 * is_text_stream decided. An exception from the stream's write() is kept in an optional, reported
 * to the writer as StreamFailed, and raised again once the native work has ended.
 */
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bindings.hpp"
#include "released_call_internal.hpp"
#include "tolvi/csv_writer.hpp"

namespace tolvi::python {
namespace {

// A write() of the Python stream failed: its exception is kept aside and
// raised once the native work has ended.
struct StreamFailed {};

// Only a str of exactly one byte below 0x80 passes. A longer str, a non-ASCII character (two or
// more bytes in UTF-8), a double quote, CR, LF or any non-str object falls through to the
// ValueError, whose message shows the argument's repr.
char delimiter_of(const py::object& delimiter) {
    if (py::isinstance<py::str>(delimiter)) {
        const auto text = delimiter.cast<std::string>();
        if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80 && text != "\"" && text != "\r" &&
            text != "\n")
            return text[0];
    }
    throw py::value_error("delimiter must be one ASCII character other than a double quote, CR or LF, not " +
                          py::repr(delimiter).cast<std::string>());
}

// Only the tail of the name is folded to lowercase, and only ASCII letters, so 'DATA.GZ' matches
// '.gz'; the suffix must already be lowercase. A name shorter than the suffix never matches.
bool ends_with_lowercased(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The compression to write: the one named, else the one the file name ends in.
std::string compression_of(const py::object& compression, const std::string* path) {
    // With no compression named, only a path can imply one. A file object, or a path ending in
    // neither suffix, gets plain output; the empty string means no compression everywhere in this
    // file.
    if (compression.is_none()) {
        if (path == nullptr) return "";
        if (ends_with_lowercased(*path, ".gz")) return "gzip";
        if (ends_with_lowercased(*path, ".zst")) return "zstd";
        return "";
    }
    // The string 'none' lets the caller turn compression off for a path ending in .gz or .zst. Any
    // other string, or any non-str object, is refused.
    if (py::isinstance<py::str>(compression)) {
        const auto name = compression.cast<std::string>();
        if (name == "none") return "";
        if (name == "gzip" || name == "zstd") return name;
    }
    throw py::value_error("compression must be 'gzip', 'zstd', 'none' or None, not " +
                          py::repr(compression).cast<std::string>());
}

// Whether a file object takes str rather than bytes.
bool is_text_stream(const py::object& stream) {
    // The io base classes settle most streams without writing anything; only an object that
    // derives from none of them is probed.
    const py::module_ io = py::module_::import("io");
    if (py::isinstance(stream, io.attr("TextIOBase"))) return true;
    if (py::isinstance(stream, io.attr("RawIOBase")) || py::isinstance(stream, io.attr("BufferedIOBase")))
        return false;
    // The probe writes empty bytes, so no data lands in the stream. A TypeError means the stream
    // wants str; success means bytes; any other exception propagates out of write_csv.
    try {
        stream.attr("write")(py::bytes());
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_TypeError)) return true;
        throw;
    }
    return false;
}

void write_csv(const Frame* frame, const py::object& target, const py::object& delimiter,
               const py::object& compression, std::optional<int> compression_level, std::int64_t threads) {
    CsvWriteOptions options;
    options.delimiter = delimiter_of(delimiter);
    // Anything with a write attribute counts as a file object; everything else goes through
    // os.fsencode, which raises for objects that are not str, bytes or path-like.
    const bool to_object = py::hasattr(target, "write");
    std::optional<std::string> path;
    if (!to_object) {
        path = py::module_::import("os").attr("fsencode")(target).cast<std::string>();
        // The check runs on the encoded path, so a NUL given in either str or bytes form is
        // refused before any file is opened.
        if (path->find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    }
    options.compression = compression_of(compression, path ? &*path : nullptr);
    // Only file objects are probed, and the probe runs before any CSV is produced.
    const bool to_text = to_object && is_text_stream(target);
    // Both checks run before the writer is built and before the lock is let go, so a bad
    // combination fails without touching the target. Compressed output is bytes and cannot go
    // through a str stream.
    if (options.compression.empty() && compression_level)
        throw py::value_error("compression_level needs a compression");
    if (!options.compression.empty() && to_text)
        throw py::value_error(options.compression + " data needs a binary file object, not a text one");
    options.compression_level = compression_level;
    const CsvWriter writer(std::move(options));
    // require turns a None frame into a cast_error. The copy keeps the rows being written fixed
    // even if Python code appends to the frame's columns while the lock is released.
    const Frame own = require(frame);  // shares the columns' storage, copy on write
    const unsigned budget = thread_count(threads);

    if (path) {
        try {
            without_gil(budget, [&] { writer.write_file(own, *path); });
        } catch (const std::system_error& e) {
            // As Python's open() says it: the errno's own OSError subclass, the file named.
            const int code = e.code().value();
            // Calling OSError with (errno, message, filename) makes Python choose the errno's
            // subclass, for example FileNotFoundError for ENOENT. The filename is the encoded
            // path, passed as bytes.
            const py::object error = py::handle(PyExc_OSError)(code, py::str(std::strerror(code)), py::bytes(*path));
            // Setting an exception instance sets that instance itself, so the subclass chosen
            // above survives; error_already_set then carries it out through pybind11.
            PyErr_SetObject(PyExc_OSError, error.ptr());
            throw py::error_already_set();
        }
        return;
    }
    const py::object write = target.attr("write");
    std::optional<py::error_already_set> raised;  // destroyed with the lock held
    // The sink is called from inside writer.write without the lock, so it takes the lock for each
    // chunk. It refers to `raised` and `write`, which stay alive until that call returns.
    const ByteSink sink = [&](std::string_view bytes) {
        const py::gil_scoped_acquire locked;
        try {
            if (to_text) {
                // Bytes that are not UTF-8 travel as surrogate escapes, which
                // the stream's encoding turns back into them (or refuses).
                const auto size = static_cast<Py_ssize_t>(bytes.size());
                auto text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(bytes.data(), size, "surrogateescape"));
                // A null result means the decode set a Python error; error_already_set picks it
                // up, and the catch below keeps it the same way as a failed write.
                if (!text) throw py::error_already_set();
                write(text);
            } else {
                write(py::bytes(bytes.data(), bytes.size()));
            }
        } catch (py::error_already_set& e) {
            // A Python exception cannot cross the native writer. It is stored, and StreamFailed
            // unwinds the writer instead; the stored exception is raised after without_gil has
            // taken the lock back.
            raised.emplace(std::move(e));
            throw StreamFailed{};
        }
    };
    try {
        without_gil(budget, [&] { writer.write(own, sink); });
    } catch (const StreamFailed&) {
        // `raised` is set whenever StreamFailed arrives, because the sink fills it just before
        // throwing.
        throw std::move(*raised);
    }
}

}  // namespace

void bind_write(py::module_& m) {
    m.def("write_csv", &write_csv, py::arg("frame"), py::arg("path_or_stream"), py::pos_only(), py::kw_only(),
          py::arg("delimiter") = ",", py::arg("compression") = py::none(), py::arg("compression_level") = py::none(),
          py::arg("threads") = 1,
          "Writes the frame as CSV to a path (str, bytes or path-like) or a file object (anything with write()).");
}

}  // namespace tolvi::python
