/*
 * Lists the dictionaries by language and lets the reader download or delete them. The constructor
 * draws the page and starts _loadDownloadedStates, which asks the manager for the catalogue and
 * the installed marks, stores them in one go and calls _rebuild. Retry, download and delete come
 * back to that same load, so the installed marks have one source. Progress takes a shorter path: a
 * notifier tick redraws a single entry through _rebuildEntry. The work runs in coroutines that can
 * outlast the page, so they hold weak pointers and test them after waiting, before touching
 * members.
 */
#include "features/settings/dictionary_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_download_end.h"
#include "language/dictionary/dictionary_progress_notifier.h"
#include "language/dictionary/dictionary_manager.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/download_progress_row.h"
#include "shared/settings_texts.h"
#include "core/utils/signal_waiter.h"
#include "features/books/book_cloud_download.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace {

// The opacity replaces whatever alpha the number carries, so the default gives a solid colour.
// Alpha is written on the scale of 0 to 255: an opacity of 0.15 becomes 38 and 0.6 becomes 153.
QString dictConfigRgba(quint32 argb, double opacity = 1.0)
{
    QColor color = QColor::fromRgba(argb);
    color.setAlphaF(opacity);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// Removes a layout's widgets. They are deleted later: the button whose
// click led here may still be inside its signal.
void dictConfigClear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden now; otherwise old and
            // new content would show together until then.
            widget->hide();
            widget->deleteLater();
        }
        // A nested layout has to be emptied before it is deleted with its item, because a layout
        // does not delete the widgets it arranges and they would stay on the page.
        if (QLayout *inner = item->layout())
            dictConfigClear(inner);
        delete item;
    }
}

// New widgets of a shown page would appear only in the next event-loop turn:
// show them with the rebuild.
void dictConfigShowItems(QLayout *layout)
{
    // A new widget counts as hidden too, so isHidden alone cannot tell it from one that was hidden
    // on purpose. The attribute is set only by an explicit show or hide, and widgets hidden that
    // way stay hidden.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget *widget = layout->itemAt(i)->widget();
            widget && !(widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden()))
            widget->show();
}

// For labels that lie on a section's header button: the mouse passes through them, so the button
// gets the click and the hover wherever the pointer is.
QLabel *dictConfigTransparentLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

DictionaryConfigView::DictionaryConfigView(DictionaryManager &manager, bool showHeader, QWidget *parent)
    : QWidget(parent)
    , _manager(manager)
    , _showHeader(showHeader)
{
    setObjectName(QStringLiteral("dictionaryConfigView"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(24, 24, 24, 24);
    _column->setSpacing(12);
    // Gives the page its first content while the load is waiting. The load is not awaited here; it
    // carries on by itself and rebuilds when it has its answers.
    _rebuild();
    _loadDownloadedStates();
}

// Section titles are written in the language they name. Both Chinese values share one title,
// though groupByLanguage keeps them as separate groups, and a language without a case here falls
// back to its detected name.
QString DictionaryConfigView::_languageFullName(DetectedLanguage language)
{
    switch (language) {
    case DetectedLanguage::english: return QStringLiteral("English");
    case DetectedLanguage::french: return QStringLiteral("Français");
    case DetectedLanguage::spanish: return QStringLiteral("Español");
    case DetectedLanguage::portuguese: return QStringLiteral("Português");
    case DetectedLanguage::german: return QStringLiteral("Deutsch");
    case DetectedLanguage::japanese: return QStringLiteral("日本語");
    case DetectedLanguage::chinese:
    case DetectedLanguage::chineseTraditional: return QStringLiteral("中文");
    case DetectedLanguage::korean: return QStringLiteral("한국어");
    case DetectedLanguage::russian: return QStringLiteral("Русский");
    case DetectedLanguage::arabic: return QStringLiteral("العربية");
    case DetectedLanguage::thai: return QStringLiteral("ไทย");
    case DetectedLanguage::hindi: return QStringLiteral("हिन्दी");
    default: return detectedLanguageName(language);
    }
}

// Groups stand in the order in which their language first appears, and dictionaries keep their
// order within a group: English 1, French 1, English 2 gives English with 1 and 2, then French
// with 1.
QList<DictionaryConfigView::LanguageGroup> DictionaryConfigView::groupByLanguage(const QList<AppDictionary> &catalogue)
{
    QList<LanguageGroup> groups;
    for (const AppDictionary &dictionary : catalogue) {
        // Unavailable dictionaries of these two languages are left out altogether. For other
        // languages they stay in the list, where _buildEntry marks them as coming soon.
        const bool hiddenWhenUnavailable =
            dictionary.language == DetectedLanguage::japanese || dictionary.language == DetectedLanguage::english;
        if (hiddenWhenUnavailable && !dictionary.isAvailable)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const LanguageGroup &g) { return g.first == dictionary.language; });
        if (group == groups.end())
            groups.append({dictionary.language, {dictionary}});
        else
            group->second.append(dictionary);
    }
    return groups;
}

