"""The plug-in's trace of one session (<plug-in>.trace, written with [report] trace=1): read, summed and drawn."""
import os
import textwrap

import pictures

# The host thread's parts, drawn over its calls, and what the workers do.
COLOURS = {
    "fetch": "tab:orange",
    "check": "tab:red",
    "copy": "tab:purple",
    "hand-over": "black",
    "wait": "#d8e8f8",
    "serial": "tab:brown",
    "compute": "tab:blue",
    "ask-host": "tab:gray",
}
HOST_PARTS = ("fetch", "check", "copy", "hand-over", "wait", "serial")


class Span:
    def __init__(self, lane, what, frame, start, end):
        self.lane, self.what, self.frame, self.start, self.end = lane, what, int(frame), float(start), float(end)


def read(path):
    """Every span of the file, in microseconds from the session's first."""
    spans = []
    with open(path, encoding="latin-1") as trace:
        for line in trace:
            fields = line.split()
            if len(fields) == 5 and not line.startswith("#"):
                spans.append(Span(*fields))
    return spans


def calls(spans):
    return sorted((s for s in spans if s.lane == "host" and s.what == "call"), key=lambda s: s.start)


def steady(spans, skip):
    """(from, to): from the start of the call after the first skip to the end of the last call."""
    found = calls(spans)
    if len(found) <= skip:
        return None
    return found[skip].start, found[-1].end


def busy(spans, lane, what, window):
    """Microseconds of lane doing what inside window."""
    start, end = window
    return sum(max(0.0, min(s.end, end) - max(s.start, start)) for s in spans if s.lane == lane and s.what == what)


def summary(spans, workers, skip):
    """After a run's first skip frames: each worker's share of the time computing, the host thread's parts a
    frame and its time outside its calls a frame."""
    window = steady(spans, skip)
    if window is None:
        return None
    length = window[1] - window[0]
    frames = len(calls(spans)) - skip
    found = {"frames": frames, "ms a frame": length / frames / 1000}
    for k in range(workers):
        found[f"w{k} computing"] = busy(spans, f"w{k}", "compute", window) / length
        found[f"w{k} asking"] = busy(spans, f"w{k}", "ask-host", window) / length
        found[f"w{k} copying"] = busy(spans, f"w{k}", "copy", window) / length
    for part in HOST_PARTS:
        found[part] = busy(spans, "host", part, window) / frames / 1000
    found["outside its calls"] = (length - busy(spans, "host", "call", window)) / frames / 1000
    return found


def draw(name, title, panels, caption=None):
    """FOLDER/name.svg and .png: one panel per (panel title, spans, workers), a lane for the host thread and
    one for each worker, time across. Returns the paths, or None without the plotting library."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.patches import Patch
    except ImportError:
        return None
    matplotlib.rcParams["svg.hashsalt"] = "tandrel"
    width = 13.0
    caption = "\n".join(textwrap.fill(p, int(width * 17)) for p in caption.split("\n")) if caption else ""
    caption_lines = caption.count("\n") + 1 if caption else 0
    heights = [0.45 * (workers + 1) + 0.6 for _, _, workers in panels]
    height = sum(heights) + 0.3 * (title.count("\n") + 1) + 0.5 + 0.13 * caption_lines
    figure, axes = plt.subplots(len(panels), 1, figsize=(width, height), squeeze=False,
                                gridspec_kw={"height_ratios": heights})
    for axis, (panel_title, spans, workers) in zip(axes[:, 0], panels):
        lanes = ["host"] + [f"w{k}" for k in range(workers)]
        row = {lane: len(lanes) - 1 - i for i, lane in enumerate(lanes)}
        end = max((s.end for s in spans), default=1.0) / 1000
        for s in spans:
            if s.lane not in row:
                continue
            y = row[s.lane]
            start, length = s.start / 1000, (s.end - s.start) / 1000
            if s.what == "handed":
                axis.plot([start], [y + 0.42], marker="v", markersize=2, color="black", linewidth=0)
                continue
            if s.lane == "host" and s.what == "call":
                axis.broken_barh([(start, length)], (y - 0.4, 0.8), facecolors="none", edgecolors="gray",
                                 linewidth=0.5)
                continue
            tall = 0.5 if s.lane == "host" else 0.7
            axis.broken_barh([(start, length)], (y - tall / 2, tall), facecolors=COLOURS.get(s.what, "gray"),
                             edgecolors="white" if s.what == "compute" else "none", linewidth=0.3)
            if s.what == "compute" and length > end / 60:
                axis.text(start + length / 2, y, str(s.frame), ha="center", va="center", fontsize=6, color="white")
        axis.set_yticks(range(len(lanes)))
        axis.set_yticklabels(list(reversed(["host thread"] + [f"worker {k}" + (" (the filter)" if k == 0 else "")
                                                              for k in range(workers)])), fontsize="small")
        axis.set_xlim(0, end)
        axis.set_ylim(-0.6, len(lanes) - 0.4)
        axis.set_title(panel_title, fontsize="medium")
        axis.grid(True, axis="x", alpha=0.3)
    axes[-1, 0].set_xlabel("ms from the session's first call")
    figure.suptitle(title)
    handles = [Patch(facecolor=COLOURS[w], label=w) for w in HOST_PARTS + ("compute", "ask-host")]
    handles.append(Patch(facecolor="none", edgecolor="gray", label="the host's call for a frame"))
    caption_inches = 0.13 * caption_lines + (0.1 if caption else 0)
    figure.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize="x-small", frameon=False,
                  bbox_to_anchor=(0.5, caption_inches / height))
    if caption:
        figure.text(0.01, 0.05 / height, caption, fontsize="x-small", ha="left", va="bottom")
    figure.tight_layout(rect=(0, (caption_inches + 0.35) / height, 1, 1 - 0.3 * (title.count("\n") + 1) / height))
    os.makedirs(pictures.FOLDER, exist_ok=True)
    paths = []
    for kind in ("svg", "png"):
        path = os.path.join(pictures.FOLDER, f"{name}.{kind}")
        figure.savefig(path, format=kind, **({"metadata": {"Date": None}} if kind == "svg" else {"dpi": pictures.PNG_DPI}))
        paths.append(path)
    plt.close(figure)
    return paths
