"""The short torture run inside the real Pd (tests/host/torture_pd.py): every signal
object of this build, the rate and block configurations shared out among them, with
fuzzed messages while it runs."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import torture_pd  # noqa: E402


if __name__ == "__main__":
    sys.exit(torture_pd.main([]))
