"""read_field_columns and RecordScan, the extension's batch calls behind read_xml(fields=) and iter_records."""

import threading

import pytest

import _vantrove
import vantrove

DOC = (
    '<rows><row id="1" empty=""><a x="ax" y="">one</a><b><c>two</c> and <c>three</c></b><t><![CDATA[cd]]></t></row>'
    '<row id="2"><a>x</a><a x="second">y</a><b/><n><m k="deep"/></n></row>'
    "<row><e></e></row></rows>"
)


def reference(row, kind, query, step):
    """The value as read one row at a time through the Element API."""
    if kind == "text":
        nodes = row.xpath(query)
        return nodes[0].text if nodes else None
    if kind == "own_attribute":
        return row.attr(query) or None
    for owner in row.xpath(query) if query else (row,):
        selected = owner.xpath(step)
        if selected:
            return owner.attr(selected[0].name)
    return None


FIELDS = [
    ("text", "a", ""),
    ("text", "b", ""),  # text made of several runs
    ("text", "b/c[2]/text()", ""),
    ("text", "t", ""),
    ("text", "e", ""),  # empty: "" rather than missing
    ("text", "missing", ""),
    ("text", "@id", ""),
    ("text", "/a", ""),  # a leading / stays inside the row
    ("own_attribute", "id", ""),
    ("own_attribute", "empty", ""),
    ("attribute", "a", "@x"),
    ("attribute", "a", "@y"),  # empty, but there: ""
    ("attribute", ".//.", "@k"),
    ("attribute", "", "@*"),
    ("attribute", "nothing", "@x"),
]


def test_columns_match_the_element_api_row_by_row():
    rows = vantrove.parse(DOC).xpath("//row")
    columns = _vantrove.read_field_columns(rows, FIELDS)
    assert len(columns) == len(FIELDS)
    for (kind, query, step), column in zip(FIELDS, columns):
        assert column == [reference(row, kind, query, step) for row in rows], (kind, query, step)
    assert columns[1][0] == "two and three"


def test_rows_of_several_documents_and_no_rows():
    first = vantrove.parse("<r><p><v>1</v></p></r>")
    second = vantrove.parse("<r><p><v>2</v></p><p/></r>")
    rows = first.xpath("//p") + second.xpath("//p") + first.xpath("//p")
    del first, second  # the rows keep their documents
    assert _vantrove.read_field_columns(rows, [("text", "v", "")]) == [["1", "2", None, "1"]]
    assert _vantrove.read_field_columns([], [("text", "v", ""), ("text", "count(", "")]) == [[], []]


@pytest.mark.parametrize(
    "rows, fields, error, match",
    [
        (["<p/>"], [("text", "v", "")], TypeError, "Elements"),
        (None, [("text", "count(v)", "")], ValueError, "gives a number, not a node-set"),
        (None, [("attribute", "v[", "@x")], ValueError, None),
        (None, [("nodes", "v", "")], ValueError, "field kind"),
    ],
)
def test_errors(rows, fields, error, match):
    rows = rows if rows is not None else vantrove.parse("<r><p/></r>").xpath("//p")
    with pytest.raises(error, match=match):
        _vantrove.read_field_columns(rows, fields)


def test_record_scan_accepts_any_buffer_and_checks_its_calls():
    data = b"<r><page>1</page><page/></r>"
    for buffer in (data, bytearray(data), memoryview(data)):
        scan = _vantrove.RecordScan("page")
        assert scan.scan(buffer, True) == [(3, 17), (17, 24)]
        assert scan.done and scan.next is None and scan.truncated_at is None
    scan = _vantrove.RecordScan("page", base=100, limit=110)
    assert scan.scan(b"<page>1</page><page>2</page>          ", False) == [(0, 14)]
    assert scan.done and scan.next == 114
    scan = _vantrove.RecordScan("page")
    scan.scan(b"<r><page>1</p", False)
    assert scan.keep_from() == 3 and scan.depth == 1
    with pytest.raises(ValueError, match="keep_from"):
        scan.dropped(4)
    with pytest.raises(ValueError, match="element name"):
        _vantrove.RecordScan("a b")
    with pytest.raises(TypeError):
        scan.scan("<page/>", True)


def test_record_scans_in_threads_give_the_spans_of_one_scan():
    # The scan runs unlocked: scans of their own in several threads at once
    # agree with one scan alone.
    data = b"<r>" + b"".join(b'<page n="%d"><t>%s</t></page>' % (n, b"x" * n) for n in range(2000)) + b"</r>"
    expected = _vantrove.RecordScan("page").scan(data, True)
    results = []

    def work():
        results.append(_vantrove.RecordScan("page").scan(data, True))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 4


def test_parse_span_reads_the_span_in_place():
    data = b'junk <r a="1"><x>t</x></r> more junk'
    start = data.index(b"<r")
    stop = data.index(b" more")
    doc = _vantrove.parse_span(data, start, stop)
    del data  # the document keeps the bytes it borrows
    assert doc.to_xml(False) == vantrove.parse('<r a="1"><x>t</x></r>').to_xml(False)
    assert _vantrove.parse_span(b"<a>&amp;</a>", 0, 12, unescape=True).root.text == "&"
    for start, stop in [(5, 4), (0, 13), (13, 13)]:
        with pytest.raises(ValueError, match="span"):
            _vantrove.parse_span(b"<a>&amp;</a>", start, stop)
    with pytest.raises(TypeError):
        _vantrove.parse_span(bytearray(b"<a/>"), 0, 4)
