// Linux (and other POSIX systems).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os.h"

namespace tkum::os {

const char kLineEnd[] = "\n";

std::string LibraryDirectory() {
  Dl_info info{};
  // dladdr on a function of this library finds the shared object that holds it, not the program
  // that loaded it.
  if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  // dli_fname is the name given to dlopen, possibly relative to a working folder
  // that has changed since.
  std::string path = info.dli_fname;
  // When realpath fails, the name from dladdr is kept as it is.
  if (char* real = realpath(info.dli_fname, nullptr)) {
    path = real;
    std::free(real);
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A library in the root folder gives "/"; a bare name without any slash gives an empty answer.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty dir gives the name alone; "/var/log" and "x" give "/var/log/x".
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

bool GetEnvironment(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return false;
  value = v;
  return true;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Interrupted reads are simply repeated.
    if (n < 0 && errno == EINTR) continue;
    // A read error, or going past maxBytes, ends with false; bytes then holds what was read up to
    // that point.
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
      ok = n == 0;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

LocalTime Now() {
  timespec ts{};
  // tm_year counts from 1900 and tm_mon from 0; milliseconds are cut from the nanoseconds, not
  // rounded.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

// The kernel's own id of the calling thread, not the value of pthread_self.
unsigned long ThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

FileHandle OpenForAppend(const std::string& path) {
  int fd;
  do {
    // The mode 0666 is reduced by the process umask; O_CLOEXEC keeps the descriptor out of
    // programs started with exec.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes ends with false rather than looping forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// O_APPEND: the kernel moves to the end and writes in one step.
bool Append(FileHandle file, const char* data, std::size_t size) {
  return WriteAll(static_cast<int>(file), data, size);
}

void Close(FileHandle file) { close(static_cast<int>(file)); }

// The bytes go out as given, with no conversion.
void WriteStandardError(const char* data, std::size_t size) { WriteAll(STDERR_FILENO, data, size); }

// Always false here, so unloading always closes the listeners.
bool ProcessIsExiting() { return false; }

}  // namespace tkum::os
