"""Playing the installer's user: the download folder laid out for a test, the
message texts of its config.ini, certificates placed beforehand, the program run
elevated or limited with its boxes answered, the stores read back."""
from __future__ import annotations

import shutil
import time
from dataclasses import dataclass
from pathlib import Path

from harness import ALL_STORES, BASE_OVERRIDES, EXIT_WAIT, FRIENDLY, PLANTED_NAMES, Certs, Prefix, one_line, winpath


class Texts:
    """The texts of the test config.ini. '$' is the line break the installer makes of
    it; umlauts, the euro sign and the en dash only exist in Windows-1252, not Latin-1."""

    def __init__(self, run_id: str):
        self.caption = {"de": f"Zertifikate für Prüfer – DE {run_id}", "en": f"Certificate setup – EN {run_id}"}
        self.ask = {
            ("de", "elevated"): "Sollen die Zertifikate für alle Benutzer dieses Computers installiert werden?"
                                "$Änderungen gelten sofort.",
            ("de", "limited"): "Sollen die Zertifikate für Ihr Benutzerkonto installiert werden?$Änderungen gelten sofort.",
            ("en", "elevated"): "Install the certificates for all users of this computer?$Changes apply at once – no restart.",
            ("en", "limited"): "Install the certificates for your account only?$Changes apply at once – no restart.",
        }
        self.done = {"de": "Die Zertifikate wurden übernommen.$Schöne Grüße – 5 €",
                     "en": "The certificates are installed.$Thank you – café 5 €"}

    def config_lines(self, without: tuple[str, str] | None = None) -> list[str]:
        """The full config.ini, or without one KEY of one SECTION."""
        sections = {
            "MESSAGES": [("CAPTION", self.caption["de"]), ("PREINSTALLMESSAGE-ADMIN", self.ask["de", "elevated"]),
                         ("PREINSTALLMESSAGE-USER", self.ask["de", "limited"]),
                         ("POSTINSTALLMESSAGE", self.done["de"])],
            "MESSAGES_Eng": [("CAPTION", self.caption["en"]), ("PREINSTALLMESSAGE-ADMIN", self.ask["en", "elevated"]),
                             ("PREINSTALLMESSAGE-USER", self.ask["en", "limited"]),
                             ("POSTINSTALLMESSAGE", self.done["en"])],
        }
        lines = ["; Texts of the certificate installer"]
        for i, (section, keys) in enumerate(sections.items()):
            if i:
                lines.append("")
            lines.append(f"[{section}]")
            lines += [f"{k}={v}" for k, v in keys if (k, section) != without]
        return lines

    def config_bytes(self, without: tuple[str, str] | None = None) -> bytes:
        return "".join(line + "\r\n" for line in self.config_lines(without)).encode("cp1252")


def box_text(caption: str, buttons: str, text: str) -> str:
    """What answer_box records of a box, '$' in TEXT read as a line break."""
    return f"caption: {caption}\nbuttons: {buttons}\nicon: yes\ntext:\n{text.replace('$', chr(10))}"


def read_box(file: Path) -> str | None:
    if not file.exists():
        return None
    return file.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n").rstrip("\n")


@dataclass(frozen=True)
class StoreLine:
    hive: str
    store: str
    thumb: str
    cn: str
    friendly: str

    def __str__(self):
        return f"{self.hive}/{self.store} {self.cn} [{self.friendly}]"


@dataclass
class Run:
    """What happened to one run of the installer."""
    rc: int | None  # None: it did not end and was ended
    question: int | None  # answer_box's code for the question box; None: none expected
    closing: int | None
    unexpected: str | None  # text of a box that should not have come


