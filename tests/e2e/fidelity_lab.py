"""One scenario played on both builds and held side by side: the Windows build
under Wine and the host build on a fresh simulated machine, from the same
package layout, certificates and .reg fixtures.

What is compared, for each run: the exit code, the boxes (caption, buttons,
icon, text) or the support tool's output, per store the set of (thumbprint,
friendly name, key-provider information, usages) of the scenario's
certificates (every other certificate must stay as it was), and the trace
library's lines at level 16. Only what cannot be the same on two machines is
normalised in the trace: the time stamp, process and thread ids, the duration
of a scope, the address a loader put a library at, and the folders the two
machines hold the package and the tool in.
"""
from __future__ import annotations

import difflib
import hashlib
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from card_lab import HostMachine, WineMachine
from configdb_lab import LIB_NAME, lib_lines, write_ini
from harness import Prefix, one_line, winpath

PROGRAM = "CertificateInstaller.exe"
TOOL = "CertificateSupport.exe"
LANGIDS = {"en": "0x0409", "de": "0x0407"}
# The host build's names of the package's two programs. In the compared
# packages both builds carry the Windows names, so that the programs' own
# names (in the tool's messages, in paths of the trace) are the same bytes.
HOST_PROGRAMS = {PROGRAM: "package/CertificateInstaller/CertificateInstaller",
                 TOOL: "package/CertificateInstaller/certificate-support"}  # as shipped: stripped
HOST_STDIN = {"yes": b"y\n", "no": b"n\n", None: b""}  # end of input counts as No


@dataclass(frozen=True)
class Box:
    caption: str
    buttons: str  # "yes no" or "ok"
    icon: bool
    text: str  # line breaks as LF

    def __str__(self):
        return f"[{self.caption}] ({self.buttons}{', icon' if self.icon else ''}) {one_line(self.text, 200)}"


@dataclass(frozen=True)
class Held:
    """What one store holds of one certificate."""
    hive: str  # machine or user
    store: str
    thumb: str
    friendly: str  # "" without one
    key_provider: tuple | None  # (container, provider, type, flags, key pair; numbers as decimal text); None without
    usages: tuple

    def __str__(self):
        kpi = "" if self.key_provider is None else " kpi=" + "/".join(self.key_provider)
        return f"{self.hive}/{self.store}/{self.thumb[:8]} [{self.friendly}]{kpi} {','.join(self.usages)}"


@dataclass
class Outcome:
    rc: int | None
    boxes: tuple = ()
    out: str = ""
    err: str = ""
    stores: frozenset = frozenset()  # Held of the scenario's certificates
    others_changed: tuple = ()  # any other store entry that came or went
    trace: tuple = ()  # normalised lines of the trace library's log


# ------------------------------------------------------------------------------------
# Reading each machine


def box_from_answer_box(text: str) -> Box:
    """What answer_box.exe recorded: caption, buttons, icon and text lines."""
    head, sep, body = text.partition("\ntext:\n")
    if not sep and head.endswith("\ntext:"):
        head, body = head[:-len("\ntext:")], ""
    fields = dict(line.split(": ", 1) for line in head.splitlines() if ": " in line)
    return Box(fields.get("caption", ""), fields.get("buttons", ""), fields.get("icon") == "yes", body)


_ICON = re.compile(r"^\[(question|information|error)\] ", re.M)
_PROMPT = "[j/n, y/n] "


def boxes_from_terminal(out: str) -> tuple:
    """The host build's boxes from its terminal: each starts with its icon label
    and the caption on one line, the text follows; a Yes/No box ends with the
    prompt, after which the next output goes on in the same line."""
    out = out.replace(_PROMPT, _PROMPT + "\n")
    starts = [m.start() for m in _ICON.finditer(out)]
    boxes = []
    for begin, end in zip(starts, starts[1:] + [len(out)]):
        chunk = out[begin:end]
        label, rest = chunk.split("] ", 1)
        caption, _, text = rest.partition("\n")
        yes_no = text.endswith(_PROMPT + "\n")
        if yes_no:
            text = text[:-len(_PROMPT + "\n")]
        boxes.append(Box(caption, "yes no" if yes_no else "ok", True, text[:-1] if text.endswith("\n") else text))
    return tuple(boxes)


