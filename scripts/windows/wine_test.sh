#!/usr/bin/env bash
# Runs one program of the Windows build under wine, for CTest and for the build steps
# that run a program of the tree (CMAKE_CROSSCOMPILING_EMULATOR):
#   wine_test.sh <wine prefix folder> <dependency prefix> <program.exe> [args...]
# The prefix has no display (wine_test_setup). The program gets Qt's "minimal"
# platform unless QT_QPA_PLATFORM says otherwise: the Windows Qt of the dependency
# cache has the "windows" and "minimal" plugins, not "offscreen" (the test mains' own
# default), and "windows" would need a display. Qt's messages go to standard error,
# not to the debugger's channel. Wine hands no QT_* variable of Linux to a Windows
# program: WINEQT_<name> becomes QT_<name> there. The exit code is the program's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine_env.sh"
wine_test_setup "$1" "$2"
shift 2
export WINEQT_QPA_PLATFORM="${QT_QPA_PLATFORM:-minimal}" WINEQT_FORCE_STDERR_LOGGING=1
wine_run "$@"
