// The extension module `_vantrove`: converts arguments and results and lists
// the module's members in their registration order. No XML logic lives here.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/file_loader.hpp"
#include "core/line_index.hpp"
#include "core/namespace_table.hpp"
#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "core/record_scan.hpp"
#include "core/strict_checker.hpp"
#include "core/wellformed.hpp"
#include "serialize/writer.hpp"
#include "xpath/field_values.hpp"
#include "xpath/parse/element_path.hpp"
#include "xpath/query.hpp"

namespace py = pybind11;

namespace vantrove {

// Gives back a buffer export; run with the lock held, like every destructor
// of the binding's objects.
struct ReleaseBuffer {
    void operator()(Py_buffer* view) const noexcept {
        PyBuffer_Release(view);
        delete view;
    }
};
using HeldBuffer = std::unique_ptr<Py_buffer, ReleaseBuffer>;

// XML text as the caller gave it. Immutable inputs (`bytes`, the UTF-8 form
// that a `str` caches inside itself, read-only buffers) are borrowed by
// holding a reference or the buffer export, so a large document is not
// copied; a mutable `bytearray` or writable buffer is copied.
struct XmlText {
    py::object keeper;                   // the immutable object whose buffer `data` points into
    HeldBuffer buffer;                   // or the read-only buffer `data` points into
    std::string owned;                   // a private copy when the input could change
    std::unique_ptr<char[]> transcoded;  // the UTF-8 form of input in another encoding
    const char* data = nullptr;
    std::size_t size = 0;
    bool is_str = false;  // already text: its XML declaration names no encoding
};

// A document's text, which may also come from a file object's read().
struct XmlSource : XmlText {};

// A file system path: `str` (as UTF-8), `bytes`, `bytearray` or os.PathLike.
struct FilePath {
    std::string bytes;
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
        text.buffer.reset();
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
    text.buffer.reset();
    text.data = text.owned.data();
    text.size = text.owned.size();
}

}  // namespace

// Kept blocks are out of bounds to AddressSanitizer (but for the link in
// their first bytes) until they are handed out again, so that a use of a
// dropped Element is caught as it would be after free.
#if defined(__SANITIZE_ADDRESS__)
#define VANTROVE_POOL_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTROVE_POOL_CHECKED 1
#endif
#endif
#ifdef VANTROVE_POOL_CHECKED
#include <sanitizer/asan_interface.h>
inline void pool_poison(void* block, std::size_t size) {
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*), size - sizeof(void*));
}
inline void pool_unpoison(void* block, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(block, size); }
#else
inline void pool_poison(void*, std::size_t) {}
inline void pool_unpoison(void*, std::size_t) {}
#endif

// The memory of a document's dropped Elements, kept for its next ones.
// Query results and child lists make and drop Elements by the hundred
// thousand; given back, a batch's memory returns to the system, and the next
// batch takes a fresh page, and a page fault, for every 64 elements. The
// blocks are chained through their own first bytes. Used with the
// interpreter lock held, as every Element is made and dropped.
class ElementPool {
public:
    ElementPool() = default;
    ElementPool(const ElementPool&) = delete;
    ElementPool& operator=(const ElementPool&) = delete;
    // Blocks are given back with their whole size readable again.
    template <std::size_t BlockSize>
    void free_all() {
        while (void* block = take()) {
            pool_unpoison(block, BlockSize);
            PyObject_Free(block);
        }
    }

    // At most `limit` blocks are kept; past it they are freed as usual.
    void set_limit(std::size_t limit) { limit_ = limit; }

    // A block of an Element's size, or null when none is kept.
    void* take() {
        if (head_ == nullptr) return nullptr;
        void* block = head_;
        std::memcpy(&head_, block, sizeof head_);
        --count_;
        return block;
    }

    // Keeps a dropped Element's block; false when the pool is full.
    bool keep(void* block) {
        if (count_ >= limit_) return false;
        std::memcpy(block, &head_, sizeof head_);
        head_ = block;
        ++count_;
        return true;
    }

private:
    void* head_ = nullptr;
    std::size_t count_ = 0;
    std::size_t limit_ = 0;
};

// The classes of the objects made from a document's nodes.
struct ResultTypes {
    py::object element;
    // The iterator of iter(), iterfind() and of iterating over an element.
    py::object iterator;
};

// The document text and the table built over it. The text belongs to this
// object (owned, or borrowed from an immutable object it keeps alive) and never
// moves or changes, because the table points into it.
struct PyDocument {
    XmlText xml;
    ParsedDocument doc;
    ParseOptions options;
    // The classes of the objects made from this document's nodes.
    ResultTypes types;
    // Built on first use, once, by whichever thread asks first: where the
    // source's lines end (for sourceline) and every node's parent.
    // `ready` spares a finished build's readers the lock release and the flag.
    std::once_flag line_ends_built;
    std::atomic<bool> line_ends_ready{false};
    std::vector<std::uint32_t> line_ends;
    std::once_flag parents_built;
    std::atomic<bool> parents_ready{false};
    std::vector<NodeIndex> parents;
    mutable ElementPool element_pool;

