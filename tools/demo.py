"""The main job: play one clip forward and backward through the filter alone and through each worker count."""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pictures  # noqa: E402
import refhost_driver as host  # noqa: E402

TARGET = "kelvra"
WORKERS = (2, 3, 4)
FRAMES = 48
SIZE = (640, 360)
CONFIG = "work=40\nneighbors=-1\n"
WAYS = (("forward", "play=all"), ("backward", "play=reverse"))


def wall_fps(run):
    """Frames a second as the host lived them: the copies also work between its calls."""
    us = run.wall_us()
    return 1e6 / us if us else 0.0


def machine_load():
    try:
        return f", load {os.getloadavg()[0]:.1f}"
    except (AttributeError, OSError):
        return ""


def main():
    folder = os.path.join(host.BUILD, "demo")
    host.prepare(folder, TARGET, WORKERS, CONFIG)
    print(f"Playing a {FRAMES}-frame {SIZE[0]}x{SIZE[1]} clip forward, then backward, through the stand-in "
          f"filter '{TARGET}'.")
    alone = {}
    for way, command in WAYS:
        print(f"The filter alone, {way}:")
        alone[way] = host.play(folder, f"{TARGET}.dll", FRAMES, SIZE, [command], progress=True)
    rows = []
    for workers in WORKERS:
        for way, command in WAYS:
            print(f"Through tandrel-{TARGET}-x{workers}.auf, {way}:")
            run = host.play(folder, f"tandrel-{TARGET}-x{workers}.auf", FRAMES, SIZE, [command], progress=True)
            rows.append((workers, way, wall_fps(run), wall_fps(run) / wall_fps(alone[way]),
                         run.outputs() == alone[way].outputs()))
    print()
    print("| workers | way | frames per second | speedup | identical to the filter alone |")
    print("|---|---|---|---|---|")
    for way, _ in WAYS:
        print(f"| 1 (the filter alone) | {way} | {wall_fps(alone[way]):.1f} | 1.00 | - |")
    for workers, way, fps, speedup, same in rows:
        print(f"| {workers} | {way} | {fps:.1f} | {speedup:.2f} | {'yes' if same else 'no'} |")
    print(f"\n(this machine has {os.cpu_count()} logical processors)")

    counts = (1,) + WORKERS
    lines = [(way, way, counts, [1.0] + [row[3] for row in rows if row[1] == way]) for way, _ in WAYS]
    lines.append(("N times (every worker busy)", "perfect", counts, counts))
    panel = ("forward and backward, the default schedule", lines)
    alone_ms = statistics.median(alone["forward"].microseconds()) / 1000
    title = (f"'{TARGET}' through Tandrel, {alone_ms:.1f} ms a frame alone: {FRAMES} frames of {SIZE[0]}x{SIZE[1]}\n"
             f"one run each, {os.cpu_count()} logical processors" + machine_load())
    print(pictures.report(pictures.draw("demo", title, [panel])))
    return 0 if all(row[4] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