// Changes the widgets already on the page instead of rebuilding it. The name goes into _expanded
// first, so that later rebuilds open the section again, and so that a call made before the section
// exists is still remembered.
void DictionaryConfigView::setExpanded(DetectedLanguage language, bool expanded)
{
    const QString name = detectedLanguageName(language);
    if (expanded)
        _expanded.insert(name);
    else
        _expanded.remove(name);
    // The object names are put together in _buildSection from the same language name, so prefix
    // and name must stay alike in both places.
    if (auto *body = findChild<QWidget *>(QStringLiteral("sectionBody_") + name))
        body->setVisible(expanded);
    if (auto *chevron = findChild<QLabel *>(QStringLiteral("sectionChevron_") + name))
        chevron->setPixmap(MaterialGlyphs::pixmap(expanded ? MaterialGlyphs::ExpandLess : MaterialGlyphs::ExpandMore,
                                                  20, AppTheme::of(this).colorScheme.onSurfaceVariant));
}

// Collects everything in local variables and stores it after the last wait, so a redraw in between
// still sees the complete earlier state. Several loads can be under way at once; each stores a
// full result, and the one that finishes last stays.
QCoro::Task<> DictionaryConfigView::_loadDownloadedStates()
{
    QPointer<DictionaryConfigView> self(this);
    // The window's manager may go before this view (a dialog deleted
    // later than its window): a late answer then finds neither.
    QPointer<DictionaryManager> manager(&_manager);
    co_await manager->loadResources();
    if (!self || !manager)
        co_return;
    // A copy, because the loop below waits between entries and the manager's list may change
    // meanwhile. The error text is taken at the same moment, so that the two belong together.
    const QList<AppDictionary> catalogue = manager->resources();
    const QString loadError = manager->loadError();
    QHash<QString, bool> downloaded;
    for (const AppDictionary &dictionary : catalogue) {
        const AppDictionary current = dictionary;
        const bool isDownloaded = co_await manager->isDictionaryDownloaded(current);
        // Tested after each answer, since the next round calls the manager again and the end of
        // the method writes to the view.
        if (!self || !manager)
            co_return;
        downloaded.insert(current.id, isDownloaded);
    }
    _downloaded = downloaded;
    _loadError = loadError;
    // The flags are cleared after a failed load too. The failure is told by _loadError, which
    // makes _rebuild show the notice with its retry button in place of the large spinner.
    _loading = false;
    _retrying = false;
    _rebuild();
}

QCoro::Task<> DictionaryConfigView::_retryLoad()
{
    // A second call during a running retry does nothing. The rebuild below draws the notice with
    // its spinner and a disabled button, and _loadDownloadedStates clears the flag at its end.
    if (_retrying)
        co_return;
    _retrying = true;
    _rebuild();
    co_await _loadDownloadedStates();
}

