#pragma once

#include "core/theme/reader_theme_preset.h"

#include <QIcon>

// A round swatch of the preset's page and accent colours, for theme choices.
QIcon readerThemePresetIcon(const ReaderThemePreset &preset);
