"""Element members, Document.root, and element lifetimes."""

import weakref

import pytest

from _vantrove import Document, Element, parse


@pytest.mark.parametrize(
    "xml, name, text, attrs, children",
    [
        ('<a x="1" y="2"/>', "a", "", {"x": "1", "y": "2"}, []),
        ('<a x="1" x="2"/>', "a", "", {"x": "2"}, []),
        ('<a x=""/>', "a", "", {"x": ""}, []),
        ("<a>t<b/>u<c/></a>", "a", "tu", {}, ["b", "c"]),
        ("<a>x<b>y</b>z</a>", "a", "xyz", {}, ["b"]),
        ("<a>&amp;</a>", "a", "&amp;", {}, []),
        ("<a k>v</a>", "a", "v", {"k": ""}, []),
        ("", "", "", {}, []),
        ("only text", "", "", {}, []),
        ("<p:r xml:lang='en'/>", "p:r", "", {"xml:lang": "en"}, []),
    ],
)
def test_root_members(xml, name, text, attrs, children):
    root = parse(xml).root
    assert root.name == name
    assert root.text == text
    assert root.attrs == attrs
    assert list(root.attrs) == list(attrs)
    assert [c.name for c in root.children] == children


def test_attr_is_exact_and_first_wins():
    root = parse('<a x="1" y="2" x="3"/>').root
    assert root.attr("x") == "1"
    assert root.attrs["x"] == "3"
    assert root.attr("X") == ""
    assert root.attr("z") == ""
    assert root.attr(b"y") == "2"
    with pytest.raises(TypeError):
        root.attr(name="x")
    with pytest.raises(TypeError):
        root.attr(1)


def test_attrs_keep_first_position_of_duplicate_key():
    assert list(parse('<a x="1" y="2" x="3"/>').root.attrs.items()) == [("x", "3"), ("y", "2")]


@pytest.mark.parametrize(
    "xml, expected", [("<book/>", "<Element 'book'>"), ("", "<Element ''>"), ("<ns:a.b-c/>", "<Element 'ns:a.b-c'>")]
)
def test_repr(xml, expected):
    assert repr(parse(xml).root) == expected


def test_every_read_makes_new_objects_that_compare_by_node():
    doc = parse("<r><a/></r>")
    assert doc.root is not doc.root
    assert doc.root == doc.root and hash(doc.root) == hash(doc.root)
    first, second = doc.root.children, doc.root.children
    assert first is not second
    assert first[0] is not second[0]
    assert first[0] == second[0] and first[0] != doc.root
    # The same text parsed twice is two documents: their nodes never match.
    assert parse("<r><a/></r>").root != doc.root


def test_element_has_no_constructor_and_no_dynamic_attributes():
    with pytest.raises(TypeError):
        Element()
    with pytest.raises(AttributeError):
        parse("<a/>").root.extra = 1


def test_long_values_read_back_whole():
    run, value = "x" * 70000, "é" * 35001  # 70002 bytes: a cut would split a character
    root = parse(f'<r a="{value}">{run}</r>').root
    assert root.text == run
    assert root.attr("a") == value
    assert root.attrs == {"a": value}


def test_elements_outlive_their_document_variable(collect):
    root = parse("<r><a k='v'>t</a></r>").root
    child = root.children[0]
    collect()
    # Allocate over any freed memory before reading through the elements.
    junk = [parse("<x>" + "y" * 1000 + "</x>") for _ in range(50)]
    assert root.name == "r"
    assert child.name == "a" and child.attrs == {"k": "v"} and child.text == "t"
    del junk


def test_document_is_freed_with_its_last_element(collect):
    doc = Document("<r><a/></r>")
    ref = weakref.ref(doc)
    child = doc.root.children[0]
    del doc
    collect()
    assert ref() is not None
    assert child.name == "a"
    del child
    collect()
    assert ref() is None


def test_document_without_elements_is_freed(collect):
    doc = parse("<r/>")
    ref = weakref.ref(doc)
    del doc
    collect()
    assert ref() is None


def test_elements_made_in_bulk_are_whole_elements(collect):
    doc = parse("<r>" + "<a k='1'>t</a>" * 1000 + "</r>")
    ref = weakref.ref(doc)
    found = doc.xpath("//a")
    kids = doc.root.children
    del doc
    collect()
    assert len(found) == len(kids) == 1000
    assert all(type(e) is Element for e in found + kids)
    assert len({id(e) for e in found + kids}) == 2000
    assert found[10].attrs == {"k": "1"} and kids[999].text == "t" and repr(found[0]) == "<Element 'a'>"
    assert found[3].xpath("..")[0].name == "r"
    assert found[3].xpath("..")[0].children[3].attr("k") == "1"
    del found
    collect()
    assert ref() is not None
    del kids
    collect()
    assert ref() is None


def test_element_objects_take_weak_references_and_pickle_with_their_document():
    import pickle

    doc = parse("<r><a/></r>")
    child = doc.root.children[0]
    ref = weakref.ref(child)
    assert ref() is child
    assert pickle.loads(pickle.dumps(child)).getparent().name == "r"
    del child
    assert ref() is None


def test_element_class_can_be_subclassed_but_not_instantiated():
    class Sub(Element):
        pass

    with pytest.raises(TypeError):
        Sub()
    assert type(parse("<a/>").root) is Element
