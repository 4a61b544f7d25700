"""The tool's version: the project's, as the build or the top-level CMakeLists.txt gives it."""

import os
import re


def _version():
    if os.environ.get("ORVANWL_VERSION"):
        return os.environ["ORVANWL_VERSION"]
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "CMakeLists.txt")
    try:
        with open(top, encoding="utf-8") as f:
            m = re.search(r"project\(orvanwl VERSION ([0-9.]+)", f.read())
        if m:
            return m.group(1)
    except OSError:
        pass
    return "unknown"


VERSION = _version()
