"""Runs done, failed and the time left: a bar on a terminal, lines elsewhere."""

import sys
import time


def _clock(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}" if seconds >= 3600 else f"{seconds // 60}:{seconds % 60:02d}"


class Progress:
    def __init__(self, total, stream=sys.stderr):
        self.total = total
        self.done = 0
        self.failed = 0
        self.stream = stream
        self.tty = stream.isatty()
        self.started = time.monotonic()
        self.next_tenth = 1
        self.drawn = 0.0

    def _left(self):
        if self.done == 0:
            return "unknown"
        elapsed = time.monotonic() - self.started
        return _clock(elapsed / self.done * (self.total - self.done))

    def update(self, failed_run=None):
        self.done += 1
        if failed_run:
            self.failed += 1
        if self.tty:
            now = time.monotonic()
            # Redrawn ten times a second at most, and for the last run and each failure.
            if now - self.drawn < 0.1 and self.done < self.total and not failed_run:
                return
            self.drawn = now
            width = 30
            filled = width * self.done // max(self.total, 1)
            if failed_run:
                self.stream.write(f"\r{failed_run}\x1b[K\n")
            self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} runs, "
                              f"{self.failed} failed, {self._left()} left \x1b[K")
            self.stream.flush()
            return
        if failed_run:
            self.stream.write(failed_run + "\n")
        if self.done * 10 >= self.next_tenth * self.total or self.done == self.total:
            while self.done * 10 >= self.next_tenth * self.total and self.next_tenth <= 10:
                self.next_tenth += 1
            self.stream.write(f"progress: {self.done}/{self.total} runs done, {self.failed} failed, "
                              f"{self._left()} left\n")
        self.stream.flush()

    def finish(self):
        if self.tty and self.total:
            self.stream.write("\n")
            self.stream.flush()
