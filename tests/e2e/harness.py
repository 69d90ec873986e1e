"""Plumbing of the end-to-end suite: Wine processes in a prefix of their own, the
private X server and its screen, the test certificates, the helper programs of
tools/ and the few file formats the tests read (XWD screens, PE export tables).
Fixtures in conftest.py put these together; the tests only say what they expect.
"""
from __future__ import annotations

import hashlib
import os
import re
import secrets
import shutil
import signal
import struct
import subprocess
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path

BASE_OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"  # no Mono/Gecko prompts, no debugger on a crash
TOOL_LOCALE = "C.UTF-8"  # installed everywhere, so Wine reads arguments as UTF-8
FRIENDLY = "TOVAK eG"
# System DLL names, and the card libraries, which belong in their component's
# registered directory only.
PLANTED_NAMES = ("crypt32", "winscard", "version", "uxtheme", "dwmapi", "cryptbase", "dbghelp", "wintrust", "imagehlp",
                 "TRUVKAAsn1N003", "TRUVKAbase002")
# Every store the installer could conceivably write to: a certificate in the wrong
# one must show up as a change.
ALL_STORES = ("Root", "CA", "TrustedPublisher", "My", "TrustedPeople", "Disallowed", "AuthRoot")
BOX_WAIT = 30  # seconds for an expected box to appear (about 2 s here)
EXIT_WAIT = 20  # seconds for the installer to end once it has nothing left to show


def winpath(path: Path | str) -> str:
    """The Z: path under which Wine sees a host path."""
    return "Z:" + str(path).replace("/", "\\")


def one_line(text: str | bytes, limit: int = 400) -> str:
    """A text for a failure message: line breaks shown, unprintable bytes as '?'."""
    if isinstance(text, bytes):
        text = "".join(chr(b) if 32 <= b < 127 else "?" for b in text)
    return text.replace("\r", "\\r").replace("\n", "\\n")[:limit]


class Log:
    """The log of one test: every command, its output and each note, in order."""

    def __init__(self, path: Path):
        self.path = path
        path.parent.mkdir(parents=True, exist_ok=True)
        self.file = open(path, "ab", buffering=0)

    def note(self, text: str) -> None:
        self.file.write(f"{time.strftime('%H:%M:%S')} {text}\n".encode())

    def tail(self, lines: int = 40) -> str:
        data = self.path.read_bytes().decode("utf-8", "replace").splitlines()
        return "\n".join(line[:300] for line in data[-lines:])

    def close(self) -> None:
        self.file.close()


# ------------------------------------------------------------------------------------
# Wine


def wine_base_env(display: str | None) -> dict:
    env = {k: v for k, v in os.environ.items()
           if k not in ("WINESERVER", "WINELOADER", "E2E_MARKER_DIR", "WAYLAND_DISPLAY", "DISPLAY")}
    env.update(WINEDEBUG="-all", WINEARCH="win64", WINEDLLOVERRIDES=BASE_OVERRIDES,
               LC_ALL=TOOL_LOCALE, LANG=TOOL_LOCALE)
    if display:
        env["DISPLAY"] = display
    return env


@dataclass
class Result:
    rc: int | None  # None: did not end in time and was killed
    out: str


