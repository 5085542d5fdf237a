"""The module object: attributes, __all__, caching and the single-interpreter rule."""
import importlib
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import children
import qiv_protocol

MINIMAL_ENVELOPE_JSON = (
    '{"exchange_id":"e1","peer_self":{"class":"body","type":"t","ref":"r"},'
    '"direction":"outbound","request_hash":"h1","our_signature":"s1",'
    '"opened_at":"2024-03-05T07:08:09Z","protocol_hint":"tcp","counterparty_identifier":"c1"}'
)

ALL_NAMES = [
    "__version__",
    "ProtocolAddress",
    "CounterpartyInfo",
    "SignedEnvelope",
    "AttestationChain",
    "PeerIdentityDescriptor",
    "SoftwareIdentity",
    "AnchorReceipt",
    "AnchorProof",
    "MockAnchor",
    "EnvelopeQueue",
    "QueuedItem",
    "classify_exchange",
]


def test_version_and_doc():
    assert type(qiv_protocol.__version__) is str
    assert qiv_protocol.__version__ == "0.1.0"
    assert type(qiv_protocol.__doc__) is str
    assert qiv_protocol.__doc__ == ""


def test_all_lists_registered_names_in_order():
    assert type(qiv_protocol.__all__) is list
    assert qiv_protocol.__all__ == ALL_NAMES
    for name in qiv_protocol.__all__:
        assert hasattr(qiv_protocol, name)


def test_registered_classes_are_types_of_the_module():
    for name in ALL_NAMES[1:-1]:
        cls = getattr(qiv_protocol, name)
        assert isinstance(cls, type)
        assert cls.__module__ == "qiv_protocol"
        assert cls.__name__ == name
        assert cls.__qualname__ == name


def test_reimport_returns_the_same_module():
    first = sys.modules.pop("qiv_protocol")
    try:
        again = importlib.import_module("qiv_protocol")
        assert again is first
        assert again.__all__ == ALL_NAMES
        assert again.classify_exchange is first.classify_exchange
    finally:
        sys.modules["qiv_protocol"] = first


def _subinterpreter_runner():
    """A function running source code in a new legacy-mode subinterpreter, or None."""
    if sys.version_info >= (3, 13):
        try:
            import _interpreters as interpreters
        except ImportError:
            return None

        def run(code):
            interp = interpreters.create(interpreters.new_config("legacy"))
            try:
                failure = interpreters.run_string(interp, code)
                assert failure is None, failure
            finally:
                interpreters.destroy(interp)

        return run
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        return None

    def run(code):
        if sys.version_info >= (3, 12):
            interp = interpreters.create(isolated=False)
        else:
            interp = interpreters.create()
        try:
            interpreters.run_string(interp, code)
        finally:
            interpreters.destroy(interp)

    return run


def test_import_from_a_subinterpreter_fails(tmp_path):
    run = _subinterpreter_runner()
    if run is None:
        pytest.skip("this interpreter offers no subinterpreters")
    module_dir = pathlib.Path(qiv_protocol.__file__).parent
    out = tmp_path / "result.txt"
    run(
        "import sys\n"
        f"sys.path.insert(0, {str(module_dir)!r})\n"
        "try:\n"
        "    import qiv_protocol\n"
        "    result = 'imported'\n"
        "except BaseException as e:\n"
        "    result = type(e).__name__ + ': ' + str(e)\n"
        f"open({str(out)!r}, 'w').write(result)\n"
    )
    result = out.read_text()
    assert result.startswith("ImportError: ")
    assert "subinterpreters" in result
    # The owning interpreter keeps its module.
    assert sys.modules["qiv_protocol"] is qiv_protocol
    assert qiv_protocol.classify_exchange("dns", "") == "discovery"


# A thread creates the module (here by the loader's own call, which takes no import lock of
# Python's) and its initialiser gives the interpreter lock up: a collection, run by a callback
# that sleeps, as a finaliser doing I/O would. The main thread forks meanwhile; the child's
# `import qiv_protocol` must make its module, not wait for a creation whose thread it does not
# have. Interpreters that run no collection inside the initialiser say so, and the case is
# skipped. The child is killed if it is still running after 10 s; the script as a whole runs in
# its own session under a time limit.
FORK_DURING_CREATION_SCRIPT = """
import _imp, gc, importlib.util, os, signal, sys, threading, time
sys.path.insert(0, os.path.dirname(PATH))
spec = importlib.util.spec_from_file_location("qiv_protocol", PATH)
paused = threading.Event()

def create():
    _imp.create_dynamic(spec)

def initialising():
    return any(type(o) is type(sys) and o.__name__ == "qiv_protocol"
               and "classify_exchange" not in vars(o) for o in gc.get_objects())

def pause(phase, info):
    if (phase == "start" and not paused.is_set() and threading.current_thread() is creator
            and sys._getframe(1).f_code is create.__code__ and initialising()):
        paused.set()
        time.sleep(1)

creator = threading.Thread(target=create)
gc.callbacks.append(pause)
gc.set_threshold(1)
creator.start()
while not paused.wait(0.01) and creator.is_alive():
    pass
if not paused.is_set():
    creator.join()
    gc.callbacks.remove(pause)
    print("no collection inside the initialiser")
    sys.exit(0)
sys.stdout.flush()
pid = os.fork()
if pid == 0:
    gc.callbacks.remove(pause)
    import qiv_protocol
    print("child", qiv_protocol.classify_exchange("dns", ""), flush=True)
    os._exit(0)
signal.signal(signal.SIGALRM, lambda *_: os.kill(pid, signal.SIGKILL))
signal.alarm(10)
_, status = os.waitpid(pid, 0)
creator.join()
gc.callbacks.remove(pause)
print("child status", os.waitstatus_to_exitcode(status), flush=True)
"""


