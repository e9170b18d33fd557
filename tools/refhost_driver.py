"""Plays sessions on the reference host under Wine, for the demo and the benchmark."""
import os
import re
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
DIST = os.path.join(ROOT, "dist")
TARGET_DLL = os.path.join(BUILD, "tests", "test_target.dll")

PROC = re.compile(r"proc frame=(-?\d+) ret=(-?\d+) width=(-?\d+) height=(-?\d+) digest=([0-9a-f]+)(?: us=([0-9.]+))?")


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
    def __init__(self, lines):
        self.lines = lines
        self.frames = [m.groups() for m in map(PROC.match, lines) if m]

    def outputs(self):
        """What the host received for every frame, timing aside."""
        return [f[:5] for f in self.frames]

    def microseconds(self):
        return [float(f[5]) for f in self.frames if f[5] is not None]

    def fps(self):
        total = sum(self.microseconds())
        return len(self.frames) * 1e6 / total if total else 0.0


def start(folder, module, frames, size, commands, progress=False):
    width, height = size
    args = ["wine", os.path.join(DIST, "refhost.exe"), "--dir", windows_path(folder), "--module", module,
            "--frames", str(frames), "--size", f"{width}x{height}", "--max", f"{width}x{height}",
            "--row-bytes", str(width * 4), "--timing"]
    if progress:
        args.append("--progress")
    return subprocess.Popen(args + ["getft", "init"] + commands + ["exit"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=None if progress else subprocess.DEVNULL)


def finish(process):
    out, _ = process.communicate()
    if process.returncode != 0:
        raise RuntimeError(f"reference host ended with {process.returncode}:\n{out.decode(errors='replace')}")
    return Run(out.decode("latin-1").splitlines())


def play(folder, module, frames, size, commands=None, progress=False):
    return finish(start(folder, module, frames, size, commands or ["play=all"], progress))
