"""The scripted winscard.dll in a test prefix (winscard_lab): readers written from
Python reach a Windows program that loads winscard from the system directory
with the real call shapes, only where the override is given, and the template's
own winscard.dll stays untouched."""
from __future__ import annotations

import pytest

from conftest import require
from harness import one_line
from winscard_lab import (ATTR_CHANNEL_ID, ATTR_READER_ID, ATTR_VENDOR_TEXT, MAKERS_READER, Reader, ScriptedWinScard,
                          ctl_code, makers_reader, merged_overrides)

NO_SMARTCARD = 0x8010000C
UNSUPPORTED = 0x80100022


def listing(readers: list[Reader]) -> list[str]:
    """What list_readers.exe must print for these readers, from the script's rules."""
    lines = ["context: 0x00000000"]
    for reader in readers:
        lines.append(f"reader: {reader.name}")
        # An empty reader answers as one whose card was taken out, as on Windows.
        out = reader.removed or reader.atr is None
        lines.append("connect: direct" if out else "connect: shared")
        lines.append(f"atr: 0x{NO_SMARTCARD:08X}" if out else f"atr: {reader.atr.hex().upper()}")
        for attr in (ATTR_READER_ID, ATTR_VENDOR_TEXT, ATTR_CHANNEL_ID):
            data = reader.attributes.get(attr)
            lines.append(f"attrib 0x{attr:08X}: " + (data.hex().upper() if data is not None else f"0x{UNSUPPORTED:08X}"))
        for code in (ctl_code(2051), ctl_code(2052)):
            data = reader.controls.get(code)
            lines.append(f"control 0x{code:08X}: " + (data.hex().upper() if data is not None else f"0x{UNSUPPORTED:08X}"))
    return lines


def test_scripted_readers_reach_a_windows_program(console_prefix, build, template):
    require(build.tools / "list_readers.exe", build.dir / "tests/winscard/winscard.dll")
    prefix = console_prefix
    program = build.tools / "list_readers.exe"
    shared = template.path / "drive_c/windows/system32/winscard.dll"
    wines_own = shared.read_bytes()

    cards = ScriptedWinScard(prefix, build.dir)
    installed = cards.install()
    assert installed.read_bytes() == cards.dll.read_bytes()
    assert shared.read_bytes() == wines_own, "installing wrote through the hard link into the template"

    readers = [
        Reader("Other Make Reader 0", atr=bytes.fromhex("3B118001")),
        Reader("Lesegerät 1"),
        makers_reader(atr=bytes.fromhex("3B8F8001804F0CA000000306030001000000006A"), control_2052=b""),
        makers_reader(MAKERS_READER[:-1] + "1", removed=True, vendor_text=None, channel=None, control_2051=None,
                      control_2052=None),
    ]
    cards.script(readers, log_calls=True)
    run = prefix.run([program], overrides=cards.overrides())
    assert run.rc == 0, f"list_readers: exit {run.rc}, '{one_line(run.out)}'"
    assert run.out.splitlines() == listing(readers)
    calls = cards.calls()
    assert f"SCardConnectA reader={readers[3].name} share=2 protocols=2 -> 0x80100069" in calls
    assert f"SCardConnectA reader={readers[3].name} share=3 protocols=0 -> 0x00000000" in calls
    assert calls[-1] == "SCardReleaseContext -> 0x00000000", f"calls end with '{calls[-1:]}'"

    # A scripted error, and a service without readers, then none at all.
    cards.script(readers[:1], errors={"SCardConnectA": 0x80100017})
    run = prefix.run([program], overrides=cards.overrides())
    assert run.out.splitlines() == ["context: 0x00000000", "reader: Other Make Reader 0", "connect: 0x80100017"]
    cards.script([])
    run = prefix.run([program], overrides=cards.overrides())
    assert (run.rc, run.out) == (0, "context: 0x00000000\nreaders: 0x8010002E\n")
    cards.stop_service()
    run = prefix.run([program], overrides=cards.overrides())
    assert (run.rc, run.out) == (1, "context: 0x8010001D\n")

    # Without the override the same prefix keeps Wine's own winscard.
    cards.script(readers)
    run = prefix.run([program])
    assert (run.rc, run.out) == (1, "context: 0x80100001\n"), "Wine's builtin winscard was not the one loaded"


@pytest.mark.parametrize("base, merged", [
    ("mscoree,mshtml=;winedbg.exe=d", "mscoree,mshtml=;winedbg.exe=d;winscard=n"),
    ("winscard=b;crypt32=n", "crypt32=n;winscard=n"),
    ("", "winscard=n"),
])
def test_overrides_are_merged(base, merged):
    """The suite's own overrides stay, an earlier winscard entry gives way."""
    assert merged_overrides(base) == merged
