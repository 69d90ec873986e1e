// The FileSystem contract: what kernel32 and the C runtime answer, for every
// implementation. What one implementation alone has (sharing violations on
// Windows, concurrent processes and the NTFS order on the simulated machine, the
// fake's faults) is tested beside that implementation.
#include <algorithm>
#include <string>
#include <vector>

#include "Contracts.h"

namespace contract {
namespace {

using platform::Error;
using platform::FindData;
using platform::FindHandle;
namespace err = platform::err;
namespace crt = platform::crt;

// Content that depends only on its position: byte i is i*7+1 cut to eight bits, so i = 0, 1, 2
// give 1, 8, 15 and i = 37 gives 260 - 256 = 4. Bytes(k) is therefore the first k bytes of
// Bytes(n) for any n >= k, which the read tests rely on.
std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

// Gives each char a code unit of the same value; that spells the same text only for ASCII, which
// is what the paths it is given are meant to be.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Printable(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

// Certificates in every spelling of the extension, names whose short (8.3) form
// differs, other files, an empty and a big file, a subfolder with a file of its
// own and an empty one.
void FileSystemContract::SetUp() {
  // The base SetUp makes the environment and asserts on it; after a fatal failure there is no
  // environment to write into, so nothing more is done.
  Contract::SetUp();
  if (HasFatalFailure()) return;
  // Each file holds its own name as content, so a later read shows which file's bytes a name now
  // has (for example, B.DER must still read "B.DER" after a refused copy onto it).
  for (const char* name : {"a.der", "B.DER", "c.Der", "Zeta.der", "_x.der", "a.der.bak", "x.derx", "y.de",
                           "notes.txt"}) {
    env().WriteFile(name, name);
  }
  env().WriteFile("ten.bin", Bytes(10));
  env().WriteFile("empty.bin", "");
  env().WriteFile("big.bin", Bytes(200000));  // more than one read
  env().MakeDir("sub");
  env().WriteFile("sub\\inner.der", Bytes(5));
  env().MakeDir("nothing");
}

namespace {

// The errors default to success; failedHandle and untouchedName are set only when the first call
// fails, and endAgain is the answer of one more FindNext after the end.
struct SearchResult {
  Error firstError = err::kSuccess;
  Error endError = err::kSuccess;
  Error endAgain = err::kSuccess;
  Error closeError = err::kSuccess;
  std::vector<FindData> entries;
  FindHandle failedHandle = FindHandle::None;
  std::string untouchedName;
};

// FindFirst, then FindNext until its first failure, then one more FindNext to check that the end
// repeats, then a close. When FindFirst fails, the handle and the name (preset to "untouched") are
// recorded and no close is made, so tests can check that a failed call leaves both alone.
SearchResult Search(platform::FileSystem& fs, const std::string& pattern) {
  SearchResult result;
  FindHandle handle = FindHandle::None;
  FindData data;
  data.name = "untouched";
  result.firstError = fs.FindFirst(pattern, handle, data);
  if (result.firstError != err::kSuccess) {
    result.failedHandle = handle;
    result.untouchedName = data.name;
    return result;
  }
  result.entries.push_back(data);
  // Bounds the loop if an implementation never reports the end; endError then stays kSuccess,
  // which fails the checks for kNoMoreFiles.
  for (int guard = 0; guard < 1000; ++guard) {
    FindData next;
    const Error error = fs.FindNext(handle, next);
    if (error != err::kSuccess) {
      result.endError = error;
      break;
    }
    result.entries.push_back(next);
  }
  FindData after;
  result.endAgain = fs.FindNext(handle, after);
  result.closeError = fs.FindClose(handle);
  return result;
}

// Names in byte order; directories marked with a trailing backslash. The order a
// search gives is the platform's (NTFS sorts, other file systems do not).
std::vector<std::string> SortedNames(const std::vector<FindData>& entries) {
  // Directories get a trailing backslash so expected lists can tell "sub\\" from a file. The sort
  // is by byte value, so upper case comes before '_', which comes before lower case: "B.DER" <
  // "Zeta.der" < "_x.der" < "a.der".
  std::vector<std::string> names;
  for (const FindData& e : entries) names.push_back(e.name + (e.isDirectory ? "\\" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(FileSystemContract, AccessTellsWhetherAFileOrDirectoryExists) {
  struct Case {
    std::string path;
    int expected;
  };
  const Case cases[] = {
      {Path("a.der"), crt::kOk},
      {Path("A.DER"), crt::kOk},  // no case distinction
      {Path("sub"), crt::kOk},
      {Path("SUB\\Inner.DER"), crt::kOk},
      {Path("missing.der"), crt::kENOENT},
      {Path("nodir\\a.der"), crt::kENOENT},
      {Path("?.der"), crt::kEINVAL},  // wildcards are no file name
      {"", crt::kENOENT},
  };
  // Each path, including the empty one, must answer its crt code and not only a pass or fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs().Access(c.path), c.expected);
  }
}

TEST_P(FileSystemContract, WildcardSearchMatchesOneDirectoryWithoutCaseAndWithoutDotEntries) {
  using Names = std::vector<std::string>;
  // The same root spelt with forward slashes, so the pattern built from it checks that a search
  // accepts '/' as a separator.
  std::string slashed = env().Root();
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  struct Case {
    std::string pattern;
    Names expected;  // sorted
  };
  // The setup's a.der.bak and y.de are not among the matches for *.der.
  const Names ders = {"B.DER", "Zeta.der", "_x.der", "a.der", "c.Der", "x.derx"};
  const Case cases[] = {
      // "x.derx" matches by its short name X~1.DER, as FindFirstFile also
      // compares the 8.3 name.
      {Path("*.der"), ders},
      {slashed + "/*.DER", ders},
      {Path("?.DER"), {"B.DER", "a.der", "c.Der"}},
      {Path("*"), {"B.DER", "Zeta.der", "_x.der", "a.der", "a.der.bak", "big.bin", "c.Der", "empty.bin",
                   "notes.txt", "nothing\\", "sub\\", "ten.bin", "x.derx", "y.de"}},
      // "*.*" also takes names without a dot.
      {Path("*.*"), {"B.DER", "Zeta.der", "_x.der", "a.der", "a.der.bak", "big.bin", "c.Der", "empty.bin",
                     "notes.txt", "nothing\\", "sub\\", "ten.bin", "x.derx", "y.de"}},
      {Path("sub\\*"), {"inner.der"}},
      {Path("notes.*"), {"notes.txt"}},
      {Path("SUB"), {"sub\\"}},
      {Path("z*"), {"Zeta.der"}},
      {Path("s*.*"), {"sub\\"}},
      {Path("NOTES.TXT"), {"notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const SearchResult result = Search(fs(), c.pattern);
    // A failed first call ends the whole test, since the rest of the result would mean nothing.
    ASSERT_EQ(result.firstError, err::kSuccess);
    EXPECT_EQ(result.endError, err::kNoMoreFiles);
    EXPECT_EQ(result.endAgain, err::kNoMoreFiles) << "the end stays the end";
    EXPECT_EQ(result.closeError, err::kSuccess);
    EXPECT_EQ(SortedNames(result.entries), c.expected);
  }
}

TEST_P(FileSystemContract, SearchReportsSizeAndDirectoryFlag) {
  const SearchResult result = Search(fs(), Path("*"));
  ASSERT_EQ(result.firstError, err::kSuccess);
  // Counts the four entries checked (the three sized files and "sub"), so the final count also
  // shows that each of them was reported.
  int checked = 0;
  for (const FindData& e : result.entries) {
    SCOPED_TRACE(e.name);
    if (e.name == "ten.bin" || e.name == "big.bin" || e.name == "empty.bin") {
      EXPECT_FALSE(e.isDirectory);
      // Sizes as written by the setup: ten.bin 10, big.bin 200000, empty.bin 0.
      EXPECT_EQ(e.size, e.name == "ten.bin" ? 10u : e.name == "big.bin" ? 200000u : 0u);
      ++checked;
    } else if (e.name == "sub") {
      EXPECT_TRUE(e.isDirectory);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4);
}

TEST_P(FileSystemContract, FindFirstTellsMissingDirectoryFromNoMatch) {
  struct Case {
    std::string pattern;
    Error expected;
  };
  const Case cases[] = {
      {Path("*.xyz"), err::kFileNotFound},
      {Path("inner.der"), err::kFileNotFound},  // subfolders are not searched
      {Path(""), err::kFileNotFound},           // the directory with its trailing backslash
      // An empty directory only holds "." and "..", which are never reported.
      {Path("nothing\\*"), err::kFileNotFound},
      {Path("nosuchdir\\*.der"), err::kPathNotFound},
      {Path("nosuchdir\\deeper\\*"), err::kPathNotFound},
      {Path("notes.txt\\*"), err::kInvalidName},  // a file where the directory should be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const SearchResult result = Search(fs(), c.pattern);
    // A failed FindFirst must answer None as its handle and leave the data it was given unwritten.
    EXPECT_EQ(result.firstError, c.expected);
    EXPECT_EQ(result.failedHandle, FindHandle::None);
    EXPECT_EQ(result.untouchedName, "untouched");
  }
}

TEST_P(FileSystemContract, ReadFileHeadGivesAtMostMaxBytesOrTheWindowsErrorOfTheOpen) {
  struct Case {
    std::string relative;
    std::size_t maxBytes;
    Error expectedError;
    std::string expectedContent;
  };
  // The expected contents come from the same Bytes function the setup wrote with, so a prefix such
  // as big.substr(0, 150001) is exactly what a limited read must give.
  const std::string ten = Bytes(10);
  const std::string big = Bytes(200000);
  const Case cases[] = {
      {"ten.bin", 4, err::kSuccess, ten.substr(0, 4)},
      {"ten.bin", 10, err::kSuccess, ten},
      {"TEN.BIN", 1 << 20, err::kSuccess, ten},
      {"ten.bin", 1000000000, err::kSuccess, ten},  // a huge limit costs nothing up front
      {"ten.bin", 0, err::kSuccess, ""},
      {"empty.bin", 16, err::kSuccess, ""},
      {"big.bin", 150001, err::kSuccess, big.substr(0, 150001)},
      {"big.bin", 1 << 20, err::kSuccess, big},
      {"sub\\inner.der", 64, err::kSuccess, Bytes(5)},
      {"missing.der", 16, err::kFileNotFound, ""},
      {"nosuchdir\\a.der", 16, err::kPathNotFound, ""},
      {"notes.txt\\below", 16, err::kPathNotFound, ""},
      {"sub", 16, err::kAccessDenied, ""},  // a directory cannot be opened as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative + " max " + std::to_string(c.maxBytes));
    // Preset with two stale bytes, so every case, including the failing ones whose expected
    // content is empty, must replace the vector and not append to it or keep it.
    std::vector<std::uint8_t> content = {0xEE, 0xEE};  // stale content must not survive
    EXPECT_EQ(fs().ReadFileHead(Path(c.relative), c.maxBytes, content), c.expectedError);
    EXPECT_EQ(std::string(content.begin(), content.end()), c.expectedContent);
  }
}

TEST_P(FileSystemContract, WideAccessReachesNamesOutsideTheAnsiCodePage) {
  // "Данные.der": Cyrillic, which Windows-1252 cannot spell; and a Latin-1 name.
  env().MakeFileW(u"\u0414\u0430\u043D\u043D\u044B\u0435.der");
  env().MakeFileW(u"\u00DCber.der");
  // The test's root as a wide path with its separator, onto which the wide names are appended.
  const std::u16string root = Wide(env().Root()) + u"\\";
  struct Case {
    std::u16string path;
    int expected;
  };
  const Case cases[] = {
      {root + u"\u0414\u0430\u043D\u043D\u044B\u0435.der", crt::kOk},
      {root + u"\u0434\u0430\u043D\u043D\u044B\u0435.DER", crt::kOk},  // no case distinction, beyond Latin too
      {root + u"\u00FCBER.der", crt::kOk},
      // What an ANSI spelling would have become: wildcards are no file name.
      {root + u"????\u0435.der", crt::kEINVAL},
      {Wide(Path("a.d?r")), crt::kEINVAL},
      {Wide(Path("*.der")), crt::kEINVAL},
      {WidePath("sub"), crt::kOk},
      {WidePath("missing.der"), crt::kENOENT},
      {WidePath("nodir\\a.der"), crt::kENOENT},
      {u"", crt::kENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.path));
    // AccessW must reach the wide names directly, with the same crt codes Access gives for ASCII
    // paths.
    EXPECT_EQ(fs().AccessW(c.path), c.expected);
  }
}

TEST_P(FileSystemContract, GetFileAttributesTellsDirectoriesFilesAndWhatIsMissing) {
  constexpr std::uint32_t kArchive = 0x20;            // FILE_ATTRIBUTE_ARCHIVE: any file just written
  constexpr std::uint32_t kInvalid = 0xFFFFFFFF;      // INVALID_FILE_ATTRIBUTES
  struct Case {
    std::string relative;
    Error error;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {"sub", err::kSuccess, platform::attr::kDirectory},
      {"SUB\\", err::kSuccess, platform::attr::kDirectory},
      {"a.der", err::kSuccess, kArchive},
      {"Notes.TXT", err::kSuccess, kArchive},
      {"missing.der", err::kFileNotFound, kInvalid},
      {"nodir\\a.der", err::kPathNotFound, kInvalid},
      {"notes.txt\\below", err::kPathNotFound, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    // Preset to a value that neither outcome gives, so the check proves that success writes the
    // attributes and failure writes INVALID_FILE_ATTRIBUTES.
    std::uint32_t attributes = 12345;
    EXPECT_EQ(fs().GetFileAttributes(WidePath(c.relative), attributes), c.error);
    EXPECT_EQ(attributes, c.attributes);
  }
}

TEST_P(FileSystemContract, CreateDirectoryMakesOneLevel) {
  struct Step {
    std::u16string relative;
    Error error;
  };
  // In order: each step sees what the earlier ones made.
  const Step steps[] = {
      {u"Made", err::kSuccess},
      {u"made", err::kAlreadyExists},   // the same name in another case
      {u"a.der", err::kAlreadyExists},  // a file of that name
      {u"missing\\child", err::kPathNotFound},
      {u"made\\Child\\", err::kSuccess},
      {u"made\\\u00C4rger", err::kSuccess},
      {u"notes.txt\\below", err::kPathNotFound},
  };
  // Step paths are appended to the wide root as they stand, including a trailing backslash in one
  // step.
  const std::u16string root = Wide(env().Root()) + u"\\";
  for (const Step& step : steps) {
    SCOPED_TRACE(Printable(step.relative));
    EXPECT_EQ(fs().CreateDirectory(root + step.relative), step.error);
  }
  // The environment checks the names as first made: "Made" from the first step and "Child" made
  // inside it by a later step that spelt the parent in lower case.
  EXPECT_TRUE(env().IsDirectory("Made\\Child"));
  EXPECT_TRUE(env().IsDirectory("made\\\xC4rger"));
  EXPECT_EQ(fs().Access(Path("made\\child")), crt::kOk);
  // The step refused with kPathNotFound made no parent on the way.
  EXPECT_FALSE(env().IsDirectory("missing"));
  EXPECT_EQ(fs().Access(Path("missing")), crt::kENOENT);
}

TEST_P(FileSystemContract, GetTempPathIsAnExistingDirectoryWithItsBackslash) {
  // Preset, so the call must replace the string and not append to it.
  std::string path = "stale";
  ASSERT_EQ(fs().GetTempPath(path), err::kSuccess);
  // A drive letter, a colon, a backslash and at least one more character, so a bare drive root
  // such as "C:\" (three characters) fails here.
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.back(), '\\');
  EXPECT_EQ(path[1], ':');
  EXPECT_EQ(fs().Access(path), crt::kOk);
  std::uint32_t attributes = 0;
  EXPECT_EQ(fs().GetFileAttributes(Wide(path), attributes), err::kSuccess);
  EXPECT_EQ(attributes & platform::attr::kDirectory, platform::attr::kDirectory);
}

TEST_P(FileSystemContract, AppendToFileCreatesThenAppends) {
  ASSERT_EQ(fs().AppendToFile(Path("trace.log"), "first\r\n"), err::kSuccess);
  // An empty append succeeds and adds nothing to the file.
  ASSERT_EQ(fs().AppendToFile(Path("trace.log"), ""), err::kSuccess);
  // Nine bytes with a NUL inside, written through an upper-case spelling of the same file, so the
  // append must neither stop at the NUL nor create a second file.
  ASSERT_EQ(fs().AppendToFile(Path("TRACE.LOG"), std::string("sec\0ond\r\n", 9)), err::kSuccess);
  ASSERT_EQ(fs().AppendToFile(Path("notes.txt"), "+"), err::kSuccess);
  // 7 + 0 + 9 = 16 bytes in the order they were appended.
  EXPECT_EQ(env().ReadFile("trace.log"), std::string("first\r\nsec\0ond\r\n", 16));
  EXPECT_EQ(env().ReadFile("notes.txt"), std::string("notes.txt+"));

  struct Case {
    const char* relative;
    Error error;
  };
  const Case cases[] = {
      {"nodir\\trace.log", err::kPathNotFound},
      {"notes.txt\\below", err::kPathNotFound},
      {"sub", err::kAccessDenied},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(fs().AppendToFile(Path(c.relative), "x"), c.error);
  }
  // The failing appends left nothing behind: no directory and no file.
  EXPECT_FALSE(env().IsDirectory("nodir"));
  EXPECT_EQ(env().ReadFile("nodir\\trace.log"), std::nullopt);
}

TEST_P(FileSystemContract, CopyFileReplacesUnlessAskedToFailAndKeepsTheTargetOnFailure) {
  // A new file, one over an existing file spelt in another case, and an empty
  // source that empties the target.
  ASSERT_EQ(fs().CopyFileA(Path("big.bin"), Path("sub\\copy.bin"), true), err::kSuccess);
  // notes.txt is overwritten through its upper-case spelling and keeps the name it was first
  // given, as the read below shows.
  ASSERT_EQ(fs().CopyFileA(Path("TEN.BIN"), Path("NOTES.txt"), false), err::kSuccess);
  ASSERT_EQ(fs().CopyFileA(Path("empty.bin"), Path("a.der"), false), err::kSuccess);
  const std::optional<std::string> copy = env().ReadFile("sub\\copy.bin");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->size(), 200000u);
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints the short message and not two strings
  // of 200000 bytes.
  EXPECT_TRUE(*copy == Bytes(200000)) << "the big copy differs";
  EXPECT_EQ(env().ReadFile("notes.txt"), Bytes(10));
  EXPECT_EQ(env().ReadFile("a.der"), std::string());
  EXPECT_EQ(env().ReadFile("ten.bin"), Bytes(10)) << "the source stays";

  struct Case {
    const char* from;
    const char* to;
    bool failIfExists;
    Error error;
  };
  // The answers in this table come from the same calls that the successful copies above made.
  const Case cases[] = {
      {"missing.der", "new.bin", false, err::kFileNotFound},
      {"nodir\\a.der", "new.bin", false, err::kPathNotFound},
      {"missing.der", "nodir\\new.bin", false, err::kFileNotFound},  // the source is opened first
      {"ten.bin", "nodir\\new.bin", false, err::kPathNotFound},
      {"ten.bin", "y.de\\new.bin", false, err::kPathNotFound},  // a file where the directory should be
      {"ten.bin", "B.DER", true, err::kFileExists},
      {"ten.bin", "b.der", true, err::kFileExists},  // the same name in another case
      {"sub", "new.bin", false, err::kAccessDenied},  // a directory is no source
      {"ten.bin", "nothing", false, err::kAccessDenied},  // nor a target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (c.failIfExists ? " (fail if exists)" : ""));
    EXPECT_EQ(fs().CopyFileA(Path(c.from), Path(c.to), c.failIfExists), c.error);
  }
  // The refused copies with failIfExists left the target's content as the setup wrote it.
  EXPECT_EQ(env().ReadFile("B.DER"), std::string("B.DER"));
  EXPECT_EQ(env().ReadFile("new.bin"), std::nullopt);
  EXPECT_EQ(env().ReadFile("nodir\\new.bin"), std::nullopt);
  // The refused copy onto the empty directory left it a directory.
  EXPECT_TRUE(env().IsDirectory("nothing"));
  // Nothing else appeared beside the copies (no half-made files left behind).
  const SearchResult sub = Search(fs(), Path("sub\\*"));
  EXPECT_EQ(SortedNames(sub.entries), (std::vector<std::string>{"copy.bin", "inner.der"}));
  const SearchResult root = Search(fs(), Path("*"));
  // Still the setup's fourteen entries: the successful copies replaced existing names, and no
  // failing case left a file in the root.
  EXPECT_EQ(root.entries.size(), 14u);
}

// Like SearchResult, without the repeated end check or the untouched name.
struct WideSearchResult {
  Error firstError = err::kSuccess;
  Error endError = err::kSuccess;
  Error closeError = err::kSuccess;
  std::vector<platform::FindDataW> entries;
  FindHandle failedHandle = FindHandle::None;
};

// The same walk as Search through the wide calls: FindFirstW, FindNextW until its first failure
// with at most 1000 more calls, and a close only when the first call succeeded.
WideSearchResult SearchW(platform::FileSystem& fs, const std::u16string& pattern) {
  WideSearchResult result;
  FindHandle handle = FindHandle::None;
  platform::FindDataW data;
  result.firstError = fs.FindFirstW(pattern, handle, data);
  if (result.firstError != err::kSuccess) {
    result.failedHandle = handle;
    return result;
  }
  result.entries.push_back(data);
  for (int guard = 0; guard < 1000; ++guard) {
    platform::FindDataW next;
    const Error error = fs.FindNextW(handle, next);
    if (error != err::kSuccess) {
      result.endError = error;
      break;
    }
    result.entries.push_back(next);
  }
  result.closeError = fs.FindClose(handle);
  return result;
}

std::vector<std::u16string> SortedNames(const std::vector<platform::FindDataW>& entries) {
  std::vector<std::u16string> names;
  for (const auto& e : entries) names.push_back(e.name + (e.isDirectory ? u"\\" : u""));
  std::sort(names.begin(), names.end());
  return names;
}

// The dump masks are the wide search's reason to be: names with several "_" and
// dots, a directory among the matches, and a name outside the ANSI code page.
TEST_P(FileSystemContract, WideSearchFindsWideNamesAndDirectoriesWithTheSameAnswers) {
  const std::string dumps[] = {"Cat__prog.exe__V1.2.3.4_AppCrashDump_06.12.2026.14.05.09.dmp.txt",
                               "Cat__prog.exe__AppCrashDump_01.01.2020.00.00.00.dmp.txt"};
  // The content does not matter to the searches; only the names do.
  for (const std::string& name : dumps) env().WriteFile(name, "MDMP");
  // A directory whose name fits the mask, so the search must report it with its directory flag.
  env().MakeDir("X__V9_AppCrashDump_dir.dmp.txt");
  env().MakeFileW(u"\u0414__V1_AppCrashDump_02.01.2021.10.00.00.dmp.txt");
  const std::u16string root = Wide(env().Root()) + u"\\";
  using Names = std::vector<std::u16string>;
  struct Case {
    std::u16string pattern;
    Names expected;  // sorted
  };
  const Case cases[] = {
      {root + u"*__V*_AppCrashDump_*.dmp.txt",
       {u"Cat__prog.exe__V1.2.3.4_AppCrashDump_06.12.2026.14.05.09.dmp.txt", u"X__V9_AppCrashDump_dir.dmp.txt\\",
        u"\u0414__V1_AppCrashDump_02.01.2021.10.00.00.dmp.txt"}},
      {root + u"*__AppCrashDump_*.dmp.txt", {u"Cat__prog.exe__AppCrashDump_01.01.2020.00.00.00.dmp.txt"}},
      {root + u"?.DER", {u"B.DER", u"a.der", u"c.Der"}},
      {root + u"\u0434*", {u"\u0414__V1_AppCrashDump_02.01.2021.10.00.00.dmp.txt"}},  // no case distinction
      {root + u"sub\\*", {u"inner.der"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.pattern));
    const WideSearchResult result = SearchW(fs(), c.pattern);
    ASSERT_EQ(result.firstError, err::kSuccess);
    EXPECT_EQ(result.endError, err::kNoMoreFiles);
    EXPECT_EQ(result.closeError, err::kSuccess);
    const Names names = SortedNames(result.entries);
    // The message adds the count and the first name, readable through Printable, to a mismatch.
    EXPECT_EQ(names, c.expected) << "first of " << names.size() << ": " << (names.empty() ? "" : Printable(names[0]));
  }
  // A single-file pattern, so the one entry's size and flag can be checked directly.
  const WideSearchResult sizes = SearchW(fs(), root + u"ten.bin");
  ASSERT_EQ(sizes.entries.size(), 1u);
  EXPECT_EQ(sizes.entries[0].size, 10u);
  EXPECT_FALSE(sizes.entries[0].isDirectory);

  struct Failing {
    std::u16string pattern;
    Error expected;
  };
  // The same three kinds of failure as the ANSI search gives: no match, a missing directory and a
  // file in place of a directory.
  const Failing failing[] = {
      {root + u"*__V*_AppCrashDump_*.xyz", err::kFileNotFound},
      {root + u"nothing\\*", err::kFileNotFound},
      {root + u"nosuchdir\\*__V*_AppCrashDump_*.dmp.txt", err::kPathNotFound},
      {root + u"notes.txt\\*", err::kInvalidName},
  };
  for (const Failing& c : failing) {
    SCOPED_TRACE(Printable(c.pattern));
    const WideSearchResult result = SearchW(fs(), c.pattern);
    EXPECT_EQ(result.firstError, c.expected);
    // A failed FindFirstW must also answer None as its handle.
    EXPECT_EQ(result.failedHandle, FindHandle::None);
  }
}

TEST_P(FileSystemContract, DeleteFileRemovesOneFileAndRefusesDirectories) {
  // A wide name the setup does not make, deleted below through an upper-case spelling.
  env().MakeFileW(u"\u0414.dmp.txt");
  const std::u16string root = Wide(env().Root()) + u"\\";
  struct Step {
    std::u16string path;
    Error error;
  };
  // In order: each step sees what the earlier ones did.
  const Step steps[] = {
      {root + u"a.der", err::kSuccess},
      {root + u"a.der", err::kFileNotFound},  // already gone
      {root + u"B.der", err::kSuccess},       // no case distinction
      {root + u"\u0414.DMP.TXT", err::kSuccess},
      {root + u"sub\\inner.der", err::kSuccess},
      {root + u"nosuchdir\\a.der", err::kPathNotFound},
      {root + u"sub", err::kAccessDenied},  // a directory is no file
      {root + u"nothing", err::kAccessDenied},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(Printable(step.path));
    EXPECT_EQ(fs().DeleteFileW(step.path), step.error);
  }
  // Only the three deleted files are gone; c.Der and both directories remain.
  EXPECT_EQ(env().ReadFile("a.der"), std::nullopt);
  EXPECT_EQ(env().ReadFile("B.DER"), std::nullopt);
  EXPECT_EQ(env().ReadFile("sub\\inner.der"), std::nullopt);
  EXPECT_EQ(env().ReadFile("c.Der"), std::string("c.Der")) << "the others stay";
  EXPECT_TRUE(env().IsDirectory("sub"));
  EXPECT_TRUE(env().IsDirectory("nothing"));
  // The wide file is gone too: a search for names beginning with its first letter finds nothing.
  EXPECT_EQ(SearchW(fs(), root + u"\u0414*").firstError, err::kFileNotFound);
}

}  // namespace

// The suite is instantiated by each test program with the implementations it has.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FileSystemContract);

}  // namespace contract
