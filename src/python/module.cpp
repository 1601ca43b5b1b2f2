// The extension module `_vantrove`: converts arguments and results and lists
// the module's members in their registration order. No XML logic lives here.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_loader.hpp"
#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "core/wellformed.hpp"
#include "serialize/writer.hpp"
#include "xpath/query.hpp"

namespace py = pybind11;

namespace vantrove {

// XML text as the caller gave it. Immutable inputs (`bytes`, and the UTF-8
// form that a `str` caches inside itself) are borrowed by holding a reference,
// so a large document is not copied; a mutable `bytearray` is copied.
struct XmlText {
    py::object keeper;    // the immutable object whose buffer `data` points into
    std::string owned;    // a private copy when the input could change
    const char* data = nullptr;
    std::size_t size = 0;
};

// The document text and the table built over it. The text belongs to this
// object (owned, or borrowed from an immutable object it keeps alive) and never
// moves or changes, because the table points into it.
struct PyDocument {
    XmlText xml;
    ParsedDocument doc;

    explicit PyDocument(XmlText text) : xml(std::move(text)) {
        if (!xml.keeper) xml.data = xml.owned.data();
        doc = parse_document(xml.data, xml.size);
    }
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;
};

// A handle on one node. `owner` is the Python Document the table belongs to:
// holding it keeps the table alive for as long as any element exists.
struct PyElement {
    const ParsedDocument* doc;
    NodeIndex index;
    py::object owner;
};

// Raises the Python error that a failed C API call left set. pybind11's
// error_already_set inspects the pending exception, which needs memory of its
// own: with none left it prints an "Exception ignored" report. An exhausted
// heap is therefore passed on as bad_alloc, which becomes the same MemoryError.
[[noreturn]] inline void throw_python_error() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        throw std::bad_alloc();
    }
    throw pybind11::error_already_set();
}

}  // namespace vantrove

namespace pybind11::detail {

// Accepts `str` (its UTF-8 form; a lone surrogate does not match), `bytes` and
// `bytearray`, subclasses included; anything else is an argument mismatch.
template <>
struct type_caster<vantrove::XmlText> {
    PYBIND11_TYPE_CASTER(vantrove::XmlText, const_name("str"));

    bool load(handle src, bool) {
        PyObject* obj = src.ptr();
        if (PyUnicode_Check(obj)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
            if (data == nullptr) {
                // Memory for the UTF-8 form ran out: that is no argument mismatch.
                if (PyErr_ExceptionMatches(PyExc_MemoryError)) vantrove::throw_python_error();
                PyErr_Clear();
                return false;
            }
            value.keeper = reinterpret_borrow<object>(src);
            value.data = data;
            value.size = static_cast<std::size_t>(size);
            return true;
        }
        if (PyBytes_Check(obj)) {
            value.keeper = reinterpret_borrow<object>(src);
            value.data = PyBytes_AS_STRING(obj);
            value.size = static_cast<std::size_t>(PyBytes_GET_SIZE(obj));
            return true;
        }
        if (PyByteArray_Check(obj)) {
            value.owned.assign(PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
            value.size = value.owned.size();
            return true;
        }
        return false;
    }
};

}  // namespace pybind11::detail

namespace vantrove {

namespace {

py::str decode_utf8(std::string_view bytes) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (s == nullptr) throw_python_error();
    return py::reinterpret_steal<py::str>(s);
}

// A list of `size` empty slots. pybind11's own list constructor reports a
// failed allocation as RuntimeError; this one gives MemoryError.
template <class List>
List new_list(std::size_t size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (list == nullptr) throw_python_error();
    return py::reinterpret_steal<List>(list);
}

std::unique_ptr<PyDocument> make_document(XmlText xml) { return std::make_unique<PyDocument>(std::move(xml)); }

using ElementList = py::typing::List<PyElement>;

// Query results and child lists make Elements by the thousand. Each is built
// the way pybind11 builds a returned value (a new instance owning a heap copy
// through its unique_ptr holder), without entering it in pybind11's registry
// of C++ addresses: every Element holds a copy of its own, so nothing ever
// looks one up there, and the registry would double the cost of an Element.
class ElementMaker {
public:
    ElementMaker() : type_(py::detail::get_type_info(typeid(PyElement), /*throw_if_missing=*/true)) {}

