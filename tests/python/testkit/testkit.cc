// Test-only module `_qiv_testkit`: two small classes built on the binding machinery exactly as
// the module's own classes are, so that pytest can check every entry kind, conversion, error
// rule and the borrow counter on every interpreter.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machinery/binding.h"

namespace testkit {

// A value record: every argument kind goes into one.
struct Sample {
  // The only field that the Python-side equality compares; the hash and repr read it too.
  std::string name;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  qiv::py::ByteString blob;
  // The defaulted C++ equality compares all four fields, while the class's Python equality
  // (SameName) compares the name alone.
  bool operator==(const Sample&) const = default;
};

// A stateful object with the shared-borrow counter.
struct Gauge {
  std::string label;
  // Set only by ArmReleaseFault; when true, Wipe raises a fault while the Gauge is being released.
  bool fault_on_release = false;
};

// Counts every call of Gauge's Wipe, including one that then raises; gauges_wiped() reports it.
int g_gauges_wiped = 0;

}  // namespace testkit

namespace qiv::py {

template <>
struct ClassTraits<testkit::Sample> {
  static constexpr char kName[] = "Sample";
  // Sample takes no shared-borrow counter, unlike Gauge below.
  static constexpr bool kSharedBorrow = false;
};

template <>
struct ClassTraits<testkit::Gauge> {
  static constexpr char kName[] = "Gauge";
  static constexpr bool kSharedBorrow = true;
  // The counter goes up before the fault check, so a release that raises is still counted.
  static void Wipe(testkit::Gauge& gauge) {
    ++testkit::g_gauges_wiped;
    if (gauge.fault_on_release) RaiseFault("fault while releasing a Gauge");
  }
};

}  // namespace qiv::py

