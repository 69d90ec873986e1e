"""The installer and the card base component's two libraries under Wine: where the
libraries come from, what the trace at level 16 says about them, and that root,
intermediate and publisher certificates are imported whatever the component's
state. One row per state of the machine."""
from __future__ import annotations

import shutil
from dataclasses import dataclass

import pytest

from card_lab import (BASE, PROG_DIR, READER, WineMachine, companions, export_line, install_component, lines_with,
                      trace_of)
from configdb_lab import LIB_NAME, write_ini
from conftest import require
from test_installer import every_cert

ASN1_MISSING = "ASN1-Dll konnte nicht geladen werden!"
BASE_MISSING = "Base-Dll konnte nicht geladen werden!"


@dataclass(frozen=True)
class Component:
    id: str
    installed: bool  # product key and libraries in the registered folder
    variant: str | None = None  # a variant of the reader from companions/variants/
    missing_exports: tuple = ()  # the reader's exports that variant lacks
    planted: bool = False  # copies of both libraries beside the installer


COMPONENTS = [
    # both libraries from the registered folder, every export there
    Component("installed", True),
    # the reader lacks one export: exactly its line, the rest still loads
    Component("reader-without-GetSubjectSerialNr", True, "no-GetSubjectSerialNr", ("GetSubjectSerialNr",)),
    # not installed, and copies lying beside the program (a download folder): not
    # taken; the two lines for every import call, every certificate still imported
    Component("not-installed", False, planted=True),
]


@pytest.mark.parametrize("case", COMPONENTS, ids=[c.id for c in COMPONENTS])
def test_installer_with_card_libraries(lab, build, workdir, case: Component):
    reader, base = companions(build.dir, case.variant)
    require(reader, base, build.trace_library, build.signed_trace_library)
    pkg = lab.package()
    machine = WineMachine(lab.prefix, build, workdir)
    if case.installed:
        traced = install_component(machine, build.fixtures, reader, base, trace_level=16)
    else:
        # No product key: the trace library beside the program is the one bound,
        # signed as support staff hand it out (the program runs elevated).
        traced = pkg
        shutil.copy(build.signed_trace_library, pkg / f"{LIB_NAME}.dll")
        write_ini(pkg, 16)
    if case.planted:
        shutil.copy(reader, pkg / READER)
        shutil.copy(base, pkg / BASE)
    before = lab.before()
    run = lab.run("elevated", pkg)
    lab.expect_run(run, 0, "yes", True)
    lab.expect_stores(before, lab.snapshot(), every_cert("machine"))

    lines = trace_of(traced)
    assert lines, f"no trace log in {traced}"
    (workdir / "trace.txt").write_bytes(b"\n".join(lines))
    # Each pass and each certificate asks for the libraries (InitializeDlls).
    asks = len(lines_with(lines, b": ---> Beginn: ExportCertificatesToStore ")) + \
        len(lines_with(lines, b": ---> Beginn: PutCertificateIntoStore "))
    assert asks == 3 + 4, f"{asks} import calls traced, expected 3 passes and 4 certificates"
    proc_lines = lines_with(lines, b"LoadASN1DLL: GetProcAddress(")
    assert not lines_with(lines, b"Fehler beim Laden von"), "the base library was tried and missing, or an export of it"
    if case.installed:
        path = f"{PROG_DIR}\\{READER}"
        # Loaded once for the whole process: the first call makes both ready.
        assert lines_with(lines, b"LoadASN1DLL, dll=") == [export_line(8, f"LoadASN1DLL, dll=<{path}>")]
        loaded = lines_with(lines, b"LoadASN1DLL, LoadLibrary ")
        assert len(loaded) == 1 and loaded[0].startswith(
            export_line(8, f"LoadASN1DLL, LoadLibrary <{path}> returned Handle 0x")), \
            f"the reader was not loaded from the registered folder: {loaded}"
        assert not lines_with(lines, b"konnte nicht geladen werden"), "a library was reported missing"
        assert proc_lines == [export_line(2, f"LoadASN1DLL: GetProcAddress({name}) returned NULL, LastError:0x7F")
                              for name in case.missing_exports], "lines of missing exports"
    else:
        asn1 = [i for i, line in enumerate(lines) if line == export_line(2, ASN1_MISSING)]
        base_missing = [i for i, line in enumerate(lines) if line == export_line(2, BASE_MISSING)]
        assert len(asn1) == asks and len(base_missing) == asks, \
            f"{len(asn1)} '{ASN1_MISSING}' and {len(base_missing)} '{BASE_MISSING}' lines for {asks} import calls"
        assert [i + 1 for i in asn1] == base_missing, "each ASN.1 line is not followed by the base library's line"
        assert not lines_with(lines, b"LoadASN1DLL"), "a reader was looked for without a registered folder"
        assert not lines_with(lines, b"returned Handle"), "a library was loaded without a registered folder"
        assert not proc_lines