    py::object make(const ParsedDocument* doc, NodeIndex index, const py::object& owner) const {
        PyObject* self = type_->type->tp_alloc(type_->type, 0);
        if (self == nullptr) throw_python_error();
        auto object = py::reinterpret_steal<py::object>(self);
        auto* instance = reinterpret_cast<py::detail::instance*>(self);
        instance->allocate_layout();
        auto slot = instance->get_value_and_holder(type_);
        slot.value_ptr() = new PyElement{doc, index, owner};
        instance->owned = true;
        new (std::addressof(slot.holder<std::unique_ptr<PyElement>>()))
            std::unique_ptr<PyElement>(slot.value_ptr<PyElement>());
        slot.set_holder_constructed();
        return object;
    }

    // A new list of new Elements, one per node, in order.
    template <class Nodes>
    ElementList list(const ParsedDocument* doc, const Nodes& nodes, const py::object& owner) const {
        auto result = new_list<ElementList>(nodes.size());
        Py_ssize_t i = 0;
        for (NodeIndex node : nodes) PyList_SET_ITEM(result.ptr(), i++, make(doc, node, owner).release().ptr());
        return result;
    }

private:
    const py::detail::type_info* type_;
};

// pybind11 makes instances of the bound classes through tp_alloc and uses
// the result unchecked, so a failed allocation would be dereferenced. The
// classes allocate through `allocate_or_throw` instead, which turns the failure
// into bad_alloc (MemoryError) inside the C++ call that wanted the object, and
// Python's own calls of a class (`Document(xml)`) go through `new_instance`,
// which hands the failure back to the interpreter as a null result.
PyObject* allocate_or_throw(PyTypeObject* type, Py_ssize_t items) {
    PyObject* self = PyType_GenericAlloc(type, items);
    if (self == nullptr) throw_python_error();
    return self;
}

PyObject* new_instance(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = nullptr;
    try {
        self = type->tp_alloc(type, 0);  // a Python subclass has the interpreter's own
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    }
    // Both classes have the simple layout, whose value and holder sit inside
    // the instance: nothing more to allocate.
    if (self != nullptr) reinterpret_cast<py::detail::instance*>(self)->allocate_layout();
    return self;
}

void check_allocations(PyHeapTypeObject* heap_type) {
    heap_type->ht_type.tp_alloc = allocate_or_throw;
    heap_type->ht_type.tp_new = new_instance;
}

// The Python object that wraps `self` (pybind11 finds the registered instance).
py::object python_owner(const PyDocument& self) { return py::cast(&self, py::return_value_policy::reference); }

PyElement root_of(const PyDocument& self) { return PyElement{&self.doc, self.doc.root, python_owner(self)}; }

py::dict element_attrs(const PyElement& e) {
    PyObject* attrs = PyDict_New();
    if (attrs == nullptr) throw_python_error();
    auto result = py::reinterpret_steal<py::dict>(attrs);
    const ParsedDocument& doc = *e.doc;
    for (NodeIndex a = doc.nodes[e.index].first_attr; a != 0; a = doc.nodes[a].next_sibling)
        if (PyDict_SetItem(attrs, decode_utf8(node_name(doc, a)).ptr(), decode_utf8(node_value(doc, a)).ptr()) != 0)
            throw_python_error();
    return result;
}

ElementList element_children(const PyElement& e) {
    std::vector<NodeIndex> elements;
    const ParsedDocument& doc = *e.doc;
    for (NodeIndex c = doc.nodes[e.index].first_child; c != 0; c = doc.nodes[c].next_sibling)
        if (doc.nodes[c].kind == NodeKind::Element) elements.push_back(c);
    return ElementMaker().list(e.doc, elements, e.owner);
}

py::str element_attr(const PyElement& e, const std::string& name) {
    const ParsedDocument& doc = *e.doc;
    for (NodeIndex a = doc.nodes[e.index].first_attr; a != 0; a = doc.nodes[a].next_sibling)
        if (node_name(doc, a) == name) return decode_utf8(node_value(doc, a));
    return py::str("");
}

ElementList wrap_nodes(const ParsedDocument* doc, const xpath::NodeSet& nodes, const py::object& owner) {
    return ElementMaker().list(doc, nodes, owner);
}

std::string_view view(const XmlText& text) { return {text.data != nullptr ? text.data : text.owned.data(), text.size}; }

ElementList document_xpath(const PyDocument& self, const XmlText& query) {
    return wrap_nodes(&self.doc, xpath::document_xpath(self.doc, view(query)), python_owner(self));
}

py::str document_xpath_string(const PyDocument& self, const XmlText& query) {
    return decode_utf8(xpath::document_xpath_string(self.doc, view(query)));
}

ElementList element_xpath(const PyElement& e, const XmlText& query) {
    return wrap_nodes(e.doc, xpath::element_xpath(*e.doc, e.index, view(query)), e.owner);
}

std::unique_ptr<PyDocument> load_document_file(const XmlText& path) {
    XmlText contents;
    contents.owned = read_document_file(view(path));
    contents.size = contents.owned.size();
    return std::make_unique<PyDocument>(std::move(contents));
}

py::typing::List<py::str> validate(const XmlText& xml) {
    std::string_view text = view(xml);
    std::vector<std::string> messages = check_well_formed(text.size(), text.data());
    auto result = new_list<py::typing::List<py::str>>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) result[i] = decode_utf8(messages[i]);
    return result;
}

py::str element_repr(const PyElement& e) {
    std::string out = "<Element '";
    out += node_name(*e.doc, e.index);
    out += "'>";
    return decode_utf8(out);
}

}  // namespace
}  // namespace vantrove

