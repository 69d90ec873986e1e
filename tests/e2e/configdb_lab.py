"""Driving the configuration directory service and the trace library binding
through cdb_probe.exe: the product key from the .reg files of fixtures/, folders
laid out in the prefix, the diagnostic files and trace logs read back."""
from __future__ import annotations

import re
import shutil
import time
from dataclasses import dataclass
from pathlib import Path

from harness import Prefix, Result, one_line, sign, winpath

PRODUCT_KEY = r"HKLM\SOFTWARE\TOVAK WeXo Compact"
LIB_NAME = "TkUmTraceSystem001"
# Folders named in the fixtures; the tests lay them out in the prefix.
DIAG_DIR = r"C:\Tovak\Diagnose"
ALT_LOG_DIR = r"C:\Tovak\Protokolle"
MISSING_LOG_DIR = r"C:\Tovak\Fehlt"
PROG_DIR = r"C:\Programme\TOVAK\WeXo Compact"
REMOVED_PROG_DIR = r"C:\Programme\TOVAK\Entfernt"

# Line of ConfigDB_Intern.txt and of the other diagnostic files: local date and
# time, process and thread id; the rest depends on the file. Bytes, not characters.
STAMP = rb"[0-3][0-9]\.[01][0-9]\.[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3} \[[0-9]+\] \[[0-9]+\] "
INTERN_LINE = re.compile(rb"^" + STAMP + rb"(INFO|ERROR) - .+$")
TIMEOUT_NOTE = b"-----> _InternTrace: Timeout bei WaitForSingleObject, eigentliche Trace-Zeile folgt:"
# Line of the trace library's log (CR LF on Windows).
LIB_LINE = re.compile(rb"^[0-9]{4}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3} "
                      rb"\[pid [0-9]+ tid [0-9]+\] L[0-9]+ [^ ]+: .*\r$")


@dataclass(frozen=True)
class UserFolders:
    profile: str
    roaming: str
    program_data: str

    @property
    def local_low(self) -> str:
        return self.profile + r"\AppData\LocalLow"

    # The service's default answers.
    @property
    def log(self) -> str:
        return self.local_low + "\\Tovak\\Log\\WeXo\\"

    @property
    def data(self) -> str:
        return self.program_data + "\\Tovak\\Daten\\Z3310804\\Data\\"

    @property
    def userkonfig(self) -> str:
        return self.roaming + "\\Tovak\\Konfig\\WeXoCompact\\"


def lines(data: bytes) -> list[bytes]:
    """A file's lines, as `grep` sees them: split at LF, the last one without it."""
    parts = data.split(b"\n")
    return parts[:-1] if parts and parts[-1] == b"" else parts


def values(out: str) -> dict:
    """The KEY=VALUE lines the probe prints."""
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def count(data: bytes, text: bytes) -> int:
    """Lines holding TEXT."""
    return sum(1 for line in lines(data) if text in line)


def strip_stamp(line: bytes) -> bytes:
    return re.sub(b"^" + STAMP, b"", line)


