/*
 * Free functions that keep no state of their own: callers pass in the screen, the window's
 * services and the host channel. Panel states go through the preferences store under keys made
 * from a name and an owner, so the owner is worked out first and the same one is used for loading
 * and saving. The ownWindow flag decides between acting on a whole window and popping a page. The
 * session functions pass the book and user on to the window's reading tracker.
 */
#include "features/reader_chrome/reader_screen_common.h"

#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "features/books/reading_tracker_service.h"
#include "features/reader_chrome/close_reader_window.h"
#include "l10n/app_localizations.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "shared/widgets/expandable_details_widget.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include <qcoro/qcorotask.h>

QString readerPreferenceOwner(const WindowServices &context)
{
    // A missing service, an empty id and an id of blanks alone all end up as "guest", so the owner
    // part of a key is never empty.
    const BookService *books = context.bookService();
    QString owner = books ? books->currentUserId().trimmed() : QString();
    if (owner.isEmpty())
        owner = QStringLiteral("guest");
    return owner;
}

QString readerPanelPreferenceKey(const char *name, const QString &owner)
{
    // "left_panel_width" for the owner "guest" gives "left_panel_width__owner__guest".
    return QString::fromLatin1(name) + QStringLiteral("__owner__") + owner;
}

ReaderPanelStates loadReaderPanelStates(PreferencesStore &prefs, const QString &owner, bool compact,
                                        double defaultLeftWidth, double defaultRightWidth)
{
    // One key speaks for all four, since they are saved together. It is checked once, before any
    // value is read: a user with no saved state takes an old unowned width of 320, but after his
    // first save the old keys no longer count. A guest does not read them at all.
    const bool allowLegacy =
        owner != QStringLiteral("guest") && !prefs.contains(readerPanelPreferenceKey("show_left_panel", owner));
    // The owner's key wins, then the old unowned key if allowed, then the fallback. The optional
    // tells a stored false from a missing value.
    auto boolValue = [&](const char *name, bool fallback) {
        if (const auto v = prefs.getBool(readerPanelPreferenceKey(name, owner)))
            return *v;
        if (allowLegacy)
            if (const auto v = prefs.getBool(QString::fromLatin1(name)))
                return *v;
        return fallback;
    };
    auto doubleValue = [&](const char *name, double fallback) {
        if (const auto v = prefs.getDouble(readerPanelPreferenceKey(name, owner)))
            return *v;
        if (allowLegacy)
            if (const auto v = prefs.getDouble(QString::fromLatin1(name)))
                return *v;
        return fallback;
    };
    ReaderPanelStates states;
    states.showLeftPanel = boolValue("show_left_panel", true);
    // With nothing stored, a compact layout starts with the right panel closed.
    states.showRightPanel = boolValue("show_right_panel", !compact);
    states.leftPanelWidth = doubleValue("left_panel_width", defaultLeftWidth);
    states.rightPanelWidth = doubleValue("right_panel_width", defaultRightWidth);
    return states;
}

void saveReaderPanelStates(PreferencesStore &prefs, const QString &owner, const ReaderPanelStates &states)
{
    // Writing this key also turns off the old keys for this owner, so leaving out any of the other
    // three would drop that value to its default on the next load.
    prefs.setBool(readerPanelPreferenceKey("show_left_panel", owner), states.showLeftPanel);
    prefs.setBool(readerPanelPreferenceKey("show_right_panel", owner), states.showRightPanel);
    prefs.setDouble(readerPanelPreferenceKey("left_panel_width", owner), states.leftPanelWidth);
    prefs.setDouble(readerPanelPreferenceKey("right_panel_width", owner), states.rightPanelWidth);
}

void updateReaderWindowTitle(QWidget *screen, MethodChannel *windowControl, bool ownWindow, const QString &title)
{
    if (!windowControl) {
        if (ownWindow && screen && screen->window())
            screen->window()->setWindowTitle(title);
        return;
    }
    // The lambda captures nothing and takes parameters instead: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The task is not awaited, so the caller goes on without waiting for the host's
    // answer.
    [](QPointer<MethodChannel> channel, QString title) -> QCoro::Task<> {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("title"), title);
        const QVariant argument(arguments);
        const QString method = QStringLiteral("setWindowTitle");
        MethodResult result;
        try {
            if (!channel)
                co_return;
            result = co_await channel->invokeMethod(method, argument);
        } catch (const std::exception &e) {
            // An exception becomes an error result, so that it is logged in the same place as a
            // failure the host reports.
            result = MethodResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
        }
        if (result.kind != MethodResult::Kind::Success)
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to set window title: ") +
                                                 (result.errorMessage.isEmpty() ? result.errorCode
                                                                                : result.errorMessage);
    }(QPointer<MethodChannel>(windowControl), title);
}

