/*
 * Shows the dictionaries of one language in a modal dialog where they can be downloaded, deleted
 * and switched on or off. _loadData fetches the list, _loadDownloadedStates fills the downloaded
 * and enabled maps, and _rebuild draws from these members, one slot widget per dictionary. While a
 * download reports progress, _rebuildRow replaces the content of that slot alone. The actions are
 * coroutines that can outlast the dialog, so they hold a QPointer to it and test it after waiting;
 * the manager has to outlive them all.
 */
#include "features/lookup/dictionary_options_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_download_end.h"
#include "language/dictionary/dictionary_progress_notifier.h"
#include "language/dictionary/dictionary_manager.h"
#include "shared/widgets/download_progress_row.h"
#include "core/utils/signal_waiter.h"
#include "features/books/book_cloud_download.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/scheme_colors.h"
#include "shared/widgets/write_failure_notice.h"
#include "shared/widgets/setting_save_failure.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Writes a colour for a style sheet. Alpha is given on Qt's scale of 0 to 255, so an opacity of
// 0.6 is written as 153. The opacity replaces whatever alpha the ARGB value had.
QString colorName(quint32 argb, double opacity = 1.0)
{
    QColor color = QColor::fromRgba(argb);
    color.setAlphaF(opacity);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

DictionaryOptionsDialog::DictionaryOptionsDialog(DictionaryManager &manager, DetectedLanguage language,
                                                 bool closeWhenReady, QWidget *parent)
    : QDialog(parent)
    , _manager(manager)
    , _language(language)
    , _closeWhenReady(closeWhenReady)
{
    setObjectName(QStringLiteral("dictionaryOptionsDialog"));
    setModal(true);
    // 85 % of the window, at most 440 × 500.
    const int windowWidth = parent && parent->window() ? parent->window()->width() : 440;
    // A window 1000 wide gives 850, cut to 440; one 400 wide gives 340; one 200 wide gives 170,
    // raised to 240. Without a parent the assumed 440 gives 374.
    setFixedWidth(qMin(440, qMax(240, int(windowWidth * 0.85))));
    setMaximumHeight(500);
    setStyleSheet(QStringLiteral("QDialog#dictionaryOptionsDialog { border-radius: 16px; }"));

    // The dialog's own frame: over a page of the same surface colour, and
    // without a frame from the window manager, its edge was nowhere to be
    // seen and it seemed to cut the page's text.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("dictionaryOptionsFrame"));
    ThemedStyle::set(card, QStringLiteral("QFrame#dictionaryOptionsFrame { border: 1px solid {outline}; }"));
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(displayName(language) + QStringLiteral(" Dictionaries"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    // The close button answers false, whereas reject gives no answer at all.
    connect(close, &QToolButton::clicked, this, [this] { _finish(false); });
    titleRow->addWidget(title, 1);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    auto *subtitle = new QLabel(QStringLiteral("Download dictionaries and toggle which ones are used during lookup."),
                                this);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    _body = new QVBoxLayout(content);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(8);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Gives the dialog a body at once; _loadData runs on past the constructor and draws it again
    // when the states are known.
    _rebuild();
    _loadData();
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

// Opens the dialog without blocking and resumes when it finishes. The result is empty if the
// dialog was destroyed meanwhile, for instance together with its parent.
QCoro::Task<std::optional<bool>> DictionaryOptionsDialog::show(QWidget *parent, DictionaryManager &manager,
                                                               DetectedLanguage language, bool closeWhenReady)
{
    QPointer<DictionaryOptionsDialog> dialog = new DictionaryOptionsDialog(manager, language, closeWhenReady, parent);
    // The dialog has to survive its own closing, because the result is read from it afterwards; it
    // is deleted by hand below.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    std::optional<bool> result;
    if (dialog) {
        result = dialog->result();
        dialog->deleteLater();
    }
    co_return result;
}

// QDialog calls this for Escape and for closing the window, so both end without an answer.
void DictionaryOptionsDialog::reject()
{
    _finish(std::nullopt);
}

void DictionaryOptionsDialog::_finish(std::optional<bool> result)
{
    // Stored before done, which emits finished: code waiting for that signal may run inside the
    // call. False and no answer both become Rejected.
    _result = result;
    done(result == true ? QDialog::Accepted : QDialog::Rejected);
}

QCoro::Task<> DictionaryOptionsDialog::_loadData()
{
    QPointer<DictionaryOptionsDialog> self(this);
    // Taken before the first wait, so that the manager can be reached later without going through
    // a dialog that may be gone.
    DictionaryManager *manager = &_manager;
    co_await manager->loadResources();
    if (!self)
        co_return;
    // Has to be set before the next call, which reads the states of exactly these dictionaries.
    _dictionaries = manager->getDictionariesForLanguage(_language);
    co_await _loadDownloadedStates();
}

// Reads the state of each dictionary from the manager and then redraws everything. It also serves
// as the refresh after a download or a deletion. An empty list goes straight to the redraw, which
// then shows the placeholder.
QCoro::Task<> DictionaryOptionsDialog::_loadDownloadedStates()
{
    QPointer<DictionaryOptionsDialog> self(this);
    DictionaryManager *manager = &_manager;
    // A copy, because the loop waits between its steps and the member could be replaced in the
    // meantime.
    const QList<AppDictionary> dictionaries = _dictionaries;
    QHash<QString, bool> downloaded;
    QHash<QString, bool> enabled;
    for (const AppDictionary &dictionary : dictionaries) {
        const AppDictionary current = dictionary;
        const bool isDownloaded = co_await manager->isDictionaryDownloaded(current);
        if (!self)
            co_return;
        const bool isEnabled = co_await manager->isDictionaryEnabled(current);
        if (!self)
            co_return;
        downloaded.insert(current.id, isDownloaded);
        enabled.insert(current.id, isEnabled);
    }
    // Both maps are collected locally and stored together, so a redraw during the loop never sees
    // half of the new states.
    _downloaded = downloaded;
    _enabled = enabled;
    _loading = false;
    _rebuild();
}

// Empties the body and builds it again for one of three cases: still loading, no dictionaries, or
// one slot per dictionary. Rows are filled by _rebuildRow, so a full redraw and a progress update
// share the same code.
void DictionaryOptionsDialog::_rebuild()
{
    while (QLayoutItem *item = _body->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Gone from view now; deleted later, as its own signal may be running.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which must be deleted here; that does not delete its
        // widget. The final stretch is an item without a widget.
        delete item;
    }
    // The slots are about to be deleted, so their pointers must not be found any more.
    _rowSlots.clear();
    if (_loading) {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("loading"));
        box->setFixedHeight(150);
        auto *layout = new QVBoxLayout(box);
        auto *spinner = new QProgressBar(box);
        // Equal minimum and maximum turn the bar into a busy indicator, as the length of the load
        // is not known.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(120);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        _body->addWidget(box);
    } else if (_dictionaries.isEmpty()) {
        _body->addWidget(_buildNoDictionariesPlaceholder());
    } else {
        for (const AppDictionary &dictionary : _dictionaries) {
            // A fixed holder for the row: its content can be replaced without moving the row or
            // touching its neighbours.
            auto *slot = new QWidget;
            slot->setObjectName(QStringLiteral("row_") + dictionary.id);
            auto *slotLayout = new QVBoxLayout(slot);
            slotLayout->setContentsMargins(0, 0, 0, 0);
            _rowSlots.insert(dictionary.id, slot);
            _body->addWidget(slot);
            DictionaryProgressNotifier *notifier = _manager.getProgressNotifier(dictionary.id);
            // The slot is the context of these connections, so they end when it is deleted and do
            // not pile up with each rebuild. A change to an empty value redraws nothing here; the
            // end of a download is handled by the connection below.
            connect(notifier, &DictionaryProgressNotifier::changed, slot, [this, notifier, id = dictionary.id] {
                if (notifier->value())
                    _rebuildRow(id);
            });
            // A download an earlier dialog started ends here too: the row
            // shows what is on the device, not the state read at opening.
            connect(notifier, &DictionaryProgressNotifier::ended, slot, [this] { _loadDownloadedStates(); });
            _rebuildRow(dictionary.id);
        }
    }
    _body->addStretch(1);
    emit rebuilt();
}

void DictionaryOptionsDialog::_rebuildRow(const QString &id)
{
    QWidget *slot = _rowSlots.value(id);
    // A progress signal or a delayed redraw can name a row that no longer exists; an unknown id is
    // ignored.
    if (!slot)
        return;
    const auto found = std::find_if(_dictionaries.cbegin(), _dictionaries.cend(),
                                    [&id](const AppDictionary &d) { return d.id == id; });
    if (found == _dictionaries.cend())
        return;
    // The cast holds because _rebuild gives each slot a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(slot->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Gone from view now; deleted later, as its own signal may be running.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    layout->addWidget(_buildRow(*found));
    emit rebuilt();
}

// Builds the row as a snapshot of the maps and of the current progress; nothing in it updates by
// itself, so each change needs a new row. The row is returned without a parent and belongs to the
// slot once it is added to its layout.
QWidget *DictionaryOptionsDialog::_buildRow(const AppDictionary &dictionary)
{
    const bool downloaded = _downloaded.value(dictionary.id, false);
    // A dictionary without a stored switch counts as enabled, but only when it is downloaded:
    // absent from both maps means not downloaded and so not enabled.
    const bool enabled = downloaded && _enabled.value(dictionary.id, true);
    // Without a download address the row offers no download, even if the dictionary is marked as
    // available.
    const bool available = dictionary.isAvailable && !dictionary.downloadUrl.isEmpty();
    const std::optional<DownloadProgressInfo> progress = _manager.getProgressNotifier(dictionary.id)->value();
    const bool downloading = progress.has_value();

    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("dictionaryRow"));
    // An enabled row wears the dictionary accent; a disabled one the theme's faint outline.
    ThemedStyle::set(row, QStringLiteral("QFrame#dictionaryRow { border: 1px solid %1; border-radius: 12px; }")
                              .arg(enabled ? colorName(accentColor, 0.6) : QStringLiteral("{onSurface/0.16}")));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(12, 10, 12, 10);
    auto *line = new QHBoxLayout;
    column->addLayout(line);

    if (downloaded) {
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("enabledCheckBox"));
        // Set before toggled is connected; otherwise building a ticked row would itself store the
        // setting.
        check->setChecked(_enabled.value(dictionary.id, true));
        // Ticked in the dictionary accent through the palette: a style sheet
        // that paints the indicator replaces the style's box, tick and all.
        const QColor accent = QColor::fromRgba(accentColor);
        QPalette palette = check->palette();
        palette.setColor(QPalette::Highlight, accent);
        // The tick is black or white, whichever stands out more against the accent; black wins a
        // tie.
        palette.setColor(QPalette::HighlightedText,
                         SchemeColors::contrastRatio(accent, Qt::black) >= SchemeColors::contrastRatio(accent, Qt::white)
                             ? QColor(Qt::black)
                             : QColor(Qt::white));
        check->setPalette(palette);
        // The dictionary is captured by value, since the list it came from can be replaced while
        // the row is still in view.
        connect(check, &QCheckBox::toggled, this,
                [this, dictionary](bool value) { _toggleEnabled(dictionary, value); });
        line->addWidget(check, 0, Qt::AlignTop);
    }

    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(dictionary.name, row);
    name->setObjectName(QStringLiteral("name"));
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    texts->addWidget(name);
    auto *sizes = new QLabel(AppLocalizations::ofOrEnglish(this).dictionarySizeInfo(
                                 bookFileSizeText(dictionary.downloadSizeBytes),
                                 bookFileSizeText(dictionary.extractedSizeBytes)),
                             row);
    sizes->setObjectName(QStringLiteral("sizes"));
    sizes->setStyleSheet(QStringLiteral("font-size: 11px;"));
    texts->addWidget(sizes);
    // A downloaded dictionary gets no such notice even if it can no longer be fetched, because it
    // can still be used and deleted.
    if (!available && !downloaded) {
        auto *unavailable = new QLabel(QStringLiteral("Not available now"), row);
        unavailable->setObjectName(QStringLiteral("notAvailable"));
        unavailable->setStyleSheet(
            QStringLiteral("font-weight: 700; color: %1;").arg(colorName(unavailableColor)));
        texts->addWidget(unavailable);
    }
    line->addLayout(texts, 1);

    // A running download comes first, so the row then offers neither a second download nor a
    // deletion. A dictionary that is neither downloaded nor available gets no button.
    if (downloading) {
        auto *spinner = new QProgressBar(row);
        spinner->setObjectName(QStringLiteral("rowSpinner"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(20, 6);
        line->addWidget(spinner, 0, Qt::AlignVCenter);
    } else if (downloaded) {
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("deleteButton"));
        remove->setToolTip(QStringLiteral("Delete Dictionary"));
        remove->setText(QStringLiteral("🗑"));
        remove->setAutoRaise(true);
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(deleteColor)));
        connect(remove, &QToolButton::clicked, this, [this, dictionary] { _deleteDict(dictionary); });
        line->addWidget(remove);
    } else if (available) {
        auto *download = new QToolButton(row);
        download->setObjectName(QStringLiteral("downloadButton"));
        download->setToolTip(QStringLiteral("Download Dictionary"));
        download->setText(QStringLiteral("⬇"));
        download->setAutoRaise(true);
        download->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(accentColor)));
        connect(download, &QToolButton::clicked, this, [this, dictionary] { _startDownload(dictionary); });
        line->addWidget(download);
    }
    // The progress holds a value only in this case, so it may be read only here.
    if (downloading)
        column->addWidget(new DownloadProgressRow(*progress, DownloadProgressRow::Style::dialog, row));
    return row;
}

