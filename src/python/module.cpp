// The extension module `_vantrove`: converts arguments and results and lists
// the module's members in their registration order. No XML logic lives here.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/file_loader.hpp"
#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "core/record_scan.hpp"
#include "core/strict_checker.hpp"
#include "core/wellformed.hpp"
#include "serialize/writer.hpp"
#include "xpath/field_values.hpp"
#include "xpath/query.hpp"

namespace py = pybind11;

namespace vantrove {

// XML text as the caller gave it. Immutable inputs (`bytes`, and the UTF-8
// form that a `str` caches inside itself) are borrowed by holding a reference,
// so a large document is not copied; a mutable `bytearray` is copied.
struct XmlText {
    py::object keeper;                   // the immutable object whose buffer `data` points into
    std::string owned;                   // a private copy when the input could change
    std::unique_ptr<char[]> transcoded;  // the UTF-8 form of input in another encoding
    const char* data = nullptr;
    std::size_t size = 0;
    bool is_str = false;  // already text: its XML declaration names no encoding
};

namespace {

// Bytes in another encoding than UTF-8 are replaced by their UTF-8 form (see
// core/encoding.hpp). Encodings the core does not transcode are decoded by
// Python's codecs, undecodable bytes as U+FFFD; a name Python does not know
// either leaves the bytes as they are.
void to_utf8(XmlText& text) {
    const std::string_view bytes(text.data, text.size);
    const DetectedEncoding encoding = detect_encoding(bytes);
    if (encoding.encoding == InputEncoding::utf8) return;
    if (encoding.encoding != InputEncoding::other) {
        TranscodedText converted = transcode_to_utf8(bytes, encoding);
        text.keeper = py::object();
        std::string().swap(text.owned);
        text.transcoded = std::move(converted.bytes);
        text.data = text.transcoded.get();
        text.size = converted.size;
        return;
    }
    std::string converted;
    {
        const std::string name(encoding.declared_name);
        PyObject* decoded = PyUnicode_Decode(text.data, static_cast<Py_ssize_t>(text.size), name.c_str(), "replace");
        if (decoded == nullptr) {
            PyErr_Clear();
            return;
        }
        const auto keep = py::reinterpret_steal<py::object>(decoded);
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(decoded, &size);
        if (utf8 == nullptr) {
            // A codec may decode to lone surrogates, which have no UTF-8 form.
            PyErr_Clear();
            return;
        }
        converted.assign(utf8, static_cast<std::size_t>(size));
    }
    text.owned = std::move(converted);
    text.keeper = py::object();
    text.data = text.owned.data();
    text.size = text.owned.size();
}

}  // namespace

// The document text and the table built over it. The text belongs to this
// object (owned, or borrowed from an immutable object it keeps alive) and never
// moves or changes, because the table points into it.
struct PyDocument {
    XmlText xml;
    ParsedDocument doc;
    // The class of the Elements made from this document.
    py::object element_class;

    PyDocument(XmlText text, const ParseOptions& options, TableMemory memory, py::object element_type)
        : xml(std::move(text)), element_class(std::move(element_type)) {
        if (!xml.keeper) xml.data = xml.owned.data();
        // Transcoding may call Python's codecs, so it runs with the lock.
        if (!xml.is_str) to_utf8(xml);
        // The text is immutable or private to this object: the parse needs
        // no lock, and other threads run meanwhile.
        py::gil_scoped_release unlocked;
        doc = parse_document(xml.data, xml.size, options, std::move(memory));
    }
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;
};

// A handle on one node, as the bound functions see it. `owner` is the Python
// Document the table belongs to and `type` the Element class; both are
// borrowed here and referenced by the Element object that holds the handle,
// which keeps the table alive for as long as any element exists.
struct PyElement {
    const ParsedDocument* doc = nullptr;
    NodeIndex index = 0;
    PyObject* owner = nullptr;
    PyTypeObject* type = nullptr;
};

// An Element object: the handle inside the object itself, one allocation.
// Query results and child lists make Elements by the thousand, so the class
// is a plain CPython type: pybind11 instances would add a heap copy of the
// handle, its holder and a look-up of the instance layout to each one.
struct ElementObject {
    PyObject_HEAD PyElement element;
    PyObject* weakrefs;
};

void element_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<ElementObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (object->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    Py_XDECREF(object->element.owner);
    type->tp_free(self);
    Py_DECREF(type);
}

// A new Element holding `e` (a new reference), or null with the error set.
inline PyObject* new_element(const PyElement& e) {
    ElementObject* object = PyObject_New(ElementObject, e.type);
    if (object == nullptr) return nullptr;
    object->element = e;
    object->weakrefs = nullptr;
    Py_INCREF(e.owner);
    return reinterpret_cast<PyObject*>(object);
}

// The handle inside an Element, or null for any other object. The class is
// recognised by its deallocator, so no state is needed to find it.
inline const PyElement* element_of(PyObject* object) {
    for (PyTypeObject* type = Py_TYPE(object); type != nullptr; type = type->tp_base)
        if (type->tp_dealloc == element_dealloc) return &reinterpret_cast<ElementObject*>(object)->element;
    return nullptr;
}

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
            value.is_str = true;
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

// An Element argument (the `self` of its methods) is read from the object;
// an Element result becomes a new object.
template <>
struct type_caster<vantrove::PyElement> {
    PYBIND11_TYPE_CASTER(vantrove::PyElement, const_name("_vantrove.Element"));

