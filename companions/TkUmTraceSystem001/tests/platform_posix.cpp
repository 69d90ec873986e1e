/*
 * Implements the platform interface on POSIX. It uses dlopen and dlsym for the library, fork and
 * execve of /proc/self/exe for a second writer, waitpid polling for the child's end, and dup2 on
 * descriptor 2 to capture standard error.
 */
#include <dlfcn.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

extern char** environ;

namespace tracetest {

void* OpenLibrary(const std::filesystem::path& file, std::string& error) {
  // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here instead of at the
  // first call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = dlerror();
  return handle;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

// This is the kernel's thread id, read by system call, not the pthread handle.
unsigned long CurrentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

std::intptr_t StartSelf(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  // Everything the child needs is built before fork: after it only exec is safe.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& [name, value] : extraEnvironment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // /proc/self/exe names the running executable, so the child runs this same test program.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argStrings{self};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    execve(self.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit ends the forked copy without running the parent's exit
    // handlers.
    _exit(127);
  }
  return pid < 0 ? -1 : static_cast<std::intptr_t>(pid);
}

int WaitForChild(std::intptr_t child, int timeoutMs) {
  const pid_t pid = static_cast<pid_t>(child);
  int status = 0;
  // Polls every 10 ms and counts sleeps, not clock time. With 120000 ms it gives up after about
  // 12000 polls, then kills and reaps the child.
  for (int waited = 0;; waited += 10) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    // An interrupted wait is retried; any other error answers -1.
    if (got < 0 && errno != EINTR) return -1;
    if (waited >= timeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CaptureStandardError(const std::filesystem::path& file, const std::function<void()>& action) {
  // The original descriptor 2 is kept by dup and restored after action. O_CLOEXEC keeps the
  // capture file out of started children.
  const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int saved = dup(STDERR_FILENO);
  dup2(target, STDERR_FILENO);
  close(target);
  action();
  dup2(saved, STDERR_FILENO);
  close(saved);
}

std::string NarrowPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace tracetest
