"""python -m tolvi: the tolvi command line."""

import sys

from .cli import main

sys.exit(main())