// Replaces the whole content of the page from the stored state. It emits rebuilt on both ways out,
// when the new widgets are in place and shown.
void DictionaryConfigView::_rebuild()
{
    dictConfigClear(_column);
    // Both maps are filled again by _buildSection. Left as they were, they would lead
    // _rebuildEntry to slots that are about to be deleted.
    _entrySlots.clear();
    _entries.clear();
    // Until the first load ends there is no catalogue to draw, so the spinner stands alone and
    // even the header waits.
    if (_loading) {
        auto *spinner = new ProgressSpinner(32, QColor::fromRgba(accentColor), this);
        spinner->setObjectName(QStringLiteral("loadingSpinner"));
        _column->addStretch(1);
        _column->addWidget(spinner, 0, Qt::AlignCenter);
        _column->addStretch(1);
        dictConfigShowItems(_column);
        emit rebuilt();
        return;
    }
    const AppLocalizations &texts = settingsTexts(this);
    if (_showHeader) {
        auto *title = new QLabel(texts.dictionaryTitle(), this);
        title->setObjectName(QStringLiteral("dictionaryHeaderTitle"));
        ThemedStyle::set(title, QStringLiteral("color: {onSurface}; font-size: 22px; font-weight: 700;"));
        auto *description = new QLabel(texts.dictionarySettingsDesc(), this);
        description->setObjectName(QStringLiteral("dictionaryHeaderDescription"));
        description->setWordWrap(true);
        ThemedStyle::set(description, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px;"));
        _column->addWidget(title);
        _column->addWidget(description);
        _column->addSpacing(8);
    }
    // A copy of its own, so the filter below takes nothing out of the manager's list.
    QList<AppDictionary> listed = _manager.resources();
    if (!_loadError.isEmpty()) {
        _column->addWidget(_buildLoadFailure());
        // A fallback catalogue may be stale: offer nothing from it for
        // download, only what is on the device or on its way.
        listed.removeIf([this](const AppDictionary &dictionary) {
            // With A installed, B downloading and C neither, A and B stay and C is dropped.
            return !_downloaded.value(dictionary.id, false) && !_manager.getProgressNotifier(dictionary.id)->value();
        });
    }
    const QList<LanguageGroup> groups = groupByLanguage(listed);
    // Only a failed load cuts the list down to what is installed or on its way, so only then is an
    // empty list explained with this message.
    if (groups.isEmpty() && !_loadError.isEmpty()) {
        auto *none = new QLabel(texts.dictionaryNoneInstalled(), this);
        none->setObjectName(QStringLiteral("noDictionariesInstalled"));
        none->setWordWrap(true);
        ThemedStyle::set(none, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px; padding: 8px;"));
        _column->addWidget(none);
    }
    for (const LanguageGroup &group : groups)
        _column->addWidget(_buildSection(group));
    _column->addStretch(1);
    dictConfigShowItems(_column);
    emit rebuilt();
}

// Draws the notice from _loadError and _retrying and returns it for the caller to place. It does
// not change later: when a retry starts or ends, the page is rebuilt with a new notice.
QWidget *DictionaryConfigView::_buildLoadFailure()
{
    const AppLocalizations &texts = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    auto *notice = new QWidget(this);
    notice->setObjectName(QStringLiteral("catalogueLoadNotice"));
    // Lets the plain widget paint the background and border of its style sheet. The rule is tied
    // to the object name, so the labels inside do not get a border of their own.
    notice->setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(notice, QStringLiteral("#catalogueLoadNotice { background: {errorContainer/0.1};"
                                            " border: 1px solid {error/0.2}; border-radius: 8px; }"));
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto *icon = new QLabel(notice);
    icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::CloudOff, 20, scheme.error));
    row->addWidget(icon, 0, Qt::AlignTop);
    // Plain words for the reader; the request and its reason, for a
    // report, wait behind the details toggle.
    auto *message = new QWidget(notice);
    auto *lines = new QVBoxLayout(message);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto *text = new QLabel(texts.dictionaryCatalogueUnavailable(), message);
    text->setObjectName(QStringLiteral("catalogueLoadFailure"));
    text->setWordWrap(true);
    ThemedStyle::set(text, QStringLiteral("color: {error}; font-size: 13px;"));
    lines->addWidget(text);
    auto *details = new _ExpandableDetailsWidget(_loadError, message);
    details->setObjectName(QStringLiteral("catalogueLoadDetails"));
    lines->addWidget(details);
    // The stretch gives the text all the spare width, and keeps spinner and button at the right
    // edge.
    row->addWidget(message, 1);
    if (_retrying) {
        auto *spinner = new ProgressSpinner(18, scheme.error, notice);
        spinner->setObjectName(QStringLiteral("catalogueRetrySpinner"));
        row->addWidget(spinner, 0, Qt::AlignVCenter);
    }
    auto *retry = new QPushButton(texts.retry(), notice);
    retry->setObjectName(QStringLiteral("catalogueRetryButton"));
    retry->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Refresh, 16, scheme.error));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setEnabled(!_retrying);
    ThemedStyle::set(retry, QStringLiteral("QPushButton { color: {error}; background: transparent;"
                                           " border: 1px solid {error/0.5}; border-radius: 8px; padding: 4px 12px;"
                                           " font-weight: 600; }"
                                           "QPushButton:hover { background: {error/0.08}; }"
                                           "QPushButton:disabled { color: {onSurfaceVariant};"
                                           " border-color: {outlineVariant}; }"));
    connect(retry, &QPushButton::clicked, this, [this] { _retryLoad(); });
    row->addWidget(retry, 0, Qt::AlignVCenter);
    return notice;
}