    bool load(handle src, bool) {
        const vantrove::PyElement* element = vantrove::element_of(src.ptr());
        if (element == nullptr) return false;
        value = *element;
        return true;
    }

    static handle cast(const vantrove::PyElement& element, return_value_policy, handle) {
        PyObject* object = vantrove::new_element(element);
        if (object == nullptr) vantrove::throw_python_error();
        return object;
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

std::unique_ptr<PyDocument> make_document(XmlText xml, bool unescape, bool comments, const TableMemory& memory,
                                          const py::object& element_type) {
    return std::make_unique<PyDocument>(std::move(xml), ParseOptions{unescape, comments}, memory, element_type);
}

using ElementList = py::typing::List<PyElement>;

// A new list of new Elements like `like`, one per node, in order.
template <class Nodes>
ElementList element_list(PyElement like, const Nodes& nodes) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(nodes.size()));
    if (list == nullptr) throw_python_error();
    auto result = py::reinterpret_steal<ElementList>(list);
    Py_ssize_t i = 0;
    for (NodeIndex node : nodes) {
        like.index = node;
        PyObject* element = new_element(like);
        if (element == nullptr) throw_python_error();
        PyList_SET_ITEM(list, i++, element);
    }
    return result;
}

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

// A handle on `index` of the document `self` (whose Python object is the
// one the caller holds, found by pybind11).
PyElement element_in(const PyDocument& self, NodeIndex index) {
    // The caller's arguments keep the object alive past this reference.
    const py::object owner = py::cast(&self, py::return_value_policy::reference);
    return PyElement{&self.doc, index, owner.ptr(), reinterpret_cast<PyTypeObject*>(self.element_class.ptr())};
}

PyElement root_of(const PyDocument& self) { return element_in(self, self.doc.root); }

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
    // Each step of the chain waits for the record before it, which is a
    // cache miss apiece in a large document read cold. Siblings tend to be
    // alike (often an element and the whitespace after it, in turn), so the
    // records some steps ahead are fetched early, guessing from the length
    // of the last two steps.
    constexpr std::size_t pairs_ahead = 4;
    NodeIndex before = e.index, previous = e.index;
    for (NodeIndex c = doc.nodes[e.index].first_child; c != 0; c = doc.nodes[c].next_sibling) {
        const std::size_t ahead = c + pairs_ahead * (c - before);
        if (ahead < doc.node_count) __builtin_prefetch(&doc.nodes[ahead]);
        before = previous;
        previous = c;
        if (doc.nodes[c].kind == NodeKind::Element) elements.push_back(c);
    }
    return element_list(e, elements);
}

py::str element_attr(const PyElement& e, const std::string& name) {
    const ParsedDocument& doc = *e.doc;
    for (NodeIndex a = doc.nodes[e.index].first_attr; a != 0; a = doc.nodes[a].next_sibling)
        if (node_name(doc, a) == name) return decode_utf8(node_value(doc, a));
    return py::str("");
}

std::string_view view(const XmlText& text) { return {text.data != nullptr ? text.data : text.owned.data(), text.size}; }

// A document's table is read-only once built and the query text is held by
// the caller's arguments, so the core's work runs without the lock; Python
// objects are made after it is taken back.
template <class Work>
auto unlocked(Work&& work) {
    py::gil_scoped_release release;
    return work();
}