namespace testkit {
namespace {

using qiv::Err;
using qiv::py::Bytes;
using qiv::py::ByteString;
using qiv::py::Class;
using qiv::py::ClassDef;
using qiv::py::Dict;
using qiv::py::Error;
using qiv::py::PyRef;
using qiv::py::PyResult;

// --- Sample ---

PyResult<Sample> NewSample(std::string_view name, std::vector<std::string> tags,
                           std::optional<std::string_view> note, Bytes blob) {
  // The name "invalid" is the only way construction fails; the ValueError carries the name, e.g.
  // "invalid sample name: invalid".
  if (name == "invalid") return Err(Error::ValueError("invalid sample name: " + std::string(name)));
  // The note is filled in afterwards because a given string_view must be copied into a
  // std::string; an absent note stays nullopt.
  Sample sample{std::string(name), std::move(tags), std::nullopt, ByteString(blob.begin(), blob.end())};
  if (note) sample.note = std::string(*note);
  return sample;
}

Sample Make() { return Sample{"made", {}, std::nullopt, {}}; }

// One Sample per tag, each named by its tag and otherwise empty; no tags gives an empty list.
std::vector<Sample> Split(const Sample& self) {
  std::vector<Sample> parts;
  for (const std::string& tag : self.tags) parts.push_back(Sample{tag, {}, std::nullopt, {}});
  return parts;
}

// For example, from_parts("x", "y", "z") gives a Sample named "x/y/z".
Sample FromParts(std::string_view a, std::string_view b, std::string_view c) {
  return Sample{std::string(a) + "/" + std::string(b) + "/" + std::string(c), {}, std::nullopt, {}};
}

// The dict goes through json.dumps, and its text becomes the name; a failure of the dump is
// returned unchanged as this call's error.
PyResult<Sample> FromDict(Dict d) {
  auto text = qiv::py::JsonDumps(d);
  if (!text.ok()) return Err(std::move(text).error());
  return Sample{*text, {}, std::nullopt, {}};
}

std::string Describe(const Sample& self) {
  return self.name + " with " + std::to_string(self.tags.size()) + " tags";
}

// The second argument name is optional (one required), so the separator may be left out.
std::string Combine(const Sample& self, const Sample& other, std::string_view separator) {
  return self.name + std::string(separator) + other.name;
}

// Exercises a fault raised from inside a method, with the caller's message.
std::string Fault(const Sample& /*self*/, std::string_view message) {
  qiv::RaiseFault(std::string(message));
}

// Builds the dict by parsing JSON text made from the name, whereas AsDict builds the dict
// directly.
PyResult<PyRef> ToDict(const Sample& self) {
  return qiv::py::JsonLoads("{\"name\":\"" + self.name + "\"}");
}

PyResult<PyRef> AsDict(const Sample& self) {
  PyRef dict = qiv::py::NewDict();
  // A failing SetItem returns its error at once, and the partly filled dict is dropped.
  QIV_RETURN_IF_ERROR(qiv::py::SetItem(dict, "name", qiv::py::NewStr(self.name)));
  QIV_RETURN_IF_ERROR(qiv::py::SetItem(dict, "tags", qiv::py::NewStrList(self.tags)));
  return dict;
}

const std::string& Name(const Sample& self) { return self.name; }
const std::vector<std::string>& Tags(const Sample& self) { return self.tags; }
const std::optional<std::string>& Note(const Sample& self) { return self.note; }
const ByteString& Blob(const Sample& self) { return self.blob; }
std::size_t Size(const Sample& self) { return self.name.size(); }
// Three tags give 1.5, so this getter yields a float.
double Ratio(const Sample& self) { return static_cast<double>(self.tags.size()) / 2; }
bool HasNote(const Sample& self) { return self.note.has_value(); }
// Returns the receiver itself; what Python receives depends on how the getter converts a const
// Sample&.
const Sample& Clone(const Sample& self) { return self; }

std::string ReprSample(const Sample& self) {
  return "Sample(name=" + qiv::ReprQuoted(self.name) + ")";
}

std::int64_t HashSample(const Sample& self) {
  // The name "minus-one" makes the hash -1, which CPython reserves to signal an error from a hash
  // slot; any other name hashes to its length, so "abc" gives 3.
  return self.name == "minus-one" ? -1 : static_cast<std::int64_t>(self.name.size());
}

// Samples that differ only in tags, note or blob compare equal and, being hashed by name length,
// also hash alike.
bool SameName(const Sample& a, const Sample& b) { return a.name == b.name; }

const ClassDef& SampleClass() {
  // A function-local static, so the class description is built once, on the first call, and
  // reused. In Constructor, the 1 means that only name is required.
  static const Class<Sample> def =
      Class<Sample>("Sample(name, tags=..., note=None, blob=...)\n--\n\nA test record.")
          .Constructor<NewSample>({"name", "tags", "note", "blob"}, 1)
          .StaticMethod<Make>("make", "make()\n--\n\nA fixed sample.")
          .StaticMethod<FromParts>("from_parts", "from_parts(a, b, c)\n--\n\n", {"a", "b", "c"})
          .StaticMethod<FromDict>("from_dict", "from_dict(d)\n--\n\n", {"d"})
          .Method<Describe>("describe", "describe($self)\n--\n\nSays what it is.")
          .Method<Combine>("combine", "combine($self, other, separator=...)\n--\n\n",
                           {"other", "separator"}, 1)
          .Method<Fault>("fault", "fault($self, message)\n--\n\n", {"message"})
          .Method<ToDict>("to_dict", "to_dict($self)\n--\n\n")
          .Method<AsDict>("as_dict", "as_dict($self)\n--\n\n")
          .Method<Split>("split", "split($self)\n--\n\n")
          .Getter<Name>("name")
          .Getter<Tags>("tags")
          .Getter<Note>("note")
          .Getter<Blob>("blob")
          .Getter<Size>("size")
          .Getter<Ratio>("ratio")
          .Getter<HasNote>("has_note")
          .Getter<Clone>("clone")
          .Repr<ReprSample>()
          .Str<Describe>()
          .Hash<HashSample>()
          .Equality<SameName>();
  return def;
}

// --- Gauge ---

Gauge Open(std::string_view label) { return Gauge{std::string(label)}; }


// Always fails: label "g" and why "x" give ValueError("g refused: x").
PyResult<PyRef> Refuse(const Gauge& self, std::string_view why) {
  return Err(Error::ValueError(self.label + " refused: " + std::string(why)));
}

// Raises a fault whose message is empty.
void Explode(const Gauge& /*self*/) { qiv::RaiseFault(""); }

// Calls back into Python (json.dumps) while the receiver is borrowed.
PyResult<std::string> Dump(const Gauge& /*self*/, Dict d) { return qiv::py::JsonDumps(d); }

// The only Gauge method that changes its receiver, so it needs a mutable borrow.
void ArmReleaseFault(Gauge& self) { self.fault_on_release = true; }

std::string Label(const Gauge& self) { return self.label; }

std::string ReprGauge(const Gauge& self) {
  return "Gauge(label=" + qiv::ReprQuoted(self.label) + ")";
}

const ClassDef& GaugeClass() {
  static const Class<Gauge> def =
      Class<Gauge>("A test object with a shared-borrow counter.")
          .StaticMethod<Open>("open", "open(label)\n--\n\n", {"label"})
          .Method<Refuse>("refuse", "refuse($self, why)\n--\n\n", {"why"})
          .Method<Explode>("explode", "explode($self)\n--\n\n")
          .Method<Dump>("dump", "dump($self, d)\n--\n\n", {"d"})
          .Method<ArmReleaseFault>("arm_release_fault", "arm_release_fault($self)\n--\n\n")
          .Getter<Label>("label")
          .Repr<ReprGauge>();
  return def;
}

// --- module functions ---

// Reads a Gauge's counter without borrowing it (class instance arguments are read in place).
PyResult<PyRef> BorrowCount(PyObject* gauge) {
  // The type is checked first, so that a non-Gauge gets a cast error instead of having its storage
  // read as a Gauge.
  if (!qiv::py::IsInstance<Gauge>(gauge)) return Err(qiv::py::CastError(gauge, "Gauge"));
  return qiv::py::NewInt(qiv::py::BorrowCount<Gauge>(gauge));
}

std::int64_t GaugesWiped() { return g_gauges_wiped; }

// A description whose type object cannot be built.
struct Broken {
  // Only equality is declared; BrokenClass supplies the slot that makes building the type fail.
  bool operator==(const Broken&) const = default;
};

}  // namespace
}  // namespace testkit

