#!/usr/bin/env python3
"""Launch time and memory of tavrin-shell against a bare WebKitGTK view, paired in one run.

Both programs load the same HTTPS page from a local server under a fresh Xvfb, a fresh session
bus and a fresh home for every run, alternating A B A B so that the machine's load hits both
alike. The clock starts just before exec and stops when the page's `load` beacon reaches the
server; memory is the PSS of the program's whole process tree (UI, web and network processes)
after it settled. CPU and PSS are also given for each of those three (cpu_ui_ms, pss_web_mib...).

Modes:
  launch  A = tavrin-shell (configuration fetched from the local backend route), B = bare view.
          Reports exec -> first `load` (ready_ms), exec -> the window mapped (mapped_ms, from the
          `window-mapped` line both programs print) and its first frame drawn (first_frame_ms,
          from `window-first-frame`: a mapped window shows nothing before it), the CPU time of
          the whole process tree when the `load` beacon arrived (cpu_ms) and PSS; exec -> the
          page's request reaching the server (request_ms); exec -> the page's navigation starting
          in the web process (navigation_ms, its performance.timeOrigin, on the wall clock). With
          --shown, also for the app alone exec -> the frame the first page's own pixels came with
          in place of the splash, read back from the X server (shown_ms); reading the window back
          after each of its frames is work (and X server time) the bare view does not pay, so
          without --shown the app is told not to read the screen (--no-screen-reads) and its
          other figures are the app's own.
  tabs    A = tavrin-shell with three live tabs (two taps after launch), B = tavrin-shell with
          one. Reports PSS, and for the taps on live tabs (the first one back to the launch tab,
          then --switches more) the time from the tap to the first window frame after it
          (frame); to the frame the page's own pixels came with, read back from the X server
          (content: the page's area as it is once the page has drawn since it became visible,
          found in the first frame after which every frame showed it; late_pages counts switches
          with a frame without the page, unmatched_pages those never showing it); and to the
          page's own report that it drew, two animation frames after it became visible (page).
          Each tab's page has a header image of its own colour, so that no tab's pixels pass for
          another's. first_back_* is the first switch back.

Every figure is printed with the median of A and of B, the ratio of the medians, and the median of
the per-pair ratios with their spread (lowest-highest); the 1-minute load average is printed at
the start and the end, since the machine's other work moves the wall-clock figures, and so is
the number of processors the run may use (`taskset -c 0,1 launch_bench.py ...` runs it on two).

Trust: the test CA is made at run time. As root the programs run in a private mount namespace
where the system's CA bundle has the test CA appended, so both trust the local site exactly as
a user's machine trusts a real one; elsewhere `unshare -rm` is tried for the same.

  bench/launch/launch_bench.py [--mode launch|tabs] [--runs 7] [--renderer cpu|gl]
      [--shell build/default/ports/gtk/tavrin-shell]
      [--bare build/default/bench/tavrin-bare-view] [--versus OTHER-SHELL] [--switches 12]
      [--json FILE]

  --bare build/default/bench/tavrin-bare-adwaita-view measures against the same bare view in a
  libadwaita window under a header bar: the app's launch less what libadwaita's look costs. With
  --bare-versus build/default/bench/tavrin-bare-view as well, that bare view is measured against
  the plain one, the app left out: what the look alone costs.
"""
import argparse
import ctypes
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
from pathlib import Path
from urllib.parse import parse_qs

ROOT = Path(__file__).resolve().parents[2]
SYSTEM_CA = Path("/etc/ssl/certs/ca-certificates.crt")


# ---------------------------------------------------------------------------------------------
# The local site: one page per tab (~30 KB of HTML, a stylesheet, a script and a few images),
# the configuration route of the backend, and the beacon.

def page(path):
    cards = "".join(
        f'<article class="card"><img src="/img/card{i % 4}.svg" width="300" height="200" alt="">'
        f"<h2>Item {i}</h2><p>{'Lorem ipsum dolor sit amet, consectetur adipiscing elit. ' * 4}</p>"
        "</article>" for i in range(40))
    return (f"<!doctype html><html><head><meta charset=utf-8>"
            f'<meta name=viewport content="width=device-width">'
            f'<link rel=stylesheet href="/static/site.css"><title>Bench {path}</title></head>'
            f'<body><header><img src="/img/hero{tab_of(path)}.svg" width="960" height="320" alt="">'
            f"</header><main>{cards}</main><script src=/static/app.js></script></body></html>")


