""".reg files read by Wine's `reg import` and by the simulated machine's
`simwin-reg import` must give the same registry: each row is a file, imported into
a fresh prefix and a fresh machine; the values of the key are compared byte for
byte (Wine's side read back with `reg export`, the machine's from its hive file).
Adding a case is one row."""
from __future__ import annotations

import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import winpath

KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\E2eRegImport"
# Where the 32-bit view's key lies in the machine's hive file.
HIVE_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\E2eRegImport"

V5 = "Windows Registry Editor Version 5.00"
VALUES = (
    '@="default"\r\n'
    '"Typed"="C:\\Temp"\r\n'  # an unknown escape: the backslash goes
    '"Esc"="a\\\\b\\"c"\r\n'
    '"Count"=dword:0000002a\r\n'
    '"Bin"=hex:41,00,fc\r\n'
    '"Long"=hex:01,02,\\\r\n  03\r\n'
    '"Multi"=hex(7):41,00,fc,00,00\r\n'
    '"Exp"=hex(2):25,54,80,00\r\n'
    '"Sz"=hex(1):41,42\r\n'
    '"Odd"=hex(7):41,42\r\n'
    '"Zero"=hex(7):00\r\n'
    '"None"=hex(2):\r\n'
)
# One lone byte of UTF-16 text ("Zero" in a UTF-16 file) makes Wine 8's reg import
# crash; not a file anyone writes, so that row leaves it out.
VALUES_UTF16 = VALUES.replace('"Zero"=hex(7):00\r\n', "")
ANSI_TEXT = '"Umlaut"="Gr\xfc\xdf \x80"\r\n'  # Windows-1252 bytes


def ansi(text: str) -> bytes:
    return text.encode("latin-1")


def utf16(text: str) -> bytes:
    return b"\xff\xfe" + text.encode("utf-16-le")


@dataclass(frozen=True)
class RegFile:
    id: str
    content: bytes
    imported: bool = True  # both accept the file; False: both refuse it


FILES = [
    RegFile("ansi-version5", ansi(f"{V5}\r\n\r\n[{KEY}]\r\n{VALUES}{ANSI_TEXT}")),
    RegFile("ansi-regedit4", ansi(f"REGEDIT4\r\n\r\n[{KEY}]\r\n{VALUES}{ANSI_TEXT}")),
    RegFile("ansi-lf-only", ansi(f"{V5}\n\n[{KEY}]\n{VALUES}{ANSI_TEXT}".replace("\r\n", "\n"))),
    RegFile("utf16-version5", utf16(f"{V5}\r\n\r\n[{KEY}]\r\n{VALUES_UTF16}" + '"Umlaut"="Gr\u00fc\u00df \u20ac"\r\n')),
    # UTF-8 without byte order mark: the bytes are read as Windows-1252 letters
    RegFile("utf8-as-ansi", f"{V5}\r\n\r\n[{KEY}]\r\n\"Umlaut\"=\"Gr\u00fc\u00df\"\r\n".encode("utf-8")),
    RegFile("utf8-bom-refused", b"\xef\xbb\xbf" + f"{V5}\r\n\r\n[{KEY}]\r\n\"v\"=\"1\"\r\n".encode("utf-8"),
            imported=False),
    RegFile("removals", ansi(f"{V5}\r\n\r\n[{KEY}]\r\n\"Keep\"=\"1\"\r\n\"Gone\"=\"2\"\r\n\"Gone\"=-\r\n\r\n"
                             f"[{KEY}\\Sub]\r\n\"x\"=\"y\"\r\n\r\n[-{KEY}\\Sub]\r\n")),
]


# --- reading .reg text back to values ------------------------------------------------
def _unquote(text: str, start: int) -> tuple[str, int]:
    """The quoted text that starts at text[start] == '"'; the index after it."""
    out, i = [], start + 1
    while i < len(text) and text[i] != '"':
        if text[i] == "\\" and i + 1 < len(text):
            i += 1
            out.append({"n": "\n", "r": "\r"}.get(text[i], text[i]))
        else:
            out.append(text[i])
        i += 1
    return "".join(out), i + 1


