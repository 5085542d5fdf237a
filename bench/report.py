#!/usr/bin/env python3
"""Prints the benchmark table, the goals and the summary table, then one JSON line of it all.

    python3 bench/report.py --results build-bench/bench-results             # what run.sh prints
    python3 bench/report.py --results build-bench/bench-results --markdown  # the summary alone
    python3 bench/report.py --spread build-bench/bench-runs/*   # each goal's range over runs

Reads the Google Benchmark JSON files (one per bench_* program), the output of py_bench.py
and what run.sh recorded about the run (run.json: load, commit, date, quick mode, libsodium).
The summary is the markdown table that opens bench/README.md: one row per goal, with ours, the
peer, the ratio and whether the goal was met. Without --markdown or --spread the last line of
the output is always one JSON object.
"""

import argparse
import datetime
import glob
import json
import os
import platform
import sys

NOT_BUILT = "not built yet"

# C++ groups: (group, [(benchmark name, shown as, is the reference of the ratio column)]).
# Benchmarks that are not listed here still appear, under "C++ other".
CPP_GROUPS = [
    ("C++ sign (64 B)", [("BM_CryptoppSign/64", "raw Crypto++ ed25519_sign", True),
                         ("BM_SodiumSign/64", "raw libsodium crypto_sign_detached", False),
                         ("BM_OpenSslSign/64", "raw OpenSSL EVP sign", False),
                         ("BM_IdentitySign/64", "SoftwareIdentity::Sign", False)]),
    ("C++ sign (4096 B)", [("BM_CryptoppSign/4096", "raw Crypto++ ed25519_sign", True),
                           ("BM_SodiumSign/4096", "raw libsodium crypto_sign_detached", False),
                           ("BM_OpenSslSign/4096", "raw OpenSSL EVP sign", False),
                           ("BM_IdentitySign/4096", "SoftwareIdentity::Sign", False)]),
    ("C++ verify (64 B)", [("BM_CryptoppVerify/64", "raw Crypto++ ed25519_sign_open", True),
                           ("BM_SodiumVerify/64", "raw libsodium, key from bytes per call", False),
                           ("BM_OpenSslVerifyWithKeyLoad/64", "raw OpenSSL, key from bytes per call", False),
                           ("BM_OpenSslVerify/64", "raw OpenSSL, key object loaded once", False),
                           ("BM_VerifySignature/64", "VerifySignature (key text per call)", False)]),
    ("C++ verify (4096 B)", [("BM_CryptoppVerify/4096", "raw Crypto++ ed25519_sign_open", True),
                             ("BM_SodiumVerify/4096", "raw libsodium, key from bytes per call", False),
                             ("BM_OpenSslVerifyWithKeyLoad/4096", "raw OpenSSL, key from bytes per call", False),
                             ("BM_OpenSslVerify/4096", "raw OpenSSL, key object loaded once", False),
                             ("BM_VerifySignature/4096", "VerifySignature (key text per call)", False)]),
    ("C++ verify overhead parts", [("BM_Base64DecodeKey", "Base64DecodeExact of the key text", False),
                                   ("BM_PublicKeyPointCheck", "IsValidPublicKeyPoint", False)]),
    ("C++ SHA-256 (32 B)", [("BM_Sha256Cryptopp", "Crypto++ SHA256", True),
                            ("BM_Sha256Evp", "EVP_Digest, implicit fetch", False),
                            ("BM_Sha256EvpFetched", "EVP_Digest, pre-fetched EVP_MD", False),
                            ("BM_Sha256LowLevel", "SHA256()", False),
                            ("BM_Fingerprint", "FingerprintOf (SHA-256 + hex)", False)]),
    ("C++ envelope read", [("BM_EnvelopeRead/0", "typical envelope", False),
                           ("BM_EnvelopeRead/1", "long hashes and signatures", False),
                           ("BM_EnvelopeRead/2", "large unknown key (skipper)", False)]),
    ("C++ envelope write", [("BM_EnvelopeWrite/0", "typical envelope", False),
                            ("BM_EnvelopeWrite/1", "long hashes and signatures", False)]),
    ("C++ address", [("BM_AddressParse", "ProtocolAddress::Parse", False),
                     ("BM_AddressToUri", "ToUri", False),
                     ("BM_AddressHash", "SipHash-1-3 hash", False)]),
    ("C++ timestamp parse", [("BM_TimestampParse/%d" % i, None, False) for i in range(4)]),
    ("C++ timestamp format", [("BM_TimestampFormat/%d" % i, None, False) for i in range(4)]),
    ("C++ repr quoting", [("BM_ReprQuote/%d" % i, None, False) for i in range(4)]
     + [("BM_ReprQuotePath", "path with invalid UTF-8", False)]),
    ("C++ mock anchor", [("BM_MockAnchorSubmit", "MockAnchor::Submit (fresh root)", False),
                         ("BM_MockAnchorVerify", "MockAnchor::Verify (10,000 held)", False)]),
    ("C++ runtime hand-off", [("BM_BlockOnPoolJob/real_time", "BlockOn of one empty pool job", False),
                              ("BM_BlockOnPoolJobSeries/real_time",
                               "BlockOn of 100 empty pool jobs (time for all)", False)]),
]

