"""validate(xml, strict=True) through Python: the binding's behaviour, the
problems a new user meets, and agreement with lxml on mutated documents.
The rule-by-rule tables are in tests/cpp/test_strict_checker.cpp."""

import pathlib
import random
import sys

import pytest

from _vantrove import validate

lxml_etree = pytest.importorskip("lxml.etree")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import strict_mutations  # noqa: E402


# Broken files that the nesting check passes and every XML parser rejects,
# each with the first message of the strict check.
@pytest.mark.parametrize(
    "xml, first",
    [
        ("", "line 1, column 1: no root element"),
        ("plain text", "line 1, column 1: text before the root element"),
        ("<a b=1/>", 'line 1, column 6: value of attribute "b" in <a> is not quoted'),
        ('<a x="1" x="2"/>', 'line 1, column 10: attribute "x" appears twice in <a>'),
        ("<1a/>", 'line 1, column 1: "<" not followed by a name'),
        ("<a>&undefined;</a>", 'line 1, column 4: entity "undefined" is not declared'),
        ("<a/><b/>", "line 1, column 5: second root element <b>"),
        ("<a/>\ntext", "line 2, column 1: text after the root element"),
        ("<a><!-- x -- y --></a>", 'line 1, column 11: comment contains "--"'),
        ("<a>\x01</a>", "line 1, column 4: character U+0001 is not allowed in XML"),
        (b"<a>\xff</a>", "line 1, column 4: invalid UTF-8 byte 0xFF"),
    ],
)
def test_strict_reports_what_nesting_misses(xml, first):
    assert validate(xml) == []
    messages = validate(xml, strict=True)
    assert messages[0] == first


@pytest.mark.parametrize(
    "xml",
    [
        '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE r [<!ENTITY e "<f>x</f>"><!ENTITY v "x">]>\n<r a="&v;">&e;</r>\n',
        "<r>caf\u00e9 \u4e2d &#x1F600; <![CDATA[<not a tag>]]><?pi x?><!-- c --></r>",
        '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "x.dtd"><html>&nbsp;</html>',
    ],
)
def test_strict_accepts_well_formed_text(xml):
    assert validate(xml, strict=True) == []
    assert validate(xml.encode(), strict=True) == []


def test_strict_is_keyword_only_and_off_by_default():
    assert validate("<a/>trailing") == []
    assert validate(xml="<a/>trailing", strict=True) == ["line 1, column 5: text after the root element"]
    with pytest.raises(TypeError):
        validate("<a/>", True)


@pytest.mark.parametrize(
    "encoding, mark",
    [
        ("utf-16-le", b"\xff\xfe"),
        ("utf-16-be", b"\xfe\xff"),
        ("utf-32-le", b"\xff\xfe\x00\x00"),
        ("utf-32-be", b"\x00\x00\xfe\xff"),
    ],
)
def test_wide_encodings_with_a_byte_order_mark(encoding, mark):
    text = "<?xml version='1.0' encoding='UTF-16'?>\n<r a='\u00e9'>\u4e2d\U0001f600</r>\n"
    assert validate(mark + text.encode(encoding), strict=True) == []
    broken = mark + text.replace("</r>", "</q>").encode(encoding)
    assert validate(broken, strict=True) == ["line 2, column 12: end tag </q> does not match start tag <r>"]


# Messages quote input; bytes that are not UTF-8 come out as \xNN, so no
# input makes validate raise.
@pytest.mark.parametrize(
    "xml, messages",
    [
        (b"<a\xff/>", ["line 1, column 3: unexpected byte 0xFF in start tag <a>"]),
        (
            b"<?xml version='1.0' encoding='latin1'?><r\xe9></q>",
            ["line 1, column 44: end tag </q> does not match start tag <r\\xe9>"],
        ),
    ],
)
def test_strict_messages_escape_bytes(xml, messages):
    assert validate(xml, strict=True) == messages


def test_a_str_is_text_whatever_it_declares():
    text = "<?xml version='1.0' encoding='ISO-8859-1'?><caf\u00e9>\u00e9</caf\u00e9>"
    assert validate(text, strict=True) == []
    assert validate(text.encode("latin-1"), strict=True) == []
    assert validate(text.encode("utf-8"), strict=True) != []  # UTF-8 bytes read as declared


def test_validate_never_raises_on_any_bytes():
    rng = random.Random(7)
    alphabet = b"<>/!?-&;#x=\"' []abc\x00\x80\xc3\xa9\xff\xfe\xed\xa0"
    for _ in range(2000):
        data = bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
        for strict in (False, True):
            messages = validate(data, strict=strict)
            assert all(isinstance(m, str) for m in messages)


def test_messages_are_capped():
    messages = validate("<r>" + "\x01" * 150 + "</r>", strict=True)
    assert len(messages) == 101
    assert messages[-1] == "50 more problems not listed"


def test_real_files_that_lxml_accepts_are_well_formed():
    """Every XML file of at most 64 KiB that this machine's Debian packages
    install under /usr/share and lxml accepts; the strict check must accept
    it too."""
    documents = strict_mutations.real_documents()
    if not documents:
        pytest.skip("no XML files installed under /usr/share")
    rejected = {path: validate(data, strict=True)[:1] for path, data in documents if validate(data, strict=True)}
    assert rejected == {}


def test_mutants_agree_with_lxml():
    """A few thousand mutants of generated and real documents (one byte
    changed or one span deleted): the strict verdict equals lxml's, or the
    disagreement falls in one of the explained classes of
    tools/strict_mutations.py. The full run: tools/strict_mutations.py."""
    seeds = strict_mutations.seed_documents(generated=60, seed=3)
    report = strict_mutations.compare(seeds, 3000, seed=3)
    unexplained = [(name, how, ours.message, theirs.message) for name, how, ours, theirs, _ in report.unexplained]
    assert unexplained == []
    assert report.agreements > 0.95 * report.mutants
