// FileSystem over the C runtime and kernel32 (ANSI entry points for ANSI paths,
// wide ones for the calls that take UTF-16 paths).
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/Files.h"

namespace platform {
namespace {

// char16_t and the 16-bit wchar_t of Windows hold the same UTF-16 code units.
const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HANDLE ToHandle(FindHandle handle) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)); }

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool IsDotEntry(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

void Fill(const WIN32_FIND_DATAA& found, FindData& out) {
  out.name = found.cFileName;
  out.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

void Fill(const WIN32_FIND_DATAW& found, FindDataW& out) {
  out.name = reinterpret_cast<const char16_t*>(found.cFileName);
  out.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// FindNextFileA until an entry other than "." or ".."; answers its error at the end.
Error NextRealEntry(HANDLE find, WIN32_FIND_DATAA& found) {
  do {
    if (!::FindNextFileA(find, &found)) return ::GetLastError();
  } while (IsDotEntry(found.cFileName));
  return err::kSuccess;
}

Error NextRealEntry(HANDLE find, WIN32_FIND_DATAW& found) {
  do {
    if (!::FindNextFileW(find, &found)) return ::GetLastError();
  } while (IsDotEntry(found.cFileName));
  return err::kSuccess;
}

// FindFirstFileA or FindFirstFileW past "." and ".."; Data is the record of the call.
template <class Data, class Out, class FindFirstFn>
Error FirstRealEntry(FindFirstFn findFirst, FindHandle& handle, Out& first) {
  handle = FindHandle::None;
  Data found{};
  HANDLE find = findFirst(found);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError();
  if (IsDotEntry(found.cFileName)) {
    const Error error = NextRealEntry(find, found);
    if (error != err::kSuccess) {
      ::FindClose(find);
      // Only "." and ".." matched: for the caller nothing matched at all.
      return error == ERROR_NO_MORE_FILES ? err::kFileNotFound : error;
    }
  }
  Fill(found, first);
  handle = static_cast<FindHandle>(reinterpret_cast<std::uintptr_t>(find));
  return err::kSuccess;
}

class Win32FileSystem final : public FileSystem {
 public:
  int Access(const std::string& path) override { return _access_s(path.c_str(), 0); }

  Error FindFirst(const std::string& pattern, FindHandle& handle, FindData& first) override {
    return FirstRealEntry<WIN32_FIND_DATAA>(
        [&](WIN32_FIND_DATAA& found) { return ::FindFirstFileA(pattern.c_str(), &found); }, handle, first);
  }

  Error FindNext(FindHandle handle, FindData& next) override {
    WIN32_FIND_DATAA found{};
    const Error error = NextRealEntry(ToHandle(handle), found);
    if (error == err::kSuccess) Fill(found, next);
    return error;
  }

  Error FindFirstW(const std::u16string& pattern, FindHandle& handle, FindDataW& first) override {
    return FirstRealEntry<WIN32_FIND_DATAW>(
        [&](WIN32_FIND_DATAW& found) { return ::FindFirstFileW(Wide(pattern), &found); }, handle, first);
  }

  Error FindNextW(FindHandle handle, FindDataW& next) override {
    WIN32_FIND_DATAW found{};
    const Error error = NextRealEntry(ToHandle(handle), found);
    if (error == err::kSuccess) Fill(found, next);
    return error;
  }

  Error FindClose(FindHandle handle) override {
    return ::FindClose(ToHandle(handle)) ? err::kSuccess : ::GetLastError();
  }

  // fopen_s only reports an errno, and which Windows error the runtime left behind
  // is not part of its contract. So the file is opened the way fopen_s(path, "rb")
  // opens it -- CreateFileA with GENERIC_READ, sharing reads only (fopen_s opens
  // "secure": no writer may share the file), OPEN_EXISTING -- and the error of that
  // very CreateFileA is answered: 2 for a missing file, 3 for a missing directory,
  // 5 for a directory or a denied file, 32 for a file someone is writing.
  Error ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) override {
    content.clear();
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();

    // fread loops until it has maxBytes or the file ends; so does this. The buffer
    // grows with what arrives, so a generous maxBytes costs nothing up front.
    constexpr std::size_t kChunk = 64 * 1024;
    while (content.size() < maxBytes) {
      const std::size_t have = content.size();
      const std::size_t want = std::min(kChunk, maxBytes - have);
      content.resize(have + want);
      DWORD read = 0;
      const BOOL ok = ::ReadFile(file, content.data() + have, static_cast<DWORD>(want), &read, nullptr);
      // A read error ends the data like the end of the file: fread gives the bytes
      // it has, and its caller only sees the count.
      content.resize(have + (ok ? read : 0));
      if (!ok || read == 0) break;
    }
    ::CloseHandle(file);
    return err::kSuccess;
  }

  int AccessW(const std::u16string& path) override { return _waccess_s(Wide(path), 0); }

  Error GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) override {
    attributes = ::GetFileAttributesW(Wide(path));
    return attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : err::kSuccess;
  }

  Error CreateDirectory(const std::u16string& path) override {
    return ::CreateDirectoryW(Wide(path), nullptr) ? err::kSuccess : ::GetLastError();
  }

  Error GetTempPath(std::string& path) override {
    path.clear();
    // MAX_PATH + 1 is the documented upper bound of the answer with its backslash;
    // a longer TMP is still taken in a second call of the size asked for.
    std::string buffer(MAX_PATH + 2, '\0');
    DWORD length = ::GetTempPathA(static_cast<DWORD>(buffer.size()), &buffer[0]);
    if (length > buffer.size()) {
      buffer.assign(length + 1, '\0');
      length = ::GetTempPathA(static_cast<DWORD>(buffer.size()), &buffer[0]);
      if (length >= buffer.size()) return ERROR_INSUFFICIENT_BUFFER;
    }
    if (length == 0) return ::GetLastError();
    buffer.resize(length);
    path.swap(buffer);
    return err::kSuccess;
  }

  Error AppendToFile(const std::string& path, const std::string& bytes) override {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    Error result = err::kSuccess;
    // INVALID_SET_FILE_POINTER is also a valid low half of a position past 4 GiB;
    // only the error tells a failure.
    ::SetLastError(ERROR_SUCCESS);
    if (::SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && ::GetLastError() != ERROR_SUCCESS) {
      result = ::GetLastError();
    } else {
      DWORD written = 0;
      if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        result = ::GetLastError();
      } else if (written != bytes.size()) {
        result = ERROR_DISK_FULL;  // WriteFile to a disk file stops short only when it is full
      }
    }
    ::CloseHandle(file);
    return result;
  }

  Error CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override {
    return ::CopyFileA(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE) ? err::kSuccess : ::GetLastError();
  }

  Error DeleteFileW(const std::u16string& path) override {
    return ::DeleteFileW(Wide(path)) ? err::kSuccess : ::GetLastError();
  }
};

}  // namespace

template <>
FileSystem& DefaultPort<FileSystem>() {
  static Win32FileSystem instance;
  return instance;
}

}  // namespace platform