class InstallerLab:
    def __init__(self, prefix: Prefix, certs: Certs, program: Path, work: Path, screenshot):
        self.prefix = prefix
        self.certs = certs
        self.program = program
        self.work = work
        self.texts = Texts(certs.run_id)
        self.screenshot = screenshot
        self.log = prefix.log

    # --- the download folder ----------------------------------------------------------
    def package(self, config: str | None = "full", without: tuple[str, str] | None = None,
                intermediate: bool = True, planted: bool = False) -> Path:
        """The download folder as shipped: program, config.ini in Windows-1252, Root
        (rootA, rootB), Intermediate (inter), TrustedPublisher (pub)."""
        pkg = self.work / "package"
        if pkg.exists():
            shutil.rmtree(pkg)
        (pkg / "Root").mkdir(parents=True)
        (pkg / "TrustedPublisher").mkdir()
        shutil.copy(self.program, pkg / "CertificateInstaller.exe")
        shutil.copy(self.certs["rootA"].file, pkg / "Root/rootA.der")
        shutil.copy(self.certs["rootB"].file, pkg / "Root/rootB.der")
        shutil.copy(self.certs["pub"].file, pkg / "TrustedPublisher/publisher.der")
        if intermediate:
            (pkg / "Intermediate").mkdir()
            shutil.copy(self.certs["inter"].file, pkg / "Intermediate/intermediate.der")
        if config is not None:
            (pkg / "config.ini").write_bytes(self.texts.config_bytes(without))
        if planted:
            for name in PLANTED_NAMES:
                shutil.copy(self.prefix.tools / "planted" / f"{name}.dll", pkg / f"{name}.dll")
        return pkg

    # --- stores -----------------------------------------------------------------------
    def place(self, hive: str, store: str, key: str, friendly: str | None = None) -> None:
        """A copy put into a store before the installer runs."""
        args = [hive, store, winpath(self.certs[key].file)] + ([friendly] if friendly else [])
        rc = self.prefix.tool("add_cert", *args).rc
        assert rc == 0, f"add_cert {hive} {store} {key} failed ({rc})"

    def snapshot(self) -> list[StoreLine]:
        """Every store of both locations, one line per certificate."""
        lines = []
        for hive in ("machine", "user"):
            result = self.prefix.tool("list_store", hive, *ALL_STORES)
            if result.rc != 0:
                # Seen once in some hundred runs: exit 1 without a word from the tool,
                # right after another process of the prefix ended. Reading is
                # harmless to repeat; a second failure is a real one.
                self.log.note(f"list_store {hive} failed ({result.rc}); once more")
                result = self.prefix.tool("list_store", hive, *ALL_STORES)
            assert result.rc == 0, f"list_store {hive} failed ({result.rc})"
            for line in result.out.splitlines():
                if line:
                    store, thumb, cn, friendly = (line.split("\t") + ["", "", "", ""])[:4]
                    lines.append(StoreLine(hive, store, thumb, cn, friendly))
        return sorted(lines, key=lambda l: (l.hive, l.store, l.thumb, l.cn, l.friendly))

    def before(self, placed=()) -> list[StoreLine]:
        """The snapshot before a run. The prefix is a fresh copy: the only test
        certificates in it are the PLACED ones ("HIVE STORE CERT [FRIENDLYNAME]")."""
        lines = self.snapshot()
        want = [f"{e} -" if e.count(" ") == 2 else "{} {} {} ={}".format(*e.split(" ", 3)) for e in placed]
        assert self.ours(lines) == self.expected(want), "the prefix does not hold exactly the placed test certificates"
        return lines

    def ours(self, lines) -> set:
        return {l for l in lines if l.thumb in self.certs.thumbprints}

    def foreign(self, lines) -> list:
        return [l for l in lines if l.thumb not in self.certs.thumbprints]

    def expected(self, entries) -> set:
        """'HIVE STORE CERT MARK' entries as store lines: MARK + with the installer's
        friendly name, - without one, =NAME with that one."""
        lines = set()
        for entry in entries:
            hive, store, key, mark = entry.split(" ", 3)
            friendly = FRIENDLY if mark == "+" else mark[1:] if mark.startswith("=") else ""
            cert = self.certs[key]
            lines.add(StoreLine(hive, store, cert.thumb, cert.cn, friendly))
        return lines

    def expect_stores(self, before, after, entries) -> None:
        """Exactly these test certificates afterwards, nothing else changed."""
        want, got = self.expected(entries), self.ours(after)
        missing = "; ".join(map(str, sorted(want - got, key=str)))
        extra = "; ".join(map(str, sorted(got - want, key=str)))
        assert want == got, (f"stores lack: {missing}; and have instead: {extra}" if missing
                             else f"stores have unexpected: {extra}")
        assert self.foreign(before) == self.foreign(after), "certificates other than the test ones changed"

    @staticmethod
    def expect_unchanged(before, after) -> None:
        gone = [str(l) for l in before if l not in after]
        new = [str(l) for l in after if l not in before]
        assert before == after, f"stores changed: gone {gone[:4]}, new {new[:4]}"

    def reset_stores(self) -> int | None:
        """Deletes the test certificates from every store, the way the certificate
        functions do for a registry store: its key goes."""
        reg = self.work / "reset.reg"
        lines = ["Windows Registry Editor Version 5.00", ""]
        for hive in ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"):
            for store in ALL_STORES:
                for thumb in sorted(self.certs.thumbprints):
                    lines.append(f"[-{hive}\\Software\\Microsoft\\SystemCertificates\\{store}\\Certificates\\{thumb}]")
        reg.write_bytes("".join(l + "\r\n" for l in lines).encode())
        return self.prefix.run(["regedit", "/S", winpath(reg)]).rc

    # --- running it -------------------------------------------------------------------
    def caption_file(self, lang: str) -> Path:
        """The caption as answer_box reads it: Wine converts a command line with the
        host locale's charset, so a non-ASCII caption goes through a file."""
        file = self.work / f"caption-{lang}.txt"
        file.write_bytes(self.texts.caption[lang].encode())
        return file

    def run(self, mode: str, pkg: Path, lang: str = "en", answer: str | None = "yes", closing: bool = True,
            overrides: str | None = None, tag: str = "", args: tuple = ()) -> Run:
        """Runs the installer elevated (wine) or limited (run_limited.exe), answers
        its question with `answer` (None: no question box may come) and its closing
        box with OK (closing False: no box may come at all). The system language of
        a Wine process comes from LC_ALL; the working folder is not the package, so
        the program has to find its own folder. Boxes are kept as question{tag}.txt
        and closing{tag}.txt in the test's folder. `args` follow the program on its
        command line ("{pkg}": the package folder)."""
        locale = "de_DE.UTF-8" if lang == "de" else "en_US.UTF-8"
        env = {"locale": locale}
        if overrides:
            env["overrides"] = overrides
        capfile = self.caption_file(lang)
        question_file, closing_file = self.work / f"question{tag}.txt", self.work / f"closing{tag}.txt"
        unexpected_file = self.work / f"unexpected{tag}.txt"
        for f in (question_file, closing_file, unexpected_file):
            f.unlink(missing_ok=True)
        exe = winpath(pkg / "CertificateInstaller.exe")
        self.log.note(f"run: {mode} {lang} question={answer} closing={closing} overrides={overrides}")
        command = [self.prefix.tools / "run_limited.exe", exe] if mode == "limited" else [exe]
        command += [winpath(pkg) if a == "{pkg}" else a for a in args]
        program = self.prefix.start(command, cwd=self.work, **env)
        result = Run(None, None, None, None)
        watcher = None
        if answer is not None:
            result.question = self.prefix.answer_box(answer, question_file, caption_file=capfile, program=program)
        if closing:
            result.closing = self.prefix.answer_box("ok", closing_file, caption_file=capfile, program=program)
        else:
            # Whatever box comes up now is one too many; answering it lets the program end.
            watcher = self.prefix.start([self.prefix.tools / "answer_box.exe", "--any-caption", "--press", "ok",
                                         "--timeout", "120", "--text-out", winpath(unexpected_file)])
        result.rc = self.prefix.wait_gone(program, EXIT_WAIT)
        if result.rc is None:
            self.screenshot("hung")
            self.prefix.kill_all()
            program.wait()
        self.log.note(f"installer exit code: {result.rc}")
        if watcher is not None:
            time.sleep(0.5)
            watcher.kill()
            watcher.wait()
            if unexpected_file.exists() and unexpected_file.stat().st_size:
                result.unexpected = read_box(unexpected_file)
        return result

    def expect_run(self, run: Run, exit_code: int, answer: str | None, closing: bool) -> None:
        """The boxes were answered as planned, the program ended with exit_code."""
        problems = {1: "no {} box appeared", 2: "{} box lacks the '{}' button"}
        if answer is not None:
            assert run.question == 0, problems.get(run.question, "answering the {} box failed ({})").format(
                "question", answer if run.question == 2 else run.question)
        if closing:
            assert run.closing == 0, problems.get(run.closing, "answering the {} box failed ({})").format(
                "closing", "OK" if run.closing == 2 else run.closing)
        assert run.rc is not None, "installer did not end (screen kept as the test's -hung.png)"
        if not closing:
            assert run.unexpected is None, f"a box was shown: '{one_line(run.unexpected)}'"
        assert run.rc == exit_code, f"exit code {run.rc}, expected {exit_code}"

    def expect_box(self, name: str, lang: str, buttons: str, text: str) -> None:
        want = box_text(self.texts.caption[lang], buttons, text)
        got = read_box(self.work / f"{name}.txt")
        assert got == want, f"{name} box: expected '{one_line(want)}', saw '{one_line(got or '')}'"


