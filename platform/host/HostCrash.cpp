// Signals as structured exceptions.
//
// SIGSEGV, SIGBUS, SIGILL and SIGFPE are caught on an alternate signal stack (a
// stack overflow leaves no room on the thread's own). On a thread with a
// translator, the handler copies the signal's facts aside and makes the thread
// resume, after the handler, in CertinstCrashLanding as if the faulting
// instruction had called it (return address = faulting address + 1: the unwinder
// looks one byte before a return address). The translator so runs on the
// thread's ordinary stack, outside the signal handler, and its C++ exception
// unwinds through the faulting function (built with -fnon-call-exceptions and
// asynchronous unwind tables) into the nearest catch: the run goes on, as in the
// Windows build. Without a translator, or on other processors than x86-64, the
// signal takes its default action.
#include "platform/host/HostCrash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {

struct ExceptionPointers {
  std::uint32_t code = 0;      // the Windows code the signal stands for
  int signal = 0;
  int signalCode = 0;          // si_code
  void* faultAddress = nullptr;  // si_addr
  void* instruction = nullptr;   // the instruction pointer
  std::uint64_t registers[NGREG]{};
  bool hasRegisters = false;
};

namespace {

struct ThreadCrashState {
  SeTranslatorFunction translator = nullptr;
  InvalidParameterFunction invalidParameterHandler = nullptr;
  bool inTranslator = false;
  bool altStack = false;
  ExceptionPointers fault{};
};

ThreadCrashState& State() {
  static thread_local ThreadCrashState state;
  return state;
}

std::atomic<InvalidParameterFunction> g_processInvalidParameterHandler{nullptr};

std::uint32_t CodeFor(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return seh::kAccessViolation;
    case SIGBUS: return code == BUS_ADRALN ? seh::kDatatypeMisalignment : seh::kInPageError;
    case SIGILL: return code == ILL_PRVOPC ? seh::kPrivilegedInstruction : seh::kIllegalInstruction;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return seh::kIntDivideByZero;
        case FPE_INTOVF: return seh::kIntOverflow;
        case FPE_FLTDIV: return seh::kFltDivideByZero;
        default: return seh::kFltInvalidOperation;
      }
    default: return 0;
  }
}

}  // namespace
}  // namespace platform

#if defined(__x86_64__)
extern "C" void CertinstCrashLanding();
extern "C" void CertinstCrashLandingCall();
// The frame is kept by rbp: the stack pointer is whatever it was at the fault.
__asm__(
    ".text\n"
    ".globl CertinstCrashLanding\n"
    ".type CertinstCrashLanding, @function\n"
    "CertinstCrashLanding:\n"
    "  .cfi_startproc\n"
    "  push %rbp\n"
    "  .cfi_def_cfa_offset 16\n"
    "  .cfi_offset %rbp, -16\n"
    "  mov %rsp, %rbp\n"
    "  .cfi_def_cfa_register %rbp\n"
    "  and $-16, %rsp\n"
    "  call CertinstCrashLandingCall\n"
    "  ud2\n"
    "  .cfi_endproc\n"
    ".size CertinstCrashLanding, .-CertinstCrashLanding\n");

extern "C" void CertinstCrashLandingCall() {
  platform::ThreadCrashState& state = platform::State();
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{state.inTranslator};
  state.inTranslator = true;
  if (state.translator != nullptr) state.translator(state.fault.code, &state.fault);
  // The translator came back: the fault stands, with the signal's default action.
  ::signal(state.fault.signal, SIG_DFL);
  ::raise(state.fault.signal);
  std::abort();
}
#endif

namespace platform {
namespace {

void OnFault(int sig, siginfo_t* info, void* context) {
  ThreadCrashState& state = State();
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  if (state.translator != nullptr && !state.inTranslator) {
    ExceptionPointers& fault = state.fault;
    fault.signal = sig;
    fault.signalCode = info->si_code;
    fault.code = CodeFor(sig, info->si_code);
    fault.faultAddress = info->si_addr;
    fault.instruction = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    for (int i = 0; i < NGREG; ++i) fault.registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
    fault.hasRegisters = true;
    greg_t& rsp = uc->uc_mcontext.gregs[REG_RSP];
    greg_t& rip = uc->uc_mcontext.gregs[REG_RIP];
    rsp -= 8;
    *reinterpret_cast<greg_t*>(rsp) = rip + 1;
    rip = reinterpret_cast<greg_t>(&CertinstCrashLanding);
    return;
  }
#else
  (void)info;
  (void)uc;
#endif
  ::signal(sig, SIG_DFL);  // the fault repeats on return and ends the process as usual
}

void InstallSignalsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &action, nullptr);
  });
}

void EnsureAltStack(ThreadCrashState& state) {
  if (state.altStack) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    state.altStack = true;  // the thread has one already (a sanitizer's, say)
    return;
  }
  // Kept for the thread's life; a thread's stack is not freed before it ends.
  const std::size_t size = 64 * 1024;
  stack_t stack{};
  stack.ss_sp = std::malloc(size);
  stack.ss_size = size;
  if (stack.ss_sp != nullptr && ::sigaltstack(&stack, nullptr) == 0) state.altStack = true;
}

