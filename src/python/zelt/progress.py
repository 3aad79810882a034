"""Progress bars on standard error: tqdm's when it can be imported, else a
plain one with the same information (count, share, elapsed time and an
estimate of the time left)."""
import sys
import time


def _tqdm_class():
    """tqdm's bar class, or None when tqdm is not installed."""
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


def _bar_format(total):
    """tqdm's layout: with a total, "label: 40%|####    | 8/20 frames
    [00:02<00:03, 4.0 frames/s]" (elapsed < left); without, tqdm's own."""
    if not total:
        return None
    return "{desc}: {percentage:3.0f}%|{bar}| {n_fmt}/{total_fmt}{unit} [{elapsed}<{remaining}, {rate_fmt}]"


class Progress:
    """Counts units done (frames read, parts finished) and shows them on
    standard error, with the time left when the total is known; `close`
    draws the final state and ends the line. Disabled, it does nothing and
    writes nothing.

    With tqdm installed the bar is tqdm's; without it, one line is redrawn
    at most every `interval` seconds.
    """

    def __init__(self, label, unit, total=None, enabled=True, stream=None, interval=0.2):
        self.label, self.unit = label, unit
        self.enabled = enabled
        self.stream = stream if stream is not None else sys.stderr
        self.interval = interval
        self.done = 0
        self._total = total
        self._start = time.monotonic()
        self._last = None
        self._closed = False
        self._width = 0
        self._bar = None
        if enabled:
            tqdm = _tqdm_class()
            if tqdm is not None:
                self._bar = tqdm(total=total, desc=label, unit=f" {unit}", file=self.stream, mininterval=interval,
                                 leave=True, dynamic_ncols=True, bar_format=_bar_format(total))

    @property
    def total(self):
        return self._total

    @total.setter
    def total(self, value):
        self._total = value
        if self._bar is not None:
            self._bar.total = value
            self._bar.bar_format = _bar_format(value)
            self._bar.refresh()

    def update(self, n=1):
        self.done += n
        if not self.enabled:
            return
        if self._bar is not None:
            self._bar.update(n)
            return
        now = time.monotonic()
        if self._last is None or now - self._last >= self.interval:
            self._draw(now)

    def close(self):
        if self.enabled and not self._closed:
            if self._bar is not None:
                self._bar.close()
            else:
                self._draw()
                self.stream.write("\n")
                self.stream.flush()
        self._closed = True

    def _draw(self, now=None):
        now = time.monotonic() if now is None else now
        self._last = now
        elapsed = now - self._start
        if self._total:
            share = min(1.0, self.done / self._total)
            filled = int(round(24 * share))
            bar = f"[{'#' * filled}{'.' * (24 - filled)}] {self.done}/{self._total} {self.unit} {100 * share:3.0f}%"
            if 0 < self.done < self._total:
                left = elapsed * (self._total - self.done) / self.done
                bar += f" {elapsed:6.1f} s, about {left:.1f} s left"
            else:
                bar += f" {elapsed:6.1f} s"
        else:
            bar = f"{self.done} {self.unit} {elapsed:6.1f} s"
        line = f"{self.label}: {bar}"
        self.stream.write("\r" + line.ljust(self._width))
        self._width = len(line)
        self.stream.flush()


def poll():
    """Called by long work of the compiled core, with the interpreter lock
    taken: running Python code lets the interpreter handle pending signals
    (PyPy runs handlers only between bytecodes, CPython on entry too)."""
    return None


class PhaseBars:
    """One bar per phase of a long operation of the compiled core (a build):
    called with (phase, unit, done, total) as the work reports, at most ten
    times a second; a new phase ends the bar of the previous one. `close`
    ends the last bar."""

    def __init__(self, label, stream=None):
        self.label = label
        self.stream = stream
        self._phase = None
        self._bar = None

    def __call__(self, phase, unit, done, total):
        if self._bar is None or phase != self._phase:
            self.close()
            self._phase = phase
            self._bar = Progress(f"{self.label}, {phase}", unit, total or None, stream=self.stream)
        self._bar.update(max(0, done - self._bar.done))

    def close(self):
        bar, self._bar = self._bar, None
        if bar is not None:
            bar.close()
