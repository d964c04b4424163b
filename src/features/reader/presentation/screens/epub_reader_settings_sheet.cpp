// The reader screen's layout settings sheet: a card that slides up from the
// bottom of the reading area and stays until it is closed.

#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/reader_bottom_sheet_slide.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "services/theme_manager.h"

#include <QPointer>

// An English book that is neither shown nor detected as vertical gives true, while a Japanese or
// Chinese one gives false whatever was detected.
bool EPUBReader::_hidesWritingModeChoice() const
{
    if (!_book)
        return true;
    if (_isJapaneseLanguage(_book->language) || _isChineseLanguage(_book->language) || _isVerticalMode())
        return false;
    return _detectedWritingMode() != ReaderSettingsManager::kVertical;
}

void EPUBReader::_showSettings()
{
    // At most one sheet is tracked, so a repeated call only brings the open one to the front.
    if (_settingsSheet) {
        _settingsSheet->raise();
        return;
    }
    QWidget *host = _readingSurface ? _readingSurface.data() : static_cast<QWidget *>(this);
    auto *sheet = new ReaderSettingsSheet(_context.readerSettingsManager(), _context.themeManager(),
                                          QStringLiteral("ReaderSettingsSheet"), _hidesWritingModeChoice(), host);
    _settingsSheet = sheet;
    ReaderBottomSheetSlide::slideIn(host, sheet);
    // The Escape callback can outlive the reader, so it holds a guarded pointer that turns null on
    // destruction instead of a raw this.
    QPointer<EPUBReader> self(this);
    ReaderBottomSheetSlide::closeOnEscape(host, sheet, [self] {
        if (self)
            self->_hideSettings();
    });
}

void EPUBReader::_hideSettings()
{
    if (!_settingsSheet)
        return;
    QWidget *sheet = _settingsSheet;
    // Cleared before the slide starts, so a toggle during the animation opens a new sheet and a
    // second hide returns early; the local pointer keeps the old one reachable.
    _settingsSheet = nullptr;
    ReaderBottomSheetSlide::slideOut(sheet);
}

void EPUBReader::_toggleSettings()
{
    if (_settingsSheet)
        _hideSettings();
    else
        _showSettings();
}

ReaderSettingsSheet *EPUBReader::settingsSheet() const
{
    return _settingsSheet.data();
}