ElementList document_xpath(const PyDocument& self, const XmlText& query) {
    const xpath::QueryStart start = xpath::document_start(self.doc);
    auto nodes = unlocked([&] { return xpath::select_nodes(self.doc, view(query), start); });
    return element_list(element_in(self, 0), nodes);
}

py::str document_xpath_string(const PyDocument& self, const XmlText& query) {
    const xpath::QueryStart start = xpath::document_start(self.doc);
    return decode_utf8(unlocked([&] { return xpath::select_string(self.doc, view(query), start); }));
}

ElementList element_xpath(const PyElement& e, const XmlText& query) {
    const xpath::QueryStart start = xpath::element_start(*e.doc, e.index);
    auto nodes = unlocked([&] { return xpath::select_nodes(*e.doc, view(query), start); });
    return element_list(e, nodes);
}

using EvaluateResult = py::typing::Union<float, py::str, bool, ElementList>;

// float, str, bool, or a list of Elements for a node-set; `like` gives the
// Elements their document and class.
EvaluateResult value_to_python(const PyElement& like, xpath::Value&& value) {
    switch (xpath::type_of(value)) {
    case xpath::ValueType::NodeSet: return element_list(like, std::get<xpath::NodeSet>(value));
    case xpath::ValueType::String: return decode_utf8(std::get<std::string>(value));
    case xpath::ValueType::Number: return py::float_(std::get<double>(value));
    case xpath::ValueType::Boolean: return py::bool_(std::get<bool>(value));
    }
    return py::none();
}

EvaluateResult document_evaluate(const PyDocument& self, const XmlText& expr) {
    const xpath::QueryStart start = xpath::document_start(self.doc);
    return value_to_python(element_in(self, 0),
                           unlocked([&] { return xpath::evaluate_query(self.doc, view(expr), start); }));
}

EvaluateResult element_evaluate(const PyElement& e, const XmlText& expr) {
    const xpath::QueryStart start = xpath::element_start(*e.doc, e.index);
    return value_to_python(e, unlocked([&] { return xpath::evaluate_query(*e.doc, view(expr), start); }));
}

std::unique_ptr<PyDocument> load_document_file(const XmlText& path, bool unescape, bool comments,
                                               const TableMemory& memory, const py::object& element_type) {
    XmlText contents;
    contents.owned = unlocked([&] { return read_document_file(view(path)); });
    contents.size = contents.owned.size();
    return std::make_unique<PyDocument>(std::move(contents), ParseOptions{unescape, comments}, memory, element_type);
}

// Messages quote input bytes, which need not be UTF-8: such bytes come out
// as \xNN escapes, so validate never raises on any input.
py::typing::List<py::str> validate(const XmlText& xml, bool strict) {
    std::string_view text = view(xml);
    std::vector<std::string> messages = unlocked([&] {
        return strict
                   ? check_strict(text.size(), text.data(), xml.is_str ? TextEncoding::utf8 : TextEncoding::as_declared)
                   : check_well_formed(text.size(), text.data());
    });
    auto result = new_list<py::typing::List<py::str>>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& m = messages[i];
        PyObject* s = PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "backslashreplace");
        if (s == nullptr) throw_python_error();
        result[i] = py::reinterpret_steal<py::str>(s);
    }
    return result;
}

// A record scan held by Python. The scan runs without the lock, so a second
// thread calling in meanwhile is refused rather than let race on the state.
struct PyRecordScan {
    RecordScanState state;
    bool busy = false;
};

std::unique_ptr<PyRecordScan> new_record_scan(const std::string& tag, std::uint64_t base,
                                              std::optional<std::uint64_t> limit) {
    if (!valid_record_tag(tag)) throw py::value_error("tag must be an element name such as 'page', not '" + tag + "'");
    auto scan = std::make_unique<PyRecordScan>();
    scan->state = start_record_scan(tag, base, limit.value_or(no_offset));
    return scan;
}

using SpanList = py::typing::List<py::typing::Tuple<int, int>>;

