"""Measure the visual resolution of a camera from photographs of the resolution chart.

    >>> import zriq
    >>> report = zriq.measure("photo.jpg")          # a path, or an H x W x 3 uint8 array
    >>> report.values                                # lines per picture height
    (1041, 1041, 982)                                # upright, quarter-turned, diagonal
    >>> zriq.optimize("chart.bmp", out="retouched.bmp")
    >>> pixels, truth = zriq.render(blur=1.2)        # a synthetic chart and its layout

A value is None where neither wedge of its group could be read. Every failure raises a
subclass of zriq.Error with the reason as a stable name (``err.reason``) and a sentence
(``err.message``). The library releases the interpreter lock while it works, so threads
measure in parallel.
"""

import dataclasses
import os
import tempfile
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

import _zriq

__all__ = [
    "Error",
    "FileError",
    "FormatError",
    "ImageTooSmallError",
    "ChartNotFoundError",
    "NoMemoryError",
    "RetouchError",
    "InvalidArgumentError",
    "Report",
    "measure",
    "optimize",
    "render",
]

__version__ = "@PROJECT_VERSION@"


class Error(Exception):
    """A failure of zriq: ``reason`` is a stable name, ``message`` a sentence."""

    def __init__(self, reason: str, message: str, path: Optional[str] = None):
        self.reason = reason
        self.message = message
        self.path = path
        super().__init__(f"{path}: {message}" if path else message)


class FileError(Error, OSError):
    """The file is missing or cannot be read or written."""


class FormatError(Error):
    """The file is not an image zriq reads (or not a 24-bit BMP where one is needed)."""


class ImageTooSmallError(Error):
    """The image is smaller than 640 x 480 pixels."""


class ChartNotFoundError(Error):
    """The image shows no chart: no reference bar of plausible size."""


class NoMemoryError(Error, MemoryError):
    """An allocation failed."""


class RetouchError(Error):
    """The photograph could not be retouched and rewritten; it is unchanged."""


class InvalidArgumentError(Error, ValueError):
    """An argument zriq cannot use: an array of the wrong shape or type, a bad option."""


_ERRORS = {
    "file_missing": FileError,
    "file_unreadable": FileError,
    "file_unwritable": FileError,
    "same_file": InvalidArgumentError,
    "not_supported_bmp": FormatError,
    "unsupported_format": FormatError,
    "image_too_small": ImageTooSmallError,
    "no_chart": ChartNotFoundError,
    "no_bar": ChartNotFoundError,
    "bar_implausible": ChartNotFoundError,
    "out_of_memory": NoMemoryError,
    "retouch_failed": RetouchError,
    "invalid_argument": InvalidArgumentError,
}


def _raise(reason: str, message: str, path: Optional[str] = None):
    raise _ERRORS.get(reason, Error)(reason, message, path)


GROUPS = ("upright", "quarter_turned", "diagonal")


@dataclasses.dataclass(frozen=True)
class Report:
    """What one measurement found."""

    width: int
    height: int
    values: Tuple[Optional[int], Optional[int], Optional[int]]
    flags: Tuple[str, ...] = ()
    bar: Optional[Dict[str, Any]] = None
    wedges: Tuple[Dict[str, Any], ...] = ()
    source: Optional[str] = None

    @property
    def upright(self) -> Optional[int]:
        return self.values[0]

    @property
    def quarter_turned(self) -> Optional[int]:
        return self.values[1]

    @property
    def diagonal(self) -> Optional[int]:
        return self.values[2]

    def to_dict(self) -> Dict[str, Any]:
        """A plain dictionary for json.dumps; values not measured are None (null)."""
        d = dataclasses.asdict(self)
        d["values"] = dict(zip(GROUPS, self.values))
        d["flags"] = list(self.flags)
        d["wedges"] = [dict(w) for w in self.wedges]
        return d


def _report(result: Dict[str, Any], source: Optional[str]) -> Report:
    if not result["ok"]:
        _raise(result["reason"], result["message"], source)
    values = tuple(v if v != 0 else None for v in result["values"])
    flags = tuple(f"{g}_not_measured" for g, v in zip(GROUPS, values) if v is None)
    return Report(
        width=result["width"],
        height=result["height"],
        values=values,
        flags=flags,
        source=source,
    )


def _is_bmp24(path: str) -> bool:
    with open(path, "rb") as f:
        head = f.read(30)
    return len(head) == 30 and head[:2] == b"BM" and head[28:30] == b"\x18\x00"


def _decode(path: str) -> np.ndarray:
    """Any format Pillow reads, EXIF orientation applied, as H x W x 3 RGB."""
    try:
        from PIL import Image, ImageOps, UnidentifiedImageError
    except ImportError:  # pragma: no cover - Pillow is a dependency of non-BMP input only
        _raise("unsupported_format", "not a 24-bit BMP, and Pillow is not installed", path)
    try:
        with Image.open(path) as im:
            im = ImageOps.exif_transpose(im)
            return np.asarray(im.convert("RGB"))
    except UnidentifiedImageError:
        _raise("unsupported_format", "not an image format zriq reads", path)
    except OSError as e:
        _raise("file_unreadable", f"cannot be decoded ({e})", path)


