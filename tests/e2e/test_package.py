"""The download folder as the build lays it out (target package_folder): exactly the
program, its support tool, config.ini and the three certificate folders with the demo certificates.
Nothing else may slip in (debug information, build leftovers); a new file of the
package is one more line below."""
import os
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


# ------------------------------------------------------------------------------------
# One version: the project's, in every place a person or Windows reads one.

def _resources(exe: bytes) -> dict:
    """(type, id) -> data of the first language of each resource of a PE file."""
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", exe, pe + 6)[0], struct.unpack_from("<H", exe, pe + 20)[0]
    optional = pe + 24
    assert struct.unpack_from("<H", exe, optional)[0] == 0x20B, "not a PE32+ image"
    rsrc_rva = struct.unpack_from("<I", exe, optional + 112 + 2 * 8)[0]  # data directory 2: resources
    table = optional + optional_size

    def offset(rva: int) -> int:
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", exe, table + 40 * i + 8)
            if address <= rva < address + size:
                return rva - address + raw
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    base = offset(rsrc_rva)

    def entries(directory: int):
        named, ids = struct.unpack_from("<HH", exe, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", exe, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, types in entries(0):
        for ident, names in entries(types & 0x7FFFFFFF):
            _, leaf = next(entries(names & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", exe, base + leaf)
            found[kind, ident] = exe[offset(rva):offset(rva) + size]
    return found


def _version_info(block: bytes) -> tuple[str, dict]:
    """The fixed file version of a VS_VERSIONINFO resource as a.b.c.d, and its strings."""
    strings = {}

    def walk(at: int, end: int, depth: int):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            if length == 0:
                break
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if kind == 1 and depth == 3:  # a string of a StringTable
                strings[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            children = value + (value_length * (2 if kind == 1 else 1))
            if depth == 0:
                fixed = block[value:value + value_length]
                signature, _, ms, ls = struct.unpack_from("<IIII", fixed, 0)
                assert signature == 0xFEEF04BD, "no VS_FIXEDFILEINFO"
                strings["(fixed)"] = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
                pms, pls = struct.unpack_from("<II", fixed, 16)
                strings["(fixed product)"] = f"{pms >> 16}.{pms & 0xFFFF}.{pls >> 16}.{pls & 0xFFFF}"
            walk((children + 3) & ~3, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(0, len(block), 0)
    return strings.pop("(fixed)"), strings


def _project_version(build_dir) -> str:
    cache = (build_dir / "CMakeCache.txt").read_text()
    found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M)
    assert found, "the build's CMakeCache.txt names no project version"
    return found.group(1).strip()


def test_one_version(build):
    """The version of the top CMakeLists.txt is, in four parts, the file and product
    version (fixed and as text) of the program and of the support tool, the
    version of both manifests' assembly identity, and in the ZIP's name."""
    version = _project_version(build.dir)
    parts = (version.split(".") + ["0", "0", "0"])[:4]
    quad = ".".join(parts)
    zips = sorted(p.name for p in build.dir.glob("CertificateInstaller-*.zip"))
    assert zips == [f"CertificateInstaller-{version}-win64.zip"], \
        f"ZIP in the build: {zips} (cmake --build --preset windows --target package)"
    for name in ("CertificateInstaller", "CertificateSupport"):
        resources = _resources((build.package / f"{name}.exe").read_bytes())
        fixed, strings = _version_info(resources[16, 1])  # RT_VERSION
        assert fixed == quad, f"{name}: fixed file version {fixed}, project {quad}"
        assert strings.get("(fixed product)") == quad, f"{name}: fixed product version {strings.get('(fixed product)')}"
        for key in ("FileVersion", "ProductVersion"):
            assert strings.get(key) == quad, f"{name}: {key} '{strings.get(key)}', project {quad}"
        assert strings.get("OriginalFilename") == f"{name}.exe", f"{name}: the version resource of another file"
        manifest = resources[24, 1].decode("utf-8")  # RT_MANIFEST
        identity = re.findall(r"<assemblyIdentity\b[^>]*>", manifest)
        assert len(identity) == 1, f"{name}: {len(identity)} assembly identities in the manifest"
        assert f'name="TOVAK.{name}"' in identity[0], f"{name}: {identity[0]}"
        assert re.search(rf'\bversion="{re.escape(quad)}"', identity[0]), f"{name}: manifest {identity[0]}"

# Every Windows program of the package, and the trace library signed for support
# staff beside it (build/windows/package/support/), carry an Authenticode signature.
SIGNED = ("CertificateInstaller/CertificateInstaller.exe", "CertificateInstaller/CertificateSupport.exe",
          "support/TkUmTraceSystem001.dll")


def signer_serial(report: str) -> str | None:
    """The serial of signer #0 in `osslsigncode verify`'s report of the signature."""
    block = report.split("Signer's certificate:", 1)[-1]
    found = re.search(r"Signer #0:.*?Serial : ([0-9A-F]+)", block, re.S)
    return found.group(1) if found else None


def ca_args(build) -> list:
    """The roots to verify against: the build's test root, or with a release
    certificate (SIGN_CERT given to the build and to this run) the system's."""
    return [] if os.environ.get("SIGN_CERT") else ["-CAfile", str(build.signer / "ca.pem")]


def test_package_signed(build):
    """osslsigncode verifies each signature: the digest is the file's, and the chain
    ends in the build's test root; the signer is the build's test certificate. A
    package signed with a release certificate (SIGN_CERT given to the build and to
    this run) is checked against the system's roots instead."""
    ca = ca_args(build)
    expected = None
    if ca:
        serial = subprocess.run(["openssl", "x509", "-in", str(build.signer / "codesign.pem"), "-noout", "-serial"],
                                capture_output=True, text=True)
        assert serial.returncode == 0, f"no test signer in {build.signer}: {serial.stderr}"
        expected = serial.stdout.strip().split("=", 1)[1].upper()
    root = build.package.parent
    for path in SIGNED:
        file = root / path
        assert file.is_file(), f"not built: {file} (cmake --build --preset windows --target package_folder)"
        verify = subprocess.run(["osslsigncode", "verify", *ca, "-in", str(file)], capture_output=True, text=True)
        assert verify.returncode == 0 and "Signature verification: ok" in verify.stdout, \
            f"{path}: osslsigncode verify failed: {verify.stdout[-600:]}{verify.stderr[-600:]}"
        if expected:
            assert signer_serial(verify.stdout) == expected, f"{path} is not signed by the build's test certificate"


def test_package_signature_covers_the_file(build, tmp_path):
    """The check above is not blind: the same program with one byte of its DOS stub
    text changed fails it."""
    data = bytearray((build.package / "CertificateInstaller.exe").read_bytes())
    at = data.find(b"This program cannot be run in DOS mode")
    assert at > 0
    data[at] ^= 0x20
    changed = tmp_path / "changed.exe"
    changed.write_bytes(bytes(data))
    for file, ok in ((build.package / "CertificateInstaller.exe", True), (changed, False)):
        verify = subprocess.run(["osslsigncode", "verify", *ca_args(build), "-in", str(file)],
                                capture_output=True, text=True)
        assert (verify.returncode == 0) == ok, f"{file.name}: osslsigncode verify exit code {verify.returncode}"