def stores_from_list_store(snapshot: str) -> list[Held]:
    """WineMachine.stores(): hive, store, thumbprint, CN, friendly name,
    container, provider, provider type, usages, flags, key pair; tab-separated."""
    held = []
    for line in snapshot.splitlines():
        fields = (line.split("\t") + [""] * 11)[:11]
        hive, store, thumb, _cn, friendly, container, provider, kind, usages, flags, pair = fields
        held.append(Held(hive, store, thumb, friendly, (container, provider, kind, flags, pair) if kind else None,
                         tuple(u for u in usages.split(",") if u)))
    return held


def stores_from_simwin_certs(snapshot: str) -> list[Held]:
    """simwin-certs: one block per certificate, SCOPE\\STORE\\THUMBPRINT first."""
    hives = {"localmachine": "machine", "currentuser": "user"}
    held = []
    for block in snapshot.strip("\n").split("\n\n"):
        head, _, rest = block.partition("\n")
        parts = head.split("\\")
        if len(parts) != 3 or parts[0].lower() not in hives:
            continue  # "SCOPE\STORE (no certificates)"
        friendly = re.search(r"^  friendly name: (.*)$", rest, re.M)
        kpi = re.search(r'^  key provider:  container="(.*)" provider="(.*)" type=(\d+) flags=(\d+) keypair=(\d+)',
                        rest, re.M)
        held.append(Held(hives[parts[0].lower()], parts[1], parts[2], friendly.group(1) if friendly else "",
                         kpi.groups() if kpi else None, tuple(re.findall(r"^  usage:         (.*)$", rest, re.M))))
    return held


def split_stores(before: list[Held], after: list[Held], ours: set) -> tuple[frozenset, tuple]:
    """The scenario's certificates afterwards, and every other entry that changed."""
    mine = frozenset(h for h in after if h.thumb in ours)
    others_before = {h for h in before if h.thumb not in ours}
    others_after = {h for h in after if h.thumb not in ours}
    changed = sorted([f"gone {h}" for h in others_before - others_after] +
                     [f"new {h}" for h in others_after - others_before])
    return mine, tuple(changed)


# A module handle is the address the loader put the library at: chosen afresh
# by every loader (Windows moves DLLs at each boot), like a process id.
_HANDLE = re.compile(rb"(returned Handle 0x)[0-9A-Fa-f]+")


def trace(log: Path, folders: dict) -> tuple:
    """The library's lines without stamp, ids, durations and module addresses,
    each machine folder of `folders` (its Windows path) put as its name."""
    if not log.is_file():
        return ()
    out = []
    for line in lib_lines(log.read_bytes()):
        for path, name in folders.items():
            line = line.replace(path.encode("cp1252"), name.encode())
        out.append(_HANDLE.sub(rb"\1<address>", line))
    return tuple(out)


_wine_versions: dict = {}


