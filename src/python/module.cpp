// The extension module `_vantrove`: converts arguments and results and lists
// the module's members in their registration order. No XML logic lives here.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/node_table.hpp"
#include "core/parser.hpp"

namespace py = pybind11;

namespace vantrove {

// The document text and the table built over it. The text is owned here alone
// and never moves or changes, because the table points into it.
struct PyDocument {
    std::string xml;
    ParsedDocument doc;

    explicit PyDocument(std::string text) : xml(std::move(text)) {
        doc = parse_document(xml.data(), xml.size());
    }
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;
};

namespace {

py::str decode_utf8(std::string_view bytes) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

}  // namespace
}  // namespace vantrove

using vantrove::PyDocument;

PYBIND11_MODULE(_vantrove, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Vantrove: High-performance XML parser for Python";

    py::class_<PyDocument> document(m, "Document");
    document.def(py::init([](std::string xml) { return std::make_unique<PyDocument>(std::move(xml)); }),
                 py::arg("xml"));
    document.def_property_readonly("element_count", [](const PyDocument& self) {
        return vantrove::count_elements(self.doc);
    });

    m.def(
        "parse", [](std::string xml) { return std::make_unique<PyDocument>(std::move(xml)); },
        py::arg("xml"), "Parse an XML string into a Document.");
}