QHBoxLayout *buildReaderPageBar(QWidget *page, bool ownWindow, const QString &titleText, qreal titleScale)
{
    // The bar has no parent yet: the caller takes it over by adding it to a layout. Its widgets
    // belong to the page already.
    auto *bar = new QHBoxLayout;
    // A reader window closes instead; only a pushed page has a way back.
    if (!ownWindow) {
        auto *back = new QPushButton(QStringLiteral("←"), page);
        back->setObjectName(QStringLiteral("backButton"));
        back->setFlat(true);
        QObject::connect(back, &QPushButton::clicked, page, [page] {
            // Looked up on the click, not when the bar is built, so the page may be put into its
            // navigator later.
            if (WindowNavigator *shell = WindowNavigator::of(page))
                shell->pop();
        });
        bar->addWidget(back);
    }
    auto *title = new QLabel(titleText, page);
    title->setObjectName(QStringLiteral("appBarTitle"));
    if (titleScale != 1.0) {
        QFont titleFont = title->font();
        titleFont.setPointSizeF(titleFont.pointSizeF() * titleScale);
        title->setFont(titleFont);
    }
    bar->addWidget(title);
    bar->addStretch(1);
    return bar;
}

QWidget *buildReaderErrorPage(QWidget *screen, bool ownWindow, const QString &message, std::function<void()> goBack,
                              const QString &details)
{
    // May be null, in which case the English literals below are used.
    const AppLocalizations *texts = AppLocalizations::of(screen);
    // Owned by the screen, but not placed in it: that is left to the caller.
    auto *page = new QWidget(screen);
    page->setObjectName(QStringLiteral("readerErrorPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(buildReaderPageBar(page, ownWindow, texts ? texts->errorTitle() : QStringLiteral("Error"), 1.3));
    layout->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("errorIcon"));
    icon->setPixmap(screen->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addSpacing(16);
    auto *label = new QLabel(message, page);
    label->setObjectName(QStringLiteral("errorMessage"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(0xF4, 0x43, 0x36));
    icon->setPalette(red);
    layout->addWidget(label);
    if (!details.isEmpty()) {
        // Centred under the message at its own width; the text it unfolds
        // takes a readable width of its own (the control's alone would cut
        // it).
        auto *technical = new _ExpandableDetailsWidget(details, page);
        technical->setMaximumWidth(560);
        technical->detailsLabel()->setMinimumWidth(420);
        layout->addSpacing(8);
        layout->addWidget(technical, 0, Qt::AlignHCenter);
    }
    layout->addSpacing(16);
    auto *button = new QPushButton(texts ? texts->goBack() : QStringLiteral("Go Back"), page);
    button->setObjectName(QStringLiteral("goBackButton"));
    QObject::connect(button, &QPushButton::clicked, page, [goBack = std::move(goBack)] {
        // Calling an empty std::function would throw, so without a callback the button does
        // nothing.
        if (goBack)
            goBack();
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QString damagedLibraryBookText(const QWidget *screen, const QString &title, const QString &filePath)
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(screen);
    // The path is shown the way the platform writes it, with backslashes on Windows.
    return texts.fileDamagedCannotRead(title) + QLatin1Char('\n')
           + texts.fileDamagedWayOn(QDir::toNativeSeparators(filePath));
}

void exitReaderScreen(QWidget *screen, MethodChannel *windowControl, bool ownWindow)
{
    if (ownWindow) {
        closeReaderWindow(screen, windowControl, QtWarningMsg);
        return;
    }
    // A screen outside any navigator stays where it is.
    if (WindowNavigator *shell = WindowNavigator::of(screen))
        shell->pop();
}

void startReaderSession(WindowServices &context, const QString &bookUuid, double progress)
{
    BookService *books = context.bookService();
    // "guest" stands in only for a missing service; otherwise the id is passed on as the service
    // gives it, without trimming.
    const QString userId = books ? books->currentUserId() : QStringLiteral("guest");
    context.readingTracker().startSession(bookUuid, userId, progress);
}

void endReaderSession(WindowServices &context, const QString &bookUuid)
{
    // If book B's session has begun before book A's screen ends its own, the tracker holds B's id
    // and the call for A leaves it running.
    if (context.readingTracker().sessionBookUuid() == bookUuid)
        context.readingTracker().endSession();
}

double clampReaderLeftPanelWidth(double width)
{
    // The cast is needed because std::clamp takes one type for all three values. A drag to 150
    // gives 180, one to 620 gives 500.
    return std::clamp(width, double(kReaderLeftPanelMinimumWidth), 500.0);
}

double clampReaderRightPanelWidth(double width)
{
    // The lower bound is the drag minimum of 200, not the wider yield width of 270: a drag to 230
    // stays 230.
    return std::clamp(width, double(kReaderRightPanelMinimumWidth), 600.0);
}
