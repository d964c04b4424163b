#pragma once

// Brightness of a window's look: "light" uses the light theme, every other
// theme id the dark one.
enum class ThemeMode { light, dark };
