"""pandas' own read_xml dtype tests (pandas/tests/io/xml/test_xml_dtypes.py), run against vantrove.read_xml.

Adapted as test_pandas_read_xml.py says: no ``parser``, and ``iterparse``
read with ``record=``.
"""

from io import StringIO

import pytest

pd = pytest.importorskip("pandas")
import pandas._testing as tm  # noqa: E402
from pandas.errors import ParserWarning  # noqa: E402

import vantrove  # noqa: E402

read_xml = vantrove.read_xml


@pytest.fixture(params=[None, "book"])
def record(request):
    """The whole document, or (pandas' iterparse) its records in chunks."""
    return request.param


def read_xml_iterparse(data, temp_file, **kwargs):
    with open(temp_file, "w", encoding="utf-8") as f:
        f.write(data)
    return read_xml(temp_file, **kwargs)


xml_types = """\
<?xml version='1.0' encoding='utf-8'?>
<data>
  <row>
    <shape>square</shape>
    <degrees>00360</degrees>
    <sides>4.0</sides>
   </row>
  <row>
    <shape>circle</shape>
    <degrees>00360</degrees>
    <sides/>
  </row>
  <row>
    <shape>triangle</shape>
    <degrees>00180</degrees>
    <sides>3.0</sides>
  </row>
</data>"""

xml_dates = """<?xml version='1.0' encoding='utf-8'?>
<data>
  <row>
    <shape>square</shape>
    <degrees>00360</degrees>
    <sides>4.0</sides>
    <date>2020-01-01</date>
   </row>
  <row>
    <shape>circle</shape>
    <degrees>00360</degrees>
    <sides/>
    <date>2021-01-01</date>
  </row>
  <row>
    <shape>triangle</shape>
    <degrees>00180</degrees>
    <sides>3.0</sides>
    <date>2022-01-01</date>
  </row>
</data>"""


# DTYPE


