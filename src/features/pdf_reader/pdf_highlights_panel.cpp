/*
 * Shows a book's PDF highlights as a scrolling list with a heading for each page, and lets the
 * user open, annotate or delete them. The store is the only source: _rebuild() reads it, sorts the
 * result and makes all rows anew, at the start, on each revisionChanged and on a palette change. A
 * tile's tap goes to the callback given by the owner, while its menu leads to _editNote() or
 * _delete(). Those two write to the store and leave the rows alone, so the list changes only when
 * the store signals. Menus and dialogs open without blocking, which is why their handlers hold
 * copies of the highlight or its id and a guarded pointer to the panel.
 */
#include "features/pdf_reader/pdf_highlights_panel.h"

#include "shared/widgets/annotation_text_block.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_locators.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/highlight_dialogs.h"
#include "features/reader_chrome/reader_panel_tap_row.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "shared/widgets/material_glyphs.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// The panel's texts in the window's language (English outside a scope).
struct PdfHighlightsTexts
{
    const AppLocalizations *l10n;
    // When no localizations are found for the widget, l10n is null and each text falls back to its
    // English literal.
    explicit PdfHighlightsTexts(const QWidget *w) : l10n(AppLocalizations::of(w)) {}
#define QV_TEXT(name, english)                                                                                        \
    QString name() const { return l10n ? l10n->name() : QStringLiteral(english); }
    QV_TEXT(noHighlightsYet, "No highlights yet")
    QV_TEXT(noteEditTitle, "Edit Note")
    QV_TEXT(menuDelete, "Delete")
#undef QV_TEXT
};

// The colour of a highlight: 4 × 40 with rounded ends, 2 px below the top.
class PdfHighlightColorBar : public QWidget
{
public:
    PdfHighlightColorBar(quint32 argb, QWidget *parent) : QWidget(parent), _color(QColor::fromRgba(argb))
    {
        // The height is the 2 px gap above plus the 40 px bar, so the whole bar fits.
        setFixedSize(4, 42);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_color);
        painter.drawRoundedRect(QRectF(0, 2, 4, 40), 2, 2);
    }

private:
    QColor _color;
};

// A glyph that is also a button (the tile's menu), drawn without padding.
class PdfHighlightMenuGlyph : public QAbstractButton
{
public:
    PdfHighlightMenuGlyph(MaterialGlyphs::Glyph glyph, int size, QWidget *parent)
        : QAbstractButton(parent), _glyph(glyph), _size(size)
    {
        setCursor(Qt::PointingHandCursor);
        // The extra 8 px leave 4 on each side of the glyph for the hover circle and a larger click
        // area: size 18 gives a button of 26 x 26.
        setFixedSize(size + 8, size + 8);
        // Makes Qt repaint the button when the pointer enters or leaves; paintEvent() relies on
        // that for its underMouse() circle.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(SchemeColors::withOpacity(scheme.onSurface, 0.08));
            painter.drawEllipse(QRectF(rect()));
        }
        const QRectF box((width() - _size) / 2.0, (height() - _size) / 2.0, _size, _size);
        MaterialGlyphs::paint(painter, box, _glyph, scheme.onSurfaceVariant);
    }

private:
    MaterialGlyphs::Glyph _glyph;
    int _size;
};

void setPdfHighlightsTextColor(QWidget *widget, const QColor &color)
{
    // Works on a copy of the widget's palette, so the other colour roles keep their values.
    // WindowText is the role a QLabel draws its text with.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// An icon drawn by a glyph for a menu entry.
QIcon pdfHighlightMenuIcon(MaterialGlyphs::Glyph glyph, const QColor &color)
{
    return MaterialGlyphs::icon(glyph, 20, color);
}

} // namespace

