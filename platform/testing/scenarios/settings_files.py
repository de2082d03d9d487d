"""The settings files a story writes before it starts a program."""
import os


def ini_set(path, section, values):
    """Sets keys of one section of a Windows settings file, as the program writes it."""
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    at = next((i for i, line in enumerate(lines) if line.strip().lower() == f"[{section.lower()}]"), None)
    if at is None:
        lines += [f"[{section}]"]
        at = len(lines) - 1
    lines = [line for line in lines if line.split("=")[0] not in values or not line.strip()]
    at = next(i for i, line in enumerate(lines) if line.strip().lower() == f"[{section.lower()}]")
    lines[at + 1:at + 1] = [f"{k}={v}" for k, v in values.items()]
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