def test_dtype_single_str(temp_file):
    df_result = read_xml(StringIO(xml_types), dtype={"degrees": "str"})
    df_iter = read_xml_iterparse(xml_types, dtype={"degrees": "str"}, record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": ["00360", "00360", "00180"],
            "sides": [4.0, float("nan"), 3.0],
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_dtypes_all_str(temp_file):
    df_result = read_xml(StringIO(xml_dates), dtype="string")
    df_iter = read_xml_iterparse(xml_dates, dtype="string", record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": ["00360", "00360", "00180"],
            "sides": ["4.0", None, "3.0"],
            "date": ["2020-01-01", "2021-01-01", "2022-01-01"],
        },
        dtype="string",
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_dtypes_with_names(temp_file):
    df_result = read_xml(
        StringIO(xml_dates),
        names=["Col1", "Col2", "Col3", "Col4"],
        dtype={"Col2": "string", "Col3": "Int64", "Col4": "datetime64[ns]"},
    )
    df_iter = read_xml_iterparse(
        xml_dates,
        names=["Col1", "Col2", "Col3", "Col4"],
        dtype={"Col2": "string", "Col3": "Int64", "Col4": "datetime64[ns]"},
        record="row",
        temp_file=temp_file,
    )

    df_expected = pd.DataFrame(
        {
            "Col1": ["square", "circle", "triangle"],
            "Col2": pd.Series(["00360", "00360", "00180"], dtype="string"),
            "Col3": pd.Series([4.0, pd.NA, 3.0], dtype="Int64"),
            "Col4": pd.DatetimeIndex(["2020-01-01", "2021-01-01", "2022-01-01"], dtype="M8[ns]"),
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_dtype_nullable_int(temp_file):
    df_result = read_xml(StringIO(xml_types), dtype={"sides": "Int64"})
    df_iter = read_xml_iterparse(xml_types, dtype={"sides": "Int64"}, record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": [360, 360, 180],
            "sides": pd.Series([4.0, pd.NA, 3.0], dtype="Int64"),
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_dtype_float(temp_file):
    df_result = read_xml(StringIO(xml_types), dtype={"degrees": "float"})
    df_iter = read_xml_iterparse(xml_types, dtype={"degrees": "float"}, record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": pd.Series([360, 360, 180]).astype("float"),
            "sides": [4.0, float("nan"), 3.0],
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_wrong_dtype(xml_books, record):
    with pytest.raises(ValueError, match=("Unable to parse string 'Everyday Italian' at position 0")):
        read_xml(xml_books, dtype={"title": "Int64"}, record=record)


def test_both_dtype_converters(temp_file):
    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": ["00360", "00360", "00180"],
            "sides": [4.0, float("nan"), 3.0],
        }
    )

    with tm.assert_produces_warning(ParserWarning, match="Both a converter and dtype"):
        df_result = read_xml(
            StringIO(xml_types),
            dtype={"degrees": "str"},
            converters={"degrees": str},
        )
        df_iter = read_xml_iterparse(
            xml_types,
            dtype={"degrees": "str"},
            converters={"degrees": str},
            record="row",
            temp_file=temp_file,
        )

        tm.assert_frame_equal(df_result, df_expected)
        tm.assert_frame_equal(df_iter, df_expected)


# CONVERTERS


def test_converters_str(temp_file):
    df_result = read_xml(StringIO(xml_types), converters={"degrees": str})
    df_iter = read_xml_iterparse(xml_types, converters={"degrees": str}, record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": ["00360", "00360", "00180"],
            "sides": [4.0, float("nan"), 3.0],
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_converters_date(temp_file):
    convert_to_datetime = lambda x: pd.to_datetime(x)  # noqa: E731
    df_result = read_xml(StringIO(xml_dates), converters={"date": convert_to_datetime})
    df_iter = read_xml_iterparse(xml_dates, converters={"date": convert_to_datetime}, record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": [360, 360, 180],
            "sides": [4.0, float("nan"), 3.0],
            "date": pd.to_datetime(["2020-01-01", "2021-01-01", "2022-01-01"]),
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_wrong_converters_type(xml_books, record):
    with pytest.raises(TypeError, match=("Type converters must be a dict or subclass")):
        read_xml(xml_books, converters={"year", str}, record=record)


def test_callable_func_converters(xml_books, record):
    with pytest.raises(TypeError, match=("'float' object is not callable")):
        read_xml(xml_books, converters={"year": 0.0}, record=record)


def test_callable_str_converters(xml_books, record):
    with pytest.raises(TypeError, match=("'str' object is not callable")):
        read_xml(xml_books, converters={"year": "float"}, record=record)


# PARSE DATES


def test_parse_dates_column_name(temp_file):
    df_result = read_xml(StringIO(xml_dates), parse_dates=["date"])
    df_iter = read_xml_iterparse(xml_dates, parse_dates=["date"], record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": [360, 360, 180],
            "sides": [4.0, float("nan"), 3.0],
            "date": pd.to_datetime(["2020-01-01", "2021-01-01", "2022-01-01"]),
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_parse_dates_column_index(temp_file):
    df_result = read_xml(StringIO(xml_dates), parse_dates=[3])
    df_iter = read_xml_iterparse(xml_dates, parse_dates=[3], record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": [360, 360, 180],
            "sides": [4.0, float("nan"), 3.0],
            "date": pd.to_datetime(["2020-01-01", "2021-01-01", "2022-01-01"]),
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_parse_dates_true(temp_file):
    df_result = read_xml(StringIO(xml_dates), parse_dates=True)

    df_iter = read_xml_iterparse(xml_dates, parse_dates=True, record="row", temp_file=temp_file)

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": [360, 360, 180],
            "sides": [4.0, float("nan"), 3.0],
            "date": ["2020-01-01", "2021-01-01", "2022-01-01"],
        }
    )

    tm.assert_frame_equal(df_result, df_expected)
    tm.assert_frame_equal(df_iter, df_expected)


def test_day_first_parse_dates(temp_file):
    xml = """\
<?xml version='1.0' encoding='utf-8'?>
<data>
  <row>
    <shape>square</shape>
    <degrees>00360</degrees>
    <sides>4.0</sides>
    <date>31/12/2020</date>
   </row>
  <row>
    <shape>circle</shape>
    <degrees>00360</degrees>
    <sides/>
    <date>31/12/2021</date>
  </row>
  <row>
    <shape>triangle</shape>
    <degrees>00180</degrees>
    <sides>3.0</sides>
    <date>31/12/2022</date>
  </row>
</data>"""

    df_expected = pd.DataFrame(
        {
            "shape": ["square", "circle", "triangle"],
            "degrees": [360, 360, 180],
            "sides": [4.0, float("nan"), 3.0],
            "date": pd.to_datetime(["2020-12-31", "2021-12-31", "2022-12-31"]),
        }
    )

    with tm.assert_produces_warning(UserWarning, match="Parsing dates in %d/%m/%Y format"):
        df_result = read_xml(StringIO(xml), parse_dates=["date"])
        df_iter = read_xml_iterparse(xml, parse_dates=["date"], record="row", temp_file=temp_file)

        tm.assert_frame_equal(df_result, df_expected)
        tm.assert_frame_equal(df_iter, df_expected)


def test_wrong_parse_dates_type(xml_books, record):
    with pytest.raises(TypeError, match="Only booleans and lists are accepted"):
        read_xml(xml_books, parse_dates={"date"}, record=record)