def parse_values(text: str, key: str) -> dict[str, tuple[int, bytes]] | None:
    """The values of KEY in .reg text as {name: (type, bytes)}; None without the key."""
    lines = text.replace("\r\n", "\n").split("\n")
    joined: list[str] = []
    for line in lines:  # hex data continues after a trailing backslash
        if joined and joined[-1].endswith("\\") and re.search(r"=hex(\([0-9a-fA-F]+\))?:", joined[-1]):
            joined[-1] = joined[-1][:-1] + line.strip()
        else:
            joined.append(line)
    values, inside = None, False
    for line in joined:
        if line.startswith("["):
            inside = line.strip().lower() == f"[{key}]".lower()
            if inside:
                values = {}
            continue
        if not inside or not line.strip():
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        else:
            name, after = _unquote(line, line.index('"'))
            rest = line[after:].lstrip()[1:].lstrip()  # past "="
        if rest.startswith('"'):
            data, _ = _unquote(rest, 0)
            values[name] = (1, (data + "\0").encode("utf-16-le"))
        elif rest.lower().startswith("dword:"):
            values[name] = (4, int(rest[6:], 16).to_bytes(4, "little"))
        else:
            m = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", rest)
            assert m, f"unreadable value line: {line!r}"
            kind = int(m.group(1), 16) if m.group(1) else 3
            digits = [b for b in m.group(2).replace(" ", "").split(",") if b]
            values[name] = (kind, bytes(int(b, 16) for b in digits))
    return values


# --- the two sides ----------------------------------------------------------------------
@pytest.fixture(scope="session")
def simwin_reg(host_build) -> Path:
    tool = host_build / "platform/host/tools/simwin-reg"
    if not tool.is_file():
        pytest.fail(f"no simwin-reg in the host build {host_build}")
    return tool


def wine_side(prefix, workdir: Path, file: Path) -> tuple[bool, dict | None]:
    imported = prefix.run(["reg", "import", winpath(file), "/reg:32"]).rc == 0
    out = workdir / "export.reg"
    exported = prefix.run(["reg", "export", KEY, winpath(out), "/reg:32", "/y"]).rc == 0
    values = parse_values(out.read_bytes().decode("utf-16"), KEY) if exported and out.exists() else None
    return imported, values


def machine_side(tool: Path, workdir: Path, file: Path, log) -> tuple[bool, dict | None]:
    machine = workdir / "machine"
    machine.mkdir()
    run = subprocess.run([tool, "--machine", machine, "import", file, "/reg:32"], capture_output=True, text=True)
    log.note(f"simwin-reg import: exit {run.returncode}: {run.stdout.strip()} {run.stderr.strip()}")
    hive = machine / "registry/HKEY_LOCAL_MACHINE.reg"
    values = parse_values(hive.read_text(encoding="utf-8-sig"), HIVE_KEY) if hive.exists() else None
    return run.returncode == 0, values


@pytest.mark.parametrize("case", FILES, ids=[f.id for f in FILES])
def test_reg_import_matches_wine(case, console_prefix, workdir, log, simwin_reg):
    file = workdir / "case.reg"
    file.write_bytes(case.content)
    wine_imported, wine_values = wine_side(console_prefix, workdir, file)
    assert wine_imported == case.imported, f"Wine's reg import {'refused' if case.imported else 'took'} the file"
    machine_imported, machine_values = machine_side(simwin_reg, workdir, file, log)
    assert machine_imported == case.imported, \
        f"simwin-reg import {'refused' if case.imported else 'took'} the file (Wine: {wine_imported})"
    if case.imported:
        assert wine_values, "Wine's registry has no values under the key"
    assert machine_values == wine_values, "the simulated machine's values differ from Wine's"
