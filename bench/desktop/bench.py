#!/usr/bin/env python3
"""Whole-program benchmarks of the desktop build, each against its yardstick, side by side.

  launch   from exec until a loopback server has served the web app's page (for the desktop
           program: the page and the start screen's /health check, whichever came last: the
           page is asked for beside the check and shown once it has answered), against the floor
           (bench_bare_window, a bare WebKitGTK window loading that page directly) and against
           Chromium in --app mode; and from exec until the page's load event (its beacon
           reached the server), when the page has been shown.
  memory   each contender's whole process tree with the page shown and loaded: its resident
           pages with each physical page counted once (from /proc/<pid>/pagemap; as root, else
           the resident memory summed over its processes), its anonymous memory, and its
           proportional set size (PSS), which moves with whatever else on the machine maps the
           same files. The first two are the figures to judge memory by.
  first    the launch figure of a first start on a new profile: each start of the program and of
           the floor on data, cache and configuration folders that nothing has used (the
           program's with only its settings file), the two in turn each round.
  second   from exec of a second instance with a tovenmark:// link until the running window's
           server has served the linked page, against a bare process start of a GTK program
           (bench_bare_gtk, exec until exit).
  idle     CPU time and wake-ups (context switches) of the desktop program's process tree in a
           span with its window hidden to the tray (a tray host, tray_host.py, is on the bus, so
           that closing the window hides it as on a user's desktop), thread by thread, beside
           the bare window hidden for the same span.
  size     the stripped program and the Debian package.

Contenders take turns round by round (ours, floor, Chromium, ours, ...) after one warm-up round
that isn't counted; ratios are taken round by round and their median is printed, which keeps a
comparison fair when the machine's speed drifts. Every contender keeps one profile of its own
for all its rounds, as a user's profile is warm after the first start. With --runs N the whole
run is repeated N times, each with new profiles and its own warm-up round, and each run's
medians are printed side by side at the end: a shared machine's load moves whole runs.

With --network D1,D2,... launch and memory are measured over simulated links too, one per
round-trip delay (ms), side by side with loopback in the same rounds: the page over TLS under a
host name that is looked up first, every round trip of the link paid (simulated_link.py);
each contender has a profile of its own for each link, as a user's is for one server. For
each link it also prints what each contender asked of the link until its page was served:
lookups, connections, TLS handshakes and requests, with the steps of the last round.

Runs on the display in $DISPLAY and the session bus in $DBUS_SESSION_BUS_ADDRESS; bench/desktop/run
provides both (a virtual display and a private bus) and a window manager.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import simulated_link

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title>
<style>body{margin:0;font:15px/1.5 sans-serif;background:#f4f5f8;color:#1f2430}
header{background:#3b2f6b;color:#fff;padding:14px 28px}main{max-width:980px;margin:28px auto}
.card{background:#fff;border-radius:10px;padding:16px 18px;margin:0 0 16px;box-shadow:0 1px 3px #0002}
</style></head><body><header><b>Tovenmark</b></header><main><h1>Dashboard</h1>
<div class="card"><h2>Invoices</h2><p>Three invoices are waiting to be sent.</p></div>
<div class="card"><h2>Customers</h2><p>Twelve customers were added this month.</p></div>
</main><script>addEventListener("load", () => { fetch("/loaded", {cache: "no-store"}); });</script>
</body></html>"""


