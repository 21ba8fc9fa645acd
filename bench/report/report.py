#!/usr/bin/python3
"""Every benchmark under bench/ in one invocation, then one table: figure, target, measured
value, result. Each bench's own output goes to a log file of its own (LOG_DIR/NAME.log);
the table is also written to LOG_DIR/table.md.

    bench/report/report.py BUILD_DIR LOG_DIR [NAME ...]     (names: see BENCHES)

A bench that fails, times out or prints no figure shows as "failed" in its rows; the
others still run. Targets are taken from the bench's own line where it prints one, else
the defaults below; those marked * are this report's own (no target was given)."""

import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
NUM = r"([0-9]+(?:\.[0-9]+)?)"


def find(pattern, text):
    m = re.search(pattern, text, re.MULTILINE)
    return m.groups() if m else None


def line_target(pattern, text):
    """'(target <= 1.15)', 'target <= 150 ms', 'target < 1 %', 'target 300 ms' on the
    line that pattern finds: (op, value), or None."""
    m = re.search(pattern, text, re.MULTILINE)
    if not m:
        return None
    start = text.rfind("\n", 0, m.start()) + 1
    end = text.find("\n", m.end())
    t = re.search(r"target\s*(<=|>=|<|>|≤|≥)?\s*" + NUM, text[start:end if end >= 0 else len(text)])
    if not t:
        return None
    op = {"≤": "<=", "≥": ">=", None: "<"}.get(t.group(1), t.group(1))
    return op, float(t.group(2))


class Row:
    def __init__(self, bench, figure, op, target, unit, own=False):
        self.bench, self.figure, self.op, self.target, self.unit, self.own = bench, figure, op, target, unit, own
        self.value = None   # the number judged against the target
        self.shown = None   # the measured text
        self.error = None
        self.missing = None  # the bench ran but prints no such figure

    def set(self, value, shown, target=None):
        self.value, self.shown = value, shown
        if target:
            self.op, self.target = target
            self.own = False

    def target_text(self):
        if self.target is None:
            return "—"
        op = {"<=": "≤", ">=": "≥"}.get(self.op, self.op)
        t = f"{self.target:g}"
        return f"{op} {t}{self.unit}" + (" *" if self.own else "")

    def result(self):
        if self.error:
            return "failed"
        if self.value is None:
            return "not printed" if self.missing else "failed"
        if self.target is None:
            return "(no target)"
        ok = {"<=": self.value <= self.target, "<": self.value < self.target,
              ">=": self.value >= self.target, ">": self.value > self.target}[self.op]
        return "pass" if ok else "miss"


# ---- parsers: bench output text -> values for its rows ---------------------------------

def parse_startup(out, rows):
    r = find(r"\"App Started\":\s*ve-luna\s+" + NUM + r" ms\s+bare web view\s+" + NUM + r" ms\s+ratio\s+" + NUM, out)
    # The noise: the ratios of the pairs of runs (each pair under the same load).
    pairs = find(r"ratio of each pair of runs: median\s+" + NUM + r",\s*p25-p75\s+" + NUM + "-" + NUM, out)
    runs = find(r"start-up benchmark, ([0-9]+) runs each", out)
    noise = (f"; {runs[0] + ' ' if runs else ''}pairs of runs: median {float(pairs[0]):.2f}×,"
             f" p25–p75 {float(pairs[1]):.2f}–{float(pairs[2]):.2f}×") if pairs else ""
    if r:
        rows[0].set(float(r[2]), f"{float(r[2]):.2f}× ({float(r[0]):.0f} ms vs {float(r[1]):.0f} ms{noise})",
                    line_target(r"\"App Started\"", out))
    # PSS lines, tolerant of their wording: the one naming WebKit (or "+") is the sum over
    # the process and WebKit's processes; the host process alone is a PSS line without it,
    # or the part of the line before it.
    for line in (l for l in out.splitlines() if "PSS" in l):
        cut = re.search(r"\+|WebKit|children", line)
        alone = line[:cut.start()] if cut else line
        h = re.search(r"\b(?:host|ve-luna|process)\b[^0-9\n]*?" + NUM + r"\s*MB", alone)
        if h and rows[1].value is None and re.search(r"\bhost\b|alone|only", alone):
            bare = re.search(r"bare web view\s+" + NUM + r"\s*MB", alone)
            rows[1].set(float(h.group(1)), f"{float(h.group(1)):.1f} MB"
                        + (f" (bare web view {float(bare.group(1)):.1f} MB)" if bare else ""),
                        line_target(re.escape(line), out))
        if cut and rows[2].value is None:
            m = re.search(r"ve-luna\s+" + NUM + r"\s*MB", line[cut.start():]) or re.search(NUM + r"\s*MB", line[cut.start():])
            ratio = re.search(r"ratio\s+" + NUM, line)
            bare = re.search(r"bare web view\s+" + NUM + r"\s*MB", line)
            if m and ratio:
                rows[2].set(float(ratio.group(1)), f"{float(m.group(1)):.1f} MB, {float(ratio.group(1)):.2f}× bare web view"
                            + (f" ({float(bare.group(1)):.1f} MB)" if bare else ""), line_target(re.escape(line), out))
    if rows[1].value is None:
        rows[1].missing = "not printed by bench/startup"


