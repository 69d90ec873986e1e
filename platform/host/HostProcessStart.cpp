/*
 * Starts host processes from Windows command lines. SplitCommandLine breaks the line into
 * arguments by Windows quoting rules. The program is mapped to a host path when it looks like a
 * Windows path and is otherwise searched on PATH by posix_spawnp. The child inherits this
 * process's environment. Each child gets a process id and a thread id from one counter, both
 * mapping to its pid. WaitForInputIdle always fails, and closing a process handle reaps the child
 * on a detached thread.
 */
#include "platform/host/HostProcessStart.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/WinRules.h"
#include "text/Text.h"

// The current environment, passed unchanged to every child.
extern char** environ;

namespace platform::host {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A Windows path rather than a name to look for: it has a drive or begins with
// a separator.
bool IsWindowsPath(const std::u16string& program) {
  // A drive letter, as in "C:\x" or "c:x".
  if (program.size() >= 2 && program[1] == u':') return true;
  // A leading separator, as in "\dir\app" or "/dir/app".
  return !program.empty() && (program[0] == u'\\' || program[0] == u'/');
}

}  // namespace

// Example trace: the line x a\\\"b "c d" yields ["x", a\"b, "c d"]. The three backslashes before
// the quote give one backslash and a literal quote, and the quoted blank stays inside the third
// argument.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  // The program name: no escapes, quotes only group.
  {
    std::u16string program;
    bool quoted = false;
    for (; i < n; ++i) {
      const char16_t c = commandLine[i];
      if (c == u'"') {
        quoted = !quoted;
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        program += c;
      }
    }
    // The program is always pushed, even when empty, so the result is never empty; CreateProcess
    // then refuses an empty program.
    args.push_back(program);
  }
  for (;;) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(commandLine[i]))) {
      if (commandLine[i] == u'\\') {
        std::size_t slashes = 0;
        while (i < n && commandLine[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && commandLine[i] == u'"') {
          // 2n backslashes before a quote give n backslashes and leave the quote to toggle
          // quoting; 2n+1 backslashes also give a literal quote.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are kept as written: a\\b keeps both.
          arg.append(slashes, u'\\');
        }
      } else if (commandLine[i] == u'"') {
        // Inside quotes, "" yields one literal quote and quoting continues.
        if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += commandLine[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// The startup info is not used.
Error HostProcessStarter::CreateProcess(const std::u16string& commandLine, const StartupInfo&,
                                        ProcessInformation& info) {
  info = {};
  const std::vector<std::u16string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) return err::kPathNotFound;
  if (!machine_.usable()) return err::kPathNotFound;
  const bool windowsPath = IsWindowsPath(args[0]);
  // A bare name stays as UTF-8 text so that posix_spawnp can search PATH for it.
  const std::string program = windowsPath ? machine_.ToHostPath(args[0]).string() : text::WideToUtf8(args[0]);
  std::vector<std::string> utf8;
  utf8.push_back(program);
  for (std::size_t k = 1; k < args.size(); ++k) utf8.push_back(text::WideToUtf8(args[k]));
  std::vector<char*> argv;
  // argv points into the strings held by utf8, which is not changed afterwards and outlives the
  // spawn.
  for (std::string& a : utf8) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  // A directory is found by exec as EACCES; Windows calls it access denied too.
  pid_t pid = 0;
  const int error = windowsPath ? ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                                : ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    switch (error) {
      case ENOEXEC: return err::kBadExeFormat;
      case EACCES:
      case EPERM: return err::kAccessDenied;
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
        // CreateProcess looks for the program first: a missing directory is a
        // missing program too.
        return err::kFileNotFound;
      default:
        return winrules::ErrorFromErrno(error, true);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Process and thread ids come from one counter, so the two kinds of handle never share a value.
  const std::uintptr_t process = ++lastHandle_;
  const std::uintptr_t thread = ++lastHandle_;
  processes_.emplace(process, pid);
  threads_.emplace(thread, pid);
  info.process = static_cast<ProcessHandle>(process);
  info.thread = static_cast<ThreadHandle>(thread);
  info.processId = static_cast<std::uint32_t>(pid);
  // The pid stands for both ids.
  info.threadId = static_cast<std::uint32_t>(pid);
  return err::kSuccess;
}

std::uint32_t HostProcessStarter::WaitForInputIdle(ProcessHandle process, std::uint32_t, Error& lastError) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A valid handle reports that the process has no GUI; an unknown one reports an invalid handle.
  // Both return kFailed.
  lastError = processes_.count(static_cast<std::uintptr_t>(process)) != 0 ? err::kNotGuiProcess : err::kInvalidHandle;
  return wait::kFailed;
}

Error HostProcessStarter::CloseHandle(ProcessHandle process) {
  int pid = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = processes_.find(static_cast<std::uintptr_t>(process));
    if (it == processes_.end()) return err::kInvalidHandle;
    pid = it->second;
    // The entry is removed under the lock before reaping starts, so a second close of the same
    // handle fails.
    processes_.erase(it);
  }
  // Windows keeps no trace of a finished child once its handles are closed; the
  // host does, until someone waits for it.
  std::thread([pid] {
    int status = 0;
    // waitpid blocks until the child ends, so the finished child does not linger unreaped; an
    // interrupted wait is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return err::kSuccess;
}

Error HostProcessStarter::CloseHandle(ThreadHandle thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread handle has no host resource behind it, so closing it only drops the table entry.
  return threads_.erase(static_cast<std::uintptr_t>(thread)) == 1 ? err::kSuccess : err::kInvalidHandle;
}

}  // namespace platform::host
