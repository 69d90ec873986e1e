"""The helpers themselves, before any installer test trusts them: elevated and
limited tokens, box reading and answering, the planted DLL markers, store listing
and reset. When this fails, the installer tests report "not run"."""
from harness import PLANTED_NAMES, BOX_WAIT, winpath
from installer_lab import InstallerLab, box_text, copy_planted, planted_overrides, read_box, read_markers

PROBE_BOX_TEXT = "Erste Zeile: Ärger über öde Straßen €$Zweite Zeile"  # fixed in tools/probe.cpp


def test_helpers(prefix, certs, build, workdir, screenshot):
    tools = build.tools
    assert tools.is_dir(), f"helpers not built in {tools}"
    assert prefix.tool("probe", "elevation").rc == 10, "a plain wine process should be elevated"
    rc = prefix.tool("run_limited", winpath(tools / "probe.exe"), "elevation").rc
    assert rc == 11, f"run_limited did not give a limited child (probe: {rc})"

    # answer_box against a box whose text is known, umlauts and line break included
    caption = f"E2E Prüfbox – {certs.run_id}"
    capfile = workdir / "caption.txt"
    capfile.write_bytes(caption.encode())
    box = prefix.start([tools / "probe.exe", "box", caption, "yesno"])
    rc = prefix.answer_box("no", workdir / "probe-question.txt", caption_file=capfile, program=box)
    probe_rc = box.wait(timeout=60)
    assert rc == 0, f"answer_box did not answer the probe's box ({rc})"
    assert probe_rc == 7, f"the probe's box was not answered No (got {probe_rc})"
    assert read_box(workdir / "probe-question.txt") == box_text(caption, "yes no", PROBE_BOX_TEXT)

    box = prefix.start([tools / "probe.exe", "box", caption, "ok"])
    rc = prefix.answer_box("ok", workdir / "probe-closing.txt", caption_file=capfile, program=box)
    probe_rc = box.wait(timeout=60)
    assert (rc, probe_rc) == (0, 1), f"OK box not answered (answer_box {rc}, probe {probe_rc})"

    # --any-caption, as used to catch a box that should not come
    box = prefix.start([tools / "probe.exe", "box", caption, "ok"])
    rc = prefix.answer_box("ok", timeout=BOX_WAIT)
    probe_rc = box.wait(timeout=60)
    assert (rc, probe_rc) == (0, 1), f"--any-caption did not answer the box (answer_box {rc}, probe {probe_rc})"
    rc = prefix.answer_box("ok", caption="no such box", timeout=1)
    assert rc == 1, f"answer_box without a box should time out with 1, got {rc}"

    # The stand-ins must really get loaded from beside a program that asks for them by
    # plain name with native-first overrides: otherwise the planted-DLL test could not fail.
    planted = workdir / "planted"
    copy_planted(tools, planted, "probe.exe")
    for name in PLANTED_NAMES:
        prefix.run([planted / "probe.exe", "load", f"{name}.dll"], cwd=workdir, overrides=planted_overrides())
    markers = read_markers(planted)
    not_loaded = [name for name in PLANTED_NAMES if not markers.get(name)]
    assert not not_loaded, f"stand-ins left no marker when loaded: {not_loaded}"
    # version.dll is already there from process start (Wine's user32 imports it).
    assert markers["crypt32"] == "dynamic", f"stand-in crypt32.dll marked '{markers['crypt32']}', not dynamic"

    # Store helpers and reset: a placed certificate is listed, with and without a
    # friendly name, and the reset removes it again.
    lab = InstallerLab(prefix, certs, build.program, workdir, screenshot)
    before = lab.snapshot()
    assert not lab.ours(before), "fresh prefix already holds test certificates"
    lab.place("machine", "CA", "inter")
    lab.place("user", "TrustedPublisher", "pub", "Ä probe")
    after = lab.snapshot()
    lab.expect_stores(before, after, ["machine CA inter -", "user TrustedPublisher pub =Ä probe"])
    assert lab.reset_stores() == 0, "regedit could not reset the stores"
    assert not lab.ours(lab.snapshot()), "reset left test certificates behind"