// The spans of the records completed in `buffer` (any object with a buffer,
// held while the scan reads it, so that a bytearray cannot be resized).
SpanList scan_buffer(PyRecordScan& self, const py::buffer& buffer, bool final) {
    if (self.busy) throw std::runtime_error("the record scan is in use by another thread");
    Py_buffer view;
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_SIMPLE) != 0) throw_python_error();
    const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
    std::vector<RecordSpan> spans;
    // Cleared once the lock is back, however the scan ends.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(self.busy);
    unlocked([&] {
        scan_records(self.state,
                     std::string_view(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len)), final,
                     spans);
    });
    auto result = new_list<SpanList>(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        PyObject* pair =
            Py_BuildValue("(nn)", static_cast<Py_ssize_t>(spans[i].begin), static_cast<Py_ssize_t>(spans[i].end));
        if (pair == nullptr) throw_python_error();
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), pair);
    }
    return result;
}

std::optional<std::uint64_t> offset_or_none(std::uint64_t offset) {
    return offset == no_offset ? std::nullopt : std::optional<std::uint64_t>(offset);
}

using Column = py::typing::List<py::typing::Optional<py::str>>;

xpath::FieldKind field_kind(const std::string& name) {
    if (name == "text") return xpath::FieldKind::node_text;
    if (name == "own_attribute") return xpath::FieldKind::own_attribute;
    if (name == "attribute") return xpath::FieldKind::attribute;
    throw py::value_error("a field kind is 'text', 'own_attribute' or 'attribute', not '" + name + "'");
}

// One column per field over `rows`: each cell the value the field reads from
// the row (see xpath/field_values.hpp), or None. Rows of several documents
// are read a run of the same document at a time.
py::typing::List<Column> read_field_columns(
    const py::sequence& rows, const std::vector<std::tuple<std::string, std::string, std::string>>& specs) {
    // A private tuple keeps every row, and so its document, alive and
    // unchanged while the work runs unlocked.
    const auto held = py::reinterpret_steal<py::tuple>(PySequence_Tuple(rows.ptr()));
    if (!held) throw_python_error();
    std::vector<PyElement> elements;
    elements.reserve(held.size());
    for (const py::handle row : held) {
        const PyElement* element = element_of(row.ptr());
        if (element == nullptr) throw py::type_error("rows must be Elements");
        elements.push_back(*element);
    }
    std::vector<xpath::FieldKind> kinds;
    for (const auto& spec : specs) kinds.push_back(field_kind(std::get<0>(spec)));
    auto columns = new_list<py::typing::List<Column>>(specs.size());
    for (std::size_t f = 0; f < specs.size(); ++f) columns[f] = new_list<Column>(elements.size());
    if (elements.empty()) return columns;
    std::vector<xpath::FieldQuery> fields = unlocked([&] {
        std::vector<xpath::FieldQuery> compiled;
        for (std::size_t f = 0; f < specs.size(); ++f)
            compiled.push_back(xpath::compile_field(kinds[f], std::get<1>(specs[f]), std::get<2>(specs[f])));
        return compiled;
    });
    std::vector<NodeIndex> run;
    for (std::size_t first = 0; first < elements.size();) {
        const ParsedDocument* doc = elements[first].doc;
        std::size_t last = first;
        run.clear();
        for (; last < elements.size() && elements[last].doc == doc; ++last) run.push_back(elements[last].index);
        const std::vector<xpath::FieldColumn> values = unlocked([&] { return xpath::read_fields(*doc, run, fields); });
        for (std::size_t f = 0; f < values.size(); ++f) {
            PyObject* column = columns[f].ptr();
            for (std::size_t i = 0; i < run.size(); ++i) {
                const std::optional<std::string_view>& value = values[f].values[i];
                PyObject* cell;
                if (value) {
                    cell = PyUnicode_DecodeUTF8(value->data(), static_cast<Py_ssize_t>(value->size()), "strict");
                    if (cell == nullptr) throw_python_error();
                } else {
                    cell = Py_NewRef(Py_None);
                }
                PyList_SET_ITEM(column, static_cast<Py_ssize_t>(first + i), cell);
            }
        }
        first = last;
    }
    return columns;
}

py::str element_name(const PyElement& e) { return decode_utf8(node_name(*e.doc, e.index)); }

py::str element_text(const PyElement& e) { return decode_utf8(string_value(*e.doc, e.index)); }

constexpr const char* validate_doc = R"(Check well-formedness of an XML string.

Returns a list of messages, [] when no problem was found. Never raises on
malformed input; bytes that are not UTF-8 appear in messages as \xNN.