    PyDocument(XmlText text, const ParseOptions& parse_options, TableMemory memory, ResultTypes result_types)
        : xml(std::move(text)), options(parse_options), types(std::move(result_types)) {
        if (!xml.keeper && !xml.buffer) xml.data = xml.owned.data();
        // Transcoding may call Python's codecs, so it runs with the lock.
        if (!xml.is_str) to_utf8(xml);
        // The text is immutable or private to this object: the parse needs
        // no lock, and other threads run meanwhile.
        py::gil_scoped_release unlocked;
        doc = parse_document(xml.data, xml.size, options, std::move(memory));
        // An eighth of the nodes: at most a quarter of the node table's size
        // is kept, and only after as many Elements were alive at once.
        element_pool.set_limit(std::max<std::size_t>(4096, doc.node_count / 8));
    }
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;
    ~PyDocument();  // gives back the kept Elements' blocks

    // The namespace of every node, resolved for the first namespace-aware
    // query and kept, since the table never changes. Callers may run without
    // the lock: one thread resolves, the others wait for it.
    const NamespaceTable& namespace_table() const {
        std::call_once(namespaces_resolved,
                       [this] { namespaces = std::make_unique<const NamespaceTable>(resolve_namespaces(doc)); });
        return *namespaces;
    }

private:
    mutable std::once_flag namespaces_resolved;
    mutable std::unique_ptr<const NamespaceTable> namespaces;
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
    ElementPool* pool = nullptr;  // the owner's
};

// An Element object: the handle inside the object itself, one allocation.
// Query results and child lists make Elements by the thousand, so the class
// is a plain CPython type: pybind11 instances would add a heap copy of the
// handle, its holder and a look-up of the instance layout to each one.
struct ElementObject {
    PyObject_HEAD PyElement element;
    PyObject* weakrefs;
};

void element_dealloc(PyObject* self);

// Only the Element class's own instances go through a pool: their blocks all
// have its size and come from PyObject_Malloc.
inline bool pooled_class(PyTypeObject* type) {
    return type->tp_dealloc == element_dealloc && type->tp_basicsize == sizeof(ElementObject);
}

void element_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<ElementObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (object->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    PyObject* owner = object->element.owner;
    ElementPool* pool = object->element.pool;
    // The owner is released last, as the pool goes with it.
    if (pool != nullptr && pooled_class(type) && pool->keep(self))
        pool_poison(self, sizeof(ElementObject));
    else
        type->tp_free(self);
    Py_XDECREF(owner);
    Py_DECREF(type);
}

PyDocument::~PyDocument() { element_pool.free_all<sizeof(ElementObject)>(); }

// A new Element holding `e` (a new reference), or null with the error set.
inline PyObject* new_element(const PyElement& e) {
    ElementObject* object = nullptr;
    if (e.pool != nullptr && pooled_class(e.type)) object = static_cast<ElementObject*>(e.pool->take());
    if (object != nullptr) {
        pool_unpoison(object, sizeof(ElementObject));
        PyObject_Init(reinterpret_cast<PyObject*>(object), e.type);
    } else
        object = PyObject_New(ElementObject, e.type);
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

namespace {

// Accepts `str` (its UTF-8 form; a lone surrogate does not match), `bytes`,
// `bytearray` and, with `buffers`, any object with the buffer protocol,
// subclasses included; anything else is an argument mismatch (false). A
// buffer is taken byte for byte, in C order when it is not contiguous.
bool load_text(py::handle src, XmlText& value, bool buffers) {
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
        value.keeper = py::reinterpret_borrow<py::object>(src);
        value.data = data;
        value.size = static_cast<std::size_t>(size);
        value.is_str = true;
        return true;
    }
    if (PyBytes_Check(obj)) {
        value.keeper = py::reinterpret_borrow<py::object>(src);
        value.data = PyBytes_AS_STRING(obj);
        value.size = static_cast<std::size_t>(PyBytes_GET_SIZE(obj));
        return true;
    }
    if (PyByteArray_Check(obj)) {
        value.owned.assign(PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
        value.size = value.owned.size();
        return true;
    }
    if (!buffers || !PyObject_CheckBuffer(obj)) return false;
    HeldBuffer view(new Py_buffer{});
    if (PyObject_GetBuffer(obj, view.get(), PyBUF_FULL_RO) != 0) {
        delete view.release();
        throw_python_error();
    }
    const auto size = static_cast<std::size_t>(view->len);
    if (view->readonly && PyBuffer_IsContiguous(view.get(), 'C')) {
        value.data = static_cast<const char*>(view->buf);
        value.size = size;
        value.buffer = std::move(view);
        return true;
    }
    // Writable memory could change under the table: it is copied.
    value.owned.resize(size);
    if (PyBuffer_ToContiguous(value.owned.data(), view.get(), view->len, 'C') != 0) throw_python_error();
    value.size = size;
    return true;
}

}  // namespace
}  // namespace vantrove

namespace pybind11::detail {

template <>
struct type_caster<vantrove::XmlText> {
    PYBIND11_TYPE_CASTER(vantrove::XmlText, const_name("str"));

    bool load(handle src, bool) { return vantrove::load_text(src, value, false); }
};

// Text, any buffer, or a file object (anything with read()) whose read()
// gives either; the file is read when the argument is converted.
template <>
struct type_caster<vantrove::XmlSource> {
    PYBIND11_TYPE_CASTER(vantrove::XmlSource, const_name("str"));