class ServiceLab:
    def __init__(self, prefix: Prefix, build, work: Path, folders: UserFolders):
        self.prefix = prefix
        self.build = build
        self.work = work
        self.folders = folders
        self.log = prefix.log
        self.run_date = time.strftime("%d.%m.%Y")

    def host(self, windows_path: str) -> Path:
        return self.prefix.host(windows_path)

    # --- registry and folders ---------------------------------------------------------
    def clear_key(self) -> None:
        self.prefix.reg("delete", PRODUCT_KEY, "/f", "/reg:32")
        assert self.prefix.reg("query", PRODUCT_KEY, "/reg:32").rc != 0, \
            "the product key is still there after reg delete"

    def import_fixture(self, name: str) -> None:
        """fixtures/NAME.reg into the 32-bit view, where the service reads."""
        file = self.build.fixtures / f"{name}.reg"
        assert file.is_file(), f"fixture missing: {file}"
        assert self.prefix.import_reg(file).rc == 0, f"reg import of {name}.reg failed"
        assert self.prefix.reg("query", PRODUCT_KEY, "/reg:32").rc == 0, \
            f"{name}.reg did not reach the 32-bit registry view"

    def fresh_dir(self, windows_path: str) -> Path:
        path = self.host(windows_path)
        if path.exists():
            shutil.rmtree(path)
        path.mkdir(parents=True)
        return path

    def app_dir(self, name: str, library: Path | None = None, level: int | None = None) -> Path:
        """A folder of the test with a copy of the probe, optionally a trace library
        (under its name) and its ini. The probe runs elevated, as Wine runs programs,
        so both are signed by the package's signer, as shipped programs are: an
        elevated process binds a library beside itself only from its own signer."""
        folder = self.work / name
        folder.mkdir(parents=True, exist_ok=True)
        sign(shutil.copy(self.build.probe, folder / "cdb_probe.exe"), self.build.signer)
        if library is not None:
            sign(shutil.copy(library, folder / f"{LIB_NAME}.dll"), self.build.signer)
            if level is not None:
                write_ini(folder, level)
        return folder

    # --- the probe ----------------------------------------------------------------------
    def probe(self, app: Path, *args: str, timeout: float = 60) -> Result:
        """The probe's output without CR. The working folder is the test's, never the
        program's own."""
        return self.prefix.run([app / "cdb_probe.exe", *args], cwd=self.work, timeout=timeout)

    def expect_intern_format(self, data: bytes, what: str, line_re=INTERN_LINE) -> None:
        """Every line of a diagnostic file in its format, the file ending with a line
        break, every line dated today."""
        bad = [line for line in lines(data) if not line_re.match(line)]
        assert not bad, f"{len(bad)} line(s) of {what} not in the line format, first: '{one_line(bad[0])}'"
        assert data.endswith(b"\n"), f"{what} does not end with a line break"
        today = {self.run_date, time.strftime("%d.%m.%Y")}
        dates = {m.group(1).decode() for m in re.finditer(rb"^(\d{2}\.\d{2}\.\d{4}) ", data, re.M)} - today
        assert not dates, f"{what} has lines dated {sorted(dates)}, not today"


def write_ini(folder: Path, level: int) -> None:
    (folder / f"{LIB_NAME}.ini").write_bytes(f"[Trace]\r\nLevel={level}\r\n".encode())


def trace_block(n: int) -> list[bytes]:
    """The lines of one "cdb_probe trace N" at level 16, pid, tid and duration taken out."""
    block = [b"L8 WeXo.Cert.Export: ---> Beginn: cdb_probe::trace (1) tests\\probe\\cdb_probe"]
    block += [f"L2 WeXo.Cert.Export: Probezeile {i} von {n}: ".encode() + b"\xe4\xf6\xfc" for i in range(1, n + 1)]
    block.append(b"L8 WeXo.Cert.Export: <--- Ende: cdb_probe::trace (# msec)")
    return block


def lib_lines(data: bytes, skip: int = 0) -> list[bytes]:
    """A trace log's lines after the first SKIP, without stamp, process and CR."""
    out = []
    for line in lines(data)[skip:]:
        line = re.sub(rb"^[^[]*\[pid [0-9]+ tid [0-9]+\] ", b"", line)
        line = re.sub(rb"\r$", b"", line)
        out.append(re.sub(rb"\(([0-9]+) msec\)$", b"(# msec)", line))
    return out


def expect_trace_block(log: Path, skip: int, n: int) -> None:
    """After the first SKIP lines, LOG holds exactly the lines of one
    "cdb_probe trace N" at level 16, from one process, in the library's format."""
    assert log.is_file(), f"no trace log {log.name} beside the library"
    data = log.read_bytes()
    got = lib_lines(data, skip)
    assert got == trace_block(n), "trace log lines differ"
    rest = lines(data)[skip:]
    bad = [line for line in rest if not LIB_LINE.match(line)]
    assert not bad, f"trace log line not in the library's format: '{one_line(bad[0])}'"
    pids = {m.group(1) for line in rest for m in [re.search(rb"\[pid ([0-9]+) tid", line)] if m}
    assert len(pids) == 1, f"lines of one run carry {len(pids)} process ids"


def line_count(path: Path) -> int:
    """Lines of a file, 0 when it is missing."""
    return len(lines(path.read_bytes())) if path.exists() else 0


def files_under(folder: Path) -> list[Path]:
    return sorted(p for p in folder.rglob("*") if p.is_file()) if folder.exists() else []


__all__ = ["ServiceLab", "UserFolders", "winpath"]