strict=False (the default) checks that start and end tags nest, and nothing
else: "Mismatched tags: ...", "End tag </x> without matching start tag",
"Unclosed tag: <x>".

strict=True applies the well-formedness rules of XML 1.0 (fifth edition)
that need nothing outside the text: one root element with only comments,
processing instructions and whitespace around it; the XML declaration;
names; tag and attribute syntax, quoting and uniqueness, no "<" in values;
references (the five predefined entities, entities declared in the internal
subset, legal character references, no recursion); comments, processing
instructions and CDATA sections; legal characters and UTF-8 (UTF-16 and
UTF-32 with a byte order mark and declared ISO-8859-1 are read as such;
other declared encodings byte for byte); the internal subset's
declarations. An internal entity's replacement text is checked where it
is first used, never expanded. Each message reads "line L, column C:
what" (columns count characters); after 100 messages one last line says
how many more problems were found.

Not checked: validity against a DTD or schema, external entities and the
external subset (a reference to an undeclared entity is then accepted), and
namespaces.)";

py::str element_repr(const PyElement& e) {
    std::string out = "<Element '";
    out += node_name(*e.doc, e.index);
    out += "'>";
    return decode_utf8(out);
}

// The properties that walks of a document read once per element are plain
// getters, without the dispatch of a bound function.
template <auto read>
PyObject* element_getter(PyObject* self, void*) {
    try {
        return read(*element_of(self)).release().ptr();
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

// The Element class: no constructor, no dynamic attributes, weak references
// allowed, subclassable. Its properties are defined here, its methods by
// ElementClass below.
py::object make_element_type() {
    static PyMemberDef members[] = {
        {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(ElementObject, weakrefs), Py_READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    static PyGetSetDef properties[] = {
        {"name", element_getter<element_name>, nullptr, nullptr, nullptr},
        {"text", element_getter<element_text>, nullptr, nullptr, nullptr},
        {"attrs", element_getter<element_attrs>, nullptr, nullptr, nullptr},
        {"children", element_getter<element_children>, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&element_dealloc)},
        {Py_tp_members, members},
        {Py_tp_getset, properties},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_vantrove.Element", static_cast<int>(sizeof(ElementObject)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(type);
}

// Adds members to the Element class the way pybind11's class_ does (argument
// conversion, signatures, error translation), to a class pybind11 did not make.
class ElementClass {
public:
    explicit ElementClass(py::handle type) : type_(type) {}

    template <class Func, class... Extra>
    ElementClass& def(const char* name, Func&& f, const Extra&... extra) {
        py::cpp_function method(std::forward<Func>(f), py::name(name), py::is_method(type_),
                                py::sibling(py::getattr(type_, name, py::none())), extra...);
        type_.attr(name) = method;
        return *this;
    }

private:
    py::handle type_;
};

}  // namespace
}  // namespace vantrove

using vantrove::PyDocument;
using vantrove::PyElement;
using vantrove::TableMemory;
using vantrove::XmlText;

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
    const py::object element_type = vantrove::make_element_type();
    m.attr("Element") = element_type;
    vantrove::ElementClass element(element_type);

    // The module's one piece of shared state: the memory of freed documents'
    // tables, kept (bounded, thread-safe) for the next parse. Every parsing
    // entry point holds it, and so does every document until it is freed.
    const TableMemory memory = std::make_shared<vantrove::TableMemoryCache>();
    const auto make_document = [memory, element_type](XmlText xml, bool unescape, bool comments) {
        return vantrove::make_document(std::move(xml), unescape, comments, memory, element_type);
    };

    document.def(py::init(make_document), py::arg("xml"), py::kw_only(), py::arg("unescape") = false,
                 py::arg("comments") = false);
    document.def_property_readonly("root", &vantrove::root_of);
    document.def("xpath", &vantrove::document_xpath, py::arg("query"), py::pos_only());
    document.def("xpath_string", &vantrove::document_xpath_string, py::arg("query"), py::pos_only());
    document.def("evaluate", &vantrove::document_evaluate, py::arg("expr"), py::pos_only(),
                 "Evaluate an XPath 1.0 expression: float, str, bool, or a list of Elements for a node-set.");
    document.def(
        "to_xml",
        [](const PyDocument& self, bool pretty) {
            return vantrove::decode_utf8(
                vantrove::unlocked([&] { return vantrove::write_document(self.doc, pretty); }));
        },
        py::arg("pretty") = true);
    document.def_property_readonly("element_count",
                                   [](const PyDocument& self) { return vantrove::count_elements(self.doc); });

    // name, text, attrs and children come with the class.
    element.def("attr", &vantrove::element_attr, py::arg("name"), py::pos_only());
    element.def("xpath", &vantrove::element_xpath, py::arg("query"), py::pos_only());
    element.def("evaluate", &vantrove::element_evaluate, py::arg("expr"), py::pos_only(),
                "Evaluate an XPath 1.0 expression from this element: float, str, bool, or a list of Elements.");
    element.def(
        "to_xml",
        [](const PyElement& e, bool pretty) {
            return vantrove::decode_utf8(
                vantrove::unlocked([&] { return vantrove::write_element(*e.doc, e.index, pretty); }));
        },
        py::arg("pretty") = true);
    element.def("__repr__", &vantrove::element_repr);

    m.def(
        "parse_span",
        [make_document](const py::bytes& data, std::size_t start, std::size_t stop, bool unescape, bool comments) {
            // Bytes are immutable: the document borrows the span in place.
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
            if (start > stop || stop > size) throw py::value_error("the span is not inside the bytes");
            XmlText text;
            text.keeper = data;
            text.data = PyBytes_AS_STRING(data.ptr()) + start;
            text.size = stop - start;
            return make_document(std::move(text), unescape, comments);
        },
        py::arg("data"), py::arg("start"), py::arg("stop"), py::kw_only(), py::arg("unescape") = false,
        py::arg("comments") = false, "Parse bytes [start, stop) of `data` into a Document, without a copy.");
    m.def("parse", make_document, py::arg("xml"), py::kw_only(), py::arg("unescape") = false,
          py::arg("comments") = false, "Parse an XML string into a Document.");
    m.def(
        "parse_file",
        [memory, element_type](const XmlText& path, bool unescape, bool comments) {
            return vantrove::load_document_file(path, unescape, comments, memory, element_type);
        },
        py::arg("path"), py::kw_only(), py::arg("unescape") = false, py::arg("comments") = false,
        "Parse an XML file into a Document.");
    py::class_<vantrove::PyRecordScan>(
        m, "RecordScan", py::custom_type_setup(&vantrove::check_allocations),
        "The byte spans of the outermost `tag` elements of input read a buffer at a time.")
        .def(py::init(&vantrove::new_record_scan), py::arg("tag"), py::kw_only(), py::arg("base") = 0,
             py::arg("limit") = py::none())
        .def("scan", &vantrove::scan_buffer, py::arg("buffer"), py::arg("final"),
             "The (start, end) buffer offsets of the records completed in `buffer`, in order.")
        .def("keep_from", [](const vantrove::PyRecordScan& self) { return vantrove::keep_from(self.state); })
        .def(
            "dropped",
            [](vantrove::PyRecordScan& self, std::size_t count) {
                if (count > vantrove::keep_from(self.state))
                    throw py::value_error("only the bytes before keep_from() may be dropped");
                vantrove::drop_scanned(self.state, count);
            },
            py::arg("count"))
        .def_property_readonly("tag", [](const vantrove::PyRecordScan& self) { return self.state.tag; })
        .def_property_readonly("base", [](const vantrove::PyRecordScan& self) { return self.state.base; })
        .def_property_readonly(
            "limit", [](const vantrove::PyRecordScan& self) { return vantrove::offset_or_none(self.state.limit); })
        .def_property_readonly("depth", [](const vantrove::PyRecordScan& self) { return self.state.depth; })
        .def_property_readonly("done", [](const vantrove::PyRecordScan& self) { return self.state.done; })
        .def_property_readonly(
            "next", [](const vantrove::PyRecordScan& self) { return vantrove::offset_or_none(self.state.next); })
        .def_property_readonly("truncated_at", [](const vantrove::PyRecordScan& self) {
            return vantrove::offset_or_none(self.state.truncated_at);
        });
    m.def("read_field_columns", &vantrove::read_field_columns, py::arg("rows"), py::arg("fields"),
          "One list per field of (kind, query, step) over `rows`: the text each field reads from each row, or None.");
    m.def("validate", &vantrove::validate, py::arg("xml"), py::kw_only(), py::arg("strict") = false,
          vantrove::validate_doc);
}
