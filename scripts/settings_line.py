#!/usr/bin/python3
"""Prints the one line every build shows: the settings it uses, each marked
"(default)" when it was not given.

usage (from the repository's root):
  python3 -m scripts.settings_line VENDOR_SETTINGS_JSON [--cd-dir DIR]

The values are those the build was configured with (the vendor-settings.json
beside setup.exe); a setting counts as given when its variable is set and
not empty in the environment, as make and the release script hand them on.
"""
import argparse
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FIELDS = [
    # (variable, key in the JSON, label)
    ("VARNOKE_PRODUCT_NAME", "product_name", "product"),
    ("VARNOKE_INF_NAME", "inf_name", "install file"),
    ("VARNOKE_SUPPORT_EMAIL", "support_email", "support address"),
    ("VARNOKE_ICON", "icon", "icon"),
    ("VARNOKE_ARCH", "arch", "architecture"),
]
# Settings shown only when given: without them the program has no version
# details, no manifest and the one English notice.
OPTIONAL_FIELDS = [
    ("VARNOKE_VERSION", "version", "version"),
    ("VARNOKE_COMPANY", "company", "company"),
    ("VARNOKE_DESCRIPTION", "description", "description"),
    ("VARNOKE_COPYRIGHT", "copyright", "copyright"),
    ("VARNOKE_MANIFEST", "manifest", "manifest"),
    ("VARNOKE_NOTICES", "notices", "notices"),
]


def shown(value):
    """A path inside the repository relative to it, as the documentation names it."""
    if os.path.isabs(value) and os.path.commonpath([ROOT, value]) == ROOT:
        return os.path.relpath(value, ROOT)
    return value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("settings_json")
    parser.add_argument("--cd-dir")
    args = parser.parse_args()
    with open(args.settings_json) as f:
        values = json.load(f)
    parts = []
    for variable, key, label in FIELDS:
        given = bool(os.environ.get(variable))
        parts.append(f"{label} {shown(values.get(key, ''))}{'' if given else ' (default)'}")
    for variable, key, label in OPTIONAL_FIELDS:
        if os.environ.get(variable):
            parts.append(f"{label} {shown(values.get(key, ''))}")
    if args.cd_dir is not None:
        given = bool(os.environ.get("VARNOKE_CD_DIR"))
        parts.append(f"setup folder {args.cd_dir}{'' if given else ' (default)'}")
    print("==> settings: " + ", ".join(parts), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
