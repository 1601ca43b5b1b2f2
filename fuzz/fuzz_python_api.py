"""Fuzzes the Python surface: _vantrove's functions and every member of what
they return, vantrove.read_xml and the command line.

Input: one byte of switches, then the document, then up to four queries, the
parts separated by NUL bytes. Run under the ASan build of the extension with
the ASan runtime preloaded (`make fuzz-python`); arguments after the script
go to libFuzzer.

Beyond crashes, a broken promise raises and is reported like one:
- a document given as str, as its UTF-8 bytes or as a bytearray is one table
  (unless the bytes name another encoding);
- members read straight from a table made from a str never fail to decode;
- a document written out and read back has the same elements below its root;
- calls fail only with the documented errors.
"""

import contextlib
import io
import os
import re
import sys
import tempfile

import atheris

with atheris.instrument_imports():
    import _vantrove
    import vantrove
    from vantrove import cli

# Switches, the first byte: six bits, then two that choose what else reads
# the document (both are slow, so each gets a quarter of the inputs).
AS_BYTES, AS_BYTEARRAY, PRETTY, UNESCAPE, COMMENTS, STRICT = (1 << n for n in range(6))
READ_XML, COMMAND_LINE = 1 << 6, 2 << 6
ALSO = 3 << 6

MAX_QUERIES = 4
MAX_ELEMENTS = 64  # elements whose every member is read, per input
SMALL = "<r><a>x</a></r>"


def keyword_accepted(function, keyword):
    """Whether `function` takes `keyword`: keywords arrive in later versions."""
    try:
        function(SMALL, **{keyword: True})
    except TypeError:
        return False
    return True


PARSE_KEYWORDS = [k for k in ("unescape", "comments") if keyword_accepted(_vantrove.parse, k)]
VALIDATE_KEYWORDS = [k for k in ("strict",) if keyword_accepted(_vantrove.validate, k)]
DOCUMENT_EVALUATE = hasattr(_vantrove.Document, "evaluate")
ELEMENT_EVALUATE = hasattr(_vantrove.Element, "evaluate")

# A query may be nested too deeply or (in later versions) malformed: ValueError.
# A result cut inside a multi-byte character, or taken from bytes that are not
# UTF-8, fails to decode: UnicodeDecodeError, itself a ValueError. A query may
# also ask for more than memory holds.
QUERY_ERRORS = (ValueError, MemoryError)


class Broken(AssertionError):
    """A promise of the API does not hold for this input."""


def check(condition, what):
    if not condition:
        raise Broken(what)


def parse_keywords(switches):
    chosen = {"unescape": bool(switches & UNESCAPE), "comments": bool(switches & COMMENTS)}
    return {k: chosen[k] for k in PARSE_KEYWORDS}


def split_input(data):
    switches = data[0] if data else 0
    parts = data[1:].split(b"\0")
    return switches, parts[0], parts[1 : 1 + MAX_QUERIES]


def read_element(element, from_str, pretty):
    """Every member of one element; returns its name."""
    try:
        name = element.name
        text = element.text
        attrs = element.attrs
        for key in attrs:
            # The first of same-named attributes; attrs holds the last one's value.
            check(isinstance(element.attr(key), str), "attr")
        # No attribute name holds a space, so this one is missing whatever
        # the input (the fuzzer learns any name it is compared with).
        check(element.attr("no such name") == "", "attr() of a missing name is not empty")
        element.to_xml(pretty)
        check(repr(element) == f"<Element '{name}'>", "repr")
        check(isinstance(text, str), "text")
        return name
    except UnicodeDecodeError:
        check(not from_str, "a member of a document made from a str failed to decode")
        return None


def walk(document, from_str, pretty):
    """Names of the elements, pre-order through `children`, up to MAX_ELEMENTS."""
    names = []
    pending = [document.root]
    while pending and len(names) < MAX_ELEMENTS:
        element = pending.pop()
        names.append(read_element(element, from_str, pretty))
        pending.extend(reversed(element.children))
    return names


def run_queries(document, queries, from_str, pretty):
    root = document.root
    for raw in queries:
        query = raw.decode("utf-8", "replace") if from_str else raw
        for run in (document.xpath, root.xpath):
            try:
                for element in run(query)[:MAX_ELEMENTS]:
                    read_element(element, from_str, pretty)
            except QUERY_ERRORS:
                pass
        try:
            check(isinstance(document.xpath_string(query), str), "xpath_string")
        except QUERY_ERRORS:
            pass
        for owner, present in ((document, DOCUMENT_EVALUATE), (root, ELEMENT_EVALUATE)):
            if present:
                try:
                    owner.evaluate(query)
                except QUERY_ERRORS:
                    pass