def parse_bridge(out, rows):
    rt = find(r"round trip, plugin:log\|log[^\n]*?" + NUM + r" ms", out)
    ratio = find(r"ratio command/fetch\s+" + NUM, out)
    tiny = find(r"tiny fetch from nginx[^\n]*?" + NUM + r" ms", out)
    if rt and ratio:
        rows[0].set(float(ratio[0]), f"{float(rt[0]):.3f} ms, {float(ratio[0]):.2f}× a tiny fetch"
                    + (f" ({float(tiny[0]):.3f} ms)" if tiny else ""), line_target(r"ratio command/fetch", out))
    r = find(r"ratio bridge/fetch\s+" + NUM, out)
    b = find(r"16 MiB[^\n]*through the bridge\s+" + NUM + r" ms", out)
    f = find(r"16 MiB[^\n]*by fetch from nginx\s+" + NUM + r" ms", out)
    if r:
        rows[1].set(float(r[0]), f"{float(r[0]):.2f}×" + (f" ({float(b[0]):.0f} ms vs {float(f[0]):.0f} ms)" if b and f else ""),
                    line_target(r"ratio bridge/fetch", out))


def parse_catalogue(out, rows):
    r = find(r"catalogue, 23 x [0-9]+ MB through the bridge:\s*" + NUM + r" ms[^\n]*all 23 entries", out)
    read = find(r"reference, reading the same files here:\s*" + NUM + r" ms\s*-> ratio catalogue/read\s+" + NUM, out)
    small = find(r"reference, 23 x 1 byte through the bridge:\s*" + NUM + r" ms", out)
    if r and read:
        rows[0].set(float(read[1]), f"{float(read[1]):.2f}× ({float(r[0]):.0f} ms vs {float(read[0]):.0f} ms"
                    + (f"; 23 × 1 byte: {float(small[0]):.0f} ms" if small else "") + "; 23 entries checked)",
                    line_target(r"ratio catalogue/read", out))