Error FromErrno(int e) {
  switch (e) {
    case ENOENT: return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return err::kAccessDenied;
    case ENOSPC: return err::kDiskFull;
    case ENAMETOOLONG: return err::kFilenameExcedRange;
    default: return err::kAccessDenied;
  }
}

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const char* const kRegisterNames[] = {"r8",  "r9",  "r10", "r11", "r12", "r13",    "r14",    "r15",
                                      "rdi", "rsi", "rbp", "rbx", "rdx", "rax",    "rcx",    "rsp",
                                      "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};

}  // namespace

namespace host {

SeTranslatorFunction HostCrashHooks::SetSeTranslator(SeTranslatorFunction translator) {
  InstallSignalsOnce();
  ThreadCrashState& state = State();
  EnsureAltStack(state);
  return std::exchange(state.translator, translator);
}

InvalidParameterFunction HostCrashHooks::SetThreadLocalInvalidParameterHandler(InvalidParameterFunction handler) {
  return std::exchange(State().invalidParameterHandler, handler);
}

InvalidParameterFunction HostCrashHooks::SetInvalidParameterHandler(InvalidParameterFunction handler) {
  return g_processInvalidParameterHandler.exchange(handler);
}

ExceptionPointers* HostCrashHooks::CaptureExceptionPointers(void* returnAddress) {
  auto* captured = new ExceptionPointers{};
  captured->instruction = returnAddress;
  captured->faultAddress = returnAddress;
  return captured;
}

Error HostCrashHooks::LoadDumpWriter(DumpWriter& writer) {
  // The report is written here; nothing to load. A distinct value all the same,
  // so that a writer is never None after success.
  writer = static_cast<DumpWriter>(1);
  return err::kSuccess;
}

void HostCrashHooks::UnloadDumpWriter(DumpWriter) {}

Error HostCrashHooks::CreateDumpFile(const std::u16string& path, DumpFile& file) {
  file = DumpFile::None;
  if (!machine().usable()) return err::kPathNotFound;
  const std::string onHost = machine().ToHostPath(path).string();
  const int fd = ::open(onHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FromErrno(errno);
  file = static_cast<DumpFile>(static_cast<std::uintptr_t>(fd) + 1);
  return err::kSuccess;
}

Error HostCrashHooks::WriteDump(DumpWriter, DumpFile file, std::uint32_t dumpType, std::uint32_t threadId,
                                ExceptionPointers* pointers) {
  const int fd = static_cast<int>(static_cast<std::uintptr_t>(file)) - 1;
  char line[256];
  std::string report = "Crash report (host build)\n";
  std::snprintf(line, sizeof line, "process %d, thread %u, dump type %u\n", static_cast<int>(::getpid()), threadId,
                dumpType);
  report += line;
  if (pointers == nullptr) {
    report += "no exception information\n";
  } else {
    std::snprintf(line, sizeof line, "exception code 0x%08X, signal %d (%s), si_code %d\nfault address %p\ninstruction %p\n",
                  pointers->code, pointers->signal, pointers->signal != 0 ? ::strsignal(pointers->signal) : "none",
                  pointers->signalCode, pointers->faultAddress, pointers->instruction);
    report += line;
    if (pointers->hasRegisters) {
      report += "registers:\n";
      for (int i = 0; i < NGREG && i < static_cast<int>(sizeof kRegisterNames / sizeof *kRegisterNames); ++i) {
        std::snprintf(line, sizeof line, "  %-7s 0x%016llx\n", kRegisterNames[i],
                      static_cast<unsigned long long>(pointers->registers[i]));
        report += line;
      }
    }
  }
  report += "backtrace (innermost first; the writer's own frames come first):\n";
  WriteAll(fd, report);
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  return err::kSuccess;
}

Error HostCrashHooks::CloseDumpFile(DumpFile file) {
  const int fd = static_cast<int>(static_cast<std::uintptr_t>(file)) - 1;
  return ::close(fd) == 0 ? err::kSuccess : FromErrno(errno);
}

Error HostCrashHooks::ReplaceFile(const std::u16string& from, const std::u16string& to) {
  if (!machine().usable()) return err::kPathNotFound;
  std::error_code ec;
  std::filesystem::rename(machine().ToHostPath(from), machine().ToHostPath(to), ec);
  return ec ? FromErrno(ec.value()) : err::kSuccess;
}

Error HostCrashHooks::DeleteFile(const std::u16string& path) {
  if (!machine().usable()) return err::kPathNotFound;
  return ::unlink(machine().ToHostPath(path).c_str()) == 0 ? err::kSuccess
         : errno == ENOENT                                 ? err::kFileNotFound
                                                           : FromErrno(errno);
}

void HostCrashHooks::Exit(int code) { std::exit(code); }

}  // namespace host

// The C runtime of the host build has no invalid-parameter checks: the handlers
// are kept (set and answered back as on Windows) and never called by it.

template <>
CrashHooks& DefaultPort<CrashHooks>() {
  static auto* const port = new host::HostCrashHooks();
  return *port;
}

}  // namespace platform
