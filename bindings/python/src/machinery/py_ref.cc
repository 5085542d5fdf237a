#include "machinery/py_ref.h"

#include <dlfcn.h>

namespace qiv::py {
namespace {

// Today's test while the interpreter's own answers are not looked up (or not there): a release
// touches the count while the interpreter is initialised.
int NotInitialized() { return Py_IsInitialized() == 0; }

std::atomic<int (*)()> g_lock_check{nullptr};                    // PyGILState_Check
std::atomic<PyThreadState* (*)()> g_this_thread_state{nullptr};  // PyGILState_GetThisThreadState

template <typename F>
F Lookup(const char* name) {
  // Among the symbols of the whole process, which the interpreter exports.
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

namespace internal {

std::atomic<int (*)()> g_interpreter_finalizing{&NotInitialized};

bool HoldsInterpreterLockAtExit() {
  int (*check)() = g_lock_check.load(std::memory_order_relaxed);
  PyThreadState* (*this_thread_state)() = g_this_thread_state.load(std::memory_order_relaxed);
  if (check == nullptr || this_thread_state == nullptr) return false;
  // The interpreters before 3.12 answer yes on every thread once they have deleted their
  // record of which thread state belongs to which thread, at the very end of the teardown,
  // while daemon threads may still be ended; this thread's state is then unknown.
  return check() != 0 && this_thread_state() != nullptr;
}

}  // namespace internal

void UseInterpreterLockCheck() {
  auto finalizing = Lookup<int (*)()>("Py_IsFinalizing");  // 3.13 on
  if (finalizing == nullptr) finalizing = Lookup<int (*)()>("_Py_IsFinalizing");
  auto check = Lookup<int (*)()>("PyGILState_Check");
  auto this_thread_state = Lookup<PyThreadState* (*)()>("PyGILState_GetThisThreadState");
  if (finalizing == nullptr || check == nullptr || this_thread_state == nullptr) return;
  g_lock_check.store(check, std::memory_order_relaxed);
  g_this_thread_state.store(this_thread_state, std::memory_order_relaxed);
  internal::g_interpreter_finalizing.store(finalizing, std::memory_order_relaxed);
}

}  // namespace qiv::py
