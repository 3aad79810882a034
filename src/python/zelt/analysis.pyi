import os
from typing import Any, Optional, TypeVar, Union

from .results import Results

_A = TypeVar("_A", bound="Analysis")
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

BACKENDS: tuple[str, ...]
MAX_RDF_BINS: int

def check_count(name: str, value: Any) -> int: ...
def check_positive_real(name: str, value: Any, unit: str = "") -> float: ...

class Analysis:
    chunk_frames: Optional[int]
    def run(
        self: _A,
        trajectory: Any,
        start: Optional[int] = None,
        stop: Optional[int] = None,
        step: Optional[int] = None,
        backend: str = "threads",
        client: Any = None,
        n_parts: Optional[int] = None,
        progress: bool = False,
        topology: Optional[_Path] = None,
    ) -> _A: ...
    def accumulate(self: _A, frames: Any, topology: Optional[_Path] = None) -> _A: ...
    def merge(self: _A, other: _A) -> _A: ...
    @property
    def results(self) -> Results: ...
    @property
    def n_frames(self) -> int: ...