def tab_of(path):
    """The tab a page belongs to, so that each tab's page looks its own (0 for any other page)."""
    path = path.partition("?")[0]
    return Site.tabs.index(path) if path in Site.tabs else 0


CSS = "body{font:16px sans-serif;margin:0}.card{display:inline-block;width:300px;margin:8px}"
APP_JS = """
addEventListener('load', () => {
  fetch('/beacon?tag=load&path=' + encodeURIComponent(location.pathname + location.search) +
        '&t=' + performance.now() + '&origin=' + performance.timeOrigin, {cache: 'no-store'});
});
"""


def svg(width, height, hue):
    stripes = "".join(f'<rect x="{i * 10}" y="0" width="5" height="{height}" fill="hsl({hue},60%,'
                      f'{30 + i % 40}%)"/>' for i in range(width // 10))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">'
            f"{stripes}</svg>")


class Site:
    tabs = ["/", "/a", "/b"]

    def __init__(self, cert, key):
        self.beacons = []
        self.pages = []  # monotonic times at which a tab's page was asked for
        self.condition = threading.Condition()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, body, content_type, status=200):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/beacon":
                    with site.condition:
                        site.beacons.append((time.monotonic(), query))
                        site.condition.notify_all()
                    self.send("", "text/plain", 204)
                elif path == "/v1/config":
                    self.send(json.dumps(site.config()), "application/json")
                elif path == "/static/site.css":
                    self.send(CSS, "text/css")
                elif path == "/static/app.js":
                    self.send(APP_JS, "text/javascript")
                elif path.startswith("/img/hero"):
                    self.send(svg(960, 320, 200 + 60 * int(path[9:-4] or 0)), "image/svg+xml")
                elif path.startswith("/img/card"):
                    self.send(svg(300, 200, 30 * len(path)), "image/svg+xml")
                elif path in Site.tabs:
                    with site.condition:
                        site.pages.append(time.monotonic())
                    self.send(page(self.path), "text/html")
                else:
                    self.send("not found", "text/plain", 404)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.origin = f"https://shop.localhost:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def config(self):
        return {
            "targetUrl": self.origin, "startUrl": self.origin + "/",
            "primaryColor": "#0F9B9B", "secondaryColor": "#FFFFFF",
            "features": {
                "enablePushNotifications": False, "enableBiometrics": False,
                "enableLocation": False, "showBottomNav": True,
                "navigationTabs": [{"label": f"Tab {i}", "icon": "house", "path": p}
                                   for i, p in enumerate(Site.tabs)],
            },
        }

    def beacon_query(self, at):
        """The query string of the beacon that arrived at monotonic time `at`."""
        with self.condition:
            return next((q for t, q in self.beacons if t == at), "")

    def wait_beacon(self, since, count, timeout):
        """Monotonic times of the first `count` load beacons after `since`, or None."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                times = [t for t, q in self.beacons if t >= since and "tag=load" in q]
                if len(times) >= count:
                    return times[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.condition.wait(left)


# ---------------------------------------------------------------------------------------------
# Certificates and trust.

def make_certificates(directory):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Tavrin bench CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=shop.localhost",
            "-keyout", "site.key", "-out", "site.csr")
    (directory / "site.ext").write_text(
        "subjectAltName=DNS:shop.localhost,DNS:api.localhost\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "site.ext", "-out", "site.pem")
    bundle = directory / "ca-bundle.crt"
    bundle.write_text(SYSTEM_CA.read_text() + (directory / "ca.pem").read_text())
    return directory / "site.pem", directory / "site.key", bundle


def trusted(command, bundle):
    """The command run where the system's CA bundle also holds the test CA."""
    script = 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
    flags = ["-m"] if os.geteuid() == 0 else ["-r", "-m"]
    return ["unshare", *flags, "--", "sh", "-c", script, str(bundle), *command]


