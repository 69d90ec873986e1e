// NamedMutexes over kernel32's mutex objects.
//
// The restricted mutexes carry a DACL that grants SYSTEM and Everyone full
// access, so that processes of every user and of services open the same mutex
// (a mutex made with default security grants only its creator's user). The
// descriptor is built once, the first time it is needed, and freed at exit.
#include <windows.h>

#include <sddl.h>

#include "platform/Mutexes.h"

namespace platform {
namespace {

constexpr DWORD kFullAccess = GENERIC_ALL | STANDARD_RIGHTS_ALL;  // 0x101F0000

HANDLE ToHandle(MutexHandle mutex) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(mutex)); }
MutexHandle FromHandle(HANDLE handle) { return static_cast<MutexHandle>(reinterpret_cast<std::uintptr_t>(handle)); }

// SECURITY_ATTRIBUTES (inheritable) whose descriptor holds a DACL of exactly two
// entries: allow SYSTEM, then allow Everyone (S-1-1-0), both kFullAccess.
class RestrictedSecurity {
 public:
  RestrictedSecurity() { built_ = Build(); }
  ~RestrictedSecurity() {
    HANDLE heap = ::GetProcessHeap();
    if (descriptor_ != nullptr) ::HeapFree(heap, 0, descriptor_);
    if (acl_ != nullptr) ::HeapFree(heap, 0, acl_);
    if (systemSid_ != nullptr) ::HeapFree(heap, 0, systemSid_);
    if (everyoneSid_ != nullptr) ::LocalFree(everyoneSid_);
  }
  RestrictedSecurity(const RestrictedSecurity&) = delete;
  RestrictedSecurity& operator=(const RestrictedSecurity&) = delete;

  // Null when any step failed: the mutex then gets default security.
  SECURITY_ATTRIBUTES* attributes() { return built_ ? &attributes_ : nullptr; }

 private:
  bool Build() {
    HANDLE heap = ::GetProcessHeap();
    // The account by name, as the services that share these mutexes know it:
    // first the sizes, then the real lookup.
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    ::LookupAccountNameW(nullptr, L"SYSTEM", nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0 || domainSize == 0) return false;
    systemSid_ = ::HeapAlloc(heap, HEAP_ZERO_MEMORY, sidSize);
    WCHAR* domain = static_cast<WCHAR*>(::HeapAlloc(heap, HEAP_ZERO_MEMORY, domainSize * sizeof(WCHAR)));
    const bool found = systemSid_ != nullptr && domain != nullptr &&
                       ::LookupAccountNameW(nullptr, L"SYSTEM", systemSid_, &sidSize, domain, &domainSize, &use);
    if (domain != nullptr) ::HeapFree(heap, 0, domain);
    if (!found) return false;

    if (!::ConvertStringSidToSidW(L"S-1-1-0", &everyoneSid_)) return false;

    // sizeof(ACL) and per entry the ACE header and mask (the ACE's SidStart is
    // part of the SID that follows).
    const DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                          ::GetLengthSid(systemSid_) + ::GetLengthSid(everyoneSid_);
    acl_ = static_cast<ACL*>(::HeapAlloc(heap, HEAP_ZERO_MEMORY, aclSize));
    if (acl_ == nullptr || !::InitializeAcl(acl_, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl_, ACL_REVISION, kFullAccess, systemSid_) ||
        !::AddAccessAllowedAce(acl_, ACL_REVISION, kFullAccess, everyoneSid_)) {
      return false;
    }

    descriptor_ = ::HeapAlloc(heap, HEAP_ZERO_MEMORY, SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (descriptor_ == nullptr || !::InitializeSecurityDescriptor(descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(descriptor_, TRUE, acl_, FALSE)) {
      return false;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = TRUE;
    return true;
  }

  bool built_ = false;
  PSID systemSid_ = nullptr;    // process heap
  PSID everyoneSid_ = nullptr;  // LocalAlloc, from ConvertStringSidToSidW
  ACL* acl_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

class Win32NamedMutexes final : public NamedMutexes {
 public:
  Error CreateMutex(const std::string& name, bool restricted, MutexHandle& mutex) override {
    // Made on the first restricted call and kept until exit.
    static RestrictedSecurity security;
    HANDLE handle = ::CreateMutexA(restricted ? security.attributes() : nullptr, FALSE,
                                   name.empty() ? nullptr : name.c_str());
    mutex = FromHandle(handle);
    // Success with ERROR_ALREADY_EXISTS: the existing mutex was opened.
    return handle != nullptr ? err::kSuccess : ::GetLastError();
  }

  Error OpenMutex(const std::string& name, MutexHandle& mutex) override {
    HANDLE handle = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    mutex = FromHandle(handle);
    return handle != nullptr ? err::kSuccess : ::GetLastError();
  }

  std::uint32_t Wait(MutexHandle mutex, std::uint32_t milliseconds, Error& error) override {
    const DWORD result = ::WaitForSingleObject(ToHandle(mutex), milliseconds);
    error = result == WAIT_FAILED ? ::GetLastError() : err::kSuccess;
    return result;
  }

  Error Release(MutexHandle mutex) override {
    return ::ReleaseMutex(ToHandle(mutex)) ? err::kSuccess : ::GetLastError();
  }
};

}  // namespace

template <>
NamedMutexes& DefaultPort<NamedMutexes>() {
  static Win32NamedMutexes instance;
  return instance;
}

}  // namespace platform
