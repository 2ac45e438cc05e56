"""Measure the visual resolution of a camera from photographs of the resolution chart.

    >>> import zriq
    >>> report = zriq.measure("photo.jpg")          # a path, or an H x W x 3 uint8 array
    >>> report.frame["turn_degrees_clockwise"]      # the finder's framing (find=False: None)
    0
    >>> report.values                                # lines per picture height
    (1041, 1041, 982)                                # upright, quarter-turned, diagonal
    >>> zriq.optimize("chart.bmp", out="retouched.bmp")
    >>> pixels, truth = zriq.render(blur=1.2)        # a synthetic chart and its layout

A value is None where neither wedge of its group could be read. Every failure raises a
subclass of zriq.Error with the reason as a stable name (``err.reason``) and a sentence
(``err.message``). The library releases the interpreter lock while it works, so threads
measure in parallel.
"""

import copy
import json
import os
from typing import Any, Dict, Optional, Tuple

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
    "csv_header",
    "measure_csv",
    "sfr",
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


# Every reason a measurement or a retouch can end with, by the error it raises.
_ERRORS = {
    "file_not_found": FileError,
    "not_writable": FileError,
    "cannot_open": FileError,
    "not_a_bmp": FormatError,
    "not_24_bit": FormatError,
    "bad_bmp_size": FormatError,
    "rows_missing": FormatError,
    "image_too_large": FormatError,
    "decode_failed": FormatError,
    "image_too_small": ImageTooSmallError,
    "image_too_narrow": ImageTooSmallError,
    "no_reference_bar": ChartNotFoundError,
    "bar_implausible_size": ChartNotFoundError,
    "anchor_outside_image": ChartNotFoundError,
    "chart_not_found": ChartNotFoundError,
    "no_group_read": ChartNotFoundError,
    "out_of_memory": NoMemoryError,
    "bad_argument": InvalidArgumentError,
    "invalid_argument": InvalidArgumentError,
    "same_file": InvalidArgumentError,
    "retouch_failed": RetouchError,
    "output_not_written": FileError,
    "analysis_failed": Error,
}


def _raise(reason: str, message: str, path: Optional[str] = None):
    raise _ERRORS.get(reason, Error)(reason, message, path)


GROUPS = ("upright", "quarter", "diagonal")


class Report:
    """What one measurement found: the JSON object of ``zriq measure --json`` for the file.

    ``values`` holds the three resolutions in lines per picture height (upright, quarter-
    turned, diagonal), None for a group not measured; ``flags`` what a reader must know of
    them (``not_measured``, ``lower_bound``, ``above_sampling_limit``, ``small_chart``);
    ``bar`` the reference bar and ``wedges`` the six wedges with the tracker's rows, the
    readout's decision, and the modulation reading (``verdict``, ``verdict_reason``,
    ``modulation_limit``, ``modulation``: [reading, relative modulation] pairs). ``verdicts``,
    ``verdict_reasons`` and ``modulation_limits`` give the same per group (``confirmed``,
    ``lower_bound``, ``disputed``, ``not_measured``), ``modulation_threshold`` the threshold
    the limits were found at. ``to_dict()`` gives the whole object.
    """

    __slots__ = ("_d",)

    def __init__(self, d: Dict[str, Any]):
        self._d = d

    values = property(lambda self: tuple(self._d["values"][g] for g in GROUPS))
    upright = property(lambda self: self._d["values"]["upright"])
    quarter = property(lambda self: self._d["values"]["quarter"])
    diagonal = property(lambda self: self._d["values"]["diagonal"])
    flags = property(lambda self: tuple(self._d["flags"]))
    group_flags = property(
        lambda self: {g["name"]: tuple(g["flags"]) for g in self._d["groups"]})
    bar = property(lambda self: self._d["bar"])
    # How the finder framed the chart (None when it did not run) and its advice for the
    # set-up, a list of sentences.
    frame = property(lambda self: self._d.get("frame"))
    advice = property(lambda self: list(self._d.get("advice", [])))
    wedges = property(lambda self: tuple(self._d["wedges"]))
    groups = property(lambda self: tuple(self._d["groups"]))
    verdicts = property(lambda self: {g["name"]: g["verdict"] for g in self._d["groups"]})
    verdict_reasons = property(
        lambda self: {g["name"]: g["verdict_reason"] for g in self._d["groups"]})
    modulation_limits = property(
        lambda self: {g["name"]: g["modulation_limit"] for g in self._d["groups"]})
    modulation_threshold = property(lambda self: self._d["modulation_threshold"])
    width = property(lambda self: self._d["width"])
    height = property(lambda self: self._d["height"])
    source = property(lambda self: self._d["source"])
    file = property(lambda self: self._d["file"])
    # With limits= (as `zriq measure --limits`): whether the file passed (None without
    # limits), per group, the sentences of what failed, and the unit's serial (None without
    # limits, or when the limits' pattern does not match the file name).
    passed = property(lambda self: self._d.get("pass"))
    group_pass = property(
        lambda self: ({g["name"]: g.get("pass") for g in self._d["groups"]}
                      if "pass" in self._d else None))
    limit_failures = property(lambda self: list(self._d.get("limit_failures", [])))
    serial = property(lambda self: self._d.get("serial"))
    # With pixel_pitch= (as `--pixel-pitch`): the values in line pairs per millimetre on the
    # sensor (None without a pitch; per group ``value_lp_mm`` in ``groups``).
    values_lp_mm = property(
        lambda self: (tuple(self._d["values_lp_mm"][g] for g in GROUPS)
                      if "values_lp_mm" in self._d else None))

    def to_dict(self) -> Dict[str, Any]:
        """A copy of the report as plain dicts and lists, for json.dumps."""
        return copy.deepcopy(self._d)

    def __repr__(self) -> str:
        flags = f", flags={list(self.flags)}" if self.flags else ""
        return f"<zriq.Report {self.file or 'array'}: values={self.values}{flags}>"


