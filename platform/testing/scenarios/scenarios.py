#!/usr/bin/env python3
"""The user stories, each a few lines on the harness, gathered from their modules: scenarios.py
STORY runs one."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import main  # noqa: E402

# Each module holds the stories of one part of the suite, with its own STORIES.
MODULES = ("start_stories", "song_edit_stories", "import_stories", "export_stories", "station_stories",
           "sound_stories", "sync_stories", "disc_stories", "backup_stories", "job_stories", "writer_stories",
           "desktop_stories", "value_stories", "closing_stories", "lock_stories")

STORIES = {}
for module in MODULES:
    STORIES.update(__import__(module).STORIES)

if __name__ == "__main__":
    sys.exit(main(STORIES, sys.argv))