using vantrove::PyDocument;
using vantrove::PyElement;

PYBIND11_MODULE(_vantrove, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Vantrove: High-performance XML parser for Python";
    m.attr("__version__") = VANTROVE_VERSION;

    // The C++ runtime keeps its exception state in thread-local storage that
    // glibc sets up on the first throw, ending the process when it cannot.
    // One throw now, while memory is plentiful, means a bad_alloc thrown later
    // with memory exhausted still becomes MemoryError in the importing thread.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }

    // The standard translation passes what() as a C string, which would cut
    // the message at a NUL byte of the path.
    py::register_local_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const vantrove::FileOpenError& e) {
            // A path that is not UTF-8 leaves the UnicodeDecodeError set instead.
            const std::string& text = e.message();
            PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
            if (message != nullptr) {
                PyErr_SetObject(PyExc_RuntimeError, message);
                Py_DECREF(message);
            }
        }
    });

    // Both classes exist before any member is defined, so that signatures name
    // `Element` rather than a C++ type.
    py::class_<PyDocument> document(m, "Document", py::custom_type_setup(&vantrove::check_allocations));
    py::class_<PyElement> element(m, "Element", py::custom_type_setup(&vantrove::check_allocations));

    document.def(py::init(&vantrove::make_document), py::arg("xml"));
    document.def_property_readonly("root", &vantrove::root_of);
    document.def("xpath", &vantrove::document_xpath, py::arg("query"), py::pos_only());
    document.def("xpath_string", &vantrove::document_xpath_string, py::arg("query"), py::pos_only());
    document.def(
        "to_xml",
        [](const PyDocument& self, bool pretty) { return vantrove::decode_utf8(vantrove::write_document(self.doc, pretty)); },
        py::arg("pretty") = true);
    document.def_property_readonly("element_count",
                                   [](const PyDocument& self) { return vantrove::count_elements(self.doc); });

    element.def_property_readonly("name",
                                  [](const PyElement& e) { return vantrove::decode_utf8(vantrove::node_name(*e.doc, e.index)); });
    element.def_property_readonly("text",
                                  [](const PyElement& e) { return vantrove::decode_utf8(vantrove::string_value(*e.doc, e.index)); });
    element.def_property_readonly("attrs", &vantrove::element_attrs);
    element.def_property_readonly("children", &vantrove::element_children);
    element.def("attr", &vantrove::element_attr, py::arg("name"), py::pos_only());
    element.def("xpath", &vantrove::element_xpath, py::arg("query"), py::pos_only());
    element.def(
        "to_xml",
        [](const PyElement& e, bool pretty) { return vantrove::decode_utf8(vantrove::write_element(*e.doc, e.index, pretty)); },
        py::arg("pretty") = true);
    element.def("__repr__", &vantrove::element_repr);

    m.def("parse", &vantrove::make_document, py::arg("xml"), "Parse an XML string into a Document.");
    m.def("parse_file", &vantrove::load_document_file, py::arg("path"), "Parse an XML file into a Document.");
    m.def("validate", &vantrove::validate, py::arg("xml"), "Check well-formedness of an XML string.");
}