    bool load(handle src, bool convert) {
        if (vantrove::load_text(src, value, true)) return true;
        if (!convert) return false;
        PyObject* read = nullptr;
        if (PyObject_GetOptionalAttrString(src.ptr(), "read", &read) < 0) vantrove::throw_python_error();
        if (read == nullptr) return false;
        const auto method = reinterpret_steal<object>(read);
        PyObject* contents = PyObject_CallNoArgs(read);
        if (contents == nullptr) vantrove::throw_python_error();
        const auto keep = reinterpret_steal<object>(contents);
        if (!vantrove::load_text(keep, value, true))
            throw type_error(std::string("read() must return bytes or str, not ") + Py_TYPE(contents)->tp_name);
        return true;
    }
};

// os.fspath() of the argument, or a bytearray's bytes; a `str` as UTF-8 (a
// lone surrogate does not match).
template <>
struct type_caster<vantrove::FilePath> {
    PYBIND11_TYPE_CASTER(vantrove::FilePath, const_name("str"));

    bool load(handle src, bool) {
        if (PyByteArray_Check(src.ptr())) {
            value.bytes.assign(PyByteArray_AS_STRING(src.ptr()),
                               static_cast<std::size_t>(PyByteArray_GET_SIZE(src.ptr())));
            return true;
        }
        PyObject* path = PyOS_FSPath(src.ptr());
        if (path == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) vantrove::throw_python_error();
            PyErr_Clear();
            return false;
        }
        const auto keep = reinterpret_steal<object>(path);
        if (PyBytes_Check(path)) {
            value.bytes.assign(PyBytes_AS_STRING(path), static_cast<std::size_t>(PyBytes_GET_SIZE(path)));
            return true;
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(path, &size);
        if (data == nullptr) {
            if (PyErr_ExceptionMatches(PyExc_MemoryError)) vantrove::throw_python_error();
            PyErr_Clear();
            return false;
        }
        value.bytes.assign(data, static_cast<std::size_t>(size));
        return true;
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

// Documents are handed to pybind11 as plain pointers that it takes over.
// Given a unique_ptr, pybind11 registers the new Python object before it
// takes the holder, and when registering runs out of memory it frees the
// document without destroying it while the unique_ptr still owns it: a
// double free. From a plain pointer the same failure only loses the document.
using NewDocument = PyDocument*;

NewDocument make_document(XmlSource xml, bool unescape, bool comments, const TableMemory& memory,
                          const ResultTypes& types) {
    return std::make_unique<PyDocument>(std::move(xml), ParseOptions{unescape, comments}, memory, types).release();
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
    return PyElement{&self.doc, index, owner.ptr(), reinterpret_cast<PyTypeObject*>(self.types.element.ptr()),
                     &self.element_pool};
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

template <class Visit>
void for_each_child_element(const PyElement& e, Visit&& visit) {
    const ParsedDocument& doc = *e.doc;
    for_each_child(doc, e.index, [&](NodeIndex c) {
        if (doc.nodes[c].kind == NodeKind::Element) visit(c);
    });
}

std::vector<NodeIndex> child_elements(const PyElement& e) {
    std::vector<NodeIndex> elements;
    for_each_child_element(e, [&](NodeIndex c) { elements.push_back(c); });
    return elements;
}

ElementList element_children(const PyElement& e) {
    // A walk of a document reads the children of every element, and most
    // have a few: those are gathered on the stack, without a heap vector
    // grown step by step.
    constexpr std::size_t few = 32;
    std::array<NodeIndex, few> near;
    std::size_t count = 0;
    std::vector<NodeIndex> many;
    for_each_child_element(e, [&](NodeIndex c) {
        if (count < few) {
            near[count++] = c;
            return;
        }
        if (many.empty()) many.assign(near.begin(), near.end());
        many.push_back(c);
    });
    if (!many.empty()) return element_list(e, many);
    return element_list(e, std::span<const NodeIndex>(near.data(), count));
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

std::string_view utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) throw_python_error();
    return {data, static_cast<std::size_t>(size)};
}

// The `namespaces=` argument of the query methods: None, or a mapping of
// prefixes to namespace URIs, both str. Read with the lock, before the query
// runs without it.
std::optional<xpath::NamespaceBindings> namespace_bindings(const py::object& mapping) {
    if (mapping.is_none()) return std::nullopt;
    if (!PyDict_Check(mapping.ptr()) &&
        !py::isinstance(mapping, py::module_::import("collections.abc").attr("Mapping")))
        throw py::type_error(std::string("namespaces must be a mapping of prefixes to namespace URIs, not ") +
                             Py_TYPE(mapping.ptr())->tp_name);
    PyObject* items = PyMapping_Items(mapping.ptr());
    if (items == nullptr) throw_python_error();
    const auto keep = py::reinterpret_steal<py::list>(items);
    xpath::NamespaceBindings bindings;
    for (const py::handle item : keep) {
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
            throw py::type_error("namespaces.items() must give (prefix, URI) pairs");
        PyObject* prefix = PyTuple_GET_ITEM(item.ptr(), 0);
        PyObject* uri = PyTuple_GET_ITEM(item.ptr(), 1);
        if (!PyUnicode_Check(prefix) || !PyUnicode_Check(uri))
            throw py::type_error("namespaces must map str prefixes to str URIs, found " +
                                 std::string(Py_TYPE(prefix)->tp_name) + " -> " + Py_TYPE(uri)->tp_name);
        std::string name(utf8_of(prefix)), value(utf8_of(uri));
        if (name.empty())
            throw py::value_error(
                "empty namespace prefix is not supported in XPath: unprefixed names match nodes in no namespace");
        // lxml refuses it too; the core would read it as no namespace, which
        // unprefixed names already stand for.
        if (value.empty())
            throw py::value_error("empty namespace URI for prefix '" + name +
                                  "': unprefixed names match nodes in no namespace");
        if (name == "xml" && value != xml_namespace_uri)
            throw py::value_error("the prefix 'xml' is bound to " + std::string(xml_namespace_uri) +
                                  " and cannot be rebound");
        bindings.prefixes.emplace_back(std::move(name), std::move(value));
    }
    return bindings;
}

// A query's namespace mapping, if it has one, and the document it runs on,
// whose namespaces the query then reads.
class QueryNamespaces {
public:
    QueryNamespaces(const PyDocument& document, const py::object& mapping)
        : document_(document), bindings_(namespace_bindings(mapping)) {}

    const xpath::NamespaceBindings* bindings() const { return bindings_ ? &*bindings_ : nullptr; }
    // Resolves them on first use: call without the lock.
    const NamespaceTable* resolved() const { return bindings_ ? &document_.namespace_table() : nullptr; }

private:
    const PyDocument& document_;
    std::optional<xpath::NamespaceBindings> bindings_;
};

// The document an Element's table belongs to.
PyDocument& document_of(const PyElement& e) { return py::handle(e.owner).cast<PyDocument&>(); }

ElementList document_xpath(const PyDocument& self, const XmlText& query, const py::object& namespaces) {
    const xpath::QueryStart start = xpath::document_start(self.doc);
    const QueryNamespaces ns(self, namespaces);
    auto nodes =
        unlocked([&] { return xpath::select_nodes(self.doc, view(query), start, ns.bindings(), ns.resolved()); });
    return element_list(element_in(self, 0), nodes);
}

py::str document_xpath_string(const PyDocument& self, const XmlText& query, const py::object& namespaces) {
    const xpath::QueryStart start = xpath::document_start(self.doc);
    const QueryNamespaces ns(self, namespaces);
    return decode_utf8(
        unlocked([&] { return xpath::select_string(self.doc, view(query), start, ns.bindings(), ns.resolved()); }));
}

ElementList element_xpath(const PyElement& e, const XmlText& query, const py::object& namespaces) {
    const xpath::QueryStart start = xpath::element_start(*e.doc, e.index);
    const QueryNamespaces ns(document_of(e), namespaces);
    auto nodes =
        unlocked([&] { return xpath::select_nodes(*e.doc, view(query), start, ns.bindings(), ns.resolved()); });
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

EvaluateResult document_evaluate(const PyDocument& self, const XmlText& expr, const py::object& namespaces) {
    const xpath::QueryStart start = xpath::document_start(self.doc);
    const QueryNamespaces ns(self, namespaces);
    return value_to_python(element_in(self, 0), unlocked([&] {
                               return xpath::evaluate_query(self.doc, view(expr), start, ns.bindings(), ns.resolved());
                           }));
}

EvaluateResult element_evaluate(const PyElement& e, const XmlText& expr, const py::object& namespaces) {
    const xpath::QueryStart start = xpath::element_start(*e.doc, e.index);
    const QueryNamespaces ns(document_of(e), namespaces);
    return value_to_python(
        e, unlocked([&] { return xpath::evaluate_query(*e.doc, view(expr), start, ns.bindings(), ns.resolved()); }));
}

NewDocument load_document_file(const FilePath& path, bool unescape, bool comments, const TableMemory& memory,
                               const ResultTypes& types) {
    XmlText contents;
    contents.owned = unlocked([&] { return read_document_file(path.bytes); });
    contents.size = contents.owned.size();
    return std::make_unique<PyDocument>(std::move(contents), ParseOptions{unescape, comments}, memory, types).release();
}

// Messages quote input bytes, which need not be UTF-8: such bytes come out
// as \xNN escapes, so validate never raises on any input.
py::typing::List<py::str> validate(const XmlSource& xml, bool strict) {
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

// A plain pointer for pybind11 to take over, as for documents (see NewDocument).
PyRecordScan* new_record_scan(const std::string& tag, std::uint64_t base, std::optional<std::uint64_t> limit) {
    if (!valid_record_tag(tag)) throw py::value_error("tag must be an element name such as 'page', not '" + tag + "'");
    auto scan = std::make_unique<PyRecordScan>();
    scan->state = start_record_scan(tag, base, limit.value_or(no_offset));
    return scan.release();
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

constexpr const char* parse_doc = R"(Parse an XML string into a Document.

xml is a str, bytes, bytearray, any object with the buffer protocol
(memoryview, array.array, mmap, a numpy array: its bytes in C order) or a
file object, whose read() is called once and must return bytes or str.
bytes, str and read-only buffers are used in place, not copied: a read-only
buffer stays exported (a read-only mmap cannot be closed) while the document
lives; writable buffers and bytearray are copied.)";

constexpr const char* document_doc = R"(A parsed XML document; immutable.

Document(xml, *, unescape=False, comments=False) parses like parse().
Queries run from the root element. A copy (copy.copy, copy.deepcopy) is
the document itself; a pickle holds the text and the options, and loading
it parses the text again.)";

// A pickled document: the text as parsed (UTF-8 by then) and the options.
py::tuple document_state(const PyDocument& self) {
    const std::string_view text = view(self.xml);
    return py::make_tuple(py::bytes(text.data(), text.size()), self.options.unescape, self.options.comments);
}

NewDocument document_from_state(const py::tuple& state, const TableMemory& memory, const ResultTypes& types) {
    if (state.size() != 3 || !PyBytes_Check(state[0].ptr()) || !PyBool_Check(state[1].ptr()) ||
        !PyBool_Check(state[2].ptr()))
        throw py::type_error("invalid Document state: expected (bytes, bool, bool)");
    XmlText text;
    text.keeper = state[0];
    text.data = PyBytes_AS_STRING(state[0].ptr());
    text.size = static_cast<std::size_t>(PyBytes_GET_SIZE(state[0].ptr()));
    text.is_str = true;  // already UTF-8: transcoding it again would garble it
    return std::make_unique<PyDocument>(std::move(text), ParseOptions{state[1].cast<bool>(), state[2].cast<bool>()},
                                        memory, types)
        .release();
}

PyElement element_at(const PyDocument& document, std::uint32_t index) {
    if (index != 0 && index >= document.doc.node_count)
        throw py::value_error("node index " + std::to_string(index) + " is not in the document");
    return element_in(document, index);
}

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

constexpr const char* document_xpath_doc = R"(The nodes an XPath 1.0 query selects, in document order.

namespaces: None (the default) or a mapping of prefixes to namespace URIs.
Without it, names are matched as written, prefix included. With it, the
query is namespace-aware: `p:name` and `p:*` match the elements and
attributes whose namespace, resolved through the xmlns declarations in
scope in the document, is the URI mapped to `p`, whatever prefix the
document uses (the default namespace included); an unprefixed name matches
nodes in no namespace only; `xml` is always bound; local-name() and
namespace-uri() follow the declarations, and the declarations themselves
are not attributes. A prefix that the mapping lacks raises ValueError.)";

// `built` once, by whichever thread asks first. The lock is released before
// waiting on the flag, so a thread building never waits for a thread that
// holds the lock and waits here.
template <class Value, class Build>
const Value& built_once(std::once_flag& flag, std::atomic<bool>& ready, Value& value, Build&& build) {
    if (!ready.load(std::memory_order_acquire))
        unlocked([&] {
            std::call_once(flag, [&] {
                value = build();
                ready.store(true, std::memory_order_release);
            });
        });
    return value;
}

const std::vector<std::uint32_t>& line_ends_of(PyDocument& d) {
    return built_once(d.line_ends_built, d.line_ends_ready, d.line_ends, [&] { return find_line_ends(view(d.xml)); });
}

const std::vector<NodeIndex>& parents_of(PyDocument& d) {
    return built_once(d.parents_built, d.parents_ready, d.parents, [&] { return build_parent_index(d.doc); });
}

// The document record and the null record have no place in the source.
py::object element_sourceline(const PyElement& e) {
    if (e.index == 0 || e.doc->nodes[e.index].kind == NodeKind::Document) return py::none();
    return py::int_(line_of(line_ends_of(document_of(e)), e.doc->nodes[e.index].name_offset));
}

py::object new_element_object(const PyElement& e) {
    PyObject* object = new_element(e);
    if (object == nullptr) throw_python_error();
    return py::reinterpret_steal<py::object>(object);
}

py::object element_getparent(const PyElement& e) {
    if (e.index == 0) return py::none();
    const NodeIndex parent = parents_of(document_of(e))[e.index];
    if (parent == 0 || e.doc->nodes[parent].kind != NodeKind::Element) return py::none();
    PyElement result = e;
    result.index = parent;
    return new_element_object(result);
}

py::object element_attrib(const PyElement& e) {
    PyObject* proxy = PyDictProxy_New(element_attrs(e).ptr());
    if (proxy == nullptr) throw_python_error();
    return py::reinterpret_steal<py::object>(proxy);
}

py::object element_get(const PyElement& e, const std::string& name, py::object default_value) {
    const NodeIndex a = find_attribute(*e.doc, e.index, name);
    return a != 0 ? py::object(decode_utf8(node_value(*e.doc, a))) : default_value;
}

using NamespaceArg = std::optional<std::map<std::string, std::string>>;

// An ElementTree path as a query; a path ElementTree refuses raises
// SyntaxError, as there.
xpath::ElementPathQuery element_path(const XmlText& path, const NamespaceArg& namespaces) {
    xpath::NamespaceMap prefixes;
    if (namespaces)
        for (const auto& [prefix, uri] : *namespaces) prefixes.emplace_back(prefix, uri);
    try {
        return xpath::translate_element_path(view(path), prefixes);
    } catch (const xpath::ElementPathError& error) {
        PyErr_SetString(PyExc_SyntaxError, error.what());
        throw py::error_already_set();
    }
}

// Runs a translated path from `e`. The prefixes a path binds (for `{uri}`
// names and the `namespaces` argument) make the query namespace-aware.
xpath::NodeSet select_path(const PyElement& e, const xpath::ElementPathQuery& query) {
    const xpath::QueryStart start = xpath::element_start(*e.doc, e.index);
    if (query.namespaces.empty()) return unlocked([&] { return xpath::select_nodes(*e.doc, query.xpath, start); });
    const xpath::NamespaceBindings bindings{query.namespaces};
    const PyDocument& document = document_of(e);
    return unlocked(
        [&] { return xpath::select_nodes(*e.doc, query.xpath, start, &bindings, &document.namespace_table()); });
}

ElementList element_findall(const PyElement& e, const XmlText& path, const NamespaceArg& namespaces) {
    return element_list(e, select_path(e, element_path(path, namespaces)));
}

py::object element_find(const PyElement& e, const XmlText& path, const NamespaceArg& namespaces) {
    const xpath::NodeSet nodes = select_path(e, element_path(path, namespaces));
    if (nodes.empty()) return py::none();
    PyElement first = e;
    first.index = nodes[0];
    return new_element_object(first);
}

py::object element_findtext(const PyElement& e, const XmlText& path, py::object default_value,
                            const NamespaceArg& namespaces) {
    const xpath::NodeSet nodes = select_path(e, element_path(path, namespaces));
    if (nodes.empty()) return default_value;
    return decode_utf8(string_value(*e.doc, nodes[0]));
}

// An iterator over nodes found up front, which makes each one's Element as
// it is asked for: a loop over a large result holds one Element at a time
// rather than all of them, and reuses its memory. It keeps the document
// alive, as the Elements do.
struct NodeIteratorObject {
    PyObject_HEAD PyElement like;
    std::vector<NodeIndex>* nodes;
    std::size_t next;
};

void node_iterator_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<NodeIteratorObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    delete object->nodes;
    PyObject* owner = object->like.owner;
    type->tp_free(self);
    Py_DECREF(owner);
    Py_DECREF(type);
}

PyObject* node_iterator_next(PyObject* self) {
    auto* object = reinterpret_cast<NodeIteratorObject*>(self);
    if (object->next >= object->nodes->size()) return nullptr;  // the end: StopIteration
    PyElement e = object->like;
    e.index = (*object->nodes)[object->next++];
    return new_element(e);
}

py::object make_iterator_type() {
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&node_iterator_dealloc)},
        {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(&node_iterator_next)},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_vantrove.ElementIterator", static_cast<int>(sizeof(NodeIteratorObject)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(type);
}