# Bytes are read in the encoding that a byte-order mark or the declaration
# names; a str is text already, whatever its declaration says.
DECLARED_ENCODING = re.compile(rb"\s*<\?xml[^>]*?encoding\s*=\s*[\"']\s*([^\"'\s]*)")
OTHER_ENCODING_STARTS = (b"\xff\xfe", b"\xfe\xff", b"\x00\x00\xfe\xff", b"<\x00", b"\x00<")


def read_as_utf8(raw):
    """Whether the parser takes these bytes as UTF-8, as it takes a str."""
    if raw.startswith(OTHER_ENCODING_STARTS):
        return False
    declared = DECLARED_ENCODING.match(raw.removeprefix(b"\xef\xbb\xbf"))
    return declared is None or declared.group(1).lower() in (b"utf-8", b"utf8")


def same_table(first, second, what):
    check(first.element_count == second.element_count, f"{what}: element counts differ")
    check(first.to_xml(False) == second.to_xml(False), f"{what}: written differently")


def subtree_size(element):
    size = 0
    pending = [element]
    while pending:
        size += 1
        pending.extend(pending.pop().children)
    return size


def round_trip(document, keywords, from_str):
    # A document is written from its root element: top-level elements after it are not.
    try:
        written = document.to_xml(False)
    except UnicodeDecodeError:
        check(not from_str, "to_xml of a document made from a str failed to decode")
        return
    again = _vantrove.parse(written, **keywords)
    check(subtree_size(again.root) == subtree_size(document.root), "elements lost or added by writing and reading back")


def run_validate(xml, switches, from_str):
    keywords = {k: bool(switches & STRICT) for k in VALIDATE_KEYWORDS}
    try:
        messages = _vantrove.validate(xml, **keywords)
        check(all(isinstance(m, str) for m in messages), "validate gives strings")
    except UnicodeDecodeError:
        check(not from_str, "validate of a str failed to decode its own messages")


def run_read_xml(xml, queries):
    xpath = queries[0].decode("utf-8", "replace") if queries else "./*"
    if isinstance(xml, str) and not xml.lstrip().startswith("<"):
        xml = xml.encode()  # any other str names a file
    try:
        vantrove.read_xml(xml, xpath)
    except (ValueError, LookupError, MemoryError):
        # No rows, a malformed or over-nested query, text that is not UTF-8,
        # or an encoding named by the declaration that Python does not know.
        pass


def run_command_line(xml, queries, scratch):
    path = os.path.join(scratch, "input.xml")
    with open(path, "wb") as out:
        out.write(xml)
    query = queries[0].decode("utf-8", "surrogateescape") if queries else "//*"
    commands = [["validate", path], ["stats", path], ["format", path], ["format", "--compact", path]]
    commands += [["query", *mode, "--", query, path] for mode in ([], ["--text"], ["--count"], ["--pretty"])]
    argv = commands[len(xml) % len(commands)]
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
        status = cli.main(argv)
    check(status in (0, 1, 2), f"vantrove {argv[0]} exited with {status}")


def test_one_input(data):
    switches, document_bytes, queries = split_input(data)
    keywords = parse_keywords(switches)
    pretty = bool(switches & PRETTY)
    text = document_bytes.decode("utf-8", "replace")
    from_str = not switches & (AS_BYTES | AS_BYTEARRAY)
    if switches & AS_BYTES:
        xml = document_bytes
    elif switches & AS_BYTEARRAY:
        xml = bytearray(document_bytes)
    else:
        xml = text
    try:
        document = _vantrove.parse(xml, **keywords)
    except MemoryError:
        return
    if from_str and read_as_utf8(text.encode()):
        same_table(document, _vantrove.parse(text.encode(), **keywords), "str and its UTF-8 bytes")
        same_table(document, _vantrove.parse(bytearray(text.encode()), **keywords), "str and bytearray")
    try:
        try:
            document.to_xml(pretty)
        except UnicodeDecodeError:
            check(not from_str, "to_xml of a document made from a str failed to decode")
        walk(document, from_str, pretty)
        run_queries(document, queries, from_str, pretty)
        round_trip(document, keywords, from_str)
    except MemoryError:
        pass
    run_validate(xml, switches, from_str)
    if switches & ALSO == READ_XML:
        run_read_xml(xml, queries)
    elif switches & ALSO == COMMAND_LINE:
        with tempfile.TemporaryDirectory() as scratch:
            run_command_line(document_bytes if not from_str else text.encode(), queries, scratch)


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