def _report(text: str, array: bool, path: Optional[str] = None) -> Report:
    d = json.loads(text)
    if array:
        d["file"] = None
    elif path is not None:
        d["file"] = path  # the name as given, also where its bytes are not UTF-8
    if d["result"] != "measured":
        _raise(d["reason"], d["message"], d["file"])
    return Report(d)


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
    # The size before any copy: a small view (a broadcast) may stand for gigabytes.
    height, width = int(pixels.shape[0]), int(pixels.shape[1])
    if width * 3 > 0xFFFFFFFF or height * width * 3 > 0xFFFFFFFF:
        raise FormatError(
            "image_too_large",
            f"The image holds more than 4 GiB of pixels ({width} x {height}); nothing was copied.",
        )
    return np.ascontiguousarray(pixels)


def _path_bytes(path) -> bytes:
    """A path as the operating system takes it (os.fsencode); a NUL byte is refused."""
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise InvalidArgumentError("invalid_argument", f"the path {path!r} holds a NUL byte")
    return raw


def _station(limits, serial, pixel_pitch):
    """The checked limits=, serial= and pixel_pitch= of measure(), for _zriq.station; None
    when none is given."""
    if limits is None and serial is None and pixel_pitch is None:
        return None
    pitch = 0.0
    if pixel_pitch is not None:
        try:
            pitch = float(pixel_pitch)
        except (TypeError, ValueError):
            pitch = -1.0
        if not 0.01 <= pitch <= 1000.0:  # zriq's --pixel-pitch range
            raise InvalidArgumentError(
                "invalid_argument",
                f"pixel_pitch is in micrometres, from 0.01 to 1000; got {pixel_pitch!r}")
    if serial is not None and not isinstance(serial, str):
        raise InvalidArgumentError(
            "invalid_argument", f"serial is a string, got {type(serial).__name__}")
    if serial is not None and limits is None:
        raise InvalidArgumentError("invalid_argument", "serial needs limits")
    if limits is None:
        return (False, b"", False, "", "", pitch)
    if isinstance(limits, dict):
        name = "limits"
        try:
            source, is_text = json.dumps(limits, allow_nan=False).encode(), True
        except (TypeError, ValueError) as e:
            raise InvalidArgumentError(
                "invalid_argument", f"limits is not valid JSON: {e}") from None
    elif isinstance(limits, (str, bytes, os.PathLike)):
        source, is_text = _path_bytes(limits), False
        name = os.fsdecode(source)
    else:
        raise InvalidArgumentError(
            "invalid_argument",
            f"limits is a dict or the path of a limits file, got {type(limits).__name__}")
    try:
        needs_pitch = _zriq.check_limits(source, is_text, name)
    except ValueError as e:  # zriq's sentence for the limits it refuses
        raise InvalidArgumentError("invalid_argument", str(e)) from None
    if needs_pitch and pixel_pitch is None:
        raise InvalidArgumentError(
            "invalid_argument", f"{name} has limits in lp/mm; give pixel_pitch")
    return (True, source, is_text, name, serial or "", pitch)


def _with_station(text: str, station, path: bytes = b"") -> str:
    if station is None:
        return text
    with_limits, source, is_text, name, serial, pitch = station
    try:
        return _zriq.station(text, with_limits, source, is_text, name, serial, path, pitch)
    except ValueError as e:  # a limits file changed since it was checked
        raise InvalidArgumentError("invalid_argument", str(e)) from None


