"""The module object: attributes, __all__, caching and the single-interpreter rule."""
import importlib
import os
import pathlib
import signal
import subprocess
import sys

import pytest

import qiv_protocol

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
paused.wait(5)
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
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail("hung: killed after the time limit")
    assert proc.returncode == 0, err
    if out == "no collection inside the initialiser\n":
        pytest.skip("this interpreter runs no collection inside the module's initialiser")
    assert out.splitlines() == ["child discovery", "child status 0"]