// An iterator over Elements like `like`, one per node, in order.
template <class Nodes>
py::typing::Iterator<PyElement> iterate(const PyElement& like, Nodes&& nodes) {
    auto* type = reinterpret_cast<PyTypeObject*>(document_of(like).types.iterator.ptr());
    auto held = std::make_unique<std::vector<NodeIndex>>(std::forward<Nodes>(nodes));
    NodeIteratorObject* object = PyObject_New(NodeIteratorObject, type);
    if (object == nullptr) throw_python_error();
    object->like = like;
    object->nodes = held.release();
    object->next = 0;
    Py_INCREF(like.owner);
    return py::reinterpret_steal<py::typing::Iterator<PyElement>>(reinterpret_cast<PyObject*>(object));
}

py::typing::Iterator<PyElement> element_iterfind(const PyElement& e, const XmlText& path,
                                                 const NamespaceArg& namespaces) {
    return iterate(e, select_path(e, element_path(path, namespaces)));
}

py::typing::Iterator<PyElement> element_iter(const PyElement& e, const std::optional<std::string>& tag) {
    const xpath::ElementPathQuery query = xpath::translate_element_iter(tag ? *tag : std::string("*"));
    return iterate(e, select_path(e, query));
}

// The Element methods behind Python's operators: C++ errors become Python
// exceptions here, as pybind11 does for bound functions.
template <class Result, class Work>
Result guarded(Result failed, Work&& work) {
    try {
        return work();
    } catch (...) {
        py::detail::try_translate_exceptions();
        return failed;
    }
}

