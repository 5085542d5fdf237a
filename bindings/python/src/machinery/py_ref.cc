#include "machinery/py_ref.h"

#include <dlfcn.h>

namespace qiv::py {
namespace internal {

// Py_IsInitialized until the entry point has looked PyGILState_Check up: the test the
// interpreter offers within the stable ABI, right except at exit.
std::atomic<int (*)()> g_holds_interpreter_lock{&Py_IsInitialized};

}  // namespace internal

void UseInterpreterLockCheck() {
  // Searched for among the symbols of the process, which the interpreter exports (it also
  // finds the one of an interpreter loaded as a library with global symbols).
  void* check = dlsym(RTLD_DEFAULT, "PyGILState_Check");
  if (check != nullptr) {
    internal::g_holds_interpreter_lock.store(reinterpret_cast<int (*)()>(check),
                                             std::memory_order_relaxed);
  }
}

}  // namespace qiv::py
