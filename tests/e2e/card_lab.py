"""The card base component on a machine, and the support tool run against it.

Two machines play the same scenarios: a Wine prefix with the Windows build, and a
simulated machine directory with the host build. Both get the component the way
an administrator gives it (README, "The card base component on a machine"): the
product key from fixtures/card-base-component.reg, the two libraries in the
registered program folder, the Zertifikate.ini template in the configuration
folder. Personal test certificates are made with openssl, and what the product
must make of them (serial number, issuer CN, subject serial number) is read back
from them with `openssl x509`, independently of the product's reader."""
from __future__ import annotations

import hashlib
import os
import re
import secrets
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from configdb_lab import LIB_NAME, lib_lines, write_ini
from harness import Log, Prefix, one_line, winpath

FIXTURE = "card-base-component.reg"
# What the fixture registers, and the configuration folder the service derives for
# the product from the 32-bit program files folder.
PROG_DIR = r"C:\Program Files (x86)\TOVAK\PROGRAMM\WeXoCompacT"
KONFIG_DIR = r"C:\Program Files (x86)\TOVAK\Konfig\WeXoCompact"
DATA_DIR = r"C:\ProgramData\Tovak\Daten\Z3310804\Data"
READER = "TRUVKAAsn1N003.dll"
BASE = "TRUVKAbase002.dll"
SETTINGS = "Zertifikate.ini"
EMAIL_PROTECTION = "1.3.6.1.5.5.7.3.4"
CATEGORY = b"WeXo.Cert.Export"


def companions(build_dir: Path, variant: str | None = None) -> tuple[Path, Path]:
    """The reader (or a variant of it) and the base library of a build."""
    folder = build_dir / "companions"
    reader = folder / "variants" / variant / READER if variant else folder / READER
    return reader, folder / BASE


def settings_text(version: int | None, provider: str, note: str) -> bytes:
    """A Zertifikate.ini in Windows-1252 with CR LF; `note` tells copies apart."""
    lines = [f"; {note}"]
    if version is not None:
        lines += ["[FILEVERSION]", f"Version={version}", ""]
    lines += ["[ZERTIFIKATE]", f"Provider={provider}", "Export=NEIN"]
    return "".join(line + "\r\n" for line in lines).encode("cp1252")


# ------------------------------------------------------------------------------------
# Personal certificates


@dataclass(frozen=True)
class Personal:
    file: Path
    thumb: str
    serial: str  # as `openssl x509 -serial` prints it: upper-case hex
    issuer_cn: str
    subject_serial: str

    @property
    def container(self) -> str:
        """The key container name without a card minidriver."""
        return f";{self.serial};{self.issuer_cn};{self.subject_serial}"

    @property
    def minidriver_container(self) -> str:
        """The key container name when a card minidriver serves the card."""
        return f";{self.subject_serial}"


def _openssl(log: Log, *args, cwd: Path, data: bytes | None = None) -> str:
    done = subprocess.run(["openssl", *args], cwd=cwd, input=data, capture_output=True, check=False)
    log.note(f"openssl {' '.join(args[:3])} ...: exit {done.returncode} {one_line(done.stderr)}")
    if done.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode("utf-8", "replace")


def _multiline_field(text: str, name: str) -> str:
    found = re.findall(rf"^\s*{name}\s*=\s*(.*)$", text, re.M)
    assert len(found) == 1, f"openssl shows {len(found)} {name} fields"
    return found[0].strip()


