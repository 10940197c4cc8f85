"""python -m tolvi: the tolvi command line."""

import sys

from ._cli import main

sys.exit(main())