class Prefix:
    """A Wine prefix and the processes run in it. Output of a process goes to the
    test's log unless it is asked for."""

    def __init__(self, path: Path, log: Log, display: str | None, tools: Path):
        self.path = path
        self.log = log
        self.display = display
        self.tools = tools
        self.drive_c = path / "drive_c"

    def env(self, locale: str = TOOL_LOCALE, overrides: str = BASE_OVERRIDES, **extra) -> dict:
        env = wine_base_env(self.display)
        env.update(WINEPREFIX=str(self.path), LC_ALL=locale, LANG=locale, WINEDLLOVERRIDES=overrides)
        env.update(extra)
        return env

    def host(self, windows_path: str) -> Path:
        """The host path of a C: path inside the prefix."""
        rest = re.sub(r"^[Cc]:", "", windows_path).replace("\\", "/").strip("/")
        return self.drive_c / rest if rest else self.drive_c

    def start(self, args, cwd: Path | None = None, capture: bool = False, **env) -> subprocess.Popen:
        self.log.note("start: " + " ".join(str(a) for a in args) + (f" ({env})" if env else ""))
        return subprocess.Popen(["wine", *map(str, args)], cwd=cwd, env=self.env(**env),
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE if capture else self.log.file,
                                stderr=self.log.file)

    def run(self, args, cwd: Path | None = None, timeout: float = 60, **env) -> Result:
        """Runs a program to its end; its standard output without CR."""
        proc = self.start(args, cwd=cwd, capture=True, **env)
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            self.log.note(f"timed out after {timeout} s: {args}")
            return Result(None, out.decode("utf-8", "replace").replace("\r", ""))
        text = out.decode("utf-8", "replace").replace("\r", "")
        self.log.note(f"exit {proc.returncode}: {one_line(text, 2000)}")
        return Result(proc.returncode, text)

    def tool(self, name: str, *args, timeout: float = 60) -> Result:
        return self.run([self.tools / f"{name}.exe", *args], timeout=timeout)

    def server(self, *args, timeout: float = 30) -> None:
        try:
            subprocess.run(["wineserver", *args], env=self.env(), timeout=timeout,
                           stdout=self.log.file, stderr=self.log.file)
        except subprocess.TimeoutExpired:
            self.log.note(f"wineserver {' '.join(args)} timed out")

    def kill_all(self) -> None:
        """Ends every process of the prefix (a box nobody answered, a hung program)."""
        self.log.note("ending every process in the prefix")
        self.server("-k")
        self.server("-w")

    def wait_gone(self, proc: subprocess.Popen, seconds: float) -> int | None:
        try:
            return proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    # --- registry ---------------------------------------------------------------
    def reg(self, *args) -> Result:
        return self.run(["reg", *args])

    def import_reg(self, file: Path, view32: bool = True) -> Result:
        """`reg import`, into the 32-bit view or (view32 False) as reg.exe does by
        default: the 64-bit program's, the 64-bit view."""
        return self.run(["reg", "import", winpath(file), *(["/reg:32"] if view32 else [])])

    # --- boxes --------------------------------------------------------------------
    def answer_box(self, press: str, text_out: Path | None = None, caption: str | None = None,
                   caption_file: Path | None = None, timeout: float = BOX_WAIT,
                   program: subprocess.Popen | None = None) -> int | None:
        """Waits for a box (by caption, or any), records what it shows in text_out,
        presses a button. answer_box's exit code: 0 answered, 1 no such box, 2 the box
        lacks the button, 3 did not close. Once `program` has ended no box can come
        any more, so the wait stops there instead of at the timeout."""
        args = [self.tools / "answer_box.exe"]
        if caption_file is not None:
            args += ["--caption-file", winpath(caption_file)]
        elif caption is not None:
            args += ["--caption", caption]
        else:
            args += ["--any-caption"]
        args += ["--press", press, "--timeout", str(timeout)]
        if text_out is not None:
            args += ["--text-out", winpath(text_out)]
        helper = self.start(args)
        deadline = time.monotonic() + timeout + 15
        ended_for = 0
        while helper.poll() is None:
            if program is not None and program.poll() is not None:
                ended_for += 1
                if ended_for > 10:
                    helper.kill()
                    helper.wait()
                    self.log.note("the program ended without showing the box")
                    return 1
            if time.monotonic() > deadline:
                helper.kill()
                helper.wait()
                return None
            time.sleep(0.1)
        return helper.returncode


def make_template(path: Path, log: Log, display: str | None, tools: Path) -> Prefix:
    """A fresh prefix made with wineboot, its first window already shown: the first
    window of a new prefix takes Wine some ten seconds (seen with Wine 8.0), paid
    here once instead of in each test's wait for a box."""
    if path.exists():
        stop_server(path)
        shutil.rmtree(path)
    path.mkdir(parents=True)
    prefix = Prefix(path, log, display, tools)
    prefix.server("-p")
    done = subprocess.run(["wineboot", "-i"], env=prefix.env(), timeout=180,
                          stdout=log.file, stderr=log.file)
    if done.returncode != 0:
        raise RuntimeError(f"wineboot failed (see {log.path})")
    if display and (tools / "probe.exe").exists():
        caption = f"warm-up {secrets.token_hex(4)}"
        box = prefix.start([tools / "probe.exe", "box", caption, "ok"])
        rc = prefix.answer_box("ok", caption=caption, timeout=90)
        prefix.wait_gone(box, 30)
        if rc != 0:
            raise RuntimeError(f"no window ever appeared on the Xvfb screen (see {log.path})")
    prefix.kill_all()
    return prefix


# Wine's own programs, libraries and data in the prefix: no test writes them, so a
# copy shares them with the template by hard links instead of copying some 690 MB
# per test. Everything else (registry, ini files, profiles) is copied.
_SHARED_SUFFIXES = {".dll", ".exe", ".drv", ".sys", ".cpl", ".ocx", ".acm", ".ax", ".tlb", ".nls", ".ds", ".vxd",
                    ".com", ".mui", ".manifest", ".ttf", ".fon", ".nlp"}
_SHARED_FOLDERS = ("winsxs", "globalization", "resources")


