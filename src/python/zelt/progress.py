"""A plain progress bar on standard error."""
import sys
import time


class Progress:
    """Counts units done (frames read, parts finished) and redraws one line
    on standard error at most every `interval` seconds; `close` draws the
    final state and ends the line. Disabled, it does nothing."""

    def __init__(self, label, unit, total=None, enabled=True, stream=None, interval=0.2):
        self.label, self.unit, self.total = label, unit, total
        self.enabled = enabled
        self.stream = stream if stream is not None else sys.stderr
        self.interval = interval
        self.done = 0
        self._start = time.monotonic()
        self._last = None
        self._closed = False
        self._width = 0

    def update(self, n=1):
        self.done += n
        if not self.enabled:
            return
        now = time.monotonic()
        if self._last is None or now - self._last >= self.interval:
            self._draw(now)

    def close(self):
        if self.enabled and not self._closed:
            self._draw()
            self.stream.write("\n")
            self.stream.flush()
        self._closed = True

    def _draw(self, now=None):
        now = time.monotonic() if now is None else now
        self._last = now
        elapsed = now - self._start
        if self.total:
            share = min(1.0, self.done / self.total)
            filled = int(round(24 * share))
            bar = f"[{'#' * filled}{'.' * (24 - filled)}] {self.done}/{self.total} {self.unit} {100 * share:3.0f}%"
        else:
            bar = f"{self.done} {self.unit}"
        line = f"{self.label}: {bar} {elapsed:6.1f} s"
        self.stream.write("\r" + line.ljust(self._width))
        self._width = len(line)
        self.stream.flush()
