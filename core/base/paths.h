#pragma once
// Where the program keeps its files: everything lives directly under one base
// folder ("C:\Orvalis" on Windows, $HOME/Orvalis elsewhere).
#include <filesystem>

namespace orvalis {

std::filesystem::path BASE_DIR();         // base folder
std::filesystem::path DATA_DIR();         // base / "data"
std::filesystem::path WAV_ARCHIVE_DIR();  // base / "enregistrements"
std::filesystem::path config_path();      // base / "config.json"
std::filesystem::path models_dir();       // base / "models"

// Test and demo seam: moves the whole tree under another base folder. Call it on
// the UI thread before anything reads a path (or between tests).
void set_base_dir_for_tests(const std::filesystem::path& base);

}  // namespace orvalis
