"""Plays sessions on the reference host under Wine, for the demo and the benchmark."""
import os
import re
import shutil
import subprocess
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
DIST = os.path.join(ROOT, "dist")
TARGET_DLL = os.path.join(BUILD, "tests", "test_target.dll")

PROC = re.compile(r"proc frame=(-?\d+) ret=(-?\d+) width=(-?\d+) height=(-?\d+) digest=([0-9a-f]+)(?: us=([0-9.]+))?")
# The host's closing count of images it handed out and of those it had to render anew.
FETCHES = re.compile(r"\bfetches=(\d+) renders=(\d+)")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def prepare(folder, target, worker_counts, config):
    """A folder as a user installs it: the plug-ins beside the target and its copies."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for workers in worker_counts:
        shutil.copy(os.path.join(DIST, f"tandrel-{target}-x{workers}.auf"), folder)
    shutil.copy(TARGET_DLL, os.path.join(folder, f"{target}.dll"))
    for n in range(2, max(worker_counts, default=1) + 1):
        shutil.copy(TARGET_DLL, os.path.join(folder, f"{target}-{n}.dll"))
    with open(os.path.join(folder, "target.cfg"), "w") as cfg:
        cfg.write(config)


class Run:
    def __init__(self, lines, stamps=None):
        self.lines = lines
        self.stamps = stamps  # when each line reached us, in seconds
        self.frames = [m.groups() for m in map(PROC.match, lines) if m]

    def outputs(self):
        """What the host received for every frame, timing aside."""
        return [f[:5] for f in self.frames]

    def fetches_renders(self):
        """(fetches, renders) from the host's closing line, or None from a host that gives none."""
        for line in reversed(self.lines):
            found = FETCHES.search(line)
            if found:
                return int(found.group(1)), int(found.group(2))
        return None

    def microseconds(self):
        return [float(f[5]) for f in self.frames if f[5] is not None]

    def fps(self):
        """Frames a second inside the filter's proc only."""
        total = sum(self.microseconds())
        return len(self.frames) * 1e6 / total if total else 0.0

    def wall_us(self, skip=0):
        """Microseconds a frame as the host lived them: its own work, proc and the rest, from the
        line before the first frame's to the last frame's; with skip, of the frames after the first
        skip only."""
        indices = [i for i, line in enumerate(self.lines) if PROC.match(line)]
        if len(indices) <= skip or indices[0] == 0 or self.stamps is None:
            return 0.0
        begun = indices[skip - 1] if skip > 0 else indices[0] - 1
        return (self.stamps[indices[-1]] - self.stamps[begun]) * 1e6 / (len(indices) - skip)


class Session:
    """A running reference host whose report lines are stamped as they arrive."""

    def __init__(self, args, progress):
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=None if progress else subprocess.DEVNULL)
        self.lines, self.stamps = [], []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in iter(self.process.stdout.readline, b""):
            self.stamps.append(time.perf_counter())
            self.lines.append(raw.decode("latin-1").rstrip("\r\n"))


def prepare_chain(folder, targets, workers, config):
    """A folder holding two filters as a user installs them for a chain: each target with its copies
    and its plug-in."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for target in targets:
        shutil.copy(os.path.join(DIST, f"tandrel-{target}-x{workers}.auf"), folder)
        shutil.copy(TARGET_DLL, os.path.join(folder, f"{target}.dll"))
        for n in range(2, workers + 1):
            shutil.copy(TARGET_DLL, os.path.join(folder, f"{target}-{n}.dll"))
    with open(os.path.join(folder, "target.cfg"), "w") as cfg:
        cfg.write(config)


def start(folder, module, frames, size, commands, progress=False, host_work=0, render_cost=0,
          lasting_images=True, upstream=None, host_options=()):
    width, height = size
    args = ["wine", os.path.join(DIST, "refhost.exe"), "--dir", windows_path(folder), "--module", module,
            "--frames", str(frames), "--size", f"{width}x{height}", "--max", f"{width}x{height}",
            "--row-bytes", str(width * 4), "--timing"]
    if progress:
        args.append("--progress")
    if host_work:
        args += ["--host-work", str(host_work)]
    if lasting_images:
        # Timing runs: a host hands out pointers into its cache. The reference host's
        # own guard against late reads (pages made unreadable after each call)
        # costs it a system call an image; the tests run with it.
        args.append("--lasting-images")
    if render_cost > 0:
        # Only then: a host without the option refuses every option it does not know.
        args += ["--render-cost", str(render_cost)]
    args += list(host_options)
    if upstream:
        # A chain: upstream's filter renders the module's source, and is set up and ended around it.
        args += ["--upstream", upstream]
        return Session(args + ["up:getft", "up:init", "getft", "init"] + commands + ["exit", "up:exit"], progress)
    return Session(args + ["getft", "init"] + commands + ["exit"], progress)


def finish(session):
    session.process.wait()
    session.reader.join()
    if session.process.returncode != 0:
        raise RuntimeError(f"reference host ended with {session.process.returncode}:\n"
                           + "\n".join(session.lines))
    return Run(session.lines, session.stamps)


def play(folder, module, frames, size, commands=None, progress=False, host_work=0, render_cost=0,
         upstream=None, host_options=()):
    return finish(start(folder, module, frames, size, commands or ["play=all"], progress, host_work,
                        render_cost, upstream=upstream, host_options=host_options))