namespace qiv::py {
template <>
struct ClassTraits<testkit::Broken> {
  static constexpr char kName[] = "Broken";
  static constexpr bool kSharedBorrow = false;
};
}  // namespace qiv::py

namespace testkit {
namespace {

class BrokenClass : public qiv::py::Class<Broken> {
 public:
  // The added slot makes type creation fail, so register_broken exercises that error path of
  // RegisterClass.
  BrokenClass() : Class<Broken>("never built") { AddSlot(12345, nullptr); }
};

PyResult<PyRef> RegisterBroken() {
  // Registers into a throwaway module, so the failure leaves _qiv_testkit itself untouched.
  PyRef scratch = PyRef::Steal(PyModule_New("scratch"));
  if (!scratch) return Err(Error::Fetch());
  static const BrokenClass broken;
  auto registered = qiv::py::RegisterClass(scratch.get(), broken);
  // The registration error is passed through to Python unchanged.
  if (!registered.ok()) return Err(std::move(registered).error());
  return qiv::py::NoneRef();
}

// Entry-free helpers exposed with plain PyCFunction signatures where the machinery has no
// argument kind for "any object".
PyObject* BorrowCountEntry(PyObject* /*module*/, PyObject* arg) {
  // RunEntry turns BorrowCount's result, or its error, into the PyCFunction return.
  return qiv::py::RunEntry([arg] { return BorrowCount(arg); });
}

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_qiv_testkit", "", 0, nullptr,
                     nullptr,               nullptr,        nullptr, nullptr};

PyResult<PyRef> Init() {
  PyRef module = PyRef::Steal(PyModule_Create2(&g_def, 3));
  if (!module) return Err(Error::Fetch());
  QIV_RETURN_IF_ERROR(qiv::py::RegisterClass(module.get(), SampleClass()));
  QIV_RETURN_IF_ERROR(qiv::py::RegisterClass(module.get(), GaugeClass()));
  // Static because each function object made by PyCFunction_NewEx keeps a pointer to its
  // PyMethodDef, which must outlive it.
  static PyMethodDef functions[] = {
      qiv::py::FunctionDef<GaugesWiped>("gauges_wiped", "gauges_wiped()\n--\n\n", {}),
      qiv::py::FunctionDef<RegisterBroken>("register_broken", "register_broken()\n--\n\n", {}),
      {"borrow_count", BorrowCountEntry, METH_O, "borrow_count(gauge)\n--\n\n"},
  };
  // Each function is bound to the module as its self; the first failure returns early and the
  // module reference is released.
  for (PyMethodDef& function : functions) {
    PyRef object = PyRef::Steal(PyCFunction_NewEx(&function, module.get(), nullptr));
    if (!object) return Err(Error::Fetch());
    QIV_RETURN_IF_ERROR(qiv::py::AddToModule(module.get(), function.ml_name, std::move(object)));
  }
  return module;
}

}  // namespace
}  // namespace testkit

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__qiv_testkit() {
  qiv::py::UseInterpreterLockCheck();
  // Init runs inside RunEntry, so a failed step comes back as the failure of the module's import.
  return qiv::py::RunEntry([] { return testkit::Init(); });
}
