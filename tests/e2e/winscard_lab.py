"""A smart-card service with readers for a Wine prefix: the scripted winscard.dll
of the Windows build (tests/winscard, README.md there) put into the prefix's
system directory, its script written from Python, and the load order that makes
a process use it instead of Wine's own winscard (which has no reader).

    cards = ScriptedWinScard(prefix, build.dir)
    cards.install()
    cards.script([Reader("Other Make Reader 0", atr=bytes.fromhex("3B118001")),
                  makers_reader(atr=bytes.fromhex("3B8F8001804F0CA000000306030001000000006A"))])
    run = prefix.run([program, "card-environment"], overrides=cards.overrides())

Only processes started with that override load the DLL; every other one keeps
Wine's builtin winscard.
"""
from __future__ import annotations

import shutil
from dataclasses import dataclass, field
from pathlib import Path

from harness import BASE_OVERRIDES, Prefix

SCRIPT = "winscard-script.txt"
CALL_LOG = "winscard-calls.txt"

ATTR_READER_ID = 0x0007AA04  # the maker's 16-byte reader identifier
ATTR_VENDOR_TEXT = 0x0007AA05
ATTR_CHANNEL_ID = 0x00020110  # SCARD_ATTR_CHANNEL_ID
ATTR_ATR = 0x00090303  # SCARD_ATTR_ATR_STRING: from the card, not an attribute line
MAKERS_IDENTIFIER = bytes.fromhex("792A20F741057049A8F804B5BEDDAD64")
MAKERS_READER = "TOVAK Virtueller Kartenleser 0"
CALLS = ("SCardEstablishContext", "SCardReleaseContext", "SCardListReadersW", "SCardFreeMemory", "SCardConnectA",
         "SCardGetAttrib", "SCardControl", "SCardDisconnect")


def ctl_code(function: int) -> int:
    """SCARD_CTL_CODE(function) as Windows numbers it: 2051 -> 0x0031200C."""
    return 0x00310000 | function << 2


def channel_id(value: int) -> bytes:
    """The channel id attribute's four bytes, low byte first."""
    return value.to_bytes(4, "little")


@dataclass
class Reader:
    name: str
    atr: bytes | None = None  # the card's ATR; None: no card in the reader
    removed: bool = False  # the card was taken out: shared connections fail, direct ones work
    attributes: dict = field(default_factory=dict)  # attribute id -> bytes
    controls: dict = field(default_factory=dict)  # control code (Windows numbering) -> output bytes
    protocols: int | None = None  # SCARD_PROTOCOL_T0 1 | T1 2; None: T=1


def makers_reader(name: str = MAKERS_READER, atr: bytes | None = None, removed: bool = False,
                  identifier: bytes = MAKERS_IDENTIFIER, vendor_text: bytes | None = b"VKL 2.1\0",
                  channel: int | None = 0x00F0D200, control_2051: bytes | None = b"Treiber 4.2.0\0",
                  control_2052: bytes | None = b"Kanal 1\0") -> Reader:
    """The maker's virtual reader with what the card helper reads of it; None
    leaves an attribute or control code out (its call then fails)."""
    reader = Reader(name, atr=atr, removed=removed, attributes={ATTR_READER_ID: identifier})
    if vendor_text is not None:
        reader.attributes[ATTR_VENDOR_TEXT] = vendor_text
    if channel is not None:
        reader.attributes[ATTR_CHANNEL_ID] = channel_id(channel)
    if control_2051 is not None:
        reader.controls[ctl_code(2051)] = control_2051
    if control_2052 is not None:
        reader.controls[ctl_code(2052)] = control_2052
    return reader


def _hex(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


def script_text(readers: list[Reader], errors: dict | None = None, log_calls: bool = False) -> str:
    """The script for these readers, in list order; `errors` maps a call name to
    the result it answers instead (e.g. {"SCardConnectA": 0x80100069})."""
    lines = ["# written by tests/e2e/winscard_lab.py"]
    if log_calls:
        lines.append("log")
    for call, code in (errors or {}).items():
        if call not in CALLS:
            raise ValueError(f"no such call: {call}")
        lines.append(f"error {call} 0x{code:08X}")
    for reader in readers:
        if not reader.name or "\n" in reader.name or reader.name != reader.name.strip():
            raise ValueError(f"reader name not fit for a script line: {reader.name!r}")
        lines.append(f"reader {reader.name}")
        if reader.atr is not None:
            lines.append(f"card {_hex(reader.atr)}".rstrip())
        if reader.removed:
            lines.append("removed")
        if reader.protocols is not None:
            lines.append(f"protocols {reader.protocols}")
        for attr, data in reader.attributes.items():
            lines.append(f"attrib 0x{attr:08X} {_hex(data)}".rstrip())
        for code, data in reader.controls.items():
            lines.append(f"control 0x{code:08X} {_hex(data)}".rstrip())
    return "".join(line + "\n" for line in lines)


def merged_overrides(base: str = BASE_OVERRIDES) -> str:
    """`base` (a WINEDLLOVERRIDES value) with winscard loaded native."""
    kept = [part for part in base.split(";") if part and part.split("=")[0].strip().lower() != "winscard"]
    return ";".join(kept + ["winscard=n"])


class ScriptedWinScard:
    """The scripted winscard.dll in one prefix."""

    def __init__(self, prefix: Prefix, build_dir: Path):
        self.prefix = prefix
        self.dll = Path(build_dir) / "tests/winscard/winscard.dll"
        self.system32 = prefix.drive_c / "windows/system32"

    @property
    def script_file(self) -> Path:
        return self.system32 / SCRIPT

    @property
    def call_log(self) -> Path:
        return self.system32 / CALL_LOG

    def install(self) -> Path:
        """Puts the DLL into the prefix's system directory. The file there is
        unlinked first: in the suite's prefixes it is a hard link shared with the
        template and every other test's prefix."""
        if not self.dll.is_file():
            raise FileNotFoundError(f"the scripted winscard.dll is not built: {self.dll}")
        target = self.system32 / "winscard.dll"
        target.unlink(missing_ok=True)
        shutil.copyfile(self.dll, target)
        self.prefix.log.note(f"scripted winscard.dll installed in {target}")
        return target

    def script(self, readers: list[Reader], errors: dict | None = None, log_calls: bool = False) -> Path:
        """Writes the script the DLL reads at the next SCardEstablishContext; an
        empty list is a service without readers."""
        text = script_text(readers, errors, log_calls)
        self.script_file.write_text(text, encoding="utf-8")
        self.call_log.unlink(missing_ok=True)
        self.prefix.log.note("winscard script:\n" + text.rstrip())
        return self.script_file

    def stop_service(self) -> None:
        """No script: the service is not running (SCARD_E_NO_SERVICE)."""
        self.script_file.unlink(missing_ok=True)

    def calls(self) -> list[str]:
        """The call log of a script written with log_calls, one line per call."""
        if not self.call_log.exists():
            return []
        return self.call_log.read_text(encoding="utf-8").splitlines()

    def overrides(self, base: str = BASE_OVERRIDES) -> str:
        """The WINEDLLOVERRIDES value for Prefix.run(..., overrides=...)."""
        return merged_overrides(base)

    def env(self, base: str = BASE_OVERRIDES) -> dict:
        """The environment addition for a process started otherwise: WINEDLLOVERRIDES
        with winscard=n merged into `base` (default: what the suite sets)."""
        return {"WINEDLLOVERRIDES": merged_overrides(base)}