class Server:
    """A loopback web app: /health answers at once, /loaded is the page's load beacon, every
    other GET path is the page. Remembers when each request was answered, and on which
    connection.

    Over a simulated link (context, a TLS context, and delay in seconds) it serves TLS under
    host and adds the link's round trips: 2 x delay on each new connection before the TLS
    handshake (TCP's handshake and TLS 1.3's), delay on each request before the answer. It
    then remembers the connections and their handshakes too, and the name server notes its
    lookups here."""

    def __init__(self, host="127.0.0.1", context=None, delay=0.0):
        self.lock = threading.Condition()
        # (monotonic seconds, kind, detail, connection number): kind is "request" (detail the
        # path, noted when answered), "connect", "handshake" (the TLS version), "refused" (a
        # failed handshake, detail the reason) or "lookup" (the record type asked for).
        self.events = []
        self.connections = 0
        self.context = context
        self.delay = delay
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 60  # an idle kept-alive connection doesn't hold its thread for longer

            def setup(self):
                self.number = outer._connected()
                # An answer's header and body are separate writes: without this the body would
                # wait for the contender's delayed acknowledgement (40 ms) on a connection that
                # has answered before, which a web server doesn't make its clients wait.
                self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                if outer.context is not None:
                    time.sleep(2 * outer.delay)
                    self.request.settimeout(self.timeout)
                    try:
                        self.request = outer.context.wrap_socket(self.request, server_side=True)
                    except (ssl.SSLError, OSError) as error:
                        outer.note("refused", str(error), self.number)
                        raise
                    outer.note("handshake", self.request.version(), self.number)
                super().setup()

            def finish(self):
                try:
                    super().finish()
                finally:
                    if outer.context is not None:
                        self.request.close()

            def do_GET(self):
                time.sleep(outer.delay)
                path = self.path
                if path == "/health":
                    body, kind = b"ok", "text/plain"
                elif path.startswith("/health"):
                    body, kind = b"ok", "text/plain"
                elif path == "/loaded":
                    body, kind = b"", "text/plain"
                elif path == "/favicon.ico":
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                else:
                    body, kind = PAGE, "text/html; charset=utf-8"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                outer.note("request", path, self.number)

            def log_message(self, *args):
                pass

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a contender that drops a connection (a load it cancelled) is no error here

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        scheme = "https" if context is not None else "http"
        self.url = f"{scheme}://{host}:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def _connected(self):
        with self.lock:
            self.connections += 1
            number = self.connections
        self.note("connect", "", number)
        return number

    def note(self, kind, detail, connection=0):
        with self.lock:
            self.events.append((time.monotonic(), kind, detail, connection))
            self.lock.notify_all()

    def mark(self):
        with self.lock:
            return len(self.events)

    def wait_for(self, start, predicate, timeout=30.0):
        """The time of the first request from event index start on for which predicate(path,
        seen) holds, where seen is the list of earlier paths since start."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                seen = []
                for when, kind, path, _ in self.events[start:]:
                    if kind != "request":
                        continue
                    if predicate(path, seen):
                        return when
                    seen.append(path)
                left = deadline - time.monotonic()
                if left <= 0:
                    refused = {detail for _, kind, detail, _ in self.events[start:] if kind == "refused"}
                    raise TimeoutError(f"the server saw only {seen}" +
                                       "".join(f"; a TLS handshake failed: {why}" for why in refused))
                self.lock.wait(left)

    def since(self, start, until):
        """The events from index start on, up to the moment until."""
        with self.lock:
            return [event for event in self.events[start:] if event[0] <= until]


# ---- processes -------------------------------------------------------------------------------

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    text = read(f"/proc/{pid}/stat")
    if text is None:
        return None
    # The command name is in parentheses and may hold spaces.
    name = text[text.index("(") + 1:text.rindex(")")]
    rest = text[text.rindex(")") + 2:].split()
    return name, rest


def process_tree(root_pid):
    """The root, its descendants and everything in its session (web processes and helpers that
    were started through a double fork keep the session)."""
    parents, sessions = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(int(entry))
        if fields is None:
            continue
        _, rest = fields
        parents[int(entry)] = int(rest[1])
        sessions[int(entry)] = int(rest[3])
    tree = {root_pid}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    tree |= {pid for pid, sid in sessions.items() if sid == root_pid}
    return sorted(pid for pid in tree if pid in parents)


def smaps_total_kib(pids, fields):
    total = 0
    for pid in pids:
        text = read(f"/proc/{pid}/smaps_rollup") or ""
        for line in text.splitlines():
            if line.split(":")[0] in fields:
                total += int(line.split()[1])
    return total


def pss_kib(pids):
    return smaps_total_kib(pids, ("Pss",))


# The anonymous memory of the tree: heaps, the script engine's, buffers. PSS shares every page of
# a file (the libraries' code, fonts) out among all the processes of the machine that map it, so
# the same tree's PSS falls when other programs of the same libraries run beside it (on a shared
# machine it moved by half between rounds); anonymous pages are the tree's own whatever else
# runs, which makes them the steadier figure to compare, though they leave the code out.
def anonymous_kib(pids):
    return smaps_total_kib(pids, ("Anonymous",))


# The tree's resident memory, each physical page counted once: the page frames behind every
# resident page of every mapping of every process of the tree, as /proc/<pid>/pagemap gives them,
# gathered in one set. A library's page that the web process and the program both map counts
# once, as it does in the machine's memory; unlike PSS the figure doesn't fall when other
# programs map the same files. It still moves a little with the page cache: a fault maps the
# neighbouring pages of a file that are already cached (fault-around, 16 pages), so pages that
# another program has read may come mapped with one that the tree touches.
#
# The kernel shows page frame numbers only to a reader with CAP_SYS_ADMIN in the first user
# namespace (root; not the root of a user namespace of its own); to anyone else it gives 0 for
# each. Without them the figure falls back to the tree's resident memory summed over its
# processes (a page that two processes map counted in both), which other programs don't move
# either but which counts the shared code once per process; the output says which it is.
PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
PAGEMAP_FRAME = (1 << 55) - 1  # bits 0-54: the page frame number
# The top byte of an entry (little-endian) holds bit 63, "present in memory".
PRESENT_BYTE = bytes(1 if byte & 0x80 else 0 for byte in range(256))
PAGEMAP_CHUNK = 1 << 17  # entries read at a time (1 MiB of pagemap)


def resident_ranges(pid):
    """The (start, end) addresses of the mappings of pid that have resident pages."""
    ranges, current = [], None
    for line in (read(f"/proc/{pid}/smaps") or "").splitlines():
        head = line.split(None, 1)[0] if line else ""
        if "-" in head and not head.endswith(":"):
            start, end = head.split("-")
            current = (int(start, 16), int(end, 16))
        elif head == "Rss:" and current is not None and int(line.split()[1]) > 0:
            ranges.append(current)
            current = None
    return ranges


def resident_frames(pid, frames):
    """Adds the page frames of pid's resident pages to frames; returns how many resident pages
    it found and how many of them showed a frame number of 0 (hidden from this reader)."""
    present = hidden = 0
    try:
        pagemap = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return 0, 0  # the process has gone
    try:
        for start, end in resident_ranges(pid):
            page, last = start // PAGE_BYTES, end // PAGE_BYTES
            while page < last:
                count = min(PAGEMAP_CHUNK, last - page)
                try:
                    chunk = os.pread(pagemap, count * 8, page * 8)
                except OSError:
                    break  # the mapping went meanwhile
                flags = chunk[7::8].translate(PRESENT_BYTE)
                index = flags.find(1)
                while index >= 0:
                    frame = int.from_bytes(chunk[index * 8:index * 8 + 8], "little") & PAGEMAP_FRAME
                    present += 1
                    if frame:
                        frames.add(frame)
                    else:
                        hidden += 1
                    index = flags.find(1, index + 1)
                page += count
    finally:
        os.close(pagemap)
    return present, hidden


def page_frames_visible():
    """Whether this process may read page frame numbers (see above), tried on its own pages."""
    present, hidden = resident_frames(os.getpid(), set())
    return present > 0 and hidden < present


FRAMES_VISIBLE = None  # set in main()


def unique_resident_kib(pids):
    """The tree's resident memory with each physical page counted once (KiB), or, where this
    process may not see page frames, its resident memory summed over the processes."""
    if not FRAMES_VISIBLE:
        return smaps_total_kib(pids, ("Rss",))
    frames = set()
    for pid in pids:
        resident_frames(pid, frames)
    return len(frames) * PAGE_BYTES // 1024


def unique_resident_label():
    return ("resident pages of the process tree, each physical page counted once" if FRAMES_VISIBLE else
            "resident memory of the process tree summed over its processes (page frames are hidden "
            "from this user: run as root to count each physical page once)")


def scheduler_runtime_ms(task):
    """The scheduler's own count of a thread's time on a processor, in ms, or None.

    The ticks of /proc/<pid>/stat are sampled: a thread found running at a timer tick is charged
    the whole tick, so one that wakes briefly in step with the tick is charged many times what
    it ran. The scheduler's sum is exact."""
    for line in (read(f"/proc/{task}/sched") or "").splitlines():
        if line.startswith("se.sum_exec_runtime"):
            return float(line.split(":")[1])
    return None


