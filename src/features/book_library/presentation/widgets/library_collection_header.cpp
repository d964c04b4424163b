/*
 * Lays out a title row whose optional parts depend on what the constructor was given. Both
 * constructors end in _build, which adds a back button only if there is a callback and an image
 * only if there is a path; backButton() and icon() return null for parts left out. After that,
 * changeEvent calls _refresh to renew the back button's tooltip and icon.
 */
#include "features/book_library/presentation/widgets/library_collection_header.h"

#include "features/books/book_actions_support.h"
#include "features/book_library/presentation/widgets/library_asset_icon.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

LibraryCollectionHeader::LibraryCollectionHeader(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    _build(title, QString());
}

LibraryCollectionHeader::LibraryCollectionHeader(const QString &title, const QString &imagePath,
                                                 std::function<void()> back, QWidget *parent)
    : QWidget(parent)
    , _onBack(std::move(back))
{
    _build(title, imagePath);
}

void LibraryCollectionHeader::_build(const QString &title, const QString &imagePath)
{
    setObjectName(QStringLiteral("LibraryCollectionHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    if (_onBack) {
        _back = new QToolButton(this);
        _back->setObjectName(QStringLiteral("collectionBackButton"));
        _back->setAutoRaise(true);
        _back->setIconSize(QSize(22, 22));
        _back->setCursor(Qt::PointingHandCursor);
        // The button calls the stored callback; the header itself does no navigation.
        connect(_back, &QToolButton::clicked, this, [this] {
            if (_onBack)
                _onBack();
        });
        row->addWidget(_back);
    }
    if (!imagePath.isEmpty()) {
        _icon = new LibraryAssetIcon(imagePath, 28, this);
        row->addWidget(_icon);
    }
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("collectionHeaderTitle"));
    QFont font = _title->font();
    // The title is smaller, 20 instead of 24 pixels, when it shares the row with a back button.
    font.setPixelSize(_onBack ? 20 : 24);
    font.setBold(true);
    _title->setFont(font);
    // The stretch gives the title the remaining width, keeping the other parts at the left.
    row->addWidget(_title, 1);
    _refresh();
}

QString LibraryCollectionHeader::title() const
{
    return _title->text();
}

void LibraryCollectionHeader::setTitle(const QString &title)
{
    _title->setText(title);
}

void LibraryCollectionHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ParentChange)
        _refresh();
}

void LibraryCollectionHeader::_refresh()
{
    // Without a back button there is nothing to renew. The title is the caller's text, so a
    // language change leaves it as it is until setTitle is called.
    if (!_back)
        return;
    _back->setToolTip(BookActionsSupport::textsOf(this).back());
    _back->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ChevronLeft, 22, SchemeColors::of(this).onSurface));
}
