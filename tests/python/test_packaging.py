"""The distributions: a wheel that installs and runs in a fresh environment, and
an sdist that holds what a build needs. Both build offline from the tools in the
development environment; the wheel compiles the extension once more, in a
build directory of its own so that the developer build is left alone.

Slow (a minute or two); `pytest -m "not slow"` leaves these out.
"""

import email.parser
import os
import subprocess
import sys
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

import _vantrove
import vantrove

ROOT = Path(__file__).resolve().parents[2]
CATALOG = ROOT / "examples" / "catalog.xml"
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())

pytestmark = pytest.mark.slow


def build_env():
    # Two cores are plenty and are all a shared machine can spare.
    return dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="2")


def check_run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=900, **kwargs)
    assert result.returncode == 0, f"{args}\n{result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    check_run(
        [
            sys.executable,
            "-m",
            "pip",
            "wheel",
            "--no-deps",
            "--no-build-isolation",
            "--no-index",
            "--disable-pip-version-check",
            "-w",
            str(out / "dist"),
            "-C",
            f"build-dir={out / 'build'}",
            str(ROOT),
        ],
        env=build_env(),
        preexec_fn=lambda: os.nice(5),
    )
    (path,) = (out / "dist").glob("vantrove-*.whl")
    return path


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    out = tmp_path_factory.mktemp("sdist")
    check_run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", str(out), str(ROOT)])
    (path,) = out.glob("vantrove-*.tar.gz")
    return path


def wheel_metadata(wheel):
    with zipfile.ZipFile(wheel) as archive:
        (name,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        return email.parser.Parser().parsestr(archive.read(name).decode())


def test_wheel_contents(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        entry_points = next(archive.read(n).decode() for n in names if n.endswith(".dist-info/entry_points.txt"))
    assert wheel.name.startswith(f"vantrove-{vantrove.__version__}-cp313-cp313-")
    assert any(n.startswith("_vantrove.cpython-313") and n.endswith(".so") for n in names)
    expected = {
        "_vantrove.pyi",
        "_vantrove-stubs/__init__.pyi",
        "vantrove/__init__.py",
        "vantrove/__main__.py",
        "vantrove/cli.py",
        "vantrove/py.typed",
    }
    assert expected <= names
    assert "vantrove = vantrove.__main__:main" in entry_points


def test_wheel_metadata(wheel):
    metadata = wheel_metadata(wheel)
    assert metadata["Name"] == "vantrove"
    assert metadata["Version"] == vantrove.__version__ == PYPROJECT["project"]["version"]
    assert metadata["License-Expression"] == "MIT"
    assert metadata["Requires-Python"].replace(" ", "") in {">=3.13,<3.14", "<3.14,>=3.13"}
    classifiers = metadata.get_all("Classifier")
    for classifier in [
        "Programming Language :: Python :: 3.13",
        "Programming Language :: Python :: Implementation :: CPython",
        "Typing :: Typed",
    ]:
        assert classifier in classifiers
    assert "progress" in metadata.get_all("Provides-Extra")
    assert any(r.startswith("tqdm") and 'extra == "progress"' in r for r in metadata.get_all("Requires-Dist"))


def test_one_version_everywhere():
    # Written in pyproject.toml alone; the build hands it to the module.
    version = PYPROJECT["project"]["version"]
    assert _vantrove.__version__ == vantrove.__version__ == version
    assert version not in (ROOT / "CMakeLists.txt").read_text()


def test_wheel_installs_and_runs_in_a_fresh_environment(wheel, tmp_path):
    venv = tmp_path / "venv"
    check_run([sys.executable, "-m", "venv", str(venv)])
    python = venv / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"}}
    check_run(
        [
            str(python),
            "-m",
            "pip",
            "install",
            "--no-deps",
            "--no-index",
            "--disable-pip-version-check",
            "-q",
            str(wheel),
        ],
        env=env,
    )
    code = (
        "import _vantrove, vantrove, sys\n"
        "print(_vantrove.__file__)\n"
        "print(vantrove.__file__)\n"
        "print(vantrove.parse('<a><b/><b/></a>').element_count)\n"
    )
    shown = check_run([str(python), "-c", code], env=env, cwd=tmp_path).stdout.splitlines()
    site = str(venv / "lib")
    assert shown[0].startswith(site) and shown[1].startswith(site)
    assert shown[2] == "3"
    assert (Path(shown[0]).parent / "_vantrove.pyi").is_file()
    query = [str(venv / "bin" / "vantrove"), "query", "--text", "//book[@lang='en']/title", str(CATALOG)]
    titles = check_run(query, env=env, cwd=tmp_path).stdout.splitlines()
    assert titles == ["XML Developer's Guide", "Midnight Rain", "Oberon's Legacy"]


def test_sdist_holds_the_sources(sdist):
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    top = {name.split("/", 1)[0] for name in names}
    for needed in [
        "CMakeLists.txt",
        "pyproject.toml",
        "README.md",
        "LICENSE",
        "PKG-INFO",
        "python/vantrove/__init__.py",
        "python/vantrove/cli.py",
        "python/vantrove/py.typed",
        "src/python/module.cpp",
        "src/python/_vantrove.pyi",
    ]:
        assert needed in names
    for folder in ["core", "xpath", "serialize"]:
        sources = sorted((ROOT / "src" / folder).glob("*.[ch]pp"))
        assert sources
        assert {f"src/{folder}/{p.name}" for p in sources} <= names
    # Nothing local: no environment, no build output.
    assert not top & {".venv", "build", ".git", ".mypy_cache", ".pytest_cache"}