// Stands in for the rows when the manager knows no dictionary for the language. It has no parent
// until _rebuild adds it to the body.
QWidget *DictionaryOptionsDialog::_buildNoDictionariesPlaceholder()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("placeholder"));
    ThemedStyle::set(box, QStringLiteral("QFrame#placeholder { border: 1px solid {onSurface/0.18}; border-radius: 12px; }"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 24, 16, 24);
    auto *icon = new QLabel(box);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    auto *heading = new QLabel(QStringLiteral("Not available now"), box);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    auto *text = new QLabel(QStringLiteral("Offline dictionary for ") + displayName(_language)
                                + QStringLiteral(" is not configured yet. It will be released in a future version."),
                            box);
    text->setObjectName(QStringLiteral("placeholderText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(icon);
    column->addWidget(heading);
    column->addWidget(text);
    return box;
}

// Downloads, unpacks and opens one dictionary, then closes the dialog or refreshes the rows. The
// dictionary is passed by value because each progress step replaces the row, and with it the
// button whose handler holds the original.
QCoro::Task<> DictionaryOptionsDialog::_startDownload(AppDictionary dictionary)
{
    QPointer<DictionaryOptionsDialog> self(this);
    DictionaryManager *manager = &_manager;
    QString failure;
    std::optional<WriteFailure> writeFailure;
    try {
        DictionaryDownloadOutcome outcome;
        DictionaryDownloadEnd end;
        end.download = manager->downloadAndExtract(dictionary);
        // The outcome is a local that the wait fills through this pointer, so it has to stay alive
        // until co_await returns.
        end.outcome = &outcome;
        co_await end;
        // Copied out, as the outcome itself ends with the try block while the notice is shown
        // after it.
        writeFailure = outcome.writeFailure;
        // A failed outcome is raised as an exception so that it meets the errors of opening the
        // dictionary in one handler. The text goes out as UTF-8 and is read back as UTF-8, so
        // accented characters survive.
        if (!outcome.ok)
            throw std::runtime_error(
                (outcome.error.isEmpty() ? QStringLiteral("Download was cancelled.") : outcome.error).toStdString());
        // Opened before success is reported, so a dictionary that cannot be opened counts as a
        // failed download.
        co_await manager->ensureInitialized(dictionary);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // With the dialog gone there is nobody to tell; the download itself has already run to its
    // end.
    if (!self)
        co_return;
    if (!failure.isNull()) {
        // A disk that cannot take it is said in plain words.
        if (writeFailure)
            WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).installFailedDictionary(), *writeFailure);
        else
            CopyableSnackBar::show(this, QStringLiteral("Download failed: ") + failure, QColor::fromRgba(deleteColor));
        co_return;
    }
    // When the dialog was opened on behalf of a look-up, one ready dictionary is enough and the
    // caller receives true.
    if (_closeWhenReady) {
        _finish(true);
        co_return;
    }
    co_await _loadDownloadedStates();
}

// Asks whether to delete, through the confirmDelete function if one is set, otherwise with a
// message box. The reference stays valid across the waits because _deleteDict keeps its own copy
// while it waits for the answer.
QCoro::Task<bool> DictionaryOptionsDialog::_askDelete(const AppDictionary &dictionary)
{
    if (confirmDelete) {
        QCoro::Task<bool> asking = confirmDelete(dictionary);
        const bool answer = co_await asking;
        co_return answer;
    }
    // The box is a child of this dialog and can be destroyed with it; the weak pointer then turns
    // the answer into no.
    QPointer<QMessageBox> box = new QMessageBox(this);
    box->setWindowTitle(QStringLiteral("Delete Dictionary?"));
    box->setText(QStringLiteral("Delete Dictionary?"));
    box->setInformativeText(QStringLiteral("Are you sure you want to delete ") + dictionary.name
                            + QStringLiteral(" to free up space?"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(deleteColor)));
    box->open();
    co_await SignalWaiter<QDialog, int>{box.data(), &QDialog::finished};
    // Only the Delete button itself confirms; Cancel or Escape leaves another button, or none, as
    // the clicked one.
    const bool confirmed = box && box->clickedButton() == remove;
    if (box)
        box->deleteLater();
    co_return confirmed;
}

// Asks first, then deletes, then reads the states again.
QCoro::Task<> DictionaryOptionsDialog::_deleteDict(AppDictionary dictionary)
{
    QPointer<DictionaryOptionsDialog> self(this);
    const bool confirmed = co_await _askDelete(dictionary);
    // The dialog may have gone while the question was open, in which case nothing is deleted.
    if (!self || !confirmed)
        co_return;
    DictionaryManager *manager = &_manager;
    QString failure;
    try {
        co_await manager->deleteDictionary(dictionary);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull())
        CopyableSnackBar::show(this, failure, QColor::fromRgba(deleteColor));
    // Also done after a failure, so the rows show what the manager reports rather than what the
    // deletion was meant to achieve.
    co_await _loadDownloadedStates();
}

// Stores the switch first and changes the map only on success. The row is redrawn either way, so
// after a failure the checkbox returns to the old value: it was unticked by the user, but the map
// still says enabled and the new row is ticked again.
QCoro::Task<> DictionaryOptionsDialog::_toggleEnabled(AppDictionary dictionary, bool value)
{
    QPointer<DictionaryOptionsDialog> self(this);
    DictionaryManager *manager = &_manager;
    // Failure is a returned value here, not an exception: an empty optional means the setting was
    // stored.
    const std::optional<WriteFailure> failure = co_await manager->setDictionaryEnabled(dictionary, value);
    if (!self)
        co_return;
    // A switch that could not be stored shows the stored state again.
    if (failure)
        SettingSaveFailure::tell(this, *failure);
    else
        _enabled.insert(dictionary.id, value);
    // The row's border follows; later, so the checkbox is not deleted in its own signal.
    QTimer::singleShot(0, this, [this, id = dictionary.id] { _rebuildRow(id); });
}