def thread_counters(pids):
    """CPU time (ms) and context switches per (process name, thread name)."""
    counters = {}
    for pid in pids:
        process = (read(f"/proc/{pid}/comm") or "?").strip()
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            fields = stat_fields(f"{pid}/task/{tid}")
            status = read(f"/proc/{pid}/task/{tid}/status")
            if fields is None or status is None:
                continue
            name, rest = fields
            cpu_ms = scheduler_runtime_ms(f"{pid}/task/{tid}")
            if cpu_ms is None:  # a kernel without the scheduler's statistics: the ticks
                cpu_ms = (int(rest[11]) + int(rest[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
            switches = 0
            for line in status.splitlines():
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    switches += int(line.split()[1])
            counters[(pid, int(tid))] = (process, name, cpu_ms, switches)
    return counters


class Launched:
    def __init__(self, argv, env):
        self.started = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, start_new_session=True,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        # Keep the pipe drained so that a chatty contender never blocks on it.
        self.errors = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.process.stderr:
            self.errors.append(line.decode(errors="replace").rstrip())

    def tree(self):
        return process_tree(self.process.pid)

    def stop(self):
        pids = self.tree()
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            for pid in pids:
                try:
                    os.kill(pid, signal_number)
                except ProcessLookupError:
                    pass
            try:
                self.process.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                continue
        # The rest of the tree, which the root may not have waited for.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and
                                                  (stat_fields(pid) or ("", ["Z"]))[1][0] != "Z"
                                                  for pid in pids):
            time.sleep(0.05)


# ---- contenders ------------------------------------------------------------------------------

class Contender:
    def __init__(self, name, workdir):
        self.name = name
        self.home = os.path.join(workdir, name)
        os.makedirs(self.home, exist_ok=True)

    def env(self):
        env = dict(os.environ)
        env.update(HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_STATE_HOME=os.path.join(self.home, ".local/state"))
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(env[key], exist_ok=True)
        return env


class Ours(Contender):
    def __init__(self, workdir, program, server):
        super().__init__("desktop", workdir)
        self.program = program
        config = os.path.join(self.env()["XDG_CONFIG_HOME"], "io.tovenmark.desktop")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"server": "custom", "customUrl": server.url}, f)

    def argv(self, server):
        return [self.program]

    # The web app's page is asked for beside the start screen's check and loads out of sight
    # until the check has answered: it is the web app's once both have been served, whichever
    # came last. (The hand-over that follows the check's answer, within the program, is not seen
    # from here; a few milliseconds on loopback.)
    @staticmethod
    def served(path, seen):
        page = lambda p: not p.startswith("/health") and p != "/loaded"
        if page(path):
            return any(p.startswith("/health") for p in seen)
        return path.startswith("/health") and any(page(p) for p in seen)

    @staticmethod
    def loaded(path, seen):
        if path == "/loaded":
            return any(p.startswith("/health") for p in seen)
        return path.startswith("/health") and "/loaded" in seen