def _copy_or_link(src: str, dst: str) -> None:
    relative = Path(src)
    parts = relative.parts
    if "drive_c" in parts:
        below = parts[parts.index("drive_c") + 1:]
        if below[:1] == ("windows",) and (relative.suffix.lower() in _SHARED_SUFFIXES
                                          or any(folder in below[1:2] for folder in _SHARED_FOLDERS)):
            os.link(src, dst)
            return
    shutil.copy2(src, dst)


def copy_prefix(template: Path, target: Path) -> None:
    """A copy of the template, symbolic links (dosdevices) kept as they are."""
    if target.exists():
        shutil.rmtree(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copytree(template, target, symlinks=True, copy_function=_copy_or_link)


def stop_server(prefix: Path) -> None:
    env = wine_base_env(None)
    env["WINEPREFIX"] = str(prefix)
    for args in (["-k"], ["-w"]):
        try:
            subprocess.run(["wineserver", *args], env=env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass


# ------------------------------------------------------------------------------------
# X server


class Xvfb:
    """A private Xvfb on a free display; its screen kept as an XWD file in fbdir."""

    def __init__(self, fbdir: Path, log_path: Path):
        fbdir.mkdir(parents=True, exist_ok=True)
        self.fbdir = fbdir
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-fbdir", str(fbdir)],
            pass_fds=(write,), stdout=open(log_path, "wb"), stderr=subprocess.STDOUT)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 10
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            raise RuntimeError(f"Xvfb did not start (see {log_path})")
        self.display = ":" + number.decode().strip()

    @property
    def screen(self) -> Path:
        return self.fbdir / "Xvfb_screen0"

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def xwd_to_png(data: bytes, box: tuple[int, int, int, int] | None = None) -> bytes:
    """The Xvfb screen (XWD, 32 bits per pixel TrueColor, as Xvfb -fbdir writes it)
    as a PNG, with nothing but the standard library, so that a stuck box can be
    looked at on a machine without ImageMagick."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        raise ValueError(f"only 32 bits per pixel are handled, this file has {bits_per_pixel}")
    x0, y0, w, h = box if box else (0, 0, width, height)
    w, h = min(w, width - x0), min(h, height - y0)
    pixels = header_size + ncolors * 12
    rows = []
    for y in range(y0, y0 + h):
        line = data[pixels + y * bytes_per_line: pixels + (y + 1) * bytes_per_line]
        row = bytearray(b"\0")  # PNG filter type: none
        quads = line[x0 * 4:(x0 + w) * 4]
        if byte_order == 0:  # BGRx
            row += bytes(b for i in range(0, len(quads), 4) for b in (quads[i + 2], quads[i + 1], quads[i]))
        else:  # xRGB
            row += bytes(b for i in range(0, len(quads), 4) for b in quads[i + 1:i + 4])
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


# ------------------------------------------------------------------------------------
# Test certificates: fresh names and serials each run, so that nothing from the
# host's CA bundle (which Wine shows in the machine Root store) can match them.


@dataclass
class Cert:
    file: Path
    cn: str
    thumb: str


@dataclass
class Certs:
    run_id: str
    folder: Path
    by_key: dict = field(default_factory=dict)

    def __getitem__(self, key: str) -> Cert:
        return self.by_key[key]

    @property
    def thumbprints(self) -> set:
        return {c.thumb for c in self.by_key.values()}


def _openssl(log: Log, *args, cwd: Path) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=log.file, stderr=log.file)


def make_certs(folder: Path, log: Log) -> Certs:
    """Two root CAs, an intermediate signed by the first, a code-signing publisher
    signed by the intermediate; for the bad-files case a third root, a nested one,
    one for a wrong extension and a valid one of exactly 5000 bytes."""
    run_id = secrets.token_hex(4)
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    org = f"CertificateInstaller E2E {run_id}"
    for key in ("root", "inter", "pub", "misc"):
        _openssl(log, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f"{key}.key",
                 cwd=folder)
    (folder / "ext.cnf").write_text(
        "[ca_inter]\nbasicConstraints = critical, CA:TRUE, pathlen:0\nkeyUsage = critical, keyCertSign, cRLSign\n"
        "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
        "[publisher]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
        "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n")

    def serial() -> str:
        return "0x" + secrets.token_hex(12)

    def selfsigned(key: str, name: str, keyfile: str, *extra: str, fixed_serial: str | None = None) -> None:
        _openssl(log, "req", "-x509", "-new", "-key", keyfile, "-subj", f"/O={org}/CN={name}", "-days", "30",
                 "-set_serial", fixed_serial or serial(), "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", *extra, "-outform", "DER", "-out", f"{key}.der",
                 cwd=folder)

    names = {
        "rootA": f"E2E Root A {run_id}", "rootB": f"E2E Root B {run_id}", "rootC": f"E2E Root C {run_id}",
        "nested": f"E2E Nested {run_id}", "wrongext": f"E2E Wrong Extension {run_id}",
        "big": f"E2E Oversized {run_id}", "inter": f"E2E Intermediate {run_id}", "pub": f"E2E Publisher {run_id}",
    }
    selfsigned("rootA", names["rootA"], "root.key")
    _openssl(log, "x509", "-inform", "DER", "-in", "rootA.der", "-out", "rootA.pem", cwd=folder)
    for key in ("rootB", "rootC", "nested", "wrongext"):
        selfsigned(key, names[key], "misc.key")
    _openssl(log, "req", "-new", "-key", "inter.key", "-subj", f"/O={org}/CN={names['inter']}", "-out", "inter.csr",
             cwd=folder)
    _openssl(log, "x509", "-req", "-in", "inter.csr", "-CA", "rootA.pem", "-CAkey", "root.key", "-set_serial", serial(),
             "-days", "30", "-extfile", "ext.cnf", "-extensions", "ca_inter", "-out", "inter.pem", cwd=folder)
    _openssl(log, "x509", "-in", "inter.pem", "-outform", "DER", "-out", "inter.der", cwd=folder)
    _openssl(log, "req", "-new", "-key", "pub.key", "-subj", f"/O={org}/CN={names['pub']}", "-out", "pub.csr",
             cwd=folder)
    _openssl(log, "x509", "-req", "-in", "pub.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-set_serial", serial(),
             "-days", "30", "-extfile", "ext.cnf", "-extensions", "publisher", "-outform", "DER", "-out", "pub.der",
             cwd=folder)
    # A valid certificate of exactly 5000 bytes: more than the installer reads of a file.
    pad = 4000
    for _ in range(6):
        selfsigned("big", names["big"], "misc.key", "-addext", "nsComment=" + "A" * pad,
                   fixed_serial="0x0102030405060708090a0b0c")
        size = (folder / "big.der").stat().st_size
        if size == 5000:
            break
        pad += 5000 - size
    if (folder / "big.der").stat().st_size != 5000:
        raise RuntimeError("could not make a certificate of exactly 5000 bytes")
    certs = Certs(run_id, folder)
    for key, cn in names.items():
        der = (folder / f"{key}.der").read_bytes()
        certs.by_key[key] = Cert(folder / f"{key}.der", cn, hashlib.sha1(der).hexdigest().upper())
    return certs


# ------------------------------------------------------------------------------------
# PE export table


def rename_export(dll: bytes, old: str, new: str) -> bytes:
    """A copy of a DLL whose export `old` is called `new` (same length), changed only
    in the export name table. The table stays sorted, as the loader's binary search
    needs."""
    if len(old) != len(new):
        raise ValueError("names differ in length")
    data = bytearray(dll)
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]  # noqa: E731
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]  # noqa: E731
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections = u16(pe + 6)
    opt = pe + 24
    magic = u16(opt)
    dirs = opt + {0x20B: 112, 0x10B: 96}[magic]
    export_rva = u32(dirs)
    if not export_rva:
        raise ValueError("no export table")
    table = opt + u16(pe + 20)

    def offset(rva: int) -> int:
        for i in range(sections):
            vsize, va, rawsize, raw = struct.unpack_from("<4I", data, table + 40 * i + 8)
            if va <= rva < va + max(vsize, rawsize):
                return rva - va + raw
        raise ValueError(f"RVA 0x{rva:x} outside every section")

    directory = offset(export_rva)
    count = u32(directory + 24)
    names_at = offset(u32(directory + 32))
    names, hit = [], False
    for i in range(count):
        at = offset(u32(names_at + 4 * i))
        name = bytes(data[at:data.index(b"\0", at)]).decode()
        if name == old:
            data[at:at + len(new)] = new.encode()
            name, hit = new, True
        names.append(name)
    if not hit:
        raise ValueError(f"export {old} not found")
    if names != sorted(names):
        raise ValueError("name table no longer sorted")
    return bytes(data)


def sign(file: Path, signer: Path) -> Path:
    """Authenticode-signs FILE in place with osslsigncode, by the signer in the
    folder SIGNER (codesign.pem and codesign.key, as package/make-signing-certificate.sh
    makes them): what the package build does to the programs it ships."""
    unsigned = file.with_name(file.name + ".unsigned")
    file.replace(unsigned)
    done = subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", str(signer / "codesign.pem"),
                           "-key", str(signer / "codesign.key"), "-in", str(unsigned), "-out", str(file)],
                          capture_output=True, text=True)
    unsigned.unlink()
    assert done.returncode == 0, f"osslsigncode could not sign {file}: {done.stdout}{done.stderr}"
    return file
