#pragma once
// The test bench and WAV archive tabs of the main window: their builders (hooks
// of the main window) and the refreshes the startup chain calls.
#include "core/base/paths.h"
#include "gui/consultations/cases_tab_host.h"

namespace orvalis {

class WindowServices;
class TestBenchTab;
class WavArchiveTab;

// What the tabs need of the window, taken from its services: status line,
// journal, toasts, copy, bringing the test page forward, and message boxes over
// the window.
CasesTabHost cases_tab_host(WindowServices& window);

// Fill the test and WAV pages; the test tab first (the WAV tab hands over to it).
// The tabs live as long as the window.
void build_test_tab(WindowServices& window, const Storage& storage);
void build_wav_tab(WindowServices& window, const Storage& storage);

// The tabs of the current window (nullptr before they are built or once the
// window is gone).
TestBenchTab* test_bench_tab();
WavArchiveTab* wav_archive_tab();

// The list refreshes of the startup chain; nothing happens without the tabs.
void _test_refresh_list();
void _wav_refresh();

}  // namespace orvalis
