"""Parsing, checking, querying and writing from several threads at once.

The module lets other threads run while it parses, checks, queries and
writes, so these calls overlap for real. Every thread checks its results
against the ones computed beforehand on the main thread.
"""

import threading

import pytest

from _vantrove import Document, parse, parse_file, validate

THREADS = 4
ROUNDS = 25


def make_document(seed: int) -> str:
    items = "".join(
        f'<item id="i{seed}-{n}" cat="c{n % 5}"><name>n{n}</name><price>{(seed * 7 + n) % 100}</price>'
        f"<tag>t{n % 3}</tag>text {n} &amp; more</item>\n"
        for n in range(200)
    )
    return f'<?xml version="1.0"?>\n<root seed="{seed}">{items}<broken></root>'


QUERIES = ["//item[@cat='c3']/name", "//item[price > 50]", "//tag/..", "//name | //tag"]


def snapshot(doc: Document) -> tuple:
    """Everything the threads compare: query results, strings, output."""
    results = []
    for query in QUERIES:
        found = doc.xpath(query)
        results.append([(e.name, e.text, tuple(e.attrs.items())) for e in found])
        results.append(doc.xpath_string(query))
    root = doc.root
    return (
        doc.element_count,
        tuple(map(tuple, results)),
        [c.name for c in root.children],
        root.xpath("item[1]/name")[0].to_xml(),
        doc.to_xml(pretty=False),
        doc.to_xml(),
    )


def run_threads(work) -> None:
    """Runs work(thread_number) in THREADS threads started together; re-raises
    the first failure."""
    barrier = threading.Barrier(THREADS)
    failures: list[BaseException] = []

    def body(number: int) -> None:
        try:
            barrier.wait()
            work(number)
        except BaseException as exc:
            failures.append(exc)

    threads = [threading.Thread(target=body, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]


def test_parse_validate_and_query_in_threads(tmp_path):
    texts = [make_document(seed) for seed in range(THREADS)]
    files = []
    for seed, text in enumerate(texts):
        path = tmp_path / f"doc{seed}.xml"
        path.write_text(text)
        files.append(str(path))
    expected = [snapshot(parse(text)) for text in texts]
    expected_messages = [validate(text) for text in texts]
    assert all(messages for messages in expected_messages)  # the stray <broken> is reported
    shared = [parse(text.encode()) for text in texts]

    def work(number: int) -> None:
        for rnd in range(ROUNDS):
            seed = (number + rnd) % THREADS
            text = texts[seed]
            # Each input form: bytes and str are read in place, bytearray copied.
            inputs = (text, text.encode(), bytearray(text.encode()))
            doc = parse(inputs[rnd % 3]) if rnd % 4 else Document(inputs[rnd % 3])
            assert snapshot(doc) == expected[seed]
            assert snapshot(parse_file(files[seed])) == expected[seed]
            assert validate(inputs[rnd % 3]) == expected_messages[seed]
            # Documents shared by all threads, queried at the same time.
            assert snapshot(shared[seed]) == expected[seed]

    run_threads(work)


def test_elements_outlive_their_document_across_threads():
    # Elements made in one thread keep their document alive after the last
    # other reference is dropped in another thread.
    text = make_document(7)
    handed: list = [None] * THREADS

    def work(number: int) -> None:
        doc = parse(text)
        handed[number] = doc.xpath("//item[@cat='c1']")
        del doc

    run_threads(work)
    for found in handed:
        assert [e.attr("id") for e in found] == [f"i7-{n}" for n in range(1, 200, 5)]


def test_errors_raised_without_the_lock_reach_their_thread(tmp_path):
    # The file is read with the lock released; its failure must come back as
    # the exception of the thread that asked, with the others unaffected.
    good = tmp_path / "good.xml"
    good.write_text("<a><b/></a>")

    def work(number: int) -> None:
        for _ in range(ROUNDS):
            with pytest.raises(RuntimeError, match=f"Cannot open file: .*missing{number}"):
                parse_file(str(tmp_path / f"missing{number}.xml"))
            assert parse_file(str(good)).element_count == 2

    run_threads(work)