PdfHighlightsPanel::PdfHighlightsPanel(const QString &bookUuid, std::function<void(const Highlight &)> onHighlightTap,
                                       HighlightManager &store, QWidget *parent)
    : QWidget(parent), _bookUuid(bookUuid), _onHighlightTap(std::move(onHighlightTap)), _store(store)
{
    setObjectName(QStringLiteral("PdfHighlightsPanel"));
    ReaderChromeStyle::applyThemePalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("pdfHighlightList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _body = new QWidget;
    _body->setAutoFillBackground(false);
    _list = new QVBoxLayout(_body);
    _list->setContentsMargins(0, 0, 0, 24);
    _list->setSpacing(0);
    // The stretch stays the last item and takes up the spare height, which keeps a short list at
    // the top.
    _list->addStretch(1);
    _scroll->setWidget(_body);
    column->addWidget(_scroll, 1);

    // The message shares the outer column with the scroll area, and _rebuild() shows exactly one
    // of the two.
    _emptyLabel = new QLabel(this);
    _emptyLabel->setObjectName(QStringLiteral("pdfHighlightEmptyMessage"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    _emptyLabel->setContentsMargins(24, 24, 24, 24);
    _emptyLabel->hide();
    column->addWidget(_emptyLabel, 1);

    connect(&_store, &HighlightManager::revisionChanged, this, &PdfHighlightsPanel::_onHighlightsChanged);
    // The first fill has to come last, as it uses the list layout, the scroll area and the empty
    // label made above.
    _rebuild();
}

// The sort is stable, so highlights that compare as equal in position keep the order in which the
// store returned them.
QList<Highlight> PdfHighlightsPanel::_sortedHighlights() const
{
    QList<Highlight> highlights = _store.getHighlights(QString::fromLatin1(kContentId), _bookUuid);
    std::stable_sort(highlights.begin(), highlights.end(), [](const Highlight &a, const Highlight &b) {
        return HighlightManager::compareHighlightsByPosition(a, b) < 0;
    });
    return highlights;
}

// A start node id that gives no page number counts as page 0, so such a highlight is still listed,
// under the heading "p. 0".
int PdfHighlightsPanel::pageOf(const Highlight &highlight)
{
    return pageNumberFromNodeId(highlight.startNodeId).value_or(0);
}

void PdfHighlightsPanel::_onHighlightsChanged()
{
    _rebuild();
}

// A palette change can arrive while the constructor is still running. As long as _emptyLabel is
// null nothing is rebuilt, because _rebuild() uses that label without a check.
void PdfHighlightsPanel::changeEvent(QEvent *event)
{
    // A theme change reaches the panel as a new palette; the rows take their
    // colours when they are built.
    if (event->type() == QEvent::PaletteChange && _emptyLabel)
        _rebuild();
    QWidget::changeEvent(event);
}

void PdfHighlightsPanel::_rebuild()
{
    // A tile may be in the middle of its own event (the tap or menu that led
    // here): the old rows go later.
    for (const QPointer<QWidget> &tile : std::as_const(_tiles))
        if (tile) {
            // Hidden at once, since a row that waits for its deletion would otherwise stay visible
            // and take up space beside the new ones.
            tile->hide();
            tile->deleteLater();
        }
    for (const QPointer<QLabel> &heading : std::as_const(_headings))
        if (heading) {
            heading->hide();
            heading->deleteLater();
        }
    // The lists are emptied before the early return below, so headings() and tiles() never report
    // rows of an earlier build.
    _tiles.clear();
    _headings.clear();

    // Read only after the old rows are put aside; from here on, the rows depend on nothing but the
    // store and the current colours.
    const QList<Highlight> highlights = _sortedHighlights();
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    if (highlights.isEmpty()) {
        _emptyLabel->setText(PdfHighlightsTexts(this).noHighlightsYet());
        setPdfHighlightsTextColor(_emptyLabel, scheme.onSurfaceVariant);
        _emptyLabel->show();
        _scroll->hide();
        return;
    }
    _emptyLabel->clear();
    _emptyLabel->hide();
    _scroll->show();
    // Rows go before the closing stretch.
    int at = 0;
    // Empty until the first highlight, so the first row always gets a heading, whatever its page
    // number.
    std::optional<int> previousPage;
    for (const Highlight &highlight : highlights) {
        const int page = pageOf(highlight);
        // Compares with the previous highlight only, so the grouping relies on the sort to keep a
        // page's highlights together. Pages 2, 2, 5 give the rows "p. 2", tile, tile, "p. 5", tile
        // at positions 0 to 4. Old rows not yet deleted are still in the layout and are pushed
        // behind these.
        if (!previousPage || *previousPage != page) {
            QLabel *heading = _buildHeading(page);
            _list->insertWidget(at++, heading);
            _headings.append(heading);
            previousPage = page;
        }
        QWidget *tile = _buildHighlightTile(highlight);
        _list->insertWidget(at++, tile);
        _tiles.append(tile);
    }
}

QLabel *PdfHighlightsPanel::_buildHeading(int page)
{
    auto *heading = new QLabel(QStringLiteral("p. ") + QString::number(page), _body);
    heading->setObjectName(QStringLiteral("pdfHighlightPageHeading"));
    heading->setContentsMargins(16, 16, 16, 4);
    QFont font = heading->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    heading->setFont(font);
    setPdfHighlightsTextColor(heading, ReaderChromeStyle::of(this).scheme.primary);
    return heading;
}

// The handlers keep a copy of the highlight as it was when the tile was built. A later change in
// the store reaches them through the new tile that _rebuild() makes, so code that alters
// highlights has to end in revisionChanged.
QWidget *PdfHighlightsPanel::_buildHighlightTile(const Highlight &highlight)
{
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    QPointer<PdfHighlightsPanel> self(this);
    auto *tile = new ReaderPanelTapRow(
        [self, highlight] {
            if (self && self->_onHighlightTap)
                self->_onHighlightTap(highlight);
        },
        0.04, _body);
    tile->setObjectName(QStringLiteral("pdfHighlightTile"));
    // Ties the tile to its highlight, so a tile can be matched to a record without reading its
    // texts.
    tile->setProperty("highlightId", highlight.id);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(0);
    row->addWidget(new PdfHighlightColorBar(highlight.color, tile), 0, Qt::AlignTop);
    row->addSpacing(10);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *text = new AnnotationTextBlock(tile);
    text->setObjectName(QStringLiteral("pdfHighlightText"));
    QFont body = font();
    body.setPixelSize(14);
    text->setTextFont(body);
    text->setColor(scheme.onSurface);
    text->setMaxLines(3);
    // A highlight stored without text still gets its tile, with an empty text block, so it can be
    // opened or deleted.
    text->setText(highlight.text.value_or(QString()));
    column->addWidget(text);
    const QString note = highlight.note.value_or(QString());
    // A missing note and an empty one are treated alike: no icon, no second text block and no
    // extra spacing.
    if (!note.isEmpty()) {
        column->addSpacing(4);
        auto *noteRow = new QHBoxLayout;
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(4);
        auto *icon = new QLabel(tile);
        icon->setObjectName(QStringLiteral("pdfHighlightNoteIcon"));
        icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::Note, 14, scheme.onSurfaceVariant));
        icon->setFixedSize(14, 14);
        noteRow->addWidget(icon, 0, Qt::AlignTop);
        auto *noteText = new AnnotationTextBlock(tile);
        noteText->setObjectName(QStringLiteral("pdfHighlightNote"));
        QFont small = font();
        small.setPixelSize(12);
        noteText->setTextFont(small, 1.3);
        noteText->setColor(scheme.onSurfaceVariant);
        noteText->setMaxLines(2);
        noteText->setText(note);
        noteRow->addWidget(noteText, 1);
        column->addLayout(noteRow);
    }
    row->addLayout(column, 1);

    auto *menu = new PdfHighlightMenuGlyph(MaterialGlyphs::MoreVert, 18, tile);
    menu->setObjectName(QStringLiteral("pdfHighlightMenuButton"));
    // The menu opens at the button's lower left corner. The plain menu pointer is valid here
    // because the button itself sends the signal, and the connection ends with it.
    connect(menu, &QAbstractButton::clicked, this, [self, highlight, menu] {
        if (self)
            self->_showMenu(highlight, menu->mapToGlobal(QPoint(0, menu->height())));
    });
    row->addWidget(menu, 0, Qt::AlignTop);
    return tile;
}

// The guarded pointers turn null if a row is deleted elsewhere, so such rows are left out. tiles()
// does the same.
QStringList PdfHighlightsPanel::headings() const
{
    QStringList texts;
    for (const QPointer<QLabel> &heading : _headings)
        if (heading)
            texts.append(heading->text());
    return texts;
}

QList<QWidget *> PdfHighlightsPanel::tiles() const
{
    QList<QWidget *> out;
    for (const QPointer<QWidget> &tile : _tiles)
        if (tile)
            out.append(tile);
    return out;
}

QString PdfHighlightsPanel::emptyMessage() const
{
    // isVisibleTo() asks whether the label would show if the panel did, so the message is also
    // reported while the panel itself is not on screen.
    return _emptyLabel->isVisibleTo(this) ? _emptyLabel->text() : QString();
}

QWidget *PdfHighlightsPanel::menuButtonOf(QWidget *tile) const
{
    // Finds the button by the object name that _buildHighlightTile() gives it, so both places have
    // to use the same name. A null tile gives null.
    return tile ? tile->findChild<QWidget *>(QStringLiteral("pdfHighlightMenuButton")) : nullptr;
}

// popup() returns at once, so the choice is handled later by the triggered handler. The menu
// deletes itself when it closes; a caller may use the returned pointer only until then.
QMenu *PdfHighlightsPanel::_showMenu(const Highlight &highlight, const QPoint &globalPosition)
{
    const PdfHighlightsTexts texts(this);
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pdfHighlightMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px 0 8px; }"));
    QAction *note =
        menu->addAction(pdfHighlightMenuIcon(MaterialGlyphs::Edit, scheme.onSurfaceVariant), texts.noteEditTitle());
    note->setObjectName(QStringLiteral("note"));
    // The entry is recognised by this data and not by its label, which changes with the language.
    // The handler below compares the same strings.
    note->setData(QStringLiteral("note"));
    QAction *remove =
        menu->addAction(pdfHighlightMenuIcon(MaterialGlyphs::Delete, HighlightDialogs::errorColors(this).first),
                        texts.menuDelete());
    remove->setObjectName(QStringLiteral("delete"));
    remove->setData(QStringLiteral("delete"));
    QPointer<PdfHighlightsPanel> self(this);
    connect(menu, &QMenu::triggered, this, [self, highlight](QAction *action) {
        if (!self)
            return;
        const QString value = action->data().toString();
        if (value == QLatin1String("note"))
            self->_editNote(highlight);
        else if (value == QLatin1String("delete"))
            self->_delete(highlight);
    });
    menu->popup(globalPosition);
    return menu;
}

