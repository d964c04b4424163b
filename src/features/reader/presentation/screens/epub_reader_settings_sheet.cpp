// The reader screen's layout settings sheet: a card that slides up from the
// bottom of the reading area and stays until it is closed.

#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "features/reader/data/services/reader_settings_manager.h"
#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"
#include "features/reader/presentation/widgets/panels/reader_settings_sheet.h"
#include "services/theme_manager.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPropertyAnimation>
#include <QShortcut>

#include <algorithm>

namespace {

constexpr int kSlideMs = 250;
constexpr int kMaxSheetWidth = 640;

// The sheet's place at the bottom of its host, 16 in from the edges.
QRect sheetGeometry(const QWidget *host, const QWidget *sheet)
{
    const int margin = ReaderSettingsSheet::kMargin;
    const int width = std::max(0, std::min(host->width() - 2 * margin, kMaxSheetWidth));
    const int height = std::min(sheet->sizeHint().height(), std::max(0, host->height() - 2 * margin));
    return QRect((host->width() - width) / 2, host->height() - margin - height, width, height);
}

// Keeps the sheet at the bottom of its host when the host is resized.
class SheetPlacer : public QObject
{
public:
    SheetPlacer(QWidget *host, QWidget *sheet)
        : QObject(sheet)
        , _host(host)
        , _sheet(sheet)
    {
        host->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _host && event->type() == QEvent::Resize)
            _sheet->setGeometry(sheetGeometry(_host, _sheet));
        return false;
    }

private:
    QWidget *_host;
    QWidget *_sheet;
};

} // namespace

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
    if (_settingsSheet) {
        _settingsSheet->raise();
        return;
    }
    QWidget *host = _readingSurface ? _readingSurface.data() : static_cast<QWidget *>(this);
    auto *sheet = new ReaderSettingsSheet(_context.readerSettingsManager(), _context.themeManager(),
                                          QStringLiteral("ReaderSettingsSheet"), _hidesWritingModeChoice(), host);
    _settingsSheet = sheet;
    new SheetPlacer(host, sheet);
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), sheet, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, &EPUBReader::_hideSettings);

    const QRect target = sheetGeometry(host, sheet);
    sheet->setGeometry(target.translated(0, target.height() + ReaderSettingsSheet::kMargin));
    sheet->show();
    sheet->raise();
    auto *slide = new QPropertyAnimation(sheet, "pos", sheet);
    slide->setDuration(kSlideMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(sheet->pos());
    slide->setEndValue(target.topLeft());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void EPUBReader::_hideSettings()
{
    if (!_settingsSheet)
        return;
    QWidget *sheet = _settingsSheet;
    _settingsSheet = nullptr;
    auto *slide = new QPropertyAnimation(sheet, "pos", sheet);
    slide->setDuration(kSlideMs);
    slide->setEasingCurve(QEasingCurve::InCubic);
    slide->setStartValue(sheet->pos());
    slide->setEndValue(QPoint(sheet->x(), sheet->y() + sheet->height() + ReaderSettingsSheet::kMargin));
    connect(slide, &QPropertyAnimation::finished, sheet, &QObject::deleteLater);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

ReaderSettingsSheet *EPUBReader::settingsSheet() const
{
    return _settingsSheet.data();
}
