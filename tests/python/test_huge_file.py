"""A file past the 4 GiB limit of one document, streamed record by record.

Slow (a minute or two): the file is written here, then read once.
"""

import shutil

import pytest

import vantrove

pytestmark = pytest.mark.slow

GiB = 1 << 30
FILE_SIZE = 4 * GiB + GiB // 2
FREE_NEEDED = 12 * GiB
CHUNK = 32 << 20
FILLER = "lorem ipsum &amp; dolor sit amet, consectetur adipiscing elit " * 64  # about 4 KiB


def peak_resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM in /proc/self/status")


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def write_dump(path):
    """Records with a number each, until the file holds FILE_SIZE bytes; returns (count, sum)."""
    count = total = written = 0
    with open(path, "w", encoding="utf-8") as out:
        out.write("<dump>\n")
        while written < FILE_SIZE:
            block = []
            for n in range(count, count + 1000):
                value = n * 7919 % 1000003
                total += value
                block.append(f'<rec id="{n}"><v>{value}</v><pad>{FILLER}</pad></rec>\n')
            count += 1000
            written += out.write("".join(block))
        out.write("</dump>\n")
    return count, total


def test_file_past_four_gib_streams_in_bounded_memory(tmp_path):
    free = shutil.disk_usage(tmp_path).free
    if free < FREE_NEEDED:
        pytest.skip(
            f"needs {FREE_NEEDED / GiB:.0f} GiB free on the disk of {tmp_path} for a 4.5 GiB file; has {free / GiB:.1f} GiB"
        )
    path = tmp_path / "huge.xml"
    try:
        count, total = write_dump(path)
        assert path.stat().st_size > FILE_SIZE
        reset_peak()
        before = peak_resident()
        seen = checksum = 0
        last_id = -1
        for record in vantrove.iter_records(path, "rec", chunk_size=CHUNK):
            seen += 1
            checksum += int(record.children[0].text)
            last_id = record.attr("id")
        grown = peak_resident() - before
        assert (seen, checksum, last_id) == (count, total, str(count - 1))
        # The whole file would be 4.5 GiB; a few chunks is what streaming holds.
        assert grown < 16 * CHUNK, f"memory grew by {grown >> 20} MiB"
    finally:
        path.unlink(missing_ok=True)