def parse_discovery(out, rows):
    r = find(r"MDNS_SCAN_ADD: median\s+" + NUM + r" ms", out)
    if r:
        rows[0].set(float(r[0]), f"{float(r[0]):.1f} ms (median of 20)", line_target(r"MDNS_SCAN_ADD: median", out))
    r = find(r"ve-luna-discover\s+" + NUM + r" s, python3-zeroconf ServiceBrowser\s+" + NUM + r" s[^\n]*ratio\s+" + NUM, out)
    if r:
        rows[1].set(float(r[2]), f"{float(r[2]):.2f}× ({float(r[0]) * 1000:.0f} ms vs {float(r[1]) * 1000:.0f} ms)",
                    line_target(r"python3-zeroconf ServiceBrowser", out))
    r = find(r"idle CPU[^\n]*?:\s*" + NUM + r" %", out)
    if r:
        rows[2].set(float(r[0]), f"{float(r[0]):.2f} % of one core", line_target(r"idle CPU", out))
    r = find(r"site: all ([0-9]+) devices already up reported: ve-luna-discover\s+" + NUM +
             r" s[^\n]*python3-zeroconf\s+" + NUM + r" s[^\n]*site ratio\s+" + NUM + r"x", out)
    if r:
        rows[3].set(float(r[1]), f"{r[0]} reported, the last after {float(r[1]) * 1000:.0f} ms",
                    line_target(r"site: all [0-9]+ devices already up reported", out))
        rows[4].set(float(r[3]), f"{float(r[3]):.2f}× ({float(r[1]) * 1000:.0f} ms vs {float(r[2]) * 1000:.0f} ms)",
                    ("<=", 1.0))
    # Judged against the row's own 2,000, not a number on the bench's line.
    r = find(r"site: [0-9]+ devices already up: ([0-9]+) of [0-9]+ reported, the last after\s+" + NUM + r" s", out)
    if r:
        rows[5].set(float(r[0]), f"{r[0]} reported, the last after {float(r[1]):.2f} s")
    r = find(r"site: one new device among ([0-9]+) known[^\n]*median\s+" + NUM + r" ms", out)
    if r:
        rows[6].set(float(r[1]), f"{float(r[1]):.1f} ms (median of 10)", line_target(r"site: one new device", out))
    r = find(r"flood: ve-luna-discover knowing [0-9]+ devices takes\s+" + NUM + r" % of one core while\s+" + NUM, out)
    if r:
        rows[7].set(float(r[0]), f"{float(r[0]):.0f} % of one core at {float(r[1]):.0f} datagrams/s",
                    line_target(r"flood: ve-luna-discover", out))
    r = find(r"zeroconf: all ([0-9]+) services[^\n]*ve-luna-discover\s+" + NUM + r" s[^\n]*ServiceBrowser\s+" + NUM +
             r" s[^\n]*zeroconf ratio\s+" + NUM + r"x", out)
    if r:
        rows[8].set(float(r[1]), f"the last after {float(r[1]) * 1000:.0f} ms")
        rows[9].set(float(r[3]), f"{float(r[3]):.2f}× ({float(r[1]) * 1000:.0f} ms vs {float(r[2]) * 1000:.0f} ms)")
    r = find(r"zeroconf: last record on the wire -> MDNS_SCAN_ADD: p99\s+" + NUM + r" ms, median\s+" + NUM, out)
    if r:
        rows[10].set(float(r[0]), f"{float(r[0]):.1f} ms (median {float(r[1]):.1f} ms)")
    r = find(r"zeroconf: [0-9]+ services of one python3-zeroconf responder: ([0-9]+) of [0-9]+ reported, the last after\s+" +
             NUM + r" s", out)
    if r:
        rows[11].set(float(r[0]), f"{r[0]} reported, the last after {float(r[1]):.2f} s")


def parse_upload(out, rows):
    whole = re.search(r"every body arrived whole", out)
    r = find(r"throughput ratio upload/curl -T:\s*" + NUM, out)
    s = find(r"upload command [0-9.]+ s \(" + NUM + r" MB/s\), curl -T [0-9.]+ s \(" + NUM + r" MB/s", out)
    if r and whole:
        rows[0].set(float(r[0]), f"{float(r[0]):.2f}×" + (f" ({s[0]} vs {s[1]} MB/s; bytes counted and hashed)" if s else ""),
                    line_target(r"throughput ratio upload/curl -T", out))
    r = find(r"20 parallel uploads of [0-9]+ MB:[^\n]*peak\s+([0-9]+) KiB, growth\s+" + NUM + r" MB", out)
    if r:
        rows[1].set(float(r[1]), f"{float(r[1]):.1f} MB growth (peak RSS {int(r[0]) / 1024:.1f} MB)",
                    line_target(r"20 parallel uploads", out))


def parse_update(out, rows):
    r = find(r"([0-9]+) MiB package download: resident memory [0-9]+ KiB before, peak ([0-9]+) KiB, growth\s+" + NUM + r" MB", out)
    if r:
        t = find(r"check \+ download \+ verify \+ installer start: " + NUM + r" s[^;]*; curl -o alone " + NUM + r" s", out)
        rows[0].set(float(r[2]), f"{float(r[2]):.1f} MB growth (peak RSS {int(r[1]) / 1024:.1f} MB"
                    + (f"; {r[0]} MiB in {float(t[0]):.1f} s, curl -o {float(t[1]):.1f} s" if t else "") + ")",
                    line_target(r"MiB package download: resident memory", out))