TIME_UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_cpp(cpp_dir):
    benches, context, failures, medians = {}, None, [], {}
    for path in sorted(glob.glob(os.path.join(cpp_dir, "bench_*.json"))):
        if os.path.getsize(path) == 0:
            continue  # a program whose benchmarks are all waiting for their code
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as exc:
            failures.append("%s: %s" % (os.path.basename(path), exc))
            continue
        context = context or data.get("context")
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                if b.get("aggregate_name") == "median":
                    medians[b.get("run_name", b["name"])] = (
                        b["real_time"] * TIME_UNIT_NS.get(b.get("time_unit", "ns"), 1.0))
                continue
            # Repetitions: keep the fastest, the one least disturbed by other load.
            ns = b["real_time"] * TIME_UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
            name = b.get("run_name", b["name"])
            if name in benches and benches[name]["ns"] <= ns:
                benches[name]["repetitions"] += 1
                continue
            reps = benches[name]["repetitions"] + 1 if name in benches else 1
            benches[name] = {"name": name, "ns": ns, "label": b.get("label", ""),
                             "bytes_per_second": b.get("bytes_per_second"),
                             "program": os.path.basename(path)[:-5], "repetitions": reps}
    # The median of the repetitions beside the fastest: the minimum hides what load costs.
    for name, ns in medians.items():
        if name in benches:
            benches[name]["median_ns"] = ns
    for path in sorted(glob.glob(os.path.join(cpp_dir, "bench_*.failed"))):
        with open(path) as f:
            failures.append(f.read().strip())
    return benches, context, failures


def fmt_ns(ns):
    if ns is None:
        return ""
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e4:
        return "%.1f us" % (ns / 1e3)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.1f ns" % ns


def machine_info():
    info = {"nproc": len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
            else os.cpu_count(), "kernel": platform.release(), "cpu": None}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    info["cpu"] = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return info


PEER_SOURCE_SODIUM = "libsodium not linked: apt-get install libsodium-dev, then run again"


