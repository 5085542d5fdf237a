"""Child processes of the tests, checked for sanitizer reports.

Under the sanitized build (tools/sanitize.sh, QIV_SANITIZED=1) every child process inherits the
sanitizer runtime and its options, and prints its reports on its standard error. A report need
not change the child's exit status (a report on a daemon thread at exit races the main thread's
ending, options may only print, a child may be killed), so a test that runs a child hands what
the child printed to check_output, which fails the test on a report; run() does that itself.
What a child prints on this process's standard error instead (when the test does not capture
it) is checked with the test's captured output, by conftest.py.

    done = children.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    out, err = proc.communicate(timeout=60)
    children.check_output(out, err)

Outside the sanitized build the checks are skipped.
"""
import os
import re
import signal
import subprocess

import pytest

SANITIZED = os.environ.get("QIV_SANITIZED") == "1"

# The lines by which the sanitizers begin or end a report (tools/sanitize.sh looks for the same).
REPORT = re.compile(
    r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:"
    r"|SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer)")


def find_report(*outputs):
    """The first output (str or bytes; None is skipped) holding a sanitizer report, or None."""
    for output in outputs:
        if isinstance(output, bytes):
            output = output.decode(errors="replace")
        if output and REPORT.search(output):
            return output
    return None


def check_output(*outputs):
    """Fails the calling test when one of a child's outputs holds a sanitizer report."""
    if not SANITIZED:
        return
    report = find_report(*outputs)
    if report is not None:
        pytest.fail(f"sanitizer report in the output of a child process:\n{report[-6000:]}",
                    pytrace=False)


def run(*args, **kwargs):
    """subprocess.run, then check_output on what the child printed (where it was captured)."""
    done = subprocess.run(*args, **kwargs)
    check_output(done.stdout, done.stderr)
    return done


def communicate(proc, timeout):
    """proc.communicate under a time limit, then check_output. A child still running at the
    limit is killed with its session (start it with start_new_session=True) and fails the test
    as hung."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail("hung: killed after the time limit")
    check_output(out, err)
    return out, err
