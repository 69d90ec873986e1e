"""The download folder as the build lays it out (target package_folder): exactly the
program, its support tool, config.ini and the three certificate folders with the demo certificates.
Nothing else may slip in (debug information, build leftovers); a new file of the
package is one more line below."""
import re
import struct
import subprocess

# IMAGE_SUBSYSTEM_WINDOWS_GUI and _CUI: whether Windows gives the program a console.
SUBSYSTEMS = {"window program": 2, "console program": 3}


def subsystem(exe: bytes) -> int:
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    assert exe[pe:pe + 4] == b"PE\0\0", "no PE signature"
    return struct.unpack_from("<H", exe, pe + 24 + 68)[0]

# Path in the package -> what it must be: "window program", "console program",
# "config" or the subject CN of a DER certificate.
CONTENT = {
    "CertificateInstaller.exe": "window program",
    "CertificateSupport.exe": "console program",
    "config.ini": "config",
    "Root/TOVAK_Demo_Root_CA.der": "TOVAK Demo Root CA",
    "Intermediate/TOVAK_Demo_Intermediate_CA.der": "TOVAK Demo Intermediate CA",
    "TrustedPublisher/TOVAK_Demo_Software_Publisher.der": "TOVAK Demo Software Publisher",
}


def test_package_content(build):
    root = build.package
    assert root.is_dir(), f"no package folder {root} (cmake --build --preset windows --target package_folder)"
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())
    folders = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_dir())
    assert files == sorted(CONTENT), "the package holds other files than expected"
    assert folders == sorted({str(p.rsplit("/", 1)[0]) for p in CONTENT if "/" in p}), \
        "the package holds other folders than expected"
    for path, kind in CONTENT.items():
        data = (root / path).read_bytes()
        if kind in SUBSYSTEMS:
            assert data[:2] == b"MZ", f"{path} is no Windows program"
            assert subsystem(data) == SUBSYSTEMS[kind], f"{path} is not a {kind} (subsystem {subsystem(data)})"
            assert b".gnu_debuglink" in data and b".debug_info" not in data, f"{path} is not stripped"
        elif kind == "config":
            assert b"[MESSAGES]" in data and b"[MESSAGES_Eng]" in data, f"{path} lacks its message sections"
        else:
            subject = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "multiline"],
                                     input=data, capture_output=True)
            assert subject.returncode == 0, f"{path} is no DER certificate: {subject.stderr.decode(errors='replace')}"
            cn = re.findall(r"^\s*commonName\s*=\s*(.*)$", subject.stdout.decode(), re.M)
            assert cn == [kind], f"{path} is not the certificate '{kind}' but {cn}"