// Builds the header and the body with one slot for each dictionary. It also enters the slots in
// the maps and connects the progress notifiers, so a section has to come from here for its entries
// to follow a download.
QWidget *DictionaryConfigView::_buildSection(const LanguageGroup &group)
{
    const AppLocalizations &texts = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QString name = detectedLanguageName(group.first);
    // Taken from the remembered set, not from the old widgets, so an open section stays open
    // through a rebuild.
    const bool expanded = _expanded.contains(name);

    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("section_") + name);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // The header: the language's name, how many are installed, a chevron.
    auto *header = new QPushButton(section);
    header->setObjectName(QStringLiteral("sectionHeader_") + name);
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(header, QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"
                                            "QPushButton:hover { background: {onSurface/0.05}; border-radius: 8px; }"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 8, 8);
    auto *headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    auto *title = dictConfigTransparentLabel(_languageFullName(group.first), header);
    title->setObjectName(QStringLiteral("sectionTitle"));
    ThemedStyle::set(title, QStringLiteral("color: {onSurface}; font-size: 16px; font-weight: 700;"));
    // An id without a stored answer counts as not installed. Three dictionaries of which two are
    // installed pass 2 and 3 to the text.
    int installed = 0;
    for (const AppDictionary &dictionary : group.second)
        installed += _downloaded.value(dictionary.id, false) ? 1 : 0;
    auto *count = dictConfigTransparentLabel(texts.dictionaryDownloadedCount(installed, int(group.second.size())),
                                             header);
    count->setObjectName(QStringLiteral("sectionCount"));
    count->setProperty("highlighted", installed > 0);
    // Installed counts wear the dictionary accent, the same in every theme.
    ThemedStyle::set(count, installed > 0 ? QStringLiteral("color: %1; font-weight: 700; font-size: 13px;")
                                                .arg(QColor::fromRgba(accentColor).name())
                                          : QStringLiteral("color: {onSurfaceVariant}; font-size: 13px;"));
    headerTexts->addWidget(title);
    headerTexts->addWidget(count);
    headerRow->addLayout(headerTexts, 1);
    auto *chevron = dictConfigTransparentLabel(QString(), header);
    chevron->setObjectName(QStringLiteral("sectionChevron_") + name);
    chevron->setPixmap(MaterialGlyphs::pixmap(expanded ? MaterialGlyphs::ExpandLess : MaterialGlyphs::ExpandMore, 20,
                                              scheme.onSurfaceVariant));
    headerRow->addWidget(chevron, 0, Qt::AlignVCenter);
    // A button works out its size from its own text and icon and ignores a layout placed on it.
    // Without this height the two lines of text would be cut off.
    header->setMinimumHeight(headerRow->sizeHint().height());
    column->addWidget(header);

    auto *body = new QWidget(section);
    body->setObjectName(QStringLiteral("sectionBody_") + name);
    auto *entries = new QVBoxLayout(body);
    entries->setContentsMargins(8, 0, 8, 8);
    entries->setSpacing(8);
    for (const AppDictionary &dictionary : group.second) {
        // The slot holds the entry's place in the list. Its content can be exchanged on each
        // progress tick without touching its neighbours or the rest of the page.
        auto *slot = new QWidget(body);
        slot->setObjectName(QStringLiteral("entry_") + dictionary.id);
        auto *slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        entries->addWidget(slot);
        _entrySlots.insert(dictionary.id, slot);
        // The copy lets _rebuildEntry draw the entry again from its id alone, without searching
        // the catalogue.
        _entries.insert(dictionary.id, dictionary);
        DictionaryProgressNotifier *notifier = _manager.getProgressNotifier(dictionary.id);
        // The slot is the context of the three connections, so they end when a rebuild deletes it.
        // Tied to the page instead, they would pile up, and one tick would redraw an entry as many
        // times as the page had been rebuilt.
        connect(notifier, &DictionaryProgressNotifier::changed, slot, [this, notifier, id = dictionary.id] {
            // A change to no value is left alone. The installed marks are not reloaded at that
            // point, so a redraw could offer the download button again until the reload after the
            // end.
            if (notifier->value())
                _rebuildEntry(id);
        });
        // A download this page did not start (Settings reopened while it
        // ran) ends here too.
        connect(notifier, &DictionaryProgressNotifier::ended, slot, [this] { _loadDownloadedStates(); });
        connect(notifier, &DictionaryProgressNotifier::failed, slot,
                [this, id = dictionary.id](const QString &error, const std::optional<WriteFailure> &writeFailure) {
                    // Downloads started on this page report their own failure in _startDownload;
                    // without this test the reader would get the message twice.
                    if (!_ownDownloads.contains(id))
                        _showDownloadFailure(error, writeFailure);
                });
        slotLayout->addWidget(_buildEntry(dictionary, slot));
    }
    // Hiding the body explicitly is what keeps a closed section closed when the section around it
    // is shown.
    body->setVisible(expanded);
    column->addWidget(body);

    const DetectedLanguage language = group.first;
    // The state is looked up at the click. The value captured when the section was built would be
    // out of date after the first toggle.
    connect(header, &QPushButton::clicked, this,
            [this, language, name] { setExpanded(language, !_expanded.contains(name)); });
    return section;
}