def parse_render(out, rows):
    # One sample per run of the bench, so the report runs it several times (RENDER_RUNS).
    first = [float(x) for x in re.findall(r"update view, first entry[^\n]*?:\s*" + NUM + r" ms", out)]
    table = [float(x) for x in re.findall(r"reference: plain [0-9]+-row table\s+" + NUM + r" ms", out)]
    ratio = [float(x) for x in re.findall(r"ratio first entry/plain table:\s*" + NUM, out)]
    if ratio:
        rows[0].set(statistics.median(ratio), f"{statistics.median(ratio):.2f}× (median of {len(ratio)}; first entry "
                    f"{', '.join(f'{x:.0f}' for x in first)} ms, plain table {', '.join(f'{x:.0f}' for x in table)} ms)",
                    line_target(r"ratio first entry/plain table", out))
    prog = [(float(a), float(b)) for a, b in
            re.findall(r"one progress report: (?:mean|median)\s+" + NUM + r" ms, max\s+" + NUM + r" ms", out)]
    text = [float(x) for x in re.findall(r"plain text change\s+" + NUM + r" ms", out)]
    ratio = [float(x) for x in re.findall(r"ratio progress report/plain text change:\s*" + NUM, out)]
    if ratio and prog:
        rows[1].set(statistics.median(ratio), f"{statistics.median(ratio):.2f}× (median of {len(ratio)}; "
                    f"{statistics.median(a for a, _ in prog):.2f} ms mean, max {max(b for _, b in prog):.2f} ms; "
                    f"plain text change {statistics.median(text):.3f} ms)",
                    line_target(r"ratio progress report/plain text change", out))


RENDER_RUNS = 3


def parse_idle(out, rows):
    r = find(r"idle CPU of the application with ([0-9]+) devices listed, all processes:\s*" + NUM + r" %", out)
    ref = find(r"reference, no device listed:\s*" + NUM + r" %", out)
    ratio = find(r"ratio [0-9]+ devices/no device:\s*" + NUM, out)
    if r and ref and ratio:
        rows[0].set(float(ratio[0]), f"{float(ratio[0]):.2f}× ({float(r[1]):.3f} % vs {float(ref[0]):.3f} % of one core)",
                    line_target(r"ratio [0-9]+ devices/no device", out))


# ---- the benches ----------------------------------------------------------------------

def benches(build):
    bash = ["/bin/bash"]
    return [
        ("startup", bash + [f"{ROOT}/bench/startup/run.sh", build], 900, parse_startup, [
            Row("startup", "start-up to \"App Started\", ve-luna / bare web view", "<=", 1.00, "×"),
            Row("startup", "PSS after load, host process alone", None, None, " MB"),
            Row("startup", "PSS after load, host + WebKit processes, ve-luna / bare web view", "<=", 0.85, "×"),
        ]),
        ("bridge", bash + [f"{ROOT}/bench/bridge/run.sh", build], 600, parse_bridge, [
            Row("bridge", "round trip of a trivial command, / a tiny fetch from nginx (keep-alive)", "<=", 1.0, "×"),
            Row("bridge", "16 MiB read, bridge / fetch from nginx", "<=", 1.0, "×"),
        ]),
        ("catalogue", bash + [f"{ROOT}/bench/catalogue/run.sh", build], 600, parse_catalogue, [
            Row("catalogue", "catalogue build, 23 × 8 MB files, / reading them in one process", "<=", 4.0, "×"),
        ]),
        ("discovery", bash + [f"{ROOT}/bench/discovery/run.sh", build], 900, parse_discovery, [
            Row("discovery", "first announcement to MDNS_SCAN_ADD", "<=", 150, " ms"),
            Row("discovery", "250 devices reported, ve-luna-discover / python3-zeroconf", "<=", 1.0, "×"),
            Row("discovery", "idle CPU with 250 known devices", "<", 1, " %"),
            Row("discovery", "1,000 devices already up (one burst responder): last one reported", "<=", 1.0, " s"),
            Row("discovery", "1,000 devices already up, ve-luna-discover / python3-zeroconf", "<=", 1.0, "×"),
            Row("discovery", "2,000 devices already up: devices reported", ">=", 2000, ""),
            Row("discovery", "one new device among 1,000 known: announcement to MDNS_SCAN_ADD", "<=", 150, " ms"),
            Row("discovery", "CPU under a flood of 10,000 datagrams/s, 1,000 known devices", "<", 50, " %"),
            Row("discovery", "1,000 services of one python3-zeroconf responder: last one reported", "<=", 1.0, " s"),
            Row("discovery", "1,000 python3-zeroconf services, ve-luna-discover / its ServiceBrowser", "<=", 1.0, "×"),
            Row("discovery", "python3-zeroconf: last record on the wire to MDNS_SCAN_ADD, p99", "<=", 20, " ms"),
            Row("discovery", "2,000 services of one python3-zeroconf responder: reported", ">=", 2000, ""),
        ]),
        ("upload", [f"{build}/bench/bench_upload"], 600, parse_upload, [
            Row("upload", "upload throughput, upload command / curl -T (streamed)", ">=", 1.0, "×"),
            Row("upload", "memory growth during 20 parallel 64 MB uploads", "<", 32, " MB"),
        ]),
        ("update", [f"{build}/bench/bench_update_download"], 600, parse_update, [
            Row("update", "memory growth while a 512 MiB update package downloads", "<", 16, " MB"),
        ]),
        ("idle", bash + [f"{ROOT}/bench/idle/run.sh", build], 900, parse_idle, [
            Row("idle", "idle CPU of the whole application (host + WebKit), 250 devices listed / none, 30 s", "<=", 2.0, "×"),
        ]),
        ("render", ["cmake", "--build", build, "--target", "bench_render"], 300 * RENDER_RUNS, parse_render, [
            Row("render", "first render of 500 rows (update view, first entry) / a plain 500-row table", "<=", 1.0, "×"),
            Row("render", "progress update re-render (500 rows) / a plain text change", "<=", 4.0, "×"),
        ]),
    ]