class BareWindow(Contender):
    def __init__(self, workdir, program):
        super().__init__("floor", workdir)
        self.program = program

    def argv(self, server):
        return [self.program, server.url + "/"]

    @staticmethod
    def served(path, seen):
        return path not in ("/health", "/loaded")


class Chromium(Contender):
    def __init__(self, workdir, program, certificates=None):
        super().__init__("chromium", workdir)
        self.program = program
        if certificates is not None:
            certificates.trust_in_nss_database(self.home)

    def argv(self, server):
        argv = [self.program, f"--app={server.url}/", f"--user-data-dir={self.home}/profile",
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--password-store=basic",
                "--window-size=1280,820"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # Chromium refuses to start as root without it
        return argv

    served = staticmethod(BareWindow.served)


# ---- measurements ----------------------------------------------------------------------------

# Seconds of quiet before each start, for the last contender's processes to have left the CPU.
QUIET = 0.5


def launch_once(contender, server, settle, label=""):
    mark = server.mark()
    launched = Launched(contender.argv(server), contender.env())
    try:
        served = server.wait_for(mark, contender.served)
        loaded = server.wait_for(mark, getattr(contender, "loaded", lambda path, seen: path == "/loaded"))
        time.sleep(settle)
        tree = launched.tree()
        return (launched.started, served - launched.started, loaded - launched.started,
                pss_kib(tree) / 1024.0, anonymous_kib(tree) / 1024.0, unique_resident_kib(tree) / 1024.0)
    except TimeoutError as error:
        over = f" over the {label}" if label else ""
        raise SystemExit(f"{contender.name}{over}: {error}\n" + "\n".join(launched.errors[-20:]))
    finally:
        launched.stop()


def median(values):
    return statistics.median(values)


def spread(values):
    return f"median {median(values):7.1f}  (min {min(values):7.1f}, max {max(values):7.1f})"


class Link:
    """What the contenders meet: a label, the server, and contenders with profiles of their own
    for this server."""

    def __init__(self, label, server, contenders):
        self.label = label
        self.server = server
        self.contenders = contenders
        self.results = {c.name: {"launch": [], "loaded": [], "pss": [], "anon": [], "unique": [], "paid": []}
                        for c in contenders}


def rotated(items, by):
    by %= len(items)
    return items[by:] + items[:by]


def paid_before_page(events, started, served):
    """What a contender asked of the link until its page was served: the counts, when it first
    asked (ms from exec), and the steps with their times from exec."""
    paid = {kind: sum(1 for _, k, _, _ in events if k == kind)
            for kind in ("lookup", "connect", "handshake", "request")}
    paid["first"] = ((events[0][0] if events else served) - started) * 1000.0
    steps = []
    for when, kind, detail, connection in events:
        at = f"+{(when - started) * 1000.0:.0f}"
        if kind == "lookup":
            steps.append(f"{at} lookup {detail}")
        elif kind == "connect":
            steps.append(f"{at} connect #{connection}")
        elif kind == "handshake":
            steps.append(f"{at} {detail.replace('TLSv', 'TLS ')} #{connection}")
        elif kind == "refused":
            steps.append(f"{at} handshake refused #{connection}")
        else:
            steps.append(f"{at} {detail} on #{connection}")
    paid["steps"] = steps
    return paid


def bench_launch_and_memory(links, rounds, settle):
    for round_number in range(rounds + 1):
        # Each round starts with another link and another contender, so that none always
        # follows the same one.
        for link in rotated(links, round_number):
            for contender in rotated(link.contenders, round_number):
                time.sleep(QUIET)
                mark = link.server.mark()
                started, launch, loaded, pss, anon, unique = launch_once(contender, link.server, settle,
                                                                         link.label)
                if round_number == 0:
                    continue  # the warm-up round
                results = link.results[contender.name]
                results["launch"].append(launch * 1000.0)
                results["loaded"].append(loaded * 1000.0)
                results["pss"].append(pss)
                results["anon"].append(anon)
                results["unique"].append(unique)
                results["paid"].append(paid_before_page(
                    link.server.since(mark, started + launch), started, started + launch))
        if round_number:
            for link in links:
                prefix = f"  round {round_number}: " if len(links) == 1 else \
                    f"  round {round_number}, {link.label}: "
                print(prefix + ", ".join(
                    f"{name} {r['launch'][-1]:.0f} ms, PSS {r['pss'][-1]:.0f} MiB, "
                    f"{'unique' if FRAMES_VISIBLE else 'summed'} {r['unique'][-1]:.0f} MiB, "
                    f"anonymous {r['anon'][-1]:.0f} MiB"
                    for name, r in link.results.items()), flush=True)
    for link in links:
        print_link(link, settle, titled=len(links) > 1)
    if len(links) > 1:
        print_ratios_per_link(links)


# The figures of the run in progress (label -> value, and whether it is a ratio), gathered for the
# summary across runs (--runs): medians of one run, side by side with the other runs' medians.
RUN_FIGURES = {}


def record(label, value, ratio=False):
    RUN_FIGURES[label] = (value, ratio)


def print_across_runs(runs):
    """Each run's median of every figure, then the median of those and their spread. The noise
    of a shared machine moves whole runs (another build starts or ends), which the rounds of one
    run don't show."""
    print(f"\nacross the {len(runs)} runs (each run's median, run by run; then the median of the runs, "
          "their least and greatest, and the greatest less the least as a share of the median)")
    labels = []
    for run in runs:
        labels += [label for label in run if label not in labels]
    width = max(len(label) for label in labels)
    for label in labels:
        values = [run[label][0] for run in runs if label in run]
        ratio = next(run[label][1] for run in runs if label in run)
        cell = (lambda value: f"{value:7.3f}") if ratio else (lambda value: f"{value:7.1f}")
        middle = median(values)
        share = f"{(max(values) - min(values)) / middle * 100:5.1f} %" if middle else "    -"
        print(f"  {label:{width}} " + " ".join(cell(value) for value in values) +
              f"   median {cell(middle)} (min {cell(min(values))}, max {cell(max(values))}, spread {share})")


def ratios(results, of, to, figure):
    return [a / b for a, b in zip(results[of][figure], results[to][figure])]


def print_figure(results, ours, figure, title, short):
    """One figure of every contender, then how ours compares with each of the others. The
    medians and ratios go into the run's figures under short, for the summary across runs."""
    print(f"\n{title}")
    for name, r in results.items():
        print(f"  {name:9} {spread(r[figure])}")
        record(f"{short}: {name}", median(r[figure]))
    for name in list(results)[1:]:
        each = ratios(results, ours, name, figure)
        print(f"  ratio desktop/{name}: median {median(each):.3f} (min {min(each):.3f}, max {max(each):.3f})")
        record(f"{short}: desktop/{name}", median(each), ratio=True)


def print_link(link, settle, titled):
    results = link.results
    ours = link.contenders[0].name
    over = f" over {link.label}" if titled else ""
    label = link.label
    print_figure(results, ours, "launch", f"launch to web app{over} (ms, exec until the page was served)",
                 f"launch, {label} (ms)")
    print_figure(results, ours, "loaded", f"launch to the page's load event{over} (ms, exec until its beacon)",
                 f"load event, {label} (ms)")
    print_figure(results, ours, "unique",
                 f"memory{over}: {unique_resident_label()} (MiB, page shown, {settle:.1f} s after its load event)",
                 f"memory, {'unique' if FRAMES_VISIBLE else 'summed'} resident, {label} (MiB)")
    print_figure(results, ours, "anon", f"anonymous memory{over} (MiB, of the process tree, at the same moment: "
                 "its own whatever else runs)", f"memory, anonymous, {label} (MiB)")
    print_figure(results, ours, "pss",
                 f"PSS{over} (MiB, proportional set size of the process tree at the same moment: each file's "
                 "pages are shared out among all the processes of the machine that map them, so it moves "
                 "with whatever else runs)", f"memory, PSS, {label} (MiB)")
    print("  the memory goal is read from the two figures before PSS, which other programs on the machine "
          "don't move")
    if link.server.context is None:
        return
    print(f"\nwhat each paid{over} until its page was served (medians over the rounds; then the"
          " steps of the last round, ms from exec, #n the connection)")
    delay_ms = link.server.delay * 1000.0
    for name, r in results.items():
        paid = {key: median([each[key] for each in r["paid"]])
                for key in ("lookup", "connect", "handshake", "request", "first")}
        waited = median([launch - each["first"] for launch, each in zip(r["launch"], r["paid"])])
        trips = f" ({waited / delay_ms:.1f} round trips)" if delay_ms else ""
        print(f"  {name:9} lookups {paid['lookup']:g}, connections {paid['connect']:g}, "
              f"TLS handshakes {paid['handshake']:g}, requests {paid['request']:g}; first asked at "
              f"+{paid['first']:.0f} ms, then {waited:.0f} ms until the page{trips}")
        print("            " + ", ".join(r["paid"][-1]["steps"]))


def print_ratios_per_link(links):
    names = [c.name for c in links[0].contenders]
    ours = names[0]
    header = f"  {'link':28}" + "".join(f"{name:>10}" for name in names) + \
        "".join(f"{ours + '/' + name:>18}" for name in names[1:])
    tables = (
        ("launch to web app per link (medians; ratios are medians of the round-by-round ratios)", "launch",
         lambda value: f"{value:7.0f} ms"),
        ("launch to the page's load event per link (medians; ratios as above)", "loaded",
         lambda value: f"{value:7.0f} ms"),
        (f"memory per link: {unique_resident_label()} (MiB, medians; ratios as above)", "unique",
         lambda value: f"{value:6.1f} MiB"),
        ("anonymous memory per link (MiB, medians; ratios as above)", "anon", lambda value: f"{value:6.1f} MiB"),
        ("PSS per link (MiB, medians; ratios as above; moves with other programs)", "pss",
         lambda value: f"{value:6.1f} MiB"),
    )
    for title, figure, cell in tables:
        print(f"\n{title}")
        print(header)
        for link in links:
            row = f"  {link.label:28}" + "".join(cell(median(link.results[name][figure])) for name in names)
            row += "".join(f"{median(ratios(link.results, ours, name, figure)):18.3f}" for name in names[1:])
            print(row)


def bench_first_start(program, bare_window, server, workdir, rounds):
    """Each round, each contender starts once on a profile of its own that nothing has used: new
    data, cache and configuration folders (the program's holds only its settings file, which
    names the server), as a new user's first start."""
    print(f"\nfirst start on a new profile ({rounds} rounds, a new profile each start):", flush=True)
    results = {"desktop": [], "floor": []}
    for round_number in range(rounds + 1):
        folder = os.path.join(workdir, f"first-{round_number}")
        starts = [Ours(folder, program, server), BareWindow(folder, bare_window)]
        launches = {}
        for contender in rotated(starts, round_number):
            time.sleep(QUIET)
            launches[contender.name] = launch_once(contender, server, 0.0, "first start")[1] * 1000.0
        if round_number == 0:
            continue  # the warm-up round: the machine's own caches (libraries, fonts) warm
        for name, value in launches.items():
            results[name].append(value)
        print(f"  round {round_number}: desktop {launches['desktop']:.0f} ms, floor {launches['floor']:.0f} ms, "
              f"ratio {launches['desktop'] / launches['floor']:.3f}", flush=True)
    ratio_rounds = [d / f for d, f in zip(results["desktop"], results["floor"])]
    desktop, floor, ratio = median(results["desktop"]), median(results["floor"]), median(ratio_rounds)
    print(f"  median: desktop {desktop:.0f} ms (rounds {min(results['desktop']):.0f} to "
          f"{max(results['desktop']):.0f}), floor {floor:.0f} ms (rounds {min(results['floor']):.0f} to "
          f"{max(results['floor']):.0f}), ratio {ratio:.3f} (rounds {min(ratio_rounds):.3f} to "
          f"{max(ratio_rounds):.3f})", flush=True)
    record("first start on a new profile: desktop (ms)", desktop)
    record("first start on a new profile: floor (ms)", floor)
    record("first start on a new profile: desktop / floor", ratio, ratio=True)


def start_and_wait(contender, server):
    mark = server.mark()
    launched = Launched(contender.argv(server), contender.env())
    server.wait_for(mark, lambda path, seen: path == "/loaded")
    return launched


def bare_gtk_start(program):
    started = time.monotonic()
    subprocess.run([program], check=True, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def bench_second_launch(ours, bare_gtk, server, rounds):
    launched = start_and_wait(ours, server)
    try:
        time.sleep(1.0)
        link_times, exit_times, bare_times = [], [], []
        for round_number in range(rounds + 1):
            path = f"/invoices/{round_number}"
            mark = server.mark()
            started = time.monotonic()
            second = subprocess.Popen([ours.program, f"tovenmark://invoices/{round_number}"],
                                      env=ours.env(), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            served = server.wait_for(mark, lambda p, seen: p == path)
            second.wait(timeout=30)
            exited = time.monotonic()
            time.sleep(QUIET)
            bare = bare_gtk_start(bare_gtk)
            if round_number == 0:
                continue
            link_times.append((served - started) * 1000.0)
            exit_times.append((exited - started) * 1000.0)
            bare_times.append(bare * 1000.0)
            time.sleep(QUIET)
    finally:
        launched.stop()
    print("\nsecond launch (ms)")
    print(f"  link to page served   {spread(link_times)}")
    print(f"  second process exit   {spread(exit_times)}")
    print(f"  bare GTK start        {spread(bare_times)}")
    ratios = [a / b for a, b in zip(link_times, bare_times)]
    print(f"  ratio link/bare GTK start: median {median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
    record("second launch, link to page served (ms)", median(link_times))
    record("second launch, bare GTK start (ms)", median(bare_times))
    record("second launch, link/bare GTK start", median(ratios), ratio=True)


def visible_window(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return found.stdout.split()[0] if found.stdout.split() else None


def wait_visible(title, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        window = visible_window(title)
        if window:
            return window
        time.sleep(0.1)
    raise SystemExit(f"no visible window titled {title}")


def idle_span(launched, seconds):
    pids = launched.tree()
    before = thread_counters(pids)
    time.sleep(seconds)
    after = thread_counters(pids)
    rows = {}
    for key, (process, thread, cpu_ms, switches) in after.items():
        old = before.get(key, (process, thread, 0, 0))
        row = rows.setdefault((process, thread), [0, 0])
        row[0] += cpu_ms - old[2]
        row[1] += switches - old[3]
    total_cpu = sum(r[0] for r in rows.values())
    total_wakes = sum(r[1] for r in rows.values())
    return total_cpu, total_wakes, rows


def print_idle(label, seconds, total_cpu, total_wakes, rows):
    print(f"  {label}: {total_cpu:.1f} ms CPU, {total_wakes} wake-ups in {seconds:.0f} s")
    record(f"idle, {label}: CPU (ms)", total_cpu)
    record(f"idle, {label}: wake-ups", total_wakes)
    for (process, thread), (cpu_ms, switches) in sorted(rows.items(), key=lambda item: -item[1][1]):
        if switches:
            print(f"    {process:16} {thread:16} {switches:5} wake-ups {cpu_ms:7.1f} ms CPU")


class TrayHost:
    """A panel's tray on the session bus (tray_host.py), for as long as the idle figures take:
    with it, closing the program's window hides it to the tray as on a user's desktop; without
    one the program minimizes the window instead (it stays in the task list), which is not the
    state the idle figure is about."""

    def __init__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_host.py")
        self.process = subprocess.Popen([sys.executable, script], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for(lambda line: line == "ready", "the tray host to own its name on the bus")

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, predicate, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not any(predicate(line) for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise SystemExit(f"idle: no sign of {what} (the tray host said {self.lines})")
                self.changed.wait(min(left, 0.5))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def window_manager_state(window):
    """The ICCCM state of a top-level window: "Normal", "Iconic" (minimized) or "Withdrawn"
    (hidden; also when the window manager has taken the property away)."""
    found = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True)
    for line in found.stdout.splitlines():
        if line.strip().startswith("window state:"):
            return line.split(":", 1)[1].strip()
    return "Withdrawn"


def bench_idle(ours, floor, server, seconds):
    print(f"\nidle ({seconds:.0f} s, window hidden, page loaded; a tray host on the bus)")
    tray = TrayHost()
    try:
        launched = start_and_wait(ours, server)
        try:
            window = wait_visible("Tovenmark")
            # The program's item with the tray: only then does closing hide the window.
            tray.wait_for(lambda line: line.startswith("registered "), "the program's tray item")
            time.sleep(2.0)
            # Closing the window hides it to the tray: the window manager asks, the program hides.
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)
            deadline = time.monotonic() + 10
            while visible_window("Tovenmark") and time.monotonic() < deadline:
                time.sleep(0.1)
            if visible_window("Tovenmark"):
                raise SystemExit("the desktop window did not hide")
            if launched.process.poll() is not None:
                raise SystemExit("the desktop program ended when its window was closed")
            state = window_manager_state(window)
            if state != "Withdrawn":
                raise SystemExit(f"the desktop window was not hidden to the tray when closed: its state is {state}")
            time.sleep(3.0)
            print_idle("desktop, hidden to the tray", seconds, *idle_span(launched, seconds))
        finally:
            launched.stop()

        launched = start_and_wait(floor, server)
        try:
            window = wait_visible("bare window")
            time.sleep(2.0)
            subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
            time.sleep(3.0)
            print_idle("floor, window unmapped", seconds, *idle_span(launched, seconds))
        finally:
            launched.stop()
    finally:
        tray.stop()


def bench_size(program, package):
    """The program is its launcher and the module that the launcher loads."""
    print("\nsize")
    module = os.path.join(os.path.dirname(program), "..", "lib", "tovenmark-desktop", "tovenmark-desktop.so")
    total = 0
    with tempfile.TemporaryDirectory() as scratch:
        for label, path in (("launcher", program), ("program module", module)):
            stripped = os.path.join(scratch, os.path.basename(path))
            subprocess.run(["strip", "--strip-all", "-o", stripped, path], check=True)
            size = os.path.getsize(stripped)
            total += size
            print(f"  stripped {label:15} {size / 1024:8.0f} KiB")
    print(f"  stripped program, whole  {total / 1024:8.0f} KiB")
    if package:
        print(f"  Debian package           {os.path.getsize(package) / 1024:8.0f} KiB")
        installed = subprocess.run(["dpkg-deb", "-f", package, "Installed-Size"],
                                   capture_output=True, text=True, check=True).stdout.strip()
        print(f"  installed size           {int(installed):8d} KiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare-window", required=True)
    parser.add_argument("--bare-gtk", required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--package")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=1,
                        help="whole runs one after the other, each with new profiles and its own warm-up "
                             "round; with more than one, each run's medians are printed side by side at "
                             "the end with their median and spread")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds after the page's load event before memory is read")
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--only", default="launch,second,idle,size",
                        help="comma-separated: launch (with memory), first (the first start on a new "
                             "profile), second, idle, size")
    parser.add_argument("--network", metavar="MS,MS,...",
                        help="launch and memory also over simulated links with these round-trip "
                             "delays in ms (TLS and a name lookup), beside loopback; needs the "
                             "namespaces that bench/desktop/run makes for it")
    args = parser.parse_args()
    only = set(args.only.split(","))
    if args.runs < 1 or args.rounds < 1:
        raise SystemExit("--runs and --rounds take 1 or more")
    delays = sorted({int(each) for each in args.network.split(",")}) if args.network else []
    if any(delay < 0 for delay in delays):
        raise SystemExit("--network takes round-trip delays of 0 ms or more")
    if delays:
        simulated_link.require_private_namespaces()
        for tool, package in (("openssl", "openssl"), ("certutil", "libnss3-tools")):
            if not shutil.which(tool) and (tool != "certutil" or args.chromium):
                raise SystemExit(f"the network mode needs {tool}: apt-get install {package}")
    program, bare_window = os.path.abspath(args.program), os.path.abspath(args.bare_window)
    global FRAMES_VISIBLE
    FRAMES_VISIBLE = page_frames_visible()
    if not FRAMES_VISIBLE:
        print("page frame numbers are hidden from this user (they need CAP_SYS_ADMIN, as root has): the "
              "memory figure beside PSS is the resident memory summed over each tree's processes, not "
              "each physical page once")

    server = Server()
    with tempfile.TemporaryDirectory(prefix="tovenmark-bench.") as workdir:
        def contenders(folder, server, certificates=None):
            os.makedirs(folder, exist_ok=True)
            each = [Ours(folder, program, server), BareWindow(folder, bare_window)]
            if args.chromium:
                each.append(Chromium(folder, args.chromium, certificates))
            return each

        if not args.chromium:
            print("chromium not found: measured against the floor only")
        print(f"loopback page {server.url}/, {args.rounds} rounds after a warm-up round" +
              (f", {args.runs} runs" if args.runs > 1 else ""), flush=True)
        servers, certificates, name_server = {}, None, None
        if delays:
            hosts = [simulated_link.host_for(delay) for delay in delays]
            certificates = simulated_link.Certificates(os.path.join(workdir, "authority"), hosts)
            certificates.trust_in_system_bundle()
            simulated_link.resolver_to_name_server(workdir)
            servers = {delay: Server(host, certificates.server_context(), delay / 1000.0)
                       for delay, host in zip(delays, hosts)}
            name_server = simulated_link.NameServer(delays, servers)
            for delay in delays:
                print(f"{delay} ms link: page {servers[delay].url}/ over TLS, its name looked up "
                      f"in {delay} ms, {delay} ms a round trip", flush=True)
        runs = []
        for run in range(args.runs):
            # Each run starts from new profiles, as a run of its own would.
            folder = os.path.join(workdir, f"run-{run + 1}")
            if args.runs > 1:
                print(f"\n==== run {run + 1} of {args.runs}", flush=True)
            RUN_FIGURES.clear()
            links = [Link("loopback", server, contenders(folder, server))]
            for delay in delays:
                links.append(Link(f"{delay} ms link", servers[delay],
                                  contenders(os.path.join(folder, f"link-{delay}ms"), servers[delay],
                                             certificates)))
            ours, floor = links[0].contenders[:2]
            if "launch" in only:
                bench_launch_and_memory(links, args.rounds, args.settle)
            if "first" in only:
                bench_first_start(program, bare_window, server, folder, args.rounds)
            if "second" in only:
                bench_second_launch(ours, os.path.abspath(args.bare_gtk), server, args.rounds)
            if "idle" in only:
                bench_idle(ours, floor, server, args.idle_seconds)
            runs.append(dict(RUN_FIGURES))
        if name_server is not None:
            name_server.close()
            if name_server.others:
                print("\nother names asked for (none of them exists here): " +
                      ", ".join(sorted(set(name_server.others))))
        if len(runs) > 1:
            print_across_runs(runs)
        if "size" in only:
            bench_size(program, args.package)


if __name__ == "__main__":
    main()