PyObject* element_richcompare(PyObject* a, PyObject* b, int op) {
    const PyElement* x = element_of(a);
    const PyElement* y = element_of(b);
    if (x == nullptr || y == nullptr || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = x->doc == y->doc && x->index == y->index;
    return PyBool_FromLong(same == (op == Py_EQ) ? 1 : 0);
}

Py_hash_t element_hash(PyObject* self) {
    const PyElement& e = *element_of(self);
    const auto mixed = static_cast<std::uint64_t>(Py_HashPointer(e.doc)) ^ (e.index * 0x9E3779B97F4A7C15ull);
    const auto hash = static_cast<Py_hash_t>(mixed);
    return hash == -1 ? -2 : hash;
}

Py_ssize_t element_length(PyObject* self) {
    return guarded<Py_ssize_t>(-1, [&] {
        Py_ssize_t count = 0;
        for_each_child_element(*element_of(self), [&](NodeIndex) { ++count; });
        return count;
    });
}

PyObject* element_subscript(PyObject* self, PyObject* key) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyElement e = *element_of(self);
        const std::vector<NodeIndex> children = child_elements(e);
        const auto count = static_cast<Py_ssize_t>(children.size());
        if (PySlice_Check(key)) {
            Py_ssize_t start = 0, stop = 0, step = 0;
            if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
            const Py_ssize_t length = PySlice_AdjustIndices(count, &start, &stop, step);
            std::vector<NodeIndex> chosen;
            chosen.reserve(static_cast<std::size_t>(length));
            for (Py_ssize_t i = 0; i < length; ++i)
                chosen.push_back(children[static_cast<std::size_t>(start + i * step)]);
            return element_list(e, chosen).release().ptr();
        }
        if (!PyIndex_Check(key)) {
            PyErr_Format(PyExc_TypeError, "Element indices must be integers or slices, not %s", Py_TYPE(key)->tp_name);
            return nullptr;
        }
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) return nullptr;
        if (i < 0) i += count;
        if (i < 0 || i >= count) {
            PyErr_SetString(PyExc_IndexError, "child index out of range");
            return nullptr;
        }
        e.index = children[static_cast<std::size_t>(i)];
        return new_element(e);
    });
}