// Asks first and removes only after the dialog is accepted. The dialog is returned while still
// open, so the highlight may still be in the store when this method ends.
QDialog *PdfHighlightsPanel::_delete(const Highlight &highlight)
{
    QDialog *dialog = HighlightDialogs::deleteHighlightDialog(this);
    QPointer<PdfHighlightsPanel> self(this);
    // The id is copied because the highlight reference need not last until the user answers.
    const QString id = highlight.id;
    // Only the raised button removes; Cancel and a dismissal reject.
    connect(dialog, &QDialog::accepted, this, [self, id] {
        if (!self)
            return;
        try {
            // On success nothing is updated here: the tile goes when the store's revisionChanged
            // leads to _rebuild().
            self->_store.removeHighlight(id, QString::fromLatin1(kContentId));
        } catch (const std::exception &e) {
            // The tile stays: the highlight is still stored.
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to delete highlight: ") + QString::fromUtf8(e.what());
            // The exception stops here, so it does not travel through Qt's signal delivery; the
            // user gets a notice and can try again from the same tile.
            WriteFailureNotice::show(self, AppLocalizations::ofOrEnglish(self).deleteFailedHighlight(), e);
        }
    });
    dialog->open();
    return dialog;
}

// Opens the dialog with the current note, or an empty field if there is none. Each attempt to
// accept runs the function below: no value means the note is dealt with, and a returned text is
// the reason the dialog stays open.
QDialog *PdfHighlightsPanel::_editNote(const Highlight &highlight)
{
    // Filled in by noteEditDialog(); the save function and the focus call below both need it.
    QPlainTextEdit *field = nullptr;
    QDialog *dialog = HighlightDialogs::noteEditDialog(this, highlight.note.value_or(QString()), &field);
    QPointer<PdfHighlightsPanel> self(this);
    const QString id = highlight.id;
    // The dialog closes only once the note is stored: a note that could not
    // be saved stays in its field, with the reason under it.
    HighlightDialogs::acceptWhen(dialog, [self, id, field]() -> std::optional<QString> {
        if (!self)
            return std::nullopt;
        // Blank text removes the note.
        const QString trimmed = field->toPlainText().trimmed();
        // Text of spaces only gives no value and clears the note, while "  abc " is stored as
        // "abc".
        const std::optional<QString> note = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        try {
            self->_store.updateHighlightNote(id, QString::fromLatin1(kContentId), note);
            return std::nullopt;
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to update note: ") + QString::fromUtf8(e.what());
            const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(self);
            // Saving a blank field is a removal, so its failure is worded as a failed deletion and
            // not as a failed save.
            const QString what = note ? l10n.saveFailedNote() : l10n.deleteFailedNote();
            // Worked out once, so that the notice and the text under the field name the same
            // cause.
            const WriteFailure failure = DatabaseError::writeFailureOf(e);
            WriteFailureNotice::show(self, what, failure);
            return WriteFailureNotice::text(what, failure, l10n);
        }
    });
    dialog->open();
    // The focus is set after the dialog is opened, so the user can type straight away.
    field->setFocus();
    return dialog;
}