def read_meta(path):
    """run.json of a run, or {} (said on stderr) when there is none."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as exc:
        print("report.py: no run record (%s): machine, load and date are left out" % exc,
              file=sys.stderr)
        return {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", help="a results folder of run.sh: sets --cpp-dir, --py and "
                    "--meta to its contents")
    ap.add_argument("--cpp-dir")
    ap.add_argument("--py")
    ap.add_argument("--meta", help="run.json of run.sh (load, commit, date, quick, libsodium)")
    ap.add_argument("--markdown", action="store_true",
                    help="print only the summary table (bench/README.md's first table)")
    ap.add_argument("--spread", nargs="+", metavar="RESULTS",
                    help="print only the spread of each goal over these runs' results folders "
                    "(run.sh keeps each run's in build-bench/bench-runs/), as markdown")
    args = ap.parse_args()
    if args.spread:
        print("\n".join(spread(args.spread)))
        return
    if args.results:
        args.cpp_dir = args.cpp_dir or args.results
        args.py = args.py or os.path.join(args.results, "python.json")
        args.meta = args.meta or os.path.join(args.results, "run.json")
    if not (args.cpp_dir and args.py):
        ap.error("give --results, or --cpp-dir and --py")
    meta = read_meta(args.meta) if args.meta else {}
    lines, md, summary = render(args.cpp_dir, args.py, meta)
    if args.markdown:
        print("\n".join(md))
        return
    print("\n".join(lines))
    print(json.dumps(summary, separators=(",", ":")))


def spread(folders):
    """The lowest and highest ratio of each goal over several runs, and how often it was met."""
    runs = []
    for folder in folders:
        meta = read_meta(os.path.join(folder, "run.json"))
        runs.append((meta, render(folder, os.path.join(folder, "python.json"), meta)[2]["goals"]))
    md = ["| Goal | Ratio of medians, lowest to highest | Met in |", "|---|---|---|"]
    for i, g in enumerate(runs[0][1]):
        same = [r[1][i] for r in runs if i < len(r[1]) and r[1][i]["goal"] == g["goal"]]
        values = [x["value"] for x in same if "value" in x]
        word = "x faster" if g["kind"] == "faster" else "x the time"
        shown = ("%.2f to %.2f%s" % (min(values), max(values), word)) if values else "-"
        met = sum(x["status"].startswith("met") for x in same)
        md.append("| %s | %s | %d of %d |" % (g["goal"], shown, met, len(same)))
    md.append("")
    md.append("Runs: " + "; ".join(
        "%s, commit %s, load %s to %s%s" % (
            m.get("date"), m.get("commit"), (m.get("load_before") or "?").split()[0],
            (m.get("load_after") or "?").split()[0], " (quick mode)" if m.get("quick") else "")
        for m, _ in runs) + ".")
    return md


def render(cpp_dir, py_path, meta):
    """The full report's lines, the summary table's lines and the JSON summary of one run."""
    quick = bool(meta.get("quick"))

    benches, context, cpp_failures = load_cpp(cpp_dir)
    try:
        with open(py_path) as f:
            py = json.load(f)
    except (OSError, ValueError) as exc:
        py = {"rows": [], "notes": ["python benchmark produced no figures: %s" % exc],
              "versions": {}, "module": {}}

    lines = []
    out = lines.append
    machine = meta.get("machine") or machine_info()
    compiler = meta.get("compiler", "")
    out("Machine: %s, %s CPUs available, kernel %s%s" % (
        machine["cpu"], machine["nproc"], machine["kernel"], (", " + compiler) if compiler else ""))
    if meta:
        out("Run: %s, commit %s, %s; load average (1, 5, 15 min) %s before, %s after" % (
            meta.get("date"), meta.get("commit"), "QUICK mode" if quick else "full run",
            meta.get("load_before"), meta.get("load_after")))
    v = py.get("versions", {})
    out("Python %s (%s); pydantic %s, orjson %s, cryptography %s" % (
        v.get("python"), v.get("executable"), v.get("pydantic"), v.get("orjson"),
        v.get("cryptography")))
    out("ratio = time / time of the row marked ref (Python: ours is ref, so a peer's ratio is "
        "how many times slower it is than ours; C++: raw Crypto++ is ref); time/op is the "
        "fastest repeat, its median beside it where measured")
    out("")

    sodium_absent = meta.get("sodium") == "absent"
    failed_programs = {f.split()[0] for f in cpp_failures}

    def cpp_missing(name):
        """Why a C++ benchmark has no figure."""
        if name.startswith("BM_Sodium") and sodium_absent:
            return "peer missing: " + PEER_SOURCE_SODIUM
        program = "bench_crypto" if name.startswith(("BM_Sodium", "BM_Cryptopp", "BM_OpenSsl",
                                                     "BM_Identity", "BM_Verify")) else None
        if program and program in failed_programs:
            return "%s stopped (see Notes)" % program
        return NOT_BUILT

    header = "%-38s %-52s %12s %10s %s" % ("group", "variant", "time/op", "ratio", "extra")
    cpp_rows = []
    out(header)
    out("-" * len(header))
    seen = set()
    for group, members in CPP_GROUPS:
        ref = next((benches[n]["ns"] for n, _, is_ref in members if is_ref and n in benches),
                   None)
        for name, shown, is_ref in members:
            seen.add(name)
            b = benches.get(name)
            label = shown or (b["label"] if b else name)
            if b is None:
                why = cpp_missing(name)
                cpp_rows.append({"group": group, "name": name, "status": why})
                out("%-38s %-52s %s" % (group, label, why))
                continue
            row = dict(b, group=group, status="ok")
            cpp_rows.append(row)
            ratio = ("%.2f%s" % (b["ns"] / ref, " ref" if is_ref else "")) if ref else ""
            extra = ("%.1f MB/s" % (b["bytes_per_second"] / 1e6)) if b["bytes_per_second"] else ""
            if "median_ns" in b:
                extra = ("median %s" % fmt_ns(b["median_ns"])) + (", " + extra if extra else "")
            out("%-38s %-52s %12s %10s %s" % (group, label[:52], fmt_ns(b["ns"]), ratio, extra))
    for name, b in sorted(benches.items()):
        if name not in seen:
            cpp_rows.append(dict(b, group="C++ other", status="ok"))
            out("%-38s %-52s %12s" % ("C++ other", name[:52], fmt_ns(b["ns"])))

    # Python rows, grouped in the order they were measured.
    groups = []
    by_group = {}
    for r in py.get("rows", []):
        if r["group"] not in by_group:
            by_group[r["group"]] = []
            groups.append(r["group"])
        by_group[r["group"]].append(r)
    for g in groups:
        rows = by_group[g]
        ours = next((r for r in rows if r["role"] == "ours" and "ns" in r), None)
        for r in rows:
            if "ns" not in r:
                out("%-38s %-52s %s" % (g[:38], r["name"][:52], r["status"]))
                continue
            ratio = ("%.2f%s" % (r["ns"] / ours["ns"], " ref" if r is ours else "")
                     if ours else "")
            extras = []
            if "median_ns" in r:
                extras.append("median %s" % fmt_ns(r["median_ns"]))
            if "items_per_s" in r:
                extras.append("%.0f items/s" % r["items_per_s"])
            if "peak_kib" in r:
                extras.append("list peak +%.1f MiB" % (r["peak_kib"] / 1024))
            out("%-38s %-52s %12s %10s %s" % (g[:38], r["name"][:52], fmt_ns(r["ns"]), ratio,
                                              ", ".join(extras)))

    # Goals, each judged on the ratio of medians with the ratio of minima beside it.
    py_module_missing = "error" in py.get("module", {}) or not py.get("rows")

    def py_side(group, role):
        """(figures, why there are none) of a Python row: a row, or None and the reason."""
        row = next((r for r in py.get("rows", []) if r["group"].startswith(group)
                    and r["role"] == role), None)
        if row is None:
            return None, (NOT_BUILT if py_module_missing else "no such row in the run")
        if "ns" not in row:
            return None, row["status"]
        return row, None

    def cpp_side(name):
        b = benches.get(name)
        return (b, None) if b else (None, cpp_missing(name))

    goals = []

    def goal(text, operation, ours, peer, target, kind):
        """kind "faster": peer time / ours >= target (or > target when target is 1);
        kind "within": ours time / peer <= target. ours and peer: (row, why, shown as)."""
        (o, o_why, o_name), (p, p_why, p_name) = ours, peer
        g = {"goal": text, "operation": operation, "ours_name": o_name, "peer_name": p_name,
             "target": target, "kind": kind}
        for side, row in (("ours", o), ("peer", p)):
            if row:
                g[side + "_ns"] = row.get("median_ns")
                g[side + "_min_ns"] = row["ns"]
        goals.append(g)
        if o is None or p is None:
            why = o_why if o is None else p_why
            g["status"] = (why if why == NOT_BUILT else
                           "not judged: " + (why if why.startswith("peer missing") else
                                             "%s: %s" % (o_name if o is None else p_name, why)))
            return
        if "median_ns" not in o or "median_ns" not in p:
            g["status"] = ("not judged in the quick mode (one repetition: no median)" if quick
                           else "not judged: no median")
            return

        def ratio(key):
            return p[key] / o[key] if kind == "faster" else o[key] / p[key]
        g["value"], g["value_min"] = round(ratio("median_ns"), 3), round(ratio("ns"), 3)
        if kind == "faster":
            ok = g["value"] > target if target == 1.0 else g["value"] >= target
        else:
            ok = g["value"] <= target
        g["status"] = "met" if ok else "missed"
        if quick:
            g["status"] += " (quick mode)"

    for label in ("typical", "long"):
        for op in ("from_json", "to_json"):
            o_row, o_why = py_side("envelope %s (%s" % (op, label), "ours")
            p_row, p_why = py_side("envelope %s (%s" % (op, label), "peer:pydantic")
            goal("%s >= 3x faster than pydantic v2 (%s)" % (op, label),
                 "Python %s, %s envelope" % (op, label),
                 (o_row, o_why, "SignedEnvelope.%s" % op),
                 (p_row, p_why, "pydantic v2 " + ("model_validate_json" if op == "from_json"
                                                   else "model_dump_json")), 3.0, "faster")
    for size in (64, 4096):
        for op, ours_name, raw_name, sodium, shown in (
                ("sign", "BM_IdentitySign", "BM_CryptoppSign", "BM_SodiumSign",
                 "SoftwareIdentity::Sign"),
                ("verify", "BM_VerifySignature", "BM_CryptoppVerify", "BM_SodiumVerify",
                 "VerifySignature")):
            o_row, o_why = cpp_side("%s/%d" % (ours_name, size))
            r_row, r_why = cpp_side("%s/%d" % (raw_name, size))
            s_row, s_why = cpp_side("%s/%d" % (sodium, size))
            goal("C++ %s within 1.1x of raw Crypto++ (%d B)" % (op, size),
                 "C++ %s, %d B" % (op, size), (o_row, o_why, shown),
                 (r_row, r_why, "raw Crypto++"), 1.1, "within")
            goal("C++ %s faster than raw libsodium (%d B)" % (op, size),
                 "C++ %s, %d B" % (op, size), (o_row, o_why, shown),
                 (s_row, s_why, "raw libsodium"), 1.0, "faster")
    for size in (64, 4096):
        for op, peer_role, target, peer_shown in (
                ("sign", "peer:cryptography", 2.0, "cryptography Ed25519PrivateKey.sign"),
                ("verify", "peer:cryptography-decode", 2.5,
                 "cryptography, key decoded per call")):
            o_row, o_why = py_side("%s (%d B)" % (op, size), "ours")
            p_row, p_why = py_side("%s (%d B)" % (op, size), peer_role)
            text = ("Python sign >= 2x cryptography's speed (%d B)" % size if op == "sign" else
                    "Python verify >= 2.5x cryptography with key decoding (%d B)" % size)
            goal(text, "Python %s, %d B" % (op, size),
                 (o_row, o_why, "SoftwareIdentity.sign" if op == "sign"
                  else "PeerIdentityDescriptor.verify"),
                 (p_row, p_why, peer_shown), target, "faster")
    sizes = sorted({int(r["group"].split("(")[1].split()[0]) for r in py.get("rows", [])
                    if r["group"].startswith("queue list (")})
    for n in sizes:
        for text, op, role, target, kind, peer_shown in (
                ("queue list >= 1.5x the plain Python loop (%d items)", "list", "peer:plain-loop",
                 1.5, "faster", "plain Python loop"),
                ("queue list >= 3x the pure-Python queue (%d items)", "list", "peer:python", 3.0,
                 "faster", "pure-Python file queue"),
                ("queue push <= 1.2x the pure-Python queue's time (%d items)", "push",
                 "peer:python", 1.2, "within", "pure-Python file queue")):
            o_row, o_why = py_side("queue %s (%d items)" % (op, n), "ours")
            p_row, p_why = py_side("queue %s (%d items)" % (op, n), role)
            goal(text % n, "queue %s, %s items, per item" % (op, "{:,}".format(n)),
                 (o_row, o_why, "EnvelopeQueue.%s" % op), (p_row, p_why, peer_shown), target,
                 kind)

    def shown_ratio(g):
        if "value" not in g:
            return "-"
        word = "x faster" if g["kind"] == "faster" else "x the time"
        return "%.2f%s (min %.2fx)" % (g["value"], word, g["value_min"])

    def shown_target(g):
        if g["kind"] == "within":
            return "<= %.1fx the time" % g["target"]
        return "faster" if g["target"] == 1.0 else ">= %.1fx faster" % g["target"]

    out("")
    out("Goals (reported, not asserted; judged on the ratio of medians, the ratio of minima "
        "beside it):")
    for g in goals:
        out("  %-60s %-30s %s" % (g["goal"], shown_ratio(g), g["status"]))

    # The summary that opens bench/README.md.
    md = []
    def cell(g, side):
        """The median time of one side of a goal, else its fastest repeat, marked as such."""
        if g.get(side + "_ns") is not None:
            return fmt_ns(g[side + "_ns"])
        if g.get(side + "_min_ns") is not None:
            return "fastest " + fmt_ns(g[side + "_min_ns"])
        return "-"

    md.append("| Operation | Ours (median) | Peer (median) | Ratio of medians (of minima) | "
              "Goal | Met? |")
    md.append("|---|---|---|---|---|---|")
    for g in goals:
        md.append("| %s | %s %s | %s %s | %s | %s | %s |" % (
            g["operation"], g["ours_name"], cell(g, "ours"), g["peer_name"], cell(g, "peer"),
            shown_ratio(g),
            shown_target(g), g["status"]))
    md.append("")
    md.append("Machine: %s, %s CPUs, kernel %s, %s; %s; Python %s with pydantic %s, orjson %s, "
              "cryptography %s." % (machine["cpu"], machine["nproc"], machine["kernel"],
                                    compiler or "compiler not recorded",
                                    "libsodium %s" % (meta.get("sodium") or "not recorded"),
                                    v.get("python"), v.get("pydantic"), v.get("orjson"),
                                    v.get("cryptography")))
    if meta:
        md.append("Run: `%s` on %s, commit %s; load average %s before, %s after." % (
            "QIV_BENCH_QUICK=1 bash bench/run.sh" if quick else "bash bench/run.sh",
            meta.get("date"), meta.get("commit"), meta.get("load_before"),
            meta.get("load_after")))
    out("")
    out("Summary (the first table of bench/README.md; `bench/report.py --results %s "
        "--markdown` prints it again):" % cpp_dir)
    out("")
    lines.extend(md)

    notes = list(py.get("notes", [])) + ["C++: " + f for f in cpp_failures]
    if notes:
        out("")
        out("Notes:")
        for n in notes:
            out("  " + n)

    summary = {"machine": machine, "run": meta,
               "cpp_context": {k: (context or {}).get(k) for k in
                               ("num_cpus", "mhz_per_cpu", "load_avg")},
               "cpp": cpp_rows, "python": {"versions": py.get("versions"),
                                           "module": py.get("module"), "rows": py.get("rows")},
               "goals": goals, "notes": notes}
    return lines, md, summary


def record_run(path, quick, sodium, compiler, commit, load_before):
    """Writes run.json: what the report says about the run besides the figures."""
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])
    meta = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "quick": quick, "sodium": sodium, "compiler": compiler, "commit": commit,
            "load_before": load_before, "load_after": load_after, "machine": machine_info()}
    with open(path, "w") as f:
        json.dump(meta, f, indent=1)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "record-run":
        # run.sh: report.py record-run FILE QUICK SODIUM COMPILER COMMIT LOAD_BEFORE
        record_run(sys.argv[2], sys.argv[3] == "1", *sys.argv[4:8])
    else:
        main()
