// The store writer's import of N distinct certificates into the local machine's Root
// store (replacing) against the bare CryptoAPI sequence per certificate (create
// context, open store, friendly name, add, close, free), in one process, against
// crypt32's real registry stores. Rounds interleave the sequences (rotating their
// order) and the figures are medians over the rounds, in µs per certificate. The
// bare sequence runs twice: as is, and with the forced commit before the close
// that the CertStores adapter makes, so the commit's own cost shows.
//
//   import_bench_win <folder holding 10\ 100\ 1000\> [rounds] [count...]
//
// Prints one line per count:
//   N=<n> rounds=<r> bare_us=<..> bare_commit_us=<..> ours_us=<..>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CertificateStore.h"
#include "platform/CertStores.h"
#include "platform/Entry.h"
#include "platform/Files.h"
#include "platform/Modules.h"

namespace {

namespace err = platform::err;

// crypt32's entry points, taken by name; 64-bit Windows has one calling convention.
struct Blob {
  std::uint32_t size;
  const void* data;
};
struct Crypt32 {
  const void* (*createContext)(std::uint32_t, const std::uint8_t*, std::uint32_t) = nullptr;
  void* (*openStore)(const char*, std::uint32_t, std::uintptr_t, std::uint32_t, const void*) = nullptr;
  int (*setProperty)(const void*, std::uint32_t, std::uint32_t, const void*) = nullptr;
  int (*addContext)(void*, const void*, std::uint32_t, const void**) = nullptr;
  int (*controlStore)(void*, std::uint32_t, std::uint32_t, const void*) = nullptr;
  int (*closeStore)(void*, std::uint32_t) = nullptr;
  int (*freeContext)(const void*) = nullptr;
};

constexpr std::uintptr_t kSystemStoreProvider = 10;  // the wide system store provider
constexpr std::uint32_t kControlCommit = 4, kCommitForce = 1;

template <class F>
bool Resolve(platform::ModuleHandle module, const char* name, F& fn) {
  void* address = nullptr;
  if (platform::Port<platform::Modules>().GetProcAddress(module, name, address) != err::kSuccess) return false;
  fn = reinterpret_cast<F>(address);
  return fn != nullptr;
}

bool LoadCrypt32(Crypt32& api) {
  platform::ModuleHandle module = platform::ModuleHandle::None;
  const char* windir = std::getenv("SystemRoot");
  const std::string path = std::string(windir ? windir : "C:\\windows") + "\\system32\\crypt32.dll";
  if (platform::Port<platform::Modules>().LoadLibrary(path, module) != err::kSuccess) return false;
  return Resolve(module, "CertCreateCertificateContext", api.createContext) &&
         Resolve(module, "CertOpenStore", api.openStore) &&
         Resolve(module, "CertSetCertificateContextProperty", api.setProperty) &&
         Resolve(module, "CertAddCertificateContextToStore", api.addContext) &&
         Resolve(module, "CertControlStore", api.controlStore) && Resolve(module, "CertCloseStore", api.closeStore) &&
         Resolve(module, "CertFreeCertificateContext", api.freeContext);
}

bool Bare(const Crypt32& api, const std::vector<std::vector<std::uint8_t>>& ders, bool commit) {
  static const char16_t kFriendlyName[] = u"TOVAK eG";
  const Blob name{sizeof kFriendlyName, kFriendlyName};
  bool ok = true;
  for (const auto& der : ders) {
    const void* context =
        api.createContext(platform::cert::kX509AsnEncoding, der.data(), static_cast<std::uint32_t>(der.size()));
    void* store = context ? api.openStore(reinterpret_cast<const char*>(kSystemStoreProvider), 0, 0,
                                          platform::cert::kSystemStoreLocalMachine, u"Root")
                          : nullptr;
    ok = ok && store && api.setProperty(context, platform::cert::kFriendlyNamePropId, 0, &name) &&
         api.addContext(store, context, platform::cert::kAddReplaceExisting, nullptr);
    if (store && commit) api.controlStore(store, kCommitForce, kControlCommit, nullptr);
    if (store) api.closeStore(store, 0);
    if (context) api.freeContext(context);
  }
  return ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int ConsoleProgramMain(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: import_bench_win <certificate folders> [rounds] [count...]\n");
    return 2;
  }
  const std::string root = args[1];
  const int rounds = args.size() > 2 ? std::max(1, std::atoi(args[2].c_str())) : 5;
  std::vector<int> counts;
  for (std::size_t i = 3; i < args.size(); ++i) counts.push_back(std::atoi(args[i].c_str()));
  if (counts.empty()) counts = {10, 100, 1000};

  Crypt32 api;
  if (!LoadCrypt32(api)) {
    std::fprintf(stderr, "import_bench_win: crypt32 not usable\n");
    return 1;
  }
  auto& files = platform::Port<platform::FileSystem>();
  for (int n : counts) {
    const std::string folder = root + "\\" + std::to_string(n);
    std::vector<std::vector<std::uint8_t>> ders;
    platform::FindHandle search = platform::FindHandle::None;
    platform::FindData found;
    if (files.FindFirst(folder + "\\*.der", search, found) == err::kSuccess) {
      do {
        std::vector<std::uint8_t> bytes;
        if (files.ReadFileHead(folder + "\\" + found.name, 4096, bytes) == err::kSuccess) ders.push_back(bytes);
      } while (files.FindNext(search, found) == err::kSuccess);
      files.FindClose(search);
    }
    if (static_cast<int>(ders.size()) != n) {
      std::fprintf(stderr, "import_bench_win: %s holds %zu certificates, not %d\n", folder.c_str(), ders.size(), n);
      return 1;
    }

    // One round of each first, unmeasured: the store then holds every certificate,
    // and every measured add replaces one.
    bool ok = Bare(api, ders, true) && ExportCertificatesToStore(folder.c_str(), kCertTypeRoot, true, true) == 0;
    std::vector<double> bare, bareCommit, ours;
    for (int r = 0; r < rounds && ok; ++r) {
      for (int k = 0; k < 3; ++k) {
        const int which = (r + k) % 3;
        const auto start = std::chrono::steady_clock::now();
        if (which == 0) ok = ok && Bare(api, ders, false);
        if (which == 1) ok = ok && Bare(api, ders, true);
        if (which == 2) ok = ok && ExportCertificatesToStore(folder.c_str(), kCertTypeRoot, true, true) == 0;
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        (which == 0 ? bare : which == 1 ? bareCommit : ours).push_back(us / n);
      }
    }
    if (!ok) {
      std::fprintf(stderr, "import_bench_win: an import of %d certificates failed\n", n);
      return 1;
    }
    std::printf("N=%d rounds=%d bare_us=%.1f bare_commit_us=%.1f ours_us=%.1f\n", n, rounds, Median(bare),
                Median(bareCommit), Median(ours));
    std::fflush(stdout);
  }
  return 0;
}
