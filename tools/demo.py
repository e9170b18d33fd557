"""The main job: play one clip through the target alone and through each worker count."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refhost_driver as host  # noqa: E402

TARGET = "kelvra"
WORKERS = (2, 3, 4)
FRAMES = 48
SIZE = (640, 360)
CONFIG = "work=40\nneighbors=-1\n"


def wall_fps(run):
    """Frames a second as the host lived them: the copies also work between its calls."""
    us = run.wall_us()
    return 1e6 / us if us else 0.0


def main():
    folder = os.path.join(host.BUILD, "demo")
    host.prepare(folder, TARGET, WORKERS, CONFIG)
    print(f"Playing a {FRAMES}-frame {SIZE[0]}x{SIZE[1]} clip through the stand-in filter '{TARGET}'.")
    print("The filter alone:")
    alone = host.play(folder, f"{TARGET}.dll", FRAMES, SIZE, progress=True)
    rows = []
    for workers in WORKERS:
        print(f"Through tandrel-{TARGET}-x{workers}.auf:")
        run = host.play(folder, f"tandrel-{TARGET}-x{workers}.auf", FRAMES, SIZE, progress=True)
        rows.append((workers, wall_fps(run), wall_fps(run) / wall_fps(alone), run.outputs() == alone.outputs()))
    print()
    print("| workers | frames per second | speedup | identical to the target alone |")
    print("|---|---|---|---|")
    print(f"| 1 (target alone) | {wall_fps(alone):.1f} | 1.00 | - |")
    for workers, fps, speedup, same in rows:
        print(f"| {workers} | {fps:.1f} | {speedup:.2f} | {'yes' if same else 'no'} |")
    print(f"\n(this machine has {os.cpu_count()} logical processors)")
    return 0 if all(row[3] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