def measure(source, bgr: bool = False, threshold: Optional[float] = None,
            level: bool = True, find: Optional[bool] = None, limits=None,
            serial: Optional[str] = None, pixel_pitch: Optional[float] = None,
            regions=None) -> Report:
    """Measures a chart photograph.

    ``source`` is a path, read as ``zriq measure`` reads it (a writable 24-bit BMP by the
    library itself; JPEG with its EXIF orientation, PNG, TIFF, PNM and other BMPs
    decoded into memory), or a numpy array of shape (height, width, 3) and dtype uint8, RGB
    or, with ``bgr=True``, B G R. ``threshold``: the relative modulation (above 0, below 1)
    below which a wedge's lines count as faded; None for the library's default (0.07).
    Raises a zriq.Error subclass when there are no values.

    ``find``: whether the chart is looked for first, at any quarter turn and smaller than
    the frame (``Report.frame`` says how it was framed, ``Report.advice`` what to change at
    the set-up). None, the default, finds as ``zriq measure`` does: in an array and in every
    file but a writable 24-bit BMP, which is read as it stands. True finds in every input
    (``zriq measure --find``); False reads every input as it stands, unturned and uncropped.
    ``level=False`` never resamples a photograph the finder reads (``zriq measure
    --no-level``): no levelled or exposure-normalised frame.

    ``limits``: pass or fail as ``zriq measure --limits``, a dict in the form of its limits
    file or the path of one (``Report.passed``, ``group_pass``, ``limit_failures``,
    ``serial``); ``serial`` names the unit (``--serial``; default: from the file name by the
    limits' ``serial_pattern``). ``pixel_pitch``: the sensor's pixel pitch in micrometres
    (``--pixel-pitch``), for ``Report.values_lp_mm``. Limits zriq refuses raise
    InvalidArgumentError with its sentence, before anything is measured.

    ``regions`` (a path only): the six wedges' regions given by hand instead of locating the
    chart, as ``zriq measure --regions``: a dict {"regions": [...], "bar": {...}} or the
    path of such a JSON file. The report then has ``regions_given``; a bad file or a region
    outside the picture raises InvalidArgumentError.
    """
    t = 0.0
    if threshold is not None:
        t = float(threshold)
        if not 0.0 < t < 1.0:
            raise InvalidArgumentError(
                "invalid_argument", f"threshold must lie between 0 and 1, got {threshold!r}")
    if find is not None and not isinstance(find, (bool, np.bool_)):
        raise InvalidArgumentError(
            "invalid_argument", f"find is None, True or False, got {find!r}")
    station = _station(limits, serial, pixel_pitch)
    given = ""
    if regions is not None:
        if not isinstance(source, (str, bytes, os.PathLike)):
            raise InvalidArgumentError("invalid_argument", "regions= is given with a path only")
        if isinstance(regions, dict):
            given = json.dumps(regions)
        else:
            with open(regions, "rb") as f:
                given = f.read().decode("utf-8", errors="replace")
    if isinstance(source, (str, bytes, os.PathLike)):
        raw = _path_bytes(source)
        how = 2 if find is None else int(bool(find))  # 2: unless a writable 24-bit BMP
        try:
            text = _zriq.measure_file(raw, t, bool(level), how, given)
        except ValueError as e:
            if not given:
                raise
            raise InvalidArgumentError("invalid_argument", str(e)) from None
        return _report(_with_station(text, station, raw), False, os.fsdecode(raw))
    pixels = _check_pixels(source)
    text = _zriq.measure_pixels(pixels, bool(bgr), t, find is None or bool(find), bool(level))
    return _report(_with_station(text, station), True)


def optimize(path, out=None, in_place: bool = False) -> str:
    """Retouches a 24-bit BMP chart photograph so its wedges read as better resolved.

    With ``out`` the result goes to that file and ``path`` stays as it is; with
    ``in_place=True`` the file itself is rewritten. On failure every file is byte for byte
    as it was. Returns the path written.
    """
    raw = _path_bytes(path)
    path = os.fsdecode(raw)
    if (out is None) == (not in_place):
        raise InvalidArgumentError(
            "invalid_argument", "give either out= or in_place=True (not both)"
        )
    if in_place:
        rc, reason, message = _zriq.optimize(raw)
        if rc == 359:
            reason, message = "out_of_memory", "Memory ran out."
        if rc != 0:
            _raise(reason, f"{message} The file is unchanged.", path)
        return path
    # The tool's own way (zriq optimize IN -o OUT): a copy retouched beside OUT, renamed
    # onto it only when complete; IN is only read.
    out_raw = _path_bytes(out)
    code, reason, message = _zriq.optimize_to(raw, out_raw)
    if code != 0:
        _raise(reason, message, path)
    return os.fsdecode(out_raw)


