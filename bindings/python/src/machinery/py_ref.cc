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

// obj.name(), or null with the error set.
[[gnu::cold]] PyRef CallMethod(PyObject* obj, const char* name) {
  PyRef method = PyRef::Steal(PyObject_GetAttrString(obj, name));
  return method ? PyRef::Steal(PyObject_CallNoArgs(method.get())) : PyRef();
}

// Whether the interpreter may have begun to shut down before this first import, so that a
// callback registered now may never run: the interpreter runs only the atexit callbacks that
// were registered when it began to run them. Before those it runs the threading module's
// shutdown, where that module is imported, which marks itself at once (and ends its main
// thread, which tells where the mark is gone). Without that module nothing tells, and what
// matters is whether other threads started with _thread run: those may be daemon threads.
// Whenever no answer can be had, the answer is yes: asking on every release is sound, only
// slower.
[[gnu::cold]] bool ShutdownBegun() {
  PyRef name = PyRef::Steal(PyUnicode_FromString("threading"));
  PyRef threading = name ? PyRef::Steal(PyImport_GetModule(name.get())) : PyRef();
  PyRef answer;  // true when the shutdown may have begun
  if (!threading) {
    PyErr_Clear();
    PyRef thread = PyRef::Steal(PyImport_ImportModule("_thread"));
    if (thread) answer = CallMethod(thread.get(), "_count");
  } else if (!(answer = PyRef::Steal(PyObject_GetAttrString(threading.get(), "_SHUTTING_DOWN")))) {
    PyErr_Clear();
    PyRef main = CallMethod(threading.get(), "main_thread");
    PyRef alive = main ? CallMethod(main.get(), "is_alive") : PyRef();
    if (alive) answer = PyRef::Steal(PyBool_FromLong(PyObject_Not(alive.get())));  // -1: yes
  }
  const int begun = answer ? PyObject_IsTrue(answer.get()) : -1;
  PyErr_Clear();
  return begun != 0;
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
  // threads. Where the callback cannot be registered, or may have been registered too late to
  // run, every release asks. The callback is registered first: a shutdown that begins while
  // the registration runs Python code is then seen by the check that follows.
  PyRef callback = PyRef::Steal(PyCMethod_New(&g_mark_exiting, nullptr, nullptr, nullptr));
  if (!callback) PyErr_Clear();
  if (!callback || !RegisterAtExit(callback.get()) || ShutdownBegun()) {
    internal::g_interpreter_exiting.store(true, std::memory_order_relaxed);
  }
}

}  // namespace qiv::py
