// How the core reaches the operating system: one interface per concern (a "port"),
// one adapter per build (platform/win32 or platform/host), and fakes in tests.
//
//   platform::Port<platform::FileSystem>().Access(path)
//
// A test installs its own implementation for a scope with ScopedPort; everything
// else gets the build's default adapter.
#pragma once

#include <atomic>

namespace platform {

// Defined by the build's adapter for every port (never returns a dangling object:
// the defaults live until process exit).
template <class P>
P& DefaultPort();

template <class P>
std::atomic<P*>& PortOverride() {
  static std::atomic<P*> current{nullptr};
  return current;
}

template <class P>
P& Port() {
  P* p = PortOverride<P>().load(std::memory_order_acquire);
  return p ? *p : DefaultPort<P>();
}

// Replaces a port for the lifetime of the object and puts the previous one back.
template <class P>
class ScopedPort {
 public:
  explicit ScopedPort(P& replacement) : previous_(PortOverride<P>().exchange(&replacement)) {}
  ~ScopedPort() { PortOverride<P>().store(previous_); }
  ScopedPort(const ScopedPort&) = delete;
  ScopedPort& operator=(const ScopedPort&) = delete;

 private:
  P* previous_;
};

}  // namespace platform
