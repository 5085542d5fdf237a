// PyRef: a move-only owning reference to a Python object; PyRefList: a run-time number of them.
//
// Every reference-count decision is visible at the point where a PyRef is made: Steal() takes
// over a new reference that an API call returned, Borrow() adds one to a reference the caller
// does not own. Release() hands the reference back to the interpreter (an entry's result).
//
//   PyRef text = PyRef::Steal(PyUnicode_FromStringAndSize(data, size));
//   if (!text) return Error::Fetch();
//   PyRef kept = PyRef::Borrow(argument);   // now owned for as long as `kept` lives
//   return text.Release();
//
// All operations require the calling thread to hold the interpreter lock (except on an empty
// PyRef, and the release described below). Not thread-safe.
//
// Releasing at interpreter exit. Dropping a reference may run Python code (a __del__, a
// generator's `finally`, a weakref callback), and that code may give the interpreter lock up
// (a sleep, I/O, a contended lock, or simply the interpreter switching threads). Once the
// interpreter has begun to finalise, a daemon thread that tries to take the lock back is ended
// there with a forced unwind, which thus may start inside a release. So:
//
// - A release lets a forced unwind through: the destructor and move assignment may throw, and
//   so must everything that holds a PyRef. Locals, members of classes without a noexcept
//   destructor and qiv::Result (PyResult) qualify; std::vector, std::optional and std::variant
//   do not (their destructors are noexcept, and a forced unwind meeting a noexcept frame ends
//   the process), so a run-time number of references goes in a PyRefList, a standard
//   container holding a PyRef or an Error is moved from before it is destroyed, and no
//   reference is released behind a noexcept function.
// - A release touches the count only on a thread that holds the interpreter lock, and always
//   does there. The forced unwind runs the destructors of the PyRefs on the ended thread's
//   stack without the lock: each lets go of its object without touching the count. The
//   object is leaked, which is harmless in a process that is ending, where a count changed
//   without the lock could free an object under another thread's feet. The main thread holds
//   the lock throughout the interpreter's teardown, so what it releases there is released.
// - A release during the unwinding of another exception (a fault on its way to the entry
//   shim, entry.h) holds the lock and releases as usual. Should a finaliser it runs give the
//   lock up and the thread be ended there, the forced unwind would have to leave a destructor
//   that C++ is already running for an exception, and the process ends (std::terminate): that
//   takes a fault of this module on a daemon thread at interpreter exit.
//
// How a release knows whether the thread holds the lock: until the interpreter runs its
// atexit callbacks, which it does before it begins to finalise, no thread is ended and every
// release is made on a thread that holds the lock, so the one test on that path is a flag that
// a callback registered at import sets. From then on a release asks PyGILState_Check, and
// whether the interpreter still knows this thread's state (the interpreters before 3.12 answer
// yes to PyGILState_Check on every thread at the very end of their teardown). Both functions
// are exported by every CPython the module supports, one outside the stable ABI, the other
// outside what the module needs otherwise, so UseInterpreterLockCheck (called by each module's
// entry point) looks them up by name. Until then, or where one is missing, a release at exit
// touches the count while the interpreter is initialised, which can be wrong both ways. Where
// the callback cannot be registered, every release asks, and so it does where the first import
// may come after the interpreter began to run its atexit callbacks (from one of them, or from a
// thread while they run): a callback registered then is never run. That is told by the
// threading module's shutdown, which the interpreter runs first, or, where that module is not
// imported, by any other thread started with _thread that still runs. What still does not
// hold: once any part of the process has made a subinterpreter, PyGILState_Check answers yes
// on every thread; code that empties the atexit callbacks (atexit._clear()) removes the
// flag's; and a first import in that phase is not told in a process that had not imported
// threading when the phase began, if threading was imported during the phase or the only other
// threads are a C host's. A daemon thread ended at exit then releases without the lock.
#ifndef QIV_BINDING_MACHINERY_PY_REF_H_
#define QIV_BINDING_MACHINERY_PY_REF_H_

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace qiv::py {

namespace internal {
// Set when the interpreter runs its atexit callbacks (see the file comment).
extern std::atomic<bool> g_interpreter_exiting;
// Whether the calling thread holds the interpreter lock, once the interpreter exits.
bool HoldsInterpreterLockAtExit();
}  // namespace internal

// Looks up what the releases ask the running interpreter (see the file comment). Called by a
// module's entry point, with the interpreter lock held; calling it again does no harm.
void UseInterpreterLockCheck();

// Whether the calling thread holds the interpreter lock (see the file comment).
inline bool HoldsInterpreterLock() {
  if (!internal::g_interpreter_exiting.load(std::memory_order_relaxed)) return true;
  return internal::HoldsInterpreterLockAtExit();
}

class PyRef {
 public:
  PyRef() = default;
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  // May throw: a forced unwind out of the release of the reference held so far.
  PyRef& operator=(PyRef&& other) noexcept(false) {
    if (this != &other) {
      Reset();
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ~PyRef() noexcept(false) { Reset(); }

  // Takes ownership of a new reference (which may be null).
  static PyRef Steal(PyObject* obj) { return PyRef(obj); }
  // Adds a reference to `obj` (which may be null) and owns it.
  static PyRef Borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }

  PyObject* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // Gives up ownership without touching the count; the caller now owns the reference.
  [[nodiscard]] PyObject* Release() { return std::exchange(obj_, nullptr); }
  // A new reference for an API call that steals one, while this PyRef keeps its own.
  [[nodiscard]] PyObject* NewReference() const {
    Py_XINCREF(obj_);
    return obj_;
  }

  // Empties this PyRef first, so that a forced unwind out of the release leaves it empty.
  void Reset() {
    PyObject* old = std::exchange(obj_, nullptr);
    if (old != nullptr && HoldsInterpreterLock()) Py_DECREF(old);
  }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// References whose number is known only at run time (keyword names, keyword values), released
// in order by a destructor that lets a forced unwind through, as std::vector<PyRef>'s would not.
class PyRefList {
 public:
  PyRefList() = default;
  PyRefList(const PyRefList&) = delete;
  PyRefList& operator=(const PyRefList&) = delete;
  ~PyRefList() noexcept(false) { Clear(); }

  std::size_t size() const { return refs_.size(); }
  PyRef& operator[](std::size_t index) { return refs_[index]; }
  void reserve(std::size_t count) { refs_.reserve(count); }
  // Adds `count` empty references at the end.
  void Grow(std::size_t count) { refs_.resize(refs_.size() + count); }
  void Append(PyRef ref) { refs_.push_back(std::move(ref)); }

  // Releases every reference, first to last, and empties the list.
  void Clear() {
    for (PyRef& ref : refs_) ref.Reset();
    refs_.clear();
  }

 private:
  std::vector<PyRef> refs_;  // emptied by Clear before the vector itself is destroyed
};

}  // namespace qiv::py

#endif  // QIV_BINDING_MACHINERY_PY_REF_H_
