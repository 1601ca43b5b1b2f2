"""Fixtures of pandas' read_xml tests: the documents they describe, written at test time.

pandas' wheel ships its tests but not their data files, so each file is
rebuilt here from what the tests expect of it.
"""

import uuid

import pytest

pd = pytest.importorskip("pandas")

BOOKS = """\
<?xml version='1.0' encoding='utf-8'?>
<bookstore>
  <book category="cooking">
    <title lang="en">Everyday Italian</title>
    <author>Giada De Laurentiis</author>
    <year>2005</year>
    <price>30.00</price>
  </book>
  <book category="children">
    <title lang="en">Harry Potter</title>
    <author>J K. Rowling</author>
    <year>2005</year>
    <price>29.99</price>
  </book>
  <book category="web">
    <title lang="en">Learning XML</title>
    <author>Erik T. Ray</author>
    <year>2003</year>
    <price>39.95</price>
  </book>
</bookstore>
"""

# Rows of 問 and 答 (or `a`), one answer running over two lines.
DOC_CH_UTF = """\
<?xml version="1.0" encoding="UTF-8"?>
<論>
  <對>
    <問>問  若箇是邪而言破邪 何者是正而道(Sorry, this is Big5 only)申正</問>
    <答>答  邪既無量 正亦多途  大略為言不出二種 謂有得與無得 有得是邪須破 無得是正須申
\t\t故</答>
  </對>
  <對>
    <問>問 既破有得申無得 亦應但破性執申假名以不</問>
    <a>答 性執是有得 假名是無得  今破有得申無得 即是破性執申假名也</a>
  </對>
  <對>
    <問>問 既破性申假 亦應但破有申無 若有無兩洗 亦應性假雙破耶</問>
    <答>答  不例  有無皆是性 所以須雙破 既分性假異 故有破不破</答>
  </對>
</論>
"""

# Declared UTF-8 but written in ISO-8859-1: read right only with encoding="ISO-8859-1".
BABY_NAMES = """\
<?xml version='1.0' encoding='utf-8'?>
<data>
  <row><rank>1</rank><malename>José</malename><femalename>Sofía</femalename></row>
  <row><rank>2</rank><malename>Luis</malename><femalename>Valentina</femalename></row>
  <row><rank>3</rank><malename>Carlos</malename><femalename>Isabella</femalename></row>
  <row><rank>4</rank><malename>Juan</malename><femalename>Camila</femalename></row>
  <row><rank>5</rank><malename>Jorge</malename><femalename>Valeria</femalename></row>
  <row><rank>6</rank><malename>Pedro</malename><femalename>Mariana</femalename></row>
  <row><rank>7</rank><malename>Jesús</malename><femalename>Gabriela</femalename></row>
  <row><rank>8</rank><malename>Manuel</malename><femalename>Sara</femalename></row>
</data>
"""

_COORDINATES = [
    "-87.77678526964958,41.8708863930319,0 -87.77826234150609,41.87097820122218,0",
    "-87.65758750947528,41.96427269188822,0 -87.65802133507393,41.96581929055245,0",
    "-87.65492939166126,41.95377494531437,0 -87.65557043199591,41.95376544118533,0",
    "-87.65362593118043,41.94742799535678,0 -87.65363554415794,41.94819886386848,0",
    "-87.65345391792157,41.94217681262115,0 -87.65342448305786,41.94237224420864,0",
]
_LINES = ["Blue Line (Forest Park)"] + ["Red, Purple Line"] * 4

# KML in its default namespace: placemarks whose line strings a stylesheet flattens.
CTA_RAIL_LINES = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<kml xmlns="http://www.opengis.net/kml/2.2">\n  <Document>\n    <name>CTA rail lines</name>\n'
    + "".join(
        f'    <Placemark id="ID_{n + 1:05d}">\n'
        f"      <name>{line}</name>\n"
        f"      <description><![CDATA[<b>{line}</b>]]></description>\n"
        "      <styleUrl>#LineStyle01</styleUrl>\n"
        "      <MultiGeometry>\n        <LineString>\n"
        "          <extrude>0</extrude>\n          <altitudeMode>clampedToGround</altitudeMode>\n"
        f"          <coordinates>{coordinates}</coordinates>\n"
        "        </LineString>\n      </MultiGeometry>\n    </Placemark>\n"
        for n, (line, coordinates) in enumerate(zip(_LINES, _COORDINATES))
    )
    + "  </Document>\n</kml>\n"
)

# The frame the flattening stylesheet gives of CTA_RAIL_LINES.
DF_KML = pd.DataFrame(
    {
        "id": [f"ID_{n + 1:05d}" for n in range(5)],
        "name": _LINES,
        "styleUrl": ["#LineStyle01"] * 5,
        "extrude": [0] * 5,
        "altitudeMode": ["clampedToGround"] * 5,
        "coordinates": _COORDINATES,
    }
)

FLATTEN_DOC_XSL = """\
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                              xmlns:k="http://www.opengis.net/kml/2.2">
    <xsl:output method="xml" omit-xml-declaration="yes" indent="yes"/>
    <xsl:strip-space elements="*"/>

    <xsl:template match="node()|@*">
     <xsl:copy>
       <xsl:apply-templates select="node()|@*"/>
     </xsl:copy>
    </xsl:template>

    <xsl:template match="k:MultiGeometry|k:LineString">
        <xsl:apply-templates select='*'/>
    </xsl:template>

    <xsl:template match="k:description|k:Snippet|k:Style"/>
</xsl:stylesheet>
"""


def _write(folder, name, data):
    path = folder / name
    if isinstance(data, bytes):
        path.write_bytes(data)
    else:
        path.write_text(data, encoding="utf-8")
    return str(path)


@pytest.fixture
def xml_data_path(tmp_path):
    folder = tmp_path / "xml-data"
    folder.mkdir()
    return folder


@pytest.fixture
def xml_books(xml_data_path):
    return _write(xml_data_path, "books.xml", BOOKS)


@pytest.fixture
def xml_doc_ch_utf(xml_data_path):
    return _write(xml_data_path, "doc_ch_utf.xml", DOC_CH_UTF)


@pytest.fixture
def xml_baby_names(xml_data_path):
    return _write(xml_data_path, "baby_names.xml", BABY_NAMES.encode("iso-8859-1"))


@pytest.fixture
def kml_cta_rail_lines(xml_data_path):
    return _write(xml_data_path, "cta_rail_lines.kml", CTA_RAIL_LINES)


@pytest.fixture
def xsl_flatten_doc(xml_data_path):
    return _write(xml_data_path, "flatten_doc.xsl", FLATTEN_DOC_XSL)


@pytest.fixture
def temp_file(tmp_path):
    path = tmp_path / str(uuid.uuid4())
    path.touch()
    return path


@pytest.fixture(params=[None, "gzip", "bz2", "zip", "xz", "tar", "zstd"])
def compression(request):
    return request.param


@pytest.fixture(params=["gzip", "bz2", "zip", "xz", "tar", "zstd"])
def compression_only(request):
    return request.param


@pytest.fixture(params=["python", "pyarrow"])
def string_storage(request):
    return request.param


@pytest.fixture(params=["numpy_nullable", "pyarrow"])
def dtype_backend(request):
    return request.param


@pytest.fixture(params=["rb", "r"])
def mode(request):
    return request.param
