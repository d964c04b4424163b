#pragma once

// The settings screen's tabs by index, for code that opens the screen through
// WindowServices::showSettingsScreen without including it (SettingsScreen::Tab
// holds the same values).
namespace SettingsTab {
enum : int { general = 0, ui = 1, tts = 2, ai = 3, dictionary = 4, account = 5, about = 6 };
}
