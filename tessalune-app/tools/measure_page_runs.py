#!/usr/bin/env python3
"""What a settle and a simulation cost in the real program, as a designer's page runs them: for each
swatch size, the seconds of the whole settle (from the press of Settle to its end) and its frames,
the seconds of the whole simulation (to the page's stillness test) and its steps, what its progress line
showed it would take in all as it went (against what it took), and the memory
all of the program's processes hold at rest, settled and simulating. The page's run estimates
(staged/tessalune/lib/run_cost.js) come from these figures. Run it under a display:
  xvfb-run -a python3 tessalune-app/tools/measure_page_runs.py build 12x10 24x12 40x40s
("s" after a size: the settle alone). Prints one JSON line per size. The program's output goes to measure_page_runs.log in the build."""
import glob, json, os, re, shutil, socket, subprocess, sys, tempfile, time

build, sizes = os.path.abspath(sys.argv[1]), sys.argv[2:]
PROGRAM, RESOURCES = os.path.join(build, "bin", "tessalune"), os.path.join(build, "share", "tessalune")


def tree_rss(pid):
    """Resident bytes of the process `pid` and all its descendants (the web view's processes)."""
    parents = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            fields = open(stat).read().rsplit(")", 1)[1].split()
            parents[int(stat.split("/")[2])] = int(fields[1])
        except (OSError, ValueError, IndexError):
            pass
    family, grew = {pid}, True
    while grew:
        grew = False
        for child, parent in parents.items():
            if parent in family and child not in family:
                family.add(child)
                grew = True
    total = 0
    for member in family:
        try:
            total += sum(int(l.split()[1]) * 1024 for l in open(f"/proc/{member}/status") if l.startswith("VmRSS:"))
        except OSError:
            pass
    return total