# ---------------------------------------------------------------------------------------------
# One run: a fresh display, session bus and home; the command; its process tree.

def read_line_from(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(fd, 256)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def start_session(home):
    read_x, write_x = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_x), "-screen", "0", "720x1280x24",
                             "-nolisten", "tcp"], pass_fds=[write_x],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_x)
    display = ":" + read_line_from(read_x, 10)
    os.close(read_x)
    read_b, write_b = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--print-address={write_b}"], pass_fds=[write_b],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_b)
    address = read_line_from(read_b, 10)
    os.close(read_b)
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
    runtime = home / "runtime"
    for d in ("config", "data", "cache", "runtime"):
        (home / d).mkdir(mode=0o700, parents=True, exist_ok=True)
    env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, HOME=str(home),
               XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
               XDG_CACHE_HOME=str(home / "cache"), XDG_RUNTIME_DIR=str(runtime),
               NO_AT_BRIDGE="0")
    # A running desktop has the accessibility bus up already; start it before the clock.
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    return [xvfb, bus], env


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def role(pid, p):
    """The app's own (UI) process, one of its web processes, its network process, or None (a
    sandbox helper)."""
    if p == pid:
        return "ui"
    try:
        name = Path(f"/proc/{p}/comm").read_text().strip()
    except OSError:
        return None
    return ("web" if name.startswith("WebKitWebProces")
            else "network" if name.startswith("WebKitNetworkPr") else None)


def by_role(pid, measure):
    """measure(p) summed over the process tree, in total and for each role."""
    total, roles = 0, {"ui": 0, "web": 0, "network": 0}
    for p in descendants(pid):
        try:
            value = measure(p)
        except (OSError, IndexError, ValueError):
            continue
        total += value
        if (r := role(pid, p)) is not None:
            roles[r] += value
    return total, roles


def pss_mib(pid):
    """PSS of the process tree, in total and by role."""
    def pss_kib(p):
        return sum(int(line.split()[1])
                   for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines()
                   if line.startswith("Pss:"))
    total, roles = by_role(pid, pss_kib)
    return total / 1024, {r: kib / 1024 for r, kib in roles.items()}


def cpu_ms(pid):
    """User and system CPU time of the process tree so far, in total and by role.

    Read from each process's CPU-time clock, to the nanosecond and with its ended threads' time,
    rather than from /proc/PID/stat, whose 10 ms ticks would move a launch's ratio in steps of
    about 2 %."""
    def process_ms(p):
        # The kernel's clock id for a process's CPU time (CPUCLOCK_SCHED of process p).
        return time.clock_gettime((~p << 3) | 2) * 1000
    return by_role(pid, process_ms)


def load_average():
    return float(Path("/proc/loadavg").read_text().split()[0])


def stop(processes):
    for process in processes:
        for p in reversed(descendants(process.pid)):
            try:
                os.kill(p, signal.SIGTERM)
            except OSError:
                pass
    for process in processes:
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            for p in descendants(process.pid):
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
            process.wait()
    # Orphans the harness adopted as subreaper (sandbox helpers, bus-activated services).
    for p in descendants(os.getpid())[1:]:
        try:
            os.kill(p, signal.SIGKILL)
            os.waitpid(p, 0)
        except OSError:
            pass