def run_once(name, argv, timeout, f):
    """One run of a bench, its output appended to f; None when it succeeded, else why not."""
    f.write(f"$ {' '.join(argv)}\n")
    f.flush()
    try:
        # A session of its own, so a timeout ends the bench's whole process group.
        p = subprocess.Popen(argv, cwd=ROOT, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True)
    except OSError as e:
        return str(e)
    try:
        rc = p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.wait()
        return f"timed out after {timeout} s"
    return None if rc == 0 else f"exit {rc}"


def run_bench(name, argv, timeout, log_dir, runs=1):
    log = os.path.join(log_dir, f"{name}.log")
    start = time.monotonic()
    print(f"[{time.strftime('%H:%M:%S')}] {name}: {' '.join(argv)}" + (f" ({runs} runs)" if runs > 1 else ""), flush=True)
    why = None
    with open(log, "w") as f:
        for _ in range(runs):
            why = run_once(name, argv, timeout, f)
            f.write(f"\n# {name}: {why or 'ok'} after {time.monotonic() - start:.0f} s\n")
            if why:
                break
    with open(log, errors="replace") as f:
        out = f.read()
    print(f"[{time.strftime('%H:%M:%S')}] {name}: {why or 'ok'} ({time.monotonic() - start:.0f} s), log {log}", flush=True)
    return out, why


def table(rows):
    head = ["Benchmark", "Figure", "Target", "Measured", "Result"]
    body = []
    for r in rows:
        measured = r.shown or ""
        if r.result() == "not printed":
            measured = r.missing
        if r.result() == "failed":
            why = r.error or "no figure"
            measured = f"{measured} ({why})" if measured else why
        body.append([r.bench, r.figure, r.target_text(), measured, r.result()])
    esc = lambda s: s.replace("|", "\\|")  # noqa: E731
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(esc(c) for c in row) + " |" for row in body]
    return "\n".join(lines)


def main():
    build, log_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    only = set(sys.argv[3:])
    os.makedirs(log_dir, exist_ok=True)
    rows = []
    for name, argv, timeout, parse, brows in benches(build):
        if only and name not in only:
            continue
        out, why = run_bench(name, argv, timeout, log_dir, RENDER_RUNS if name == "render" else 1)
        try:
            parse(out, brows)
        except Exception as e:  # a changed line must not cost the other rows
            for r in brows:
                r.error = r.error or f"parse error: {e}"
        if why:
            for r in brows:
                r.error = r.error or f"{why}; see {name}.log"
        rows += brows
    text = table(rows)
    own = any(r.own for r in rows)
    notes = ["* target set by this report (none was given)."] if own else []
    with open(os.path.join(log_dir, "table.md"), "w") as f:
        f.write(text + "\n" + "".join(f"\n{n}\n" for n in notes))
    print()
    print(text)
    for n in notes:
        print("\n" + n)
    print(f"\nlogs: {log_dir}/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
