"""Helpers shared by the build-time generators."""

import os


def write_if_changed(path, text):
    """Writes text to path unless it already holds exactly that, so that the
    build does not see a generated file change when its contents did not."""
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
