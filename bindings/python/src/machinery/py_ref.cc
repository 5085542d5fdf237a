#include "machinery/py_ref.h"

#include <dlfcn.h>

namespace qiv::py {
namespace {

// Today's test while the interpreter's own answers are not looked up (or not there): a release
// touches the count while the interpreter is initialised.
int Initialized() { return Py_IsInitialized(); }

std::atomic<int (*)()> g_lock_check{nullptr};                    // PyGILState_Check
std::atomic<PyThreadState* (*)()> g_this_thread_state{nullptr};  // PyGILState_GetThisThreadState
std::atomic<int (*)()> g_holds_lock_at_exit{&Initialized};

int HoldsLockPerInterpreter() {
  // The interpreters before 3.12 answer yes to PyGILState_Check on every thread once they have
  // deleted their record of which thread state belongs to which thread, at the very end of the
  // teardown, while daemon threads may still be ended: this thread's state is then unknown.
  return g_lock_check.load(std::memory_order_relaxed)() != 0 &&
         g_this_thread_state.load(std::memory_order_relaxed)() != nullptr;
}

template <typename F>
F Lookup(const char* name) {
  // Among the symbols of the whole process, which the interpreter exports.
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

PyObject* MarkExiting(PyObject* /*module*/, PyObject* /*unused*/) {
  internal::g_interpreter_exiting.store(true, std::memory_order_relaxed);
  return PyRef::Borrow(Py_None).Release();
}

PyMethodDef g_mark_exiting = {"qiv_protocol_interpreter_exits", &MarkExiting, METH_NOARGS, nullptr};

// atexit.register(callback); false if that failed (the error is cleared).
bool RegisterAtExit(PyObject* callback) {
  PyRef atexit = PyRef::Steal(PyImport_ImportModule("atexit"));
  PyRef add = atexit ? PyRef::Steal(PyObject_GetAttrString(atexit.get(), "register")) : PyRef();
  PyRef done =
      add ? PyRef::Steal(PyObject_CallFunctionObjArgs(add.get(), callback, nullptr)) : PyRef();
  if (!done) PyErr_Clear();
  return static_cast<bool>(done);
}

}  // namespace

namespace internal {

std::atomic<bool> g_interpreter_exiting{false};

bool HoldsInterpreterLockAtExit() {
  return g_holds_lock_at_exit.load(std::memory_order_relaxed)() != 0;
}

}  // namespace internal

void UseInterpreterLockCheck() {
  static std::atomic<bool> used{false};
  if (used.exchange(true)) return;  // a later import of the same module
  auto check = Lookup<int (*)()>("PyGILState_Check");
  auto this_thread_state = Lookup<PyThreadState* (*)()>("PyGILState_GetThisThreadState");
  if (check != nullptr && this_thread_state != nullptr) {
    g_lock_check.store(check, std::memory_order_relaxed);
    g_this_thread_state.store(this_thread_state, std::memory_order_relaxed);
    g_holds_lock_at_exit.store(&HoldsLockPerInterpreter, std::memory_order_relaxed);
  }
  // The interpreter runs its atexit callbacks before it begins to finalise and end daemon
  // threads. Where the callback cannot be registered, every release asks.
  PyRef callback = PyRef::Steal(PyCMethod_New(&g_mark_exiting, nullptr, nullptr, nullptr));
  if (!callback) PyErr_Clear();
  if (!callback || !RegisterAtExit(callback.get())) {
    internal::g_interpreter_exiting.store(true, std::memory_order_relaxed);
  }
}

}  // namespace qiv::py