// Redraws one entry inside its slot with the progress of this moment, and does nothing for an id
// that is not on the page.
void DictionaryConfigView::_rebuildEntry(const QString &id)
{
    QWidget *slot = _entrySlots.value(id);
    if (!slot || !_entries.contains(id))
        return;
    dictConfigClear(slot->layout());
    slot->layout()->addWidget(_buildEntry(_entries.value(id), slot));
    dictConfigShowItems(slot->layout());
    emit rebuilt();
}

// Draws an entry by the first state that fits: downloading, installed, available, coming soon. An
// installed dictionary that is being downloaded again therefore shows the spinner and has no
// delete button for that time.
QWidget *DictionaryConfigView::_buildEntry(const AppDictionary &dictionary, QWidget *slot)
{
    const AppLocalizations &texts = settingsTexts(this);
    const QColor accent = QColor::fromRgba(accentColor);
    const bool downloaded = _downloaded.value(dictionary.id, false);
    // The flag alone is not enough: without an address there is nothing to fetch, and the entry
    // counts as coming soon.
    const bool available = dictionary.isAvailable && !dictionary.downloadUrl.isEmpty();
    const std::optional<DownloadProgressInfo> progress = _manager.getProgressNotifier(dictionary.id)->value();
    const bool downloading = progress.has_value();

    // Made inside its slot, so that the progress row finds the window's texts.
    auto *entry = new QWidget(slot);
    entry->setObjectName(QStringLiteral("dictionaryEntry"));
    auto *column = new QVBoxLayout(entry);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(12);
    column->addLayout(line);

    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(2);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    auto *name = new QLabel(dictionary.name, entry);
    name->setObjectName(QStringLiteral("name"));
    name->setWordWrap(true);
    ThemedStyle::set(name, QStringLiteral("color: {onSurface}; font-weight: 700; font-size: 14px;"));
    nameRow->addWidget(name);
    if (dictionary.id == QLatin1String(cedictId)) {
        for (const QString &tag : {QStringLiteral("简体中文"), QStringLiteral("繁體中文")}) {
            auto *chip = new QLabel(tag, entry);
            chip->setObjectName(QStringLiteral("scriptTag"));
            // Set directly and not through ThemedStyle, because the accent is a fixed colour and
            // the text holds no theme colours to fill in.
            chip->setStyleSheet(QStringLiteral("font-size: 10px; color: %1; background: %2; border-radius: 4px;"
                                               " padding: 1px 5px;")
                                    .arg(accent.name(), dictConfigRgba(accentColor, 0.15)));
            nameRow->addWidget(chip);
        }
    }
    nameRow->addStretch(1);
    textColumn->addLayout(nameRow);
    auto *sizes = new QLabel(texts.dictionarySizeInfo(bookFileSizeText(dictionary.downloadSizeBytes),
                                                      bookFileSizeText(dictionary.extractedSizeBytes)),
                             entry);
    sizes->setObjectName(QStringLiteral("sizes"));
    ThemedStyle::set(sizes, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px;"));
    textColumn->addWidget(sizes);
    // An installed dictionary gets no such label even if it can no longer be downloaded, as it can
    // still be used or deleted.
    if (!available && !downloaded) {
        auto *soon = new QLabel(texts.dictionaryComingSoon(), entry);
        soon->setObjectName(QStringLiteral("comingSoon"));
        ThemedStyle::set(soon, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px; font-style: italic;"));
        textColumn->addWidget(soon);
    }
    line->addLayout(textColumn, 1);

    if (downloading) {
        auto *spinner = new ProgressSpinner(20, accent, entry);
        spinner->setObjectName(QStringLiteral("entrySpinner"));
        line->addWidget(spinner, 0, Qt::AlignVCenter);
    } else if (downloaded) {
        auto *check = new QLabel(entry);
        check->setObjectName(QStringLiteral("installedMark"));
        check->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::CheckCircle, 20, accent));
        line->addWidget(check, 0, Qt::AlignVCenter);
        auto *remove = new QToolButton(entry);
        remove->setObjectName(QStringLiteral("deleteButton"));
        remove->setToolTip(texts.deleteDictionaryTooltip());
        remove->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 20, QColor::fromRgba(deleteColor)));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        // The lambda keeps its own copy of the dictionary, so a catalogue loaded again while the
        // entry is shown does not affect it.
        connect(remove, &QToolButton::clicked, this, [this, dictionary] { _deleteDict(dictionary); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
    } else if (available) {
        auto *download = new QPushButton(texts.download(), entry);
        download->setObjectName(QStringLiteral("downloadButton"));
        download->setIcon(MaterialGlyphs::icon(MaterialGlyphs::CloudDownload, 16, accent));
        download->setCursor(Qt::PointingHandCursor);
        download->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px;"
                                               " padding: 4px 12px; font-weight: 600; }"
                                               "QPushButton:hover { background: %3; }")
                                    .arg(accent.name(), dictConfigRgba(accentColor, 0.6), dictConfigRgba(accentColor, 0.1)));
        connect(download, &QPushButton::clicked, this, [this, dictionary] { _startDownload(dictionary); });
        line->addWidget(download, 0, Qt::AlignVCenter);
    } else {
        auto *soon = new QPushButton(texts.dictionaryComingSoon(), entry);
        soon->setObjectName(QStringLiteral("comingSoonButton"));
        soon->setEnabled(false);
        ThemedStyle::set(soon, QStringLiteral("QPushButton { color: {onSurfaceVariant}; border: 1px solid {outlineVariant};"
                                              " border-radius: 8px; padding: 4px 12px; }"));
        line->addWidget(soon, 0, Qt::AlignVCenter);
    }
    // The row shows the figures read above and is not updated in place; the next tick builds a new
    // entry with a new row.
    if (downloading)
        column->addWidget(new DownloadProgressRow(*progress, DownloadProgressRow::Style::settings, entry));
    return entry;
}

