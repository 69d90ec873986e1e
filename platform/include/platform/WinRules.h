// Rules of Windows that every implementation of a port away from Windows needs —
// the simulated machine and the test fakes alike — written once. Pure text and
// number work, no operating system headers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Error.h"

namespace platform::winrules {

// --- Names: file, store, registry key and value names compare without case ---

// The upper case of one UTF-16 code unit as Windows folds names: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic letters; everything else is unchanged.
char16_t UpcaseUnit(char16_t c);
std::u16string Upcase(std::u16string_view s);
bool SameName(std::u16string_view a, std::u16string_view b);
// Directory order on NTFS: by upper-cased UTF-16 code units; names equal apart
// from case by their units (so that the order is total).
bool NameLess(std::u16string_view a, std::u16string_view b);

// --- FindFirstFile wildcards -------------------------------------------------

// Whether `name` (a long file name) matches the last component of a search
// pattern: "*" any run, "?" one character, no case distinction. A pattern ending
// in ".*" also matches the name without that extension, so "*.*" matches every
// name. The 8.3 short name Windows keeps beside a long name is matched too, so
// "*.der" finds "x.derx" (short name X~1.DER), as FindFirstFile does.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

// The extension of the 8.3 short name of a long name: the first three characters
// after its last dot, upper-cased ("" when there is none). A name that is a
// valid 8.3 name already is its own short name.
std::u16string ShortNameExtension(std::u16string_view name);

// --- Paths -------------------------------------------------------------------

// A Windows path as the file system looks it up: '/' taken as '\', repeated
// separators and "." components dropped, ".." resolved without leaving the
// drive (as GetFullPathName does), no trailing separator. Case is kept.
std::string NormalizePath(std::string_view path);
// NormalizePath and upper-cased (ANSI letters of Windows-1252), a key for maps
// of names that compare without case.
std::string PathKey(std::string_view path);
// The directory part of a normalized path ("" for a drive root or a bare name).
std::string ParentPath(std::string_view normalized);

// Whether a path holds a wildcard ('*' or '?'), which no file name can hold:
// calls that name one file refuse it (the C runtime with EINVAL).
bool HasWildcard(std::string_view path);
bool HasWildcard(std::u16string_view path);

// --- Profile files ---------------------------------------------------------

// Looks up key in section of an ANSI profile file's content. Section and key names
// match without regard to ASCII case; the first matching section and the first
// matching key in it win. Lines end at CR, LF or CRLF and are "[section]" or
// "key=value"; blanks around names and values are dropped, and one pair of
// matching enclosing quotes (" or ') is removed from the value. A line without
// '=' holds no key. There are no comments: ";x=1" is the key ";x". Lines before
// the first section belong to the section "". Answers false when the section or
// key is missing.
bool FindProfileValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string& value);

// GetPrivateProfileStringA with a section and a key over a file's content (null:
// no such file): the value, or the default without its trailing blanks; cut at a
// zero byte and to size-1 bytes, with its terminating zero; answers the bytes
// copied without the zero. Nothing is written when size is 0.
std::uint32_t GetProfileString(const std::string* content, std::string_view section, std::string_view key,
                               std::string_view defaultValue, char* buffer, std::uint32_t size);

// --- Certificates ----------------------------------------------------------

// The outer DER element of an encoded certificate as crypt32 checks it before
// decoding (CertCreateCertificateContext): nothing is CRYPT_E_ASN1_EOD; a tag
// other than SEQUENCE CRYPT_E_ASN1_BADTAG; a header cut in its length bytes
// CRYPT_E_ASN1_CORRUPT. Input shorter than header and content is
// CRYPT_E_ASN1_EOD, but CRYPT_E_ASN1_CORRUPT while it is longer than the content
// alone (fewer bytes missing than the header has). Bytes after the element are
// no fault: they stay part of the encoding. Seen so under Wine's crypt32 for
// every cut of a certificate.
Error CheckCertificateEncoding(const std::uint8_t* data, std::size_t size);

// CheckCertificateEncoding, then the shape of a certificate inside: a SEQUENCE
// (the signed part), a SEQUENCE (the algorithm) and a BIT STRING (the signature)
// filling the content exactly, else CRYPT_E_ASN1_BADTAG. For implementations
// without an X.509 decoder.
Error CheckCertificateShape(const std::uint8_t* data, std::size_t size);

// --- Errors ------------------------------------------------------------------

// The Windows error of a file call whose POSIX counterpart failed with the errno
// value `posixErrno` (the host's <cerrno> numbering): a missing name is
// ERROR_FILE_NOT_FOUND when its directory exists (`parentIsDirectory`), else
// ERROR_PATH_NOT_FOUND; a file on the way is ERROR_PATH_NOT_FOUND; a name in use
// ERROR_SHARING_VIOLATION; anything else that keeps a caller out
// ERROR_ACCESS_DENIED.
Error ErrorFromErrno(int posixErrno, bool parentIsDirectory);

// What the C runtime's _access_s and fopen_s set errno to after a Win32 call
// failed with `error` (the runtime's own table: file, path and name errors are
// ENOENT, access and sharing errors EACCES, the rest EINVAL).
int CrtErrnoFromError(Error error);

// --- Kernel objects ------------------------------------------------------------

// The name CreateMutexA and OpenMutexA find a named object by: case is kept (as
// Wine's kernel32 shows it); a leading "Local\" goes, because unprefixed names
// live in the session's namespace already ("Global\" stays: a namespace of its
// own). More than MAX_PATH - 1 characters is ERROR_FILENAME_EXCED_RANGE; any
// other backslash ERROR_PATH_NOT_FOUND (no such folder in the namespace). The
// empty name is not looked up by this: it makes an unnamed object.
Error KernelObjectName(std::string_view name, std::string& key);

// --- Threads -------------------------------------------------------------------

// Windows gives up what a thread owns when the thread ends (a mutex it held is
// abandoned). An implementation away from Windows learns of it here: while a
// ThreadEndWatch lives, it hears of the end of every thread that called
// WatchThreadEnd, in that thread, after everything else of the thread has run.
// Keep it the last member of its owner, so that it goes first.
class ThreadEndWatch {
 public:
  explicit ThreadEndWatch(std::function<void(std::thread::id)> ended);
  ~ThreadEndWatch();
  ThreadEndWatch(const ThreadEndWatch&) = delete;
  ThreadEndWatch& operator=(const ThreadEndWatch&) = delete;

 private:
  friend struct ThreadEndReporter;
  std::function<void(std::thread::id)> ended_;
};
void WatchThreadEnd();

}  // namespace platform::winrules