def _check_pixels(pixels: Any) -> np.ndarray:
    if not isinstance(pixels, np.ndarray):
        raise InvalidArgumentError(
            "invalid_argument",
            f"expected a path or a numpy array, got {type(pixels).__name__}",
        )
    if pixels.dtype != np.uint8:
        raise InvalidArgumentError(
            "invalid_argument",
            f"expected an array of dtype uint8 (8 bits per channel), got {pixels.dtype}",
        )
    if pixels.ndim != 3 or pixels.shape[2] != 3:
        raise InvalidArgumentError(
            "invalid_argument",
            f"expected an array of shape (height, width, 3), got {pixels.shape}",
        )
    return np.ascontiguousarray(pixels)


def measure(source, bgr: bool = False) -> Report:
    """Measures a chart photograph.

    ``source`` is a path (a 24-bit BMP is read by the library itself; JPEG, PNG, TIFF and
    other formats are decoded with Pillow) or a numpy array of shape (height, width, 3) and
    dtype uint8, RGB or, with ``bgr=True``, B G R. Raises a zriq.Error subclass on failure.
    """
    if isinstance(source, (str, bytes, os.PathLike)):
        path = os.fsdecode(source)
        if not os.path.exists(path):
            _raise("file_missing", "no such file", path)
        if os.path.isdir(path):
            _raise("file_unreadable", "is a directory", path)
        try:
            bmp = _is_bmp24(path)
        except OSError as e:
            _raise("file_unreadable", f"cannot be read ({e.strerror})", path)
        if bmp and os.access(path, os.W_OK):
            return _report(_zriq.measure_file(path), path)
        return _report(_zriq.measure_pixels(_decode(path), False), path)
    return _report(_zriq.measure_pixels(_check_pixels(source), bgr), None)


def optimize(path, out=None, in_place: bool = False) -> str:
    """Retouches a 24-bit BMP chart photograph so its wedges read as better resolved.

    With ``out`` the result goes to that file and ``path`` stays as it is; with
    ``in_place=True`` the file itself is rewritten. On failure every file is byte for byte
    as it was. Returns the path written.
    """
    path = os.fsdecode(path)
    if (out is None) == (not in_place):
        raise InvalidArgumentError(
            "invalid_argument", "give either out= or in_place=True (not both)"
        )
    if not os.path.exists(path):
        _raise("file_missing", "no such file", path)
    if not _is_bmp24(path):
        _raise("not_supported_bmp", "only an uncompressed 24-bit BMP can be retouched", path)
    if in_place:
        rc = _zriq.optimize(path)
        target = path
    else:
        target = os.fsdecode(out)
        if os.path.exists(target) and os.path.samefile(path, target):
            _raise("same_file", f"the output {target} is the input file", path)
        # Retouched on a copy beside the output, which replaces it only when complete.
        fd, tmp = tempfile.mkstemp(prefix=".zriq-", dir=os.path.dirname(target) or ".")
        try:
            with open(path, "rb") as src, os.fdopen(fd, "wb") as dst:
                while chunk := src.read(1 << 20):
                    dst.write(chunk)
            rc = _zriq.optimize(tmp)
            if rc == 0:
                os.replace(tmp, target)
        finally:
            if os.path.exists(tmp):
                os.remove(tmp)
    if rc == 359:
        _raise("out_of_memory", "out of memory; the file is unchanged", path)
    if rc != 0:
        _raise(
            "retouch_failed",
            f"no chart found or the file could not be retouched (code {rc}); "
            "the file is unchanged",
            path,
        )
    return target


def render(
    width: int = 1920,
    height: int = 1080,
    blur: float = 0.0,
    noise: float = 0.0,
    scale: float = 1.0,
    seed: int = 1,
    cast: Tuple[float, float, float] = (1.0, 1.0, 1.0),
    out=None,
) -> Tuple[np.ndarray, Dict[str, Any]]:
    """Draws a synthetic chart photograph, as ``zriq render`` does.

    Returns ``(pixels, truth)``: an H x W x 3 uint8 RGB array and the layout drawn (the
    bar, and per wedge its region, start row and the resolution drawn over its scale). With
    ``out`` the picture is also stored there (BMP by the library's writer, any other
    extension through Pillow).
    """
    for name, value in (("width", width), ("height", height), ("seed", seed)):
        if not isinstance(value, (int, np.integer)) or not 0 <= value <= 0xFFFFFFFF:
            raise InvalidArgumentError(
                "invalid_argument", f"{name} must be an integer from 0 to 4294967295"
            )
    try:
        numbers = [float(v) for v in (blur, noise, scale, *cast)]
    except (TypeError, ValueError):
        raise InvalidArgumentError(
            "invalid_argument", "blur, noise, scale and the three cast gains are numbers"
        ) from None
    if len(numbers) != 6:
        raise InvalidArgumentError("invalid_argument", "cast takes three channel gains")
    try:
        pixels, truth = _zriq.render(int(width), int(height), numbers[0], numbers[1],
                                     numbers[2], int(seed), *numbers[3:])
    except ValueError as e:  # outside the renderer's range, with its reason
        raise InvalidArgumentError("invalid_argument", str(e)) from None
    if out is not None:
        out = os.fsdecode(out)
        if out.lower().endswith(".bmp"):
            _zriq.save_bmp(out, pixels)
        else:
            from PIL import Image

            Image.fromarray(pixels).save(out)
    return pixels, truth