// The dictionary is taken by value because a coroutine keeps its parameters across waits. A
// reference would point into the click handler of a button that the first progress tick already
// replaces.
QCoro::Task<> DictionaryConfigView::_startDownload(AppDictionary dictionary)
{
    QPointer<DictionaryConfigView> self(this);
    DictionaryManager *manager = &_manager;
    QString failure;
    DictionaryDownloadOutcome outcome;
    DictionaryDownloadEnd end;
    const QString id = dictionary.id;
    // Entered before the download starts, so that a failure signalled at any time during it is
    // known as this page's own.
    _ownDownloads.insert(id);
    end.download = manager->downloadAndExtract(dictionary);
    // The outcome is a local of the coroutine and so stays in place during the wait. The pointer
    // has to be set before the co_await below.
    end.outcome = &outcome;
    co_await end;
    // A failure without a text is reported as cancelled. Every failed outcome thus leaves some
    // text, and a null string afterwards means success.
    if (!outcome.ok)
        failure = outcome.error.isEmpty() ? QStringLiteral("Download was cancelled.") : outcome.error;
    if (!self)
        co_return;
    // Has to follow the test for the view, as the set belongs to it. From here on, a failure of
    // this id counts as one from elsewhere.
    _ownDownloads.remove(id);
    if (!failure.isNull()) {
        _showDownloadFailure(failure, outcome.writeFailure);
        co_return;
    }
    // Look-ups open the new dictionary themselves when they need it.
    co_await _loadDownloadedStates();
}

