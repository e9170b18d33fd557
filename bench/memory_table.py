"""What a session costs in memory on the reference host, measured from inside its process.

Each cell plays the same clip through the filter alone or through a build, with the host
keeping in its own memory as many frames as it is asked to (`--reserved-cache` with
`--lasting-images`), then reads the process's address space (`memory`) and takes all the room
left with `hold`, which under Wine is the only true figure of what is still free (its
address space walk shows room outside Wine's own reserved areas as reserved).
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import refhost_driver as host  # noqa: E402

TARGET = "kelvra"
SIZES = {"720p": (1280, 720), "1080p": (1920, 1080), "4K": (3840, 2160)}
FILTERS = {"plain": "", "neighbours": "neighbors=-1,1\n"}
MODES = ("ahead", "batch")
MEMORY = re.compile(r"memory committed=([0-9.]+) reserved=([0-9.]+) free=([0-9.]+) largest-free=([0-9.]+)"
                    r" largest-block=([0-9.]+)")
HOLD = re.compile(r"hold ret=\d mb=([0-9.]+) blocks=(\d+)")
RESERVE = re.compile(r"reserve_frames .*count=(\d+)")
REPORT_LINE = re.compile(r"(memory budget|memory held at most|limited for memory): (.*)")


class Cell:
    """One session: what it committed, what was left, what the host was asked to keep."""

    def __init__(self, lines, exit_code):
        self.exit_code = exit_code
        self.frames = [m.groups()[:5] for m in map(host.PROC.match, lines) if m]
        walks = [m for m in map(MEMORY.match, lines) if m]
        self.committed = float(walks[0].group(1)) if walks else None
        self.largest_free = float(walks[0].group(4)) if walks else None
        # The largest block one allocation gets after play: the host's next frame, export or filter.
        self.largest_block = float(walks[0].group(5)) if walks else None
        holds = [m for m in map(HOLD.match, lines) if m]
        self.room_left = float(holds[0].group(1)) if holds else None
        # The count the host was asked last: what it keeps through the run.
        counts = [int(m.group(1)) for m in map(RESERVE.match, lines) if m]
        self.kept = counts[-1] if counts else None
        fetched = [m for m in map(host.FETCHES.search, lines) if m]
        self.renders = int(fetched[-1].group(2)) if fetched else None
        self.report = {}


def session(folder, module, frames, size, mode=None):
    width, height = size
    args = ["wine", os.path.join(host.DIST, "refhost.exe"), "--dir", host.windows_path(folder),
            "--module", module, "--frames", str(frames), "--size", f"{width}x{height}",
            "--max", f"{width}x{height}", "--row-bytes", str(width * 4), "--lasting-images",
            "--reserved-cache", "--log-services", "getft", "init", f"play=0-{frames - 1}", "memory",
            "hold=4096", "hold=0", "exit"]
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = done.stdout.decode("latin-1").splitlines()
    cell = Cell(lines, done.returncode)
    if mode is not None:
        log = os.path.join(folder, module.rsplit(".", 1)[0] + ".log")
        if os.path.exists(log):
            with open(log, encoding="latin-1") as text:
                for line in text.read().splitlines():
                    found = REPORT_LINE.match(line)
                    if found:
                        cell.report[found.group(1)] = found.group(2)
            os.remove(log)
    return cell


def shown(cell, alone):
    if cell.committed is None or cell.exit_code != 0:
        return f"the host runs out after {len(cell.frames)} frames"
    text = f"{cell.committed:.0f}"
    if cell.kept is not None:
        text += f" (keeps {cell.kept}, largest block {cell.largest_block:.0f})"
    else:
        text += f" (largest block {cell.largest_block:.0f})"
    if cell.frames != alone.frames:
        text += " NOT IDENTICAL"
    return text


def left(cell):
    if cell.room_left is None or cell.exit_code != 0:
        return "-"
    return f"{cell.room_left:.0f} ({cell.largest_free:.0f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="720p,1080p,4K")
    parser.add_argument("--workers", default="2,4,8")
    parser.add_argument("--frames", type=int, default=50)
    parser.add_argument("--filters", default="plain,neighbours")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--work", type=int, default=1, help="the stand-in filter's work a byte")
    parser.add_argument("--settings", default="", help="more lines for every build's settings file")
    parser.add_argument("--report", action="store_true", help="also each session report's memory lines")
    options = parser.parse_args()
    workers = [int(n) for n in options.workers.split(",")]
    folder = os.path.join(host.BUILD, "memory-table")

    committed_rows, left_rows, reports = [], [], []
    for filter_name in options.filters.split(","):
        host.prepare(folder, TARGET, workers, f"work={options.work}\n" + FILTERS[filter_name])
        for size_name in options.sizes.split(","):
            size = SIZES[size_name]
            alone = session(folder, f"{TARGET}.dll", options.frames, size)
            for mode in options.modes.split(","):
                row = [size_name, filter_name, mode, shown(alone, alone)]
                room = [size_name, filter_name, mode, left(alone)]
                for n in workers:
                    with open(os.path.join(folder, f"tandrel-{TARGET}-x{n}.ini"), "w") as ini:
                        ini.write(f"[schedule]\nmode={mode}\n[report]\nfile=1\n{options.settings}")
                    cell = session(folder, f"tandrel-{TARGET}-x{n}.auf", options.frames, size, mode)
                    row.append(shown(cell, alone))
                    room.append(left(cell))
                    if options.report and cell.report:
                        reports.append(f"{size_name} {filter_name} {mode} x{n}: " +
                                       "; ".join(f"{k}: {v}" for k, v in cell.report.items()))
                    print(f"{size_name} {filter_name} {mode} x{n}: {row[-1]}, left {room[-1]}",
                          file=sys.stderr, flush=True)
                committed_rows.append(row)
                left_rows.append(room)

    heads = ["picture", "filter", "schedule", "alone"] + [f"x{n}" for n in workers]
    for title, rows in (("Committed MB after play (frames the host was asked to keep at the end, the largest block "
                         "one allocation then gets, MB)", committed_rows),
                        ("Room still free after play, MB (largest free block as the address space walk shows it)",
                         left_rows)):
        print(f"\n{title}, {options.frames} frames:\n")
        print("| " + " | ".join(heads) + " |")
        print("|" + "---|" * len(heads))
        for row in rows:
            print("| " + " | ".join(row) + " |")
    if reports:
        print("\nSession reports:\n")
        for line in reports:
            print(line)


if __name__ == "__main__":
    main()