class Run:
    def __init__(self, args, site, bundle_ca, work):
        self.args, self.site, self.bundle_ca, self.work = args, site, bundle_ca, work

    def bundle(self):
        directory = self.work / "bundle"
        if not directory.exists():
            directory.mkdir()
            (directory / "Info.json").write_text(json.dumps({
                "CFBundleShortVersionString": "0.1.0", "APP_ID": "app.tavrin.Bench",
                "API_BASE_URL": f"https://api.localhost:{self.site.port}",
                "APP_TOKEN": "bench-token"}))
            (directory / "bundled-config.json").write_text(json.dumps(self.site.config()))
            for script in ("tavrinweb-bridge.js", "location-bridge.js"):
                shutil.copy(ROOT / "src/resources" / script, directory / script)
        return directory

    def shell(self, profile, live_tabs, program=None):
        command = [program or self.args.shell, "--profile", str(profile), str(self.bundle())]
        command[1:1] = ["--print-events"]
        if self.args.mode == "launch" and not self.args.shown:
            command[1:1] = ["--no-screen-reads"]
        if live_tabs > 1 or self.args.mode == "tabs":
            command[1:1] = ["--control"]
        return command

    def once(self, label, command, live_tabs, home):
        sessions, env = start_session(home)
        env.update(self.args.render_env)
        process = None
        result = {"label": label}
        try:
            t0 = time.monotonic()
            t0_wall = time.time()
            process = subprocess.Popen(trusted(command, self.bundle_ca), env=env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, bufsize=1)
            lines = self.lines(process)
            first = self.site.wait_beacon(t0, 1, self.args.timeout)
            if not first:
                result["failed"] = "no load beacon"
                return result
            result["ready_ms"] = (first[0] - t0) * 1000
            # The page's time origin (its navigation's start in the web process) is on the wall
            # clock.
            origin = parse_qs(self.site.beacon_query(first[0])).get("origin")
            if origin:
                result["navigation_ms"] = float(origin[0]) - t0_wall * 1000
            with self.site.condition:
                asked = [t for t in self.site.pages if t0 <= t <= first[0]]
            if asked:
                result["request_ms"] = (asked[0] - t0) * 1000
            result["cpu_ms"], by_role_cpu = cpu_ms(process.pid)
            for r, ms in by_role_cpu.items():
                result[f"cpu_{r}_ms"] = ms
            mapped = self.wait_event(lines, "window-mapped", 10, keep=True)
            if mapped and "monotonicMs" in mapped:
                result["mapped_ms"] = mapped["monotonicMs"] - t0 * 1000
            drawn = self.wait_event(lines, "window-first-frame", 2, keep=True)
            if drawn and "monotonicMs" in drawn:
                result["first_frame_ms"] = drawn["monotonicMs"] - t0 * 1000
            # The app's first page in place of the splash, read back from the screen.
            if "--print-events" in command and "--no-screen-reads" not in command:
                shown = self.wait_event(lines, "launch-content-shown", 5, keep=True)
                if shown and shown.get("contentMs") is not None:
                    result["shown_ms"] = (shown["endedMonotonicMs"] + shown["contentMs"]
                                          - t0 * 1000)
            if live_tabs > 1:
                self.tap_tabs(process, lines, live_tabs, result)
            time.sleep(self.args.settle)
            result["pss_mib"], by_role_pss = pss_mib(process.pid)
            for r, mib in by_role_pss.items():
                result[f"pss_{r}_mib"] = mib
            return result
        finally:
            stop(([process] if process else []) + sessions)

    @staticmethod
    def lines(process):
        """The program's JSON lines, read on a thread so that a quiet program never blocks."""
        queue = []
        condition = threading.Condition()

        def read():
            for line in process.stdout:
                try:
                    event = json.loads(line)
                except ValueError:
                    continue
                with condition:
                    queue.append(event)
                    condition.notify_all()
        threading.Thread(target=read, daemon=True).start()
        return queue, condition

    @staticmethod
    def wait_event(lines, name, timeout, after=0, keep=False):
        """The next line of that event (those before it are dropped unless keep), or None at the
        timeout."""
        queue, condition = lines
        deadline = time.monotonic() + timeout
        with condition:
            while True:
                for index in range(after, len(queue)):
                    if queue[index].get("event") == name:
                        event = queue[index]
                        if not keep:
                            del queue[:index + 1]
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                condition.wait(left)

    def tap(self, process, lines, index):
        # The three lines of a switch come in any order; each is looked for from the tap on.
        queue, condition = lines
        with condition:
            start = len(queue)
        process.stdin.write(json.dumps({"command": "tap", "tab": f"Tab {index}"
                                        + Site.tabs[index]}) + "\n")
        process.stdin.flush()
        shown = self.wait_event(lines, "tab-shown", 20, keep=True, after=start)
        page = (self.wait_event(lines, "tab-page-shown", 10, keep=True, after=start)
                if shown else None)
        content = (self.wait_event(lines, "tab-content-shown", 5, keep=True, after=start)
                   if shown else None)
        with condition:
            del queue[:]
        if shown and page and "pageMs" in page:
            shown["pageMs"] = page["pageMs"]
        if shown and content:
            shown["contentMs"] = content.get("contentMs")
            shown["framesWithout"] = content.get("framesWithout", 0)
        return shown

    def tap_tabs(self, process, lines, live_tabs, result):
        # Taps count only once the launch ended (under the splash they are not taken).
        if not self.wait_event(lines, "launch", self.args.timeout):
            result["failed"] = "the launch did not end"
            return
        for index in range(1, live_tabs):
            since = time.monotonic()
            process.stdin.write(json.dumps({"command": "tap", "tab": f"Tab {index}"
                                            + Site.tabs[index]}) + "\n")
            process.stdin.flush()
            if not self.site.wait_beacon(since, 1, 20):
                result["failed"] = f"tab {index} did not load"
                return
            self.wait_event(lines, "tab-page-shown", 20)
        # Back to the first tab, which is live and was left soon after its load; then around the
        # live tabs.
        frames, pages, contents, late, unmatched = [], [], [], 0, 0
        for n in range(1 + self.args.switches):
            shown = self.tap(process, lines, n % live_tabs)
            if not shown or "frameMs" not in shown:
                result["failed"] = f"switch {n} was not shown"
                return
            frames.append(shown["frameMs"])
            if shown.get("pageMs") is not None:
                pages.append(shown["pageMs"])
            # Every tab switched to here was left before: its page's pixels are known.
            if shown.get("contentMs") is not None:
                contents.append(shown["contentMs"])
                late += shown.get("framesWithout", 0) > 0
            else:
                unmatched += 1
            if n == 0:
                result["first_back_ms"] = shown.get("pageMs") or float("nan")
                result["first_back_content_ms"] = shown.get("contentMs") or float("nan")
            time.sleep(0.3)
        result["switch_frame_ms"] = median(frames)
        result["switch_content_ms"] = median(contents)
        result["switch_content_p90_ms"] = percentile(contents, 0.9)
        result["switch_late_pages"] = late
        result["switch_unmatched_pages"] = unmatched
        result["switch_page_ms"] = median(pages)
        result["switch_page_p90_ms"] = percentile(pages, 0.9)


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mode", choices=["launch", "tabs"], default="launch")
    parser.add_argument("--runs", type=int, default=9, help="pairs measured (default 9)")
    parser.add_argument("--switches", type=int, default=12,
                        help="tabs mode: switches between live tabs after the first one back")
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--renderer", choices=["cpu", "gl"], default="cpu")
    parser.add_argument("--shell", default=str(ROOT / "build/default/ports/gtk/tavrin-shell"))
    parser.add_argument("--bare", default=str(ROOT / "build/default/bench/tavrin-bare-view"))
    parser.add_argument("--versus", metavar="SHELL",
                        help="B = this other build of tavrin-shell, run as A is (both with three "
                             "live tabs in tabs mode): what a change bought")
    parser.add_argument("--bare-versus", metavar="BARE",
                        help="launch mode: A = the --bare program, B = this other bare view, the "
                             "app left out (what the look of a libadwaita window costs)")
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--shown", action="store_true",
                        help="launch mode: time the first page's pixels in place of the splash "
                             "(shown_ms), which has the app read its window back from the screen")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json")
    args = parser.parse_args()
    args.render_env = ({"GSK_RENDERER": "cairo", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}
                       if args.renderer == "cpu" else {})
    if args.bare_versus and (args.mode != "launch" or args.versus):
        sys.exit("error: --bare-versus measures two bare views' launches: "
                 "launch mode, without --versus")
    programs = ((args.bare, args.bare_versus) if args.bare_versus
                else (args.shell, args.bare) if args.mode == "launch" else (args.shell,))
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit(f"error: {program} is not built (cmake --build --preset default)")

    # Orphans of the programs (sandbox helpers) come to us, so nothing outlives a run.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER

    with tempfile.TemporaryDirectory(prefix="tavrin-launch-") as temp:
        work = Path(temp)
        cert, key, bundle_ca = make_certificates(work)
        site = Site(str(cert), str(key))
        runner = Run(args, site, bundle_ca, work)
        if args.bare_versus:
            plan = [("bare-view", lambda p: [args.bare, site.origin + "/"], 1),
                    ("bare-versus", lambda p: [args.bare_versus, site.origin + "/"], 1)]
        elif args.versus:
            tabs = 3 if args.mode == "tabs" else 1
            plan = [("tavrin-shell", lambda p: runner.shell(p, tabs), tabs),
                    ("versus", lambda p: runner.shell(p, tabs, args.versus), tabs)]
        elif args.mode == "launch":
            plan = [("tavrin-shell", lambda p: runner.shell(p, 1), 1),
                    ("bare-view", lambda p: [args.bare, site.origin + "/"], 1)]
        else:
            plan = [("shell-3-tabs", lambda p: runner.shell(p, 3), 3),
                    ("shell-1-tab", lambda p: runner.shell(p, 1), 1)]
        results = []
        load_start = load_average()
        for n in range(args.warmup + args.runs):
            pair = []
            for label, make, tabs in plan:
                home = work / f"run{n}-{label}"
                result = runner.once(label, make(home / "profile"), tabs, home)
                shutil.rmtree(home, ignore_errors=True)
                warm = n < args.warmup
                print(("warm-up " if warm else f"run {n - args.warmup + 1} ")
                      + " ".join(f"{k}={v:.1f}" if isinstance(v, float) else f"{k}={v}"
                                 for k, v in result.items()), flush=True)
                pair.append(result)
            if n >= args.warmup:
                results.append(pair)

    a, b = plan[0][0], plan[1][0]
    print(f"\nload average: {load_start:.2f} at the start, {load_average():.2f} at the end")
    # How many processors the three processes may share moves the ratios: on two, the app's
    # launch work competes with the page's load; on many, it does not.
    processors = {"online": os.cpu_count(), "usable": len(os.sched_getaffinity(0))}
    print(f"processors: {processors['usable']} usable of {processors['online']} online")
    print(f"{'metric':<19} {a:>13} {b:>13} {'A/B medians':>12} {'pairs: median':>14} "
          f"{'(lowest-highest)':>17}")
    summary = {"load": [load_start, load_average()], "processors": processors}
    for metric in ("ready_ms", "request_ms", "navigation_ms", "shown_ms", "mapped_ms",
                   "first_frame_ms", "cpu_ms", "cpu_ui_ms", "cpu_web_ms", "cpu_network_ms",
                   "pss_mib", "pss_ui_mib", "pss_web_mib", "pss_network_mib", "first_back_ms",
                   "first_back_content_ms", "switch_frame_ms", "switch_content_ms",
                   "switch_content_p90_ms", "switch_late_pages", "switch_unmatched_pages",
                   "switch_page_ms", "switch_page_p90_ms"):
        va = [p[0][metric] for p in results if metric in p[0]]
        vb = [p[1][metric] for p in results if metric in p[1]]
        if not va:
            continue
        pairs = [p[0][metric] / p[1][metric] for p in results
                 if metric in p[0] and metric in p[1] and p[1][metric]]
        ratio = median(va) / median(vb) if vb and median(vb) else float("nan")
        spread = f"({min(pairs):.3f}-{max(pairs):.3f})" if pairs else ""
        summary[metric] = {"a": median(va), "b": median(vb), "ratio": ratio,
                           "pair_ratio": median(pairs), "pair_spread": [min(pairs), max(pairs)]
                           if pairs else None}
        print(f"{metric:<19} {median(va):>13.1f} {median(vb):>13.1f} {ratio:>12.3f} "
              f"{median(pairs):>14.3f} {spread:>17}")
    failed = sum(1 for p in results for r in p if "failed" in r)
    if args.json:
        Path(args.json).write_text(json.dumps({"mode": args.mode, "renderer": args.renderer,
                                               "runs": results, "summary": summary}, indent=1))
    if failed:
        print(f"error: {failed} run(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