def wine_os_version(prefix: Prefix) -> str:
    """The Windows version a Wine prefix plays, as SIMWIN_OSVERSION takes it
    (major.minor.build.servicepack), so that the simulated machine plays the same."""
    if "version" not in _wine_versions:
        out = prefix.reg("query", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion").out
        values = dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$", out, re.M))
        major, _, minor = values.get("CurrentVersion", "").partition(".")
        if "CurrentMajorVersionNumber" in values:  # Windows 10 and later keep the old CurrentVersion text
            major = str(int(values["CurrentMajorVersionNumber"], 0))
            minor = str(int(values.get("CurrentMinorVersionNumber", "0"), 0))
        sp = re.search(r"Service Pack (\d+)", values.get("CSDVersion", ""))
        build = values.get("CurrentBuildNumber", "")
        assert major.isdigit() and minor.isdigit() and build.isdigit(), f"no Windows version in '{one_line(out)}'"
        _wine_versions["version"] = f"{major}.{minor}.{build}.{sp.group(1) if sp else 0}"
    return _wine_versions["version"]


# ------------------------------------------------------------------------------------
# The host side


class HostSide(HostMachine):
    """A fresh simulated machine with the host build, its programs under the
    package's Windows names."""

    def __init__(self, host_build: Path, work: Path, log, os_version: str, elevated: bool = True,
                 lang: str = "en"):
        super().__init__(host_build, work, log)
        self.os_version = os_version
        self.elevated = elevated
        self.lang = lang
        self.programs = work / "programs"
        self.programs.mkdir(parents=True, exist_ok=True)
        self.tool = self.program(TOOL, self.programs)

    def program(self, name: str, folder: Path) -> Path:
        target = folder / name
        shutil.copy2(self.build_dir / HOST_PROGRAMS[name], target)
        return target

    def sign(self, signer: Path, *files: Path) -> None:
        """Signs FILES for the simulated machine (signature files beside them) with
        the certificate of SIGNER, as osslsigncode signs the Windows files."""
        tool = self.build_dir / "platform/host/tools/simwin-sign"
        done = subprocess.run([tool, signer / "codesign.pem", *files], capture_output=True, text=True)
        assert done.returncode == 0, f"simwin-sign: {done.stdout}{done.stderr}"

    def env(self, **extra) -> dict:
        settings = dict(SIMWIN_ELEVATED="1" if self.elevated else "0", SIMWIN_LANGID=LANGIDS[self.lang],
                        SIMWIN_OSVERSION=self.os_version)
        settings.update(extra)
        return super().env(**settings)

    def arg(self, path: Path) -> str:
        # The same argument as under Wine: the host maps Z: to its root too.
        return winpath(path)

    def place(self, hive: str, store: str, der: Path, friendly: str | None) -> None:
        """A copy put into a store before the run, as the store adapter keeps one
        (CertFiles.h): THUMBPRINT.der and its properties beside it."""
        data = der.read_bytes()
        folder = self.root / "certstores" / {"machine": "LocalMachine", "user": "CurrentUser"}[hive] / store
        folder.mkdir(parents=True, exist_ok=True)
        thumb = hashlib.sha1(data).hexdigest().upper()
        (folder / f"{thumb}.der").write_bytes(data)
        if friendly:
            (folder / f"{thumb}.props").write_bytes(f"friendly_name={friendly}\n".encode())

    def run_installer(self, pkg: Path, answer: str | None) -> Outcome:
        env = self.env()
        self.log.note(f"host installer: elevated={self.elevated} lang={self.lang} answer={answer}")
        try:
            done = subprocess.run([str(pkg / PROGRAM)], cwd=self.work, env=env, input=HOST_STDIN[answer],
                                  capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.log.note("host installer timed out")
            return Outcome(None)
        out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
        self.log.note(f"exit {done.returncode}; out: {one_line(out, 2000)}; err: {one_line(err)}")
        return Outcome(done.returncode, boxes_from_terminal(out), err=err)

    def held(self) -> list[Held]:
        return stores_from_simwin_certs(self.stores())


class WineSide(WineMachine):
    """A copy of the template prefix with the Windows build."""

    def held(self) -> list[Held]:
        return stores_from_list_store(self.stores())


# ------------------------------------------------------------------------------------
# Comparing


def differences(wine: Outcome, host: Outcome) -> list[str]:
    """Each way the two runs differ, said in a line (the trace as a short diff)."""
    found = []
    if wine.rc != host.rc:
        found.append(f"exit code: wine {wine.rc}, host {host.rc}")
    if wine.boxes != host.boxes:
        found.append(f"boxes: wine {[str(b) for b in wine.boxes]}, host {[str(b) for b in host.boxes]}")
    if (wine.out, wine.err) != (host.out, host.err):
        found.append(f"output: wine '{one_line(wine.out)}' / '{one_line(wine.err)}', "
                     f"host '{one_line(host.out)}' / '{one_line(host.err)}'")
    if wine.stores != host.stores:
        only_wine = sorted(map(str, wine.stores - host.stores))
        only_host = sorted(map(str, host.stores - wine.stores))
        found.append(f"stores: only under wine {only_wine}, only on the host {only_host}")
    for name, outcome in (("wine", wine), ("host", host)):
        if outcome.others_changed:
            found.append(f"{name}: other store entries changed: {list(outcome.others_changed[:4])}")
    if wine.trace != host.trace:
        diff = difflib.unified_diff([l.decode("cp1252") for l in wine.trace],
                                    [l.decode("cp1252") for l in host.trace], "wine", "host", lineterm="", n=1)
        found.append("trace:\n" + "\n".join(list(diff)[:40]))
    return found


def keep(work: Path, wine: Outcome, host: Outcome) -> None:
    """Both normalised traces beside each other in the test's folder, for a diff by hand."""
    for name, outcome in (("wine", wine), ("host", host)):
        (work / f"trace-{name}.txt").write_bytes(b"".join(line + b"\n" for line in outcome.trace))


def with_trace_library(folder: Path, library: Path, level: int = 16) -> Path:
    """LIBRARY beside the program in FOLDER with its ini; answers the copy. An
    elevated program binds it only when both carry the program's signature."""
    copy = Path(shutil.copy(library, folder / f"{LIB_NAME}.dll"))
    write_ini(folder, level)
    return copy


def trace_log(folder: Path) -> Path:
    return folder / f"{LIB_NAME}.log"