def render(
    width: int = 1920,
    height: int = 1080,
    blur: float = 0.0,
    noise: float = 0.0,
    scale: float = 1.0,
    seed: int = 1,
    cast: Tuple[float, float, float] = (1.0, 1.0, 1.0),
    out=None,
    slanted: bool = False,
) -> Tuple[np.ndarray, Dict[str, Any]]:
    """Draws a synthetic chart photograph, as ``zriq render`` does.

    Returns ``(pixels, truth)``: an H x W x 3 uint8 RGB array and the layout drawn (the
    bar's edges, and per wedge the image corners of its lines and the resolution printed where
    they begin and over its scale). With
    ``out`` the picture is also stored there (BMP by the library's writer, any other
    extension through Pillow). ``slanted=True`` turns the corner squares 5 degrees (as
    ``zriq render --slanted``), slanted edges for ``sfr``.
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
                                     numbers[2], int(seed), *numbers[3:], bool(slanted))
    except ValueError as e:  # outside the renderer's range, with its reason
        raise InvalidArgumentError("invalid_argument", str(e)) from None
    if out is not None:
        out = os.fsdecode(_path_bytes(out))
        if out.lower().endswith(".bmp"):
            _zriq.save_bmp(out, pixels)
        else:
            from PIL import Image

            Image.fromarray(pixels).save(out)
    return pixels, truth


def csv_header() -> bytes:
    """The header row of ``zriq measure --csv`` (with units, CRLF-terminated)."""
    return _zriq.csv_header()


def measure_csv(path) -> bytes:
    """Measures the file at ``path`` as ``zriq measure`` does and returns its CSV record,
    byte for byte the row ``zriq measure --csv`` writes for it (a file that cannot be
    measured gives its row with the reason; nothing is raised)."""
    return _zriq.measure_file_csv(os.fsdecode(path))


def _rois(roi):
    """None, one (x, y, width, height) or a list of them, as lists of four integers."""
    if roi is None:
        return []
    try:
        single = all(isinstance(v, (int, np.integer)) for v in roi)
    except TypeError:
        single = False
    items = [roi] if single else roi
    out = []
    for r in items:
        try:
            vals = [int(v) for v in r]
            ok = len(vals) == 4 and all(v == w for v, w in zip(vals, r))
        except (TypeError, ValueError):
            ok = False
        if not ok or not all(0 <= v <= 0xFFFFFFFF for v in vals) or vals[2] < 1 or vals[3] < 1:
            raise InvalidArgumentError(
                "invalid_argument",
                f"a region is (x, y, width, height) in whole pixels, width and height at least 1;"
                f" got {r!r}",
            )
        out.append(vals)
    return out


def sfr(source, roi=None, gamma: Optional[float] = None, find: bool = True,
        bgr: bool = False) -> Dict[str, Any]:
    """Measures slanted edges, as ``zriq sfr`` does: MTF50, MTF10, MTF50P and the curve.

    ``source`` is a path (decoded as ``zriq sfr`` decodes it) or an H x W x 3 uint8 array
    (RGB, or B G R with ``bgr=True``). ``roi`` is one region ``(x, y, width, height)`` or a
    list of them; without it the chart is found (at any quarter turn and size unless
    ``find=False``) and its slanted edges laid out from its reference bar. ``gamma`` is the
    file's encoding gamma (1: linear); None decodes by the sRGB curve.

    Returns a dict: ``source`` ("chart" or "roi"), ``chart`` (the bar it was found from, or
    None), ``edges``: per edge a dict with ``name``, ``region``, ``result``, ``usable``,
    ``angle``, ``contrast``, ``mtf50`` (cycles per pixel), ``mtf50_lw_ph``, ``mtf10``,
    ``mtf50p``, ``warnings`` and the curve as arrays ``frequency`` (cycles per pixel) and
    ``sfr``. Raises ChartNotFoundError when no chart is found, FormatError or FileError for a
    file that cannot be read.
    """
    rois = _rois(roi)
    if gamma is None:
        g = 0.0
    else:
        try:
            g = float(gamma)
        except (TypeError, ValueError):
            g = -1.0
        if not 0.1 <= g <= 10.0:
            raise InvalidArgumentError("invalid_argument", "gamma must lie in 0.1 to 10")
    if isinstance(source, (str, bytes, os.PathLike)):
        path = os.fsdecode(source)
        if not os.path.exists(path):
            _raise("file_not_found", "There is no file at this path.", path)
        error, result = _zriq.sfr_file(path, rois, g, bool(find))
        if error:
            _raise("decode_failed", f"The picture cannot be decoded: {error}.", path)
    else:
        path = None
        result = _zriq.sfr_pixels(_check_pixels(source), bool(bgr), rois, g, bool(find))
    chart = result["chart"]
    if chart is not None and not chart["found"]:
        _raise(chart["result"], chart["message"], path)
    result["file"] = path
    return result
