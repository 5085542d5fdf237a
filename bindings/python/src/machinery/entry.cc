#include "machinery/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qiv::py {
namespace {

// The UTF-8 bytes of a keyword name. A name that does not encode (a lone surrogate) is taken
// with its surrogates as surrogate bytes, so that it matches no parameter yet is quoted in the
// message as given; `holder` keeps those bytes alive. A key that is no str at all (only a C
// caller or a partial's own keywords dict can pass one) is quoted by its str() and flagged in
// `is_text`, since it must match no parameter whatever that text is.
std::string_view KeywordBytes(PyObject* name, PyRef& holder, bool& is_text) {
  is_text = PyUnicode_Check(name);
  Py_ssize_t size = 0;
  const char* data = is_text ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
  if (data == nullptr) {
    PyErr_Clear();
    holder = PyRef::Steal(is_text ? PyUnicode_AsEncodedString(name, "utf-8", "surrogatepass")
                                  : PyObject_Str(name));
    char* bytes = nullptr;
    if (holder && PyBytes_Check(holder.get()) &&
        PyBytes_AsStringAndSize(holder.get(), &bytes, &size) == 0) {
      return std::string_view(bytes, static_cast<std::size_t>(size));
    }
    if (holder && PyUnicode_Check(holder.get()) &&
        (data = PyUnicode_AsUTF8AndSize(holder.get(), &size)) != nullptr) {
      return std::string_view(data, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    return "?";
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

// `first_non_text`: index of the first keyword whose key is no str (keywords.size() if none).
PyResult<void> Place(const ParamSpec& spec, std::size_t positional,
                     std::span<const std::string_view> keywords, std::size_t first_non_text,
                     std::span<PyObject* const> given, std::span<PyObject*> values) {
  int slots_buffer[8];
  std::vector<int> slots_heap;
  std::span<int> slots(slots_buffer, spec.names.size());
  if (spec.names.size() > std::size(slots_buffer)) {
    slots_heap.resize(spec.names.size());
    slots = slots_heap;
  }
  if (first_non_text < keywords.size() && positional <= spec.names.size()) {
    // Keywords are taken in order, so what comes before the odd key is checked first (without
    // the missing-parameter check, which would only follow the keywords); then the odd key
    // itself is unexpected. Too many positional arguments are reported before any keyword,
    // by the plain match below.
    ParamSpec before = spec;
    before.required = 0;
    if (auto problem = MatchArguments(before, positional, keywords.first(first_non_text), slots)) {
      return Err(Error::TypeError(*problem));
    }
    return Err(Error::TypeError(spec.full_name + " got an unexpected keyword argument '" +
                                std::string(keywords[first_non_text]) + "'"));
  }
  if (auto problem = MatchArguments(spec, positional, keywords, slots)) {
    return Err(Error::TypeError(*problem));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = slots[i] == kAbsent ? nullptr : given[static_cast<std::size_t>(slots[i])];
  }
  return {};
}

// The keywords of a dict one of whose keys is no str. Quoting such a key runs its str(), whose
// Python code may empty or refill the dict (a C caller's own, or pickle's, can be reached from
// Python) and so free what PyDict_Next lends: values, and str keys whose bytes `keywords` would
// point into. So strong references to every pair are taken into `keep` before any key is
// quoted, and the match is that of the dict as it was passed. Replaces `keywords`, appends the
// values to `given`, and returns the index of the first key that is no str (the number of keys
// if none is). Rare, and kept out of the way of the common road.
[[gnu::cold]] std::size_t QuoteFromSnapshot(PyObject* kwargs, PyRefList& holders, PyRefList& keep,
                                            std::vector<std::string_view>& keywords,
                                            std::vector<PyObject*>& given) {
  keywords.clear();
  const std::size_t first = keep.size();
  keep.reserve(first + 2 * holders.size());
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (std::size_t k = 0; k < holders.size() && PyDict_Next(kwargs, &pos, &key, &value); ++k) {
    keep.Append(PyRef::Borrow(key));
    keep.Append(PyRef::Borrow(value));
  }
  std::size_t first_non_text = static_cast<std::size_t>(-1);
  for (std::size_t k = 0; first + 2 * k < keep.size(); ++k) {
    bool is_text = true;
    keywords.push_back(KeywordBytes(keep[first + 2 * k].get(), holders[k], is_text));
    if (!is_text && k < first_non_text) first_non_text = k;
    given.push_back(keep[first + 2 * k + 1].get());
  }
  return std::min(first_non_text, keywords.size());
}

}  // namespace

PyResult<void> MatchFastcall(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, std::span<PyObject*> values) {
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  PyRefList holders;
  holders.Grow(static_cast<std::size_t>(nkw));
  std::vector<std::string_view> keywords(static_cast<std::size_t>(nkw));
  std::size_t first_non_text = keywords.size();
  for (std::size_t k = 0; k < keywords.size(); ++k) {
    bool is_text = true;
    keywords[k] = KeywordBytes(PyTuple_GetItem(kwnames, static_cast<Py_ssize_t>(k)),
                               holders[k], is_text);
    if (!is_text && first_non_text == keywords.size()) first_non_text = k;
  }
  return Place(spec, static_cast<std::size_t>(nargs), keywords, first_non_text,
               std::span(args, static_cast<std::size_t>(nargs + nkw)), values);
}

PyResult<void> MatchTupleDict(const ParamSpec& spec, PyObject* args, PyObject* kwargs,
                              std::span<PyObject*> values, PyRefList& keep) {
  const Py_ssize_t npos = PyTuple_Size(args);
  if (npos < 0) return Err(Error::Fetch());
  std::vector<PyObject*> given;
  PyRefList holders;
  std::vector<std::string_view> keywords;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first_non_text = kNone;
  given.reserve(static_cast<std::size_t>(npos));
  for (Py_ssize_t i = 0; i < npos; ++i) given.push_back(PyTuple_GetItem(args, i));
  if (kwargs != nullptr) {
    const Py_ssize_t nkw = PyDict_Size(kwargs);
    holders.Grow(static_cast<std::size_t>(nkw));
    keep.reserve(keep.size() + holders.size());
    // Quoting a str key runs no Python code, so while every key is a str the pairs are used as
    // PyDict_Next lends them, each value held for the conversions (which may run Python code);
    // a key that is no str starts the match again from a snapshot.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool text_keys = true;
    for (std::size_t k = 0; k < holders.size() && PyDict_Next(kwargs, &pos, &key, &value); ++k) {
      if (!PyUnicode_Check(key)) {
        text_keys = false;
        break;
      }
      bool is_text = true;
      keywords.push_back(KeywordBytes(key, holders[k], is_text));
      keep.Append(PyRef::Borrow(value));
      given.push_back(value);
    }
    if (!text_keys) {
      given.resize(static_cast<std::size_t>(npos));
      first_non_text = QuoteFromSnapshot(kwargs, holders, keep, keywords, given);
    }
  }
  if (first_non_text == kNone) first_non_text = keywords.size();
  return Place(spec, static_cast<std::size_t>(npos), keywords, first_non_text, given, values);
}

void AbortOnAllocationFailure() noexcept {
  std::fputs("qiv_protocol: memory allocation failed\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void ReportUnraisableFault(std::string_view message) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  RaisePanicException(message);
  PyErr_WriteUnraisable(nullptr);  // no object named as the context
  PyErr_Restore(type, value, traceback);
}

}  // namespace qiv::py