def lay_bad_files(pkg: Path, certs: Certs) -> None:
    """The package's Root folder with files that are no certificate, too big,
    differently named or nested beside rootA: only rootA and ROOTC.DER are the
    installer's to import."""
    root = pkg / "Root"
    (root / "rootB.der").unlink()
    (root / "empty.der").write_bytes(b"")
    (root / "x.der").write_bytes(b"This is not a certificate.\r\n")
    shutil.copy(certs["big"].file, root / "big.der")
    shutil.copy(certs["rootC"].file, root / "ROOTC.DER")
    shutil.copy(certs["wrongext"].file, root / "wrongext.cer")
    (root / "sub").mkdir()
    shutil.copy(certs["nested"].file, root / "sub/nested.der")
    assert (root / "big.der").stat().st_size == 5000, "test file big.der is not 5000 bytes"


def copy_planted(tools: Path, folder: Path, program: str) -> None:
    """A folder with `program` of tools/ and the planted stand-ins beside it."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(tools / program, folder / program)
    for name in PLANTED_NAMES:
        shutil.copy(tools / "planted" / f"{name}.dll", folder / f"{name}.dll")


def read_markers(folder: Path) -> dict:
    """Planted DLL name (without .dll) -> 'static' or 'dynamic', from the markers
    (NAME.dll.loaded) they left."""
    markers = {}
    for marker in sorted(folder.glob("*.dll.loaded")):
        words = marker.read_bytes().decode("utf-8", "replace").split()
        markers[marker.name[:-len(".dll.loaded")]] = words[0] if words else ""
    return markers


def planted_overrides() -> str:
    """The stand-ins' names looked for beside the program first."""
    return ",".join(PLANTED_NAMES) + "=n,b;" + BASE_OVERRIDES