def make_personal(folder: Path, log: Log) -> Personal:
    """A card issuer CA and a personal certificate signed by it, with a subject
    serial number and an e-mail address. The serial number's first byte lies in
    0x10..0x7F, so its hex text has neither a leading zero nor a sign byte."""
    folder.mkdir(parents=True, exist_ok=True)
    run = secrets.token_hex(4)
    for key in ("issuer", "user"):
        _openssl(log, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f"{key}.key",
                 cwd=folder)
    _openssl(log, "req", "-x509", "-new", "-key", "issuer.key", "-subj", f"/O=E2E Karten/CN=E2E Kartenaussteller {run}",
             "-days", "30", "-set_serial", "0x" + secrets.token_hex(8), "-addext", "basicConstraints=critical,CA:TRUE",
             "-out", "issuer.pem", cwd=folder)
    (folder / "user.cnf").write_text("[user]\nbasicConstraints = critical, CA:FALSE\n"
                                     "keyUsage = critical, digitalSignature, keyEncipherment\n")
    subject_serial = f"CSM{secrets.randbelow(10**9):09d}"
    _openssl(log, "req", "-new", "-key", "user.key", "-out", "user.csr",
             "-subj", f"/CN=Anna Muster {run}/serialNumber={subject_serial}/emailAddress=anna.{run}@example.org",
             cwd=folder)
    serial = f"0x{0x10 + secrets.randbelow(0x70):02X}{secrets.token_hex(11).upper()}"
    _openssl(log, "x509", "-req", "-in", "user.csr", "-CA", "issuer.pem", "-CAkey", "issuer.key", "-set_serial",
             serial, "-days", "30", "-extfile", "user.cnf", "-extensions", "user", "-outform", "DER",
             "-out", "personal.der", cwd=folder)
    der = (folder / "personal.der").read_bytes()
    shown = _openssl(log, "x509", "-inform", "DER", "-noout", "-serial", "-issuer", "-subject", "-nameopt", "multiline",
                     cwd=folder, data=der)
    serial_text = re.search(r"^serial=([0-9A-F]+)$", shown, re.M)
    assert serial_text, f"openssl shows no serial: {one_line(shown)}"
    issuer_part, subject_part = shown.split("subject=", 1)
    return Personal(file=folder / "personal.der", thumb=hashlib.sha1(der).hexdigest().upper(),
                    serial=serial_text.group(1), issuer_cn=_multiline_field(issuer_part, "commonName"),
                    subject_serial=_multiline_field(subject_part, "serialNumber"))


# ------------------------------------------------------------------------------------
# The support tool's run


@dataclass
class ToolRun:
    rc: int | None
    out: str  # without CR
    err: str


@dataclass(frozen=True)
class StoreEntry:
    """What one store holds of one certificate, read back by each machine's lister."""
    container: str | None  # None: no key-provider information
    provider: str
    usages: tuple
    provider_type: str | None = None  # as a decimal number; None: no key-provider information