PyObject* element_iterate(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        const PyElement& e = *element_of(self);
        return iterate(e, child_elements(e)).release().ptr();
    });
}

// An element is true even without children: `if element:` tests that there
// is one, as ElementTree is moving to.
int element_bool(PyObject*) { return 1; }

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

constexpr const char* element_doc =
    R"(A node of a Document: an element, or a text or attribute node from an XPath result.

Elements come from a Document (root, xpath results) and from other elements;
Element() raises TypeError. An element keeps its document alive. Two reads of
the same node give distinct objects that compare equal and hash alike;
elements of different documents are never equal, and there is no ordering.

Besides its own members it follows ElementTree's and lxml's element protocol:
len(), indexing, slicing and iteration over the child elements, tag, attrib,
get(), getparent(), iter(), find(), findall(), findtext(), iterfind() and
sourceline. An element is always true, children or not. Elements pickle with
their document.)";

// The Element class: no constructor, no dynamic attributes, weak references
// allowed, subclassable. Its properties are defined here, its methods by
// ElementClass below.
py::object make_element_type() {
    static PyMemberDef members[] = {
        {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(ElementObject, weakrefs), Py_READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    static PyGetSetDef properties[] = {
        {"name", element_getter<element_name>, nullptr,
         "The tag name as written, prefix included; '' for a text node and for the document node.", nullptr},
        {"tag", element_getter<element_name>, nullptr, "The same as name, under ElementTree's name for it.", nullptr},
        {"text", element_getter<element_text>, nullptr,
         "All text below the element, in document order (XPath's string-value; ElementTree's .text is only the "
         "text before the first child). A text node's own text; '' for an attribute node.",
         nullptr},
        {"attrs", element_getter<element_attrs>, nullptr,
         "The attributes as a dict, in document order; a new dict on each read: changing it does not change the "
         "document.",
         nullptr},
        {"attrib", element_getter<element_attrib>, nullptr,
         "The attributes as a read-only mapping (types.MappingProxyType): assigning to it raises TypeError.", nullptr},
        {"children", element_getter<element_children>, nullptr,
         "The child elements (text and comments left out); a new list on each read: changing it does not change "
         "the document.",
         nullptr},
        {"sourceline", element_getter<element_sourceline>, nullptr,
         "The 1-based line of the source on which the node starts (for an element, its start tag), counting LF, "
         "CR LF and a lone CR as line ends; None for the document node. Lines are counted in the text as parsed: "
         "input in another encoding is counted after its conversion to UTF-8, which keeps every line end.",
         nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(element_doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&element_dealloc)},
        {Py_tp_members, members},
        {Py_tp_getset, properties},
        {Py_tp_richcompare, reinterpret_cast<void*>(&element_richcompare)},
        {Py_tp_hash, reinterpret_cast<void*>(&element_hash)},
        {Py_tp_iter, reinterpret_cast<void*>(&element_iterate)},
        {Py_mp_length, reinterpret_cast<void*>(&element_length)},
        {Py_sq_length, reinterpret_cast<void*>(&element_length)},
        {Py_mp_subscript, reinterpret_cast<void*>(&element_subscript)},
        {Py_nb_bool, reinterpret_cast<void*>(&element_bool)},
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
    py::class_<PyDocument> document(m, "Document", vantrove::document_doc,
                                    py::custom_type_setup(&vantrove::check_allocations));
    const vantrove::ResultTypes types{vantrove::make_element_type(), vantrove::make_iterator_type()};
    m.attr("Element") = types.element;
    vantrove::ElementClass element(types.element);

    // The module's one piece of shared state: the memory of freed documents'
    // tables, kept (bounded, thread-safe) for the next parse. Every parsing
    // entry point holds it, and so does every document until it is freed.
    const TableMemory memory = std::make_shared<vantrove::TableMemoryCache>();
    const auto make_document = [memory, types](vantrove::XmlSource xml, bool unescape, bool comments) {
        return vantrove::make_document(std::move(xml), unescape, comments, memory, types);
    };

    document.def(py::init(make_document), py::arg("xml"), py::kw_only(), py::arg("unescape") = false,
                 py::arg("comments") = false, "Parse xml into a document, as parse() does.");
    document.def_property_readonly("root", &vantrove::root_of,
                                   "The first top-level element; for a text without elements, an Element whose "
                                   "members are all empty.");
    document.def("xpath", &vantrove::document_xpath, py::arg("query"), py::pos_only(), py::kw_only(),
                 py::arg("namespaces") = py::none(), vantrove::document_xpath_doc);
    document.def("xpath_string", &vantrove::document_xpath_string, py::arg("query"), py::pos_only(), py::kw_only(),
                 py::arg("namespaces") = py::none(),
                 "XPath's string() of the query's value: the first selected node's string-value, '' when nothing "
                 "is selected.\n\n"
                 "namespaces: a mapping of prefixes to namespace URIs, as for xpath().");
    document.def("evaluate", &vantrove::document_evaluate, py::arg("expr"), py::pos_only(), py::kw_only(),
                 py::arg("namespaces") = py::none(),
                 "Evaluate an XPath 1.0 expression: float, str, bool, or a list of Elements for a node-set.\n\n"
                 "namespaces: a mapping of prefixes to namespace URIs, as for xpath().");
    document.def(
        "to_xml",
        [](const PyDocument& self, bool pretty) {
            return vantrove::decode_utf8(
                vantrove::unlocked([&] { return vantrove::write_document(self.doc, pretty); }));
        },
        py::arg("pretty") = true,
        "The document as XML text with a declaration, indented by two spaces per level unless pretty=False.");
    document.def_property_readonly(
        "element_count", [](const PyDocument& self) { return vantrove::count_elements(self.doc); },
        "The number of elements in the document, top-level ones after the first included.");
    // A document never changes, so a copy is the document itself.
    document.def(
        "__copy__", [](py::object self) { return self; },
        "The document itself: a document is immutable, so a copy may share it.");
    document.def(
        "__deepcopy__", [](py::object self, const py::object&) { return self; }, py::arg("memo"),
        "The document itself: a document is immutable, so a copy may share it.");
    document.def(py::pickle(&vantrove::document_state,
                            [memory, types](const py::tuple& state) {
                                return vantrove::document_from_state(state, memory, types);
                            }),
                 "A pickled document holds its text and options and is parsed again when loaded.");

    // name, tag, text, attrs, attrib, children and sourceline come with the
    // class, and so do len(), indexing, iteration, == and hash().
    element.def("attr", &vantrove::element_attr, py::arg("name"), py::pos_only(),
                "The value of the first attribute of that name (as written, prefix included), '' when missing.");
    element.def("get", &vantrove::element_get, py::arg("name"), py::pos_only(), py::arg("default") = py::none(),
                "The value of the first attribute of that name, or default when there is none.");
    element.def("getparent", &vantrove::element_getparent,
                "The parent element; None for a top-level element. The owner element of an attribute node.");
    element.def("iter", &vantrove::element_iter, py::arg("tag") = py::none(),
                "An iterator over this element and its descendants in document order whose tag is tag (every "
                "element for None or '*'; '{*}name' for name in any namespace).");
    element.def("find", &vantrove::element_find, py::arg("path"), py::arg("namespaces") = py::none(),
                "The first element that an ElementTree path selects, or None. SyntaxError for an invalid path.");
    element.def("findall", &vantrove::element_findall, py::arg("path"), py::arg("namespaces") = py::none(),
                "The elements that an ElementTree path selects, in document order: tag, *, ., .., //, [@attr], "
                "[@attr='v'], [tag], [tag='text'], [.='text'], [n], [last()], [last()-n], {uri}tag, prefix:tag "
                "with namespaces (a prefix to URI dict; '' for unprefixed tags). A prefix not in namespaces is "
                "kept as written. SyntaxError for an invalid path.");
    element.def("findtext", &vantrove::element_findtext, py::arg("path"), py::arg("default") = py::none(),
                py::arg("namespaces") = py::none(),
                "The text (all text below it) of the first element that a path selects, or default when there is "
                "none.");
    element.def("iterfind", &vantrove::element_iterfind, py::arg("path"), py::arg("namespaces") = py::none(),
                "An iterator over the elements that a path selects, as findall() gives them.");
    element.def("xpath", &vantrove::element_xpath, py::arg("query"), py::pos_only(), py::kw_only(),
                py::arg("namespaces") = py::none(),
                "The nodes an XPath 1.0 query selects with this element as context, in document order; a leading "
                "/ or // stays inside the element.\n\n"
                "namespaces: a mapping of prefixes to namespace URIs, as for Document.xpath().");
    element.def("evaluate", &vantrove::element_evaluate, py::arg("expr"), py::pos_only(), py::kw_only(),
                py::arg("namespaces") = py::none(),
                "Evaluate an XPath 1.0 expression from this element: float, str, bool, or a list of Elements.\n\n"
                "namespaces: a mapping of prefixes to namespace URIs, as for Document.xpath().");
    element.def(
        "to_xml",
        [](const PyElement& e, bool pretty) {
            return vantrove::decode_utf8(
                vantrove::unlocked([&] { return vantrove::write_element(*e.doc, e.index, pretty); }));
        },
        py::arg("pretty") = true, "The element and its content as XML text, without a declaration.");
    element.def("__repr__", &vantrove::element_repr, "<Element 'name'>");

    // Elements pickle as their document and the node's place in it; a document
    // parsed again from the same text and options has the same places.
    m.def("_element", &vantrove::element_at, py::arg("document"), py::arg("index"), py::pos_only(),
          "The node at index of document (for unpickling elements).");
    const py::object element_at = m.attr("_element");
    element.def(
        "__reduce__",
        [element_at](const PyElement& e) {
            return py::make_tuple(element_at, py::make_tuple(py::handle(e.owner), e.index));
        },
        "Pickles the element as its document and its place in it.");

    m.def(
        "parse_span",
        [make_document](const py::bytes& data, std::size_t start, std::size_t stop, bool unescape, bool comments) {
            // Bytes are immutable: the document borrows the span in place.
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
            if (start > stop || stop > size) throw py::value_error("the span is not inside the bytes");
            vantrove::XmlSource text;
            text.keeper = data;
            text.data = PyBytes_AS_STRING(data.ptr()) + start;
            text.size = stop - start;
            return make_document(std::move(text), unescape, comments);
        },
        py::arg("data"), py::arg("start"), py::arg("stop"), py::kw_only(), py::arg("unescape") = false,
        py::arg("comments") = false, "Parse bytes [start, stop) of `data` into a Document, without a copy.");
    m.def("parse", make_document, py::arg("xml"), py::kw_only(), py::arg("unescape") = false,
          py::arg("comments") = false, vantrove::parse_doc);
    m.def(
        "parse_file",
        [memory, types](const vantrove::FilePath& path, bool unescape, bool comments) {
            return vantrove::load_document_file(path, unescape, comments, memory, types);
        },
        py::arg("path"), py::kw_only(), py::arg("unescape") = false, py::arg("comments") = false,
        "Parse an XML file into a Document. path is a str, bytes or os.PathLike.");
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