class Program:
    """The program with a private home, driven through its test driver's socket."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tessalune-measure-")
        for folder in ("data", "state", "config", "cache", "runtime", "work"):
            os.makedirs(os.path.join(self.root, folder), mode=0o700)
        path = os.path.join(self.root, "driver.sock")
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        listener.listen(1)
        env = dict(os.environ, HOME=self.root, XDG_DATA_HOME=f"{self.root}/data", XDG_STATE_HOME=f"{self.root}/state",
                   XDG_CONFIG_HOME=f"{self.root}/config", XDG_CACHE_HOME=f"{self.root}/cache",
                   XDG_RUNTIME_DIR=f"{self.root}/runtime", TESSALUNE_RESOURCE_DIR=RESOURCES,
                   TESSALUNE_TEST_UPDATE_FEED="http://127.0.0.1:9/latest.json",
                   TESSALUNE_TEST_REPORT_ENDPOINT="http://127.0.0.1:9/report",
                   VK_ICD_FILENAMES="/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", DESKTOP_TEST_DRIVER_SOCKET=path)
        log = open(os.path.join(build, "measure_page_runs.log"), "a")
        self.process = subprocess.Popen([PROGRAM], cwd=f"{self.root}/work", env=env, stdout=log, stderr=subprocess.STDOUT)
        listener.settimeout(150)
        self.driver, _ = listener.accept()
        self.pending = b""
        self.until("return document.body?.dataset.ready === 'yes'")

    def eval(self, script):
        self.driver.sendall((json.dumps({"eval": script}) + "\n").encode())
        while b"\n" not in self.pending:
            self.pending += self.driver.recv(65536)
        line, self.pending = self.pending.split(b"\n", 1)
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer.get("value")

    def until(self, script, limit=900):
        end = time.time() + limit
        while time.time() < end:
            try:
                if value := self.eval(script):
                    return value
            except RuntimeError:
                pass
            time.sleep(0.1)
        raise RuntimeError(f"never true: {script}")

    def start(self, button, kind):
        """Presses a run's button and answers Start when the page asks first (it asks, or starts,
        after a short measurement of the machine)."""
        self.eval(f"document.getElementById('{button}').click()")
        ask = "document.querySelector('#ask [data-choice=start]')"
        self.until(f"return document.body.dataset.{kind} || {ask}")
        self.eval(f"{ask}?.click()")
        self.until(f"return document.body.dataset.{kind}")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


FRAMES = "const t = document.getElementById('settle-progress').textContent.match(/(\\d+) frames?/); return t ? Number(t[1]) : 0"
RUNS = "window.__tessalunePage.runs"
ENDED = "return ['still', 'finished', 'failed', 'unstable'].includes(document.body.dataset.sim)"
STEP = re.compile(r"Step (\d+)")
SETTLED = "return ['done', 'limit', 'failed'].includes(document.body.dataset.settle)"
LEFT = re.compile(r"about (?:(\d+) min )?(\d+) s left")


def sample(program, line_id, ended, start):
    """[seconds since `start`, the text of `line_id`] about once a second until `ended` is true."""
    lines = []
    while not program.eval(ended):
        lines.append((time.time() - start, program.eval(f"return document.getElementById('{line_id}').textContent")))
        time.sleep(1)
    return lines


def shown_whole(lines, whole):
    """[seconds into the run, what the progress line then shows it takes in all / what it took] at
    5, 15, 30, 60 s and every further minute, while the line tells a time."""
    marks, shown = [5, 15, 30] + list(range(60, int(whole) + 60, 60)), []
    for at, line in lines:
        m = LEFT.search(line)
        if m and marks and at >= marks[0]:
            while marks and at >= marks[0]:
                marks.pop(0)
            left = 60 * int(m[1] or 0) + int(m[2])
            shown.append([round(at), round((at + left) / whole, 2)])
    return shown


for size in sizes:
    settle_only = size.endswith("s")  # "40x40s": the settle alone
    wales, courses = map(int, size.rstrip("s").split("x"))
    program = Program()
    try:
        rest = tree_rss(program.process.pid)
        for key, value in (("wales", wales), ("courses", courses)):
            program.eval(f'const i = document.getElementById("swatch-{key}"); i.value = "{value}"; i.dispatchEvent(new Event("change"));')
        # The whole settle, from the press of Settle to its end, as the estimate before it means.
        start = time.time()
        program.start("settle", "settle")
        settle_expected = program.eval("return document.getElementById('settle-progress').textContent")
        slowdown = program.eval(f"return {RUNS}.rates.slowdown")
        settle_lines = sample(program, "settle-progress", SETTLED, start)
        settle_s, frames = time.time() - start, program.eval(FRAMES)
        settled = tree_rss(program.process.pid)
        figures = {"size": size.rstrip("s"), "stitches": wales * courses,
                   "settle": program.eval("return document.body.dataset.settle"),
                   "slowdown": slowdown and round(slowdown, 2), "settleExpected": settle_expected, "settleSeconds": round(settle_s, 1), "settleFrames": frames,
                   "settleShownWhole": shown_whole(settle_lines, settle_s),
                   "restBytes": rest, "settledBytes": settled}
        if settle_only:
            print(json.dumps(figures), flush=True)
            continue
        # The whole simulation, to the page's stillness test or its last step.
        start = time.time()
        program.start("simulate", "sim")
        sim_expected = program.eval("return document.getElementById('sim-progress').textContent")
        program.until(f"return (({RUNS}.sim?.steps ?? 0) >= 3)")
        simulating = tree_rss(program.process.pid)
        # What the progress line says as the run goes, about once a second: the time left (what
        # the run is shown to take in all, set against what it took) or, past the expected steps,
        # how near rest the yarns are.
        lines = sample(program, "sim-progress", ENDED, start)
        # What it says of the time left a few hundred steps in.
        sim_left = next((line for _, line in lines if (m := STEP.match(line)) and int(m[1]) >= 300), None)
        sim_s = time.time() - start
        figures.update(sim=program.eval("return document.body.dataset.sim"), simExpected=sim_expected,
                       simAt300=sim_left, simSeconds=round(sim_s, 1),
                       simSteps=program.eval(f"return {RUNS}.stats.simFrames"), simulatingBytes=simulating,
                       simShownWhole=shown_whole(lines, sim_s), simLastLines=[line for _, line in lines[-3:]])
        print(json.dumps(figures), flush=True)
    finally:
        program.stop()