class WineMachine:
    """A Wine prefix with the Windows build: CertificateSupport.exe as shipped,
    list_store.exe for the stores."""

    name = "wine"

    def __init__(self, prefix: Prefix, build, work: Path):
        self.prefix = prefix
        self.build = build
        self.work = work
        self.log = prefix.log
        self.tool = build.package / "CertificateSupport.exe"
        self.build_dir = build.dir

    def host(self, windows_path: str) -> Path:
        return self.prefix.host(windows_path)

    def arg(self, path: Path) -> str:
        return winpath(path)

    def import_reg(self, file: Path, view32: bool = True) -> bool:
        return self.prefix.import_reg(file, view32).rc == 0

    def has_key(self, key: str, view32: bool) -> bool:
        return self.prefix.reg("query", key, "/reg:32" if view32 else "/reg:64").rc == 0

    def delete_key(self, key: str, view32: bool) -> bool:
        # Not by a "[-KEY]" line of `reg import`: Wine 8 deletes that in the 64-bit
        # view whatever /reg:32 says.
        return self.prefix.reg("delete", key, "/reg:32" if view32 else "/reg:64", "/f").rc == 0

    def forget(self, hive: str, store: str, thumb: str) -> bool:
        """Takes one certificate out of a store (its registry key goes, as when the
        certificate functions delete it); whether it was there."""
        root = {"machine": "HKLM", "user": "HKCU"}[hive]
        key = f"{root}\\Software\\Microsoft\\SystemCertificates\\{store}\\Certificates\\{thumb}"
        return self.prefix.reg("delete", key, "/f").rc == 0

    def run_tool(self, *args: str, timeout: float = 60, limited: bool = False, **env) -> ToolRun:
        """The support tool, elevated as Wine runs programs, or limited through
        run_limited.exe (which hands on the tool's exit code)."""
        self.log.note(f"support tool{' (limited)' if limited else ''}: {args}" + (f" ({env})" if env else ""))
        command = ["wine", self.prefix.tools / "run_limited.exe", winpath(self.tool)] if limited else ["wine", self.tool]
        try:
            done = subprocess.run([*command, *args], cwd=self.work, env=self.prefix.env(**env),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.log.note("support tool timed out")
            return ToolRun(None, "", "")
        run = ToolRun(done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", ""),
                      done.stderr.decode("utf-8", "replace").replace("\r", ""))
        self.log.note(f"exit {run.rc}; out: {one_line(run.out)}; err: {one_line(run.err)}")
        return run

    def probe(self, *args: str) -> ToolRun:
        result = self.prefix.run([self.build.probe, *args], cwd=self.work)
        return ToolRun(result.rc, result.out, "")

    def stores(self) -> str:
        """Every store of both locations, with the personal details."""
        lines = []
        for hive in ("machine", "user"):
            result = self.prefix.tool("list_store", "--details", hive, "Root", "CA", "TrustedPublisher", "My",
                                      "TrustedPeople", "Disallowed", "AuthRoot")
            if result.rc != 0:  # see InstallerLab.snapshot: one silent failure seen in some hundred runs
                result = self.prefix.tool("list_store", "--details", hive, "Root", "CA", "TrustedPublisher", "My",
                                          "TrustedPeople", "Disallowed", "AuthRoot")
            assert result.rc == 0, f"list_store {hive} failed ({result.rc})"
            lines += [f"{hive}\t{line}" for line in result.out.splitlines() if line]
        return "\n".join(sorted(lines))

    def entry(self, snapshot: str, hive: str, store: str, thumb: str) -> StoreEntry | None:
        for line in snapshot.splitlines():
            fields = line.split("\t")
            # store names without case, as Windows finds a store
            if fields[0] == hive and fields[1].lower() == store.lower() and len(fields) >= 9 and fields[2] == thumb:
                container, provider, kind, usages = fields[5:9]
                return StoreEntry(container if kind else None, provider, tuple(u for u in usages.split(",") if u),
                                  kind or None)
        return None

    def holdings(self, snapshot: str) -> set:
        """(hive, store in lower case, thumbprint) of every certificate of a snapshot."""
        return {(f[0], f[1].lower(), f[2]) for f in (line.split("\t") for line in snapshot.splitlines()) if len(f) > 2}


class HostMachine:
    """A simulated machine with the host build: certificate-support, simwin-reg and
    simwin-certs against one machine directory."""

    name = "host"

    def __init__(self, host_build: Path, work: Path, log: Log):
        self.build_dir = host_build
        self.work = work
        self.log = log
        self.root = work / "machine"
        self.root.mkdir(parents=True, exist_ok=True)
        self.tool = host_build / "CertificateSupport/certificate-support"
        self.drive_c = self.root / "drive_c"

    def host(self, windows_path: str) -> Path:
        rest = re.sub(r"^[Cc]:", "", windows_path).replace("\\", "/").strip("/")
        return self.drive_c / rest

    def arg(self, path: Path) -> str:
        return str(path)

    def env(self, **extra) -> dict:
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIMWIN_")}
        env.update(SIMWIN_MACHINE=str(self.root), SIMWIN_ELEVATED="1", LC_ALL="C.UTF-8")
        # No smart-card service unless a test brings its own: a pcscd of the host
        # must not lend the machine its readers.
        env.update(PCSCLITE_CSOCK_NAME=str(self.work / "no-pcscd.comm"))
        env.update(extra)
        return env

    def _run(self, args, **extra) -> subprocess.CompletedProcess:
        done = subprocess.run([str(a) for a in args], cwd=self.work, env=self.env(**extra), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.log.note(f"{Path(str(args[0])).name} {args[1:]}: exit {done.returncode}; out: {one_line(done.stdout)}; "
                      f"err: {one_line(done.stderr)}")
        return done

    def import_reg(self, file: Path, view32: bool = True) -> bool:
        tool = self.build_dir / "platform/host/tools/simwin-reg"
        return self._run([tool, "--machine", self.root, "import", file, "/reg:32" if view32 else "/reg:64"]
                         ).returncode == 0

    def has_key(self, key: str, view32: bool) -> bool:
        tool = self.build_dir / "platform/host/tools/simwin-reg"
        return self._run([tool, "--machine", self.root, "query", key, "/reg:32" if view32 else "/reg:64"]
                         ).returncode == 0

    def delete_key(self, key: str, view32: bool) -> bool:
        removal = self.work / "delete-key.reg"
        removal.write_bytes(f"Windows Registry Editor Version 5.00\r\n\r\n[-{key}]\r\n".encode("cp1252"))
        return self.import_reg(removal, view32) and not self.has_key(key, view32)

    def forget(self, hive: str, store: str, thumb: str) -> bool:
        scope = {"machine": "LocalMachine", "user": "CurrentUser"}[hive]
        folder = self.root / "certstores" / scope
        found = False
        for stored in folder.glob("*/*") if folder.is_dir() else ():
            if stored.parent.name.lower() == store.lower() and stored.name.upper().startswith(thumb.upper() + "."):
                stored.unlink()
                found = True
        return found

    def run_tool(self, *args: str, limited: bool = False, **extra) -> ToolRun:
        if limited:
            extra.setdefault("SIMWIN_ELEVATED", "0")
        done = self._run([self.tool, *args], **extra)
        return ToolRun(done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace"))

    def probe(self, *args: str) -> ToolRun:
        done = self._run([self.build_dir / "tests/cdb_probe", *args])
        return ToolRun(done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace"))

    def stores(self) -> str:
        done = self._run([self.build_dir / "platform/host/tools/simwin-certs"])
        assert done.returncode == 0, f"simwin-certs failed ({done.returncode})"
        return done.stdout.decode("utf-8", "replace")

    def entry(self, snapshot: str, hive: str, store: str, thumb: str) -> StoreEntry | None:
        scope = {"machine": "LocalMachine", "user": "CurrentUser"}[hive]
        for block in snapshot.split("\n\n"):
            head, _, rest = block.partition("\n")
            if head.lower() != f"{scope}\\{store}\\{thumb}".lower():
                continue
            kpi = re.search(r'^  key provider:  container="(.*)" provider="(.*)" type=(\d+)', rest, re.M)
            usages = tuple(re.findall(r"^  usage:         (.*)$", rest, re.M))
            return StoreEntry(kpi.group(1) if kpi else None, kpi.group(2) if kpi else "", usages,
                              kpi.group(3) if kpi else None)
        return None

    def holdings(self, snapshot: str) -> set:
        """(hive, store in lower case, thumbprint) of every certificate of a snapshot."""
        hives = {"localmachine": "machine", "currentuser": "user"}
        held = set()
        for block in snapshot.split("\n\n"):
            head = block.partition("\n")[0].split("\\")
            if len(head) == 3 and head[0].lower() in hives:
                held.add((hives[head[0].lower()], head[1].lower(), head[2].upper()))
        return held


def install_component(machine, fixtures: Path, reader: Path | None, base: Path | None,
                      template: bytes | None = None, trace_level: int | None = None) -> Path:
    """The card base component as the README gives it: the product key, the
    libraries in the registered folder (None leaves one out), the settings
    template; with `trace_level` the trace library of that build and its ini in
    the registered folder too. Answers the registered folder."""
    assert machine.import_reg(fixtures / FIXTURE), f"reg import of {FIXTURE} failed"
    prog = machine.host(PROG_DIR)
    prog.mkdir(parents=True, exist_ok=True)
    for library, name in ((reader, READER), (base, BASE)):
        if library is not None:
            assert library.is_file(), f"not built: {library}"
            shutil.copy(library, prog / name)
    if template is not None:
        konfig = machine.host(KONFIG_DIR)
        konfig.mkdir(parents=True, exist_ok=True)
        (konfig / SETTINGS).write_bytes(template)
    if trace_level is not None:
        library = machine.build_dir / "companions" / f"{LIB_NAME}.dll"
        assert library.is_file(), f"not built: {library}"
        shutil.copy(library, prog / f"{LIB_NAME}.dll")
        write_ini(prog, trace_level)
    return prog


def trace_of(folder: Path) -> list[bytes]:
    """The trace log beside the library in FOLDER, as 'L<level> <category>: <text>'
    lines (stamp, process and CR taken out); empty when there is none."""
    log = folder / f"{LIB_NAME}.log"
    return lib_lines(log.read_bytes()) if log.is_file() else []


def lines_with(lines: list[bytes], text: bytes) -> list[bytes]:
    return [line for line in lines if text in line]


def export_line(level: int, text: str) -> bytes:
    return f"L{level} ".encode() + CATEGORY + b": " + text.encode("cp1252")