def test_child_forked_during_the_first_import_imports_the_module():
    script = f"PATH = {qiv_protocol.__file__!r}\n" + FORK_DURING_CREATION_SCRIPT
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    out, err = children.communicate(proc, timeout=30)
    assert proc.returncode == 0, err
    if out == "no collection inside the initialiser\n":
        pytest.skip("this interpreter runs no collection inside the module's initialiser")
    assert out.splitlines() == ["child discovery", "child status 0"]


# An embedding host that finalises its interpreter and starts a new one: the new main
# interpreter has the first one's id again, but the first one's module is dead (teardown set
# its attributes to None), so the import there must be refused like any other interpreter's. The
# first round leaves a daemon thread inside a call (its first timestamp read, whose import of
# datetime waits for ever), which the end of the first interpreter must not confuse.
EMBEDDING_HOST = r"""
#include <Python.h>
#include <stdlib.h>

/* Runs argv[1] as Python source in argv[2] interpreters, started one after another. */
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  for (int round = atoi(argv[2]); round > 0; --round) {
    Py_Initialize();
    if (PyRun_SimpleString(argv[1]) != 0) return 3;
    if (Py_FinalizeEx() != 0) return 4;
  }
  return 0;
}
"""

EMBEDDED_ROUND = """
import builtins, sys, threading
sys.path.insert(0, MODULE_DIR)
try:
    import qiv_protocol
except ImportError as error:
    print("ImportError:", error)
else:
    print(qiv_protocol.__version__, qiv_protocol.classify_exchange("dns", ""),
          qiv_protocol.SignedEnvelope.__name__)
    envelope = qiv_protocol.SignedEnvelope.from_json(TEXT)
    importing, never = threading.Event(), threading.Event()
    original_import = builtins.__import__

    def stuck_import(name, *args, **kwargs):
        if name == "datetime" and threading.current_thread() is reader:
            importing.set()
            never.wait()
        return original_import(name, *args, **kwargs)

    builtins.__import__ = stuck_import
    reader = threading.Thread(target=lambda: envelope.opened_at, daemon=True)
    reader.start()
    importing.wait()
sys.stdout.flush()
"""

REFUSAL = ("ImportError: qiv_protocol does not support subinterpreters: it can be imported in "
           "only one interpreter per process")


def _pyenv_config(version):
    root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
    found = sorted(root.glob(f"versions/{version}.*/bin/python{version}-config"))
    return found[-1] if found else None


@pytest.mark.parametrize("version", ["3.10", "3.12", "3.13"])
def test_a_runtime_initialised_again_refuses_the_import(version, tmp_path):
    config = _pyenv_config(version)
    if config is None:
        pytest.skip(f"no pyenv CPython {version} with python{version}-config to embed")
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler (cc) to build the embedding host")
    # The build tools run without a sanitizer runtime that the suite may have preloaded.
    tools_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def tool(*args):
        return subprocess.run(args, check=True, capture_output=True, text=True, env=tools_env,
                              timeout=120).stdout

    flags = tool(str(config), "--cflags", "--ldflags", "--embed").split()
    prefix = tool(str(config), "--prefix").strip()
    source = tmp_path / "host.c"
    source.write_text(EMBEDDING_HOST)
    host = tmp_path / "host"
    # -rdynamic: with a static libpython the module finds the interpreter's symbols in the host.
    tool(compiler, str(source), "-o", str(host), *flags, "-rdynamic", f"-Wl,-rpath,{prefix}/lib")
    env = dict(os.environ)
    if os.environ.get("QIV_SANITIZED") == "1":
        # The interpreter leaves much unreleased when it is finalised and started again.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    source_text = (f"MODULE_DIR = {os.path.dirname(qiv_protocol.__file__)!r}\n"
                   f"TEXT = {MINIMAL_ENVELOPE_JSON!r}\n" + EMBEDDED_ROUND)
    run = children.run([str(host), source_text, "3"], capture_output=True, text=True, env=env,
                         timeout=60)
    assert (run.returncode, run.stdout.splitlines()) == (
        0, ["0.1.0 discovery SignedEnvelope", REFUSAL, REFUSAL]), run.stderr