void DictionaryConfigView::_showDownloadFailure(const QString &failure, const std::optional<WriteFailure> &writeFailure)
{
    // A disk that cannot take it is said in plain words.
    if (writeFailure)
        WriteFailureNotice::show(this, settingsTexts(this).installFailedDictionary(), *writeFailure);
    else
        CopyableSnackBar::show(this, settingsTexts(this).aiChatDownloadFailed(failure), QColor::fromRgba(deleteColor));
}

// Asks through confirmDelete if it is set, otherwise with a message box. The dictionary is only a
// reference, so the caller has to keep it alive until the answer is there; _deleteDict does so by
// holding its own copy and waiting.
QCoro::Task<bool> DictionaryConfigView::_askDelete(const AppDictionary &dictionary)
{
    if (confirmDelete) {
        QCoro::Task<bool> asking = confirmDelete(dictionary);
        const bool answer = co_await asking;
        co_return answer;
    }
    const AppLocalizations &texts = settingsTexts(this);
    // The box is a child of the view and can be destroyed with it during the wait, so it is held
    // weakly and tested before each use afterwards.
    QPointer<QMessageBox> box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteDictionaryBox"));
    box->setWindowTitle(texts.deleteDictionaryTitle());
    box->setText(texts.deleteDictionaryTitle());
    box->setInformativeText(texts.deleteDictionaryConfirm(dictionary.name));
    box->addButton(texts.cancel(), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(texts.menuDelete(), QMessageBox::AcceptRole);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(dictConfigRgba(deleteColor)));
    AppTheme::apply(box, AppTheme::of(this));
    // Opens without a nested event loop; the coroutine pauses at the next line until the box
    // reports that it is finished.
    box->open();
    co_await SignalWaiter<QDialog, int>{box.data(), &QDialog::finished};
    // Only a click on the delete button counts as a yes. Cancel, closing the box or a box that is
    // gone all give false.
    const bool confirmed = box && box->clickedButton() == remove;
    if (box)
        box->deleteLater();
    co_return confirmed;
}

// Asks first and then deletes. The copy of the dictionary lives through both waits, even if the
// entry whose button was clicked has been replaced.
QCoro::Task<> DictionaryConfigView::_deleteDict(AppDictionary dictionary)
{
    QPointer<DictionaryConfigView> self(this);
    const bool confirmed = co_await _askDelete(dictionary);
    if (!self || !confirmed)
        co_return;
    DictionaryManager *manager = &_manager;
    QString failure;
    // The error is only noted in the handler and shown further down, because the view may have
    // gone during the wait and must be tested first.
    try {
        co_await manager->deleteDictionary(dictionary);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull())
        CopyableSnackBar::show(this, failure, QColor::fromRgba(deleteColor));
    // Runs after a failed deletion too, so the marks show what the manager now reports rather than
    // what was asked for.
    co_await _loadDownloadedStates();
}
