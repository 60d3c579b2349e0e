# SPDX-License-Identifier: GPL-2.0-or-later
# The README as installed in the documentation folder: its links to docs/ point beside it,
# where those files are installed, and the one page not installed (HACKING.md, for whoever
# changes the source) is named as in the source.
#   cmake -DIN=README.md -DOUT=installed/README.md -P installed_readme.cmake
file(READ ${IN} text)
string(REPLACE "[docs/HACKING.md](docs/HACKING.md)" "`docs/HACKING.md` in the source" text "${text}")
string(REPLACE "](docs/" "](" text "${text}")
file(WRITE ${OUT} "${text}")
